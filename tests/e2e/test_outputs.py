# SPDX-License-Identifier: MIT
"""End-to-end tests: the chart, the palette and the font they are drawn with.
Run through test_e2e.py, which starts the X server and names the executable."""
import os
import re
import signal
import stat
import shutil
import subprocess
import tempfile
import time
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


def palette_bytes(name, census):
    """The GIMP palette the tool writes for census, named name."""
    return (b"GIMP Palette\nName: %s\nColumns: 16\n#\n" % name.encode()
            + b"".join(b"%3d %3d %3d\t#%02x%02x%02x %d px\n" % (r, g, b, r, g, b, n) for r, g, b, n in census))


def folder_state(folder):
    """Every entry of folder: name -> bytes for a file, "link -> target" for a
    link, "fifo" or "folder" for those."""
    state = {}
    for p in sorted(folder.iterdir()):
        if p.is_symlink():
            state[p.name] = "link -> " + os.readlink(p)
        elif p.is_dir():
            state[p.name] = "folder"
        elif stat.S_ISFIFO(p.lstat().st_mode):
            state[p.name] = "fifo"
        else:
            state[p.name] = p.read_bytes()
    return state


class PaletteFile(ToolTest):
    """-p writes the palette the way the chart is written: replaced whole."""

    def test_a_link_is_replaced_never_written_through(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "two.png")
        (folder / "precious.txt").write_bytes(b"precious\n")
        (folder / "p.gpl").symlink_to("precious.txt")
        run = self.run_tool(folder, ["-n", "-q", "-p", "p.gpl", "two.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertEqual(run.stderr, b"", "expected nothing on stderr")
        self.assertEqual((folder / "precious.txt").read_bytes(), b"precious\n", "expected the linked file unchanged")
        self.assertFalse((folder / "p.gpl").is_symlink(), "expected p.gpl to be a file of its own now")
        self.assertEqual(run.file("p.gpl"), palette_bytes("two.png", census), "the palette")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "output.bmp", "p.gpl", "precious.txt", "two.png"],
                         "expected no temporary file left behind")

    def test_full_disk_keeps_the_earlier_palette(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no private mount namespace for a small tmpfs (needs root)")
        img = pictures.noisy(60, 60)  # 3600 colours: a palette of about 100 KB
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        (folder / "small").mkdir()
        earlier = palette_bytes("earlier.png", census[:3])
        script = ('mount -t tmpfs -o size=64k ombrix-small small && printf %s "$1" >small/p.gpl '
                  '&& "$0" -n -q -p small/p.gpl pic.png; s=$?; cp small/p.gpl after.gpl; ls -A small >after.list; '
                  'exit $s')
        run = harness.run_tool("unshare", folder, ["-m", "--propagation", "private", "/bin/sh", "-c", script,
                                                   str(support.EXE), earlier.decode()],
                               display=support.DISPLAY, exit_timeout=30)
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, b"ERROR:  Unable to write palette: small/p.gpl - No space left on device \n",
                          "stderr")
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertEqual((folder / "after.gpl").read_bytes(), earlier, "expected the earlier palette whole")
        self.assertEqual((folder / "after.list").read_text().split(), ["p.gpl"],
                         "expected no temporary file left on the full disk")

    def test_two_runs_at_once_leave_one_whole_palette(self):
        folder = self.work_folder()
        imgs = {"a.png": pictures.noisy(40, 40, seed=1), "b.png": pictures.noisy(40, 40, seed=2)}
        wholes = set()
        for name, img in imgs.items():
            pictures.save(img, folder / name)
            wholes.add(palette_bytes(name, pictures.column_major_census(img)))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy")
        for round_number in range(10):
            runs = [subprocess.Popen([str(support.EXE), "-n", "-q", "-o", "/dev/null", "-p", "p.gpl", name],
                                     cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    for name in imgs]
            for proc in runs:
                _, err = proc.communicate(timeout=30)
                self.assertEqual((proc.returncode, err), (0, b""), "expected each run to succeed quietly")
            self.assertIn((folder / "p.gpl").read_bytes(), wholes,
                          f"round {round_number}: expected one run's whole palette, not a mix")
            self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "a.png", "b.png", "p.gpl"],
                             "expected no temporary file left behind")

    def test_fifo_is_written_straight_and_never_hangs(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "two.png")
        os.mkfifo(folder / "p.gpl")
        run = self.run_tool(folder, ["-n", "-q", "-p", "p.gpl", "two.png"], exit_timeout=10)
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, b"ERROR:  Unable to write palette: p.gpl - no process is reading the FIFO \n",
                          "stderr: no reader")
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertTrue(stat.S_ISFIFO(os.lstat(folder / "p.gpl").st_mode), "expected the FIFO kept")

        # With a reader the palette goes through the FIFO and the FIFO stays.
        reader = subprocess.Popen(["cat", "p.gpl"], cwd=folder, stdout=subprocess.PIPE)
        time.sleep(0.3)  # cat opens the FIFO and waits for a writer
        run = self.run_tool(folder, ["-n", "-q", "-p", "p.gpl", "two.png"], exit_timeout=10)
        received, _ = reader.communicate(timeout=10)
        self.assertClean(run, 0)
        self.assertEqual(run.stderr, b"", "expected nothing on stderr")
        self.assertEqual(received, palette_bytes("two.png", census), "expected the palette read from the FIFO")
        self.assertTrue(stat.S_ISFIFO(os.lstat(folder / "p.gpl").st_mode), "expected the FIFO kept")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "output.bmp", "p.gpl", "two.png"],
                         "expected nothing else in the folder")


