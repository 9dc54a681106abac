#!/usr/bin/env python3
"""numbering.py - end-to-end checks of the tool's numbering as documents are numbered.

Runs the real folimark tool (in its default layout, or with --rebuild) on PDF files written
here and checks the outputs with independent readers only:

  thesis  a two-sided thesis of 111 pages, 12 of front matter, numbered in one command:
          no label on the cover, ii ... xii, then "Page 1 of 99" in the outer corners, with
          page labels to match (pdftotext, pdftotext -bbox, pdftoppm, qpdf --json, qpdf
          --check); and
          a thesis that has page labels of its own, numbered without --page-labels, which
          keeps them and warns that they differ.
  bates   a production of five files, 1,022 pages, as ABC-000001 ... ABC-001022 in one run
          with --continue, a log and page labels (pdftotext on every page, the CSV log,
          qpdf --json); then a run whose third file fails, which stops there (the JSON log
          says where) and writes nothing after it.
  look    a background box and opacity, in renderings (pdftoppm): a white box behind a black
          label on a dark band, and half-opaque labels and boxes.

Exit status 0 when every check passes, 1 otherwise, with each failure and the command that
shows it.
"""

import argparse
import csv
import json
import os
import re
import shlex
import subprocess
import sys

# The shared helpers of e2e.py, imported without leaving compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Checks, read_pgm, run, write_objects  # noqa: E402


def write_pdf(path, pages, width=595, height=842, catalog="", band=None):
    """Writes a PDF of `pages` pages of body text in Times (one line, "Body text K"), with
    catalog entries `catalog`; band (a grey level 0..1) fills the lowest 80 points."""
    objs = ["<< /Type /Catalog /Pages 2 0 R %s>>" % catalog,
            "<< /Type /Pages /Count %d /Kids [%s] >>" % (
                pages, " ".join("%d 0 R" % (4 + 2 * i) for i in range(pages))),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"]
    for i in range(pages):
        content = ""
        if band is not None:
            content += "%g g 0 0 %d 80 re f 0 g\n" % (band, width)
        content += "BT /F1 14 Tf 72 %d Td (Body text %d) Tj ET\n" % (height - 100, i + 1)
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font "
                    "<< /F1 3 0 R >> >> /Contents %d 0 R >>" % (width, height, 5 + 2 * i))
        objs.append("<< /Length %d >>\nstream\n%sendstream" % (len(content), content))
    write_objects(path, objs)


def tool(cli, layout, args):
    """Runs the tool with args (and --rebuild for that layout): (status, stderr, command)."""
    cmd = [cli] + (["--rebuild"] if layout == "rebuild" else []) + args
    status, _, err = run(cmd)
    return status, err, " ".join(shlex.quote(c) for c in cmd)


def page_texts(path):
    """The text pdftotext finds on each page, as lists of non-empty lines."""
    _, out, _ = run(["pdftotext", "-layout", path, "-"])
    return [[line.strip() for line in page.splitlines() if line.strip()] for page in out.split("\f")[:-1]]


def printed(path):
    """Each page's text besides its body line, joined by spaces ("" for none)."""
    return [" ".join(line for line in lines if not line.startswith("Body text")) for lines in page_texts(path)]


