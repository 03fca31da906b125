#!/usr/bin/env python3
"""clang-tidy over every unit of an analysis database, with a result cache.

    clang_tidy.py UNITS_JSON WORK_DIR JOBS CACHE_DIR

UNITS_JSON is sources.py's units.json. Each unit is analysed alone, the
largest sources first, so that the longest analyses do not start last. A
unit whose analysis was clean is noted in CACHE_DIR under a key made of the
unit's own key (its source, headers and flags, see sources.py), the
clang-tidy version, every .clang-tidy file that can apply to it and these two
scripts; a later run with the same key takes the clean result from there.
Only clean results are kept: a finding is always analysed again and shown.
An empty CACHE_DIR turns the cache off. Fails on any finding.
"""
import concurrent.futures
import functools
import hashlib
import json
import os
import re
import subprocess
import sys
import time

COLOUR = re.compile(r"\x1b\[[0-9;]*m")
KEEP_DAYS = 30


INHERITS = re.compile(rb"^InheritParentConfig:\s*true\b", re.MULTILINE)
HEADER_FILTER = re.compile(r"^HeaderFilterRegex:\s*'((?:[^']|'')*)'\s*$", re.MULTILINE)


def configs_for(source):
    """Contents of every .clang-tidy that applies to the source: the nearest
    one, and its parents' as long as each inherits theirs. One above the
    clone that the clone's own does not inherit does not count, so a clone
    below such a folder still finds the others' results."""
    found = []
    folder = os.path.dirname(source)
    while True:
        path = os.path.join(folder, ".clang-tidy")
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found.append(f.read())
            if not INHERITS.search(found[-1]):
                return found
        parent = os.path.dirname(folder)
        if parent == folder:
            return found
        folder = parent


@functools.lru_cache(maxsize=None)
def effective_config(folder):
    """The configuration clang-tidy takes for a source of the folder, as it
    reads it (the files above it merged)."""
    run = subprocess.run(["clang-tidy", "--dump-config", os.path.join(folder, "unit.cc")], capture_output=True,
                         check=True)
    return run.stdout


def header_filter(config):
    """Which of the unit's files clang-tidy shows findings in: it matches
    HeaderFilterRegex against their absolute paths, so a clone's folder may
    take in or leave out a header that another clone's does not. The answer
    for each file, in the unit's order, or the files' own paths where the
    expression is not one Python reads the same way."""
    match = HEADER_FILTER.search(config.decode(errors="replace"))
    if match is None:
        return lambda files: b"no filter"
    try:
        expression = re.compile(match.group(1).replace("''", "'"))
    except re.error:
        return lambda files: "\n".join(files).encode()
    return lambda files: b"".join(b"1" if expression.search(path) else b"0" for path in files)


def result_key(unit, common):
    if unit["key"] is None:
        return None
    digest = hashlib.sha256(common)
    digest.update(unit["key"].encode())
    for config in configs_for(unit["source"]):
        digest.update(len(config).to_bytes(8, "little"))
        digest.update(config)
    config = effective_config(os.path.dirname(unit["source"]))
    shown = header_filter(config)(unit["files"])
    for part in (config, shown):
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest()


def analyse(unit, work):
    """(exit status, output, CPU seconds) of clang-tidy on one unit."""
    database = os.path.join(work, str(unit["index"]))
    os.makedirs(database, exist_ok=True)
    entry = {k: v for k, v in unit.items() if k in ("directory", "file", "command", "output")}
    with open(os.path.join(database, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump([entry], f)
    tidy = subprocess.Popen(["clang-tidy", "-quiet", "-p", database, unit["source"]], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    output = tidy.stdout.read()
    tidy.stdout.close()
    _, wait_status, usage = os.wait4(tidy.pid, 0)
    tidy.returncode = os.waitstatus_to_exitcode(wait_status)
    return tidy.returncode, COLOUR.sub("", output.decode(errors="replace")), usage.ru_utime + usage.ru_stime


def main():
    units_json, work, jobs, cache = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    units = json.load(open(units_json, encoding="utf-8"))
    for index, unit in enumerate(units):
        unit["index"] = index
        unit["source"] = os.path.normpath(os.path.join(unit["directory"], unit["file"]))

    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    common = hashlib.sha256(version)
    here = os.path.dirname(os.path.abspath(__file__))
    for script in ("sources.py", "clang_tidy.py"):
        with open(os.path.join(here, script), "rb") as f:
            common.update(f.read())
    common = common.digest()

    def cache_file(key):
        return os.path.join(cache, key[:2], key) if cache and key else None

    todo, cached = [], 0
    for unit in units:
        unit["cache_file"] = cache_file(result_key(unit, common))
        if unit["cache_file"] and os.path.isfile(unit["cache_file"]):
            os.utime(unit["cache_file"])
            cached += 1
        else:
            todo.append(unit)
    todo.sort(key=lambda u: os.path.getsize(u["source"]), reverse=True)

    failed, cpu = 0, 0.0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = {pool.submit(analyse, unit, work): unit for unit in todo}
        for done in concurrent.futures.as_completed(runs):
            unit = runs[done]
            status, output, seconds = done.result()
            cpu += seconds
            with open(os.path.join(work, "times"), "a", encoding="utf-8") as f:
                f.write(f"{seconds:.1f} {unit['source']}\n")
            if status != 0:
                failed += 1
                print(f"--- {unit['source']}\n{output}", end="" if output.endswith("\n") else "\n")
            elif unit["cache_file"] and not re.search(r"\b(warning|error):", output):
                os.makedirs(os.path.dirname(unit["cache_file"]), exist_ok=True)
                partial = f"{unit['cache_file']}.{os.getpid()}"
                with open(partial, "w", encoding="utf-8") as f:
                    f.write(unit["file"] + "\n")
                os.replace(partial, unit["cache_file"])

    if cache and os.path.isdir(cache):
        oldest = time.time() - KEEP_DAYS * 86400
        for folder, _, files in os.walk(cache):
            for name in files:
                path = os.path.join(folder, name)
                if os.path.getmtime(path) < oldest:
                    os.remove(path)

    print(f"clang-tidy: {len(units)} units, {cached} clean in the cache, {len(todo)} analysed "
          f"({cpu:.0f} CPU-seconds), {failed} with findings", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
