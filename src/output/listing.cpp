// SPDX-License-Identifier: MIT
// Listing formats: the shares' rounding, the orders, and one writer per
// format. Written with stdio; the caller checks the stream's errors.
#include "output/listing.h"

#include "sys/decimal_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The fewest decimals a share gets, even for a total under 10.
constexpr int kFewestShareDigits = 2;

// Decimals enough that a single pixel's share is not rounded to 0: one more
// than the digits of the total.
int share_digits_for(std::uint64_t total)
{
    // Counts the total's decimal digits: for 12345 the loop divides down to 1 and gives 5, so
    // shares get 6 decimals, and one pixel's share comes to 81 units (0.000081) instead of 0.
    int digits = 1;
    for (std::uint64_t t = total; t >= 10; t /= 10) {
        ++digits;
    }
    return std::max(kFewestShareDigits, digits + 1);
}

std::uint64_t power_of_ten(int digits)
{
    // 10 to the given power by repeated multiplication; 6 gives 1000000.
    std::uint64_t p = 1;
    for (int i = 0; i < digits; ++i) {
        p *= 10;
    }
    return p;
}

// Largest remainder rounding: every share is rounded down, then the shares
// with the largest remainders get one unit more until they add up to 1.
void set_shares(std::vector<listing_colour>* colours, int digits)
{
    std::uint64_t total = 0;
    for (const listing_colour& c : *colours) {
        total += c.count;
    }
    // With no pixels at all no share can be divided out, and every share keeps the value it came
    // with.
    if (total == 0) {
        return;
    }
    // The whole picture is worth unit, so a share is held as an integer in steps of 10 to the
    // minus digits; 2 digits make 100 mean 1.00.
    const std::uint64_t unit = power_of_ten(digits);
    std::vector<std::pair<std::uint64_t, std::size_t>> remainders; // (remainder, index)
    remainders.reserve(colours->size());
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < colours->size(); ++i) {
        listing_colour& c = (*colours)[i];
        // A 128-bit product, since a count times 10 to the 20 would not fit in 64 bits before the
        // division.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(c.count) * unit;
        c.share = static_cast<std::uint64_t>(scaled / total);
        given += c.share;
        // Example: counts 1, 1, 1 with 2 digits give 100 / 3 = 33 each, remainder 1 each and 99
        // given; the stable sort keeps them in order, so the first colour gets 34 and the shares
        // read 0.34, 0.33, 0.33.
        remainders.emplace_back(static_cast<std::uint64_t>(scaled % total), i);
    }
    // Larger remainders first; among equal ones, the earlier colour.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // The units still to give are fewer than the number of colours, because every remainder is
    // below total, so each colour gets at most one extra unit.
    for (std::size_t k = 0; given < unit && k < remainders.size(); ++k, ++given) {
        ++(*colours)[remainders[k].second].share;
    }
}

// A row's text, built by hand (a listing of many pictures has hundreds of
// thousands of rows) and written with one call.
void add_decimal(std::string* line, std::uint64_t value)
{
    // put_decimal fills the digits backwards from end and returns where they begin, so the range
    // up to end is exactly the number's text.
    char digits[kLongestDecimal];
    char* const end = digits + sizeof digits;
    line->append(put_decimal(end, value), end);
}

void add_signed(std::string* line, std::int32_t value)
{
    // The value is widened to 64 bits before the unsigned negation, so INT32_MIN prints as
    // -2147483648 without a signed overflow.
    if (value < 0) {
        line->push_back('-');
        add_decimal(line, 0u - static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    } else {
        add_decimal(line, static_cast<std::uint64_t>(value));
    }
}

// Two hex digits a channel, four for a colour of 16 bits.
void add_hex(std::string* line, const listing_colour& c, bool alpha)
{
    // bits is 8 or 16, set by colours_of_list and colours_of_deep_list; shifts from bits - 4 down
    // to 0 give 2 or 4 digits a channel, so 8-bit red 0xAB writes "ab".
    const int bits = static_cast<int>(c.bits);
    constexpr char kDigits[] = "0123456789abcdef";
    const std::uint16_t channels[4] = {c.r, c.g, c.b, c.a};
    line->push_back('#');
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
        for (int shift = bits - 4; shift >= 0; shift -= 4) {
            line->push_back(kDigits[(channels[i] >> shift) & 0xF]);
        }
    }
}

