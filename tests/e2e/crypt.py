#!/usr/bin/env python3
"""crypt.py - end-to-end checks of the tool on encrypted documents.

Writes a plain document of three pages here (body text, an annotation with a text string, an
/Info title, XMP metadata), encrypts it with qpdf --encrypt in each way of the table (RC4 of
40 and 128 bits, AES-128, AES-256; with and without a user password; with restrictions; with
object streams; AES-128 with cleartext metadata), numbers each with the real folimark tool,
and checks the output with independent readers only:

  - qpdf --show-encryption prints for the output what it prints for the input;
  - qpdf --check finds the output clean, with the password;
  - qpdf --decrypt of the output, then pdftotext, shows the body text and the label;
  - mutool draw -p PW renders the label: dark pixels where it stands, none in the input;
  - the label is not in the output's bytes in the clear (nothing appended unencrypted);
  - the annotation's text string and the /Info title decrypt to their text;
  - a second numbering of the output works and keeps both labels;
  - --rebuild and the C interface (the example program) refuse the input with the old message.

Then the refusals (a password needed, a wrong one, permissions that forbid changes without
the owner password: exit 1, the tool's message, no output, the password never printed), and
--in-place with --password-file - and a batch, and a stream whose /Length is wrong (written
again by the update). With --rebuild the script only checks that the
rebuild refuses every row. Exit status 0 when every check passes, 1 otherwise.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import Checks, read_pgm, run, write_objects  # noqa: E402

OWNER = "owner-pw"
USER = "user-pw"
LABEL = "Folio {n}"
SECOND = "Again {n}"
WORDS = "Ciphered body words"

# name, qpdf --encrypt arguments (user, owner, bits, options), the password the tool is given
# ("" for none), and the refusal expected without the owner password, if any.
TABLE = [
    ("rc4-40", ["", OWNER, "40"], ""),
    ("rc4-128", ["", OWNER, "128", "--use-aes=n"], ""),
    ("rc4-128-user", [USER, OWNER, "128", "--use-aes=n"], USER),
    ("rc4-128-objstm", ["", OWNER, "128", "--use-aes=n"], "", ["--object-streams=generate"]),
    ("aes-128", ["", OWNER, "128", "--use-aes=y"], ""),
    ("aes-128-clear-metadata", ["", OWNER, "128", "--use-aes=y", "--cleartext-metadata"], ""),
    ("aes-256", ["", OWNER, "256"], ""),
    ("aes-256-user", [USER, OWNER, "256"], USER),
    ("aes-256-objstm", [USER, OWNER, "256"], USER, ["--object-streams=generate"]),
    ("aes-256-no-print", ["", OWNER, "256", "--print=none", "--extract=n"], ""),
    ("aes-256-no-modify-owner", ["", OWNER, "256", "--modify=none"], OWNER),
    ("rc4-128-no-modify-owner", [USER, OWNER, "128", "--use-aes=n", "--modify=none"], OWNER),
]

MSG_PASSWORD = "needs a password: give it with --password or --password-file"
MSG_WRONG = "the password is wrong (neither the user nor the owner password)"
MSG_MODIFY = ("its permissions do not allow changing it: give the owner password with "
              "--password or --password-file")


def write_plain(path):
    """Three Letter pages of body text in Helvetica, one with a text annotation; an /Info
    title and an XMP metadata stream, so that every kind of string and stream is encrypted."""
    xmp = '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"/>'
    objs = ["<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>",
            "<< /Type /Pages /Count 3 /Kids [6 0 R 8 0 R 10 0 R] >>",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
            "<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n%s\nendstream" % (len(xmp) + 1, xmp),
            "<< /Title (A title \\(with parentheses\\) and a \\\\ backslash) >>"]
    for i in range(3):
        num = 6 + 2 * i
        content = "BT /F1 14 Tf 72 700 Td (%s %d) Tj ET\n" % (WORDS, i + 1)
        annots = ("/Annots [<< /Type /Annot /Subtype /Text /Rect [72 600 92 620] "
                  "/Contents (Note on page %d) >>] " % (i + 1)) if i == 1 else ""
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] %s/Resources << /Font "
                    "<< /F1 3 0 R >> >> /Contents %d 0 R >>" % (annots, num + 1))
        objs.append("<< /Length %d >>\nstream\n%sendstream" % (len(content), content))
    write_objects(path, objs, header="%PDF-1.7", trailer="/Info 5 0 R")


def quoted(cmd):
    return " ".join(shlex.quote(c) for c in cmd)


def encryption(path, password):
    """What qpdf --show-encryption prints for path opened with password."""
    return run(["qpdf", "--show-encryption", "--password=" + password, path])[1]


def text_of(path, password, work):
    """The text pdftotext finds in path once qpdf has decrypted it with password."""
    plain = os.path.join(work, "decrypted.pdf")
    status, _, err = run(["qpdf", "--password=" + password, "--decrypt", path, plain])
    if status not in (0, 3):
        return "qpdf --decrypt failed: " + err
    return run(["pdftotext", plain, "-"])[1]


def dark_pixels(path, password, work):
    """Dark pixels mutool draw renders on page 1 of path at 50 dpi in the bottom 40 points
    (where the label stands), or -1 when it renders nothing."""
    pgm = os.path.join(work, "page.pgm")
    if os.path.exists(pgm):
        os.remove(pgm)
    run(["mutool", "draw", "-q", "-p", password, "-r", "50", "-c", "gray", "-o", pgm, path, "1"])
    if not os.path.exists(pgm):
        return -1
    width, height, pixels = read_pgm(pgm)
    band = int(40 * 50 / 72)
    return sum(1 for p in pixels[(height - band) * width:] if p < 128)


def check_row(cli, work, c, name, encrypt_args, password, extra):
    src = os.path.join(work, name + ".pdf")
    out = os.path.join(work, name + "-numbered.pdf")
    again = os.path.join(work, name + "-again.pdf")
    plain = os.path.join(work, "plain.pdf")
    enc = ["qpdf", "--allow-weak-crypto", "--encrypt"] + encrypt_args + ["--"] + extra + [plain, src]
    status, _, err = run(enc)
    if not c.expect(status == 0, "%s: qpdf --encrypt failed: %s" % (name, err.strip()), quoted(enc)):
        return
    opened = password or ""
    cmd = [cli, "-f", LABEL] + (["--password", password] if password else []) + [src, out]
    status, _, err = run(cmd)
    if not c.expect(status == 0, "%s: status %d: %s" % (name, status, err.strip()), quoted(cmd)):
        return
    c.expect(encryption(out, opened) == encryption(src, opened),
             "%s: qpdf --show-encryption differs:\n%s\n--- input:\n%s" % (
                 name, encryption(out, opened), encryption(src, opened)), quoted(cmd))
    status, chk, err = run(["qpdf", "--check", "--password=" + opened, out])
    c.expect(status == 0 and "WARNING" not in chk + err, "%s: qpdf --check: %s" % (name, (chk + err)[-400:]),
             quoted(cmd))
    text = text_of(out, opened, work)
    for k in (1, 2, 3):
        c.expect("%s %d" % (WORDS, k) in text and "Folio %d" % k in text,
                 "%s: page %d's words or label missing from the text: %r" % (name, k, text[:300]), quoted(cmd))
    with open(out, "rb") as f:
        c.expect(b"Folio" not in f.read(), "%s: the label stands in the clear in the output" % name, quoted(cmd))
    # The strings of the pages' revisions (the annotation's, in an object stream in the rows
    # that have them) and of the /Info title, as qpdf decrypts them.
    qdf = os.path.join(work, "clear.pdf")
    run(["qpdf", "--password=" + opened, "--decrypt", "--qdf", "--object-streams=disable", out, qdf])
    with open(qdf, "rb") as f:
        clear = f.read()
    c.expect(b"(Note on page 2)" in clear and b"A title \\(with parentheses\\)" in clear,
             "%s: a string of the output does not decrypt to its text" % name, quoted(cmd))
    before, after = dark_pixels(src, opened, work), dark_pixels(out, opened, work)
    c.expect(before == 0 and after > 20, "%s: mutool draw: %d dark pixels where the label stands (input: %d)"
             % (name, after, before), quoted(cmd))
    cmd2 = [cli, "-f", SECOND, "-p", "top-right", "--password", OWNER, out, again]
    status, _, err = run(cmd2)
    if c.expect(status == 0, "%s: second numbering: status %d: %s" % (name, status, err.strip()), quoted(cmd2)):
        text = text_of(again, opened, work)
        c.expect("Folio 2" in text and "Again 2" in text, "%s: second numbering lost a label: %r"
                 % (name, text[:300]), quoted(cmd2))
        c.expect(encryption(again, opened) == encryption(src, opened),
                 "%s: the second numbering's encryption differs" % name, quoted(cmd2))
    for refused in ([cli, "--rebuild", src, out + ".rebuild.pdf"],
                    [os.path.join(os.path.dirname(cli), "examples", "example_number"), src,
                     out + ".capi.pdf"]):
        if not os.path.exists(refused[0]):
            continue
        status, _, err = run(refused)
        c.expect(status == 1 and "encrypted PDFs are not supported" in err
                 and not os.path.exists(refused[-1]),
                 "%s: not refused as before: status %d, %s" % (name, status, err.strip()), quoted(refused))


def check_refusals(cli, work, c):
    """A user password needed, a wrong one, and permissions without the owner password."""
    plain = os.path.join(work, "plain.pdf")
    locked = os.path.join(work, "locked.pdf")
    frozen = os.path.join(work, "frozen.pdf")
    run(["qpdf", "--encrypt", USER, OWNER, "256", "--", plain, locked])
    run(["qpdf", "--encrypt", "", OWNER, "256", "--modify=none", "--", plain, frozen])
    out = os.path.join(work, "refused.pdf")
    for src, args, message in [(locked, [], MSG_PASSWORD),
                               (locked, ["--password", "not-it"], MSG_WRONG),
                               (frozen, [], MSG_MODIFY),
                               (frozen, ["--password", "not-it"], MSG_WRONG)]:
        if os.path.exists(out):
            os.remove(out)
        cmd = [cli] + args + [src, out]
        status, _, err = run(cmd)
        c.expect(status == 1 and err == "folimark: %s: %s\n" % (src, message)
                 and not os.path.exists(out) and "not-it" not in err,
                 "refusal: status %d, %r (wanted %r)" % (status, err, message), quoted(cmd))


def check_files(cli, work, c):
    """--in-place with --password-file - (the password on standard input), and a batch."""
    plain = os.path.join(work, "plain.pdf")
    target = os.path.join(work, "in-place.pdf")
    run(["qpdf", "--encrypt", USER, OWNER, "256", "--", plain, target])
    cmd = [cli, "-f", LABEL, "--password-file", "-", "--in-place", target]
    p = subprocess.run(cmd, input=(USER + "\n").encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if c.expect(p.returncode == 0, "--in-place: status %d: %s" % (p.returncode, p.stderr.decode()), quoted(cmd)):
        c.expect("Folio 1" in text_of(target, USER, work), "--in-place: no label", quoted(cmd))
    batch_in = os.path.join(work, "batch")
    batch_out = os.path.join(work, "batch-out")
    os.makedirs(batch_in, exist_ok=True)
    os.makedirs(batch_out, exist_ok=True)
    files = []
    for k, bits in enumerate([["128", "--use-aes=y"], ["256"]]):
        f = os.path.join(batch_in, "doc%d.pdf" % k)
        run(["qpdf", "--encrypt", USER, OWNER] + bits + ["--", plain, f])
        files.append(f)
    cmd = [cli, "-q", "-f", LABEL, "--password", USER, "--out-dir", batch_out] + files
    status, _, err = run(cmd)
    if c.expect(status == 0, "batch: status %d: %s" % (status, err), quoted(cmd)):
        for f in files:
            o = os.path.join(batch_out, os.path.basename(f))
            c.expect("Folio 3" in text_of(o, USER, work), "batch: no label in " + o, quoted(cmd))


def numbered_clean(cmd, out, work, c, name):
    """Runs cmd, which numbers a file with an empty user password into out; checks that it
    succeeds, that qpdf --check finds out clean, and that its text holds the words and the
    label. False when the run failed."""
    status, _, err = run(cmd)
    if not c.expect(status == 0, "%s: status %d: %s" % (name, status, err.strip()), quoted(cmd)):
        return False
    status, chk, err = run(["qpdf", "--check", out])
    c.expect(status == 0 and "WARNING" not in chk + err, "%s: qpdf --check: %s" % (name, (chk + err)[-300:]),
             quoted(cmd))
    text = text_of(out, "", work)
    c.expect("%s 1" % WORDS in text and "Folio 1" in text, "%s: text %r" % (name, text[:200]), quoted(cmd))
    return True


def check_wrong_length(cli, work, c):
    """An AES-128 file whose first content stream's /Length is 3 bytes short: the update writes
    that stream again, from the reader's clear bytes, encrypted."""
    plain = os.path.join(work, "plain.pdf")
    src = os.path.join(work, "wrong-length.pdf")
    out = os.path.join(work, "wrong-length-numbered.pdf")
    run(["qpdf", "--encrypt", "", OWNER, "128", "--use-aes=y", "--", "--object-streams=disable", plain, src])
    with open(src, "rb") as f:
        data = f.read()
    m = re.search(rb"<< /Length (\d+) /Filter /FlateDecode >>\nstream\n", data)
    if not c.expect(m is not None, "wrong-length: no content stream found", src):
        return
    # The deliberate fault: the /Length 3 bytes short of the data.
    data = data[:m.start(1)] + str(int(m.group(1)) - 3).encode() + data[m.end(1):]
    with open(src, "wb") as f:
        f.write(data)
    cmd = [cli, "-f", LABEL, src, out]
    if not numbered_clean(cmd, out, work, c, "wrong-length"):
        return
    # The stream written again holds the data decrypted, as qpdf reads the input's (which it
    # finds by its endstream), nothing of the stored bytes after it.
    num = re.findall(rb"(\d+) 0 obj", data[:m.start()])[-1].decode()
    raw = [subprocess.run(["qpdf", "--show-object=" + num, "--raw-stream-data", f], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL).stdout for f in (src, out)]
    c.expect(raw[0] != b"" and raw[0] == raw[1], "wrong-length: object %s's data differs: %d bytes, input %d"
             % (num, len(raw[1]), len(raw[0])), quoted(cmd))


