# SPDX-License-Identifier: MIT
"""End-to-end tests: standard streams and output files the tool cannot write.
Run through test_e2e.py, which starts the X server and names the executable."""
import io
import os
import signal
import stat
import subprocess
import time

from PIL import Image

import harness
import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest

CHART_ERROR = "ERROR:  Unable to save the chart: output.bmp - {} \n"
STDOUT_FULL = b"ERROR:  Unable to write to standard output: No space left on device \n"
WRITE_CONFIG_ERROR = b"ERROR:  SDL.WriteConfig -> Unable to Write to File: Video_Settings.cfg\n"


class StandardStreams(ToolTest):

    def test_closed_stream_is_never_taken_by_the_x_connection(self):
        # 5000 columns of progress lines pass stderr's buffer mid-run.
        wide = Image.new("RGBA", (5000, 1), (3, 4, 5, 255))
        cases = [
            ("stdout closed", 'exec "$0" "$@" >&-', wide, "stderr"),
            ("stderr closed", 'exec "$0" "$@" 2>&-', wide, "stdout"),
        ]
        for name, script, img, kept in cases:
            with self.subTest(name):
                census = pictures.column_major_census(img)
                folder = self.work_folder()
                pictures.save(img, folder / "pic.png")
                run = shell_run(folder, script, ["pic.png"], press("Escape"))
                self.assertClean(run)
                if kept == "stderr":
                    self.assertEqual(run.stdout, b"", "expected nothing where stdout was")
                    self.assertOutput(run.stderr, pictures.progress(img.size[0]), "stderr")
                else:
                    self.assertEqual(run.stderr, b"", "expected nothing where stderr was")
                    self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF + ESCAPE
                                      + CLEANED_UP, "stdout")
                self.assertChart(run.file("output.bmp"), census)

    def test_standard_output_on_a_full_device_fails_the_run(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        run = shell_run(folder, 'exec "$0" "$@" >/dev/full', ["pic.png"], press("Escape"))
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, pictures.progress(2) + STDOUT_FULL, "stderr")
        self.assertChart(run.file("output.bmp"), census)

    def test_no_picture_with_standard_output_on_a_full_device(self):
        folder = self.work_folder()
        run = shell_run(folder, 'exec "$0" "$@" >/dev/full', [])
        self.assertClean(run, 255)
        self.assertOutput(run.stderr, NO_PICTURE + STDOUT_FULL, "stderr: the usage error, then the lost output")

    def test_write_failures_are_reported_in_quiet_mode_too(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        cases = [
            ("quiet, stdout on a full device", ["-n", "-q", "pic.png"], b""),
            ("quiet, the palette to a full stdout", ["-n", "-q", "-p", "-", "pic.png"], b""),
            ("not quiet", ["-n", "pic.png"], pictures.progress(2)),
        ]
        for name, args, progress in cases:
            with self.subTest(name):
                folder = self.work_folder()
                pictures.save(img, folder / "pic.png")
                run = shell_run(folder, 'exec "$0" "$@" >/dev/full', args)
                self.assertClean(run, 1)
                self.assertOutput(run.stderr, progress + STDOUT_FULL, "stderr: one line for the lost output")
                self.assertChart(run.file("output.bmp"), census)

    def test_a_signal_during_long_output_ends_the_run_within_a_block(self):
        # 2500 x 2500 RGB: 6.25 million warning lines (about 320 MB) into a
        # reader that takes 64 KiB every 10 ms.
        folder = self.work_folder()
        Image.new("RGB", (2500, 2500), (1, 2, 3)).save(folder / "flat.png")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                env = dict(os.environ, SDL_VIDEODRIVER="dummy")
                with subprocess.Popen([str(support.EXE), "-n", "flat.png"], cwd=folder, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
                    received = 0
                    started = time.monotonic()
                    sent = None
                    while True:
                        block = proc.stdout.read(65536)
                        if not block:
                            break
                        received += len(block)
                        time.sleep(0.01)
                        if sent is None and received >= 4 << 20:
                            proc.send_signal(sig)
                            sent = time.monotonic()
                        self.assertLess(time.monotonic() - started, 60, "expected the run to end")
                    err = proc.stderr.read()
                    proc.wait(timeout=10)
                ended = time.monotonic() - sent
                self.assertEqual(proc.returncode, 128 + sig, f"expected status 128 + {int(sig)}")
                self.assertLess(ended, 1.0, "expected the run to end within a second of the signal")
                self.assertLess(received, 100 << 20, "expected the warnings cut short")
                self.assertNotIn(b"ERROR", err, "expected no error line: the run was asked to stop")
                self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "flat.png"], "expected no chart written")

    def test_progress_and_fps_lines_are_readable_while_the_window_is_shown(self):
        img = Image.new("RGBA", (300, 2), (90, 80, 70, 255))
        cases = [("windowed", None), ("full-screen", b"1024 768 24 1")]
        for name, settings in cases:
            with self.subTest(name):
                folder = self.work_folder(settings=settings)
                pictures.save(img, folder / "pic.png")
                out_path = folder.parent / (folder.name + ".stdout")
                err_path = folder.parent / (folder.name + ".stderr")

                def watch(s):
                    # The window maps a moment before the tool takes the
                    # decoder's census in, so the lines may follow it; they
                    # must be readable before Escape ends the run.
                    expected = pictures.progress(300)
                    deadline = time.monotonic() + 10
                    err = err_path.read_bytes()
                    while err != expected and time.monotonic() < deadline:
                        time.sleep(0.05)
                        err = err_path.read_bytes()
                    seen = {"stderr": err}
                    if settings is not None:
                        time.sleep(2.5)  # at least one statistics window closes
                        seen["stdout"] = out_path.read_bytes()
                    s.key("Escape")
                    return seen

                run = self.run_tool(folder, ["pic.png"], watch)
                self.assertClean(run)
                self.assertOutput(run.notes["stderr"], pictures.progress(300),
                                  "stderr while the window is shown")
                if settings is not None:
                    shown = run.notes["stdout"].splitlines(keepends=True)
                    self.assertTrue(shown and FPS_LINE.match(shown[-1]),
                                    f"expected an FPS line on stdout while the window is shown: {shown[-3:]!r}")


