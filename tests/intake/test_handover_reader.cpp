// SPDX-License-Identifier: MIT
// The tool's reading of the hand-over, fed messages and a memory file made
// here: what a well-behaved decoder sends is taken, and every way a decoder
// could lie about its list, its layout or the order of its messages is
// refused with the list left empty.
#include "census/census.h"
#include "census/deep_census.h"
#include "intake/handover_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds the header a well-behaved decoder writes for a w x h picture: 32 bits in 4 bytes, red in
// the lowest byte, green next, blue after, alpha 255. Tests change single fields of it to make a
// decoder lie.
handover_header layout(int w, int h)
{
    handover_header header;
    // Zeroing first means every field not set below (the failure code, the counts, the 16-bit
    // bits, text and format) starts at 0, so a header with no failure and no 16-bit list is the
    // default.
    std::memset(&header, 0, sizeof header);
    header.magic = kHandOverMagic;
    header.w = w;
    header.h = h;
    header.bits_per_pixel = 32;
    header.bytes_per_pixel = 4;
    header.rmask = 0x000000FF;
    header.gmask = 0x0000FF00;
    header.bmask = 0x00FF0000;
    header.alpha = 255;
    header.ncolors = -1;
    return header;
}

// A message of the given kind letter with every other field zeroed; tests spell a run of messages
// as a string of these letters.
handover_message message(char kind)
{
    handover_message m;
    std::memset(&m, 0, sizeof m);
    m.kind = static_cast<std::uint8_t>(kind);
    m.budget_seconds = 2;
    return m;
}

// A memory file holding header and list, as a decoder writes them.
int memory_file(const handover_header& header, const std::vector<handover_colour>& list)
{
    // The header goes at offset 0 and the list at handover_list_offset(), the two places the
    // reader looks.
    const int file = memfd_create("handover-test", MFD_CLOEXEC);
    handover_header h = header;
    // colour_count always matches the entries written, so the header never lies about how many
    // there are; the tests put their lies in the entries themselves.
    h.colour_count = list.size();
    EXPECT_EQ(pwrite(file, &h, sizeof h, 0), static_cast<ssize_t>(sizeof h)) << "the header written";
    // With no colours only the header is written; nothing is put at the list's offset.
    if (!list.empty()) {
        const std::size_t bytes = list.size() * sizeof(handover_colour);
        EXPECT_EQ(pwrite(file, list.data(), bytes, static_cast<off_t>(handover_list_offset())),
                  static_cast<ssize_t>(bytes))
            << "the list written";
    }
    return file;
}

// The same with a 16-bit list after the 8-bit one, its bits as given.
int memory_file(const handover_header& header, const std::vector<handover_colour>& list, std::uint32_t deep_bits,
                const std::vector<handover_deep_colour>& deep)
{
    // deep_bits and deep_count go into the copy before it is handed on, so the header is written
    // once, with both lists' counts in it.
    handover_header h = header;
    h.deep_bits = deep_bits;
    h.deep_count = deep.size();
    const int file = memory_file(h, list);
    if (!deep.empty()) {
        const std::size_t bytes = deep.size() * sizeof(handover_deep_colour);
        // The 16-bit list's place depends on the 8-bit list's length, so it is written where the
        // reader will look after that many 8-bit entries.
        EXPECT_EQ(pwrite(file, deep.data(), bytes, static_cast<off_t>(handover_deep_list_offset(list.size()))),
                  static_cast<ssize_t>(bytes))
            << "the 16-bit list written";
    }
    return file;
}

struct outcome {
    handover_step last;
    std::string text;
    // Counted afterwards by walking the census's linked list, so 0 means the reader left nothing
    // behind.
    std::size_t listed;      // entries of the census's list afterwards
    std::size_t deep_listed; // entries of the 16-bit list afterwards
};

