#!/usr/bin/python3
"""pymupdf_number.py - the competitor compare.sh times beside folimark: PyMuPDF (the Debian
package python3-fitz) drawing folimark's default label on every page.

Usage: /usr/bin/python3 bench/pymupdf_number.py INPUT OUTPUT

Every page gets "Page {n} of {total}" in Helvetica at 12 pt, black, centred at the bottom,
placed as folimark places its bottom-centre label: the margin is 3 % of the displayed page's
shorter side, at least 12 and at most 36 pt, and the baseline stands 0.24 x the size above
it. The script is what a PyMuPDF user would write for the job: one insert_text per page and
one save to a new file.
"""

import sys

import fitz

LABEL = "Page {n} of {total}"
FONT = "helv"  # PyMuPDF's name for the standard Type 1 font Helvetica (not embedded)
SIZE = 12.0


def margin(width, height):
    """The label margin of a displayed page of WIDTH x HEIGHT points."""
    return min(max(0.03 * min(width, height), 12.0), 36.0)


def number_page(page, text):
    """Draws TEXT centred at the bottom of PAGE as displayed (its rotation applied)."""
    shown = page.rect  # the crop box as displayed, origin at the top left
    m = margin(shown.width, shown.height)
    width = fitz.get_text_length(text, fontname=FONT, fontsize=SIZE)
    x = max((shown.width - width) / 2, 0.0)
    y = shown.height - max(m + 0.24 * SIZE, 0.24 * SIZE)
    # insert_text works in the unrotated page's coordinates: map the displayed point back and
    # turn the text with the page so that it reads upright on screen.
    point = fitz.Point(x, y) * page.derotation_matrix
    page.insert_text(point, text, fontname=FONT, fontsize=SIZE, rotate=page.rotation)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: pymupdf_number.py INPUT OUTPUT\n")
        return 2
    doc = fitz.open(argv[1])
    total = doc.page_count
    for index, page in enumerate(doc):
        number_page(page, LABEL.format(n=index + 1, total=total))
    # A full save to the new file (an incremental save can only go back into the input file).
    # garbage=0 (the default) keeps every object as it is: the input has no unused objects to
    # drop, and collecting them renumbers the whole file, work neither qpdf --overlay nor
    # folimark does. deflate=True compresses the streams PyMuPDF wrote uncompressed (the label
    # content on each page), as a user wanting a reasonably small file would ask; streams that
    # already carry a filter are copied as they are. (It also compresses streams the input
    # left unfiltered, such as the raw images of bench_gen's image document.)
    doc.save(argv[2], garbage=0, deflate=True)
    doc.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
