# SPDX-License-Identifier: MIT
"""End-to-end tests: the picture intake: unloadable pictures, the confined decoder process, names that cannot forge lines, running out of memory.
Run through test_e2e.py, which starts the X server and names the executable."""
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import zlib
from pathlib import Path

from PIL import Image

import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest


class UnloadablePictures(ToolTest):

    def test_unloadable_pictures(self):
        earlier = io.BytesIO()
        Image.new("RGB", (5, 5), (1, 2, 3)).save(earlier, "BMP")
        earlier = earlier.getvalue()
        # name, how the picture is made, what the reason must say (a pattern)
        cut = "^the file ends before the picture does$"
        cases = [
            ("missing file", pictures.write_missing, r"^No such file or directory$"),
            ("empty file", pictures.write_empty, r"^Unsupported image format$"),
            ("text file named .png", pictures.write_text_as_png, r"^Unsupported image format$"),
            ("PNG cut in half", pictures.write_half_png, cut),
            ("20-byte BMP", pictures.write_short_bmp, cut),
            ("GIF 16384 pixels wide", pictures.write_wide_gif,
             r"^16384 × 2 pixels; the largest picture SDL can hold is 16383 × 65535$"),
            # A PNG is read row by row, whatever its size: what stops these
            # two is their damage, not their size.
            ("PNG 20000 pixels wide whose header fails its checksum", pictures.write_wide_png,
             r"^Error reading the PNG file\.$"),
            ("PNG of 16383 x 65535 RGBA pixels holding 100 bytes of them", pictures.write_huge_png,
             r"^Error reading the PNG file\.$"),
            ("PNG of 70000 x 70000 pixels", pictures.write_too_many_pixels_png,
             r"^70000 × 70000 pixels; the most this program counts is 4294967295$"),
            ("GIF whose image is wider than its screen", pictures.write_crashing_gif, DECODER_CRASHED),
            ("XPM cut after its colour table", pictures.write_cut_xpm, DECODER_CRASHED),
            ("directory", pictures.write_directory, r"^Is a directory$"),
            ("symbolic link to itself", pictures.write_link_loop, r"^Too many levels of symbolic links$"),
            ("FIFO nobody writes to", pictures.write_fifo, r"^Unsupported image format$"),
            ("first half of a GIF", pictures.write_half_gif, cut),
            ("first half of a JPEG", pictures.write_half_jpeg, cut),
            ("first half of a TGA", pictures.write_half_tga, cut),
            ("first half of an RLE TGA", pictures.write_half_rle_tga, cut),
            ("RLE TGA whose last packet is cut", pictures.write_cut_packet_tga, cut),
            ("ASCII PNM holding 3 of 1200 samples", pictures.write_short_pnm, cut),
            ("0 x 0 TGA", pictures.write_empty_tga, r"^the picture has no pixels$"),
            ("header-only XCF", pictures.write_header_only_xcf, r"^the picture has no pixels$"),
            ("0 x 0 LBM", pictures.write_empty_lbm, r"^the picture has no pixels$"),
            ("XCF on which the decoder loops", pictures.write_endless_xcf,
             r"^the decoder did not finish within its CPU-time budget$"),
            ("G4 TIFF of exactly 16383 x 65535", write_largest_g4_tiff,
             r"^16383 \u00d7 65535 pixels; too many for SDL to hold in memory$"),
        ]
        for name, make, reason in cases:
            with self.subTest(name):
                folder = self.work_folder(earlier_chart=earlier)
                arg = make(folder)
                run = self.run_tool(folder, [arg])
                self.assertClean(run, 255)
                err = as_text(run.stderr)
                line = re.fullmatch(re.escape(LOAD_ERROR.format(arg)) + r"(.+) \n", err)
                self.assertIsNotNone(line, f"expected one line {LOAD_ERROR.format(arg)!r}, a reason and ' \\n', "
                                           f"got {err!r}")
                self.assertRegex(line.group(1), reason, "expected the reason to say what went wrong")
                self.assertOutput(run.stdout, STARTUP_DEFAULT, "stdout (the start-up lines only)")
                self.assertEqual(decoders_left(folder), [], "expected no decoder process left behind")
                self.assertEqual(run.file("output.bmp"), earlier, "expected the earlier output.bmp untouched")
                self.assertEqual(run.file("Video_Settings.cfg"), DEFAULT_SETTINGS,
                                 "expected start-up to have written the default settings")