// Feeds the messages in turn, as the tool does without a window.
outcome feed(int file, const char* kinds)
{
    // Clearing first keeps a list left by an earlier case from being counted in this one.
    census_clear();
    handover_reading reading;
    // A 0 x 0 window: the reader runs as the tool does when there is no window to show a crop in.
    handover_begin(&reading, file, 0, 0);
    // If kinds is empty, last stays wait.
    outcome got = {handover_step::wait, "", 0, deep_list.size()};
    SDL_Surface* shown = nullptr;
    for (const char* k = kinds; *k != '\0'; ++k) {
        got.last = handover_take(&reading, message(*k), &shown, &got.text);
        // Loaded and unloadable end the reading, so later letters are never fed: in "CHH" the
        // second H is the one refused.
        if (got.last == handover_step::loaded || got.last == handover_step::unloadable) {
            break;
        }
    }
    for (const pixel* p = first; p != nullptr; p = p->next) {
        ++got.listed;
    }
    got.deep_listed = deep_list.size();
    // Cleared again so neither this case's list nor its 16-bit list leaks into the next test.
    census_clear();
    return got;
}

} // namespace

TEST(HandOverReader, TakesTheListOfAWellBehavedDecoder)
{
    // A 2 x 2 picture: red counted 3 times from position 0, blue once at position 1 (the sixth
    // value is the first position, as the other cases' names bear out), so 3 + 1 = 4 pixels.
    const int file = memory_file(layout(2, 2), {{255, 0, 0, 255, 3, 0}, {0, 0, 255, 255, 1, 1}});
    const outcome got = feed(file, "CHL");
    EXPECT_EQ(got.last, handover_step::loaded) << "loaded: " << got.text;
    EXPECT_EQ(got.listed, 2u) << "both colours listed";
    close(file);
}

TEST(HandOverReader, RefusesAListThatDoesNotAddUp)
{
    struct list_case {
        const char* name;
        std::vector<handover_colour> list;
    };
    // Each is measured against the 4 pixels of a 2 x 2 picture: 2 + 1 = 3, 3 + 2 = 5, red twice, 4
    // + 0 with a zero count, 0xFFFFFFFF + 5 which wraps to 4 in 32 bits and so must not pass as
    // the right sum, five colours for four pixels, and an empty list summing to 0.
    const list_case cases[] = {
        {"counts add up to fewer pixels than the picture has", {{255, 0, 0, 255, 2, 0}, {0, 0, 255, 255, 1, 1}}},
        {"counts add up to more pixels than the picture has", {{255, 0, 0, 255, 3, 0}, {0, 0, 255, 255, 2, 1}}},
        {"a colour listed twice", {{255, 0, 0, 255, 2, 0}, {255, 0, 0, 255, 2, 1}}},
        {"a colour counted 0 times", {{255, 0, 0, 255, 4, 0}, {0, 0, 255, 255, 0, 1}}},
        {"a count that wraps the sum", {{255, 0, 0, 255, 0xFFFFFFFFu, 0}, {0, 0, 255, 255, 5, 1}}},
        {"more colours than pixels", {{1, 0, 0, 255, 1, 0}, {2, 0, 0, 255, 1, 1}, {3, 0, 0, 255, 1, 2}, {4, 0, 0, 255, 1, 3},
                                      {5, 0, 0, 255, 1, 4}}},
        {"no colour at all", {}},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int file = memory_file(layout(2, 2), c.list);
        const outcome got = feed(file, "CHL");
        EXPECT_EQ(got.last, handover_step::unloadable) << "the list refused";
        EXPECT_EQ(got.text, "the decoder handed back an impossible colour list") << "reason";
        // The refusal drops the whole list, not just the bad entries.
        EXPECT_EQ(got.listed, 0u) << "nothing of it left in the census's list";
        close(file);
    }
}

TEST(HandOverReader, TakesEachMessageOnceInOrder)
{
    const std::vector<handover_colour> list = {{255, 0, 0, 255, 4, 0}};
    struct order_case {
        const char* messages;
        const char* reason;
    };
    // A message repeated (CHH, CCH), one in place of another (CUH), one skipped (HL without C, CL
    // without H), or a kind that does not follow H (CHP, CHX) are all refused with the same
    // reason.
    const order_case cases[] = {
        {"CHH", "the decoder sent its messages out of order"},
        {"CCH", "the decoder sent its messages out of order"},
        {"CUH", "the decoder sent its messages out of order"},
        {"HL", "the decoder sent its messages out of order"},
        {"CL", "the decoder sent its messages out of order"},
        {"CHP", "the decoder sent its messages out of order"},
        {"CHX", "the decoder sent its messages out of order"},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.messages);
        const int file = memory_file(layout(2, 2), list);
        const outcome got = feed(file, c.messages);
        EXPECT_EQ(got.last, handover_step::unloadable) << "refused";
        EXPECT_EQ(got.text, c.reason) << "reason";
        close(file);
    }
}

