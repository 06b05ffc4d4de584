#!/usr/bin/env python3
"""Every tracked C and C++ source as the tree's .clang-format writes it.

check_format.py SOURCE_DIR GIT

Runs clang-format --dry-run --Werror over the files `git ls-files` lists for
*.cpp, *.h, *.c, *.cc and *.hpp and names each file that drifts. Ends with 77
(skipped, with the reason) where clang-format is missing, where its major
version is not 14 (other versions format differently) or where SOURCE_DIR is
not a git checkout. `git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.hpp' | xargs
clang-format -i` formats the tree."""

import os
import re
import shutil
import subprocess
import sys

SKIPPED = 77
VERSION = 14
PATTERNS = ["*.cpp", "*.h", "*.c", "*.cc", "*.hpp"]
BATCH = 64


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def clang_format():
    """clang-format-14 where it stands beside another version, else clang-format."""
    for name in (f"clang-format-{VERSION}", "clang-format"):
        path = shutil.which(name)
        if path:
            return path
    skip("clang-format is not installed (Debian: apt-get install clang-format)")


def major_version(tool):
    text = subprocess.run([tool, "--version"], capture_output=True, text=True, check=False).stdout
    found = re.search(r"version (\d+)\.", text)
    return int(found.group(1)) if found else None


def tracked_sources(source, git):
    if not git or not os.access(git, os.X_OK):
        skip("git is not installed, so the tracked sources are unknown")
    inside = subprocess.run([git, "-C", source, "rev-parse", "--is-inside-work-tree"],
                            capture_output=True, text=True, check=False)
    if inside.returncode != 0 or inside.stdout.strip() != "true":
        skip(f"{source} is not a git checkout")
    listed = subprocess.run([git, "-C", source, "ls-files", "-z", "--"] + PATTERNS,
                            capture_output=True, text=True, check=True).stdout
    files = [name for name in listed.split("\0") if name and os.path.isfile(os.path.join(source, name))]
    if not files:
        skip(f"git tracks no C or C++ source in {source}")
    return files


def main():
    source, git = os.path.abspath(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else shutil.which("git")
    tool = clang_format()
    version = major_version(tool)
    if version != VERSION:
        skip(f"{tool} is version {version}, not {VERSION}: other versions format differently")
    if not os.path.isfile(os.path.join(source, ".clang-format")):
        print(f"{source} has no .clang-format")
        return 1
    files = tracked_sources(source, git)
    drifted = set()
    for start in range(0, len(files), BATCH):
        batch = files[start:start + BATCH]
        run = subprocess.run([tool, "--dry-run", "--Werror", "--style=file"] + batch, cwd=source,
                             capture_output=True, text=True, check=False)
        if run.returncode == 0:
            continue
        named = {line.split(":", 1)[0] for line in run.stderr.splitlines() if "clang-format-violations" in line}
        if not named:  # a failure that is no drift: show it whole
            print(run.stderr, end="")
            return 1
        drifted |= named
    if drifted:
        print(f"{len(drifted)} of {len(files)} tracked sources drift from .clang-format:")
        for name in sorted(drifted):
            print(f"  {name}")
        print(f"Format them with: clang-format-{VERSION} -i FILE...")
        return 1
    print(f"{len(files)} tracked sources formatted by {os.path.basename(tool)} {version}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