def write_largest_g4_tiff(folder):
    """A white CCITT G4 TIFF of 16383 x 65535: each row one vertical-mode code
    (the row is the same as the one above), then the end-of-facsimile block."""
    width, height = 16383, 65535
    bits = "1" * height + "000000000001" * 2
    bits += "0" * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    # tag, type (3 SHORT, 4 LONG), value; the strip offset is filled in below
    entries = [(256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, 4), (262, 3, 0), (273, 4, None),
               (278, 4, height), (279, 4, len(data))]
    strip = 8 + 2 + 12 * len(entries) + 4
    tiff = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        value = strip if value is None else value
        tiff += struct.pack("<HHIHH", tag, kind, 1, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, 1, value)
    tiff += struct.pack("<I", 0) + data
    (folder / "fax.tif").write_bytes(tiff)
    return "fax.tif"


def largest_interlaced_png():
    """A black 1-bit interlaced PNG of 16383 x 65535 pixels, about 130 KB."""
    width, height = 16383, 65535
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    packer = zlib.compressobj(9)
    idat = []
    for x0, y0, dx, dy in passes:
        pass_w = (width - x0 + dx - 1) // dx
        pass_h = (height - y0 + dy - 1) // dy
        row = b"\0" * (1 + (pass_w + 7) // 8)
        for first in range(0, pass_h, 512):
            idat.append(packer.compress(row * min(512, pass_h - first)))
    idat.append(packer.flush())

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(idat)) + chunk(b"IEND", b"")


def children_of(pid):
    """The process ids of pid's children, with their states (R, S, Z, ...)."""
    found = {}
    for tasks in Path(f"/proc/{pid}/task").glob("*/children"):
        try:
            for child in tasks.read_text().split():
                stat = Path(f"/proc/{child}/stat").read_text()
                found[int(child)] = stat.rsplit(")", 1)[1].split()[0]
        except OSError:
            pass
    return found


def decoders_left(folder):
    """Processes still running with their working folder in folder."""
    left = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if Path(os.readlink(entry / "cwd")) == Path(folder).resolve():
                    left.append(int(entry.name))
            except OSError:
                pass
    return left


