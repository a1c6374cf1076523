// SPDX-License-Identifier: MIT
// The option parser: each command line's choices, the picture argument, and
// the text and result of help, version and usage errors.
#include "app/options.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs parse_options on words (the program's path first) and keeps what it
// wrote to each stream.
struct parsed {
    // What parse_options returned; the tests expect run, exit_success or usage_error.
    parse_result result;
    // All text parse_options wrote to its output stream; help and version go here, and nothing
    // else should.
    std::string out;
    // All text written to its error stream; each usage error is expected to leave exactly one line
    // here.
    std::string errors;
};

// Closes a memory stream and takes its text (the buffer and size are only
// final once the stream is closed).
std::string drain(std::FILE* stream, char*& buffer, std::size_t& size)
{
    // open_memstream updates buffer and size only on a flush or close, so the stream is closed
    // before either is read; the buffer then belongs to the caller, hence the free.
    std::fclose(stream);
    // Copying by size rather than up to a terminator keeps every byte written, including any NUL.
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Parses words as a command line. The choices in options point into words,
// so a caller that reads them passes words it keeps.
parsed parse_kept(std::vector<std::string>& words)
{
    // &w[0] is a writable pointer into each string's own storage, valid while words lives
    // unchanged; options may keep such pointers, which is why words comes by reference.
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(&w[0]);
    }
    // A null pointer closes argv as main's would; the count passed is words.size(), so it is not
    // counted.
    argv.push_back(nullptr);
    char* out_text = nullptr;
    std::size_t out_size = 0;
    char* error_text = nullptr;
    std::size_t error_size = 0;
    // Separate memory streams let each test tell what went to standard output from what went to
    // the error stream.
    std::FILE* out = open_memstream(&out_text, &out_size);
    std::FILE* errors = open_memstream(&error_text, &error_size);
    parsed p;
    // Besides its result, parse_options sets the global options that the tests read afterwards.
    p.result = parse_options(static_cast<int>(words.size()), argv.data(), out, errors);
    p.out = drain(out, out_text, out_size);
    p.errors = drain(errors, error_text, error_size);
    return p;
}

// Takes its own copy of words and hands that to parse_kept, so any choice pointing into it dangles
// on return; callers of parse check only the result and the two texts.
parsed parse(std::vector<std::string> words)
{
    return parse_kept(words);
}

// The words of a case as one line, to name the case in a failure.
std::string command_line(const std::vector<std::string>& words)
{
    // Every word is followed by a space, so {"ombrix", "-q"} reads "ombrix -q "; the text only
    // labels a failing case.
    std::string shown;
    for (const std::string& w : words) {
        shown += w + " ";
    }
    return shown;
}

std::string text_or_null(const char* s)
{
    // A null choice becomes the text "(null)" so unset paths compare as strings in the tables
    // below.
    return s != nullptr ? s : "(null)";
}

} // namespace

