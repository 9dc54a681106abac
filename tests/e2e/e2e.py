#!/usr/bin/env python3
"""e2e.py - end-to-end tests of the folimark command-line tool, checked with qpdf and poppler.

Each mode numbers real files with the CLI (label "Page {n} of {total}") and checks the results
with independent PDF tools:

  sample         examples/sample.pdf: every check below, the rendering comparison included,
                 and the README's C example (when --example is given)
  corpus-number  every `number` file of MANIFEST.tsv: the checks below, without rendering
  corpus-refuse  every `refuse` file: exit status 1, its message on stderr, no output file
  corpus-render  a handful of corpus files with rotations, offset boxes and forms: rendering
  fixtures       the documents that --write-fixtures writes: every check, rendering included

Checks on a numbered file:
  run        the CLI exits 0 and writes the output
  qpdf       `qpdf --check` on the output exits 0 and prints no WARNING
  pages      pdfinfo gives the output the input's page count
  sizes      each output page, as displayed (rotation applied), has the input page's size
  text       pdftotext finds on each output page every word of the input page (as a multiset)
             and one more "Page k of N" than the input page has
  place      each label stands where the default position puts it (bottom centre, margin
             3% of the shorter side within 12..36 pt) on the page as displayed
  poppler    poppler reports no syntax error on the output that it does not report on the input
  render     pdftoppm renders input and output pages alike outside the label's band

The checks hold the output to the input's page content as a viewer shows it: the input is
compared with its annotations (form fields, comments) removed and its media box cut to its
crop box, the output page's box (through qpdf's JSON update); renderings hide annotations.
Words of annotations or outside the crop box that the output lacks are listed as notes.

Exit status: 0 all passed, 1 a check failed or a tool is missing, 77 skipped (no corpus).
Every failure names the file and the check, with the command that shows it.
"""

import argparse
import collections
import concurrent.futures
import html
import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import TOOL_REFUSALS, read_manifest  # noqa: E402

SKIP = 77
LABEL_FORMAT = "Page {n} of {total}"
FONT_SIZE = 12.0  # the CLI's default font size
SIZE_TOLERANCE = 0.01  # points
RENDER_DPI = 30
RENDER_MAX_PAGES = 6
# Renderings are compared after a 3x3 box blur, over the page less a one-pixel frame and the
# label band: rasterising a rotated or clipped page through a form moves anti-aliased edges by
# a fraction of a pixel, which the blur absorbs; a lost, moved or turned element does not.
RENDER_MEAN_LIMIT = 4.0  # mean absolute grey difference (0..255) of the blurred pages
RENDER_BAD_PIXEL = 64  # a blurred pixel differing by more than this counts as changed
RENDER_BAD_FRACTION = 0.002  # at most this fraction of changed pixels
TOOL_TIMEOUT = 600  # seconds for one external command

RENDER_FILES = [
    ("qpdf-boxes-rotations-8p.pdf", 8),
    ("weasyprint-rotated-4p.pdf", 4),
    ("pdftex-tracemonkey-14p.pdf", 4),
    ("openoffice-55p-inherited-resources.pdf", 4),
    ("distiller5-form-nonzero-mediabox.pdf", 1),
    ("pdfcreator-cropbox-content-array-3p.pdf", 3),
    ("qpdf-inherited-rotate90-nested-20p.pdf", 6),
    ("scanner-ricoh-rot270-ccitt.pdf", 1),
    ("pdflib-a0-rot90-incremental.pdf", 1),
    ("qpdf-odd-rotate-userunit-16p.pdf", 16),
]

TOOLS = ["qpdf", "pdfinfo", "pdftotext", "pdftoppm"]


