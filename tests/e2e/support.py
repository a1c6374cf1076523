# SPDX-License-Identifier: MIT
"""What every end-to-end test module shares: the lines the tool prints, key
presses for the window, the private X server, and ToolTest, whose runs each
get a fresh working folder.
"""

import atexit
import ctypes
import io
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

import numpy
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent))
import harness  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
EXE = None
FONT = REPO / "assets" / "Aaargh.ttf"
XSERVER = harness.XServer()
DISPLAY = None
SCRATCH = None  # one folder for the whole run, so an interrupted run leaves nothing behind

# --------------------------------------------------------------------------
# Lines the tool prints

START = b"DEBUG:  Attempting to Init SDL \n"
SURVEY = (b"DEBUG:  Available Fullscreen Video Modes: \n"
          b"        1024 x 768\n"
          b"DEBUG:  Fullscreen Resolutions Available: 1 \n")
NO_SETTINGS = b"ERROR:  SDL.ReadConfig -> Unable to Read From File: Video_Settings.cfg - Reverting to Defaults\n"
DEFAULT_WINDOW = b"DEBUG:  Attempting to Init SDL Window at 800 x 600, 32 bit depth \n"
WINDOW_REFUSED = b"CRITICAL EXISTANCE FAILURE: Unable to Create SDL Window \n"
WINDOW_CREATED = b"DEBUG:  SDL Window Created Sucessfully \n"
NO_DEFAULT_WINDOW = b"SUPER CRITICAL EXISTANCE FAILURE: Unable to Create SDL Window with Default Values \n"
TITLE = b"DEBUG:  Setting Window Title \n"
STARTED = b"DEBUG:  SDL Initialized \n"
TTF = b"DEBUG:  Attempting to Init SDL_TTF \nDEBUG:  SDL_TTF Initialized sucessfully \n"
NO_FONT = b"CRITICAL EXISTANCE FAILURE: TTF Failed to Load: Aaargh.ttf\n"
NULL_FONT = b"CRITICAL EXISTANCE FAILURE: Attempting to draw NULL font \n"
ESCAPE = b"DEBUG:  Escape Key Exit Command Received \n"
CLOSE = b"DEBUG:  Close Button Exit Command Received \n"
CLEANED_UP = b"DEBUG:  Libraries Cleaned Up, Exiting Program \n"
NO_PICTURE = b"ERROR:  No picture passed to program \n"
WARN_24 = b"WARNING: Using a 24-bit image - surface->get_pixel\n"
WARN_16 = b"WARNING: Using a 16-bit image - surface->get_pixel\n"

DEFAULT_SETTINGS = b"800\n600\n32\n0\n"
STARTUP_DEFAULT = START + SURVEY + NO_SETTINGS + DEFAULT_WINDOW + TITLE + STARTED


def startup_with_settings(w, h, bpp):
    return (START + SURVEY + b"DEBUG:  Attempting to make SDL Window at %d x %d, %d bit depth \n" % (w, h, bpp)
            + WINDOW_CREATED + TITLE + STARTED)


def startup_refused(w, h, bpp):
    return (START + SURVEY + b"DEBUG:  Attempting to make SDL Window at %d x %d, %d bit depth \n" % (w, h, bpp)
            + WINDOW_REFUSED + DEFAULT_WINDOW + TITLE + STARTED)


CAPTION = re.compile(r"^Ombrix - (\d+)/60 fps - Min:(\d+)ms Max:(\d+)ms Avg:(\d+\.\d{6})ms$")
FPS_LINE = re.compile(rb"^FPS:(\d+)/60 fps - Min:(\d+)ms Max:(\d+)ms Avg:(\d+\.\d{6})ms \n$")
LOAD_ERROR = "ERROR:  Unable to load picture: {} - "
DECODER_CRASHED = r"^the decoder crashed \(signal \d+, [^)]+\)$"  # says it crashed, with the signal
LISTING_LINE = re.compile(rb"^\d+ \d+ \d+ \| (\d+) $", re.MULTILINE)

