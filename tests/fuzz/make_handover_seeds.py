#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Writes the seed inputs of fuzz_handover into corpus/handover/, in the input
# layout described at the top of fuzz_handover.cpp, with the hand-over's
# structures laid out as the compiler lays out handover.h's. Run it only to
# renew them.
import ctypes
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "handover")


class Colour(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8), ("unused", ctypes.c_uint8)]


class Header(ctypes.Structure):
    _fields_ = [("magic", ctypes.c_uint32), ("w", ctypes.c_int32), ("h", ctypes.c_int32), ("flags", ctypes.c_uint32),
                ("bits_per_pixel", ctypes.c_uint32), ("bytes_per_pixel", ctypes.c_uint32),
                ("rmask", ctypes.c_uint32), ("gmask", ctypes.c_uint32), ("bmask", ctypes.c_uint32),
                ("amask", ctypes.c_uint32), ("colorkey", ctypes.c_uint32), ("alpha", ctypes.c_uint32),
                ("ncolors", ctypes.c_int32), ("colours", Colour * 256), ("colour_count", ctypes.c_uint64),
                ("failure", ctypes.c_uint32), ("error", ctypes.c_int32), ("sandbox_step", ctypes.c_uint32),
                ("text", ctypes.c_char * 512), ("deep_bits", ctypes.c_uint32), ("deep_count", ctypes.c_uint64)]


class Message(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_uint8), ("step", ctypes.c_uint8), ("unused", ctypes.c_uint16),
                ("budget_seconds", ctypes.c_uint32), ("error", ctypes.c_int32)]


class Entry(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8), ("a", ctypes.c_uint8),
                ("count", ctypes.c_uint32), ("first", ctypes.c_uint32)]


class DeepEntry(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint16), ("g", ctypes.c_uint16), ("b", ctypes.c_uint16), ("a", ctypes.c_uint16),
                ("count", ctypes.c_uint32), ("first", ctypes.c_uint32)]


def header(w, h, bits=32, nbytes=4, count=0, ncolors=-1, failure=0, error=0, text=b"", deep_count=0):
    hd = Header()
    hd.magic = 0x4F4D4258
    hd.w, hd.h = w, h
    hd.bits_per_pixel, hd.bytes_per_pixel = bits, nbytes
    hd.rmask, hd.gmask, hd.bmask = (0xFF, 0xFF00, 0xFF0000) if bits == 32 else (0, 0, 0)
    hd.alpha = 255
    hd.ncolors = ncolors
    for i in range(max(ncolors, 0)):
        hd.colours[i] = Colour(i * 40 % 256, i * 90 % 256, i * 10 % 256, 0)
    hd.colour_count = count
    hd.failure, hd.error, hd.text = failure, error, text
    hd.deep_bits, hd.deep_count = (16, deep_count) if deep_count else (0, 0)
    return bytes(hd)


def seed(name, window, kinds, head, rest=b""):
    msgs = b"".join(bytes(Message(ord(k), 0, 0, 2, 0)) for k in kinds)
    with open(os.path.join(here, name), "wb") as f:
        f.write(bytes([window[0], window[1], len(kinds)]) + msgs + head + rest)


def entries(*colours):
    return b"".join(bytes(Entry(r, g, b, 255, n, i)) for i, (r, g, b, n) in enumerate(colours))


os.makedirs(here, exist_ok=True)
two_by_two = entries((255, 0, 0, 2), (0, 255, 0, 1), (0, 0, 255, 1))
# No window: confined, layout, list.
seed("list-no-window", (0, 0), "CHL", header(2, 2, count=3), two_by_two)
# A window of 2 x 1: the crop follows the list at the next page.
crop_offset = 4096 - len(two_by_two) % 4096
seed("list-and-crop", (2, 1), "CHLP", header(2, 2, count=3), two_by_two + b"\0" * crop_offset + bytes(range(8)))
# An 8-bit picture with a palette.
seed("palette", (1, 1), "CHLP", header(2, 1, bits=8, nbytes=1, count=2, ncolors=4),
     entries((1, 2, 3, 1), (4, 5, 6, 1)) + b"\0" * (4096 - 2 * ctypes.sizeof(Entry)) + bytes([1, 0, 0, 0]))
# A failure worded by the tool, and one with the library's own text.
seed("failure-errno", (0, 0), "CE", header(0, 0, failure=8, error=5))
seed("failure-text", (0, 0), "E", header(0, 0, failure=1, text=b"Unsupported image format"))
# Unconfined, then the layout twice.
seed("unconfined-repeat", (0, 0), "UHH", header(2, 2))
# --deep: a 16-bit list after the 8-bit one, on the next page; four colours
# that share their high bytes.
deep = b"".join(bytes(DeepEntry(r, 0, 0, 0xFFFF, 1, i)) for i, r in enumerate((0x1200, 0x1201, 0x1202, 0x1203)))
seed("deep-list", (0, 0), "CHL", header(2, 2, count=3, deep_count=4), two_by_two + b"\0" * crop_offset + deep)
