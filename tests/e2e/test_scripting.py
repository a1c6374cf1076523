# SPDX-License-Identifier: MIT
"""End-to-end tests: the options for scripts. Several pictures in one run,
CSV and JSON read by Python's own parsers and compared with Pillow's counts,
alpha on a sprite with transparency, and each palette format read back by a
strict reader of its own. Run through test_e2e.py."""
import configparser
import csv
import io
import json
import os
import pty
import signal
import struct
import subprocess
import time
from decimal import Decimal

from PIL import Image

import pictures
import support
from support import *  # noqa: F401,F403 the shared lines, key presses and ToolTest


def census_with_positions(img, alpha=False, skip_transparent=False):
    """[(r, g, b, a, count, x, y)] in the order a column-by-column scan first
    meets each colour, from Pillow's reading of every pixel."""
    rgba = img.convert("RGBA")
    w, h = rgba.size
    px = rgba.load()
    found = {}
    for x in range(w):
        for y in range(h):
            r, g, b, a = px[x, y]
            if skip_transparent and a == 0:
                continue
            key = (r, g, b, a if alpha else 255)
            if key not in found:
                found[key] = [0, x, y]
            found[key][0] += 1
    return [key + tuple(v) for key, v in found.items()]


def sprite():
    """A 12 x 10 sprite: a transparent background (stored as black), a black
    outline, a red body with a half-transparent red glow."""
    img = Image.new("RGBA", (12, 10), (0, 0, 0, 0))
    px = img.load()
    for x in range(2, 10):
        for y in range(2, 8):
            edge = x in (2, 9) or y in (2, 7)
            px[x, y] = (0, 0, 0, 255) if edge else (220, 30, 30, 255)
    px[1, 4] = (220, 30, 30, 128)
    px[10, 5] = (220, 30, 30, 128)
    return img


