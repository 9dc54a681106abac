#!/usr/bin/env python3
"""fonts.py - end-to-end checks of the tool's label fonts over scripts and kinds of font.

Runs the real folimark tool (in its default layout, or with --rebuild) on a three-page PDF
written here, once for each row of a table of labels in many scripts (Latin beyond Latin-1,
Greek, Cyrillic, CJK, Arabic, Hebrew, Devanagari, Thai) and fonts (a standard font, an
installed family, a font file, faces of .ttc collections (one with CID-keyed CFF outlines),
and the tool's own choice), and checks each output with independent readers only:

  pdffonts          the label font is embedded as a subset (a CID font whose name has a
                    six-capital tag), or for a standard font not embedded;
  pdftotext, mutool the label comes back as typed (for a right-to-left label in the visual
                    order these extractors give such a line: poppler's words right to left,
                    MuPDF's characters right to left);
  rendering         the label's ink, drawn by pdftoppm and by mutool, has the size of
                    HarfBuzz's own rendering of the same text in the same font (hb-view) and
                    matches it pixel by pixel;
  qpdf --check      the output is sound;

that a label no font can write is a usage error that names the character, and that a
document that claims PDF/A gets its Latin-1 label in an embedded font (Liberation Sans)
without the warning that the claim no longer holds, which --font Helvetica brings back.

Exit status 0 when every check passes, 1 otherwise, with each failure and the command that
shows it.
"""

import argparse
import os
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Checks, read_pgm, run  # noqa: E402
from numbering import write_pdf  # noqa: E402

DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
LOBSTER = "/usr/share/fonts/opentype/lobster/lobster.otf"  # CFF outlines, with ligatures
# CID-keyed CFF outlines, in a collection (face 2: Noto Sans CJK SC)
NOTO_CJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"

# The label's size in points, and the resolution the checks render at.
SIZE = 40
DPI = 144
# The rows: what the label is in, its format, the --font given (None: the tool's choice),
# what kind of font that is, and whether the script runs right to left.
CASES = [
    ("Latin beyond Latin-1", "Strana {n} – Łódź č", "DejaVu Sans", "family", False),
    ("Greek", "Σελίδα {n}", DEJAVU, "file", False),
    ("Latin, CFF outlines and an ffi ligature", "Strana {n} – Łódź ffi", LOBSTER, "file", False),
    ("Cyrillic", "Стр. {n}", "DejaVu Sans:bold", "family", False),
    ("Cyrillic, the tool's choice", "Страница {n}", None, "chosen", False),
    ("CJK", "第 {n} 页", WQY + "#1", "ttc face", False),
    ("CJK", "第 {n} 頁", "WenQuanYi Micro Hei", "family", False),
    ("CJK, CID-keyed CFF outlines", "第 {n} 页", NOTO_CJK + "#2", "ttc face", False),
    ("Arabic", "صفحة {n}", "DejaVu Sans", "family", True),
    ("Hebrew", "עמוד {n}", DEJAVU, "file", True),
    ("Devanagari", "पृष्ठ {n}", "Lohit Devanagari", "family", False),
    ("Thai", "หน้า {n}", "Garuda", "family", False),
    ("Latin-1", "Seite {n} – Müller", "Times-Bold", "standard", False),
    ("Latin-1", "Page {n}", "Courier", "standard", False),
    ("Greek and symbols", "Σελιδα {n} ≤ ∞ α→β", "Symbol", "standard", False),
    ("Dingbats", "✈ ✂ ❤ ★ ❶ ➔", "ZapfDingbats", "standard", False),
]
# The page the text and renderings are checked on, and the label it gets.
PAGE = 2


def font_file(given):
    """The file and face index a --font value names (fc-match for a family)."""
    if given.startswith("/"):
        path, _, index = given.partition("#")
        return path, int(index or 0)
    code, out, _ = run(["fc-match", "-f", "%{file}\n%{index}", given])
    path, index = out.split("\n")
    return path, int(index)