TEST(Options, CommandLinesThatRunSetTheirChoices)
{
    // One command line and the choices it must leave; "(null)" in a text field means the pointer
    // stays null.
    struct line_case {
        std::vector<std::string> words;
        bool quiet;
        bool no_window;
        std::string chart;
        std::string palette;
        std::string picture;
    };
    const line_case cases[] = {
        {{"ombrix", "pic.png"}, false, false, "(null)", "(null)", "pic.png"},
        {{"ombrix"}, false, false, "(null)", "(null)", "(null)"},
        {{"ombrix", "-n", "-q", "pic.png"}, true, true, "(null)", "(null)", "pic.png"},
        {{"ombrix", "-nq", "pic.png"}, true, true, "(null)", "(null)", "pic.png"},
        {{"ombrix", "--no-window", "--quiet", "pic.png"}, true, true, "(null)", "(null)", "pic.png"},
        {{"ombrix", "-o", "c.bmp", "-p", "c.gpl", "pic.png"}, false, false, "c.bmp", "c.gpl", "pic.png"},
        {{"ombrix", "-oc.bmp", "-pc.gpl", "pic.png"}, false, false, "c.bmp", "c.gpl", "pic.png"},
        {{"ombrix", "--chart", "c.bmp", "--palette=c.gpl", "pic.png"}, false, false, "c.bmp", "c.gpl", "pic.png"},
        {{"ombrix", "-qo", "c.bmp", "pic.png"}, true, false, "c.bmp", "(null)", "pic.png"},
        // POSIX order: options end at the picture; what follows is ignored.
        {{"ombrix", "pic.png", "-q", "--bogus"}, false, false, "(null)", "(null)", "pic.png"},
        {{"ombrix", "--", "-name.png"}, false, false, "(null)", "(null)", "-name.png"},
        {{"ombrix", "-q", "--", "--help"}, true, false, "(null)", "(null)", "--help"},
        {{"ombrix", "-n", "-"}, false, true, "(null)", "(null)", "-"},
        {{"ombrix", "-o", "-", "pic.png"}, false, false, "-", "(null)", "pic.png"},
        {{"ombrix", "--no", "pic.png"}, false, true, "(null)", "(null)", "pic.png"}, // an unambiguous prefix
    };
    // Each case copies its words into a vector that lives through the checks, since the paths in
    // options point into it.
    for (const line_case& c : cases) {
        SCOPED_TRACE(command_line(c.words));
        std::vector<std::string> words = c.words;
        const parsed p = parse_kept(words);
        EXPECT_EQ(p.result, parse_result::run) << "the command line runs";
        EXPECT_EQ(p.out + p.errors, "") << "nothing printed while parsing";
        // options is global, and cases expect the defaults again after earlier cases set them, so
        // each parse sets these fields afresh.
        EXPECT_EQ(options.quiet, c.quiet) << "the quiet choice";
        EXPECT_EQ(options.no_window, c.no_window) << "the no-window choice";
        EXPECT_EQ(text_or_null(options.chart_path), c.chart) << "the chart path";
        EXPECT_EQ(text_or_null(options.palette_path), c.palette) << "the palette path";
        EXPECT_EQ(text_or_null(options.picture), c.picture) << "the picture argument";
    }
}

TEST(Options, HelpAndVersionPrintOnStandardOutputAndEndTheRun)
{
    // "--he" is a prefix that only --help starts with, and it is taken as --help.
    for (const char* word : {"-h", "--help", "--he"}) {
        SCOPED_TRACE(word);
        // The picture after the help word is never needed; help still ends the run with success.
        const parsed p = parse({"ombrix", word, "pic.png"});
        EXPECT_EQ(p.result, parse_result::exit_success) << "help ends the run with status 0";
        EXPECT_EQ(p.errors, "") << "nothing on the error stream";
        // rfind at position 0 matches only at the start, so this checks that the text begins with
        // the usage line.
        EXPECT_EQ(p.out.rfind("Usage: ombrix [OPTION]... PICTURE\n", 0), 0u) << "the usage line first: " << p.out;
        // Short forms are looked for with the comma that follows them in the listing, so a bare
        // "-h" elsewhere in the text does not satisfy the check.
        for (const char* listed : {"--help", "--version", "--no-window", "--quiet", "--chart FILE",
                                   "--palette FILE", "-h,", "-n,", "-q,", "-o,", "-p,"}) {
            EXPECT_NE(p.out.find(listed), std::string::npos) << "the help lists " << listed;
        }
    }
    const parsed v = parse({"ombrix", "--version"});
    EXPECT_EQ(v.result, parse_result::exit_success) << "--version ends the run with status 0";
    // Exactly one line: the program's name, a space, kVersion and a newline.
    EXPECT_EQ(v.out, std::string("ombrix ") + kVersion + "\n") << "one version line";
    EXPECT_EQ(v.errors, "") << "nothing on the error stream";
    // kVersion is expected to contain at least one dot.
    EXPECT_NE(std::string(kVersion).find('.'), std::string::npos) << "a dotted version from CMake: " << kVersion;

    // Help wins over a usage error that comes after it, and loses to one before it.
    EXPECT_EQ(parse({"ombrix", "-h", "-x"}).result, parse_result::exit_success) << "help before a bad option";
    // Parsing stops at the first word that ends the run: -x before -h is already an error, -h
    // before -x already success.
    EXPECT_EQ(parse({"ombrix", "-x", "-h"}).result, parse_result::usage_error) << "a bad option before help";
}

