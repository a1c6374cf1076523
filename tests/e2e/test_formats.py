# SPDX-License-Identifier: MIT
"""End-to-end tests: pictures that SDL_image alone refuses or lists wrong
(tests/fixtures/formats/, made by make_format_fixtures.py), each listed as
Pillow reads it, or as its PNG twin holds it where Pillow cannot read the
format; and the pictures refused with a reason instead of a wrong listing.
Run through test_e2e.py, which starts the X server and names the executable."""
import re
import shutil

from PIL import Image

import pictures
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest

FORMATS = REPO / "tests" / "fixtures" / "formats"

# Fixture, and the per-pixel warning line its surface gives (b"" for none).
LISTED = [
    ("short-palette-1.bmp", b""),
    ("short-palette-4.bmp", b""),
    ("short-palette-8.bmp", b""),
    ("old-format.xcf", b""),
    ("lossy.webp", WARN_24),  # SDL_image reads it right: its 24-bit surface stays
    ("lossless.webp", b""),
    ("lossless-alpha.webp", b""),
    ("lossy-alpha.webp", b""),
    ("animated.webp", b""),
    # TIFF: SDL_image's 32-bit surface, no warnings, whether it or libtiff read directly
    ("alpha-unassociated.tif", b""),
    ("alpha-associated.tif", b""),
    ("rgb-10.tif", b""),
    ("rgb-12.tif", b""),
    ("rgb-14.tif", b""),
    ("rgb-24.tif", b""),
    ("rgb-32.tif", b""),
    ("grey-2.tif", b""),  # SDL_image reads 2- and 4-bit grey right
    ("grey-4.tif", b""),
    ("grey-6.tif", b""),
    ("palette-16.tif", b""),
    ("float.tif", b""),
    ("bigtiff.tif", b""),
    ("jpeg-ycbcr.tif", b""),  # SDL_image reads these right
    ("jpeg-rgb.tif", b""),
    # GIF: the first frame on its logical screen, 8-bit as SDL_image gives GIF
    ("screen.gif", b""),
    ("screen-transparent.gif", b""),
    ("screen-interlaced.gif", b""),
    ("screen-animated.gif", b""),
    # JPEG of four components: 32-bit, as SDL_image gives them
    ("cmyk.jpg", b""),
    ("cmyk-progressive.jpg", b""),
    ("ycck.jpg", b""),
    # PGM and PPM of 16-bit samples: the high byte, 32-bit
    ("rgb-16.ppm", b""),
    ("grey-16.pgm", b""),
    ("rgb-16-text.ppm", b""),
    # Icons and cursors: the entry SDL_image would choose
    ("png.ico", b""),
    ("rgb-24.ico", b""),
    ("two-entries.ico", b""),
    ("png.cur", b""),
    ("rgb-24.cur", b""),
    ("palette-8.cur", b""),  # SDL_image reads it right
    # TGA grey with alpha, and rows stored right to left: 32-bit
    ("grey-alpha.tga", b""),
    ("grey-alpha-rle.tga", b""),
    ("right-to-left.tga", b""),
    ("right-to-left-top.tga", b""),
    ("right-to-left-rle.tga", b""),
    ("right-to-left-grey.tga", b""),
    ("right-to-left-mapped.tga", b""),
    ("map-origin.tga", b""),
    # TGA 15/16-bit right to left: SDL_image's 16-bit surface for the left-to-right twin
    ("right-to-left-16.tga", WARN_16),
    ("right-to-left-16-rle.tga", WARN_16),
    # AVIF, HEIC, JPEG XL: 32-bit
    ("rgb.avif", b""),
    ("rgba.avif", b""),
    ("grey.heic", b""),
    ("rgb.heic", b""),
    ("rgb.jxl", b""),
    ("rgba.jxl", b""),
    # deeper than 8 bits: each sample's high byte, as Pillow reads the 16-bit PNG twin
    ("rgb-10.avif", b""),
    ("rgba-10.avif", b""),
    ("rgb-12.avif", b""),
    ("rgb-16.jxl", b""),
    ("rgba-16.jxl", b""),
    ("grey-10.heic", b""),
    # PCX: padded 24-bit lines keep SDL_image's 24-bit layout; 1-bit is black and white
    ("padded-24.pcx", WARN_24),
    ("mono.pcx", b""),
    # ILBM: the width the header gives, not the padded rows' width
    ("width-13.lbm", b""),
    ("width-16.lbm", b""),  # SDL_image reads it right
]

CUT = r"^the file ends before the picture does$"

