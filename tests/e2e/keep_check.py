#!/usr/bin/env python3
"""keep_check.py - checks that numbering keeps what a document holds besides its page content.

For every `number` file of the corpus MANIFEST.tsv, the CLI numbers the file and the input and
output are compared with independent tools:

  annots    qpdf --json: the same number of annotations on each page
  links     the same target for each link, page by page, in order: the page index of its
            destination (explicit, named through /Dests or the /Names /Dests tree, or a GoTo
            action's /D), or its URI, or the kind of its other action
  outline   the same outline: titles in order, with the page index each item leads to
  fields    the same form fields (full names, with the page of each widget)
  info      pdfinfo: the same Title and Author
  qpdf      qpdf --check on the output exits 0 and prints no WARNING

The tool's default output is the input followed by an incremental update, so it must also keep
what a rebuilt document (--rebuild, the library's layout) does not; for it only:

  version   the same PDF version: the header's (qpdf) and the catalog's /Version
  id        the trailer /ID keeps its first element
  catalog   /PageLabels, /StructTreeRoot (the same object), /MarkInfo, /Metadata, /OutputIntents
            and /AcroForm as in the input's catalog
  struct    each page keeps its /StructParents

(Boxes and /Rotate of each page are checked by e2e.py corpus-number in the default mode.)

Exit status: 0 all passed, 1 a check failed or a tool is missing, 77 skipped (no corpus).
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus import read_manifest  # noqa: E402

SKIP = 77
LABEL_FORMAT = "Page {n} of {total}"
TOOL_TIMEOUT = 600
REF = re.compile(r"^\d+ \d+ R$")
MAX_DEPTH = 64  # name-tree and outline depth; deeper structures are cut


def run(cmd):
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TOOL_TIMEOUT)
    except subprocess.TimeoutExpired:
        return -9, "", "timed out"
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def cmdline(cmd):
    return " ".join(shlex.quote(c) for c in cmd)


class Doc:
    """What qpdf's JSON tells of one file: its pages, objects, outline and form fields."""

    def __init__(self, data, reconstructed=False):
        # qpdf rebuilt the cross-reference table of a damaged file by scanning it; it then
        # does not see objects kept in object streams, which read as null.
        self.reconstructed = reconstructed
        self.header_version = data["qpdf"][0].get("pdfversion")
        self.objects = data["qpdf"][1]
        self.pages = [p["object"] for p in data.get("pages", [])]
        self.page_index = {}
        for i, ref in enumerate(self.pages):
            self.page_index.setdefault(ref, i)
        self.outlines = data.get("outlines", [])
        self.fields = data.get("acroform", {}).get("fields", [])
        self.trailer = self.objects.get("trailer", {}).get("value", {})
        trailer = self.trailer
        self.catalog = self.resolve(trailer.get("/Root")) or {}

    def get(self, ref):
        entry = self.objects.get("obj:" + ref, {})
        if "value" in entry:
            return entry["value"]
        if "stream" in entry:
            return entry["stream"].get("dict", {})
        return None

    def resolve(self, v, depth=0):
        while isinstance(v, str) and REF.match(v) and depth < MAX_DEPTH:
            v = self.get(v)
            depth += 1
        return v

    def annots(self, i):
        page = self.resolve(self.pages[i]) or {}
        arr = self.resolve(page.get("/Annots"))
        return [self.resolve(a) for a in arr] if isinstance(arr, list) else []

    def named(self, name):
        """The destination a name stands for, through /Dests and the /Names /Dests tree."""
        dests = self.resolve(self.catalog.get("/Dests"))
        if isinstance(dests, dict) and isinstance(name, str) and name.startswith("/"):
            if name in dests:
                return dests[name]
        names = self.resolve(self.catalog.get("/Names"))
        tree = self.resolve(names.get("/Dests")) if isinstance(names, dict) else None
        key = name[1:] if isinstance(name, str) and name.startswith("/") else name
        return self.tree_find(tree, key, 0)

    def tree_find(self, node, key, depth):
        node = self.resolve(node)
        if not isinstance(node, dict) or depth > MAX_DEPTH:
            return None
        pairs = self.resolve(node.get("/Names"))
        if isinstance(pairs, list):
            for k in range(0, len(pairs) - 1, 2):
                if text_of(pairs[k]) == text_of(key):
                    return pairs[k + 1]
        kids = self.resolve(node.get("/Kids"))
        for kid in kids if isinstance(kids, list) else []:
            found = self.tree_find(kid, key, depth + 1)
            if found is not None:
                return found
        return None

    def dest_target(self, d, depth=0):
        d = self.resolve(d)
        if depth > 4:
            return ("loop",)
        if isinstance(d, dict):
            return self.dest_target(d.get("/D"), depth + 1)
        if isinstance(d, list) and d:
            first = d[0]
            if isinstance(first, str) and first in self.page_index:
                return ("page", self.page_index[first])
            return ("other-dest", json.dumps(first) if not isinstance(first, str) or not REF.match(first) else "ref")
        if isinstance(d, str):
            found = self.named(d)
            if found is None:
                return ("unresolved", text_of(d))
            return self.dest_target(found, depth + 1)
        return ("none",)

    def link_target(self, a):
        if not isinstance(a, dict):
            return ("not-a-dict",)
        if "/Dest" in a:
            return self.dest_target(a["/Dest"])
        action = self.resolve(a.get("/A"))
        if not isinstance(action, dict):
            return ("no-action",)
        kind = action.get("/S")
        if kind == "/URI":
            return ("uri", text_of(self.resolve(action.get("/URI"))))
        if kind == "/GoTo":
            return self.dest_target(action.get("/D"))
        return ("action", kind)

    def link_targets(self, i):
        return [self.link_target(a) for a in self.annots(i)
                if isinstance(a, dict) and a.get("/Subtype") == "/Link"]

    def outline(self):
        out = []

        def walk(items, depth):
            for item in items:
                out.append(("  " * depth) + "%s -> %s" % (item.get("title"), item.get("destpageposfrom1")))
                if depth < MAX_DEPTH:
                    walk(item.get("kids", []), depth + 1)

        walk(self.outlines, 0)
        return out

    def entry(self, v):
        """An entry as the file holds it: a reference with the object it stands for (a
        stream's dictionary), or the direct value."""
        return (v, self.resolve(v)) if isinstance(v, str) and REF.match(v) else (None, v)

    def first_id(self):
        ids = self.resolve(self.trailer.get("/ID"))
        return ids[0] if isinstance(ids, list) and ids else None

    def struct_parents(self):
        return [(self.resolve(p) or {}).get("/StructParents") for p in self.pages]

    def field_list(self):
        return sorted((f.get("fullname", ""), f.get("pageposfrom1", 0)) for f in self.fields)