TEST(Options, UsageErrorsPrintOneLineNamingTheOption)
{
    // A command line and the exact text it must put on the error stream.
    struct error_case {
        std::vector<std::string> words;
        std::string line;
    };
    const error_case cases[] = {
        {{"ombrix", "-x", "pic.png"}, "ombrix: unknown option '-x' (try 'ombrix --help')\n"},
        {{"ombrix", "-qx", "pic.png"}, "ombrix: unknown option '-x' (try 'ombrix --help')\n"},
        {{"ombrix", "--bogus", "pic.png"}, "ombrix: unknown option '--bogus' (try 'ombrix --help')\n"},
        {{"ombrix", "--bogus=1", "pic.png"}, "ombrix: unknown option '--bogus' (try 'ombrix --help')\n"},
        {{"ombrix", "--no-window=x", "pic.png"},
         "ombrix: option '--no-window' takes no argument (try 'ombrix --help')\n"},
        {{"ombrix", "--quiet=", "pic.png"}, "ombrix: option '--quiet' takes no argument (try 'ombrix --help')\n"},
        {{"ombrix", "--vers=1"}, "ombrix: option '--vers' takes no argument (try 'ombrix --help')\n"},
        {{"ombrix", "-o"}, "ombrix: missing file name for option '-o' (try 'ombrix --help')\n"},
        {{"ombrix", "--palette"}, "ombrix: missing file name for option '--palette' (try 'ombrix --help')\n"},
        {{"ombrix", "-o", "", "pic.png"}, "ombrix: option '--chart' needs a file name, got an empty one\n"},
        {{"ombrix", "--palette=", "pic.png"}, "ombrix: option '--palette' needs a file name, got an empty one\n"},
        {{"ombrix", "-o", "same", "-p", "same", "pic.png"},
         "ombrix: the chart and the palette cannot both be written to 'same'\n"},
        {{"ombrix", "-o", "a\nb\xFF", "-p", "a\nb\xFF", "pic.png"},
         "ombrix: the chart and the palette cannot both be written to 'a\\nb\\xFF'\n"},
    };
    // Of note in the table: a bad letter in a bundle ("-qx") is named alone; a value given to an
    // unknown long option is dropped from the name; a prefix keeps the spelling typed ("--vers");
    // an empty file name is reported under the long name even after -o; one path for both chart
    // and palette is refused; and a path with a newline or a 0xFF byte is printed escaped, as \n
    // and \xFF.
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.line);
        const parsed p = parse(c.words);
        EXPECT_EQ(p.result, parse_result::usage_error) << "a usage error";
        EXPECT_EQ(p.errors, c.line) << "one line on the error stream";
        EXPECT_EQ(p.out, "") << "nothing on the output stream";
    }
    // kUsageStatus is the exit status for a usage error; its value is pinned at 2 here.
    EXPECT_EQ(kUsageStatus, 2) << "usage errors end with status 2";
}