HOSTILE_DECODER_SOURCE = r"""
// Stands in for code a crafted picture runs inside the decoder: when libpng
// reads the picture's header in a process other than the one that loaded
// this library (the decoder is a fork of the tool), it does what
// OMBRIX_HOSTILE names, then lets decoding go on (or holds the decoder).
#include "decoder/handover.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

pid_t tool;
__attribute__((constructor)) void remember_tool() { tool = getpid(); }

const int kPicture = 3;
const int kFile = 4;
const int kLink = 5;

void tell(char kind)
{
    handover_message m;
    std::memset(&m, 0, sizeof m);
    m.kind = static_cast<std::uint8_t>(kind);
    send(kLink, &m, sizeof m, MSG_NOSIGNAL);
}

handover_header forged()
{
    handover_header h;
    std::memset(&h, 0, sizeof h);
    h.magic = kHandOverMagic;
    h.w = 2;
    h.h = 1;
    h.bits_per_pixel = 32;
    h.bytes_per_pixel = 4;
    h.rmask = 0xFF;
    h.gmask = 0xFF00;
    h.bmask = 0xFF0000;
    h.alpha = 255;
    h.ncolors = -1;
    return h;
}

void put(const handover_header& h)
{
    pwrite(kFile, &h, sizeof h, 0);
}

// Waits for ever, in a call the filter allows.
void hold()
{
    for (;;) {
        const timespec second = {1, 0};
        nanosleep(&second, nullptr);
    }
}

void act(const std::string& mode)
{
    if (mode == "escape") {
        int fd = open("escaped-decoder.txt", O_WRONLY | O_CREAT, 0644);
        if (fd >= 0) { write(fd, "file\n", 5); close(fd); }
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s >= 0) {
            fd = open("escaped-decoder.txt", O_WRONLY | O_APPEND | O_CREAT, 0644);
            if (fd >= 0) { write(fd, "socket\n", 7); close(fd); }
        }
    } else if (mode == "signal-by-proxy") {
        // The kernel signals the socket's owner with F_SETSIG's signal when data arrives.
        fcntl(kLink, F_SETOWN, std::atoi(std::getenv("OMBRIX_VICTIM")));
        fcntl(kLink, F_SETSIG, SIGKILL);
        fcntl(kLink, F_SETFL, fcntl(kLink, F_GETFL) | O_ASYNC);
    } else if (mode == "setown") {
        fcntl(kLink, F_SETOWN, std::atoi(std::getenv("OMBRIX_VICTIM")));
    } else if (mode == "setown-ex") {
        f_owner_ex owner = {F_OWNER_PID, std::atoi(std::getenv("OMBRIX_VICTIM"))};
        fcntl(kLink, F_SETOWN_EX, &owner);
    } else if (mode == "setsig") {
        fcntl(kLink, F_SETSIG, SIGKILL);
    } else if (mode == "async") {
        fcntl(kLink, F_SETFL, fcntl(kLink, F_GETFL) | O_ASYNC);
    } else if (mode == "setlease") {
        fcntl(kPicture, F_SETLEASE, F_RDLCK);
    } else if (mode == "write-picture") {
        void* map = mmap(nullptr, 8, PROT_READ | PROT_WRITE, MAP_SHARED, kPicture, 0);
        if (map != MAP_FAILED) {
            std::memcpy(map, "HACKED!!", 8);
            munmap(map, 8);
        }
        pwrite(kPicture, "HACKED!!", 8, 0);
        ftruncate(kPicture, 0);
    } else if (mode == "fill-file") {
        // 2.6 GiB, most of it a hole, the last MiB written.
        const off_t size = 2600ll << 20;
        ftruncate(kFile, size);
        static char block[1 << 20];
        std::memset(block, 'x', sizeof block);
        pwrite(kFile, block, sizeof block, size - static_cast<off_t>(sizeof block));
    } else if (mode == "grab-memory") {
        // 4 GiB of address space, far more than a 2 x 2 picture needs: ends
        // the decoder as a crash (SIGABRT) where it is refused.
        void* grab = mmap(nullptr, 4ull << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
        if (grab == MAP_FAILED) {
            std::abort();
        }
        munmap(grab, 4ull << 30);
    } else if (mode == "sleep") {
        hold();
    } else if (mode == "close-sleep") {
        close(kLink);
        hold();
    } else if (mode == "close-spin") {
        close(kLink);
        for (volatile unsigned long spin = 0;; spin = spin + 1) {
        }
    } else if (mode == "repeat-layout") {
        put(forged());
        tell(kMessageLayout);
        tell(kMessageLayout);
        hold();
    } else if (mode == "repeat-colour") {
        handover_header h = forged();
        const handover_colour twice[2] = {{255, 0, 0, 0, 1}, {255, 0, 0, 0, 1}};
        // The list starts at the first page after the header.
        const off_t list = (sizeof(handover_header) + 4095) / 4096 * 4096;
        pwrite(kFile, twice, sizeof twice, list);
        h.colour_count = 2;
        put(h);
        tell(kMessageLayout);
        tell(kMessageList);
        hold();
    } else if (mode == "two-bit-layout") {
        handover_header h = forged();
        h.bits_per_pixel = 2;
        h.bytes_per_pixel = 1;
        h.ncolors = 4;
        put(h);
        tell(kMessageLayout);
        hold();
    } else if (mode == "reason-text") {
        handover_header h = forged();
        h.failure = static_cast<std::uint32_t>(decoder_failure::picture_unreadable);
        std::strcpy(h.text, "\x1b[2Jgone\nERROR:  forged");
        put(h);
        tell(kMessageFailed);
        hold();
    } else if (mode == "late-unconfined") {
        handover_message m;
        std::memset(&m, 0, sizeof m);
        m.kind = kMessageUnconfined;
        m.step = static_cast<std::uint8_t>(sandbox_step::filter_load);
        m.error = 1;
        send(kLink, &m, sizeof m, MSG_NOSIGNAL);
        hold();
    }
}

} // namespace

extern "C" void png_read_info(void* png, void* info)
{
    if (getpid() != tool) {
        const char* mode = std::getenv("OMBRIX_HOSTILE");
        act(mode != nullptr ? mode : "escape");
    }
    void (*real)(void*, void*) = reinterpret_cast<void (*)(void*, void*)>(dlsym(RTLD_NEXT, "png_read_info"));
    real(png, info);
}
"""

