// SPDX-License-Identifier: MIT
// The option parser over getopt_long, the help text and the version line.
// Without -m everything after the picture argument is ignored, as it always
// was; -m first finds itself in a scan of the whole line, then parses it all.
#include "app/options.h"

#include "sys/printable_text.h"
#include "version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

run_options options;

namespace {

constexpr char kProgramName[] = "ombrix";
// A leading '+' stops at the first non-option argument whatever POSIXLY_CORRECT
// says; a leading '-' hands each non-option argument back in place (as option
// 1) instead; a ':' after either makes a missing option argument return ':'
// (quietly).
constexpr char kPosixOrder[] = "+:hnqo:p:f:s:t:mc";
// Used by the pre-scan and by any run with -m or -c. The leading '-' returns each picture in place
// as option 1, so options written after the pictures are still parsed.
constexpr char kGnuOrder[] = "-:hnqo:p:f:s:t:mc";
// Only returned under kGnuOrder. Under kPosixOrder, getopt_long stops at the first operand and
// returns -1 instead.
constexpr int kOperand = 1; // what getopt_long returns for a non-option argument in GNU order
// Long-only options get values from 256 up. No short option character in the option strings can
// reach 256, so the switch can never mix the two.
constexpr int kVersionOption = 256; // the long options without a short form
constexpr int kAlphaOption = 257;
constexpr int kSkipTransparentOption = 258;
constexpr int kProgressOption = 259;
constexpr int kDeepOption = 260;

// Each long option with a short form returns that same character, so the switch handles both
// spellings in one case. The all-null entry ends the table for getopt_long.
const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"no-window", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"chart", required_argument, nullptr, 'o'},
    {"palette", required_argument, nullptr, 'p'},
    {"format", required_argument, nullptr, 'f'},
    {"sort", required_argument, nullptr, 's'},
    {"top", required_argument, nullptr, 't'},
    {"many", no_argument, nullptr, 'm'},
    {"combined", no_argument, nullptr, 'c'},
    {"alpha", no_argument, nullptr, kAlphaOption},
    {"skip-transparent", no_argument, nullptr, kSkipTransparentOption},
    {"progress", no_argument, nullptr, kProgressOption},
    {"deep", no_argument, nullptr, kDeepOption},
    {nullptr, 0, nullptr, 0},
};