TEST(Options, ListingChoicesAreParsed)
{
    // One command line and the listing choices it must set; chosen is listing_chosen, deep whether
    // 16-bit samples are listed whole.
    struct listing_case {
        std::vector<std::string> words;
        format_choice format;
        order_choice order;
        std::size_t top;
        bool alpha;
        bool skip_transparent;
        bool quiet;
        bool chosen;
        bool deep;
    };
    const listing_case cases[] = {
        {{"ombrix", "pic.png"}, format_choice::plain, order_choice::first_seen, 0, false, false, false, false, false},
        {{"ombrix", "-f", "csv", "pic.png"}, format_choice::csv, order_choice::first_seen, 0, false, false, true, true, false},
        {{"ombrix", "--format=json", "pic.png"}, format_choice::json, order_choice::first_seen, 0, false, false, true, true, false},
        {{"ombrix", "-fhex", "pic.png"}, format_choice::hex, order_choice::first_seen, 0, false, false, true, true, false},
        {{"ombrix", "-f", "plain", "pic.png"}, format_choice::plain, order_choice::first_seen, 0, false, false, false, true, false},
        {{"ombrix", "-s", "count", "-t", "10", "pic.png"}, format_choice::plain, order_choice::count, 10, false, false, false, true, false},
        {{"ombrix", "--sort=rgb", "--top=1", "pic.png"}, format_choice::plain, order_choice::rgb, 1, false, false, false, true, false},
        {{"ombrix", "--sort", "first", "pic.png"}, format_choice::plain, order_choice::first_seen, 0, false, false, false, true, false},
        {{"ombrix", "--alpha", "pic.png"}, format_choice::plain, order_choice::first_seen, 0, true, false, false, true, false},
        {{"ombrix", "--skip-transparent", "pic.png"}, format_choice::plain, order_choice::first_seen, 0, false, true, false, true, false},
        // Without -m, options after the picture are still ignored.
        {{"ombrix", "pic.png", "-f", "csv"}, format_choice::plain, order_choice::first_seen, 0, false, false, false, false, false},
        {{"ombrix", "--deep", "-f", "csv", "pic.png"}, format_choice::csv, order_choice::first_seen, 0, false, false, true, true, true},
        {{"ombrix", "-f", "hex", "--deep", "--alpha", "-s", "rgb", "pic.png"}, format_choice::hex, order_choice::rgb, 0, true, false, true, true, true},
    };
    // The table shows csv, json and hex setting quiet while plain does not, even when named with
    // -f; any listing option, plain included, marks the listing as chosen, and a line without one
    // leaves it unchosen.
    for (const listing_case& c : cases) {
        SCOPED_TRACE(command_line(c.words));
        std::vector<std::string> words = c.words;
        const parsed p = parse_kept(words);
        // ASSERT ends the whole test on the first case that does not run, before options from a
        // failed parse are read.
        ASSERT_EQ(p.result, parse_result::run) << "the command line runs: " << p.errors;
        EXPECT_EQ(options.format, c.format) << "the format";
        EXPECT_EQ(options.order, c.order) << "the order";
        // 0 is the value when -t is absent; -t itself refuses 0, as a later test shows.
        EXPECT_EQ(options.top, c.top) << "the cut";
        EXPECT_EQ(options.alpha, c.alpha) << "the alpha choice";
        EXPECT_EQ(options.skip_transparent, c.skip_transparent) << "the skip choice";
        EXPECT_EQ(options.quiet, c.quiet) << "csv, json and hex imply quiet";
        EXPECT_EQ(options.listing_chosen, c.chosen) << "whether the listing is the chosen one";
        EXPECT_EQ(options.deep, c.deep) << "whether 16-bit samples are listed whole";
        EXPECT_EQ(text_or_null(options.picture), "pic.png") << "the picture";
        // None of these lines asks for -m, so many stays off.
        EXPECT_FALSE(options.many) << "one picture";
    }
}

TEST(Options, ManyTakesEveryOperandAndOptionsAfterThem)
{
    // A command line that asks for several pictures, the pictures expected in order and joined by
    // "|", and the choices it must set.
    struct many_case {
        std::vector<std::string> words;
        std::string pictures; // joined by "|"
        bool combined;
        bool progress;
        format_choice format;
    };
    const many_case cases[] = {
        {{"ombrix", "-m", "a.png", "b.png"}, "a.png|b.png", false, false, format_choice::plain},
        {{"ombrix", "a.png", "b.png", "--many"}, "a.png|b.png", false, false, format_choice::plain},
        {{"ombrix", "a.png", "-f", "csv", "b.png", "-m"}, "a.png|b.png", false, false, format_choice::csv},
        {{"ombrix", "-c", "a.png", "--progress"}, "a.png", true, true, format_choice::plain},
        {{"ombrix", "-m", "a.png", "--", "-b.png", "-f"}, "a.png|-b.png|-f", false, false, format_choice::plain},
        {{"ombrix", "-mf", "json", "-", "a.png"}, "-|a.png", false, false, format_choice::json},
        // -m as an option's argument is a file name, not the option.
        {{"ombrix", "-m", "-f", "hex", "-o", "x", "--combined", "a.png"}, "a.png", true, false, format_choice::hex},
    };
    // The table shows -m taking effect wherever it stands, options after operands being parsed
    // too, "--" turning every later word into a picture, -m bundled as "-mf", and -c with one
    // picture still setting many.
    for (const many_case& c : cases) {
        SCOPED_TRACE(command_line(c.words));
        std::vector<std::string> words = c.words;
        const parsed p = parse_kept(words);
        ASSERT_EQ(p.result, parse_result::run) << "the command line runs: " << p.errors;
        std::string pictures;
        // The pictures are joined with "|" between them and none in front, to compare with the
        // table's text.
        for (const char* picture : options.pictures) {
            pictures += (pictures.empty() ? "" : "|") + std::string(picture);
        }
        EXPECT_EQ(pictures, c.pictures) << "every operand, in order";
        // many brings no_window and quiet with it, whatever else the line says.
        EXPECT_TRUE(options.many) << "several pictures";
        EXPECT_TRUE(options.no_window) << "no window";
        EXPECT_TRUE(options.quiet) << "standard output carries only listings";
        EXPECT_EQ(options.combined, c.combined) << "the combined census";
        EXPECT_EQ(options.progress, c.progress) << "the meter";
        EXPECT_EQ(options.format, c.format) << "the format";
    }
    // Without -m a later "-m" word that is an option's argument does not count.
    std::vector<std::string> words = {"ombrix", "-o", "-m", "pic.png"};
    // Here -o takes "-m" as its file name, so the line is a single-picture run with that chart.
    ASSERT_EQ(parse_kept(words).result, parse_result::run) << "runs";
    EXPECT_FALSE(options.many) << "-m as the chart's file name";
    EXPECT_EQ(text_or_null(options.chart_path), "-m") << "the chart's file name";
}

