// SPDX-License-Identifier: MIT
// The decoder modules and their loader: each built module, loaded from a
// folder, decodes a fixture to the very rows its static library gives; the
// folders are tried in order, a file that is there but does not load is an
// error (not passed over), and every refusal carries the loader's words. The
// table still tells the three formats apart by their signatures alone.
#include "decoder/avif_decoder.h"
#include "decoder/decoder_module.h"
#include "decoder/heif_decoder.h"
#include "decoder/jxl_decoder.h"
#include "decoder/module_decoders.h"
#include "decoder/module_loader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Built module files are copied from here into the temporary folders; the path comes from the
// OMBRIX_MODULE_DIR macro.
const fs::path kModules = OMBRIX_MODULE_DIR;
const fs::path kFormats = fs::path(OMBRIX_FIXTURES) / "formats";

// Reads the whole file as bytes; a missing file gives an empty string, which the tests assert
// against.
std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything a decoder yields: the layout's size and every row's bytes.
struct decoded {
    bool ok = false;
    std::string why;
    std::int64_t w = 0;
    std::int64_t h = 0;
    int bytes_per_pixel = 0;
    std::string rows;
};

// Keeps the layout so take_rows knows each row's length, and drops rows of any earlier start so a
// decoder that begins again leaves no duplicates.
bool take_begin(void* context, const row_format& format)
{
    decoded* d = static_cast<decoded*>(context);
    d->w = format.w;
    d->h = format.h;
    d->bytes_per_pixel = format.bytes_per_pixel;
    d->rows.clear();
    return true;
}

// The row index is ignored: rows are appended in the order they arrive, each w * bytes_per_pixel
// bytes long.
bool take_rows(void* context, std::int64_t, int count, const unsigned char* const* rows)
{
    decoded* d = static_cast<decoded*>(context);
    for (int i = 0; i < count; ++i) {
        d->rows.append(reinterpret_cast<const char*>(rows[i]), static_cast<std::size_t>(d->w * d->bytes_per_pixel));
    }
    return true;
}

// Runs one decode function, module or static, with the same sink, so the two results can be
// compared field by field.
decoded decode_with(picture_decode_function decode, const std::string& bytes)
{
    decoded d;
    const row_sink sink = {take_begin, take_rows, &d};
    d.ok = decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sink, &d.why);
    return d;
}

// A fresh pair of folders standing for "beside the executable" and "the
// installed folder", removed afterwards.
class module_folders {
public:
    module_folders()
    {
        // mkdtemp replaces the XXXXXX in this buffer with a unique name and creates the directory,
        // so each case gets folders of its own.
        char name[] = "/tmp/ombrix-modules-XXXXXX";
        root_ = mkdtemp(name);
        fs::create_directory(beside());
        fs::create_directory(installed());
    }
    // Removes both folders and whatever was placed in them when the case ends.
    ~module_folders() { fs::remove_all(root_); }
    fs::path beside() const { return root_ / "bin"; }
    fs::path installed() const { return root_ / "lib"; }
    // The beside folder comes first, so it is tried before the installed one; each entry ends in a
    // slash, and the error checks below expect folder, slash and file name.
    std::vector<std::string> list() const { return {beside().string() + "/", installed().string() + "/"}; }

private:
    fs::path root_;
};

// What a folder holds under the module's file name: nothing, the right module, a different module,
// or a file that is not a shared object.
enum class placed { nothing, module, other_module, not_elf };

void place(placed what, const fs::path& folder, const std::string& file, const std::string& other)
{
    switch (what) {
    case placed::nothing:
        break;
    case placed::module:
        fs::copy_file(kModules / file, folder / file);
        break;
    case placed::other_module:
        // A real module under the wrong name loads as a library but lacks the entry the loader
        // asks for.
        fs::copy_file(kModules / other, folder / file);
        break;
    case placed::not_elf:
        // 4096 bytes of 'x' are not an ELF file, so the dynamic loader refuses it at its header.
        std::ofstream(folder / file) << std::string(4096, 'x');
        break;
    }
}

struct module_case {
    const char* format;
    const char* file;
    const char* entry;
    picture_decode_function built_in; // the static library's decode function
    const char* fixture;
    const char* other; // another module's file
};

// Each row's other file is a different module, used to test a library that lacks the expected
// entry.
const module_case kModulesBuilt[] = {
    {"AVIF", "ombrix-avif.so", kAvifModuleEntry, decode_avif, "rgba.avif", "ombrix-heif.so"},
    {"HEIF", "ombrix-heif.so", kHeifModuleEntry, decode_heif, "rgb.heic", "ombrix-jxl.so"},
    {"JXL", "ombrix-jxl.so", kJxlModuleEntry, decode_jxl, "rgba.jxl", "ombrix-avif.so"},
};

