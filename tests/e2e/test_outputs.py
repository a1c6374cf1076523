# SPDX-License-Identifier: MIT
"""End-to-end tests: the chart, the palette and the font they are drawn with.
Run through test_e2e.py, which starts the X server and names the executable."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from PIL import Image

import harness
import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest


class ChartAndPalette(ToolTest):

    def test_chart_and_palette_at_named_paths(self):
        img = pictures.mixed()
        census = pictures.column_major_census(img)
        earlier = pictures.two_by_two().tobytes()
        for args in (["-o", "charts/c.bmp", "-p", "colours.gpl"],
                     ["--chart=charts/c.bmp", "--palette", "colours.gpl"]):
            with self.subTest(args=args):
                folder = self.work_folder(earlier_chart=earlier)
                (folder / "charts").mkdir()
                pictures.save(img, folder / "mixed.png")
                run = self.run_tool(folder, ["-n", "-q"] + args + ["mixed.png"], exit_timeout=15)
                self.assertClean(run, 0)
                self.assertOutput(run.stdout, pictures.listing(census), "stdout")
                self.assertEqual(run.stderr, b"", "expected nothing on stderr")
                self.assertChart(run.file("charts/c.bmp"), census)
                self.assertEqual(run.file("output.bmp"), earlier, "expected output.bmp left alone")
                header, entries = read_palette(run.file("colours.gpl"))
                self.assertEqual(header, ["GIMP Palette", "Name: mixed.png", "Columns: 16", "#"],
                                 "the palette's header")
                self.assertEqual([(r, g, b) for r, g, b, _, _ in entries], [c[:3] for c in census],
                                 "expected one palette entry per listed colour, in listing order")
                for (r, g, b, name, numbers), (_, _, _, count) in zip(entries, census):
                    self.assertEqual(numbers, "%3d %3d %3d" % (r, g, b), "R G B right-aligned in three columns")
                    self.assertEqual(name, "#%02x%02x%02x %d px" % (r, g, b, count), "the entry's name")
                with Image.open(folder / "charts/c.bmp") as chart:
                    self.assertEqual(chart.size, (185, 25 * len(entries)), "one band per palette entry")

    def test_palette_that_cannot_be_written(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        run = self.run_tool(folder, ["-n", "-p", "no-such-folder/p.gpl", "pic.png"], exit_timeout=15)
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, pictures.progress(2) + b"ERROR:  Unable to write palette: "
                          b"no-such-folder/p.gpl - No such file or directory \n", "stderr")
        self.assertOutput(run.stdout, pictures.listing(census) + TTF, "stdout")
        self.assertChart(run.file("output.bmp"), census)

    def test_double_dash_ends_options(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "-name.png")
        run = self.run_tool(folder, ["-nq", "--", "-name.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertChart(run.file("output.bmp"), census)


class FontFile(ToolTest):

    def test_fifo_as_font_does_not_block(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder(font=False)
        os.mkfifo(folder / "Aaargh.ttf")
        pictures.save(img, folder / "pic.png")
        run = self.run_tool(folder, ["-n", "pic.png"], exit_timeout=10)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census) + TTF + NO_FONT + NULL_FONT * len(census),
                          "stdout: the font failure, then a chart without text")
        self.assertChart(run.file("output.bmp"), census, with_text=False)

    def test_installed_copy_finds_its_font(self):
        build = support.EXE.parent
        if shutil.which("cmake") is None or not (build / "cmake_install.cmake").exists():
            self.skipTest("the executable's folder is not a CMake build tree")
        prefix = Path(tempfile.mkdtemp(dir=support.SCRATCH)) / "some prefix"
        self.addCleanup(shutil.rmtree, prefix.parent, ignore_errors=True)
        done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)],
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, f"cmake --install failed: {done.stderr[-400:]!r}")
        for path in ("bin/ombrix", "share/ombrix/Aaargh.ttf", "share/man/man1/ombrix.1",
                     "share/doc/ombrix/LICENSE", "share/doc/ombrix/Aaargh.ttf.LICENSE.txt"):
            self.assertTrue((prefix / path).is_file(), f"expected {path} installed")

        img = pictures.mixed()
        census = pictures.column_major_census(img)
        folder = self.work_folder(font=False)
        pictures.save(img, folder / "mixed.png")
        run = harness.run_tool(prefix / "bin/ombrix", folder, ["-n", "mixed.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census) + TTF, "stdout: no font failure")
        self.assertChart(run.file("output.bmp"), census, with_text=True)
        # A font in the working folder still comes first: a FIFO there is refused
        # rather than passed over for the installed one.
        os.mkfifo(folder / "Aaargh.ttf")
        run = harness.run_tool(prefix / "bin/ombrix", folder, ["-n", "mixed.png"], exit_timeout=10)
        self.assertClean(run, 0)
        self.assertIn(NO_FONT, run.stdout, "expected the working folder's entry to decide")