def ink_box(pgm, top):
    """(x0, y0, x1, y1) of the pixels darker than mid-grey from row `top` down; None when
    there are none."""
    w, h, px = pgm
    xs, ys = [], []
    for y in range(top, h):
        row = px[y * w:(y + 1) * w]
        for x, v in enumerate(row):
            if v < 128:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def crop(pgm, box):
    w, _, px = pgm
    x0, y0, x1, y1 = box
    return [px[y * w + x] for y in range(y0, y1) for x in range(x0, x1)]


def same_ink(ours, ref, top, checks, what, command):
    """Checks that the ink of `ours` below row `top` has the size of all the ink of `ref`
    (within 2 pixels) and differs from it by little, pixel by pixel."""
    a, b = ink_box(ours, top), ink_box(ref, 0)
    checks.expect(a is not None, "%s: no label drawn" % what, command)
    if a is None or b is None:
        return
    aw, ah, bw, bh = a[2] - a[0], a[3] - a[1], b[2] - b[0], b[3] - b[1]
    checks.expect(abs(aw - bw) <= 2 and abs(ah - bh) <= 2,
                  "%s: label ink %dx%d, HarfBuzz's %dx%d" % (what, aw, ah, bw, bh), command)
    # The two inks, aligned at their boxes' corners give or take a pixel (the engines place
    # a glyph's edge on the pixel grid each its own way); the share of pixels that one draws
    # dark and the other light.
    w, h = min(aw, bw) - 2, min(ah, bh) - 2
    pb = crop(ref, (b[0] + 1, b[1] + 1, b[0] + 1 + w, b[1] + 1 + h))
    differ = 1.0
    for dx in (0, 1, 2):
        for dy in (0, 1, 2):
            pa = crop(ours, (a[0] + dx, a[1] + dy, a[0] + dx + w, a[1] + dy + h))
            bad = sum(1 for p, q in zip(pa, pb) if (p < 64) != (q < 64) and abs(p - q) > 128)
            differ = min(differ, bad / max(1, w * h))
    checks.expect(differ < 0.02, "%s: %.1f%% of the label's pixels differ from HarfBuzz's" %
                  (what, 100 * differ), command)


def visual(text, rtl):
    """The label as the extractors give it: as typed, or for a right-to-left label the
    (poppler, MuPDF) visual forms."""
    if not rtl:
        return text, text
    return " ".join(reversed(text.split(" "))), text[::-1]


