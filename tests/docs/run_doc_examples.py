#!/usr/bin/python3
"""Runs every example of the user documentation as written: README.md and docs/*.md.

    run_doc_examples.py ROOT BUILD [FILE.md ...]

ROOT is the project's source folder and BUILD its release build folder.  Each fenced block tagged `sh`
runs in bash (-e: the first failing command fails the block) and each tagged `python` in the Python
environment set-up made (build/venv), from a scratch copy of the project's root: the examples folder is
copied, the build, the Python environment and Frevalt_files/ are linked, so that paths read exactly as the
documentation writes them and nothing is written into the source tree.  Blocks that run the project's own
set-up, example or test commands (tools/*.sh) are not run here: the test command itself is that check.
Blocks of other kinds (json, text, cpp) are shown, not run.  Prints each failing block with its file and
line and exits 1 when one failed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")


def blocks_of(path):
    """(line, kind, text) of each fenced block of a markdown file."""
    found, kind, start, lines = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            m = FENCE.match(line.rstrip("\n"))
            if kind is None and m:
                kind, start, lines = m.group(1), number, []
            elif kind is not None and line.rstrip() == "```":
                found.append((start, kind, "".join(lines)))
                kind = None
            elif kind is not None:
                lines.append(line)
    return found


def scratch_root(root, build):
    top = tempfile.mkdtemp(prefix="refsim_docs_")
    shutil.copytree(os.path.join(root, "examples"), os.path.join(top, "examples"))
    os.makedirs(os.path.join(top, "build"))
    os.symlink(os.path.abspath(build), os.path.join(top, "build", "release"))
    venv = os.path.join(root, "build", "venv")
    if os.path.isdir(venv):
        os.symlink(venv, os.path.join(top, "build", "venv"))
    os.symlink(os.path.join(root, "Frevalt_files"), os.path.join(top, "Frevalt_files"))
    return top


def run_block(kind, text, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    if kind == "sh":
        command = ["bash", "-e", "-o", "pipefail", "-c", text]
    else:
        command = [os.path.join(cwd, "build", "venv", "bin", "python"), "-c", text]
    return subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=600)


def main():
    root, build = os.path.abspath(sys.argv[1]), sys.argv[2]
    files = sys.argv[3:] or [os.path.join(root, "README.md")] + sorted(
        os.path.join(root, "docs", name) for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md"))
    top = scratch_root(root, build)
    failures = ran = 0
    try:
        for path in files:
            for line, kind, text in blocks_of(path):
                if kind not in ("sh", "python") or re.search(r"\btools/\S+\.sh\b", text):
                    continue
                ran += 1
                where = f"{os.path.relpath(path, root)}:{line}"
                done = run_block(kind, text, top)
                if done.returncode != 0:
                    failures += 1
                    print(f"{where}: the {kind} block failed (exit status {done.returncode})")
                    print("".join("    " + l for l in text.splitlines(True)))
                    print((done.stdout + done.stderr)[-3000:])
                else:
                    print(f"{where}: ran")
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print(f"{ran - failures} passed, {failures} failed")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
