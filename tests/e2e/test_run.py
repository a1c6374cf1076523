# SPDX-License-Identifier: MIT
"""End-to-end tests: the run from start-up to shutdown: how it ends, the frame-rate report, the settings file, running without a usable display.
Run through test_e2e.py, which starts the X server and names the executable."""
import time


import harness
import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest

USER_SETTINGS = b"1280 1024 24 1"
# A pass this long means the whole machine stood still: the loop itself
# never waits more than a frame.
STALL_MS = 500


def machine_stalled(reports):
    """Whether any of these FPS lines holds a pass of STALL_MS or more."""
    for line in reports:
        m = FPS_LINE.match(line)
        if m is not None and int(m.group(3)) >= STALL_MS:
            return True
    return False


class RunEnding(ToolTest):
    """The default run with no settings file, ended in each way a user can."""

    def test_quit_requests(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        cases = [
            ("Escape as soon as the window is up", press("Escape"), [ESCAPE]),
            ("close button", close_request, [CLOSE]),
            ("Shift+Escape", press("shift+Escape"), [ESCAPE]),
            ("close then Escape in one pass", queued(close_request, key("Escape")), [CLOSE, ESCAPE]),
            ("Escape then close in one pass", queued(key("Escape"), close_request), [ESCAPE, CLOSE]),
            ("Escape twice in one pass",
             queued(stamped_key("Escape", 1000), stamped_key("Escape", 1500)), [ESCAPE, ESCAPE]),
            ("another key, then Escape, in one pass", queued(key("a"), key("Escape")), [ESCAPE]),
        ]
        for name, interact, quit_lines in cases:
            with self.subTest(name):
                folder = self.work_folder()
                pictures.save(img, folder / "pic.png")
                run = self.run_tool(folder, ["pic.png"], interact)
                self.assertClean(run)
                self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF
                                  + b"".join(quit_lines) + CLEANED_UP, "stdout")
                self.assertOutput(run.stderr, pictures.progress(2), "stderr")
                self.assertEqual(run.file("Video_Settings.cfg"), DEFAULT_SETTINGS,
                                 "expected the settings file written with the defaults 800/600/32/0")
                self.assertChart(run.file("output.bmp"), census)

    def test_no_picture_argument(self):
        folder = self.work_folder()
        run = self.run_tool(folder, [])
        self.assertClean(run, 255)
        self.assertOutput(run.stderr, NO_PICTURE, "stderr")
        self.assertOutput(run.stdout, STARTUP_DEFAULT, "stdout (start-up only, no closing line)")
        self.assertEqual(run.file("Video_Settings.cfg"), DEFAULT_SETTINGS,
                         "expected start-up to have written the default settings before the argument check")
        self.assertIsNone(run.file("output.bmp"), "expected no chart without a picture")


class FrameRate(ToolTest):

    def test_caption_reports_about_60_fps(self):
        folder = self.work_folder()
        pictures.save(pictures.two_by_two(), folder / "pic.png")

        def watch(s):
            seen = {"initial": s.caption()}
            deadline = time.monotonic() + 6
            while time.monotonic() < deadline:
                c = s.caption()
                if c and CAPTION.match(c):
                    seen["first"] = c
                    break
                time.sleep(0.05)
            if "first" in seen:
                time.sleep(1.2)  # at least one more statistics window closes
                seen["later"] = s.caption()
            s.key("Escape")
            return seen

        run = self.run_tool(folder, ["pic.png"], watch)
        self.assertClean(run)
        seen = run.notes
        self.assertEqual(seen["initial"], "Ombrix", "expected the plain title before the first second is over")
        self.assertIn("first", seen, "expected the caption to show frame statistics within the first seconds")
        first = CAPTION.match(seen["first"])
        self.assertEqual(first.group(2), "0", f"expected Min:0ms in the first report: {seen['first']!r}")
        later = CAPTION.match(seen["later"] or "")
        self.assertIsNotNone(later, f"expected a statistics caption a second later, got {seen['later']!r}")
        for report in (first, later):
            frames, min_ms, max_ms, avg = (int(report.group(1)), int(report.group(2)),
                                           int(report.group(3)), float(report.group(4)))
            self.assertLessEqual(frames, 60, f"expected at most 60 passes per window: {report.group(0)!r}")
            self.assertTrue(max_ms == 0 or max_ms >= 17,
                            f"expected Max to be 0 or a pass of 17 ms or more: {report.group(0)!r}")
        frames, min_ms, max_ms, avg = (int(later.group(1)), int(later.group(2)),
                                       int(later.group(3)), float(later.group(4)))
        self.assertIn(frames, STEADY_FRAMES, f"expected about 60/60 fps after the first second: {later.group(0)!r}")
        self.assertLessEqual(min_ms, avg, f"expected Min no larger than Avg: {later.group(0)!r}")
        self.assertLess(avg, 17.0, f"expected passes well within the frame budget: {later.group(0)!r}")
        # Windowed: the report goes to the caption, nothing to stdout.
        census = pictures.column_major_census(pictures.two_by_two())
        self.assertOutput(run.stdout, STARTUP_DEFAULT + pictures.listing(census) + TTF + ESCAPE + CLEANED_UP,
                          "stdout")


