#!/usr/bin/env python3
"""fonts.py - what the tool's label fonts cost: output size and time of a label in each of
many scripts against "Page {n}" in Helvetica, on one document, in both layouts.

Usage: bench/fonts.py [--cli build/folimark] [--pages 1000] [--runs 15]

Writes a document of PAGES pages of body text, numbers it with each label (in the font the
tool chooses for it, and CJK also with --font FILE, which skips fontconfig's search), and
prints a Markdown table: the output's size, its growth over the Helvetica run, the best
time of RUNS runs (the labels taken in turn in each round) and its ratio to the Helvetica
run's.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from numbering import write_pdf  # noqa: E402

WQY = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
LABELS = [("Latin-1", "Page {n}", None), ("CJK", "第 {n} 页", None),
          ("CJK, --font FILE", "第 {n} 页", WQY), ("Cyrillic", "Стр. {n}", None),
          ("Greek", "Σελίδα {n}", None), ("Arabic", "صفحة {n}", None),
          ("Hebrew", "עמוד {n}", None), ("Devanagari", "पृष्ठ {n}", None),
          ("Thai", "หน้า {n}", None), ("Latin beyond Latin-1", "Strana č. {n}", None)]


def took(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def best_times(cmds, runs):
    """The best time of `runs` runs of each command, the commands taken in turn in each
    round so that a change in the machine's load falls on all of them alike."""
    best = [None] * len(cmds)
    for _ in range(runs):
        for k, cmd in enumerate(cmds):
            t = took(cmd)
            best[k] = t if best[k] is None else min(best[k], t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", default="build/folimark")
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=15)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        doc, out = os.path.join(work, "in.pdf"), os.path.join(work, "out.pdf")
        write_pdf(doc, args.pages)
        print("| layout | label | script | font | output bytes | growth over Page {n} | "
              "best ms | time / Page {n} |")
        print("|---|---|---|---|---|---|---|---|")
        for layout in ([], ["--rebuild"]):
            base = None
            cmds = [[args.cli, "-q", "-f", fmt] + (["--font", font] if font else []) + layout +
                    [doc, out] for _, fmt, font in LABELS]
            times = best_times(cmds, args.runs)
            for (script, fmt, font), cmd, secs in zip(LABELS, cmds, times):
                subprocess.run(cmd, check=True)
                size = os.path.getsize(out)
                fonts = subprocess.run(["pdffonts", "-l", "1", out], capture_output=True,
                                       text=True).stdout
                # The label's font: the one the document's own pages (Times-Roman) do not use.
                name = [r.split()[0] for r in fonts.splitlines()[2:]
                        if not r.startswith("Times-Roman ")][0]
                base = base or (secs, size)
                print("| %s | `%s` | %s | %s | %d | %d | %.1f | %.2f |" % (
                    "rebuild" if layout else "update", fmt, script, name, size, size - base[1],
                    secs * 1000, secs / base[0]))


if __name__ == "__main__":
    main()