def many_colours(count):
    """A picture of count distinct colours, one per pixel, one row."""
    img = Image.new("RGB", (count, 1))
    img.putdata([(i % 256, (i * 7) // 256 % 256, 255 - i % 256) for i in range(count)])
    return img


def check_shares(test, rows, total):
    """The shares, as printed, add up to exactly 1 and each is within a unit of
    its last decimal of count / total."""
    shares = [Decimal(r["share"]) for r in rows]
    test.assertEqual(sum(shares), Decimal(1), "expected the printed shares to add up to exactly 1")
    for row, share in zip(rows, shares):
        unit = Decimal(1).scaleb(share.as_tuple().exponent)
        test.assertLessEqual(abs(share - Decimal(int(row["count"])) / Decimal(total)), unit,
                             f"expected {row} to have count / {total} as its share")


class MachineReadableListing(ToolTest):

    def test_csv_and_json_agree_with_pillow(self):
        img = pictures.noisy(23, 17)
        expected = census_with_positions(img)
        total = 23 * 17
        folder = self.work_folder()
        pictures.save(img, folder / "noise.png")
        csv_run = self.run_tool(folder, ["-n", "-f", "csv", "noise.png"], exit_timeout=15)
        self.assertClean(csv_run, 0)
        self.assertEqual(csv_run.stderr, b"", "expected nothing on stderr (csv implies quiet)")
        rows = list(csv.DictReader(io.StringIO(csv_run.stdout.decode("ascii"))))
        self.assertEqual([(int(r["r"]), int(r["g"]), int(r["b"]), 255, int(r["count"]), int(r["x"]), int(r["y"]))
                          for r in rows], expected, "expected Pillow's colours, counts and first x, y in order")
        for r in rows:
            self.assertEqual(r["hex"], "#%02x%02x%02x" % (int(r["r"]), int(r["g"]), int(r["b"])), "the hex column")
        check_shares(self, rows, total)

        json_run = self.run_tool(folder, ["-n", "--format=json", "noise.png"], exit_timeout=15)
        self.assertClean(json_run, 0)
        objects = json.loads(json_run.stdout.decode("utf-8"), parse_float=Decimal)
        self.assertEqual([(o["r"], o["g"], o["b"], 255, o["count"], o["x"], o["y"]) for o in objects], expected,
                         "expected the JSON objects to hold Pillow's census")
        self.assertEqual(sum(o["share"] for o in objects), Decimal(1), "expected JSON shares adding up to 1")
        self.assertEqual(folder_listing(folder), ["Aaargh.ttf", "noise.png", "output.bmp"],
                         "expected only the chart written beside the picture")

    def test_sorted_and_cut_listing_chart_and_palette(self):
        img = pictures.mixed(9, 7)
        expected = census_with_positions(img)
        by_count = sorted(expected, key=lambda c: -c[4])[:3]  # Python's sort is stable: ties first-seen
        folder = self.work_folder()
        pictures.save(img, folder / "n.png")
        run = self.run_tool(folder, ["-n", "-s", "count", "-t", "3", "-f", "hex", "-p", "p.hex", "n.png"],
                            exit_timeout=15)
        self.assertClean(run, 0)
        hexes = ["#%02x%02x%02x" % c[:3] for c in by_count]
        self.assertOutput(run.stdout, "".join(h + "\n" for h in hexes).encode(), "stdout")
        self.assertEqual(run.file("p.hex"), "".join(h[1:] + "\n" for h in hexes).encode(),
                         "expected the palette to hold the same three colours")
        self.assertChart(run.file("output.bmp"), [c[:3] + (c[4],) for c in by_count])

        plain = self.run_tool(folder, ["-n", "-q", "--sort=rgb", "n.png"], exit_timeout=15)
        self.assertClean(plain, 0)
        self.assertOutput(plain.stdout, pictures.listing(sorted(c[:3] + (c[4],) for c in expected)), "stdout")


class SeveralPictures(ToolTest):

    def make_set(self, folder):
        imgs = {"a.png": pictures.noisy(6, 5, seed=1), "b.gif": pictures.palette_picture(),
                "c.png": pictures.two_by_two()}
        for name, img in imgs.items():
            pictures.save(img, folder / name)
        return imgs

    def test_each_picture_in_order_one_failing(self):
        folder = self.work_folder(font=False)
        imgs = self.make_set(folder)
        (folder / "broken.png").write_bytes(b"not a picture at all")
        names = ["a.png", "broken.png", "b.gif", "missing.png", "c.png"]
        # Options after the pictures count in this mode.
        run = self.run_tool(folder, names + ["--many"], display=False, exit_timeout=30)
        self.assertClean(run, 255)
        expected = b""
        for name in ("a.png", "b.gif", "c.png"):
            expected += (b"\n" if expected else b"") + b"==> %s <==\n" % name.encode()
            expected += pictures.listing(pictures.column_major_census(imgs[name]))
        self.assertOutput(run.stdout, expected, "stdout")
        lines = run.stderr.decode().splitlines(keepends=True)
        self.assertEqual(len(lines), 2, f"expected one error line per failing picture, got {lines}")
        self.assertTrue(lines[0].startswith(LOAD_ERROR.format("broken.png")), f"broken.png named: {lines[0]!r}")
        self.assertEqual(lines[1], LOAD_ERROR.format("missing.png") + "No such file or directory \n",
                         "expected the missing file's reason")
        self.assertEqual(folder_listing(folder), sorted(names[:3] + ["c.png"]),
                         "expected no chart, palette or settings file written")

        ok = self.run_tool(folder, ["-m", "-f", "csv", "c.png", "a.png"], display=False, exit_timeout=30)
        self.assertClean(ok, 0)
        rows = list(csv.DictReader(io.StringIO(ok.stdout.decode())))
        got = [(r["file"], int(r["r"]), int(r["g"]), int(r["b"]), 255, int(r["count"]), int(r["x"]), int(r["y"]))
               for r in rows]
        want = [(name,) + c for name in ("c.png", "a.png") for c in census_with_positions(imgs[name])]
        self.assertEqual(got, want, "expected each picture's census in operand order with its file column")
        check_shares(self, [r for r in rows if r["file"] == "a.png"], 30)

    def test_combined_census_json_chart_and_palette(self):
        folder = self.work_folder()
        imgs = self.make_set(folder)
        # Colours shared across pictures: c.png and d.png's red, green and blue,
        # b.gif's and m.png's black.
        imgs["d.png"] = pictures.two_by_two().transpose(Image.Transpose.FLIP_LEFT_RIGHT)
        imgs["m.png"] = pictures.mixed()
        for name in ("d.png", "m.png"):
            pictures.save(imgs[name], folder / name)
        names = ["c.png", "missing.png", "a.png", "b.gif", "d.png", "m.png"]
        run = self.run_tool(folder, ["-c", "-f", "json", "-o", "all.bmp", "-p", "all.gpl"] + names,
                            display=False, exit_timeout=30)
        self.assertClean(run, 255)
        self.assertEqual(run.stderr, (LOAD_ERROR.format("missing.png") + "No such file or directory \n").encode(),
                         "expected the one failure on stderr")
        combined = {}
        for name in ("c.png", "a.png", "b.gif", "d.png", "m.png"):
            for r, g, b, a, count, x, y in census_with_positions(imgs[name]):
                if (r, g, b) in combined:
                    combined[(r, g, b)][1] += count
                else:
                    combined[(r, g, b)] = [name, count, x, y]
        objects = json.loads(run.stdout)
        self.assertEqual([(o["file"], o["r"], o["g"], o["b"], o["count"], o["x"], o["y"]) for o in objects],
                         [(v[0],) + k + (v[1], v[2], v[3]) for k, v in combined.items()],
                         "expected one entry per colour, first-seen across the pictures in order, counts summed")
        census = [k + (v[1],) for k, v in combined.items()]
        self.assertChart(run.file("all.bmp"), census)
        header, entries = read_palette(run.file("all.gpl"))
        self.assertEqual(header[1], "Name: 5 pictures", "the combined palette's name (those read)")
        self.assertEqual([e[:3] for e in entries], [c[:3] for c in census], "the palette holds the combined list")
        self.assertIsNone(run.file("output.bmp"), "expected no output.bmp")

    def test_a_signal_ends_the_run_with_what_was_listed(self):
        folder = self.work_folder(font=False)
        imgs = self.make_set(folder)
        os.mkfifo(folder / "stuck")
        holder = os.open(folder / "stuck", os.O_RDWR)  # a writer that never writes: its reading never ends
        try:
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(sig=sig):
                    proc = subprocess.Popen([str(support.EXE), "-m", "-f", "json", "c.png", "stuck", "a.png"],
                                            cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    time.sleep(1.0)
                    self.assertIsNone(proc.poll(), "expected the run to wait for the stuck picture")
                    proc.send_signal(sig)
                    try:
                        out, err = proc.communicate(timeout=20)
                    except subprocess.TimeoutExpired:
                        proc.kill()
                        proc.communicate()
                        self.fail(f"expected the run to end soon after signal {sig}")
                    self.assertEqual(proc.returncode, 128 + sig, "expected status 128 + the signal")
                    objects = json.loads(out)
                    self.assertEqual([(o["file"], o["r"], o["g"], o["b"], o["count"]) for o in objects],
                                     [("c.png",) + c for c in pictures.column_major_census(imgs["c.png"])],
                                     "expected a whole JSON array of the pictures listed before the signal")
                    self.assertEqual(err, b"", "nothing on stderr")
                    time.sleep(0.2)
                    left = [p for p in os.listdir("/proc") if p.isdigit() and self.works_in(int(p), folder)]
                    self.assertEqual(left, [], "expected no reader or decoder left running in the folder")
        finally:
            os.close(holder)

    @staticmethod
    def works_in(pid, folder):
        """Whether process pid (a reader or a decoder would) has folder as its
        working folder."""
        try:
            return os.readlink(f"/proc/{pid}/cwd") == str(folder)
        except OSError:
            return False

    def test_usage_errors_in_this_mode(self):
        folder = self.work_folder()
        imgs = self.make_set(folder)
        for args, line in ((["-m"], b"ombrix: --many needs at least one picture (try 'ombrix --help')\n"),
                           (["a.png", "-m", "-o", "x.bmp"],
                            b"ombrix: --many writes no chart or palette per picture; add --combined for one of all\n"),
                           # Any of the pictures, not only the first, is kept from being overwritten.
                           (["-c", "-o", "c.png", "a.png", "c.png"],
                            b"ombrix: the chart 'c.png' and the picture 'c.png' are the same file\n"),
                           (["-c", "-p", "b.gif", "a.png", "c.png", "b.gif"],
                            b"ombrix: the palette 'b.gif' and the picture 'b.gif' are the same file\n")):
            with self.subTest(args=args):
                run = self.run_tool(folder, args, display=False, exit_timeout=15)
                self.assertClean(run, 2)
                self.assertEqual(run.stderr, line, "one usage line")
                self.assertEqual(run.stdout, b"", "nothing on stdout")
                for name, img in imgs.items():
                    with Image.open(folder / name) as kept:
                        self.assertEqual(pictures.column_major_census(kept), pictures.column_major_census(img),
                                         f"expected {name} left as it was")


class Transparency(ToolTest):

    def test_a_transparent_palette_entry(self):
        # A GIF's transparent index is a colour key: skipped, or listed with alpha 0.
        img = Image.new("P", (5, 4), 0)
        img.putpalette([9, 9, 9, 200, 10, 10, 10, 200, 10])
        img.putdata([0, 1, 1, 2, 0, 1, 2, 2, 0, 0, 1, 1, 2, 0, 0, 1, 0, 2, 2, 1])
        folder = self.work_folder()
        img.save(folder / "keyed.gif", transparency=0)
        with Image.open(folder / "keyed.gif") as back:
            back.load()
            expected = {extra: census_with_positions(back, alpha="--alpha" in extra,
                                                     skip_transparent="--skip-transparent" in extra)
                        for extra in ((), ("--alpha",), ("--skip-transparent",))}
        for extra, census in expected.items():
            with self.subTest(extra=extra):
                run = self.run_tool(folder, ["-n", "-f", "csv"] + list(extra) + ["keyed.gif"], exit_timeout=15)
                self.assertClean(run, 0)
                rows = list(csv.DictReader(io.StringIO(run.stdout.decode())))
                got = [(int(r["r"]), int(r["g"]), int(r["b"]), int(r.get("a", 255)), int(r["count"]), int(r["x"]),
                        int(r["y"])) for r in rows]
                self.assertEqual(got, census, "expected Pillow's census of the keyed GIF")
        self.assertIn(0, [c[3] for c in expected[("--alpha",)]], "the key read as alpha 0")

    def test_sprite_alpha_and_skipped_transparency(self):
        img = sprite()
        folder = self.work_folder()
        pictures.save(img, folder / "sprite.png")
        cases = (([], census_with_positions(img)),
                 (["--alpha"], census_with_positions(img, alpha=True)),
                 (["--skip-transparent"], census_with_positions(img, skip_transparent=True)),
                 (["--alpha", "--skip-transparent"], census_with_positions(img, alpha=True, skip_transparent=True)))
        for extra, expected in cases:
            with self.subTest(extra=extra):
                run = self.run_tool(folder, ["-n", "-f", "csv"] + extra + ["sprite.png"], exit_timeout=15)
                self.assertClean(run, 0)
                rows = list(csv.DictReader(io.StringIO(run.stdout.decode())))
                has_alpha = "--alpha" in extra
                self.assertEqual("a" in rows[0], has_alpha, "an alpha column only with --alpha")
                got = [(int(r["r"]), int(r["g"]), int(r["b"]), int(r["a"]) if has_alpha else 255, int(r["count"]),
                        int(r["x"]), int(r["y"])) for r in rows]
                self.assertEqual(got, expected, "expected Pillow's census of the sprite")
                check_shares(self, rows, sum(c[4] for c in expected))
        # The background (70 transparent pixels stored as black) merges with the
        # 24-pixel black outline by default, is its own colour with --alpha, and
        # is left out with --skip-transparent.
        black = {tuple(extra): [c[4] for c in expected if c[:3] == (0, 0, 0)] for extra, expected in cases}
        self.assertEqual(black, {(): [94], ("--alpha",): [70, 24], ("--skip-transparent",): [24],
                                 ("--alpha", "--skip-transparent"): [24]}, "the black pixels counted")


# --------------------------------------------------------------------------
# Strict readers, one per palette format, after each format's description


def read_lospec_hex(data):
    text = data.decode("ascii")
    assert text.endswith("\n"), "every line ends with a line feed"
    colours = []
    for line in text[:-1].split("\n"):
        assert len(line) == 6 and all(c in "0123456789abcdef" for c in line), f"six hex digits: {line!r}"
        colours.append(tuple(int(line[i:i + 2], 16) for i in (0, 2, 4)))
    return colours


def read_paint_net(data):
    text = data.decode("ascii")
    colours = []
    for line in text.split("\n")[:-1]:
        if line.startswith(";"):
            continue
        assert len(line) == 8 and all(c in "0123456789ABCDEF" for c in line), f"AARRGGBB: {line!r}"
        a, r, g, b = (int(line[i:i + 2], 16) for i in (0, 2, 4, 6))
        colours.append((r, g, b, a))
    assert len(colours) <= 96, "a Paint.NET palette holds at most 96 colours"
    return colours


def read_jasc(data):
    text = data.decode("ascii")
    assert text.endswith("\r\n"), "CR LF line ends"
    lines = text[:-2].split("\r\n")
    assert lines[0] == "JASC-PAL" and lines[1] == "0100", "the JASC-PAL header and version"
    count = int(lines[2])
    assert count == len(lines) - 3, "the count matches the colour lines"
    colours = []
    for line in lines[3:]:
        parts = line.split(" ")
        assert len(parts) == 3 and all(p.isdigit() and 0 <= int(p) <= 255 for p in parts), f"R G B: {line!r}"
        colours.append(tuple(int(p) for p in parts))
    return colours


def read_ase(data):
    assert data[:4] == b"ASEF", "the signature"
    major, minor, blocks = struct.unpack(">HHI", data[4:12])
    assert (major, minor) == (1, 0), "version 1.0"
    at = 12
    colours = []
    for _ in range(blocks):
        kind, length = struct.unpack(">HI", data[at:at + 6])
        at += 6
        block = data[at:at + length]
        assert len(block) == length, "the block is whole"
        at += length
        assert kind == 0x0001, "a colour entry"
        units = struct.unpack(">H", block[:2])[0]
        name = block[2:2 + 2 * units].decode("utf-16-be")
        assert name.endswith("\0"), "the name ends with a zero unit"
        rest = block[2 + 2 * units:]
        assert rest[:4] == b"RGB ", "the RGB model"
        r, g, b = struct.unpack(">fff", rest[4:16])
        assert all(0.0 <= v <= 1.0 for v in (r, g, b)), "channels from 0 to 1"
        assert struct.unpack(">H", rest[16:18])[0] in (0, 1, 2), "a colour type"
        assert len(rest) == 18, "nothing else in the block"
        colour = tuple(round(v * 255) for v in (r, g, b))
        assert name[:-1] == "#%02x%02x%02x" % colour, "named after its colour"
        colours.append(colour)
    assert at == len(data), "nothing after the last block"
    return colours


def read_act(data):
    assert len(data) in (768, 772), "256 triples, optionally a count and a transparent index"
    count, transparent = struct.unpack(">HH", data[768:772]) if len(data) == 772 else (256, 0xFFFF)
    assert 1 <= count <= 256, "a count of 1 to 256"
    assert transparent == 0xFFFF or transparent < count, "the transparent index names a colour in use"
    return [tuple(data[3 * i:3 * i + 3]) for i in range(count)], transparent


class PaletteFormats(ToolTest):

    def test_each_format_read_back_strictly(self):
        img = many_colours(300)
        census = pictures.column_major_census(img)
        rgb = [c[:3] for c in census]
        folder = self.work_folder()
        pictures.save(img, folder / "wide.png")
        cases = (("p.hex", read_lospec_hex, rgb, None),
                 ("p.txt", lambda d: [c[:3] for c in read_paint_net(d)], rgb[:96], 96),
                 ("p.pal", read_jasc, rgb, None),
                 ("p.ase", read_ase, rgb, None),
                 ("p.act", lambda d: read_act(d)[0], rgb[:256], 256))
        for name, reader, expected, cut in cases:
            with self.subTest(name=name):
                run = self.run_tool(folder, ["-n", "-q", "-p", name, "wide.png"], exit_timeout=15)
                self.assertClean(run, 0)
                self.assertEqual(reader(run.file(name)), expected, "the listing's colours, in order")
                warning = (b"WARNING: The palette format holds at most %d colours: wrote the first %d of 300 to %s \n"
                           % (cut, cut, name.encode())) if cut else b""
                self.assertEqual(run.stderr, warning, "stderr: nothing but the warning of a cut list (-q)")

    def test_alpha_reaches_the_formats_that_hold_it(self):
        folder = self.work_folder()
        pictures.save(sprite(), folder / "sprite.png")
        expected = census_with_positions(sprite(), alpha=True)
        run = self.run_tool(folder, ["-n", "-q", "--alpha", "-p", "s.txt", "sprite.png"], exit_timeout=15)
        self.assertClean(run, 0)
        self.assertEqual(read_paint_net(run.file("s.txt")), [c[:4] for c in expected], "AARRGGBB with alpha")
        run = self.run_tool(folder, ["-n", "-q", "--alpha", "-p", "s.act", "sprite.png"], exit_timeout=15)
        self.assertClean(run, 0)
        colours, transparent = read_act(run.file("s.act"))
        self.assertEqual(colours, [c[:3] for c in expected], "the colours")
        self.assertEqual(transparent, [c[3] for c in expected].index(0), "the first colour of alpha 0 is transparent")


class ShellAndDesktop(ToolTest):

    def complete(self, folder, words):
        """COMPREPLY of the bash completion for the command line words (the last
        one being completed), run in folder."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ombrix; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        completion = REPO / "assets" / "completion" / "ombrix.bash"
        r = subprocess.run(["bash", "-c", script, "bash", str(completion)] + words, cwd=folder,
                           capture_output=True, text=True, timeout=10)
        self.assertEqual(r.returncode, 0, f"bash ran the completion: {r.stderr}")
        return sorted(w for w in r.stdout.split("\n") if w)

    def test_bash_completion(self):
        folder = self.work_folder(font=False)
        for name in ("a.png", "b.JPG", "notes.md", "p.gpl"):
            (folder / name).write_bytes(b"")
        (folder / "sub").mkdir()
        cases = ((["ombrix", "-f", ""], ["csv", "hex", "json", "plain"]),
                 (["ombrix", "--sort", "c"], ["count"]),
                 (["ombrix", "--sk"], ["--skip-transparent"]),
                 (["ombrix", "--de"], ["--deep"]),
                 (["ombrix", "-n", ""], ["a.png", "b.JPG", "sub"]),
                 (["ombrix", "-p", ""], ["p.gpl", "sub"]))
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(folder, words), expected, "the completions offered")

    def test_desktop_entry(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(REPO / "assets" / "ombrix.desktop", encoding="utf-8")
        main = entry["Desktop Entry"]
        self.assertEqual(main["Type"], "Application", "an application entry")
        self.assertEqual(main["Exec"], "ombrix -- %f", "one picture, safe for names starting with -")
        self.assertEqual(main["Terminal"], "false", "a window, no terminal")
        self.assertTrue(main["MimeType"].endswith(";"), "a list ends with ;")
        self.assertIn("image/png", main["MimeType"].split(";"), "opens PNG pictures")


class ProgressMeter(ToolTest):

    def run_on_terminal(self, folder, args):
        """Runs the tool with standard error on a pseudo-terminal; returns
        (status, stdout, what the terminal received)."""
        leader, follower = pty.openpty()
        try:
            proc = subprocess.Popen([str(support.EXE)] + args, cwd=folder, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=follower)
            os.close(follower)
            follower = -1
            received = b""
            while True:
                try:
                    chunk = os.read(leader, 4096)
                except OSError:  # the terminal's last writer has gone
                    break
                if not chunk:
                    break
                received += chunk
            out = proc.stdout.read()
            proc.stdout.close()
            proc.wait(timeout=30)
            return proc.returncode, out, received
        finally:
            os.close(leader)
            if follower >= 0:
                os.close(follower)

    def test_meter_on_a_terminal_only(self):
        folder = self.work_folder(font=False)
        for name in ("a.png", "b.png", "c.png"):
            pictures.save(pictures.two_by_two(), folder / name)
        status, out, terminal = self.run_on_terminal(folder, ["-m", "--progress", "-f", "hex", "a.png", "b.png",
                                                              "c.png"])
        self.assertEqual(status, 0, "a clean run")
        self.assertEqual(out.count(b"==> "), 3, "three pictures listed")
        self.assertEqual(terminal.replace(b"\r\n", b"\n"),
                         b"\r1/3 pictures\r2/3 pictures\r3/3 pictures\r\x1b[K",
                         "the meter rewritten in place, cleared at the end")
        run = self.run_tool(folder, ["-m", "--progress", "a.png", "b.png"], display=False, exit_timeout=15)
        self.assertClean(run, 0)
        self.assertEqual(run.stderr, b"", "no meter when standard error is not a terminal")
        status, out, terminal = self.run_on_terminal(folder, ["-m", "a.png", "b.png"])
        self.assertEqual(terminal, b"", "no meter unless asked for")