constexpr char kUsage[] =
    "Usage: ombrix [OPTION]... PICTURE\n"
    "  or:  ombrix --many [OPTION]... PICTURE...\n"
    "Lists the colours of PICTURE, one line \"R G B | COUNT\" per colour, draws them\n"
    "as a chart (output.bmp) and shows the picture in a window until Escape.\n"
    "A PICTURE of - is read from standard input; a FILE of - is written to\n"
    "standard output, after the listing.\n"
    "\n"
    "  -h, --help            print this help and exit\n"
    "      --version         print the version and exit\n"
    "  -n, --no-window       no window: list, write the chart, and exit\n"
    "  -q, --quiet           standard output carries only the colour listing\n"
    "  -o, --chart FILE      write the chart to FILE instead of output.bmp\n"
    "  -p, --palette FILE    also write the colours to FILE as a palette, in the\n"
    "                        format its extension names: .gpl (GIMP, and any other\n"
    "                        name), .hex (Lospec), .txt (Paint.NET, at most 96\n"
    "                        colours), .pal (JASC), .ase (Adobe swatches),\n"
    "                        .act (Adobe colour table, at most 256 colours)\n"
    "\n"
    "Listing (csv, json and hex imply --quiet):\n"
    "  -f, --format FORMAT   plain (the default), csv, json or hex; csv and json\n"
    "                        give r, g, b, hex, count, share (of the counted\n"
    "                        pixels, rounded so that they add up to 1) and the\n"
    "                        x, y where the column scan first met the colour\n"
    "  -s, --sort ORDER      first (first met, the default), count (most pixels\n"
    "                        first) or rgb; the chart and palette follow it\n"
    "  -t, --top N           keep only the first N colours (listing, chart, palette)\n"
    "      --alpha           count red, green, blue and alpha: the same colour at\n"
    "                        two alphas is two colours; the alpha is listed\n"
    "      --skip-transparent  leave pixels of alpha 0 out of the count\n"
    "      --deep            with csv, json or hex (a usage error with plain): a\n"
    "                        picture of 16-bit samples (PNG, TIFF, PNM) is\n"
    "                        counted and listed on its full samples, 0 to 65535\n"
    "                        (hex: #rrrrggggbbbb); a bits column (csv) or field\n"
    "                        (json) says 8 or 16; other pictures list their\n"
    "                        8-bit values as before (with --combined a colour\n"
    "                        of 8 bits is never one of 16); the window, chart\n"
    "                        and palette still show 8-bit colours\n"
    "\n"
    "Several pictures (every operand is a picture; options may follow them):\n"
    "  -m, --many            list each picture in turn, with a \"==> PICTURE <==\"\n"
    "                        line (plain, hex) or a file column (csv, json); no\n"
    "                        window, no chart, no palette; pictures are read in\n"
    "                        parallel; a picture that fails is reported and the\n"
    "                        rest still listed\n"
    "  -c, --combined        with --many: one listing for all the pictures, in the\n"
    "                        order first met across them; -o and -p then draw it\n"
    "      --progress        with --many: a meter on standard error (a terminal)\n"
    "  --                    end of options (for a picture whose name starts with -)\n"
    "\n"
    "Examples:\n"
    "  ombrix -n -f csv -s count -t 10 photo.png      the ten commonest colours\n"
    "  ombrix -m -f json icons/*.png > colours.json   every icon's colours\n"
    "  ombrix -m -c -p set.ase sprites/*.png          one palette for a sprite set\n"
    "  ombrix -n -f csv --deep labels.png             a 16-bit label mask's ids\n"
    "\n"
    "Exit status: 0 done; 1 a file or stream could not be written; 2 usage error;\n"
    "255 no picture, the picture could not be loaded, or no memory for the colours\n"
    "(with --many: any picture); 128 + N ended by signal N.\n";

// Names the option getopt_long just refused as the user typed it: a long
// option with its "--" (and without any "=VALUE"), a short one as "-c".
void print_refused(char** argv, const char* why, std::FILE* errors)
{
    // For a long option, the message prints the typed word only up to any '='. For a short option,
    // it prints optopt, the character getopt_long refused.
    const char* typed = argv[optind - 1];
    if (std::strncmp(typed, "--", 2) == 0) {
        // strcspn counts characters before the first '=', or the whole word if it has none. For
        // example, "--top=x" gives 5 and prints '--top'; "--nope" gives 6.
        const std::size_t length = std::strcspn(typed, "=");
        std::fprintf(errors, "%s: %s '%.*s' (try '%s --help')\n", kProgramName, why, static_cast<int>(length),
                     typed, kProgramName);
    } else {
        std::fprintf(errors, "%s: %s '-%c' (try '%s --help')\n", kProgramName, why, optopt, kProgramName);
    }
}

// Whether -m or -c appears among the options, wherever they stand (before
// "--"). Option arguments are skipped as getopt_long skips them; errors are
// left to the real parse.
bool asks_for_many(int argc, char** argv)
{
    // Setting optind to 0 makes getopt_long start over from argv[1]. The real parse resets it
    // again afterwards.
    optind = 0;
    // The scan must print nothing: any error it meets is reported once, by the real parse.
    opterr = 0;
    bool many = false;
    // GNU order keeps scanning past pictures, so "ombrix a.png -m b.png" still finds -m. A "--"
    // ends the scan, so a -m after it is a picture name.
    for (int c; (c = getopt_long(argc, argv, kGnuOrder, kLongOptions, nullptr)) != -1;) {
        if (c == 'm' || c == 'c') {
            many = true;
        }
    }
    return many;
}

// A word the user may type, paired with its enum value stored as an int. This lets one lookup
// template serve both the format table and the order table.
struct named_value {
    const char* name;
    int value;
};