TEST(HandOverReader, AcceptsOnlyLayoutsSDLCanBlit)
{
    struct layout_case {
        std::uint32_t bits;
        std::uint32_t bytes;
        bool sound;
    };
    // Only these five bit and byte pairings pass; the bit count must suit the byte count (24 bits
    // in 4 bytes and 32 in 3 are refused), and 1, 2, 4 and 12 bits are refused outright.
    const layout_case cases[] = {
        {8, 1, true}, {15, 2, true}, {16, 2, true}, {24, 3, true}, {32, 4, true},
        {1, 1, false}, {2, 1, false}, {4, 1, false}, {12, 2, false}, {24, 4, false}, {32, 3, false}, {0, 0, false},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits in " + std::to_string(c.bytes) + " bytes");
        handover_header h = layout(2, 2);
        h.bits_per_pixel = c.bits;
        h.bytes_per_pixel = c.bytes;
        // handover_layout_is_sound judges the header alone; no file or messages are involved.
        EXPECT_EQ(handover_layout_is_sound(h), c.sound) << "expected " << (c.sound ? "accepted" : "refused");
    }
}

TEST(HandOverReader, FailuresAreWordedByTheTool)
{
    handover_header h = layout(2, 2);
    h.failure = static_cast<std::uint32_t>(decoder_failure::cannot_read);
    h.error = EIO;
    // The header's own text is filled in so the test can tell whether the reader used it instead
    // of building the reason from the failure code and errno.
    std::strcpy(h.text, "text the tool must not use for this reason");
    const int file = memory_file(h, {});
    const outcome got = feed(file, "CE");
    EXPECT_EQ(got.last, handover_step::unloadable);
    EXPECT_EQ(got.text, std::string("cannot read the picture: ") + std::strerror(EIO))
        << "the reason and errno worded by the tool";
    close(file);
}

TEST(HandOverReader, AModuleThatDidNotLoadIsWordedWithItsFormatAndTheLoadersWords)
{
    struct module_case {
        const char* name;
        std::string format; // as many bytes as the header's field holds at most
        const char* expected;
    };
    // The format is copied as raw bytes with no terminator of its own; a short name ends at the
    // zeroes layout() left.
    const module_case cases[] = {
        {"a format name", "AVIF", "cannot load the AVIF decoder: /x/ombrix-avif.so: file too short"},
        // The decoder may be forged: a name filling the field is cut at its last byte.
        {"a name with no end", std::string(kHandOverFormatSize, 'A'),
         "cannot load the AAAAAAAAAAAAAAA decoder: /x/ombrix-avif.so: file too short"},
    };
    for (const module_case& c : cases) {
        SCOPED_TRACE(c.name);
        handover_header h = layout(2, 2);
        h.failure = static_cast<std::uint32_t>(decoder_failure::module_unloadable);
        // Unlike the failure above, the loader's words in text do appear in the reason, after the
        // format.
        std::strcpy(h.text, "/x/ombrix-avif.so: file too short");
        std::memcpy(h.format, c.format.data(), c.format.size());
        const int file = memory_file(h, {});
        const outcome got = feed(file, "CE");
        EXPECT_EQ(got.last, handover_step::unloadable) << "expected the picture refused";
        EXPECT_EQ(got.text, c.expected) << "expected the format and the loader's words";
        close(file);
    }
}

