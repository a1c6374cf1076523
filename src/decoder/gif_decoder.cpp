// SPDX-License-Identifier: MIT
// GIF whose first frame covers only part of its logical screen, read with
// giflib: SDL_image lists only the frame's own rectangle. The frame is placed
// on a screen filled with its transparent index (or index 0 without one), as
// Pillow shows a first frame. Rows are 8-bit indices in SDL_image's GIF layout:
// a 256-entry palette, the transparent index as colour key. Later frames are
// not read; every other GIF stays with SDL_image.
#include "decoder/gif_decoder.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace {

constexpr char kTruncated[] = "the file ends before the picture does";
constexpr char kDamaged[] = "the GIF picture is damaged";
constexpr int kPaletteSize = 256;
constexpr int kNoTransparency = -1;

struct memory_input {
    const unsigned char* data;
    std::size_t size;
    std::size_t position;
    bool ran_out; // a read found fewer bytes than it asked for
};

int read_input(GifFileType* gif, GifByteType* to, int wanted)
{
    memory_input* in = static_cast<memory_input*>(gif->UserData);
    if (wanted <= 0) {
        return 0;
    }
    std::size_t n = static_cast<std::size_t>(wanted);
    const std::size_t left = in->position < in->size ? in->size - in->position : 0;
    if (n > left) {
        n = left;
        in->ran_out = true;
    }
    std::memcpy(to, in->data + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

// The first frame's descriptor and the transparent index of its graphic
// control block. False when the file has no frame or giflib cannot read up
// to it.
struct first_frame {
    GifImageDesc desc;
    int transparent;
};

bool read_to_first_frame(GifFileType* gif, first_frame* frame)
{
    frame->transparent = kNoTransparency;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                return false;
            }
            frame->desc = gif->Image;
            return true;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                return false;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                    frame->transparent = control.TransparentColor;
                }
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    return false;
                }
            }
        }
    }
}

GifFileType* open_gif(memory_input* in)
{
    int error = 0;
    return DGifOpen(in, read_input, &error);
}

void close_gif(GifFileType* gif)
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

bool has_gif_signature(const unsigned char* d, std::size_t n)
{
    return n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0);
}

// A first frame inside the screen but not covering it. Frames reaching past
// the screen stay with SDL_image, whose reading of them is unchanged.
bool recognises_gif(const unsigned char* data, std::size_t size)
{
    if (!has_gif_signature(data, size)) {
        return false;
    }
    memory_input in{data, size, 0, false};
    GifFileType* gif = open_gif(&in);
    if (gif == nullptr) {
        return false;
    }
    first_frame frame;
    bool ours = false;
    if (read_to_first_frame(gif, &frame)) {
        const GifImageDesc& d = frame.desc;
        const long right = static_cast<long>(d.Left) + d.Width;
        const long bottom = static_cast<long>(d.Top) + d.Height;
        const bool inside = d.Left >= 0 && d.Top >= 0 && d.Width > 0 && d.Height > 0 && right <= gif->SWidth
                            && bottom <= gif->SHeight;
        ours = inside && (d.Width < gif->SWidth || d.Height < gif->SHeight);
    }
    close_gif(gif);
    return ours;
}

std::string failure(const memory_input& in)
{
    return in.ran_out ? kTruncated : kDamaged;
}

bool decode_gif(const unsigned char* data, std::size_t size, const row_sink& sink, std::string* why)
{
    memory_input in{data, size, 0, false};
    GifFileType* gif = open_gif(&in);
    if (gif == nullptr) {
        *why = failure(in);
        return false;
    }
    first_frame frame;
    if (!read_to_first_frame(gif, &frame)) {
        *why = failure(in);
        close_gif(gif);
        return false;
    }
    const GifImageDesc& d = frame.desc;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    const int w = gif->SWidth;
    const int h = gif->SHeight;
    if (map == nullptr || d.Left < 0 || d.Top < 0 || d.Left + d.Width > w || d.Top + d.Height > h) {
        *why = kDamaged;
        close_gif(gif);
        return false;
    }
    row_format format;
    std::memset(&format, 0, sizeof format);
    format.w = w;
    format.h = h;
    format.bits_per_pixel = 8;
    format.bytes_per_pixel = 1;
    format.alpha = 255;
    format.ncolors = kPaletteSize;
    for (int i = 0; i < map->ColorCount && i < kPaletteSize; ++i) {
        format.colours[i].r = map->Colors[i].Red;
        format.colours[i].g = map->Colors[i].Green;
        format.colours[i].b = map->Colors[i].Blue;
    }
    if (frame.transparent != kNoTransparency) {
        format.flags = SDL_SRCCOLORKEY;
        format.colorkey = static_cast<std::uint32_t>(frame.transparent);
    }
    // The layout first: the sink refuses a screen too large to hold before
    // any memory is taken for it.
    if (!sink.begin(sink.context, format)) {
        close_gif(gif);
        return false;
    }
    // The screen, filled, with the frame's lines placed on it; an
    // interlaced frame gives its lines in four passes.
    const unsigned char fill = static_cast<unsigned char>(frame.transparent != kNoTransparency ? frame.transparent : 0);
    std::vector<unsigned char> screen(static_cast<std::size_t>(w) * h, fill);
    const int pass_start[] = {0, 4, 2, 1};
    const int pass_step[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    bool ok = true;
    // giflib writes each line into a buffer of exactly its width; placing it
    // on the screen is this file's own copy.
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    for (int pass = 0; ok && pass < passes; ++pass) {
        const int start = d.Interlace ? pass_start[pass] : 0;
        const int step = d.Interlace ? pass_step[pass] : 1;
        for (int y = start; ok && y < d.Height; y += step) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
                *why = failure(in);
                ok = false;
                break;
            }
            std::memcpy(screen.data() + static_cast<std::size_t>(d.Top + y) * w + d.Left, line.data(), line.size());
        }
    }
    close_gif(gif);
    if (!ok) {
        return false;
    }
    constexpr int kRowsPerCall = 64;
    const unsigned char* rows[kRowsPerCall];
    for (int y = 0; y < h; y += kRowsPerCall) {
        const int count = h - y < kRowsPerCall ? h - y : kRowsPerCall;
        for (int i = 0; i < count; ++i) {
            rows[i] = screen.data() + static_cast<std::size_t>(y + i) * w;
        }
        if (!sink.rows(sink.context, y, count, rows)) {
            return false;
        }
    }
    return true;
}

} // namespace

const picture_decoder kGifDecoder = {"GIF", recognises_gif, decode_gif};
