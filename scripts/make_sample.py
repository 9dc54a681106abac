#!/usr/bin/env python3
"""make_sample.py - writes examples/sample.pdf, the multi-page PDF that the quick start numbers.

The file is built from scratch with the standard library only (zlib for the Flate streams):
six pages of text in the standard Helvetica and Times fonts, with a mix of page shapes that a
numbering tool has to get right:

  1-3  A4 portrait, resources inherited from the page tree node
  4    A4 portrait MediaBox shown as landscape through /Rotate 90 (text drawn sideways)
  5    A4 landscape MediaBox [0 0 841.89 595.276]
  6    US Letter portrait with its own resources and a two-part /Contents array

The output is deterministic (no dates, no random IDs), so running the script again gives the
same bytes.  Usage: scripts/make_sample.py [OUTPUT]   (default: examples/sample.pdf)
"""

import os
import sys
import zlib

A4 = (595.276, 841.89)
LETTER = (612.0, 792.0)


def num(v):
    """Formats a number for PDF content: integers plainly, others with up to 3 decimals."""
    if float(v).is_integer():
        return str(int(v))
    return ("%.3f" % v).rstrip("0").rstrip(".")


def pdf_string(text):
    """Returns text as a PDF literal string with (, ) and backslash escaped."""
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


TITLES = [
    "Numbering the pages of a PDF",
    "How folimark reads a file",
    "How the output is written",
    "A page turned on its side",
    "A landscape page",
    "A letter page with two content parts",
]

BODY = [
    [
        "folimark adds page numbers to existing PDF files. It reads the whole input,",
        "rebuilds every page into a new file and draws a small text label, such as",
        "Page 3 of 12, on each page that it is asked to number.",
        "",
        "This sample was made by a short script that ships with the project, so that",
        "the quick start has something real to number. It has six pages of plain text",
        "in the standard fonts, boxes and lines drawn with path operators, pages of",
        "different sizes, a rotated page and a page whose content comes in two parts.",
        "",
        "The label is drawn near the bottom edge, centred, in Helvetica at twelve",
        "points unless other options are given on the command line.",
    ],
    [
        "The reader does not trust the cross reference table of the input. It scans",
        "the whole file for objects, follows the trailer chain to find the catalog,",
        "expands compressed object streams and flattens the page tree into a list.",
        "",
        "Each page in that list carries its inherited rotation and page box. The",
        "resources of the first three pages of this sample live on the page tree",
        "node, not on the pages themselves, so they are found through inheritance.",
        "",
        "Encrypted files are refused with a clear message, and so is a file whose",
        "page tree cannot be walked.",
    ],
    [
        "Every output page holds the content of the input page inside a form object.",
        "A short content stream draws that form and then the label on top of it, in",
        "the coordinates of the page as it is displayed.",
        "",
        "The fonts, images and other resources that the pages use are copied once",
        "each, and every reference between them is renumbered so that the new file",
        "stands on its own. The output is a PDF 1.4 file with a plain cross",
        "reference table.",
    ],
    [
        "This page is stored as a portrait page and shown as landscape because its",
        "page dictionary says Rotate 90. Its text is drawn sideways in the stored",
        "coordinates, so that it reads normally once a viewer turns the page.",
        "",
        "The label must follow the page as it is displayed: it belongs at the bottom",
        "of the wide page, not along one of its long sides.",
    ],
    [
        "This page has a landscape media box, wider than it is high, and no rotation.",
        "The margin of the label grows with the page: three percent of the shorter",
        "side, but never less than twelve points or more than thirty six points.",
        "",
        "Tables and charts are often printed on pages like this one.",
    ],
    [
        "The last page uses the US Letter size and its own resource dictionary. Its",
        "content is split into two streams listed in an array, which a reader must",
        "join as if they were one stream.",
        "",
        "This is the end of the sample.",
    ],
]


def text_block(lines, x, y, size, lead, font="/F1"):
    """Returns the operators that show lines from baseline (x, y) downwards."""
    ops = ["BT", "%s %s Tf" % (font, num(size)), "%s TL" % num(lead), "%s %s Td" % (num(x), num(y))]
    for i, line in enumerate(lines):
        if i:
            ops.append("T*")
        if line:
            ops.append("%s Tj" % pdf_string(line))
    ops.append("ET")
    return ops


def upright_page(index, width, height, title_font="/F2", body_font="/F1"):
    """Returns the content of an unrotated page: title, rule, body text and a small diagram."""
    top = height - 72
    ops = ["0 0 0 rg"]
    ops += text_block([TITLES[index]], 72, top, 20, 24, title_font)
    ops += ["0.2 0.3 0.6 RG", "1.5 w", "72 %s m %s %s l S" % (num(top - 12), num(width - 72), num(top - 12))]
    ops += text_block(BODY[index], 72, top - 40, 11, 15, body_font)
    # A diagram of three boxes joined by arrows, in the middle of the free space.
    box_y = top - 40 - 15 * len(BODY[index]) - 140
    if box_y > 120:
        ops += diagram(72, box_y, width - 144)
    return ops


def diagram(x, y, span):
    """Returns a small box-and-arrow diagram (input, folimark, output) with its lower left at x, y."""
    w, h = 120.0, 60.0
    gap = (span - 3 * w) / 2
    labels = ["input.pdf", "folimark", "numbered.pdf"]
    fills = ["0.90 0.93 1 rg", "1 0.92 0.80 rg", "0.88 1 0.88 rg"]
    ops = ["q", "0 0 0 RG", "1 w"]
    for i in range(3):
        bx = x + i * (w + gap)
        ops += [fills[i], "%s %s %s %s re B" % (num(bx), num(y), num(w), num(h))]
        ops += ["0 0 0 rg"]
        ops += text_block([labels[i]], bx + 12, y + h / 2 - 4, 11, 13, "/F1")
        if i < 2:
            ax0, ax1, ay = bx + w + 6, bx + w + gap - 6, y + h / 2
            ops += ["%s %s m %s %s l S" % (num(ax0), num(ay), num(ax1), num(ay))]
            ops += ["%s %s m %s %s l %s %s l f" % (num(ax1), num(ay), num(ax1 - 8), num(ay + 4),
                                                   num(ax1 - 8), num(ay - 4))]
    ops += ["Q"]
    return ops


