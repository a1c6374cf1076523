# SPDX-License-Identifier: MIT
"""End-to-end tests: --deep, 16-bit samples listed whole. A 16-bit label mask,
16-bit PNG (grey, RGB, RGBA, interlaced, tRNS), TIFF and PPM pictures whose
colours differ only in their low bytes, written here from numpy arrays; CSV and
JSON read back with Python's parsers and compared with numpy's counts; the
8-bit listing, chart and window unchanged; the usage errors. Run through
test_e2e.py."""
import csv
import io
import json
import struct
import time
import zlib
from decimal import Decimal

import numpy
from Xlib import X
from Xlib import display as xdisplay

import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
PNG_COLOUR_TYPES = {1: 0, 2: 4, 3: 2, 4: 6}  # channels: grey, grey + alpha, RGB, RGBA


def png16(arr, interlaced=False, trns=None):
    """A 16-bit PNG of arr (h x w, or h x w x channels), written by hand."""
    arr = arr if arr.ndim == 3 else arr[:, :, None]
    h, w, channels = arr.shape
    big = arr.astype(">u2")
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    raw = b""
    for x0, y0, dx, dy in passes:
        sub = big[y0::dy, x0::dx]
        if sub.size:
            raw += b"".join(b"\0" + row.tobytes() for row in sub)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", w, h, 16, PNG_COLOUR_TYPES[channels], 0, 0, 1 if interlaced else 0)
    extra = chunk(b"tRNS", struct.pack(">" + "H" * len(trns), *trns)) if trns is not None else b""
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def tiff16(arr):
    """A baseline little-endian TIFF of 16-bit RGB samples (h x w x 3), one
    uncompressed strip."""
    h, w, _ = arr.shape
    pixels = arr.astype("<u2").tobytes()
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(pixels)), (284, 3, 1, 1)]
    ifd_at = 8
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = ifd_at + ifd_size
    strip_at = bits_at + 6
    out = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 273:
            value = strip_at
        packed = struct.pack("<HH", value, 0) if kind == 3 and count == 1 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, count) + packed
    return out + struct.pack("<I", 0) + struct.pack("<HHH", 16, 16, 16) + pixels


def ppm16(arr):
    h, w, _ = arr.shape
    return b"P6\n%d %d\n65535\n" % (w, h) + arr.astype(">u2").tobytes()


def rgba_of(arr):
    """arr as h x w x 4 (grey spread to three colours, alpha 65535 where none)."""
    arr = arr if arr.ndim == 3 else arr[:, :, None]
    channels = arr.shape[2]
    grey = channels < 3
    colour = numpy.repeat(arr[:, :, :1], 3, axis=2) if grey else arr[:, :, :3]
    has_alpha = channels in (2, 4)
    alpha = arr[:, :, -1:] if has_alpha else numpy.full(arr.shape[:2] + (1,), 65535, dtype=arr.dtype)
    return numpy.concatenate([colour, alpha], axis=2).astype(numpy.int64)


def deep_census(rgba, alpha=False, skip_transparent=False, shift=0):
    """[(r, g, b, a, count, x, y)] in column-scan first-seen order, from the
    samples (shift 8: their high bytes, the 8-bit census)."""
    h, w, _ = rgba.shape
    found = {}
    for x in range(w):
        for y in range(h):
            r, g, b, a = (int(v) >> shift for v in rgba[y, x])
            if skip_transparent and a == 0:
                continue
            key = (r, g, b, a if alpha else (65535 >> shift))
            if key not in found:
                found[key] = [0, x, y]
            found[key][0] += 1
    return [key + tuple(v) for key, v in found.items()]


def csv_rows(run):
    return list(csv.DictReader(io.StringIO(run.stdout.decode("ascii"))))


def rows_as_census(rows, alpha=False, opaque=65535):
    return [(int(r["r"]), int(r["g"]), int(r["b"]), int(r["a"]) if alpha else opaque, int(r["count"]), int(r["x"]),
             int(r["y"])) for r in rows]


def label_mask():
    """A 40 x 30 label mask of 11 ids, 1000 to 1030: their high bytes are
    only 3 and 4."""
    rng = numpy.random.default_rng(23)
    return (rng.integers(0, 11, (30, 40)) * 3 + 1000).astype(numpy.uint16)


def low_byte_picture(channels):
    """A 9 x 7 picture whose samples share a few high bytes and differ in
    their low bytes; with alpha, some pixels fully transparent."""
    rng = numpy.random.default_rng(channels)
    arr = (0x4100 + rng.integers(0, 3, (7, 9, channels)) * 0x0101 + rng.integers(0, 2, (7, 9, channels)))
    if channels in (2, 4):
        arr[:, :, -1] = numpy.where(rng.integers(0, 4, (7, 9)) == 0, 0, 0xFFFF - rng.integers(0, 2, (7, 9)))
    return arr.astype(numpy.uint16)