SOURCE_FOLDER = Path(__file__).resolve().parents[2] / "src"


def build_hostile_library(test, where):
    """Builds the stand-in library into where; skips the test where that cannot be done."""
    if sanitizer_build():
        test.skipTest("AddressSanitizer must be the first library loaded, so nothing can be preloaded")
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        test.skipTest("no C++ compiler to build the stand-in library")
    flags = subprocess.run(["pkg-config", "--cflags", "sdl"], capture_output=True, text=True, check=True).stdout.split()
    source = where / "hostile.cpp"
    library = where / "hostile.so"
    source.write_text(HOSTILE_DECODER_SOURCE)
    subprocess.run([compiler, "-std=c++17", "-shared", "-fPIC", "-I", str(SOURCE_FOLDER), *flags, "-o", str(library),
                    str(source), "-ldl"], check=True)
    return library


def sanitizer_build():
    r = subprocess.run(["ldd", str(support.EXE)], capture_output=True, text=True)
    return "libasan" in r.stdout


class DecoderProcess(ToolTest):
    """The decoder as a separate, confined process: hangs, signals, hostile code."""

    def test_sigterm_while_decoding_ends_the_run(self):
        earlier = b"BM an earlier chart"
        folder = self.work_folder(earlier_chart=earlier)
        name = pictures.write_endless_xcf(folder)
        seen = {}

        def terminate(s):
            seen["sent"] = time.monotonic()
            os.kill(s.proc.pid, signal.SIGTERM)
            s.proc.wait(timeout=5)
            seen["ended"] = time.monotonic()
            return seen

        run = self.run_tool(folder, [name], terminate)
        self.assertEqual(run.status, 128 + signal.SIGTERM, "expected status 128 + SIGTERM")
        self.assertLess(run.notes["ended"] - run.notes["sent"], 1.0, "expected the run to end within a second")
        self.assertOutput(run.stdout, STARTUP_DEFAULT, "stdout (start-up only, no listing)")
        self.assertOutput(run.stderr, b"", "stderr")
        self.assertEqual(run.file("output.bmp"), earlier, "expected the earlier output.bmp untouched")
        time.sleep(0.2)
        self.assertEqual(decoders_left(folder), [], "expected the decoder ended with the tool")

    def test_a_killed_tool_takes_its_decoder_along(self):
        folder = self.work_folder()
        name = pictures.write_endless_xcf(folder)

        def kill_tool(s):
            os.kill(s.proc.pid, signal.SIGKILL)
            s.proc.wait(timeout=5)

        run = self.run_tool(folder, [name], kill_tool)
        self.assertEqual(run.status, -signal.SIGKILL, "the tool was killed")
        deadline = time.monotonic() + 2
        while decoders_left(folder) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(decoders_left(folder), [], "expected no decoder spinning on after the tool died")

    def test_a_finished_decoder_is_reaped_while_the_window_is_open(self):
        folder = self.work_folder()
        pictures.save(pictures.two_by_two(), folder / "pic.png")

        def look_then_escape(s):
            deadline = time.monotonic() + 2
            seen = children_of(s.proc.pid)
            while seen and time.monotonic() < deadline:
                time.sleep(0.05)
                seen = children_of(s.proc.pid)
            s.key("Escape")
            return {"children": seen}

        run = self.run_tool(folder, ["pic.png"], look_then_escape)
        self.assertClean(run)
        self.assertEqual(run.notes["children"], {}, "expected no decoder left, running or <defunct>, "
                                                    "while the window is open")

    def test_the_largest_interlaced_png_gets_the_cpu_time_it_needs(self):
        # About 5 CPU seconds of decoding and counting, where its 130 KB
        # alone would give it 5 seconds.
        if sanitizer_build():
            self.skipTest("the budget is measured for an optimised build")
        folder = self.work_folder()
        (folder / "tall.png").write_bytes(largest_interlaced_png())
        run = self.run_tool(folder, ["-n", "-q", "tall.png"], display=False, exit_timeout=120)
        self.assertClean(run)
        self.assertOutput(run.stdout, pictures.listing([(0, 0, 0, 16383 * 65535)]), "stdout: one colour, every pixel")

    def test_a_crashing_decoder_leaves_no_core_file(self):
        folder = self.work_folder()
        name = pictures.write_crashing_gif(folder)
        run = shell_run(folder, 'ulimit -c unlimited 2>/dev/null; exec "$0" "$@"', ["-n", name], display=False)
        self.assertClean(run, 255)
        self.assertRegex(as_text(run.stderr), "^" + re.escape(LOAD_ERROR.format(name)) + DECODER_CRASHED[1:-1] + r" \n$",
                         "stderr: the crash reported")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf", name], "expected no core file beside the picture")

    def test_picture_from_a_pipe(self):
        img = pictures.mixed(6, 5, seed=9)
        census = pictures.column_major_census(img)
        folder = self.work_folder()
        pictures.save(img, folder / "pic.png")
        with open(folder / "pic.png", "rb") as picture:
            r = subprocess.run([str(support.EXE), "-n", "-q", "-"], cwd=folder, stdin=picture, capture_output=True,
                               timeout=30, env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        self.assertEqual(r.returncode, 0, f"expected status 0; stderr {r.stderr!r}")
        self.assertOutput(r.stdout, pictures.listing(census), "stdout (the listing of the piped picture)")
        self.assertChart((folder / "output.bmp").read_bytes(), census)


class NamesThatCannotForgeLines(ToolTest):

    def test_control_characters_in_the_path_are_escaped(self):
        folder = self.work_folder()
        name = "a\nERROR:  fake\r\x1bb.png"
        run = self.run_tool(folder, [name])
        self.assertClean(run, 255)
        self.assertOutput(run.stderr, b"ERROR:  Unable to load picture: a\\nERROR:  fake\\r\\eb.png - "
                          b"No such file or directory \n", "stderr: one line, the name escaped")


class OutOfMemory(ToolTest):

    def test_no_memory_for_the_census_is_one_fatal_line(self):
        if sanitizer_build():
            self.skipTest("AddressSanitizer reserves far more address space than any limit tried here")
        img = pictures.mixed()
        census = pictures.column_major_census(img)
        earlier = b"BM an earlier chart"
        outcomes = []
        # Address-space limits from too small for the census's table to plenty;
        # every run either lists the picture or ends with the one fatal line.
        for limit_kb in range(100000, 320001, 20000):
            with self.subTest(limit_kb=limit_kb):
                folder = self.work_folder(earlier_chart=earlier)
                pictures.save(img, folder / "mixed.png")
                run = shell_run(folder, f'ulimit -v {limit_kb}; exec "$0" "$@"', ["-n", "-q", "mixed.png"],
                                display=False, exit_timeout=20)
                if run.status == 0:
                    outcomes.append("listed")
                    self.assertOutput(run.stdout, pictures.listing(census), "stdout")
                    self.assertChart(run.file("output.bmp"), census)
                else:
                    outcomes.append("out of memory")
                    self.assertClean(run, 255)
                    self.assertOutput(run.stderr, b"CRITICAL EXISTANCE FAILURE: Out of memory for the colour list \n",
                                      "stderr: the one fatal line")
                    self.assertOutput(run.stdout, b"", "stdout: no listing")
                    self.assertEqual(run.file("output.bmp"), earlier, "expected the earlier chart untouched")
        self.assertIn("out of memory", outcomes, "expected some limit too small for the census")
        self.assertIn("listed", outcomes, "expected some limit large enough")


BLOCKED = "the decoder tried to do something it is not allowed to do (a blocked system call)"


class HostileDecoder(ToolTest):
    """Code a picture runs inside the decoder (the stand-in library, one
    behaviour per OMBRIX_HOSTILE mode) gets nothing it can use against anyone."""

    def setUp(self):
        super().setUp()
        self.library = build_hostile_library(self, self.work_folder().parent)

    def hostile_run(self, mode, args, folder=None, interact=None, extra_env=None, **kw):
        if folder is None:
            folder = self.work_folder()
            pictures.save(pictures.two_by_two(), folder / "pic.png")
        env = dict(os.environ, LD_PRELOAD=str(self.library), OMBRIX_HOSTILE=mode, **(extra_env or {}))
        return self.run_tool(folder, args, interact=interact, display=interact is not None, env=env, **kw)

    def assertRefused(self, run, reason, what):
        self.assertClean(run, 255)
        self.assertOutput(run.stderr, ("ERROR:  Unable to load picture: pic.png - " + reason + " \n").encode(), what)
        self.assertOutput(run.stdout, b"", "stdout: no listing")
        self.assertIsNone(run.file("output.bmp"), "expected no chart")

    def test_hostile_code_cannot_open_files_or_sockets(self):
        run = self.hostile_run("escape", ["-n", "pic.png"])
        self.assertIsNone(run.file("escaped-decoder.txt"), "expected the decoder unable to create a file")
        self.assertRefused(run, BLOCKED, "stderr")

    def test_no_signal_by_proxy(self):
        # F_SETOWN, F_SETSIG and O_ASYNC together would have the kernel send
        # SIGKILL to the victim when the tool writes to the socket; each alone,
        # and leases, must end the decoder instead.
        for mode in ["signal-by-proxy", "setown", "setown-ex", "setsig", "async", "setlease"]:
            with self.subTest(mode):
                victim = subprocess.Popen(["sleep", "60"])
                try:
                    run = self.hostile_run(mode, ["-n", "pic.png"], extra_env={"OMBRIX_VICTIM": str(victim.pid)})
                    time.sleep(0.2)
                    self.assertIsNone(victim.poll(), "expected the other process unharmed")
                    self.assertRefused(run, BLOCKED, "stderr: the decoder stopped by its filter")
                finally:
                    victim.kill()
                    victim.wait()

    def test_the_picture_descriptor_is_read_only(self):
        # Standard input open for reading and writing ("0<>pic.png"): the
        # decoder can neither map it writable nor write or truncate it.
        folder = self.work_folder()
        pictures.save(pictures.two_by_two(), folder / "pic.png")
        before = (folder / "pic.png").read_bytes()
        env = dict(os.environ, LD_PRELOAD=str(self.library), OMBRIX_HOSTILE="write-picture")
        env.pop("DISPLAY", None)
        with open(folder / "pic.png", "r+b") as both_ways:
            r = subprocess.run([str(support.EXE), "-n", "-"], cwd=folder, stdin=both_ways, capture_output=True,
                               timeout=30, env=env)
        self.assertEqual((folder / "pic.png").read_bytes(), before, "expected the picture file unchanged")
        self.assertEqual(r.returncode, 255, f"expected status 255; stderr {r.stderr!r}")
        self.assertOutput(r.stderr, ("ERROR:  Unable to load picture: - - " + BLOCKED + " \n").encode(),
                          "stderr: the write stopped by the filter")

    def test_the_memory_file_cannot_grow_past_what_the_picture_needs(self):
        run = self.hostile_run("fill-file", ["-n", "pic.png"])
        self.assertRefused(run, "the decoder tried to hand over more than the picture can need",
                           "stderr: the 2.6 GiB refused")

    def test_the_address_space_is_bounded_by_what_the_picture_needs(self):
        run = self.hostile_run("grab-memory", ["-n", "pic.png"])
        self.assertRefused(run, "the decoder crashed (signal 6, Aborted)", "stderr: the 4 GiB refused")

    def test_a_sleeping_decoder_meets_the_clock(self):
        # A 2 x 2 PNG gets 2 CPU seconds, so 5 x 2 + 10 = 20 seconds on the clock.
        run = self.hostile_run("sleep", ["-n", "pic.png"], exit_timeout=40)
        self.assertRefused(run, "the decoder did not finish within 20 seconds on the clock", "stderr")
        self.assertGreaterEqual(run.seconds, 20, "expected the run to wait for the deadline")
        self.assertLess(run.seconds, 25, "expected the decoder killed at its deadline")

    def test_a_signal_ends_the_wait_for_a_decoder_that_closed_its_socket(self):
        # A picture of 320 KiB gets a budget of 12 CPU seconds, far more than the run lasts.
        folder = self.work_folder()
        png = pictures._png_bytes(pictures.two_by_two())
        padding = b"x" * (320 * 1024)
        import struct
        import zlib
        chunk = struct.pack(">I", len(padding)) + b"prVt" + padding + struct.pack(">I", zlib.crc32(b"prVt" + padding))
        (folder / "pic.png").write_bytes(png[:33] + chunk + png[33:])
        for mode, sig in [("close-sleep", signal.SIGINT), ("close-spin", signal.SIGINT), ("close-spin", signal.SIGTERM)]:
            with self.subTest(mode=mode, signal=sig):
                def interrupt(s):
                    time.sleep(0.5)
                    sent = time.monotonic()
                    os.kill(s.proc.pid, sig)
                    s.proc.wait(timeout=5)
                    return {"waited": time.monotonic() - sent}

                run = self.hostile_run(mode, ["pic.png"], folder=folder, interact=interrupt)
                self.assertEqual(run.status, 128 + sig, "expected status 128 + the signal")
                self.assertLess(run.notes["waited"], 1.0, "expected the run to end within a second")
                self.assertOutput(run.stderr, b"", "stderr")
                time.sleep(0.2)
                self.assertEqual(decoders_left(folder), [], "expected the decoder ended with the tool")

    def test_messages_are_taken_once_and_in_order(self):
        cases = [
            ("repeat-layout", "the decoder sent its messages out of order"),
            ("late-unconfined", "the decoder sent its messages out of order"),
            ("repeat-colour", "the decoder handed back an impossible colour list"),
            ("two-bit-layout", "the decoded picture cannot be read safely"),
            ("reason-text", "\\e[2Jgone\\nERROR:  forged"),
        ]
        for mode, reason in cases:
            with self.subTest(mode):
                run = self.hostile_run(mode, ["-n", "-q", "pic.png"])
                self.assertRefused(run, reason, "stderr: one line")