TEST(DecoderModules, EachModuleDecodesAsItsStaticLibrary)
{
    for (const module_case& m : kModulesBuilt) {
        SCOPED_TRACE(m.format);
        module_folders folders;
        // Only the beside folder gets the module, so the loader has to find it there.
        place(placed::module, folders.beside(), m.file, m.other);
        std::string error;
        const picture_decode_function loaded = open_decoder_module(folders.list(), m.file, m.entry, &error);
        ASSERT_NE(loaded, nullptr) << "expected the module to load, the loader said: " << error;
        const std::string bytes = file_bytes(kFormats / m.fixture);
        ASSERT_FALSE(bytes.empty()) << "expected the fixture " << m.fixture;
        const decoded from_module = decode_with(loaded, bytes);
        const decoded from_library = decode_with(m.built_in, bytes);
        EXPECT_TRUE(from_module.ok) << "expected the module to decode the fixture, it said: " << from_module.why;
        EXPECT_GT(from_module.w * from_module.h, 0) << "expected a picture with pixels";
        EXPECT_EQ(from_module.w, from_library.w) << "expected the static library's width";
        EXPECT_EQ(from_module.h, from_library.h) << "expected the static library's height";
        // take_rows stored w * bytes_per_pixel bytes a row, so this size also fails unless the
        // module reports 4 bytes a pixel.
        EXPECT_EQ(from_module.rows.size(), static_cast<std::size_t>(from_module.w * from_module.h * 4))
            << "expected every row of 32-bit pixels";
        EXPECT_TRUE(from_module.rows == from_library.rows) << "expected the static library's rows, byte for byte";
    }
}

TEST(DecoderModules, FoldersAreTriedInOrderAndRefusalsCarryTheLoadersWords)
{
    struct folder_case {
        const char* name;
        placed beside;
        placed installed;
        bool loads;
        const char* from;  // the folder named in the error: "bin" or "lib"
        const char* words; // part of the loader's error
    };
    const folder_case cases[] = {
        {"beside the executable", placed::module, placed::nothing, true, "", ""},
        {"installed, none beside", placed::nothing, placed::module, true, "", ""},
        {"a damaged file beside is reported, not passed over", placed::not_elf, placed::module, false, "bin",
         "invalid ELF header"},
        {"nowhere: the installed path is named", placed::nothing, placed::nothing, false, "lib",
         "cannot open shared object file: No such file or directory"},
        {"another module's file under the name", placed::other_module, placed::nothing, false, "bin",
         "undefined symbol: ombrix_avif_decoder"},
    };
    // The AVIF module stands for all three here; its other file is the HEIF module.
    const module_case& m = kModulesBuilt[0];
    for (const folder_case& c : cases) {
        SCOPED_TRACE(c.name);
        module_folders folders;
        place(c.beside, folders.beside(), m.file, m.other);
        // Both folders get the same file name; placed::nothing leaves a folder empty.
        place(c.installed, folders.installed(), m.file, m.other);
        std::string error;
        const picture_decode_function loaded = open_decoder_module(folders.list(), m.file, m.entry, &error);
        EXPECT_EQ(loaded != nullptr, c.loads) << "expected the module " << (c.loads ? "loaded" : "refused")
                                              << "; the loader said: " << error;
        if (c.loads) {
            continue;
        }
        // The error has to name the folder where the refusal happened: a damaged file beside is
        // named even though a good module sits in the installed folder, and with no file at all
        // the installed path, tried last, is named.
        const std::string path = (std::string(c.from) == "bin" ? folders.beside() : folders.installed()).string()
                                 + "/" + m.file;
        EXPECT_NE(error.find(path), std::string::npos) << "expected the error to name " << path << ", got: " << error;
        EXPECT_NE(error.find(c.words), std::string::npos)
            << "expected the loader's words \"" << c.words << "\", got: " << error;
    }
}

TEST(DecoderModules, TheTableTellsTheFormatsApartWithoutLoadingThem)
{
    struct signature_case {
        const char* fixture;
        const picture_decoder* expected;
    };
    const signature_case cases[] = {
        {"rgb.avif", &kAvifDecoder}, {"rgba-10.avif", &kAvifDecoder}, {"rgb.heic", &kHeifDecoder},
        {"grey-10.heic", &kHeifDecoder}, {"rgb.jxl", &kJxlDecoder}, {"rgb-16.jxl", &kJxlDecoder},
    };
    for (const signature_case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string bytes = file_bytes(kFormats / c.fixture);
        // The table picks a decoder from the bytes; the 10-bit and 16-bit fixtures check that
        // these variants are recognised as well.
        const picture_decoder* found =
            find_picture_decoder(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ASSERT_NE(found, nullptr) << "expected a decoder of the table to take the fixture";
        EXPECT_STREQ(found->name, c.expected->name) << "expected the " << c.expected->name << " decoder";
        // Decoders whose decoding lives in a loadable module are told apart from those built into
        // the executable; the PNG check below shows the other side.
        EXPECT_TRUE(decoder_in_module(*found)) << "expected the decoder's decoding to be in a module";
    }
    const std::string png = file_bytes(fs::path(OMBRIX_FIXTURES) / "rgb.png");
    const picture_decoder* png_decoder =
        find_picture_decoder(reinterpret_cast<const unsigned char*>(png.data()), png.size());
    ASSERT_NE(png_decoder, nullptr) << "expected the PNG decoder to take rgb.png";
    EXPECT_FALSE(decoder_in_module(*png_decoder)) << "expected the PNG decoder to be the executable's own";
}

} // namespace
