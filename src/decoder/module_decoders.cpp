// SPDX-License-Identifier: MIT
// The AVIF, HEIF and JPEG XL table entries: signature checks, and a decode
// function that calls the module's once it is loaded. Holds which modules
// are loaded; finding and opening them is module_loader.cpp's.
#include "decoder/module_decoders.h"

#include "decoder/decoder_module.h"
#include "decoder/iso_brands.h"
#include "decoder/module_loader.h"

#include <cstring>

namespace {

// Each brand list ends in a null, so a list carries its own length.
const char* const kAvifBrands[] = {"avif", "avis", nullptr};
const char* const kHeifBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", nullptr};
// A JPEG XL file starts with one of these two byte runs: the bare code stream's or the
// container's.
constexpr unsigned char kJxlCodestream[2] = {0xFF, 0x0A};
constexpr unsigned char kJxlContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool recognises_avif(const unsigned char* data, std::size_t size)
{
    return has_iso_brand(data, size, kAvifBrands);
}

// AVIF, though a HEIF too, goes to the AVIF decoder.
bool recognises_heif(const unsigned char* data, std::size_t size)
{
    return has_iso_brand(data, size, kHeifBrands) && !has_iso_brand(data, size, kAvifBrands);
}

bool recognises_jxl(const unsigned char* data, std::size_t size)
{
    // Each length test comes before its memcmp, so a file shorter than a signature is never
    // compared with it; a file of 2 to 11 bytes can match only the code stream's.
    return (size >= sizeof kJxlCodestream && std::memcmp(data, kJxlCodestream, sizeof kJxlCodestream) == 0)
           || (size >= sizeof kJxlContainer && std::memcmp(data, kJxlContainer, sizeof kJxlContainer) == 0);
}

// One module: its file, its entry, and its decode function once loaded.
struct module_slot {
    const picture_decoder* decoder;
    const char* file;
    const char* entry;
    // Null until load_decoder_module fills it in; decode_loaded fails for as long as it stays
    // null.
    picture_decode_function loaded;
};

// The values index slots, so their order must match the initialiser below; kModuleCount sizes it.
enum module_index { kAvifModule, kHeifModule, kJxlModule, kModuleCount };

module_slot slots[kModuleCount] = {
    {&kAvifDecoder, "ombrix-avif.so", kAvifModuleEntry, nullptr},
    {&kHeifDecoder, "ombrix-heif.so", kHeifModuleEntry, nullptr},
    {&kJxlDecoder, "ombrix-jxl.so", kJxlModuleEntry, nullptr},
};

bool decode_loaded(module_index index, const unsigned char* data, std::size_t size, const row_sink& sink,
                   std::string* why)
{
    // Without a loaded module the call fails with a message naming the format, such as "the JXL
    // decoder is not loaded", and the sink gets no call.
    const picture_decode_function decode = slots[index].loaded;
    if (decode == nullptr) {
        *why = std::string("the ") + slots[index].decoder->name + " decoder is not loaded";
        return false;
    }
    return decode(data, size, sink, why);
}

bool decode_avif_in_module(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    return decode_loaded(kAvifModule, data, size, sink, why);
}

bool decode_heif_in_module(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    return decode_loaded(kHeifModule, data, size, sink, why);
}

bool decode_jxl_in_module(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    return decode_loaded(kJxlModule, data, size, sink, why);
}

module_slot* slot_of(const picture_decoder& decoder)
{
    // Matched by address, not by name: only the three entries defined below have slots, so any
    // other decoder gives null.
    for (module_slot& slot : slots) {
        if (slot.decoder == &decoder) {
            return &slot;
        }
    }
    return nullptr;
}

} // namespace

const picture_decoder kAvifDecoder = {"AVIF", recognises_avif, decode_avif_in_module};
const picture_decoder kHeifDecoder = {"HEIF", recognises_heif, decode_heif_in_module};
const picture_decoder kJxlDecoder = {"JXL", recognises_jxl, decode_jxl_in_module};

bool decoder_in_module(const picture_decoder& decoder)
{
    return slot_of(decoder) != nullptr;
}

bool load_decoder_module(const picture_decoder& decoder, std::string* error)
{
    module_slot* slot = slot_of(decoder);
    // For a decoder that is not in a module, or whose module is loaded already, there is nothing
    // to do, so a second call opens nothing twice.
    if (slot == nullptr || slot->loaded != nullptr) {
        return true;
    }
    const std::vector<std::string> folders = decoder_module_folders(error);
    if (folders.empty()) {
        return false;
    }
    // On failure loaded stays null, so a later call tries again, and decode meanwhile fails with
    // its not-loaded message.
    slot->loaded = open_decoder_module(folders, slot->file, slot->entry, error);
    return slot->loaded != nullptr;
}