def text_of(v):
    """A qpdf JSON string without its u:/b: marker."""
    if isinstance(v, str) and len(v) > 1 and v[:2] in ("u:", "b:"):
        return v[2:]
    return v


def qpdf_doc(path, work):
    json_path = work + ".json"
    cmd = ["qpdf", path, "--json-output=2", "--json-stream-data=none", "--json-key=pages",
           "--json-key=outlines", "--json-key=acroform", "--json-key=qpdf", json_path]
    status, out, err = run(cmd)
    if status not in (0, 3) or not os.path.exists(json_path):
        return None, "%s: %s" % (cmdline(cmd), (err or out).strip()[:500])
    with open(json_path, "rb") as f:
        data = json.loads(f.read().decode("utf-8", "surrogateescape"))
    os.remove(json_path)
    return Doc(data, "reconstruct" in err), None


def info(path):
    status, out, _ = run(["pdfinfo", path])
    fields = {}
    for key in ("Title", "Author"):
        m = re.search(r"^%s:\s*(.*)$" % key, out, re.M)
        fields[key] = m.group(1).strip() if m else None
    return fields


# Catalog entries an incremental update leaves as they are.
KEPT_CATALOG_KEYS = ("/PageLabels", "/StructTreeRoot", "/MarkInfo", "/Metadata", "/OutputIntents",
                     "/AcroForm")