class Result:
    """The outcome of one file: failures (check, detail) and notes."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.notes = []
        self.commands = []

    def fail(self, check, detail):
        self.failures.append((check, detail))

    def note(self, text):
        self.notes.append(text)


def run(cmd, timeout=TOOL_TIMEOUT):
    """Runs cmd; returns (exit status, stdout text, stderr text). A time-out gives status -9."""
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return -9, "", "timed out after %d s" % timeout
    return (p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"))


def cmdline(cmd):
    return " ".join(shlex.quote(c) for c in cmd)


def clip(text, limit=1500):
    text = text.strip()
    return text if len(text) <= limit else text[:limit] + " ...[cut]"


def page_info(path, res, which):
    """Returns [(w, h, rot)] per page from pdfinfo, or None after recording a failure."""
    status, out, err = run(["pdfinfo", path])
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    if status != 0 or not m:
        res.fail("pages", "pdfinfo cannot read the %s: %s\n  command: %s" % (
            which, clip(err or out), cmdline(["pdfinfo", path])))
        return None
    n = int(m.group(1))
    if n == 0:
        return []
    cmd = ["pdfinfo", "-f", "1", "-l", str(n), path]
    status, out, err = run(cmd)
    sizes = {int(k): (float(w), float(h)) for k, w, h in
             re.findall(r"^Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts", out, re.M)}
    rots = {int(k): int(r) for k, r in re.findall(r"^Page\s+(\d+) rot:\s+(-?\d+)", out, re.M)}
    pages = []
    for k in range(1, n + 1):
        if k not in sizes:
            res.fail("sizes", "pdfinfo gives no size for page %d of the %s\n  command: %s" % (
                k, which, cmdline(cmd)))
            return None
        pages.append((sizes[k][0], sizes[k][1], rots.get(k, 0)))
    return pages


def displayed(page):
    """Returns (width, height) of a page as a viewer shows it, rotation applied."""
    w, h, rot = page
    return (h, w) if rot % 180 == 90 else (w, h)


def page_texts(path):
    """Returns (status, list of page texts, stderr) from one pdftotext run over the file."""
    status, out, err = run(["pdftotext", "-enc", "UTF-8", path, "-"])
    pages = out.split("\f")
    if pages and not pages[-1].strip():
        pages.pop()
    return status, pages, err


# Unicode bidirectional controls: pdftotext places them by the line's layout, not the text.
BIDI_CONTROLS = re.compile("[\u200e\u200f\u202a-\u202e\u2066-\u2069]")
SCRIPT_SEAM = re.compile(r"(?<=[\x21-\x7e])(?=[^\x00-\x7f])|(?<=[^\x00-\x7f])(?=[\x21-\x7e])")


def words(text):
    """Returns the multiset of words of a page's text, split at white space and where ASCII
    and other scripts meet (the order of mixed-direction runs follows the layout)."""
    out = collections.Counter()
    for word in BIDI_CONTROLS.sub(" ", text).split():
        out.update(w for w in SCRIPT_SEAM.split(word) if w)
    return out


def chars(text):
    """Returns the multiset of the text's characters other than white space and bidi controls."""
    return collections.Counter("".join(BIDI_CONTROLS.sub("", text).split()))


def phrase_count(text, phrase):
    """Counts phrase in text with white space runs taken as single spaces."""
    return " ".join(text.split()).count(phrase)


def poppler_errors(stderr):
    """Returns the set of poppler's error kinds in stderr, offsets removed."""
    kinds = set()
    for line in stderr.splitlines():
        if line.startswith("Syntax Error") or line.startswith("Internal Error"):
            kinds.add(re.sub(r"\s*\(\d+\)", "", line).strip())
    return kinds


def page_boxes(path):
    """Returns {page: (media box, crop box)} from pdfinfo, each box a tuple of four floats."""
    status, out, err = run(["pdfinfo", path])
    m = re.search(r"^Pages:\s+(\d+)", out, re.M)
    if status != 0 or not m or int(m.group(1)) == 0:
        return {}
    status, out, err = run(["pdfinfo", "-box", "-f", "1", "-l", m.group(1), path])
    boxes = collections.defaultdict(dict)
    number = r"(-?[\d.]+)"
    for k, kind, *v in re.findall(r"^Page\s+(\d+) (MediaBox|CropBox):\s+" + r"\s+".join([number] * 4), out, re.M):
        boxes[int(k)][kind] = tuple(float(x) for x in v)
    return {k: (b["MediaBox"], b["CropBox"]) for k, b in boxes.items() if len(b) == 2}


def content_reference(src, dst, res):
    """Writes dst as src reduced to what a viewer shows of each page's content: page /Annots
    removed, and the MediaBox set to the crop box where they differ (poppler extracts text
    from the whole media box). Returns the path to compare with: dst, or src when nothing
    needed changing or qpdf could not make the copy."""
    json_path = dst + ".json"
    cmd = ["qpdf", src, "--json-output=2", "--json-stream-data=none", "--json-key=pages",
           "--json-key=qpdf", json_path]
    status, out, err = run(cmd)
    if status not in (0, 3) or not os.path.exists(json_path):
        res.note("qpdf cannot list the pages (%s); compared with the whole input" % clip(err, 200))
        return src
    # qpdf copies some strings into its JSON byte for byte, so they may not be valid UTF-8.
    with open(json_path, "rb") as f:
        data = json.loads(f.read().decode("utf-8", "surrogateescape"))
    os.remove(json_path)
    objects = data["qpdf"][1]
    boxes = page_boxes(src)
    update = {}
    for k, page in enumerate(data.get("pages", []), 1):
        key = "obj:" + page["object"]
        value = objects.get(key, {}).get("value")
        if not isinstance(value, dict):
            continue
        changed = dict(value)
        changed.pop("/Annots", None)
        media, crop = boxes.get(k, (None, None))
        if crop and media != crop:
            changed["/MediaBox"] = list(crop)
            changed.pop("/CropBox", None)
        if changed != value:
            update[key] = {"value": changed}
    if not update:
        return src
    header = {"jsonversion": 2, "pushedinheritedpageresources": False,
              "calledgetallpages": False, "maxobjectid": data["qpdf"][0].get("maxobjectid", 0)}
    with open(json_path, "wb") as f:
        f.write(json.dumps({"qpdf": [header, update]}, ensure_ascii=False).encode("utf-8", "surrogateescape"))
    status, out, err = run(["qpdf", src, "--update-from-json=" + json_path, dst])
    os.remove(json_path)
    if status not in (0, 3) or not os.path.exists(dst):
        res.note("qpdf cannot reduce the input to its content (%s); compared with the whole input" % clip(err, 200))
        return src
    return dst