# Frames per statistics window that still count as "about 60" on a busy machine.
STEADY_FRAMES = range(54, 61)


# --------------------------------------------------------------------------
# What a test does with the window once it is up


def press(*keys):
    def interact(s):
        for k in keys:
            s.key(k)
    return interact


def key(name):
    return lambda s: s.key(name)


def stamped_key(name, time_ms):
    return lambda s: s.stamped_key(name, time_ms)


def close_request(s):
    s.close()


def queued(*events):
    """Sends the events while the tool is stopped, so one pass drains them all."""
    def interact(s):
        s.hold()
        try:
            for send in events:
                send(s)
        finally:
            s.release()
    return interact


# --------------------------------------------------------------------------


def _remove_scratch():
    if SCRATCH is not None:
        shutil.rmtree(SCRATCH, ignore_errors=True)


def start_session(exe, font):
    """Sets the executable and font under test and starts the X server, once
    for the whole run, whichever modules run."""
    global EXE, FONT, DISPLAY, SCRATCH
    EXE = exe
    FONT = font
    SCRATCH = Path(tempfile.mkdtemp(prefix="ombrix-e2e-"))
    atexit.register(_remove_scratch)  # also after an interrupt or SIGTERM
    DISPLAY = XSERVER.start()
    atexit.register(XSERVER.stop)


def as_text(data):
    return data.decode("utf-8", "surrogateescape")


class _Surface(ctypes.Structure):
    """The leading fields of SDL 1.2's SDL_Surface."""
    _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.c_void_p), ("w", ctypes.c_int),
                ("h", ctypes.c_int), ("pitch", ctypes.c_uint16), ("pixels", ctypes.c_void_p)]


class _Colour(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8), ("b", ctypes.c_uint8), ("unused", ctypes.c_uint8)]


_TEXT_POINTS = 16
_text_font = {}


def solid_text_mask(words):
    """Where SDL_ttf's solid rendering of words in FONT at 16 points puts a
    glyph pixel, as a (rows, columns) boolean array. SDL_ttf is called here
    directly, so the reference shares the library with the tool but none of
    the tool's code; Pillow's FreeType rendering would differ pixel by pixel."""
    if "lib" not in _text_font:
        lib = ctypes.CDLL("libSDL_ttf-2.0.so.0")
        lib.TTF_Init.restype = ctypes.c_int
        lib.TTF_OpenFont.restype = ctypes.c_void_p
        lib.TTF_OpenFont.argtypes = [ctypes.c_char_p, ctypes.c_int]
        lib.TTF_RenderText_Solid.restype = ctypes.POINTER(_Surface)
        lib.TTF_RenderText_Solid.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _Colour]
        sdl = ctypes.CDLL("libSDL-1.2.so.0")
        sdl.SDL_FreeSurface.argtypes = [ctypes.POINTER(_Surface)]
        if lib.TTF_Init() != 0:
            raise RuntimeError("SDL_ttf did not start")
        font = lib.TTF_OpenFont(str(FONT).encode(), _TEXT_POINTS)
        if not font:
            raise RuntimeError(f"SDL_ttf could not open {FONT}")
        _text_font.update(lib=lib, sdl=sdl, font=font)
    lib, sdl = _text_font["lib"], _text_font["sdl"]
    surface = lib.TTF_RenderText_Solid(_text_font["font"], words.encode(), _Colour(255, 255, 255, 0))
    if not surface:
        raise RuntimeError(f"SDL_ttf could not render {words!r}")
    s = surface.contents
    raw = ctypes.string_at(s.pixels, s.pitch * s.h)
    # 8 bits per pixel; palette index 0 is the see-through background.
    mask = numpy.frombuffer(raw, dtype=numpy.uint8).reshape(s.h, s.pitch)[:, :s.w] != 0
    sdl.SDL_FreeSurface(surface)
    return mask