void add_share(std::string* line, std::uint64_t share, int digits)
{
    // Splits the scaled share into a whole part and decimals padded with zeros on the left: share
    // 5 with 3 digits writes "0.005", share 34 with 2 digits "0.34".
    const std::uint64_t unit = power_of_ten(digits);
    add_decimal(line, share / unit);
    line->push_back('.');
    std::uint64_t rest = share % unit;
    std::string decimals(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i) {
        decimals[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    line->append(decimals);
}

// quoted_file: the file column's text, already quoted for the format.
void build_csv(std::string* line, const listing_style& style, const listing_colour& c, const std::string& quoted_file,
               int digits)
{
    // Columns in the same order as the header of write_listing_head: file, bits, r, g, b, a, hex,
    // count, share, x, y.
    if (style.file_column) {
        line->append(quoted_file);
        line->push_back(',');
    }
    if (style.bits_column) {
        add_decimal(line, c.bits);
        line->push_back(',');
    }
    add_decimal(line, c.r);
    line->push_back(',');
    add_decimal(line, c.g);
    line->push_back(',');
    add_decimal(line, c.b);
    line->push_back(',');
    if (style.alpha) {
        add_decimal(line, c.a);
        line->push_back(',');
    }
    add_hex(line, c, style.alpha);
    line->push_back(',');
    add_decimal(line, c.count);
    line->push_back(',');
    add_share(line, c.share, digits);
    line->push_back(',');
    add_signed(line, c.x);
    line->push_back(',');
    add_signed(line, c.y);
    line->push_back('\n');
}

void build_json(std::string* line, const listing_style& style, const listing_colour& c,
                const std::string& quoted_file, int digits)
{
    // The object has no separator of its own; write_listing_colours puts the newline or comma
    // before it.
    line->append("  {");
    if (style.file_column) {
        line->append("\"file\": ");
        line->append(quoted_file);
        line->append(", ");
    }
    if (style.bits_column) {
        line->append("\"bits\": ");
        add_decimal(line, c.bits);
        line->append(", ");
    }
    line->append("\"r\": ");
    add_decimal(line, c.r);
    line->append(", \"g\": ");
    add_decimal(line, c.g);
    line->append(", \"b\": ");
    add_decimal(line, c.b);
    if (style.alpha) {
        line->append(", \"a\": ");
        add_decimal(line, c.a);
    }
    line->append(", \"hex\": \"");
    add_hex(line, c, style.alpha);
    line->append("\", \"count\": ");
    add_decimal(line, c.count);
    line->append(", \"share\": ");
    add_share(line, c.share, digits);
    line->append(", \"x\": ");
    add_signed(line, c.x);
    line->append(", \"y\": ");
    add_signed(line, c.y);
    line->push_back('}');
}

// Neither share, hex nor position; the row ends with a space before the newline.
void build_plain(std::string* line, const listing_colour& c, bool alpha)
{
    add_decimal(line, c.r);
    line->push_back(' ');
    add_decimal(line, c.g);
    line->push_back(' ');
    add_decimal(line, c.b);
    if (alpha) {
        line->push_back(' ');
        add_decimal(line, c.a);
    }
    line->append(" | ");
    add_decimal(line, c.count);
    line->append(" \n");
}

// The length of the UTF-8 sequence that starts at s, or 0 when none does
// (overlong forms, surrogates and values past U+10FFFF are not UTF-8).
std::size_t utf8_length(const unsigned char* s)
{
    // Below 0x80 a byte stands alone; otherwise the lead byte's high bits give the length, and a
    // stray continuation byte or a lead byte of 0xF8 or more gives 0.
    if (s[0] < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    std::uint32_t value = 0;
    if ((s[0] & 0xE0) == 0xC0) {
        n = 2;
        value = s[0] & 0x1F;
    } else if ((s[0] & 0xF0) == 0xE0) {
        n = 3;
        value = s[0] & 0x0F;
    } else if ((s[0] & 0xF8) == 0xF0) {
        n = 4;
        value = s[0] & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            return 0; // also stops at the terminating zero
        }
        value = value << 6 | (s[i] & 0x3F);
    }
    // The smallest value each length may hold, indexed by length: the two bytes C0 80 decode to 0,
    // below 0x80, and are rejected as overlong.
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return n;
}

} // namespace

std::vector<listing_colour> colours_of_list(const pixel* head, std::size_t source)
{
    std::vector<listing_colour> colours;
    for (const pixel* p = head; p != nullptr; p = p->next) {
        // A negative count is listed as 0; every colour of this list is 8 bits, and its share is
        // set later by arrange_colours.
        const std::uint64_t count = p->count < 0 ? 0 : static_cast<std::uint64_t>(p->count);
        colours.push_back({p->r, p->g, p->b, p->a, count, p->x, p->y, static_cast<std::uint32_t>(source), 8, 0});
    }
    return colours;
}

std::vector<listing_colour> colours_of_deep_list(const std::vector<deep_pixel>& list, std::size_t source)
{
    std::vector<listing_colour> colours;
    colours.reserve(list.size());
    for (const deep_pixel& p : list) {
        // Deep colours are listed as 16 bits, which makes add_hex write four digits a channel.
        colours.push_back({p.r, p.g, p.b, p.a, p.count, p.x, p.y, static_cast<std::uint32_t>(source), 16, 0});
    }
    return colours;
}

colour_listing arrange_colours(std::vector<listing_colour> colours, listing_order order, std::size_t keep)
{
    std::uint64_t total = 0;
    for (const listing_colour& c : colours) {
        total += c.count;
    }
    colour_listing listing;
    // Digits and shares come from the total of every colour before keep trims the list, so the
    // kept rows still show their part of the whole picture.
    listing.share_digits = share_digits_for(total);
    set_shares(&colours, listing.share_digits);
    // Most pixels first; equal counts keep the order they came in. Any other order leaves the
    // colours as given.
    if (order == listing_order::count) {
        std::stable_sort(colours.begin(), colours.end(),
                         [](const listing_colour& a, const listing_colour& b) { return a.count > b.count; });
    } else if (order == listing_order::rgb) {
        std::stable_sort(colours.begin(), colours.end(), [](const listing_colour& a, const listing_colour& b) {
            // One 64-bit key of red, green, blue and alpha at 16 bits each, so colours sort by
            // red, then green, blue and alpha, ascending.
            const std::uint64_t ka = static_cast<std::uint64_t>(a.r) << 48 | static_cast<std::uint64_t>(a.g) << 32
                                     | static_cast<std::uint64_t>(a.b) << 16 | a.a;
            const std::uint64_t kb = static_cast<std::uint64_t>(b.r) << 48 | static_cast<std::uint64_t>(b.g) << 32
                                     | static_cast<std::uint64_t>(b.b) << 16 | b.a;
            return ka < kb;
        });
    }
    // A keep of 0 keeps every colour.
    if (keep != 0 && colours.size() > keep) {
        colours.resize(keep);
    }
    listing.colours = std::move(colours);
    return listing;
}

std::string share_text(std::uint64_t share, int digits)
{
    std::string text;
    add_share(&text, share, digits);
    return text;
}

void write_listing_head(std::FILE* out, const listing_style& style)
{
    // Only CSV has a header row; its columns follow the same flags as build_csv.
    if (style.format != listing_format::csv) {
        return;
    }
    std::fputs(style.file_column ? "file," : "", out);
    std::fputs(style.bits_column ? "bits,r,g,b," : "r,g,b,", out);
    std::fputs(style.alpha ? "a,hex,count,share,x,y\n" : "hex,count,share,x,y\n", out);
}

void write_listing_open(std::FILE* out, const listing_style& style)
{
    if (style.format == listing_format::json) {
        std::fputs("[", out);
    }
}

void write_listing_close(std::FILE* out, const listing_style& style, bool any_object)
{
    if (style.format == listing_format::json) {
        // Each object began with a newline, so the closing bracket goes on a line of its own; with
        // no objects the array reads "[]".
        std::fputs(any_object ? "\n]\n" : "]\n", out);
    }
}

void write_listing_colours(std::FILE* out, const listing_style& style, const colour_listing& listing,
                           const std::vector<const char*>& files, bool* first_object)
{
    std::string line;
    std::string quoted_file;
    // SIZE_MAX stands for no file quoted yet; the name is quoted again only when the source
    // changes, so the rows of one picture share one quoting, and a source past the end of files is
    // listed with an empty name.
    std::size_t quoted_source = SIZE_MAX;
    for (const listing_colour& c : listing.colours) {
        if (style.file_column && c.source != quoted_source) {
            const char* file = c.source < files.size() ? files[c.source] : "";
            quoted_file = style.format == listing_format::json ? json_string(file) : csv_field(file);
            quoted_source = c.source;
        }
        line.clear();
        switch (style.format) {
        case listing_format::plain:
            build_plain(&line, c, style.alpha);
            break;
        case listing_format::csv:
            build_csv(&line, style, c, quoted_file, listing.share_digits);
            break;
        case listing_format::json:
            // first_object is the caller's, so listings of several pictures written one after
            // another form one JSON array with a comma between every pair of objects.
            line.append(*first_object ? "\n" : ",\n");
            *first_object = false;
            build_json(&line, style, c, quoted_file, listing.share_digits);
            break;
        case listing_format::hex:
            add_hex(&line, c, style.alpha);
            line.push_back('\n');
            break;
        }
        // One write a row, without taking the stream's lock.
        fwrite_unlocked(line.data(), 1, line.size(), out);
    }
}

pixel* list_of_colours(const colour_listing& listing, std::vector<pixel>* entries)
{
    // The list's nodes live in entries and the returned head points into them, so entries must
    // outlive the list and must not be resized meanwhile; counts above INT32_MAX are held at
    // INT32_MAX.
    entries->assign(listing.colours.size(), pixel{});
    for (std::size_t i = 0; i < listing.colours.size(); ++i) {
        const listing_colour& c = listing.colours[i];
        pixel& p = (*entries)[i];
        p.next = i + 1 < entries->size() ? &(*entries)[i + 1] : nullptr;
        p.r = static_cast<std::uint8_t>(c.r);
        p.g = static_cast<std::uint8_t>(c.g);
        p.b = static_cast<std::uint8_t>(c.b);
        p.a = static_cast<std::uint8_t>(c.a);
        p.count = c.count > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(c.count);
        p.x = c.x;
        p.y = c.y;
    }
    return entries->empty() ? nullptr : &entries->front();
}

std::string json_string(const char* text)
{
    std::string quoted = "\"";
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s != '\0') {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
            ++s;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
            ++s;
        } else {
            const std::size_t n = utf8_length(s);
            if (n == 0) {
                quoted += "\\ufffd";
                ++s;
            } else {
                quoted.append(reinterpret_cast<const char*>(s), n);
                s += n;
            }
        }
    }
    quoted += '"';
    return quoted;
}

std::string csv_field(const char* text)
{
    // Text with no comma, quote or line break is written as it is; otherwise it is wrapped in
    // quotes with each quote doubled, so a"b,c becomes "a""b,c".
    if (std::strpbrk(text, ",\"\r\n") == nullptr) {
        return text;
    }
    std::string quoted = "\"";
    for (const char* s = text; *s != '\0'; ++s) {
        if (*s == '"') {
            quoted += '"';
        }
        quoted += *s;
    }
    quoted += '"';
    return quoted;
}
