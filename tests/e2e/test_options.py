# SPDX-License-Identifier: MIT
"""End-to-end tests: the command line: help, version, usage errors, -n and -q.
Run through test_e2e.py, which starts the X server and names the executable."""
import re


import pictures
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest


def project_version():
    m = re.search(r"project\(ombrix VERSION (\d+\.\d+\.\d+)", (REPO / "CMakeLists.txt").read_text())
    return m.group(1)


class HelpAndVersion(ToolTest):

    def test_help_and_version_start_nothing(self):
        cases = [
            ("--help", ["--help"], "usage"),
            ("-h", ["-h"], "usage"),
            ("-h before a picture", ["-h", "pic.png"], "usage"),
            ("--version", ["--version"], "version"),
            ("--version before a bad option", ["--version", "--bogus"], "version"),
        ]
        earlier = pictures.two_by_two().tobytes()
        for name, args, kind in cases:
            with self.subTest(name):
                folder = self.work_folder(earlier_chart=earlier)
                before = folder_listing(folder)
                # No interaction: with a window the run could not end by itself.
                run = self.run_tool(folder, args, exit_timeout=10)
                self.assertClean(run, 0)
                self.assertEqual(run.stderr, b"", "expected nothing on stderr")
                if kind == "usage":
                    out = as_text(run.stdout)
                    self.assertTrue(out.startswith("Usage: ombrix [OPTION]... PICTURE\n"),
                                    f"expected the usage line first, got {out[:80]!r}")
                    for option in ("-h, --help", "--version", "-n, --no-window", "-q, --quiet",
                                   "-o, --chart FILE", "-p, --palette FILE"):
                        self.assertIn(option, out, f"expected the help to list {option}")
                else:
                    self.assertEqual(run.stdout, b"ombrix %s\n" % project_version().encode(),
                                     "expected one version line with CMake's project version")
                self.assertNotIn(b"DEBUG", run.stdout, "expected SDL not to be started")
                self.assertEqual(folder_listing(folder), before, "expected no file created or removed")
                self.assertEqual(run.file("output.bmp"), earlier, "expected the earlier output.bmp untouched")


class UsageErrors(ToolTest):

    def test_unknown_options_and_missing_names(self):
        cases = [
            ("unknown short option", ["-x", "pic.png"], "unknown option '-x'"),
            ("unknown long option", ["--bogus", "pic.png"], "unknown option '--bogus'"),
            ("a name starting with - needs --", ["-name.png"], "unknown option '-a'"),
            ("-o without a file", ["-o"], "missing file name for option '-o'"),
            ("--palette without a file", ["--palette"], "missing file name for option '--palette'"),
            ("a value given to --no-window", ["--no-window=x", "pic.png"],
             "option '--no-window' takes no argument"),
            ("chart and palette on one path", ["-o", "x", "-p", "x", "pic.png"],
             "the chart and the palette cannot both be written to 'x'"),
        ]
        earlier = pictures.two_by_two().tobytes()
        for name, args, words in cases:
            with self.subTest(name):
                folder = self.work_folder(earlier_chart=earlier)
                pictures.save(pictures.two_by_two(), folder / "pic.png")
                before = folder_listing(folder)
                run = self.run_tool(folder, args, exit_timeout=10)
                self.assertClean(run, 2)
                err = as_text(run.stderr)
                self.assertEqual(err.count("\n"), 1, f"expected exactly one line on stderr, got {err!r}")
                self.assertTrue(err.startswith("ombrix: ") and words in err,
                                f"expected a line naming the problem ({words!r}), got {err!r}")
                self.assertEqual(run.stdout, b"", "expected nothing on stdout (SDL never started)")
                self.assertEqual(folder_listing(folder), before, "expected no file created or removed")
                self.assertEqual(run.file("output.bmp"), earlier, "expected the earlier output.bmp untouched")


class NoWindowAndQuiet(ToolTest):

    def test_no_window_quiet_prints_only_the_listing(self):
        img = pictures.mixed(9, 6, seed=5).convert("RGB")
        census = pictures.column_major_census(img)
        for display in (True, False):
            with self.subTest(display=display):
                folder = self.work_folder()
                pictures.save(img, folder / "rgb.png")
                run = self.run_tool(folder, ["-n", "-q", "rgb.png"], display=display, exit_timeout=15)
                self.assertClean(run, 0)
                self.assertOutput(run.stdout, pictures.listing(census), "stdout (only the listing)")
                self.assertEqual(run.stderr, b"", "expected nothing on stderr")
                self.assertChart(run.file("output.bmp"), census)
                self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "output.bmp", "rgb.png"],
                                 "expected only the chart written (no settings file)")

    def test_no_window_keeps_the_other_lines(self):
        img = pictures.mixed(6, 4, seed=2).convert("RGB")
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "rgb.png")
        run = self.run_tool(folder, ["--no-window", "rgb.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, WARN_24 * (6 * 4) + pictures.listing(census) + TTF,
                          "stdout: warnings, listing and the font lines; no start-up or quit lines")
        self.assertOutput(run.stderr, pictures.progress(6), "stderr")
        self.assertChart(run.file("output.bmp"), census)
        self.assertIsNone(run.file("Video_Settings.cfg"), "expected no settings file")

    def test_no_window_errors(self):
        folder = self.work_folder()
        run = self.run_tool(folder, ["-n"], exit_timeout=10)
        self.assertClean(run, 255)
        self.assertEqual(run.stdout, b"", "expected no start-up lines without a window")
        self.assertEqual(run.stderr, NO_PICTURE, "expected the missing-picture line")
        run = self.run_tool(folder, ["-n", "-q", "missing.png"], exit_timeout=10)
        self.assertClean(run, 255)
        self.assertEqual(run.stdout, b"", "expected nothing on stdout")
        self.assertTrue(run.stderr.startswith(LOAD_ERROR.format("missing.png").encode()),
                        f"expected the load error on stderr, got {run.stderr!r}")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf"], "expected no file written")

    def test_quiet_with_window(self):
        img = pictures.mixed(5, 5, seed=9).convert("RGB")
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "rgb.png")
        run = self.run_tool(folder, ["--quiet", "rgb.png"], press("Escape"))
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census), "stdout (only the listing)")
        self.assertEqual(run.stderr, b"", "expected nothing on stderr")
        self.assertChart(run.file("output.bmp"), census)
        self.assertEqual(run.file("Video_Settings.cfg"), DEFAULT_SETTINGS, "expected the window's settings written")

    def test_quiet_font_failure_goes_to_stderr(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder(font=False)
        pictures.save(img, folder / "pic.png")
        run = self.run_tool(folder, ["-nq", "pic.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census), "stdout (only the listing)")
        self.assertOutput(run.stderr, NO_FONT, "stderr: the font failure")
        self.assertChart(run.file("output.bmp"), census, with_text=False)