# The tool's own options for the layout under test: [] for its default (the input kept, the
# labels appended as an incremental update), ["--rebuild"] for the library's layout.
TOOL_MODE = []


def appending():
    """True when the checks run on the tool's default output, which keeps the input's pages."""
    return "--rebuild" not in TOOL_MODE


def number_file(cli, src, dst, res):
    """Runs the CLI on src; returns True when it wrote dst."""
    if os.path.exists(dst):
        os.remove(dst)
    cmd = [cli] + TOOL_MODE + ["-f", LABEL_FORMAT, src, dst]
    res.commands.append(cmdline(cmd))
    status, out, err = run(cmd)
    if status != 0:
        res.fail("run", "exit status %d (expected 0)\n  command: %s\n  stderr: %s" % (
            status, cmdline(cmd), clip(err)))
        return False
    if not os.path.exists(dst):
        res.fail("run", "exit status 0 but no output file\n  command: %s" % cmdline(cmd))
        return False
    return True


def qpdf_warnings(path):
    """Returns (status, output, the set of qpdf --check warnings with the file name and
    offsets taken out)."""
    status, out, err = run(["qpdf", "--check", path])
    found = set()
    for line in (out + err).splitlines():
        if "WARNING" in line.upper():
            line = line.replace(path, "FILE")
            found.add(re.sub(r"offset \d+", "offset N", line))
    return status, err + "\n" + out, found


def check_qpdf(dst, res, src=None):
    """qpdf --check must be clean. In the tool's default layout the input's bytes stay in
    the output, so an object the input itself damages (qpdf warns the same on the input)
    is noted, not failed."""
    cmd = ["qpdf", "--check", dst]
    status, text, warnings = qpdf_warnings(dst)
    if src and appending() and warnings and status == 3:
        kept = warnings & qpdf_warnings(src)[2]
        if kept:
            res.note("qpdf warns on the output as on the input: %s" % clip(" / ".join(sorted(kept)), 300))
        warnings -= kept
        if not warnings:
            return
    if status != 0 or warnings:
        res.fail("qpdf", "qpdf --check exit status %d, %d warning line(s)\n  command: %s\n  output: %s" % (
            status, len(warnings), cmdline(cmd), clip(text)))


def check_pages_and_sizes(src, dst, res):
    """Compares page counts and displayed sizes; returns the output's page list or None."""
    pin = page_info(src, res, "input")
    pout = page_info(dst, res, "output")
    if pin is None or pout is None:
        return None
    if len(pin) != len(pout):
        res.fail("pages", "input has %d pages, output %d\n  command: pdfinfo %s" % (
            len(pin), len(pout), shlex.quote(dst)))
        return None
    bad = []
    for k, (a, b) in enumerate(zip(pin, pout), 1):
        wa, ha = displayed(a)
        wb, hb = displayed(b)
        if abs(wa - wb) > SIZE_TOLERANCE or abs(ha - hb) > SIZE_TOLERANCE:
            bad.append("page %d: input shows %g x %g (size %g x %g, rot %d), output %g x %g (size %g x %g, rot %d)"
                       % (k, wa, ha, a[0], a[1], a[2], wb, hb, b[0], b[1], b[2]))
    if bad:
        res.fail("sizes", "%d page(s) differ in displayed size:\n    %s\n  command: pdfinfo -f 1 -l %d %s; pdfinfo -f 1 -l %d %s" % (
            len(bad), "\n    ".join(bad[:8]) + ("\n    ..." if len(bad) > 8 else ""),
            len(pin), shlex.quote(src), len(pin), shlex.quote(dst)))
    return pout


