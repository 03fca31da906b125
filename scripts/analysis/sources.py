#!/usr/bin/env python3
"""The compilation database the static analysis reads, from a build's.

    sources.py TOP BUILD_DATABASE OUT_DIR JOBS

Writes OUT_DIR/compile_commands.json: every source of this project (no file
of the build tree) once, with one of its compile commands, and
OUT_DIR/units.json: the same entries, each with the key of the unit it
compiles (what the clang-tidy result cache is looked up by) and the files the
unit reads.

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
# A macro whose value is a path relative to the compile's folder that climbs
# out of it (calllog_test_paths in tests/CMakeLists.txt): its text depends on
# where the build folder lies, the file it names does not.
CLIMBING_PATH = re.compile(r'^-D[A-Za-z_][A-Za-z0-9_]*="(\.\.(?:/[^"]*)?)"$')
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
    """(compiler, the arguments that compile the unit): the command without
    its output file and its source, which the key names on their own."""
    args = shlex.split(entry["command"])
    source = absolute(entry, entry["file"])
    flags = []
    i = 1
    while i < len(args):
        arg = args[i]
        if arg == "-o" or arg == "-c":
            i += 2 if arg == "-o" else 1
            continue
        if os.path.normpath(os.path.join(entry["directory"], arg)) != source:
            flags.append(arg)
        i += 1
    return args[0], flags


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


class Places:
    """The clone's and the build's folders, written as names in a key: their
    paths as the build database spells them and as they resolve (a clone
    reached through a symbolic link), the longest first, so that a build
    folder inside the clone is taken as the build's. A folder counts where
    its path ends there (-I/clone, "/clone/src/x.h"), not where it runs on
    into a longer name (/clone-old)."""

    def __init__(self, top, build):
        pairs = {}
        for folder, name in ((top, "<top>"), (build, "<build>")):
            for spelling in (os.path.abspath(folder), os.path.realpath(folder)):
                pairs[spelling.rstrip(os.sep)] = name
        self.pairs = sorted(pairs.items(), key=lambda pair: len(pair[0]), reverse=True)
        self.names = {f.encode(): n.encode() for f, n in self.pairs}
        self.folders = re.compile(b"(" + b"|".join(re.escape(f.encode()) for f, _ in self.pairs) +
                                  rb")(?![A-Za-z0-9._+~-])")

    def name(self, path):
        """A path inside the clone or the build as a name, else None."""
        for folder, name in self.pairs:
            if path == folder or path.startswith(folder + os.sep):
                return name + path[len(folder):]
        return None

    def written(self, data):
        """Bytes with every folder of the clone and the build as its name."""
        return self.folders.sub(lambda match: self.names[match.group(1)], data)


@functools.lru_cache(maxsize=None)
def file_digest(path, places):
    """The digest of a file's bytes with the clone's and the build's folders
    as names (a generated header may hold them), read once a run."""
    with open(path, "rb") as f:
        return hashlib.sha256(places.written(f.read())).digest()


def climbing_paths(entry, flags, places):
    """(as written, as a name) for each macro of the command whose value is a
    relative path out of the compile's folder into the clone or the build,
    both quoted as the preprocessed text has them."""
    found = []
    for arg in flags:
        match = CLIMBING_PATH.match(arg)
        if match:
            name = places.name(os.path.normpath(os.path.join(entry["directory"], match.group(1))))
            if name is not None:
                found.append((f'"{match.group(1)}"'.encode(), f'"{name}"'.encode()))
    return sorted(found, key=lambda pair: len(pair[0]), reverse=True)


def unit_key(entry, places):
    """(key, files) of the unit an entry compiles: the key with the clone's
    and the build's folders written as names, so that another clone of the
    same tree on this machine, in any folder and with any build folder, finds
    the same keys; the files the unit reads, in the order the key takes them.
    (None, []) if the unit cannot be read. Besides the preprocessed text and
    the whole command, the key takes every file the unit reads as it stands,
    so comments (NOLINT) and layout count too."""
    compiler, flags = split_flags(entry)
    unit = unit_text(entry, flags)
    if unit is None:
        return None, []
    text, files = unit
    climbing = climbing_paths(entry, flags, places)

    def written(data):
        for spelled, name in climbing:
            data = data.replace(spelled, name)
        return places.written(data)

    # Named first, then ordered: an order of absolute paths would differ
    # between a clone below /tmp and one below /work.
    named = sorted((written(path.encode()), path) for path in files)
    parts = [entry["directory"].encode(), absolute(entry, entry["file"]).encode(), compiler.encode(),
             *(f.encode() for f in flags), text]
    parts = [written(part) for part in parts]
    try:
        for name, path in named:
            parts += [name, file_digest(path, places)]
    except OSError:
        return None, []
    digest = hashlib.sha256()
    for part in parts:
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest(), [path for _, path in named]


def main():
    top, database, out, jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    places = Places(top, os.path.dirname(database))
    own = tuple(os.path.join(spelling, d) + os.sep for spelling in {os.path.abspath(top), os.path.realpath(top)}
                for d in OWN_FOLDERS)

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

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        keys = list(pool.map(lambda e: unit_key(e, places), picked))
    units = [dict(entry, key=key, files=files) for entry, (key, files) in zip(picked, keys)]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([{k: v for k, v in u.items() if k not in ("key", "files")} for u in units], f, indent=1)
    with open(os.path.join(out, "units.json"), "w", encoding="utf-8") as f:
        json.dump(units, f, indent=1)
    print(f"analyze: {len(units)} sources ({len(entries) - len(units)} further compiles of them left out)",
          file=sys.stderr)


if __name__ == "__main__":
    main()
