#!/usr/bin/env python3
"""The compilation database the static analysis reads, from a build's.

    sources.py TOP BUILD_DATABASE OUT_DIR JOBS

Writes OUT_DIR/compile_commands.json: every source of this project (no file
of the build tree) once, with one of its compile commands, and
OUT_DIR/units.json: the same entries, each with the key of the unit it
compiles (what the clang-tidy result cache is looked up by).

- A unity build compiles a target's sources through files of the build tree
  that include them; each source the build compiled that way gets its entry
  back, with the target's command, so the analysis reads every file alone.
- A file that several targets compile is analysed once, with the command
  that defines the fewest macros on its command line: for the library's
  sources that is the library's own compile, not a test build of the same
  code with its step hooks switched on.
"""
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys

OWN_FOLDERS = ("src", "platform", "tools", "fuzz", "tests", "bench", "examples")
UNITY_SOURCE = re.compile(r"/Unity/unity_[0-9]+_(c|cxx)\.(c|cxx)$")
UNITY_INCLUDE = re.compile(r'^#include "(.+)"$', re.MULTILINE)
LINE_MARKER = re.compile(rb'^# [0-9]+ "(.*)"')
# Options that only decide which files and macros the preprocessor sees:
# their effect is in the preprocessed text, so they stay out of the key.
PREPROCESSOR_PREFIXES = ("-D", "-U", "-I")
PREPROCESSOR_WITH_VALUE = ("-D", "-U", "-I", "-isystem", "-iquote", "-idirafter")


def absolute(entry, path):
    return os.path.normpath(os.path.join(entry["directory"], path))


def expand_unity(entry):
    """A unity source's entry as one entry for each source it includes."""
    unity = absolute(entry, entry["file"])
    with open(unity, encoding="utf-8") as f:
        sources = UNITY_INCLUDE.findall(f.read())
    for source in sources:
        yield dict(entry, file=source, command=entry["command"].replace(entry["file"], source))


def split_flags(entry):
    """(compiler and flags for the key, arguments that preprocess the unit)."""
    args = shlex.split(entry["command"])
    source = absolute(entry, entry["file"])
    flags, preprocess = [args[0]], []
    i = 1
    while i < len(args):
        arg = args[i]
        if arg == "-o" or arg == "-c":
            i += 2 if arg == "-o" else 1
            continue
        if os.path.normpath(os.path.join(entry["directory"], arg)) == source:
            i += 1
            continue
        if arg in PREPROCESSOR_WITH_VALUE and i + 1 < len(args):
            preprocess += [arg, args[i + 1]]
            i += 2
            continue
        if arg.startswith(PREPROCESSOR_PREFIXES):
            preprocess.append(arg)
        else:
            flags.append(arg)
            preprocess.append(arg)
        i += 1
    return flags, preprocess


def unit_text(entry, preprocess):
    """What clang makes of the unit: the preprocessed text with the macros
    defined in files, without the compiler's and the command line's own
    definitions (the flags stand for those), and the files it read. None if
    clang cannot."""
    source = absolute(entry, entry["file"])
    compiler = "clang" if source.endswith(".c") else "clang++"
    run = subprocess.run([compiler, *preprocess, "-E", "-dD", "-o", "-", source], cwd=entry["directory"],
                         capture_output=True, check=False)
    if run.returncode != 0:
        return None
    kept, files = [], set()
    outside_files = False
    for line in run.stdout.splitlines(keepends=True):
        marker = LINE_MARKER.match(line)
        if marker:
            outside_files = marker.group(1).startswith(b"<")
            if not outside_files:
                files.add(os.path.normpath(os.path.join(entry["directory"], marker.group(1).decode())))
        if not outside_files:
            kept.append(line)
    return b"".join(kept), sorted(files)


@functools.lru_cache(maxsize=None)
def file_digest(path):
    """The digest of a file's bytes, read once a run."""
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).digest()


def unit_key(entry, places):
    """The key of the unit an entry compiles, with the clone's and the build's
    folders written as names, so that another clone of the same tree on this
    machine finds the same keys; None if the unit cannot be read. Besides the
    preprocessed text it takes every file the unit reads as it stands, so
    comments (NOLINT) and layout count too."""
    flags, preprocess = split_flags(entry)
    unit = unit_text(entry, preprocess)
    if unit is None:
        return None
    text, files = unit
    parts = [absolute(entry, entry["file"]).encode(), *(f.encode() for f in flags), text]
    try:
        for path in files:
            parts += [path.encode(), file_digest(path)]
    except OSError:
        return None
    digest = hashlib.sha256()
    for part in parts:
        for folder, name in places:
            part = part.replace(folder, name)
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest()


def main():
    top, database, out, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    top = os.path.realpath(top)
    build = os.path.realpath(os.path.dirname(database))
    own = tuple(os.path.join(top, d) + os.sep for d in OWN_FOLDERS)

    entries = []
    for entry in json.load(open(database, encoding="utf-8")):
        expanded = expand_unity(entry) if UNITY_SOURCE.search(entry["file"]) else [entry]
        for e in expanded:
            if absolute(e, e["file"]).startswith(own):
                entries.append(e)

    chosen = {}
    for entry in entries:
        source = absolute(entry, entry["file"])
        defines = sum(arg.startswith("-D") for arg in shlex.split(entry["command"]))
        if source not in chosen or defines < chosen[source][0]:
            chosen[source] = (defines, entry)
    picked = [entry for _, entry in chosen.values()]

    # The build folder first: it may lie inside the clone.
    places = [(build.encode() + b"/", b"<build>/"), (top.encode() + b"/", b"<top>/")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        keys = list(pool.map(lambda e: unit_key(e, places), picked))
    units = [dict(entry, key=key) for entry, key in zip(picked, keys)]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([{k: v for k, v in u.items() if k != "key"} for u in units], f, indent=1)
    with open(os.path.join(out, "units.json"), "w", encoding="utf-8") as f:
        json.dump(units, f, indent=1)
    print(f"analyze: {len(units)} sources ({len(entries) - len(units)} further compiles of them left out)",
          file=sys.stderr)


if __name__ == "__main__":
    main()