def check_update_kept(a, b):
    """Returns the failures of the checks that hold for the tool's default output only: what
    the update must leave of the input besides pages, links and the outline. Of an input qpdf
    had to reconstruct, what it reads as missing is not held against the output (which lists
    every object the tool found, object-stream members too)."""
    def kept(x, y, missing):
        return x == y or (a.reconstructed and x == missing)

    failures = []
    va = (a.header_version, a.resolve(a.catalog.get("/Version")))
    vb = (b.header_version, b.resolve(b.catalog.get("/Version")))
    if va != vb:
        failures.append("version: header, catalog /Version %s in, %s out" % (va, vb))
    if a.first_id() is not None and a.first_id() != b.first_id():
        failures.append("id: trailer /ID first element %s in, %s out" % (a.first_id(), b.first_id()))
    for key in KEPT_CATALOG_KEYS:
        ea, eb = a.entry(a.catalog.get(key)), b.entry(b.catalog.get(key))
        if not kept(ea, eb, (None, None)):
            failures.append("catalog: %s differs: %s in, %s out" % (
                key, json.dumps(ea)[:200], json.dumps(eb)[:200]))
    sa, sb = a.struct_parents(), b.struct_parents()
    diff = [(k + 1, x, y) for k, (x, y) in enumerate(zip(sa, sb)) if not kept(x, y, None)]
    if diff:
        failures.append("struct: /StructParents differ on %d page(s), first (page, in, out) %s" % (
            len(diff), diff[:3]))
    return failures


def check_file(cli, corpus, work, name, mode):
    src = os.path.join(corpus, name)
    dst = os.path.join(work, name[:-4] + "-numbered.pdf")
    failures = []
    if os.path.exists(dst):
        os.remove(dst)
    cmd = [cli] + mode + ["-f", LABEL_FORMAT, src, dst]
    status, _, err = run(cmd)
    if status != 0 or not os.path.exists(dst):
        return ["run: exit %d: %s\n    command: %s" % (status, err.strip()[:500], cmdline(cmd))]

    status, out, err = run(["qpdf", "--check", dst])
    warnings = [l for l in (out + err).splitlines() if "WARNING" in l.upper()]
    if status != 0 or warnings:
        failures.append("qpdf: --check exit %d, %d warning(s): %s" % (
            status, len(warnings), "; ".join(warnings[:5])))

    a, problem = qpdf_doc(src, os.path.join(work, name + ".in"))
    b, problem_out = qpdf_doc(dst, os.path.join(work, name + ".out"))
    if a is None or b is None:
        return failures + ["json: " + (problem or problem_out)]
    if len(a.pages) != len(b.pages):
        return failures + ["pages: %d in, %d out" % (len(a.pages), len(b.pages))]
    for i in range(len(a.pages)):
        na, nb = len(a.annots(i)), len(b.annots(i))
        if na != nb:
            failures.append("annots: page %d has %d annotation(s) in, %d out" % (i + 1, na, nb))
        la, lb = a.link_targets(i), b.link_targets(i)
        if la != lb:
            diff = [(k, x, y) for k, (x, y) in enumerate(zip(la, lb)) if x != y][:3]
            failures.append("links: page %d differs (%d in, %d out), first differences %s" % (
                i + 1, len(la), len(lb), diff))
    oa, ob = a.outline(), b.outline()
    if oa != ob:
        diff = [(x, y) for x, y in zip(oa, ob) if x != y][:3]
        failures.append("outline: %d item(s) in, %d out, first differences %s" % (len(oa), len(ob), diff))
    fa, fb = a.field_list(), b.field_list()
    if fa != fb:
        failures.append("fields: %d in, %d out; only in input %s; only in output %s" % (
            len(fa), len(fb), sorted(set(fa) - set(fb))[:5], sorted(set(fb) - set(fa))[:5]))
    ia, ib = info(src), info(dst)
    if ia != ib:
        failures.append("info: input %s, output %s" % (ia, ib))
    if "--rebuild" not in mode:
        failures += check_update_kept(a, b)
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rebuild", action="store_true",
                    help="check the tool's --rebuild layout (the checks of the update left out)")
    ap.add_argument("files", nargs="*", help="only these corpus files")
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.corpus, "MANIFEST.tsv")):
        print("no corpus at %s: skipped" % args.corpus)
        return SKIP
    for tool in ("qpdf", "pdfinfo"):
        if shutil.which(tool) is None:
            print("missing tool: %s" % tool)
            return 1
    os.makedirs(args.work, exist_ok=True)
    names = [row["file"] for row in read_manifest(args.corpus) if row.get("expected") == "number"]
    if args.files:
        names = [n for n in names if n in args.files]
    mode = ["--rebuild"] if args.rebuild else []
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = pool.map(lambda n: (n, check_file(args.cli, args.corpus, args.work, n, mode)), names)
        for name, failures in results:
            if failures:
                failed += 1
                print("FAIL %s" % name)
                for f in failures:
                    print("  " + f)
            else:
                print("ok   %s" % name)
    print("%d of %d file(s) failed" % (failed, len(names)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