# Fixture, how many of its bytes are kept (None: all), and the reason the
# load error must give (a pattern).
REFUSED = [
    ("os2-huffman.bmp", None, r"^OS/2 bitmaps compressed with Huffman coding are not supported$"),
    # A loader that reads past the end of a complete picture still notices a cut one.
    ("old-format.xcf", 0.999, CUT),
    ("short-palette-8.bmp", 0.9, CUT),
    ("lossless.webp", 0.5, CUT),
    ("lossy-alpha.webp", 0.5, CUT),
    ("animated.webp", 0.8, CUT),
    ("rgb-12.tif", 0.8, CUT),
    ("alpha-unassociated.tif", 0.8, CUT),
    ("float.tif", 0.9, CUT),
    ("screen.gif", 0.7, CUT),
    ("cmyk.jpg", 0.6, CUT),
    ("cmyk-progressive.jpg", 0.6, CUT),
    ("rgb-16.ppm", 0.9, CUT),
    ("rgb-16-text.ppm", 0.9, CUT),
    ("png.ico", 0.7, CUT),
    ("rgb-24.ico", 0.8, CUT),
    ("grey-alpha.tga", 0.7, CUT),
    ("right-to-left-rle.tga", 0.9, CUT),
    ("right-to-left-16.tga", 0.8, CUT),
    ("right-to-left-16-rle.tga", 0.9, CUT),
    ("rgb.avif", 0.8, CUT),
    ("grey.heic", 0.8, CUT),
    ("rgb.jxl", 0.8, CUT),
    ("padded-24.pcx", 0.8, CUT),
    ("mono.pcx", 0.96, CUT),
]

# A picture SDL_image refuses, and its twin stored otherwise, which SDL_image
# reads: the two must list alike, byte for byte.
TWINS = [
    ("right-to-left-16.tga", "left-to-right-16.tga"),
    ("right-to-left-16-rle.tga", "left-to-right-16-rle.tga"),
]


def reference(name):
    """The picture as a second decoder reads it: the PNG twin where there is
    one (Pillow cannot read the format), else Pillow on the file itself."""
    twin = FORMATS / (name + ".png")
    return Image.open(twin if twin.exists() else FORMATS / name)


class Formats(ToolTest):

    def test_each_picture_lists_as_a_second_decoder_reads_it(self):
        for name, warning in LISTED:
            with self.subTest(name):
                with reference(name) as img:
                    census = pictures.column_major_census(img)
                    w, h = img.size
                folder = self.work_folder()
                shutil.copyfile(FORMATS / name, folder / name)
                run = self.run_tool(folder, ["-n", name], exit_timeout=15)
                self.assertClean(run, 0)
                self.assertOutput(run.stdout, warning * (w * h) + pictures.listing(census) + TTF,
                                  "stdout: warnings, the listing and the font lines")
                self.assertOutput(run.stderr, pictures.progress(w), "stderr")
                self.assertChart(run.file("output.bmp"), census)

    def test_pictures_that_cannot_be_listed_right_are_refused_with_a_reason(self):
        for name, kept, reason in REFUSED:
            with self.subTest(name=name, kept=kept):
                folder = self.work_folder()
                data = (FORMATS / name).read_bytes()
                (folder / name).write_bytes(data if kept is None else data[:int(len(data) * kept)])
                run = self.run_tool(folder, ["-n", "-q", name], exit_timeout=15)
                self.assertClean(run, 255)
                self.assertEqual(run.stdout, b"", "expected no listing")
                prefix = LOAD_ERROR.format(name).encode()
                self.assertTrue(run.stderr.startswith(prefix), f"expected the load error, got {run.stderr!r}")
                why = run.stderr[len(prefix):].decode().rstrip(" \n")
                self.assertRegex(why, reason, "the reason")
                self.assertIsNone(run.file("output.bmp"), "expected no chart")

    def test_each_picture_lists_as_its_twin_that_sdl_image_reads(self):
        for name, twin in TWINS:
            with self.subTest(name):
                with Image.open(FORMATS / name) as img, Image.open(FORMATS / twin) as twin_img:
                    self.assertEqual(list(img.convert("RGB").getdata()), list(twin_img.convert("RGB").getdata()),
                                     "expected Pillow to read the fixture and its twin as one picture")
                runs = []
                for fixture in (name, twin):
                    folder = self.work_folder()
                    shutil.copyfile(FORMATS / fixture, folder / "picture.tga")
                    run = self.run_tool(folder, ["-n", "picture.tga"], exit_timeout=15)
                    self.assertClean(run, 0)
                    runs.append(run)
                self.assertEqual(runs[0].stdout, runs[1].stdout, "expected the twin's stdout")
                self.assertEqual(runs[0].stderr, runs[1].stderr, "expected the twin's stderr")
                self.assertEqual(runs[0].file("output.bmp"), runs[1].file("output.bmp"), "expected the twin's chart")
