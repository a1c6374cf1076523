// SPDX-License-Identifier: MIT
// The brands of an ISO media file's first box ("ftyp"), which tell an AVIF
// picture from a HEIF one; nothing else of the file is read here.
#ifndef OMBRIX_ISO_BRANDS_H
#define OMBRIX_ISO_BRANDS_H

#include <cstddef>

// True when the file starts with an ftyp box whose major or compatible
// brands include one of brands (four characters each, null-terminated list).
bool has_iso_brand(const unsigned char* data, std::size_t size, const char* const* brands);

#endif
