#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of ombrix: the real executable, a fresh working folder per
run, a private Xvfb for the whole suite.

    /usr/bin/python3 tests/e2e/test_e2e.py --exe build/ombrix [unittest options]

The tests live in one module per concern (test_run.py, test_census.py,
test_intake.py, test_streams.py, test_options.py, test_outputs.py,
test_scripting.py, test_deep.py, test_modules.py); this
runner starts the X server once and runs them all, or the ones -k picks.

Needs Debian's python3 (Pillow, numpy, python3-xlib), Xvfb and xdotool.
--font names the TrueType font copied into each working folder as
"Aaargh.ttf" (default: assets/Aaargh.ttf of this repository).

A sanitizer build runs the same way; libX11's own small leaks at exit are
suppressed with
    LSAN_OPTIONS=suppressions=$PWD/tests/e2e/lsan.supp:print_suppressions=0
"""
import argparse
import signal
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import support  # noqa: E402

MODULES = ["test_run", "test_census", "test_intake", "test_streams", "test_options", "test_outputs", "test_formats",
           "test_scripting", "test_deep", "test_modules"]


def _interrupted(signum, frame):
    raise KeyboardInterrupt  # unittest lets this through; atexit then stops Xvfb


class _AllModules:
    """A module-like object whose tests are those of every concern module, so
    unittest.main's -k and test names work across them."""

    def __init__(self):
        self.loader = unittest.defaultTestLoader

    def load_tests(self, loader, tests, pattern):
        suite = unittest.TestSuite()
        for name in MODULES:
            suite.addTests(loader.loadTestsFromModule(__import__(name)))
        return suite


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0], add_help=False)
    parser.add_argument("--exe", required=True, help="the ombrix executable to test")
    parser.add_argument("--font", default=str(support.FONT), help="TrueType font to use as Aaargh.ttf")
    ours, rest = parser.parse_known_args()
    exe = Path(ours.exe).resolve()
    if not exe.is_file():
        parser.error(f"no executable at {exe}")
    signal.signal(signal.SIGTERM, _interrupted)
    support.start_session(exe, Path(ours.font).resolve())
    unittest.main(module=_AllModules(), argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