def check_text(src, content_src, dst, res):
    """Compares the words of each page; returns nothing, records failures and notes."""
    st_in, full_in, err_in = page_texts(src)
    st_c, content_in, err_c = page_texts(content_src) if content_src != src else (st_in, full_in, err_in)
    st_out, text_out, err_out = page_texts(dst)
    if st_out != 0:
        res.fail("text", "pdftotext fails on the output (status %d): %s\n  command: pdftotext %s -" % (
            st_out, clip(err_out), shlex.quote(dst)))
        return
    if st_c != 0:
        res.note("pdftotext fails on the input (status %d); text not compared" % st_c)
        return
    new_errors = poppler_errors(err_out) - poppler_errors(err_in) - poppler_errors(err_c)
    if new_errors:
        res.fail("poppler", "poppler reports on the output what it does not on the input:\n    %s\n"
                 "  command: pdftotext %s -" % ("\n    ".join(sorted(new_errors)[:8]), shlex.quote(dst)))
    n = len(text_out)
    if len(content_in) != n:
        res.fail("text", "pdftotext gives %d pages of text for the input, %d for the output" % (
            len(content_in), n))
        return
    missing_pages = []
    label_pages = []
    annot_pages = []
    annot_words = collections.Counter()
    for k in range(1, n + 1):
        page_in, page_out = content_in[k - 1], text_out[k - 1]
        label = "Page %d of %d" % (k, n)
        win, wout = words(page_in), words(page_out)
        missing = win - wout
        has_label = phrase_count(page_out, label) > phrase_count(page_in, label)
        if missing or not has_label:
            # Text that touches the label is grouped with it into other words, but no character
            # may be lost: the output page must hold the input's characters plus the label's.
            lost = (chars(page_in) + chars(label)) - chars(page_out)
            if not lost:
                res.note("page %d: words regrouped where the label meets the page text: %s" % (
                    k, " ".join(sorted(missing.elements())[:8]) or "(label not found as a phrase)"))
            elif missing:
                found = sorted(missing.elements())
                missing_pages.append("page %d: %d of %d words missing: %s" % (
                    k, len(found), sum(win.values()), " ".join(found[:12]) + (" ..." if len(found) > 12 else "")))
            if lost and not has_label:
                tail = " ".join(page_out.split())[-120:]
                label_pages.append("page %d: no \"%s\" (text ends: %r)" % (k, label, tail))
        if content_src != src and k <= len(full_in):
            # Words of annotations or of text outside the crop box that the output lacks:
            # worth knowing, but not part of the page content this test holds to.
            absent = (words(full_in[k - 1]) - win) - (wout - win)
            if absent:
                annot_pages.append(k)
                annot_words += absent
    if annot_pages:
        found = sorted(annot_words.elements())
        res.note("%d word(s) on %d page(s) in annotations or outside the crop box are not in the "
                 "output: %s" % (len(found), len(annot_pages),
                                 " ".join(found[:10]) + (" ..." if len(found) > 10 else "")))
    cmd = "pdftotext -f K -l K %s - ; pdftotext -f K -l K %s -" % (shlex.quote(content_src), shlex.quote(dst))
    if missing_pages:
        res.fail("text", "%d page(s) lose words of the input:\n    %s\n  command: %s" % (
            len(missing_pages), "\n    ".join(missing_pages[:6]) + ("\n    ..." if len(missing_pages) > 6 else ""), cmd))
    if label_pages:
        res.fail("text", "%d page(s) without their label:\n    %s\n  command: %s" % (
            len(label_pages), "\n    ".join(label_pages[:6]) + ("\n    ..." if len(label_pages) > 6 else ""), cmd))