class UnwritableOutputs(ToolTest):

    def test_chart_in_the_way_of_a_folder(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        (folder / "output.bmp").mkdir()
        (folder / "output.bmp" / "keep").write_bytes(b"kept")
        run = self.run_tool(folder, ["pic.png"], press("Escape"))
        self.assertClean(run, 1)
        self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF + ESCAPE + CLEANED_UP,
                          "stdout (the run goes on: window and loop as usual)")
        self.assertOutput(run.stderr, pictures.progress(2) + CHART_ERROR.format("Is a directory").encode(),
                          "stderr")
        self.assertEqual((folder / "output.bmp" / "keep").read_bytes(), b"kept", "expected the folder untouched")
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["Aaargh.ttf", "Video_Settings.cfg", "output.bmp", "pic.png"],
                         "expected no temporary file left behind")

    def test_names_in_error_lines_are_escaped(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        chart = os.fsdecode(b"no-folder/a\nERROR:  forged\x1b[31m\xff.bmp")
        palette = os.fsdecode(b"no-folder/\x9b31m\xfe\xc2\x9b.gpl")
        run = self.run_tool(folder, ["-n", "-q", "-o", chart, "-p", palette, "pic.png"], exit_timeout=15)
        self.assertClean(run, 1)
        self.assertOutput(run.stderr,
                          b"ERROR:  Unable to save the chart: no-folder/a\\nERROR:  forged\\e[31m\\xFF.bmp"
                          b" - No such file or directory \n"
                          b"ERROR:  Unable to write palette: no-folder/\\x9B31m\\xFE\\xC2\\x9B.gpl"
                          b" - No such file or directory \n", "stderr: two lines, every odd byte escaped")
        self.assertOutput(run.stdout, pictures.listing(census), "stdout")
        missing = os.fsdecode(b"caf\xc3\xa9\xff\x9b.png")
        run = self.run_tool(folder, ["-n", "-q", missing], exit_timeout=15)
        self.assertClean(run, 255)
        self.assertTrue(run.stderr.startswith(b"ERROR:  Unable to load picture: caf\xc3\xa9\\xFF\\x9B.png - "),
                        f"expected the picture's name escaped but its UTF-8 kept: {run.stderr!r}")
        self.assertEqual(run.stderr.count(b"\n"), 1, "expected one line")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "pic.png"], "expected nothing written")

    def test_links_are_replaced_never_written_through(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        elsewhere = folder.parent / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "precious.bmp").write_bytes(b"someone else's file")
        (elsewhere / "settings.cfg").write_bytes(b"640 480 24 0")
        (folder / "output.bmp").symlink_to(elsewhere / "precious.bmp")
        (folder / "Video_Settings.cfg").symlink_to(elsewhere / "settings.cfg")
        run = self.run_tool(folder, ["pic.png"], press("Escape"))
        self.assertClean(run)
        self.assertOutput(run.stdout, startup_with_settings(640, 480, 24) + pictures.listing(census) + TTF
                          + ESCAPE + CLEANED_UP, "stdout (settings read through the link)")
        self.assertEqual((elsewhere / "precious.bmp").read_bytes(), b"someone else's file",
                         "expected the file output.bmp linked to unchanged")
        self.assertEqual((elsewhere / "settings.cfg").read_bytes(), b"640 480 24 0",
                         "expected the file Video_Settings.cfg linked to unchanged")
        for name in ("output.bmp", "Video_Settings.cfg"):
            self.assertFalse((folder / name).is_symlink(), f"expected {name} to be a file of its own now")
        self.assertEqual(run.file("Video_Settings.cfg"), b"640\n480\n24\n0\n", "expected the settings written")
        self.assertChart(run.file("output.bmp"), census)

    def test_settings_file_as_fifo_never_blocks(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        os.mkfifo(folder / "Video_Settings.cfg")
        run = self.run_tool(folder, ["pic.png"], press("Escape"), window_timeout=10)
        self.assertClean(run, 0)
        self.assertOutput(run.stdout, START + SURVEY + NO_SETTINGS + DEFAULT_WINDOW + WRITE_CONFIG_ERROR + TITLE
                          + STARTED + pictures.listing(census) + TTF + ESCAPE + CLEANED_UP,
                          "stdout: not read, not replaced, the defaults used")
        self.assertTrue(stat.S_ISFIFO(os.lstat(folder / "Video_Settings.cfg").st_mode), "expected the FIFO kept")
        self.assertChart(run.file("output.bmp"), census)

    def test_full_disk_keeps_the_earlier_chart(self):
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            self.skipTest("no private mount namespace for a small tmpfs (needs root)")
        img = pictures.noisy(40, 1).convert("RGBA")  # 40 colours: a chart of about 550 KB
        census = pictures.column_major_census(img)
        earlier = io.BytesIO()
        Image.new("RGB", (5, 5), (1, 2, 3)).save(earlier, "BMP")
        earlier = earlier.getvalue()
        stage = self.work_folder(earlier_chart=earlier)
        pictures.save(img, stage / "pic.png")
        folder = stage.parent / "disk"
        folder.mkdir()
        # The font takes most of it; the settings fit, the chart does not.
        size_kib = (support.FONT.stat().st_size + 64 * 1024) // 1024
        script = ('mount -t tmpfs -o size=%dk ombrix-full "$PWD" && cp -a "$1"/. "$PWD"/ && cd "$PWD" '
                  '&& "$0" pic.png; s=$?; cp output.bmp "$1"/after.bmp; ls -A >"$1"/after.list; exit $s'
                  % size_kib)
        run = harness.run_tool("unshare", folder, ["-m", "--propagation", "private", "/bin/sh", "-c", script,
                                                   str(support.EXE), str(stage)],
                               display=support.DISPLAY, interact=press("Escape"))
        self.assertClean(run, 1)
        self.assertOutput(run.stderr, pictures.progress(40)
                          + CHART_ERROR.format("No space left on device").encode(), "stderr")
        self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF + ESCAPE + CLEANED_UP,
                          "stdout")
        self.assertEqual((stage / "after.bmp").read_bytes(), earlier, "expected the earlier output.bmp untouched")
        self.assertEqual(sorted((stage / "after.list").read_text().split()),
                         ["Aaargh.ttf", "Video_Settings.cfg", "output.bmp", "pic.png"],
                         "expected no temporary file left on the full disk")


# --------------------------------------------------------------------------
# Options