constexpr named_value kFormats[] = {
    {"plain", static_cast<int>(format_choice::plain)},
    {"csv", static_cast<int>(format_choice::csv)},
    {"json", static_cast<int>(format_choice::json)},
    {"hex", static_cast<int>(format_choice::hex)},
};
constexpr named_value kOrders[] = {
    {"first", static_cast<int>(order_choice::first_seen)},
    {"count", static_cast<int>(order_choice::count)},
    {"rgb", static_cast<int>(order_choice::rgb)},
};

// The value named by text, or -1 (with the usage line printed) when none is.
template <std::size_t N>
int named(const named_value (&table)[N], const char* text, const char* option_name, const char* choices,
          std::FILE* errors)
{
    // Matching is exact and case-sensitive: "CSV" is refused.
    for (const named_value& entry : table) {
        if (std::strcmp(entry.name, text) == 0) {
            return entry.value;
        }
    }
    // For example, "--format xml" prints "option '--format' takes plain, csv, json or hex, not
    // 'xml'". The -1 tells the caller to return a usage error.
    std::fprintf(errors, "%s: option '%s' takes %s, not '%s'\n", kProgramName, option_name, choices, text);
    return -1;
}

// A whole positive decimal number within int range, or 0.
std::size_t positive_count(const char* text)
{
    // Requires a digit first. This refuses what strtol would otherwise accept, such as "+5", " 5"
    // or "-3". An empty text fails here too, since its first character is the terminator.
    if (text[0] < '0' || text[0] > '9') {
        return 0;
    }
    char* end = nullptr;
    // errno is cleared so that an ERANGE seen afterwards can only come from this strtol call.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Examples: "10x" fails on *end, "0" fails value < 1, and "99999999999" fails on ERANGE or
    // INT_MAX. Every failure returns 0, which is never a valid count.
    if (errno != 0 || *end != '\0' || value < 1 || value > INT_MAX) {
        return 0;
    }
    return static_cast<std::size_t>(value);
}

} // namespace