def bbox_pages(path, crop=False):
    """Returns [(width, height, [(xMin, yMin, xMax, yMax, word)])] per page from pdftotext
    -bbox (coordinates in points from the top left of the media box, or of the crop box with
    crop, before the page's rotation), or None."""
    status, out, err = run(["pdftotext", "-bbox"] + (["-cropbox"] if crop else []) +
                           ["-enc", "UTF-8", path, "-"])
    if status != 0:
        return None
    pages = []
    for m in re.finditer(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', out, re.S):
        found = [(float(a), float(b), float(c), float(d), html.unescape(w)) for a, b, c, d, w in re.findall(
            r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>', m.group(3))]
        pages.append((float(m.group(1)), float(m.group(2)), found))
    return pages


def user_units(path):
    """Returns {page: /UserUnit} for the pages of path that set one, read with qpdf (poppler
    reports sizes and positions in units of the page, not in points)."""
    status, out, err = run(["qpdf", path, "--json-output=2", "--json-key=pages", "--json-key=qpdf"])
    if status not in (0, 3):
        return {}
    data = json.loads(out)
    objects = data["qpdf"][1]
    units = {}
    for k, page in enumerate(data.get("pages", []), 1):
        unit = objects.get("obj:" + page["object"], {}).get("value", {}).get("/UserUnit")
        if isinstance(unit, (int, float)) and unit > 0:
            units[k] = float(unit)
    return units


def displayed_words(page, rot):
    """Returns a bbox_pages page with the displayed width and height of a page turned by rot
    degrees: poppler places the words as displayed but gives the unturned page's size."""
    w, h, found = page
    return (h, w, found) if rot % 180 == 90 else page


def check_kept(src, dst, res):
    """In the tool's default layout the input's pages stay: every box and /Rotate of each
    page as pdfinfo shows them must be the input's."""
    def boxes(path):
        status, out, err = run(["pdfinfo", path])
        m = re.search(r"^Pages:\s+(\d+)", out, re.M)
        if not m:
            return None
        status, out, err = run(["pdfinfo", "-box", "-f", "1", "-l", m.group(1), path])
        return [line for line in out.splitlines()
                if re.match(r"Page\s+\d+ (MediaBox|CropBox|BleedBox|TrimBox|ArtBox|rot):", line)]
    a, b = boxes(src), boxes(dst)
    if a != b:
        diff = [("%s | %s" % (x, y)) for x, y in zip(a or [], b or []) if x != y]
        res.fail("boxes", "boxes or rotation differ from the input's:\n    %s\n  command: pdfinfo -box -f 1 -l N %s" % (
            "\n    ".join(diff[:6]) or "(page count differs)", shlex.quote(dst)))


def mupdf_lines(path):
    """Returns [(width, height, [(text, [(x, y) per character], dir)])] per page as MuPDF
    lays the text out (points from the top left of the displayed page, each character's
    origin on its baseline), or None when mutool is missing or fails."""
    if shutil.which("mutool") is None:
        return None
    status, out, err = run(["mutool", "draw", "-q", "-F", "stext", "-o", "-", path])
    if status != 0:
        return None
    pages = []
    for m in re.finditer(r'<page id="[^"]*" width="([-\d.]+)" height="([-\d.]+)">(.*?)</page>', out, re.S):
        lines = []
        for line in re.finditer(r'<line bbox="[^"]*" wmode="\d" dir="([-\d.e]+ [-\d.e]+)">(.*?)</line>', m.group(3), re.S):
            found = re.findall(r'<char quad="[^"]*" x="([-\d.e]+)" y="([-\d.e]+)"[^>]* c="([^"]*)"/>', line.group(2))
            text = "".join(html.unescape(c) for _, _, c in found)
            lines.append((text, [(float(x), float(y)) for x, y, _ in found], line.group(1)))
        pages.append((float(m.group(1)), float(m.group(2)), lines))
    return pages


def check_placement_mupdf(dst, res):
    """The second rendering engine's view of the label: upright, at the expected x, its
    baseline where the layout puts it. MuPDF applies a page's /UserUnit, so its sizes and
    positions are points on paper, as the label's size and margins are."""
    pages = mupdf_lines(dst)
    if pages is None:
        return
    n = len(pages)
    bad = []
    for k, (width, height, lines) in enumerate(pages, 1):
        label = "Page %d of %d" % (k, n)
        m = min(0.03 * width, 0.03 * height)
        m = 36.0 if m > 36 else (12.0 if m < 12 else m)
        baseline = height - max(m + 0.24 * FONT_SIZE, 0.24 * FONT_SIZE)
        hits = [(text, xy, d) for text, xy, d in lines if label in text]
        if not hits:
            bad.append("page %d: no line holds %r" % (k, label))
            continue
        text, xy, d = hits[-1]
        x, y = xy[text.index(label)]
        x_end = xy[text.index(label) + len(label) - 1][0]
        expected_x = max(0.0, (width - min(x_end - x + 6.672, width - 2 * m)) / 2)
        if d != "1 0" or abs(y - baseline) > 0.5 or abs(x - expected_x) > 1.0:
            bad.append("page %d (%g x %g): label at x %.2f, baseline %.2f, direction %s; expected x %.2f, "
                       "baseline %.2f, direction 1 0" % (k, width, height, x, y, d, expected_x, baseline))
    if bad:
        res.fail("place-mupdf", "%d label(s) out of place for MuPDF:\n    %s\n  command: mutool draw -F stext -o - %s" % (
            len(bad), "\n    ".join(bad[:6]), shlex.quote(dst)))


def check_placement(dst, out_pages, res):
    """Checks that each page's label stands where the CLI's default places it: centred
    between the margins, its baseline at margin + 0.24 x size above the displayed bottom.
    Size and margins are points on paper, so on a page with a /UserUnit u they are 1/u of
    them in the units poppler measures in."""
    pages = bbox_pages(dst, crop=appending())
    if pages is not None and appending():
        pages = [displayed_words(p, out_pages[k][2]) if k < len(out_pages) else p
                 for k, p in enumerate(pages)]
    units = user_units(dst)
    if pages is None or len(pages) != len(out_pages):
        res.fail("place", "pdftotext -bbox gives %s pages for the output, pdfinfo %d" % (
            "no" if pages is None else len(pages), len(out_pages)))
        return
    n = len(pages)
    bad = []
    for k, (width, height, found) in enumerate(pages, 1):
        if out_pages[k - 1][2] % 90 != 0 or (out_pages[k - 1][2] % 360 != 0 and not appending()):
            continue  # the rebuilt pages are never rotated; nothing to compare with
        tokens = ["Page", str(k), "of", str(n)]
        unit = units.get(k, 1.0)
        m = min(0.03 * width, 0.03 * height) * unit
        m = (36.0 if m > 36 else (12.0 if m < 12 else m)) / unit
        size = FONT_SIZE / unit
        baseline = height - max(m + 0.24 * size, 0.24 * size)
        best = None
        for i in range(len(found) - 3):
            if [w[4] for w in found[i:i + 4]] != tokens:
                continue
            x0, x1 = found[i][0], found[i + 3][2]
            top, bottom = min(w[1] for w in found[i:i + 4]), max(w[3] for w in found[i:i + 4])
            expected_x = max(0.0, (width - min(x1 - x0, width - 2 * m)) / 2)
            error = abs(x0 - expected_x) + (0 if top - 0.5 <= baseline <= bottom + 0.5 else abs(baseline - bottom))
            if best is None or error < best[0]:
                best = (error, x0, expected_x, top, bottom)
        if best is None:
            continue  # the text check reports a missing label
        if best[0] > 0.5:
            bad.append("page %d (%g x %g): label at x %.2f, y %.2f..%.2f from the top; expected x %.2f "
                       "and the baseline at %.2f" % (k, width, height, best[1], best[3], best[4], best[2], baseline))
    if bad:
        res.fail("place", "%d label(s) out of place:\n    %s\n  command: pdftotext -bbox -f K -l K %s -" % (
            len(bad), "\n    ".join(bad[:6]), shlex.quote(dst)))


def write_objects(path, objs, header="%PDF-1.4", trailer=""):
    """Writes a PDF of the object bodies `objs` (object k + 1 is objs[k]; 1 the catalog) with
    a classic cross-reference table, its trailer holding /Size, /Root and `trailer`."""
    out = (header + "\n").encode()
    offsets = []
    for k, body in enumerate(objs):
        offsets.append(len(out))
        out += ("%d 0 obj\n%s\nendobj\n" % (k + 1, body)).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objs) + 1, trailer + " " if trailer else "", xref)).encode()
    with open(path, "wb") as f:
        f.write(out)