def label_boxes(path, below):
    """Per page, the horizontal extent (xmin, xmax) of the words whose top lies below
    `below` points from the page's top (the label's), or None."""
    _, out, _ = run(["pdftotext", "-bbox", path, "-"])
    boxes = []
    for page in re.findall(r"<page [^>]*>(.*?)</page>", out, re.S):
        xs = [(float(a), float(b)) for a, y, b in re.findall(
            r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)"', page) if float(y) > below]
        boxes.append((min(x[0] for x in xs), max(x[1] for x in xs)) if xs else None)
    return boxes


def page_labels(path):
    """The page labels qpdf reads: [(index, style, prefix, start)]."""
    _, out, _ = run(["qpdf", "--json", "--json-key=pagelabels", path])
    return [(e["index"], e["label"].get("/S"), e["label"].get("/P", "u:")[2:], e["label"].get("/St", 1))
            for e in json.loads(out)["pagelabels"]]


def qpdf_clean(path):
    status, out, err = run(["qpdf", "--check", path])
    return status == 0 and "WARNING" not in out + err


def roman(n):
    digits = [(1000, "m"), (900, "cm"), (500, "d"), (400, "cd"), (100, "c"), (90, "xc"), (50, "l"),
              (40, "xl"), (10, "x"), (9, "ix"), (5, "v"), (4, "iv"), (1, "i")]
    text = ""
    for value, d in digits:
        while n >= value:
            text, n = text + d, n - value
    return text


def check_thesis(cli, layout, work, c):
    src = os.path.join(work, "thesis.pdf")
    out = os.path.join(work, "thesis-numbered.pdf")
    write_pdf(src, 111)
    status, err, cmd = tool(cli, layout, ["-p", "bottom-outside", "--page-labels", "--pages", "2-12", "--start",
                                          "2", "-f", "{n:roman}", "--pages", "13-z", "-f",
                                          "Page {n} of {last}", src, out])
    if not c.expect(status == 0 and err == "", "the thesis run: status %d, %s" % (status, err.strip()), cmd):
        return
    c.expect(qpdf_clean(out), "qpdf --check finds fault with the thesis", "qpdf --check " + out)
    want = [""] + [roman(n) for n in range(2, 13)] + ["Page %d of 99" % n for n in range(1, 100)]
    got = printed(out)
    bad = [k + 1 for k in range(111) if k >= len(got) or got[k] != want[k]]
    c.expect(not bad, "pages printed wrongly: %s (page %d shows %r, not %r)" % (
        bad[:10], bad[0], got[bad[0] - 1] if bad[0] <= len(got) else None, want[bad[0] - 1]) if bad else "",
             "pdftotext -layout " + out + " -")
    # Outer corners: right on odd (right-hand) pages, left on even ones, m = 3% of 595 from
    # the edge.
    m = 0.03 * 595
    boxes = label_boxes(out, 842 - 60)
    wrong = []
    for k, box in enumerate(boxes[1:], start=2):
        if box is None:
            wrong.append((k, "no label"))
        elif k % 2 == 1 and abs(595 - m - box[1]) > 1.5:
            wrong.append((k, "right edge at %.1f, not %.1f" % (box[1], 595 - m)))
        elif k % 2 == 0 and abs(m - box[0]) > 1.5:
            wrong.append((k, "left edge at %.1f, not %.1f" % (box[0], m)))
    c.expect(not wrong, "labels not in the outer corners: %s" % wrong[:6], "pdftotext -bbox " + out + " -")
    # Rendered, the label darkens the outer bottom corner and leaves the inner one as the
    # input has it: pages 13 (right-hand) and 14 (left-hand), at 72 dpi.
    for page, outer in ((13, "right"), (14, "left")):
        prefix = os.path.join(work, "thesis-%d" % page)
        subprocess.run(["pdftoppm", "-r", "72", "-gray", "-f", str(page), "-l", str(page), "-singlefile", out,
                        prefix], check=True)
        w, h, px = read_pgm(prefix + ".pgm")
        corner = {side: min(px[y * w + x] for y in range(h - 40, h) for x in cols)
                  for side, cols in (("left", range(0, w // 3)), ("right", range(w - w // 3, w)))}
        inner = "left" if outer == "right" else "right"
        c.expect(corner[outer] < 100 and corner[inner] == 255,
                 "page %d renders its bottom corners as %s; the label belongs in the %s one" % (page, corner, outer),
                 "pdftoppm -r 72 -gray -f %d -l %d %s" % (page, page, out))
    labels = page_labels(out)
    c.expect(labels == [(0, "/D", "", 1), (1, "/r", "", 2), (12, "/D", "", 1)],
             "page labels %s, not 1 on the cover, ii ... xii, then 1 ... 99" % labels,
             "qpdf --json --json-key=pagelabels " + out)

    # A thesis with labels of its own (hyperref's i ... xii, 1 ... 99) keeps them without
    # --page-labels, and is told where the printed numbers differ.
    own = os.path.join(work, "hyperref.pdf")
    kept = os.path.join(work, "hyperref-numbered.pdf")
    write_pdf(own, 111, catalog="/PageLabels << /Nums [0 << /S /r >> 12 << /S /D >>] >> ")
    status, err, cmd = tool(cli, layout, ["--skip", "12", "--start", "5", "-f", "Page {n} of {last} [{label}]",
                                          own, kept])
    c.expect(status == 0 and "warning: the printed numbers differ from the document's page labels on "
             "pages 13-111 (page 13 is printed 5 but labelled '1'" in err,
             "the labels' difference is not told: %s" % err.strip(), cmd)
    c.expect(page_labels(kept) == [(0, "/r", "", 1), (12, "/D", "", 1)], "the document's page labels changed",
             "qpdf --json --json-key=pagelabels " + kept)
    c.expect(printed(kept)[12] == "Page 5 of 103 [1]" and printed(kept)[-1] == "Page 103 of 103 [99]",
             "pages 13 and 111 do not show Page 5 of 103 [1] and Page 103 of 103 [99], the document's "
             "own labels in brackets", "pdftotext -layout " + kept + " -")


def check_bates(cli, layout, work, c):
    sizes = [300, 250, 200, 150, 122]
    inputs = []
    for k, n in enumerate(sizes):
        inputs.append(os.path.join(work, "vol%d.pdf" % (k + 1)))
        write_pdf(inputs[-1], n, width=612, height=792)
    prod = os.path.join(work, "prod")
    log = os.path.join(work, "bates.csv")
    status, err, cmd = tool(cli, layout, ["--continue", "-f", "ABC-{n:06}", "--page-labels", "--log", log,
                                          "--out-dir", prod] + inputs)
    if not c.expect(status == 0, "the production run: status %d, %s" % (status, err.strip()), cmd):
        return
    seen = []
    for path in inputs:
        seen += printed(os.path.join(prod, os.path.basename(path)))
    want = ["ABC-%06d" % n for n in range(1, 1023)]
    c.expect(seen == want, "the numbers are not ABC-000001 ... ABC-001022 without a gap (first "
             "difference at %d)" % next((k for k in range(min(len(seen), len(want))) if seen[k] != want[k]),
                                         min(len(seen), len(want))), "pdftotext -layout " + prod + "/vol1.pdf -")
    with open(log, newline="") as f:
        rows = list(csv.DictReader(f))
    first, expected = 1, []
    for path, n in zip(inputs, sizes):
        expected.append([path, os.path.join(prod, os.path.basename(path)), str(n), str(first),
                         str(first + n - 1), "numbered"])
        first += n
    got = [[r["input"], r["output"], r["pages"], r["first"], r["last"], r["outcome"]] for r in rows]
    c.expect(got == expected, "the log says %s, not %s" % (got, expected), "cat " + log)
    labels = page_labels(os.path.join(prod, "vol5.pdf"))
    c.expect(labels == [(0, "/D", "000", 901), (99, "/D", "00", 1000)],
             "the last volume's page labels are %s, not 000901 ... 001022" % labels,
             "qpdf --json --json-key=pagelabels " + prod + "/vol5.pdf")
    for path in inputs:
        done = os.path.join(prod, os.path.basename(path))
        c.expect(qpdf_clean(done), "qpdf --check finds fault with " + done, "qpdf --check " + done)

    # A file that fails stops the numbers running on: the files after it are not written,
    # and the log says where the run stopped.
    broken = os.path.join(work, "vol3-broken", "vol3.pdf")
    os.makedirs(os.path.dirname(broken), exist_ok=True)
    with open(broken, "wb") as f:
        f.write(b"not a PDF at all\n")
    stopped = os.path.join(work, "stopped")
    jlog = os.path.join(work, "bates.json")
    status, err, cmd = tool(cli, layout, ["--continue", "-f", "ABC-{n:06}", "--log", jlog, "--out-dir", stopped,
                                          inputs[0], inputs[1], broken, inputs[3], inputs[4]])
    c.expect(status == 1 and "folimark: --continue stops at %s: 2 files after it are not numbered, so that "
             "the numbers stay gapless; the numbering ends at 550" % broken in err,
             "the stop is not told: status %d, %s" % (status, err.strip()), cmd)
    with open(jlog) as f:
        records = [json.loads(line) for line in f]
    c.expect([(r["outcome"], r["first"], r["last"], r["cause"]) for r in records] ==
             [("numbered", 1, 300, None), ("numbered", 301, 550, None), ("failed", None, None, "not_pdf"),
              ("skipped", None, None, None), ("skipped", None, None, None)],
             "the JSON log says %s" % records, "cat " + jlog)
    c.expect(not os.path.exists(os.path.join(stopped, "vol4.pdf")), "a file after the failure was numbered",
             "ls " + stopped)


def rendered(path, work, name):
    """Page 1 of path in grey at 72 dpi: (width, height, pixels)."""
    prefix = os.path.join(work, name)
    subprocess.run(["pdftoppm", "-r", "72", "-gray", "-f", "1", "-l", "1", "-singlefile", path, prefix],
                   check=True)
    return read_pgm(prefix + ".pgm")


def bright_extent(pixels, width, rows, level):
    """The columns and rows (x0, x1, y0, y1) of pixels brighter than level within rows."""
    hits = [(x, y) for y in rows for x in range(width) if pixels[y * width + x] > level]
    if not hits:
        return None
    return (min(h[0] for h in hits), max(h[0] for h in hits), min(h[1] for h in hits), max(h[1] for h in hits))


def check_look(cli, layout, work, c):
    dark = os.path.join(work, "dark.pdf")
    write_pdf(dark, 1, width=400, height=400, band=0.1)
    # A white box behind a black label on the dark band: "88" at 20 pt is 22.24 points wide,
    # centred; the box adds 4 on each side and reaches from the descender to the ascender.
    boxed = os.path.join(work, "boxed.pdf")
    status, err, cmd = tool(cli, layout, ["-f", "88", "-s", "20", "--background", "#ffffff", "--padding", "4",
                                          dark, boxed])
    if not c.expect(status == 0, "the boxed run: status %d, %s" % (status, err.strip()), cmd):
        return
    w, h, px = rendered(boxed, work, "boxed-" + layout)
    _, _, plain = rendered(dark, work, "dark-" + layout)
    band = range(h - 80, h)
    c.expect(bright_extent(plain, w, band, 128) is None, "the dark band is not dark", "pdftoppm -gray " + dark)
    ext = bright_extent(px, w, band, 200)
    m, s = 12, 20
    want = ((400 - 22.24) / 2 - 4, (400 + 22.24) / 2 + 4, 400 - (m + 0.24 * s + 0.718 * s + 4),
            400 - (m + 0.24 * s - 0.207 * s - 4))
    c.expect(ext is not None and all(abs(a - b) <= 2 for a, b in zip(ext, want)),
             "the white box spans %s, not about %s" % (ext, tuple(round(v) for v in want)),
             "pdftoppm -r 72 -gray " + boxed)
    if ext:
        inside = [px[y * w + x] for y in range(ext[2] + 1, ext[3]) for x in range(ext[0] + 1, ext[1])]
        c.expect(min(inside) < 60, "the black label does not show on its box", "pdftoppm -r 72 -gray " + boxed)

    # Half-opaque: a black label on white shows mid grey, and a white box on the dark band
    # half as bright as white.
    white = os.path.join(work, "white.pdf")
    write_pdf(white, 1, width=400, height=400)
    for opacity, darkest in (("1", (0, 40)), ("0.5", (110, 150))):
        faint = os.path.join(work, "faint.pdf")
        status, err, cmd = tool(cli, layout, ["-f", "HH", "-s", "60", "--opacity", opacity, white, faint])
        _, _, px = rendered(faint, work, "faint-" + layout)
        low = min(px[y * w + x] for y in range(h - 90, h) for x in range(w))
        c.expect(status == 0 and darkest[0] <= low <= darkest[1],
                 "at opacity %s the label's darkest pixel is %d, not %d..%d" % (opacity, low, *darkest), cmd)
    veiled = os.path.join(work, "veiled.pdf")
    status, err, cmd = tool(cli, layout, ["-f", "88", "-s", "20", "--background", "#ffffff", "--padding", "4",
                                          "--opacity", "0.5", "-c", "#ffffff", dark, veiled])
    _, _, px = rendered(veiled, work, "veiled-" + layout)
    centre = px[int(want[2] + 3) * w + int(want[0] + 3)]
    c.expect(status == 0 and 120 <= centre <= 160,
             "a half-opaque white box on the dark band shows %d, not about 140" % centre, cmd)


MODES = {"thesis": check_thesis, "bates": check_bates, "look": check_look}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", required=True)
    ap.add_argument("--rebuild", action="store_true")
    ap.add_argument("--work", required=True)
    ap.add_argument("modes", nargs="*", default=sorted(MODES))
    args = ap.parse_args()
    layout = "rebuild" if args.rebuild else "default"
    failed = 0
    for mode in args.modes:
        work = os.path.join(args.work, "numbering-%s-%s" % (mode, layout))
        os.makedirs(work, exist_ok=True)
        c = Checks()
        MODES[mode](args.cli, layout, work, c)
        print("%s (%s): %s" % (mode, layout, "ok" if not c.failures else "FAILED"))
        for f in c.failures:
            print("  " + f)
        failed += bool(c.failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