parse_result parse_options(int argc, char** argv, std::FILE* out, std::FILE* errors)
{
    options = run_options{};
    // The pre-scan's result picks the option string for the real parse. Without -m or -c, POSIX
    // order stops at the picture, and every later word is left unread.
    const bool many = asks_for_many(argc, argv);
    optind = 0; // 0, not 1: also resets getopt's state inside a cluster of short options
    opterr = 0; // the messages are ours, one line each

    for (;;) {
        const int c = getopt_long(argc, argv, many ? kGnuOrder : kPosixOrder, kLongOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        // Reached only under kGnuOrder. Pictures are kept in the order they were written on the
        // line.
        case kOperand:
            options.pictures.push_back(optarg);
            break;
        case 'h':
            std::fputs(kUsage, out);
            // Help ends the parse at once, so an invalid option written after -h is never
            // reported.
            return parse_result::exit_success;
        case kVersionOption:
            std::fprintf(out, "%s %s\n", kProgramName, kVersion);
            return parse_result::exit_success;
        case 'n':
            options.no_window = true;
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'o':
        case 'p':
            // getopt_long always supplies an argument for these options, but it can be empty, as
            // in -o "". An empty name is refused here.
            if (optarg[0] == '\0') {
                std::fprintf(errors, "%s: option '%s' needs a file name, got an empty one\n", kProgramName,
                             c == 'o' ? "--chart" : "--palette");
                return parse_result::usage_error;
            }
            (c == 'o' ? options.chart_path : options.palette_path) = optarg;
            break;
        case 'f': {
            const int value = named(kFormats, optarg, "--format", "plain, csv, json or hex", errors);
            if (value < 0) {
                return parse_result::usage_error;
            }
            options.format = static_cast<format_choice>(value);
            // listing_chosen sends the run through list_chosen_colours instead of the plain
            // pixspit listing.
            options.listing_chosen = true;
            break;
        }
        case 's': {
            const int value = named(kOrders, optarg, "--sort", "first, count or rgb", errors);
            if (value < 0) {
                return parse_result::usage_error;
            }
            options.order = static_cast<order_choice>(value);
            options.listing_chosen = true;
            break;
        }
        case 't':
            // positive_count returns 0 for any refused text, which is why 0 is tested below.
            options.top = positive_count(optarg);
            if (options.top == 0) {
                std::fprintf(errors, "%s: option '--top' takes a whole number from 1, not '%s'\n", kProgramName,
                             optarg);
                return parse_result::usage_error;
            }
            options.listing_chosen = true;
            break;
        case 'm':
            options.many = true;
            break;
        // -c implies -m. It was also what made the pre-scan choose GNU order.
        case 'c':
            options.many = true;
            options.combined = true;
            break;
        case kAlphaOption:
            options.alpha = true;
            options.listing_chosen = true;
            break;
        case kSkipTransparentOption:
            options.skip_transparent = true;
            options.listing_chosen = true;
            break;
        case kProgressOption:
            options.progress = true;
            break;
        case kDeepOption:
            options.deep = true;
            options.listing_chosen = true;
            break;
        // A missing argument returns ':' because both option strings put ':' after their first
        // character. Only -o and -p take file names; -f, -s and -t take values, which is what the
        // two messages tell apart.
        case ':':
            print_refused(argv, optopt == 'o' || optopt == 'p' ? "missing file name for option" : "missing value for option",
                          errors);
            return parse_result::usage_error;
        default:
            // getopt_long names a known long option given "=VALUE" in optopt;
            // for an unknown long option optopt is 0.
            if (std::strncmp(argv[optind - 1], "--", 2) == 0 && optopt != 0) {
                const char* typed = argv[optind - 1];
                std::fprintf(errors, "%s: option '%.*s' takes no argument (try '%s --help')\n", kProgramName,
                             static_cast<int>(std::strcspn(typed, "=")), typed, kProgramName);
                return parse_result::usage_error;
            }
            print_refused(argv, "unknown option", errors);
            return parse_result::usage_error;
        }
    }
    // The two paths are compared as text only, so "a.gpl" and "./a.gpl" are not treated as a
    // clash.
    if (options.chart_path != nullptr && options.palette_path != nullptr
        && std::strcmp(options.chart_path, options.palette_path) == 0) {
        std::fprintf(errors, "%s: the chart and the palette cannot both be written to '%s'\n", kProgramName,
                     printable_text(options.chart_path).c_str());
        return parse_result::usage_error;
    }
    // The plain listing's "R G B | COUNT" lines stay 8-bit: a 16-bit value
    // there would read as an 8-bit one to every script written for them.
    if (options.deep && options.format == format_choice::plain) {
        // --deep is refused with plain, whether plain was given explicitly or left as the default.
        std::fprintf(errors, "%s: --deep needs --format csv, json or hex (try '%s --help')\n", kProgramName,
                     kProgramName);
        return parse_result::usage_error;
    }
    if (options.format != format_choice::plain) {
        // This is also why csv, json and hex imply --quiet, as the help text says.
        options.quiet = true; // standard output carries only what a script reads
    }
    if (!options.many) {
        // The single run takes the first operand only. POSIX order stopped there, so any later
        // words are ignored. With no operand, picture stays null and the main loop reports that no
        // picture was given.
        options.picture = optind < argc ? argv[optind] : nullptr;
        return parse_result::run;
    }
    // After a "--", getopt_long returns -1 with optind at the first word behind it. Those words
    // were never returned as kOperand, so they are added here, after the pictures met before "--".
    for (int i = optind; i < argc; ++i) {
        options.pictures.push_back(argv[i]); // the operands after "--"
    }
    if (options.pictures.empty()) {
        std::fprintf(errors, "%s: --many needs at least one picture (try '%s --help')\n", kProgramName, kProgramName);
        return parse_result::usage_error;
    }
    // Without --combined there is no single listing to chart, so -o and -p are usage errors.
    if (!options.combined && (options.chart_path != nullptr || options.palette_path != nullptr)) {
        std::fprintf(errors, "%s: --many writes no chart or palette per picture; add --combined for one of all\n",
                     kProgramName);
        return parse_result::usage_error;
    }
    // --many always runs without a window and with a quiet standard output, whatever -n or -q
    // said.
    options.no_window = true;
    options.quiet = true; // standard output carries only the listings
    // The first picture also becomes options.picture, so code that reads a single picture still
    // finds one.
    options.picture = options.pictures.front();
    return parse_result::run;
}
