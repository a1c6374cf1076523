# SPDX-License-Identifier: MIT
"""End-to-end tests: the colour listing and the census's lines, for pictures of every format.
Run through test_e2e.py, which starts the X server and names the executable."""

from PIL import Image

import pictures
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest


class Census(ToolTest):

    def test_listing_progress_and_chart(self):
        # name, picture, file name, format, extra arguments, warning lines per pixel
        cases = [
            ("2 x 2 example: column order", pictures.two_by_two(), "pic.png", "PNG", [], b""),
            ("1 x 1", Image.new("RGBA", (1, 1), (9, 8, 7, 255)), "dot.png", "PNG", [], b""),
            ("colours differing in alpha only are one", pictures.mixed(), "mixed.png", "PNG", [], b""),
            ("one colour, wide", Image.new("RGBA", (40, 3), (200, 10, 10, 255)), "wide.png", "PNG", [], b""),
            ("24-bit PNG warns per pixel", pictures.mixed().convert("RGB"), "rgb.png", "PNG", [], WARN_24),
            ("24-bit BMP", pictures.mixed(5, 4, seed=3).convert("RGB"), "rgb.bmp", "BMP", [], WARN_24),
            # Palette-indexed pictures are listed with their palette's colours.
            ("palette PNG", pictures.palette_picture(), "pal.png", "PNG", [], b""),
            ("GIF", pictures.palette_picture(), "pal.gif", "GIF", [], b""),
            # Wider than SDL can hold: read row by row, listed like any other.
            ("PNG 20000 pixels wide", pictures.few_colours(20000, 2).convert("RGBA"), "wide.png", "PNG", [], b""),
            ("JPEG 17000 pixels wide", Image.new("RGB", (17000, 3), (200, 40, 90)), "wide.jpg", "JPEG", [], WARN_24),
            ("arguments after the picture are ignored", pictures.two_by_two(), "pic.png", "PNG",
             ["other.png", "--help"], b""),
        ]
        for name, img, filename, fmt, extra, warning in cases:
            with self.subTest(name):
                folder = self.work_folder()
                pictures.save(img, folder / filename, fmt)
                # The oracle reads back what was written, as a decoder sees it.
                with Image.open(folder / filename) as written:
                    census = pictures.column_major_census(written)
                    w, h = written.size
                run = self.run_tool(folder, [filename] + extra, press("Escape"))
                self.assertClean(run)
                self.assertOutput(run.stdout, STARTUP_DEFAULT + warning * (w * h) + pictures.listing(census)
                                  + TTF + ESCAPE + CLEANED_UP, "stdout")
                self.assertOutput(run.stderr, pictures.progress(w), "stderr")
                # A check of the oracle itself, not of the tool.
                self.assertEqual(sum(c[3] for c in census), w * h, "oracle: counts add up to the pixels")
                # The tool's own listing, read from its output: every pixel counted once.
                listed = LISTING_LINE.findall(run.stdout)
                self.assertEqual(len(listed), len(census), "expected one listing line per colour")
                self.assertEqual(sum(int(count) for count in listed), w * h,
                                 "expected the tool's counts to add up to the picture's pixels")
                self.assertChart(run.file("output.bmp"), census)

    def test_without_font(self):
        img = pictures.mixed()
        census = pictures.column_major_census(img)
        folder = self.work_folder(font=False)
        pictures.save(img, folder / "mixed.png")
        run = self.run_tool(folder, ["mixed.png"], press("Escape"))
        self.assertClean(run)
        self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF + NO_FONT
                          + NULL_FONT * len(census) + ESCAPE + CLEANED_UP, "stdout")
        self.assertOutput(run.stderr, pictures.progress(img.size[0]), "stderr")
        self.assertChart(run.file("output.bmp"), census, with_text=False)
