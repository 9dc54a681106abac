#!/usr/bin/env python3
"""fonts.py - what the tool's label fonts cost: output size and time of a label in each of
many scripts against "Page {n}" in Helvetica, on one document, in both layouts.

Usage: bench/fonts.py [--cli build/folimark] [--pages 1000] [--runs 15]

Writes a document of PAGES pages of body text, numbers it with each label (in the font the
tool chooses for it, and CJK also with --font FILE, which skips fontconfig's search), and
prints a Markdown table: the output's size, its growth over the Helvetica run, the best
wall time of RUNS runs (the labels taken in turn in each round) and its ratio to the
Helvetica run's, and the same for the CPU time (user and system, all threads), which a
loaded machine changes less.
"""

import argparse
import os
import resource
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
    """The wall time and the CPU time (user and system, of all its threads) of one run."""
    start, used = time.perf_counter(), resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    now = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, now.ru_utime - used.ru_utime + now.ru_stime - used.ru_stime


def best_times(cmds, runs):
    """The best wall and CPU times of `runs` runs of each command, the commands taken in
    turn in each round so that a change in the machine's load falls on all of them alike."""
    best = [(float("inf"), float("inf"))] * len(cmds)
    for _ in range(runs):
        for k, cmd in enumerate(cmds):
            wall, cpu = took(cmd)
            best[k] = (min(best[k][0], wall), min(best[k][1], cpu))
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
              "best ms | time / Page {n} | best CPU ms | CPU / Page {n} |")
        print("|---|---|---|---|---|---|---|---|---|---|")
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
                print("| %s | `%s` | %s | %s | %d | %d | %.1f | %.2f | %.1f | %.2f |" % (
                    "rebuild" if layout else "update", fmt, script, name, size, size - base[1],
                    secs[0] * 1000, secs[0] / base[0][0], secs[1] * 1000,
                    secs[1] / base[0][1]))


if __name__ == "__main__":
    main()
