"""corpus.py - reads the shared corpus manifest, with the project's own rulings applied."""

import os

# Files whose expectation in the manifest conflicts with a rule that the manifest itself
# states elsewhere. Every page folimark numbers must be more than twice the label margin
# (at least 12 pt) wide and high; the manifest refuses quarkxpress-tiny-page.pdf (19 x 20 pt)
# by that rule, and the same rule refuses these smaller pages.
RULINGS = {
    "imagemagick-mixed-filters-6p.pdf": (
        "refuse",
        'tiny-pages-3.84pt, pages below 24 pt on a side cannot hold the label margins: '
        'refused with "failed to build output (damaged page tree or content)"'),
}


# The tool's own reason for refusing a file, where the manifest quotes the library's
# message instead ("refused with ..."): the tool names the page and its size, or says what
# is wrong in plain words, where the library keeps its fixed texts.
TOOL_REFUSALS = {
    "imagemagick-mixed-filters-6p.pdf": "page 1 is too small for a label (3.84 x 3.84 pt)",
    "quarkxpress-tiny-page.pdf": "page 1 is too small for a label (19.42 x 20.11 pt)",
    "page-tree-loop.pdf": "the page tree is broken",
}

def read_manifest(corpus):
    """Returns the rows of MANIFEST.tsv as dicts keyed by its header, with RULINGS applied
    (the row's `expected` replaced and the reason added to its `features`)."""
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    header = lines[0].split("\t")
    rows = [dict(zip(header, line.split("\t"))) for line in lines[1:]]
    for row in rows:
        if row.get("file") in RULINGS:
            row["expected"], reason = RULINGS[row["file"]]
            row["features"] = row.get("features", "") + ", " + reason
    return rows