class OutputClashes(ToolTest):
    """Outputs never overwrite the picture, the settings file or each other."""

    def test_clashes_are_usage_errors_that_write_nothing(self):
        cases = [
            ("palette over the default chart", ["-n", "-p", "output.bmp", "two.png"], None,
             "the chart 'output.bmp' and the palette 'output.bmp' are the same file"),
            ("one file spelled two ways", ["-n", "-o", "./c.bmp", "-p", "c.bmp", "two.png"], None,
             "the chart './c.bmp' and the palette 'c.bmp' are the same file"),
            ("palette over the picture", ["-n", "-p", "two.png", "two.png"], None,
             "the palette 'two.png' and the picture 'two.png' are the same file"),
            ("chart over the picture", ["-n", "-o", "two.png", "two.png"], None,
             "the chart 'two.png' and the picture 'two.png' are the same file"),
            ("chart over a hard link of the picture", ["-n", "-o", "hard.png", "two.png"], "hard",
             "the chart 'hard.png' and the picture 'two.png' are the same file"),
            ("chart over the settings file", ["-o", "Video_Settings.cfg", "two.png"], None,
             "the chart 'Video_Settings.cfg' and the settings file 'Video_Settings.cfg' are the same file"),
            ("chart and palette both to standard output", ["-n", "-o", "-", "-p", "-", "two.png"], None,
             "the chart and the palette cannot both be written to '-'"),
        ]
        earlier = pictures.two_by_two().tobytes()
        for name, args, extra, words in cases:
            with self.subTest(name):
                folder = self.work_folder(earlier_chart=earlier, settings=b"640\n480\n24\n0\n")
                pictures.save(pictures.two_by_two(), folder / "two.png")
                if extra == "hard":
                    os.link(folder / "two.png", folder / "hard.png")
                before = folder_state(folder)
                run = self.run_tool(folder, args, exit_timeout=10)
                self.assertClean(run, 2)
                self.assertOutput(run.stderr, ("ombrix: %s\n" % words).encode(), "stderr: one line naming both")
                self.assertEqual(run.stdout, b"", "expected nothing on stdout (nothing started)")
                self.assertEqual(folder_state(folder), before, "expected every file as it was")

    def test_what_does_not_clash_runs(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "two.png")
        (folder / "link.png").symlink_to("two.png")
        # -o names a link to the picture: the link is replaced, the picture stays.
        run = self.run_tool(folder, ["-n", "-q", "-o", "link.png", "-p", "Video_Settings.cfg", "two.png"],
                            exit_timeout=15)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertEqual(run.stderr, b"", "expected nothing on stderr")
        self.assertFalse((folder / "link.png").is_symlink(), "expected the link replaced by the chart")
        self.assertChart(run.file("link.png"), census)
        self.assertEqual(Image.open(folder / "two.png").convert("RGBA").tobytes(), img.tobytes(),
                         "expected the picture unchanged")
        self.assertEqual(run.file("Video_Settings.cfg"), palette_bytes("two.png", census),
                         "without a window the settings file is nobody's input")