TEST(Options, NewOptionsRefuseBadValuesWithOneLine)
{
    struct error_case {
        std::vector<std::string> words;
        std::string line;
    };
    const error_case cases[] = {
        {{"ombrix", "-f", "xml", "pic.png"}, "ombrix: option '--format' takes plain, csv, json or hex, not 'xml'\n"},
        {{"ombrix", "--sort=size", "pic.png"}, "ombrix: option '--sort' takes first, count or rgb, not 'size'\n"},
        {{"ombrix", "-t", "0", "pic.png"}, "ombrix: option '--top' takes a whole number from 1, not '0'\n"},
        {{"ombrix", "-t", "-3", "pic.png"}, "ombrix: option '--top' takes a whole number from 1, not '-3'\n"},
        {{"ombrix", "-t", "5x", "pic.png"}, "ombrix: option '--top' takes a whole number from 1, not '5x'\n"},
        {{"ombrix", "-t", "99999999999", "pic.png"},
         "ombrix: option '--top' takes a whole number from 1, not '99999999999'\n"},
        {{"ombrix", "--top"}, "ombrix: missing value for option '--top' (try 'ombrix --help')\n"},
        {{"ombrix", "-f"}, "ombrix: missing value for option '-f' (try 'ombrix --help')\n"},
        {{"ombrix", "-m"}, "ombrix: --many needs at least one picture (try 'ombrix --help')\n"},
        {{"ombrix", "a.png", "-m", "-p", "x.gpl"},
         "ombrix: --many writes no chart or palette per picture; add --combined for one of all\n"},
        {{"ombrix", "a.png", "b.png", "--bogus", "-m"}, "ombrix: unknown option '--bogus' (try 'ombrix --help')\n"},
        {{"ombrix", "--deep", "pic.png"}, "ombrix: --deep needs --format csv, json or hex (try 'ombrix --help')\n"},
        {{"ombrix", "--deep", "-f", "plain", "-m", "a.png"},
         "ombrix: --deep needs --format csv, json or hex (try 'ombrix --help')\n"},
        {{"ombrix", "--deep=16", "-f", "csv", "pic.png"},
         "ombrix: option '--deep' takes no argument (try 'ombrix --help')\n"},
    };
    // Of note: bad values are named under the long option even when the short one was typed, while
    // a missing value is named as typed ("-f"); an eleven-digit --top value is refused like 0 or
    // -3; -m with no picture, or with -p and no --combined, is refused; and --deep needs a format
    // other than plain, even with -m.
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.line);
        const parsed p = parse(c.words);
        EXPECT_EQ(p.result, parse_result::usage_error) << "a usage error";
        EXPECT_EQ(p.errors, c.line) << "one line on the error stream";
        EXPECT_EQ(p.out, "") << "nothing on the output stream";
    }
}

TEST(Options, HelpNamesEveryNewOptionWithAnExample)
{
    const parsed p = parse({"ombrix", "--help"});
    ASSERT_EQ(p.result, parse_result::exit_success) << "help ends the run";
    // Beyond the options, the help must name .hex, .txt, .pal, .ase and .act, give the --many
    // usage form and have an Examples: section.
    for (const char* listed : {"--format FORMAT", "--sort ORDER", "--top N", "--alpha", "--skip-transparent",
                               "--many", "--combined", "--progress", "--deep", "-f,", "-s,", "-t,", "-m,", "-c,", ".hex",
                               ".txt", ".pal", ".ase", ".act", "ombrix --many [OPTION]... PICTURE...", "Examples:"}) {
        EXPECT_NE(p.out.find(listed), std::string::npos) << "the help lists " << listed;
    }
}