TEST(HandOverReader, AlphaAndSkippedPixelsChangeWhatAListMayHold)
{
    struct alpha_case {
        const char* name;
        census_choice choice;
        std::vector<handover_colour> list;
        bool loads;
    };
    // Against 4 pixels: with alpha kept, red at alphas 0 and 255 are two colours; the same alpha
    // twice is a repeat; without alpha kept only 255 may appear; skipping transparent pixels lets
    // the counts fall short, even to nothing; two colours both first seen at position 0 are out of
    // order.
    const alpha_case cases[] = {
        {"alpha kept: one colour at two alphas", {true, false, false},
         {{255, 0, 0, 0, 2, 0}, {255, 0, 0, 255, 2, 1}}, true},
        {"alpha kept: one colour at one alpha twice", {true, false, false},
         {{255, 0, 0, 7, 2, 0}, {255, 0, 0, 7, 2, 1}}, false},
        {"alpha not kept: an alpha other than 255", {false, false, false}, {{255, 0, 0, 7, 4, 0}}, false},
        {"transparent skipped: fewer pixels, a later start", {false, true, false}, {{255, 0, 0, 255, 1, 2}}, true},
        {"transparent skipped: nothing left", {false, true, false}, {}, true},
        {"positions out of order", {false, false, false}, {{255, 0, 0, 255, 2, 0}, {0, 0, 255, 255, 2, 0}}, false},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.name);
        // census_settings is shared by all tests, so each case sets it and the test restores the
        // default afterwards.
        census_settings = c.choice;
        const int file = memory_file(layout(2, 2), c.list);
        const outcome got = feed(file, "CHL");
        EXPECT_EQ(got.last, c.loads ? handover_step::loaded : handover_step::unloadable) << "taken or refused";
        EXPECT_EQ(got.listed, c.loads ? c.list.size() : 0u) << "the list kept whole or not at all";
        close(file);
    }
    census_settings = census_choice{};
}

TEST(HandOverReader, LongAndShortListsAreCheckedForRepeatsAlike)
{
    // Lists from 4096 colours up are checked in a bit per colour, shorter
    // ones in a set: a repeat at the end is refused either way.
    for (const std::size_t n : {std::size_t{4095}, std::size_t{4096}, std::size_t{5000}}) {
        for (const bool repeat : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " colours" << (repeat ? ", the last repeating the first" : ""));
            std::vector<handover_colour> list;
            for (std::size_t i = 0; i < n; ++i) {
                // The last colour of a repeating list gets 0, the same value entry 0 gets from 0 *
                // 2654435761 >> 8; the product is taken in 32 bits, and the shift leaves 24 bits
                // for red, green and blue.
                const std::uint32_t rgb = repeat && i + 1 == n ? 0 : static_cast<std::uint32_t>(i) * 2654435761u >> 8;
                list.push_back({static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                static_cast<std::uint8_t>(rgb), 255, 1, static_cast<std::uint32_t>(i)});
            }
            // An n x 1 picture, so n colours counted once each add up to its n pixels, with first
            // positions 0 to n - 1 in order.
            const int file = memory_file(layout(static_cast<int>(n), 1), list);
            const outcome got = feed(file, "CHL");
            EXPECT_EQ(got.last, repeat ? handover_step::unloadable : handover_step::loaded) << "refused only with a repeat";
            close(file);
        }
    }
}

TEST(HandOverReader, AcceptsAnySizeTheCensusCanCount)
{
    // The decoder's own PNG and JPEG readers have no 16383 x 65535 limit;
    // the census counts at most 2^32 - 1 pixels.
    struct size_case {
        std::int32_t w, h;
        bool sound;
    };
    // 65536 x 65535 = 4294901760 fits below 2^32 - 1 = 4294967295 and is accepted; 65536 x 65536 =
    // 2^32 does not. Wide and tall cases pass single sides past 16383 and 65535; sides of 0 or
    // below are refused.
    const size_case cases[] = {
        {20000, 3, true}, {3, 70000, true}, {65536, 65535, true},
        {65536, 65536, false}, {70000, 70000, false}, {0, 5, false}, {5, 0, false}, {-1, 5, false},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        handover_header h = layout(2, 2);
        h.w = c.w;
        h.h = c.h;
        EXPECT_EQ(handover_layout_is_sound(h), c.sound) << "expected " << (c.sound ? "accepted" : "refused");
    }
}