class ToolTest(unittest.TestCase):
    maxDiff = None

    def work_folder(self, font=True, settings=None, earlier_chart=None):
        root = Path(tempfile.mkdtemp(dir=SCRATCH))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        folder = root / "work"
        folder.mkdir()
        if font:
            shutil.copyfile(FONT, folder / "Aaargh.ttf")
        if settings is not None:
            (folder / "Video_Settings.cfg").write_bytes(settings)
        if earlier_chart is not None:
            (folder / "output.bmp").write_bytes(earlier_chart)
        return folder

    def run_tool(self, folder, args, interact=None, display=True, **kw):
        return harness.run_tool(EXE, folder, args, display=DISPLAY if display else None,
                                interact=interact, **kw)

    def assertOutput(self, actual, expected, what):
        self.assertMultiLineEqual(as_text(actual), as_text(expected), f"{what} differs from what was expected")

    def assertClean(self, run, status=0):
        self.assertGreaterEqual(run.status, 0, f"expected a normal exit, the tool died from signal {-run.status}")
        self.assertEqual(run.status, status, f"expected exit status {status}; stderr ends {run.stderr[-300:]!r}")

    def assertChart(self, data, census, with_text=True):
        """output.bmp read back: 185 wide, a 25-pixel band per colour, the
        swatch in the colour, and beside it on black either the words
        "R G B | COUNT" in white exactly as SDL_ttf draws them, or nothing."""
        self.assertIsNotNone(data, "expected output.bmp to be written")
        img = Image.open(io.BytesIO(data))
        self.assertEqual(img.format, "BMP", "expected output.bmp to be a BMP file")
        n = len(census)
        self.assertEqual(img.size, (185, 25 * n), f"expected a 185 x {25 * n} chart for {n} colours")
        px = numpy.asarray(img.convert("RGB")).astype(int)
        for k, (r, g, b, count) in enumerate(census):
            band = px[25 * k:25 * k + 25]
            swatch = band[:, :25]
            self.assertTrue((swatch == (r, g, b)).all(),
                            f"expected band {k}'s swatch to be all ({r}, {g}, {b}), "
                            f"found colours {numpy.unique(swatch.reshape(-1, 3), axis=0).tolist()}")
            text = band[:, 25:]
            black = (text == 0).all(axis=2)
            white = (text == 255).all(axis=2)
            if with_text:
                self.assertTrue((black | white).all(),
                                f"expected only black background and white text beside band {k}'s swatch")
                self.assertTrue(white.any(), f"expected white text in band {k} ({r} {g} {b} | {count})")
                words = f"{r} {g} {b} | {count}"
                mask = solid_text_mask(words)
                expected = numpy.zeros(white.shape, dtype=bool)
                rows, cols = min(mask.shape[0], expected.shape[0]), min(mask.shape[1], expected.shape[1])
                expected[:rows, :cols] = mask[:rows, :cols]
                wrong = numpy.argwhere(white != expected)
                self.assertEqual(len(wrong), 0,
                                 f"expected band {k} to show {words!r} as SDL_ttf draws it at 16 points; "
                                 f"{len(wrong)} pixels differ, the first at column {25 + wrong[0][1]}, "
                                 f"row {25 * k + wrong[0][0]}" if len(wrong) else "")
            else:
                self.assertTrue(black.all(), f"expected band {k} to be black beside its swatch (no font)")


# --------------------------------------------------------------------------


def shell_run(folder, script, args, interact=None, display=True, **kw):
    """Runs /bin/sh -c script with $0 the tool and args after it, so the
    script can close or redirect the tool's streams before it starts."""
    return harness.run_tool("/bin/sh", folder, ["-c", script, str(EXE)] + [str(a) for a in args],
                            display=DISPLAY if display else None, interact=interact, **kw)


def folder_listing(folder):
    return sorted(p.name for p in folder.iterdir())


def read_palette(data):
    """The header lines and the (r, g, b, name) entries of a GIMP palette."""
    lines = data.decode("ascii").split("\n")
    header, body = lines[:4], lines[4:]
    entries = []
    for line in body:
        if line == "":
            continue
        numbers, name = line.split("\t")
        r, g, b = (int(numbers[i:i + 3]) for i in (0, 4, 8))
        entries.append((r, g, b, name, numbers))
    return header, entries