def check_case(cli, work, pdf, case, rebuild, checks):
    script, fmt, font, kind, rtl = case
    out = os.path.join(work, "out.pdf")
    cmd = [cli, "-s", str(SIZE), "-f", fmt] + (["--font", font] if font else []) + \
        (["--rebuild"] if rebuild else []) + [pdf, out]
    shown = " ".join(shlex.quote(c) for c in cmd)
    what = "%s in %s (%s)" % (script, font or "the chosen font", kind)
    code, _, err = run(cmd)
    checks.expect(code == 0, "%s: exit %d: %s" % (what, code, err), shown)
    if code != 0:
        return
    checks.expect((font is None) == ("label font:" in err),
                  "%s: the chosen font named on standard error or not: %r" % (what, err), shown)
    label = fmt.replace("{n}", str(PAGE))
    _, fonts, _ = run(["pdffonts", "-f", str(PAGE), "-l", str(PAGE), out])
    # The page's own font is Times-Roman; the label's is the other one.
    rows = [r.split() for r in fonts.splitlines()[2:] if not r.startswith("Times-Roman ")]
    checks.expect(len(rows) == 1, "%s: not one label font: %s" % (what, fonts), shown)
    row = rows[0] if rows else [""] * 9
    if kind == "standard":
        checks.expect(row[:3] == [font, "Type", "1"] and row[4] == "no",
                      "%s: not the standard font, unembedded: %s" % (what, fonts), shown)
    else:
        tagged = len(row[0]) > 7 and row[0][6] == "+" and row[0][:6].isupper()
        # A CID-keyed CFF is embedded bare, other CFF outlines in their OpenType file.
        kind_of = ["CID", "Type", "0C", "(OT)"] if font == LOBSTER else \
            ["CID", "Type", "0C"] if (font or "").startswith(NOTO_CJK) else ["CID", "TrueType"]
        at = 1 + len(kind_of)
        checks.expect(tagged and row[1:at] == kind_of and row[at + 1:at + 3] == ["yes", "yes"],
                      "%s: not an embedded subset: %s" % (what, fonts), shown)
    want_poppler, want_mupdf = visual(label, rtl)
    _, text, _ = run(["pdftotext", "-f", str(PAGE), "-l", str(PAGE), out, "-"])
    plain = text.replace("\u202b", "").replace("\u202c", "")
    if script.startswith("CJK") or script == "Dingbats":
        # poppler takes the gap beside an ideograph as no word break, as CJK text has none,
        # and a space between dingbats, a quarter of their width, as none either.
        plain, want_poppler = plain.replace(" ", ""), want_poppler.replace(" ", "")
    checks.expect(want_poppler in plain, "%s: pdftotext gives %r, not %r" % (what, plain,
                  want_poppler), shown)
    _, text, _ = run(["mutool", "draw", "-F", "txt", "-o", "-", out, str(PAGE)])
    checks.expect(want_mupdf in text, "%s: mutool gives %r, not %r" % (what, text, want_mupdf),
                  shown)
    code, check, _ = run(["qpdf", "--check", out])
    checks.expect(code == 0, "%s: qpdf --check: %s" % (what, check), shown)
    if kind == "chosen":
        return
    if kind == "standard":
        check_standard_rendering(out, work, checks, what, shown)
        return
    # HarfBuzz's rendering of the same text and font, and ours by both engines.
    ref_pdf = os.path.join(work, "hb.pdf")
    path, index = font_file(font)
    run(["hb-view", "--font-file=" + path, "--face-index=%d" % index,
         "--font-size=%d" % SIZE, "--margin=8", "-O", "pdf", "-o", ref_pdf, label])
    run(["pdftoppm", "-r", str(DPI), "-gray", "-singlefile", ref_pdf,
         os.path.join(work, "hb")])
    ref = read_pgm(os.path.join(work, "hb.pgm"))
    run(["pdftoppm", "-r", str(DPI), "-gray", "-f", str(PAGE), "-l", str(PAGE), "-singlefile",
         out, os.path.join(work, "ours")])
    # The body text stands near the top; the label's band is the lowest quarter.
    ours = read_pgm(os.path.join(work, "ours.pgm"))
    same_ink(ours, ref, ours[1] * 3 // 4, checks, what + ", pdftoppm", shown)
    run(["mutool", "draw", "-q", "-r", str(DPI), "-c", "gray", "-o",
         os.path.join(work, "mu.pgm"), out, str(PAGE)])
    mu = read_pgm(os.path.join(work, "mu.pgm"))
    same_ink(mu, ref, mu[1] * 3 // 4, checks, what + ", mutool", shown)


def check_standard_rendering(out, work, checks, what, shown):
    """A standard font is not embedded, so each engine draws it with its own copy: the label
    on page PAGE drawn by mutool matches pdftoppm's drawing, and stands centred on the page
    (its place comes from the font's widths, so wrong widths move it off the centre)."""
    run(["pdftoppm", "-r", str(DPI), "-gray", "-f", str(PAGE), "-l", str(PAGE), "-singlefile",
         out, os.path.join(work, "ours")])
    ours = read_pgm(os.path.join(work, "ours.pgm"))
    w, h, px = ours
    top = h * 3 // 4
    band = (w, h - top, px[top * w:])
    run(["mutool", "draw", "-q", "-r", str(DPI), "-c", "gray", "-o",
         os.path.join(work, "mu.pgm"), out, str(PAGE)])
    mu = read_pgm(os.path.join(work, "mu.pgm"))
    same_ink(mu, band, mu[1] * 3 // 4, checks, what + ", mutool against pdftoppm", shown)
    box = ink_box(band, 0)
    if box is None:
        return
    # Within 3 points: the ink's side bearings are not part of the centred advance.
    off = abs((box[0] + box[2]) / 2 - w / 2) * 72 / DPI
    checks.expect(off <= 3, "%s: the label stands %.1f pt off the page's centre" % (what, off),
                  shown)


def claim_pdfa(path):
    """Appends to the PDF at path an update that gives its catalog XMP metadata claiming
    PDF/A-2b."""
    with open(path, "rb") as f:
        data = f.read()
    prev = int(data[data.rindex(b"startxref") + 9:].split()[0])
    size = int(data[data.rindex(b"/Size") + 5:].split()[0])
    xmp = ('<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/'
           '02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.'
           'org/pdfa/ns/id/" pdfaid:part="2" pdfaid:conformance="B"/></rdf:RDF></x:xmpmeta>')
    objs = {size: "<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n%s\nendstream" %
            (len(xmp) + 1, xmp),
            1: "<< /Type /Catalog /Pages 2 0 R /Metadata %d 0 R >>" % size}
    out = data
    at = {}
    for num, body in objs.items():
        at[num] = len(out)
        out += ("%d 0 obj\n%s\nendobj\n" % (num, body)).encode()
    xref = len(out)
    out += b"xref\n1 1\n%010d 00000 n \n%d 1\n%010d 00000 n \n" % (at[1], size, at[size])
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        size + 1, prev, xref)
    with open(path, "wb") as f:
        f.write(out)


def check_pdfa(cli, work, pdf, rebuild, checks):
    """A PDF/A input: the Latin-1 label embedded, no warning; with --font Helvetica, the
    standard font and (in the update, which keeps the claim) the warning."""
    out = os.path.join(work, "pdfa-out.pdf")
    for font, embedded in [(None, True), ("Helvetica", False)]:
        cmd = [cli, "-f", "Page {n}"] + (["--font", font] if font else []) + \
            (["--rebuild"] if rebuild else []) + [pdf, out]
        shown = " ".join(shlex.quote(c) for c in cmd)
        code, _, err = run(cmd)
        _, fonts, _ = run(["pdffonts", "-f", "1", "-l", "1", out])
        label = [r for r in fonts.splitlines()[2:] if not r.startswith("Times-Roman ")]
        ok = len(label) == 1 and (("+LiberationSans" in label[0] and " yes yes " in label[0])
                                  if embedded else label[0].startswith("Helvetica "))
        checks.expect(code == 0 and ok, "PDF/A input: exit %d, fonts %s" % (code, fonts), shown)
        warned = "claims PDF/A" in err
        checks.expect(warned == (not embedded and not rebuild),
                      "PDF/A input: warning %r" % err, shown)


def hex_text(text):
    """A PDF text string in UTF-16BE, as hex."""
    return "<FEFF" + text.encode("utf-16-be").hex().upper() + ">"


# The page labels of the {label} rows' input: "Стр. 1", "Стр. 2", then "A-1".
LABELLED = "/PageLabels << /Nums [0 << /S /D /P %s >> 2 << /S /D /P (A-) >>] >> " % \
    hex_text("Стр. ")


def check_placeholder_texts(cli, work, rebuild, checks):
    """Characters that {label} and {file} bring: a file name's are known before any file is
    read, so one that the font lacks is a usage error naming the file, and without --font
    the chosen font has them; a page label's are known once the document is read, so
    without --font a font is chosen for them, and with a font that lacks them the label is
    drawn with a warning that names the character and the pages."""
    layout = ["--rebuild"] if rebuild else []
    labelled = os.path.join(work, "labelled.pdf")
    write_pdf(labelled, 3, catalog=LABELLED)
    named = os.path.join(work, "Łódź.pdf")
    write_pdf(named, 3)
    other = os.path.join(work, "plain.pdf")
    write_pdf(other, 3)
    # A file name that is not UTF-8: the byte 0xE9, "é" as WinAnsi reads it.
    latin1 = os.path.join(work, "caf\udce9.pdf")
    write_pdf(latin1, 3)
    out = os.path.join(work, "texts-out.pdf")
    batch = os.path.join(work, "texts-batch")
    # (what, arguments before the files, files, exit status, words standard error must
    # hold, the text of page 2 (None: no output may be written))
    rows = [
        ("{label} without --font", ["-f", "{label}"], [labelled, out], 0,
         ["label font: ", "for the page labels that {label} draws"], "Стр. 2"),
        ("{label} in Helvetica", ["--font", "Helvetica", "-f", "{label}"], [labelled, out], 0,
         ["page label of page 1, 'Стр. 1'", "'С' (U+0421)", "font Helvetica lacks",
          "pages 1-2 show such characters as '?'"], "???. 2"),
        ("{label} in a font that has it", ["--font", DEJAVU, "-f", "{label}"],
         [labelled, out], 0, [], "Стр. 2"),
        ("{file} in Times-Roman", ["--font", "Times-Roman", "-f", "{file} {n}"], [named, out],
         2, ["'Ł' (U+0141) is not in the font Times-Roman", "the name of " + named], None),
        ("{file} without --font", ["-f", "{file} {n}"], [named, out], 0, ["label font: "],
         "Łódź 2"),
        ("{file} in a batch", ["--font", "Courier", "-f", "{file}", "--out-dir", batch],
         [other, named], 2, ["'Ł' (U+0141)", "the name of " + named], None),
        ("{file} not UTF-8, in an embedded font", ["-f", "Стр {file}"], [latin1, out], 0,
         ["label font: "], "Стр café"),
    ]
    for what, args, files, status, says, page2 in rows:
        for f in (out, os.path.join(batch, "plain.pdf")):
            if os.path.exists(f):
                os.remove(f)
        cmd = [cli] + layout + args + files
        shown = " ".join(shlex.quote(c) for c in cmd)
        code, _, err = run(cmd)
        checks.expect(code == status and all(w in err for w in says),
                      "%s: exit %d (not %d), %r" % (what, code, status, err), shown)
        written = out if "--out-dir" not in args else os.path.join(batch, "plain.pdf")
        if page2 is None:
            checks.expect(not os.path.exists(written), "%s: output written" % what, shown)
            continue
        if code != 0:
            continue
        _, text, _ = run(["pdftotext", "-f", "2", "-l", "2", written, "-"])
        checks.expect(page2 in text, "%s: pdftotext gives %r, not %r" % (what, text, page2),
                      shown)
        code, check, _ = run(["qpdf", "--check", written])
        checks.expect(code == 0, "%s: qpdf --check: %s" % (what, check), shown)
    return len(rows)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rebuild", action="store_true")
    args = ap.parse_args()
    work = os.path.join(args.work, "fonts-rebuild" if args.rebuild else "fonts")
    os.makedirs(work, exist_ok=True)
    pdf = os.path.join(work, "in.pdf")
    write_pdf(pdf, 3)
    checks = Checks()
    for case in CASES:
        check_case(args.cli, work, pdf, case, args.rebuild, checks)
    # A character no font of the kind asked for has is a usage error that names it.
    refused = [("Стр. {n}", "Helvetica", "'С' (U+0421) is not in the font Helvetica"),
               ("第 {n} 页", DEJAVU, "'第' (U+7B2C) is not in the font DejaVuSans"),
               ("{n}", "/nonexistent.ttf", "cannot read the font file"),
               ("Page {n}", "Symbol", "'P' (U+0050) is not in the font Symbol, a standard "
                "font that writes Greek letters and mathematical symbols only"),
               ("✈ {n}", "ZapfDingbats", "'-' (U+002D) is not in the font ZapfDingbats, a "
                "standard font that writes dingbats (no letters or digits) only"),
               ("✈ ❨", "ZapfDingbats", "'❨' (U+2768) is not in the font ZapfDingbats")]
    for fmt, font, says in refused:
        cmd = [args.cli, "--font", font, "-f", fmt, pdf, os.path.join(work, "refused.pdf")]
        code, _, err = run(cmd)
        checks.expect(code == 2 and says in err and not os.path.exists(
            os.path.join(work, "refused.pdf")), "refused font: exit %d, %r" % (code, err),
            " ".join(shlex.quote(c) for c in cmd))
    pdfa = os.path.join(work, "pdfa.pdf")
    write_pdf(pdfa, 2)
    claim_pdfa(pdfa)
    check_pdfa(args.cli, work, pdfa, args.rebuild, checks)
    rows = len(CASES) + len(refused) + 2 + \
        check_placeholder_texts(args.cli, work, args.rebuild, checks)
    for f in checks.failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (rows - len(checks.failures), len(checks.failures)))
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