TEST(HandOverReader, ASixteenBitListIsHeldToTheSameChecks)
{
    // A 2 x 2 picture: two 8-bit colours; the 16-bit list tells four apart.
    const std::vector<handover_colour> eight = {{3, 3, 3, 255, 2, 0}, {4, 4, 4, 255, 2, 2}};
    // Dropping the low byte gives 3 for a and b and 4 for c and d (1000 >> 8 = 3, 1024 >> 8 = 4),
    // matching the two 8-bit colours and their first positions 0 and 2.
    const handover_deep_colour a = {1000, 1000, 1000, 0xFFFF, 1, 0};
    const handover_deep_colour b = {1001, 1000, 1000, 0xFFFF, 1, 1};
    const handover_deep_colour c = {1024, 1024, 1024, 0xFFFF, 1, 2};
    const handover_deep_colour d = {1025, 1024, 1024, 0xFFFF, 1, 3};
    struct deep_case {
        const char* name;
        census_choice choice;
        std::uint32_t bits;
        std::vector<handover_deep_colour> deep;
        bool loads;
    };
    census_choice deep = {};
    deep.deep = true;
    census_choice deep_alpha = deep;
    deep_alpha.alpha = true;
    census_choice deep_skipping = deep;
    deep_skipping.skip_transparent = true;
    // A 16-bit list is taken only when deep is asked for and its bits are 16; bits 0 are allowed
    // only with no entries. The order case gives positions 0, 2, 1, 3; position 4 lies past the 2
    // x 2 picture; b and d alone count 2 pixels, which only skipping allows.
    const deep_case cases[] = {
        {"four colours that differ in the low byte", deep, 16, {a, b, c, d}, true},
        {"no 16-bit list: an 8-bit picture", deep, 0, {}, true},
        {"a 16-bit list nobody asked for", census_choice{}, 16, {a, b, c, d}, false},
        {"bits other than 16", deep, 12, {a, b, c, d}, false},
        {"entries with bits 0", deep, 0, {a, b, c, d}, false},
        {"a colour listed twice", deep, 16, {a, b, {1000, 1000, 1000, 0xFFFF, 1, 2}, d}, false},
        {"counts adding up to fewer pixels", deep, 16, {a, b, c}, false},
        {"counts adding up to more pixels", deep, 16, {a, b, c, {1025, 1024, 1024, 0xFFFF, 2, 3}}, false},
        {"a colour counted 0 times", deep, 16, {a, b, {1024, 1024, 1024, 0xFFFF, 0, 2}, {1025, 1024, 1024, 0xFFFF, 2, 3}},
         false},
        {"first positions out of order", deep, 16, {a, c, b, d}, false},
        {"a first position outside the picture", deep, 16, {a, b, c, {1025, 1024, 1024, 0xFFFF, 1, 4}}, false},
        {"an alpha that was not kept", deep, 16, {a, b, c, {1025, 1024, 1024, 7, 1, 3}}, false},
        {"an alpha that was kept", deep_alpha, 16, {a, b, c, {1025, 1024, 1024, 7, 1, 3}}, true},
        {"one colour at two alphas, alpha kept", deep_alpha, 16, {a, b, c, {1000, 1000, 1000, 0, 1, 3}}, true},
        {"an empty list, nothing skipped", deep, 16, {}, false},
        {"transparent skipped: fewer pixels", deep_skipping, 16, {b, d}, true},
        {"transparent skipped: nothing left", deep_skipping, 16, {}, true},
    };
    for (const deep_case& k : cases) {
        SCOPED_TRACE(k.name);
        census_settings = k.choice;
        const int file = memory_file(layout(2, 2), eight, k.bits, k.deep);
        const outcome got = feed(file, "CHL");
        EXPECT_EQ(got.last, k.loads ? handover_step::loaded : handover_step::unloadable) << "taken or refused";
        EXPECT_EQ(got.deep_listed, k.loads ? k.deep.size() : 0u) << "the 16-bit list kept whole or not at all";
        // The 8-bit list is dropped along with a refused 16-bit one, so the census never keeps one
        // without the other.
        EXPECT_EQ(got.listed, k.loads ? eight.size() : 0u) << "the 8-bit list kept with it, or dropped with it";
        if (!k.loads) {
            EXPECT_EQ(got.text, "the decoder handed back an impossible colour list") << "reason";
        }
        close(file);
    }
    census_settings = census_choice{};
}