class SettingsFile(ToolTest):

    def test_settings_files(self):
        img = pictures.two_by_two()
        census = pictures.column_major_census(img)
        tail = pictures.listing(census) + TTF
        cases = [
            # name, file content, start-up lines, file afterwards, window size, full-screen
            ("one line, full-screen", b"1024 768 16 1", startup_with_settings(1024, 768, 16),
             b"1024\n768\n16\n1\n", None, True),
            ("four lines, windowed", b"640\n480\n8\n0\n", startup_with_settings(640, 480, 8),
             b"640\n480\n8\n0\n", (640, 480), False),
            ("tabs, blanks and text after the values", b"  320\t240 \r\n32 0 trailing words\n",
             startup_with_settings(320, 240, 32), b"320\n240\n32\n0\n", (320, 240), False),
            ("full-screen mode larger than the display", b"1280 1024 32 1", startup_refused(1280, 1024, 32),
             DEFAULT_SETTINGS, (800, 600), False),
            ("negative depth", b"100 100 -5 0", startup_refused(100, 100, -5), DEFAULT_SETTINGS,
             (800, 600), False),
        ]
        for name, content, startup, written, size, fullscreen in cases:
            with self.subTest(name):
                for attempt in range(2):
                    folder = self.work_folder(settings=content)
                    pictures.save(img, folder / "pic.png")

                    def interact(s, fullscreen=fullscreen):
                        seen = {"size": s.size()}
                        if fullscreen:
                            time.sleep(2.5)  # two statistics windows close
                            seen["caption"] = s.caption()
                        s.key("Escape")
                        return seen

                    run = self.run_tool(folder, ["pic.png"], interact)
                    self.assertClean(run)
                    self.assertEqual(run.file("Video_Settings.cfg"), written,
                                     f"expected the settings file to read {written!r} afterwards")
                    self.assertOutput(run.stderr, pictures.progress(2), "stderr")
                    head = startup + tail
                    self.assertOutput(run.stdout[:len(head)], head, "stdout up to the chart")
                    rest = run.stdout[len(head):]
                    if fullscreen:
                        self.assertEqual(run.notes["caption"], "Ombrix",
                                         "expected the plain title in full-screen (statistics go to stdout)")
                        lines = rest.splitlines(keepends=True)
                        self.assertEqual(lines[-2:], [ESCAPE, CLEANED_UP],
                                         "expected the Escape line and the closing line last")
                        reports = lines[:-2]
                        self.assertTrue(1 <= len(reports) <= 3,
                                        f"expected one FPS line per second over ~2.5 s, got {reports!r}")
                        if attempt == 0 and machine_stalled(reports[1:]):
                            continue  # a second the whole machine stood still says nothing of the pacing
                        for i, line in enumerate(reports):
                            m = FPS_LINE.match(line)
                            self.assertIsNotNone(m, f"expected an FPS line, got {line!r}")
                            self.assertIn(int(m.group(1)), range(1, 61) if i == 0 else STEADY_FRAMES,
                                          f"expected about 60 passes per second: {line!r}")
                        self.assertEqual(FPS_LINE.match(reports[0]).group(2), b"0",
                                         f"expected Min:0ms in the first report: {reports[0]!r}")
                    else:
                        self.assertOutput(rest, ESCAPE + CLEANED_UP, "stdout after the chart")
                        self.assertEqual(run.notes["size"], size, f"expected a {size} window")
                    break
                self.assertChart(run.file("output.bmp"), census)


class WithoutDisplay(ToolTest):

    def test_no_display_still_lists_and_charts(self):
        img = pictures.mixed()
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "mixed.png")
        run = self.run_tool(folder, ["mixed.png"], display=False)
        self.assertClean(run)
        out = run.stdout
        lines = out.splitlines(keepends=True)
        self.assertIn(NO_DEFAULT_WINDOW, lines, "expected the failure line for the default window")
        self.assertLess(lines.index(NO_DEFAULT_WINDOW), lines.index(STARTED),
                        "expected the window failure during start-up")
        self.assertTrue(out.startswith(START), "expected the start-up line first")
        self.assertTrue(out.endswith(STARTED + pictures.listing(census) + TTF + CLEANED_UP),
                        "expected start-up to end, then the listing, the chart's lines and the closing line "
                        f"last, without any quit request; got {as_text(out)!r}")
        self.assertOutput(run.stderr, pictures.progress(img.size[0]), "stderr")
        self.assertIsNone(run.file("Video_Settings.cfg"), "expected no settings file: no window opened")
        self.assertChart(run.file("output.bmp"), census)


class UnusableDisplay(ToolTest):

    def test_named_but_unusable_display_takes_the_no_video_path(self):
        img = pictures.mixed()
        census = pictures.column_major_census(img)
        refused = (b"DEBUG:  Attempting to make SDL Window at 1280 x 1024, 24 bit depth \n" + WINDOW_REFUSED)
        for name in ("", ":4093", "garbage:::"):
            with self.subTest(display=name):
                folder = self.work_folder(settings=USER_SETTINGS)
                pictures.save(img, folder / "mixed.png")
                run = harness.run_tool(support.EXE, folder, ["mixed.png"], display=name, exit_timeout=20)
                self.assertClean(run)
                self.assertNotIn(b"\x1b", run.stdout, "expected no terminal escape codes on stdout")
                self.assertOutput(run.stdout, START + b"CRITICAL EXISTANCE FAILURE: Unable to Init SDL \n"
                                  + b"DEBUG:  No Available Fullscreen Resolutions \n" + refused + DEFAULT_WINDOW
                                  + NO_DEFAULT_WINDOW + TITLE + STARTED + pictures.listing(census) + TTF
                                  + CLEANED_UP, "stdout")
                self.assertOutput(run.stderr, pictures.progress(img.size[0]), "stderr")
                self.assertEqual(run.file("Video_Settings.cfg"), USER_SETTINGS,
                                 "expected the user's settings kept: no window opened")
                self.assertChart(run.file("output.bmp"), census)
