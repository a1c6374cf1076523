# SPDX-License-Identifier: MIT
"""End-to-end tests of the decoder modules (AVIF, HEIF, JPEG XL), which the
decoder process loads from beside the executable in a build tree, or from
the installed modules' folder: a copy of the executable whose module is
missing or broken refuses such a picture with the loader's words (and still
reads every other picture), and an installed tree reads all three formats.
Run through test_e2e.py, which starts the X server and names the executable."""
import os
import re
import shutil
import subprocess

import harness
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest

FORMATS = REPO / "tests" / "fixtures" / "formats"
FIXTURES = REPO / "tests" / "fixtures"
# Fixture, the format's name in the error, its module's file.
MODULE_FORMATS = [
    ("rgb.avif", "AVIF", "ombrix-avif.so"),
    ("rgb.heic", "HEIF", "ombrix-heif.so"),
    ("rgb.jxl", "JXL", "ombrix-jxl.so"),
]
NOT_FOUND = "cannot open shared object file: No such file or directory"


def build_folder():
    """The folder of the executable under test: a build tree holds the
    modules beside it and CMakeCache.txt."""
    return support.EXE.parent


class Modules(ToolTest):

    def setUp(self):
        for _, _, module in MODULE_FORMATS:
            if not (build_folder() / module).is_file():
                self.skipTest(f"{module} is not beside the executable under test (not a build tree)")

    def assertReadsAsTheBuild(self, picture, tool_for):
        """Runs -n on a copy of picture with tool_for(folder), the executable
        to try (given its run's folder), and with the build's own; both must
        succeed with a listing, and stdout, stderr and output.bmp must match."""
        runs = []
        for tried in (True, False):
            folder = self.work_folder()
            shutil.copyfile(picture, folder / picture.name)
            exe = tool_for(folder) if tried else support.EXE
            run = harness.run_tool(exe, folder, ["-n", picture.name], exit_timeout=15)
            self.assertClean(run, 0)
            runs.append(run)
        self.assertRegex(runs[0].stdout.decode(), r"\d+ \d+ \d+ \| \d+ \n", "expected a listing")
        self.assertEqual(runs[0].stdout, runs[1].stdout, "expected the build's stdout")
        self.assertEqual(runs[0].stderr, runs[1].stderr, "expected the build's stderr")
        self.assertIsNotNone(runs[0].file("output.bmp"), "expected a chart")
        self.assertEqual(runs[0].file("output.bmp"), runs[1].file("output.bmp"), "expected the build's chart")

    def copied_tool(self, folder, beside=()):
        """A copy of the executable in bin/ next to folder, with the named
        (file, bytes) pairs beside it and no installed modules."""
        bin_folder = folder.parent / "bin"
        bin_folder.mkdir()
        shutil.copy2(support.EXE, bin_folder / "ombrix")
        for name, data in beside:
            (bin_folder / name).write_bytes(data)
        return bin_folder

    def test_a_missing_or_broken_module_refuses_its_pictures_with_the_loaders_words(self):
        heif_module = (build_folder() / "ombrix-heif.so").read_bytes()
        cases = []
        for fixture, name, module in MODULE_FORMATS:
            # Nothing beside and nothing installed: the installed path is named.
            cases.append((fixture, name, (), r"{bin}/[^ ]+/" + re.escape(module) + ": " + re.escape(NOT_FOUND)))
        cases += [
            ("rgb.avif", "AVIF", (("ombrix-avif.so", b"x" * 4096),),
             r"{bin}/ombrix-avif\.so: invalid ELF header"),
            ("rgb.avif", "AVIF", (("ombrix-avif.so", b""),), r"{bin}/ombrix-avif\.so: file too short"),
            # Another format's module under this one's name has no entry by this name.
            ("rgb.avif", "AVIF", (("ombrix-avif.so", heif_module),),
             r"{bin}/ombrix-avif\.so: undefined symbol: ombrix_avif_decoder"),
        ]
        for fixture, name, beside, words in cases:
            with self.subTest(fixture=fixture, beside=[b[0] for b in beside]):
                folder = self.work_folder()
                shutil.copyfile(FORMATS / fixture, folder / fixture)
                bin_folder = self.copied_tool(folder, beside)
                run = harness.run_tool(bin_folder / "ombrix", folder, ["-n", "-q", fixture], exit_timeout=15)
                self.assertClean(run, 255)
                self.assertEqual(run.stdout, b"", "expected no listing")
                reason = f"cannot load the {name} decoder: " + words.format(bin=re.escape(str(bin_folder)))
                line = re.escape(LOAD_ERROR.format(fixture)) + reason + r" \n"
                self.assertRegex(run.stderr.decode(), "^" + line + "$",
                                 "expected one error line naming the format and the loader's words")
                self.assertIsNone(run.file("output.bmp"), "expected no chart")
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["Aaargh.ttf", fixture],
                                 "expected no file written beside the picture")

    def test_a_copy_without_working_modules_reads_the_other_formats_as_the_build_does(self):
        # No module at all, or every module damaged: a decoder that loaded a
        # module it does not need would refuse the picture.
        damaged = tuple((module, b"x" * 4096) for _, _, module in MODULE_FORMATS)
        for fixture, beside in [(f, b) for f in ("rgb.png", "rgb.jpg", "palette.gif", "rgb.tif") for b in ((), damaged)]:
            with self.subTest(fixture=fixture, damaged_modules=bool(beside)):
                self.assertReadsAsTheBuild(FIXTURES / fixture,
                                           lambda folder: self.copied_tool(folder, beside) / "ombrix")

    def test_an_installed_tree_reads_each_module_format_as_the_build_does(self):
        cmake = shutil.which("cmake")
        if cmake is None or not (build_folder() / "CMakeCache.txt").is_file():
            self.skipTest("needs cmake and the executable's build tree")
        prefix = self.work_folder(font=False).parent / "a prefix"  # a space on the way to the modules
        installed = subprocess.run([cmake, "--install", str(build_folder()), "--prefix", str(prefix)],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        self.assertEqual(installed.returncode, 0, f"expected cmake --install to succeed: {installed.stdout[-500:]!r}")
        exe = prefix / "bin" / "ombrix"
        self.assertTrue(exe.is_file(), "expected bin/ombrix installed")
        for fixture, _, module in MODULE_FORMATS:
            self.assertFalse((exe.parent / module).exists(), f"expected no {module} beside the installed executable")
            self.assertEqual(len(list(prefix.glob(f"lib*/**/ombrix/{module}"))), 1,
                             f"expected {module} installed once in the library folder")
        for fixture, _, _ in MODULE_FORMATS:
            with self.subTest(fixture):
                self.assertReadsAsTheBuild(FORMATS / fixture, lambda folder: exe)