class DeepListing(ToolTest):

    def check_files(self, folder, picture):
        self.assertEqual(folder_listing(folder), sorted(["Aaargh.ttf", "output.bmp", picture]),
                         "expected only the chart written beside the picture")

    def test_a_label_mask_lists_every_id(self):
        mask = label_mask()
        ids, counts = numpy.unique(mask, return_counts=True)
        self.assertEqual(len(ids), 11, "the mask has 11 ids")
        folder = self.work_folder()
        (folder / "mask.png").write_bytes(png16(mask))

        plain = self.run_tool(folder, ["-n", "-f", "csv", "mask.png"], exit_timeout=15)
        self.assertClean(plain, 0)
        narrow = deep_census(rgba_of(mask), shift=8)
        self.assertEqual(rows_as_census(csv_rows(plain), opaque=255), narrow,
                         "expected the 8-bit listing without --deep: the ids' high bytes")
        self.assertEqual(len(narrow), 2, "two 8-bit colours")
        chart = plain.file("output.bmp")

        run = self.run_tool(folder, ["-n", "-f", "csv", "--deep", "mask.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertEqual(run.stderr, b"", "expected nothing on stderr")
        rows = csv_rows(run)
        self.assertEqual(list(rows[0].keys()), ["bits", "r", "g", "b", "hex", "count", "share", "x", "y"],
                         "expected the CSV header with the bits column")
        self.assertEqual(rows_as_census(rows), deep_census(rgba_of(mask)),
                         "expected every id, its count and first x, y in column-scan order")
        self.assertEqual(sorted((int(r["r"]), int(r["count"])) for r in rows),
                         [(int(i), int(c)) for i, c in zip(ids, counts)], "expected numpy's count of each id")
        for r in rows:
            self.assertEqual(r["bits"], "16", "expected 16-bit values")
            self.assertEqual(r["hex"], "#%04x%04x%04x" % (int(r["r"]), int(r["g"]), int(r["b"])),
                             "expected four hex digits a channel")
        self.assertEqual(sum(Decimal(r["share"]) for r in rows), Decimal(1), "expected shares adding up to 1")
        self.assertEqual(run.file("output.bmp"), chart, "expected the chart of the 8-bit listing, byte for byte")
        self.check_files(folder, "mask.png")

        as_json = self.run_tool(folder, ["-n", "-f", "json", "--deep", "-s", "count", "-t", "3", "mask.png"],
                                exit_timeout=15)
        self.assertClean(as_json, 0)
        objects = json.loads(as_json.stdout)
        by_count = sorted(deep_census(rgba_of(mask)), key=lambda c: -c[4])[:3]
        self.assertEqual([(o["bits"], o["r"], o["count"], o["x"], o["y"]) for o in objects],
                         [(16, c[0], c[4], c[5], c[6]) for c in by_count],
                         "expected the three commonest ids, ties in first-seen order")
        self.assertEqual(as_json.file("output.bmp"),
                         self.run_tool(folder, ["-n", "-f", "json", "-s", "count", "-t", "3", "mask.png"],
                                       exit_timeout=15).file("output.bmp"),
                         "expected the chart sorted and cut as without --deep")

    def test_colours_that_differ_only_in_the_low_byte(self):
        cases = [
            ("grey PNG", "g.png", lambda a: png16(a), 1, []),
            ("RGB PNG", "rgb.png", lambda a: png16(a), 3, []),
            ("RGBA PNG with alpha", "rgba.png", lambda a: png16(a), 4, ["--alpha"]),
            ("RGBA PNG skipping transparent pixels", "rgba.png", lambda a: png16(a), 4, ["--skip-transparent"]),
            ("interlaced grey and alpha PNG", "ga.png", lambda a: png16(a, interlaced=True), 2, ["--alpha"]),
            ("interlaced RGB PNG", "rgbi.png", lambda a: png16(a, interlaced=True), 3, ["-s", "rgb"]),
            ("TIFF", "rgb.tif", tiff16, 3, []),
            ("PPM", "rgb.ppm", ppm16, 3, ["-s", "count"]),
        ]
        for name, file, write, channels, extra in cases:
            with self.subTest(name):
                arr = low_byte_picture(channels)
                rgba = rgba_of(arr)
                alpha = "--alpha" in extra
                skip = "--skip-transparent" in extra
                expected = deep_census(rgba, alpha=alpha, skip_transparent=skip)
                if "-s" in extra:
                    order = extra[extra.index("-s") + 1]
                    expected = (sorted(expected, key=lambda c: -c[4]) if order == "count"
                                else sorted(expected, key=lambda c: c[:4]))
                narrow = deep_census(rgba, alpha=alpha, skip_transparent=skip, shift=8)
                self.assertLess(len(narrow), len(expected), "the low bytes tell more colours apart")
                folder = self.work_folder()
                (folder / file).write_bytes(write(arr))

                run = self.run_tool(folder, ["-n", "-f", "csv", "--deep"] + extra + [file], exit_timeout=15)
                self.assertClean(run, 0)
                deep_chart = run.file("output.bmp")  # read now: the next runs write it again
                self.assertEqual(run.stderr, b"", "expected nothing on stderr")
                rows = csv_rows(run)
                self.assertEqual(rows_as_census(rows, alpha=alpha), expected,
                                 "expected the 16-bit census, its counts and first x, y")
                self.assertEqual({r["bits"] for r in rows}, {"16"}, "expected every row marked 16-bit")

                as_json = self.run_tool(folder, ["-n", "-f", "json", "--deep"] + extra + [file], exit_timeout=15)
                self.assertClean(as_json, 0)
                self.assertEqual([(o["r"], o["g"], o["b"], o.get("a", 65535), o["count"], o["x"], o["y"])
                                  for o in json.loads(as_json.stdout)], expected,
                                 "expected the JSON objects to hold the same census")

                without = self.run_tool(folder, ["-n", "-f", "csv"] + extra + [file], exit_timeout=15)
                self.assertClean(without, 0)
                if "-s" not in extra:
                    self.assertEqual(rows_as_census(csv_rows(without), alpha=alpha, opaque=255), narrow,
                                     "expected the 8-bit listing of the high bytes without --deep")
                self.assertEqual(deep_chart, without.file("output.bmp"), "expected the same chart as without --deep")
                self.check_files(folder, file)

    def test_a_transparent_level_is_compared_on_all_16_bits(self):
        # 0x4102 is transparent; 0x4101 shares its high byte and stays opaque.
        grey = numpy.array([[0x4102, 0x4101], [0x4101, 0x4102], [0x0005, 0x4101]], dtype=numpy.uint16)
        folder = self.work_folder()
        (folder / "t.png").write_bytes(png16(grey, trns=(0x4102,)))
        run = self.run_tool(folder, ["-n", "-f", "csv", "--deep", "--alpha", "t.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertEqual([(r["r"], r["a"], r["count"]) for r in csv_rows(run)],
                         [("16642", "0", "2"), ("16641", "65535", "3"), ("5", "65535", "1")],
                         "expected only the full 16-bit level transparent")

    def test_hex_and_several_pictures(self):
        folder = self.work_folder(font=False)
        mask = label_mask()
        (folder / "mask.png").write_bytes(png16(mask))
        pictures.save(pictures.two_by_two(), folder / "small.png")
        hexes = self.run_tool(folder, ["-n", "-f", "hex", "--deep", "mask.png"], exit_timeout=15)
        self.assertClean(hexes, 0)
        self.assertOutput(hexes.stdout, b"".join(b"#%04x%04x%04x\n" % c[:3] for c in deep_census(rgba_of(mask))),
                          "stdout")

        many = self.run_tool(folder, ["-m", "-f", "csv", "--deep", "small.png", "mask.png", "missing.png"],
                             display=False, exit_timeout=30)
        self.assertClean(many, 255)
        self.assertEqual(many.stderr, (LOAD_ERROR.format("missing.png") + "No such file or directory \n").encode(),
                         "expected the one failure on stderr")
        rows = csv_rows(many)
        small = pictures.column_major_census(pictures.two_by_two())
        self.assertEqual([(r["file"], r["bits"], int(r["r"]), int(r["g"]), int(r["b"]), int(r["count"]))
                          for r in rows],
                         [("small.png", "8") + tuple(c) for c in small]
                         + [("mask.png", "16") + c[:3] + (c[4],) for c in deep_census(rgba_of(mask))],
                         "expected the 8-bit picture's values with bits 8, the mask's with bits 16")
        self.assertEqual(folder_listing(folder), ["mask.png", "output.bmp", "small.png"],
                         "expected only the one-picture run's chart; --many writes none")

    def test_combined_keeps_8_and_16_bit_colours_apart(self):
        folder = self.work_folder()
        first = label_mask()
        # ids 1002 to 1032, some shared, some new; and one pixel of 16-bit
        # 255, 0, 0, which is not the 8-bit picture's red.
        second = numpy.repeat((label_mask()[::-1] + 2).astype(numpy.uint16)[:, :, None], 3, axis=2)
        second[4, 5] = (255, 0, 0)
        (folder / "a.png").write_bytes(png16(first))
        (folder / "b.ppm").write_bytes(ppm16(second))
        small = pictures.two_by_two()
        pictures.save(small, folder / "small.png")
        names = ["a.png", "small.png", "missing.png", "b.ppm"]
        # (bits, r, g, b, count) per colour of each picture read, in operand order.
        read = [("a.png", [(16,) + c[:3] + (c[4],) for c in deep_census(rgba_of(first))]),
                ("small.png", [(8,) + c for c in pictures.column_major_census(small)]),
                ("b.ppm", [(16,) + c[:3] + (c[4],) for c in deep_census(rgba_of(second))])]
        combined = {}
        for name, census in read:
            for colour in census:
                key = colour[:4]
                if key in combined:
                    combined[key][1] += colour[4]
                else:
                    combined[key] = [name, colour[4]]
        run = self.run_tool(folder, ["-c", "-f", "json", "--deep", "-o", "all.bmp", "-p", "all.gpl"] + names,
                            display=False, exit_timeout=30)
        deep_chart, deep_palette = run.file("all.bmp"), run.file("all.gpl")
        self.assertClean(run, 255)
        self.assertEqual(run.stderr, (LOAD_ERROR.format("missing.png") + "No such file or directory \n").encode(),
                         "expected the one failure on stderr")
        objects = json.loads(run.stdout, parse_float=Decimal)
        self.assertEqual([(o["bits"], o["r"], o["g"], o["b"], o["file"], o["count"]) for o in objects],
                         [k + tuple(v) for k, v in combined.items()],
                         "expected each colour once at its depth, first-seen across the pictures, counts summed")
        self.assertEqual(sum(o["share"] for o in objects), Decimal(1), "expected shares adding up to 1")
        without = self.run_tool(folder, ["-c", "-f", "json", "-o", "all.bmp", "-p", "all.gpl"] + names,
                                display=False, exit_timeout=30)
        self.assertClean(without, 255)
        self.assertEqual(deep_chart, without.file("all.bmp"), "expected the combined chart of the 8-bit colours")
        self.assertEqual(deep_palette, without.file("all.gpl"), "expected the combined palette of the 8-bit colours")
        self.assertEqual(folder_listing(folder), sorted(["Aaargh.ttf", "a.png", "b.ppm", "small.png", "all.bmp",
                                                         "all.gpl"]), "expected only the chart and palette written")

    def test_usage_errors(self):
        cases = [
            (["--deep", "mask.png"], "ombrix: --deep needs --format csv, json or hex (try 'ombrix --help')\n"),
            (["-m", "-c", "mask.png", "--deep"], "ombrix: --deep needs --format csv, json or hex (try 'ombrix --help')\n"),
        ]
        for args, line in cases:
            with self.subTest(" ".join(args)):
                folder = self.work_folder()
                (folder / "mask.png").write_bytes(png16(label_mask()))
                run = self.run_tool(folder, ["-n"] + args, display=False, exit_timeout=15)
                self.assertClean(run, 2)
                self.assertEqual(run.stdout, b"", "expected nothing on stdout")
                self.assertEqual(run.stderr, line.encode(), "expected the one usage line")
                self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "mask.png"], "expected no file written")

    def test_the_window_shows_the_same_picture(self):
        mask = label_mask()
        folder = self.work_folder()
        (folder / "mask.png").write_bytes(png16(mask, interlaced=True))
        shots = {}

        def grab(name):
            def interact(s):
                time.sleep(0.5)  # a few frames drawn
                d = xdisplay.Display(s.display)
                window = d.create_resource_object("window", s.wid)
                shots[name] = window.get_image(0, 0, 40, 30, X.ZPixmap, 0xFFFFFFFF).data
                d.close()
                s.key("Escape")
            return interact

        for name, args in (("8-bit", ["-f", "csv"]), ("deep", ["-f", "csv", "--deep"])):
            run = self.run_tool(folder, args + ["mask.png"], grab(name))
            self.assertClean(run, 0)
            self.assertEqual(run.stderr, b"", f"expected nothing on stderr ({name})")
        self.assertEqual(len(shots["deep"]), 40 * 30 * 4, "expected the picture's part of the window")
        self.assertEqual(shots["deep"], shots["8-bit"], "expected the window to show the same picture")