class StandardOutputByName(ToolTest):
    """-o and -p write to standard output when they name it, after the listing."""

    def test_standard_output_by_name(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        palette = palette_bytes("two.png", census)
        listing = pictures.listing(census)
        cases = [
            ("-p - quiet", ["-q", "-p", "-"], listing + palette, True),
            ("-p - with the other lines", ["-p", "-"], listing + TTF + palette, True),
            ("-p /proc/self/fd/1 quiet", ["-q", "-p", "/proc/self/fd/1"], listing + palette, True),
            ("-p a link to descriptor 1, quiet", ["-q", "-p", "out-link"], listing + palette, True),
            ("-o - quiet", ["-q", "-o", "-"], listing, False),
            ("-o a link to descriptor 1", ["-o", "out-link"], listing + TTF, False),
        ]
        # /dev/stdout itself is left out: a run as root that got it wrong would
        # replace the machine's /dev/stdout link. out-link is the same kind of
        # link in the test's own folder.
        for name, args, head, is_palette in cases:
            with self.subTest(name):
                folder = self.work_folder()
                pictures.save(img, folder / "two.png")
                (folder / "out-link").symlink_to("/proc/self/fd/1")
                run = self.run_tool(folder, ["-n"] + args + ["two.png"], exit_timeout=15)
                self.assertClean(run, 0)
                self.assertEqual(run.stderr, b"" if "-q" in args else pictures.progress(2), "stderr")
                if is_palette:
                    self.assertOutput(run.stdout, head, "stdout: the listing, then the palette")
                    self.assertChart(run.file("output.bmp"), census)
                else:
                    self.assertOutput(run.stdout[:len(head)], head, "stdout: the listing first")
                    self.assertChart(run.stdout[len(head):], census)
                    self.assertNotIn("output.bmp", folder_listing(folder), "expected no output.bmp")
                self.assertEqual(os.readlink(folder / "out-link"), "/proc/self/fd/1", "expected the link kept")
                self.assertEqual(sorted(set(folder_listing(folder)) - {"output.bmp"}),
                                 ["Aaargh.ttf", "out-link", "two.png"], "expected nothing else in the folder")

    def test_never_replaces_what_is_not_a_file(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "two.png")
        (folder / "kept").mkdir()
        (folder / "to-folder").symlink_to("kept")
        run = self.run_tool(folder, ["-n", "-q", "-o", "to-folder", "-p", "/dev/null", "two.png"], exit_timeout=15)
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, b"ERROR:  Unable to save the chart: to-folder - Is a directory \n", "stderr")
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        self.assertEqual(os.readlink(folder / "to-folder"), "kept", "expected the link to a folder kept")
        self.assertEqual(folder_listing(folder / "kept"), [], "expected nothing written into the folder")
        self.assertTrue(stat.S_ISCHR(os.stat("/dev/null").st_mode), "expected /dev/null still a device")


class TemporaryFiles(ToolTest):

    def test_a_long_legal_name_works(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        for earlier in (False, True):
            with self.subTest(earlier_file=earlier):
                folder = self.work_folder()
                pictures.save(img, folder / "two.png")
                chart, palette = "c" * 250, "p" * 255
                if earlier:
                    (folder / chart).write_bytes(b"earlier")
                    (folder / palette).write_bytes(b"earlier")
                run = self.run_tool(folder, ["-n", "-q", "-o", chart, "-p", palette, "two.png"], exit_timeout=15)
                self.assertClean(run, 0)
                self.assertEqual(run.stderr, b"", "expected nothing on stderr")
                self.assertChart(run.file(chart), census)
                self.assertEqual(run.file(palette), palette_bytes("two.png", census), "the palette")
                self.assertEqual(folder_listing(folder), sorted(["Aaargh.ttf", "two.png", chart, palette]),
                                 "expected no temporary file left behind")

    def test_signals_while_writing_leave_no_temporary_file(self):
        # A chart of 1311 bands (18 MB) and a 4096-line palette take a while to
        # write; signals land at delays spread over the whole run.
        img = pictures.noisy(64, 64)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        (folder / "output.bmp").write_bytes(b"earlier chart")
        (folder / "p.gpl").write_bytes(b"earlier palette")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy")
        started = time.monotonic()
        subprocess.run([str(support.EXE), "-n", "-q", "-p", "p.gpl", "pic.png"], cwd=folder, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        whole = time.monotonic() - started
        ended_by = set()
        for n, sig in enumerate([signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL] * 6):
            proc = subprocess.Popen([str(support.EXE), "-n", "-q", "-p", "p.gpl", "pic.png"], cwd=folder, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(whole * (n % 6 + 1) / 7)
            proc.send_signal(sig)
            proc.wait(timeout=30)
            ended_by.add(proc.returncode)
            expected = ["Aaargh.ttf", "output.bmp", "p.gpl", "pic.png"]
            if sig == signal.SIGKILL:
                # SIGKILL cannot be caught: between linking the finished file
                # under its temporary name and renaming it over the old one
                # (no system call replaces a file with an unnamed one), one
                # such name may stay. Nothing else may, and it is cleared so
                # that the next rounds are judged exactly.
                extra = [name for name in folder_listing(folder) if name not in expected]
                self.assertTrue(len(extra) <= 1 and all(re.fullmatch(r"(p\.gpl|output\.bmp)\.[A-Za-z0-9]{6}", name)
                                                        for name in extra),
                                f"expected at most one finished temporary file after SIGKILL, got {extra!r}")
                for name in extra:
                    (folder / name).unlink()
            self.assertEqual(folder_listing(folder), expected,
                             f"expected no temporary file after {sig.name} at {whole * (n % 6 + 1) / 7:.3f} s")
        self.assertTrue(ended_by - {0}, f"expected some runs ended by their signal (statuses {sorted(ended_by)})")