def check_dictionary_before_header(cli, work, c):
    """An AES-128 file whose encryption dictionary stands before its %PDF header: the output
    keeps the input from its header on, so the update writes that dictionary again as stored,
    and the output opens."""
    plain = os.path.join(work, "plain.pdf")
    src = os.path.join(work, "dictionary-first.pdf")
    out = os.path.join(work, "dictionary-first-numbered.pdf")
    run(["qpdf", "--encrypt", "", OWNER, "128", "--use-aes=y", "--", "--object-streams=disable", plain, src])
    with open(src, "rb") as f:
        data = f.read()
    num = re.search(rb"/Encrypt (\d+) 0 R", data)
    obj = num and re.search(rb"\n" + num.group(1) + rb" 0 obj.*?endobj\n", data, re.S)
    if not c.expect(obj is not None, "dictionary-first: no encryption dictionary found", src):
        return
    # The deliberate fault: the dictionary moved before the header (every offset after it moves).
    data = obj.group(0)[1:] + data[:obj.start() + 1] + data[obj.end():]
    with open(src, "wb") as f:
        f.write(data)
    numbered_clean([cli, "-f", LABEL, src, out], out, work, c, "dictionary-first")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--rebuild", action="store_true")
    args = ap.parse_args()
    work = os.path.join(args.work, "crypt-rebuild" if args.rebuild else "crypt")
    os.makedirs(work, exist_ok=True)
    write_plain(os.path.join(work, "plain.pdf"))
    c = Checks()
    if args.rebuild:
        for name, encrypt_args, password, *extra in TABLE:
            src = os.path.join(work, name + ".pdf")
            run(["qpdf", "--allow-weak-crypto", "--encrypt"] + encrypt_args + ["--"] + (extra[0] if extra else [])
                + [os.path.join(work, "plain.pdf"), src])
            cmd = [args.cli, "--rebuild", src, src + ".out.pdf"]
            status, _, err = run(cmd)
            c.expect(status == 1 and err == "folimark: %s: encrypted PDFs are not supported (decrypt it first, "
                     "e.g. qpdf --decrypt %s plain.pdf)\n" % (src, src), "%s: %r" % (name, err), quoted(cmd))
    else:
        for name, encrypt_args, password, *extra in TABLE:
            check_row(args.cli, work, c, name, encrypt_args, password, extra[0] if extra else [])
        check_refusals(args.cli, work, c)
        check_files(args.cli, work, c)
        check_wrong_length(args.cli, work, c)
        check_dictionary_before_header(args.cli, work, c)
    for f in c.failures:
        print("FAIL " + f)
    print("crypt: %d failure(s)" % len(c.failures))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
