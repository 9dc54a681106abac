#!/usr/bin/env python3
"""check_readme.py - fails when the README's C example differs from examples/number.c.

Usage: check_readme.py PROJECT_ROOT. The build compiles examples/number.c, so this keeps the
README's copy compiled too.
"""

import os
import re
import sys


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(root, "examples", "number.c"), encoding="utf-8") as f:
        example = f.read()
    blocks = re.findall(r"^```c\n(.*?)^```", readme, re.S | re.M)
    if not blocks:
        print("README.md has no ```c block")
        return 1
    if blocks[0].strip() != example.strip():
        print("README.md's C example differs from examples/number.c; copy the file into the README")
        return 1
    print("README.md's C example matches examples/number.c")
    return 0


if __name__ == "__main__":
    sys.exit(main())