class Checks:
    """The failures so far, each with the command that shows it."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, what, command):
        if not ok:
            self.failures.append("%s\n  command: %s" % (what, command))
        return ok


def read_pgm(path):
    """Returns (width, height, bytes) of a binary greyscale PGM file."""
    with open(path, "rb") as f:
        data = f.read()
    tokens = []
    pos = 0
    while len(tokens) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        tokens.append(data[start:pos])
    if tokens[0] != b"P5" or int(tokens[3]) != 255:
        raise ValueError("not an 8-bit P5 PGM: %s" % path)
    w, h = int(tokens[1]), int(tokens[2])
    pixels = data[pos + 1:pos + 1 + w * h]
    if len(pixels) != w * h:
        raise ValueError("truncated PGM: %s" % path)
    return w, h, pixels


def render(path, prefix, last):
    """Renders pages 1..last of path as greyscale PGM; returns {page: file} or an error text."""
    directory = os.path.dirname(prefix)
    base = os.path.basename(prefix)
    for name in os.listdir(directory):
        if name.startswith(base + "-") and name.endswith(".pgm"):
            os.remove(os.path.join(directory, name))
    cmd = ["pdftoppm", "-r", str(RENDER_DPI), "-gray", "-cropbox", "-hide-annotations", "-f", "1", "-l", str(last),
           path, prefix]
    status, out, err = run(cmd)
    if status != 0:
        return "pdftoppm status %d: %s\n  command: %s" % (status, clip(err), cmdline(cmd))
    files = {}
    for name in os.listdir(directory):
        m = re.fullmatch(re.escape(base) + r"-(\d+)\.pgm", name)
        if m:
            files[int(m.group(1))] = os.path.join(directory, name)
    return files


def label_band_rows(width_pt, height_pt, height_px):
    """Returns how many pixel rows at the bottom the default label may touch."""
    m = min(0.03 * width_pt, 0.03 * height_pt)
    m = 36.0 if m > 36 else (12.0 if m < 12 else m)
    band_pt = m + 2 * FONT_SIZE + 2
    return min(height_px, int(math.ceil(band_pt * RENDER_DPI / 72.0)) + 1)


def box_rows(pixels, stride, width, rows):
    """Returns, for rows 0..rows-1, the sums of each pixel's horizontal 3-neighbourhood
    (columns 1..width-2)."""
    out = []
    for y in range(rows):
        r = pixels[y * stride:y * stride + width]
        out.append([p + q + t for p, q, t in zip(r, r[1:], r[2:])])
    return out


def blurred_difference(pa, wa, pb, wb, width, rows):
    """Compares two greyscale images over rows 1..rows-2 and columns 1..width-2 after a 3x3
    box blur; returns (mean absolute difference, fraction above RENDER_BAD_PIXEL)."""
    if rows < 3 or width < 3:
        return 0.0, 0.0
    ha, hb = box_rows(pa, wa, width, rows), box_rows(pb, wb, width, rows)
    total = 0
    changed = 0
    limit = RENDER_BAD_PIXEL * 9
    for y in range(1, rows - 1):
        sa = [p + q + t for p, q, t in zip(ha[y - 1], ha[y], ha[y + 1])]
        sb = [p + q + t for p, q, t in zip(hb[y - 1], hb[y], hb[y + 1])]
        if sa == sb:
            continue
        for d in (abs(p - q) for p, q in zip(sa, sb)):
            total += d
            if d > limit:
                changed += 1
    count = (rows - 2) * (width - 2)
    return total / 9.0 / count, changed / count


def check_render(src, content_src, dst, out_pages, last, work_prefix, res):
    """Compares renderings of pages 1..last outside the label band; records the worst page."""
    last = min(last, len(out_pages))
    a = render(content_src, work_prefix + "-in", last)
    b = render(dst, work_prefix + "-out", last)
    for what, r in (("input", a), ("output", b)):
        if isinstance(r, str):
            res.fail("render", "cannot render the %s: %s" % (what, r))
            return
    worst = None
    bad = []
    for k in range(1, last + 1):
        if k not in a or k not in b:
            res.fail("render", "page %d was not rendered (input %s, output %s)" % (k, k in a, k in b))
            continue
        wa, ha, pa = read_pgm(a[k])
        wb, hb, pb = read_pgm(b[k])
        if abs(wa - wb) > 1 or abs(ha - hb) > 1:
            bad.append("page %d: rendered size %dx%d px, output %dx%d px" % (k, wa, ha, wb, hb))
            continue
        w, h = min(wa, wb), min(ha, hb)
        dw, dh = displayed(out_pages[k - 1])
        rows = h - label_band_rows(dw, dh, h)
        mean, frac = blurred_difference(pa, wa, pb, wb, w, rows)
        if worst is None or mean > worst[1]:
            worst = (k, mean, frac)
        if mean > RENDER_MEAN_LIMIT or frac > RENDER_BAD_FRACTION:
            bad.append("page %d: mean grey difference %.2f (limit %.2f), %.2f%% pixels changed by more than %d (limit %.2f%%)"
                       % (k, mean, RENDER_MEAN_LIMIT, 100 * frac, RENDER_BAD_PIXEL, 100 * RENDER_BAD_FRACTION))
    if worst:
        res.note("render: worst page %d, mean difference %.3f, %.3f%% pixels changed" % (
            worst[0], worst[1], 100 * worst[2]))
    if bad:
        res.fail("render", "%d page(s) render differently outside the label band:\n    %s\n"
                 "  command: pdftoppm -r %d -gray -cropbox -hide-annotations -f K -l K FILE PREFIX; images kept as %s-in-*.pgm, %s-out-*.pgm"
                 % (len(bad), "\n    ".join(bad[:6]), RENDER_DPI, work_prefix, work_prefix))


def check_numbered(cli, src, work, res, render_pages=0, file_checks=True):
    """Numbers src into work/ and checks the output: the file checks, and the rendering of
    the first render_pages pages when that is above 0."""
    stem = os.path.splitext(os.path.basename(src))[0]
    dst = os.path.join(work, stem + "-numbered.pdf")
    if not number_file(cli, src, dst, res):
        return
    if file_checks:
        check_qpdf(dst, res, src)
    out_pages = check_pages_and_sizes(src, dst, res)
    if appending():
        check_kept(src, dst, res)
    content_src = content_reference(src, os.path.join(work, stem + "-content.pdf"), res)
    if file_checks:
        check_text(src, content_src, dst, res)
        if out_pages:
            check_placement(dst, out_pages, res)
            check_placement_mupdf(dst, res)
    if render_pages and out_pages:
        check_render(src, content_src, dst, out_pages, render_pages, os.path.join(work, stem), res)


def expected_refusal(row, path):
    """Returns the tool's reason for a `refuse` row of the manifest read from path, or None."""
    if row.get("file") in TOOL_REFUSALS:
        return TOOL_REFUSALS[row["file"]]
    features = row.get("features", "")
    if "encrypted" in features.split(",") and not appending():
        return ("encrypted PDFs are not supported (decrypt it first, e.g. qpdf --decrypt %s "
                "plain.pdf)" % path)
    # The default mode opens an encrypted file with the empty user password by itself: the
    # corpus's one such file forbids changes; the others need a password.
    if "empty-user-password" in features.split(","):
        return ("its permissions do not allow changing it: give the owner password with "
                "--password or --password-file")
    if "encrypted" in features.split(","):
        return "needs a password: give it with --password or --password-file"
    if "not-a-pdf" in features.split(","):
        return "not a PDF file (no PDF objects found)"
    return None