def rotated_page(index, width, height):
    """Returns the content of a portrait page shown with /Rotate 90: text runs up the page.

    A viewer turns such a page a quarter turn clockwise, so the stored left edge becomes the
    displayed top edge; text drawn with the text matrix [0 1 -1 0 x y] reads left to right there.
    """
    ops = ["0 0 0 rg"]
    # Displayed (X from the left, Y from the top) is stored (x = Y, y = X).
    title_x, start_y = 72.0, 72.0
    ops += ["BT", "/F2 20 Tf", "0 1 -1 0 %s %s Tm" % (num(title_x), num(start_y)),
            "%s Tj" % pdf_string(TITLES[index]), "ET"]
    ops += ["0.2 0.3 0.6 RG", "1.5 w",
            "%s %s m %s %s l S" % (num(title_x + 12), num(start_y), num(title_x + 12), num(height - 72))]
    ops += ["BT", "/F1 11 Tf"]
    for i, line in enumerate(BODY[index]):
        if line:
            ops += ["0 1 -1 0 %s %s Tm" % (num(title_x + 40 + 15 * i), num(start_y)),
                    "%s Tj" % pdf_string(line)]
    ops += ["ET"]
    # A frame around a placeholder chart, in displayed terms below the text.
    fx = title_x + 40 + 15 * len(BODY[index]) + 40
    ops += ["q", "0.6 0.2 0.2 RG", "2 w", "%s %s %s %s re S" % (num(fx), num(72), num(width - 72 - fx - 20), num(300)),
            "0.95 0.85 0.85 rg", "%s %s %s %s re f" % (num(fx + 20), num(100), num(60), num(120)),
            "%s %s %s %s re f" % (num(fx + 20), num(240), num(100), num(120)), "Q"]
    return ops


def stream(content_ops):
    """Returns a Flate-compressed content stream object text."""
    data = zlib.compress(("\n".join(content_ops) + "\n").encode("latin-1"), 9)
    return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"


def build():
    """Returns the bytes of the sample PDF."""
    objects = {}  # number -> bytes of the object's body (between "obj" and "endobj")

    fonts = {"/F1": "Helvetica", "/F2": "Helvetica-Bold", "/F3": "Times-Roman"}
    font_nums = {}
    next_num = 3
    for name, base in fonts.items():
        objects[next_num] = ("<< /Type /Font /Subtype /Type1 /BaseFont /%s /Encoding /WinAnsiEncoding >>"
                             % base).encode()
        font_nums[name] = next_num
        next_num += 1
    shared_res = "<< /Font << /F1 %d 0 R /F2 %d 0 R >> /ProcSet [/PDF /Text] >>" % (
        font_nums["/F1"], font_nums["/F2"])

    pages = [
        (A4, None, upright_page(0, *A4)),
        (A4, None, upright_page(1, *A4)),
        (A4, None, upright_page(2, *A4)),
        (A4, 90, rotated_page(3, *A4)),
        ((A4[1], A4[0]), None, upright_page(4, A4[1], A4[0])),
        (LETTER, None, upright_page(5, *LETTER, body_font="/F3")),
    ]
    page_nums = []
    for i, (size, rotate, ops) in enumerate(pages):
        page_num = next_num
        next_num += 1
        page_nums.append(page_num)
        box = "[0 0 %s %s]" % (num(size[0]), num(size[1]))
        parts = ["/Type /Page", "/Parent 2 0 R"]
        if size != A4:
            parts.append("/MediaBox " + box)
        if rotate is not None:
            parts.append("/Rotate %d" % rotate)
        if i == 5:
            # Own resources, and the content split at an operator boundary into two streams.
            res_num = next_num
            objects[res_num] = ("<< /Font << /F1 %d 0 R /F2 %d 0 R /F3 %d 0 R >> /ProcSet [/PDF /Text] >>"
                                % (font_nums["/F1"], font_nums["/F2"], font_nums["/F3"])).encode()
            half = ops.index("1.5 w") + 2
            c1, c2 = res_num + 1, res_num + 2
            objects[c1] = stream(ops[:half])
            objects[c2] = stream(ops[half:])
            next_num += 3
            parts.append("/Resources %d 0 R" % res_num)
            parts.append("/Contents [%d 0 R %d 0 R]" % (c1, c2))
        else:
            content_num = next_num
            next_num += 1
            objects[content_num] = stream(ops)
            parts.append("/Contents %d 0 R" % content_num)
        objects[page_num] = ("<< " + " ".join(parts) + " >>").encode()

    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 %s %s] /Resources %s >>" % (
        " ".join("%d 0 R" % n for n in page_nums), len(page_nums), num(A4[0]), num(A4[1]),
        shared_res)).encode()
    info_num = next_num
    objects[info_num] = b"<< /Title (folimark sample) /Producer (folimark scripts/make_sample.py) >>"

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + objects[n] + b"\nendobj\n"
    xref_at = len(out)
    size = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        size, info_num, xref_at)
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "examples", "sample.pdf")
    data = build()
    with open(target, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (os.path.normpath(target), len(data)))


if __name__ == "__main__":
    main()