def refusal_line(reason, path):
    """Returns the stderr line that reports reason for the input path: "folimark: PATH: REASON"."""
    return "folimark: %s: %s" % (path, reason)


def check_refused(cli, src, work, row, res):
    """Runs the CLI on a file it must refuse: exit 1, its message, no output file."""
    stem = os.path.splitext(os.path.basename(src))[0]
    dst = os.path.join(work, stem + "-numbered.pdf")
    if os.path.exists(dst):
        os.remove(dst)
    cmd = [cli] + TOOL_MODE + ["-f", LABEL_FORMAT, src, dst]
    res.commands.append(cmdline(cmd))
    status, out, err = run(cmd)
    problems = []
    if status != 1:
        problems.append("exit status %d (expected 1)" % status)
    expected = expected_refusal(row, src)
    lines = err.splitlines()
    if expected is None:
        if not any(line.startswith("folimark: ") for line in lines):
            problems.append("no \"folimark: \" message on stderr")
    elif refusal_line(expected, src) not in lines:
        problems.append("stderr lacks the line %r" % refusal_line(expected, src))
    if os.path.exists(dst):
        problems.append("an output file was left behind: %s" % dst)
    if problems:
        res.fail("refuse", "%s\n  command: %s\n  stderr: %s" % (
            "; ".join(problems), cmdline(cmd), clip(err)))


def check_example(example, sample, work, res):
    """Runs the README's C example on the sample and checks its output with qpdf."""
    dst = os.path.join(work, "sample-example.pdf")
    if os.path.exists(dst):
        os.remove(dst)
    cmd = [example, sample, dst]
    status, out, err = run(cmd)
    if status != 0 or not os.path.exists(dst):
        res.fail("example", "exit status %d\n  command: %s\n  stderr: %s" % (status, cmdline(cmd), clip(err)))
        return
    check_qpdf(dst, res)


def report(results, mode):
    """Prints each file's outcome; returns the exit status."""
    failed = 0
    for res in results:
        if res.failures:
            failed += 1
            print("FAIL %s" % res.name)
            for check, detail in res.failures:
                print("  [%s] %s" % (check, detail))
        else:
            print("ok   %s" % res.name)
        for note in res.notes:
            print("  note: %s" % note)
    print("e2e %s: %d file(s) checked, %d passed, %d failed" % (
        mode, len(results), len(results) - failed, failed))
    if failed:
        print("e2e %s: failing files and checks:" % mode)
        for res in results:
            if res.failures:
                print("  %s: %s" % (res.name, ", ".join(sorted({c for c, _ in res.failures}))))
    return 1 if failed else 0


def guarded(fn, res, *args):
    """Runs one file's checks; an exception in the harness becomes that file's failure."""
    try:
        fn(*args)
    except Exception as e:  # the harness must report every file, whatever one of them does
        res.fail("harness", "%s: %s" % (type(e).__name__, e))
    return res


def parallel(jobs):
    """Runs the (function, result, args) jobs on a few worker threads; returns the results."""
    workers = max(1, min(len(jobs), os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(guarded, fn, res, *args) for fn, res, args in jobs]
        return [f.result() for f in futures]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli", required=True, help="path of the folimark executable")
    ap.add_argument("--sample", help="path of examples/sample.pdf")
    ap.add_argument("--example", help="path of the README's C example program")
    ap.add_argument("--corpus", help="directory holding MANIFEST.tsv and the corpus files")
    ap.add_argument("--work", required=True, help="directory for outputs and renderings")
    ap.add_argument("--only", action="append", help="restrict corpus modes to these file names")
    ap.add_argument("--write-fixtures", help="program that writes the fixture documents into a directory")
    ap.add_argument("--rebuild", action="store_true",
                    help="check the tool's --rebuild layout instead of its default")
    ap.add_argument("mode", choices=["sample", "corpus-number", "corpus-refuse", "corpus-render", "fixtures"])
    args = ap.parse_args()

    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("e2e: required tool(s) not found: %s. Install the Debian packages qpdf and poppler-utils "
              "(scripts/setup.sh does)." % ", ".join(missing))
        return 1
    if not os.access(args.cli, os.X_OK):
        print("e2e: the folimark executable is missing: %s" % args.cli)
        return 1

    global TOOL_MODE
    TOOL_MODE = ["--rebuild"] if args.rebuild else []
    work = os.path.join(os.path.abspath(args.work), args.mode + ("-rebuild" if args.rebuild else ""))
    os.makedirs(work, exist_ok=True)

    if args.mode == "sample":
        if not args.sample or not os.path.isfile(args.sample):
            print("e2e: the sample PDF is missing: %s" % args.sample)
            return 1
        res = Result(os.path.basename(args.sample))
        # The sample itself must be clean, or the checks on its output mean little.
        status, out, err = run(["qpdf", "--check", args.sample])
        if status != 0 or "WARNING" in (out + err).upper():
            res.fail("sample", "qpdf --check %s: status %d\n  %s" % (args.sample, status, clip(err + out)))
        guarded(check_numbered, res, args.cli, os.path.abspath(args.sample), work, res, RENDER_MAX_PAGES)
        if args.example:
            guarded(check_example, res, args.example, os.path.abspath(args.sample), work, res)
        return report([res], args.mode)

    if args.mode == "fixtures":
        inputs = os.path.join(work, "inputs")
        os.makedirs(inputs, exist_ok=True)
        status, out, err = run([args.write_fixtures, inputs])
        if status != 0:
            print("e2e fixtures: %s failed: %s" % (args.write_fixtures, clip(err + out)))
            return 1
        jobs = []
        for name in sorted(os.listdir(inputs)):
            res = Result(name)
            jobs.append((check_numbered, res, (args.cli, os.path.join(inputs, name), work, res, RENDER_MAX_PAGES)))
        return report(parallel(jobs), args.mode)

    if not args.corpus or not os.path.isfile(os.path.join(args.corpus, "MANIFEST.tsv")):
        print("e2e %s: skipped, no corpus at %s" % (args.mode, args.corpus))
        return SKIP
    corpus = os.path.abspath(args.corpus)
    rows = read_manifest(corpus)
    if args.only:
        rows = [r for r in rows if r["file"] in args.only]
    jobs = []
    if args.mode == "corpus-number":
        for row in rows:
            if row["expected"] == "number":
                res = Result(row["file"])
                jobs.append((check_numbered, res, (args.cli, os.path.join(corpus, row["file"]), work, res)))
    elif args.mode == "corpus-refuse":
        for row in rows:
            if row["expected"] == "refuse":
                res = Result(row["file"])
                jobs.append((check_refused, res, (args.cli, os.path.join(corpus, row["file"]), work, row, res)))
    else:
        wanted = dict(RENDER_FILES)
        for row in rows:
            if row["file"] in wanted:
                res = Result(row["file"])
                jobs.append((check_numbered, res, (args.cli, os.path.join(corpus, row["file"]), work, res,
                                                   wanted[row["file"]], False)))
    if not jobs:
        print("e2e %s: no files to check in %s" % (args.mode, corpus))
        return 1
    return report(parallel(jobs), args.mode)


if __name__ == "__main__":
    sys.exit(main())
