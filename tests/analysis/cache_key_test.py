#!/usr/bin/env python3
"""The clang-tidy result cache's keys (scripts/analysis): the same unit in
two clones, in folders that sort on either side of a header outside them and
with build folders of other names and depths, has one key; a change that
could change the analysis's result gives another.

    cache_key_test.py ANALYSIS_SCRIPTS_DIR
"""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/analysis")


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(SCRIPTS, f"{name}.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


TREE = {
    "src/unit.cc": '#include "own.h"\n#include "gen.h"\n#include <ext.h>\n'
                   "const char *data() { return DATA_DIR; }\nconst char *here() { return __FILE__; }\n",
    "src/own.h": "#pragma once\nint own();\n",
    "src/.clang-tidy": "InheritParentConfig: true\nChecks: 'bugprone-*'\n",
    ".clang-tidy": "Checks: '-*'\nHeaderFilterRegex: '{filter}'\n",
    "data/x.txt": "",
}
# What the build writes: a generated header naming the build folder, as a
# configured header may.
GENERATED = '#pragma once\n#define BUILT_IN "{build}"\n'


class Clone:
    """A tree and a build database for it: the clone at ROOT/name, its build
    at build (relative to the clone), the unit compiled in build/sub."""

    def __init__(self, root, name, build, filter_="/src/", flags="-O2", data="data"):
        self.top = os.path.join(root, name)
        self.build = os.path.join(self.top, build)
        for path, text in TREE.items():
            os.makedirs(os.path.dirname(os.path.join(self.top, path)), exist_ok=True)
            with open(os.path.join(self.top, path), "w", encoding="utf-8") as f:
                f.write(text.replace("{filter}", filter_))
        directory = os.path.join(self.build, "sub")
        os.makedirs(os.path.join(self.build, "gen"), exist_ok=True)
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(self.build, "gen", "gen.h"), "w", encoding="utf-8") as f:
            f.write(GENERATED.format(build=self.build))
        # The data folder relative to the compile's folder, as
        # calllog_test_paths hands it: its text depends on the build's depth.
        climb = os.path.relpath(os.path.join(self.top, data), directory)
        source = os.path.join(self.top, "src", "unit.cc")
        command = (f"/usr/bin/c++ -I{self.top}/src -I{self.top} -I{self.build}/gen -I{os.path.join(root, 'm')} "
                   f'-DDATA_DIR=\\"{climb}\\" {flags} -std=c++20 -o CMakeFiles/unit.o -c {source}')
        with open(os.path.join(self.build, "compile_commands.json"), "w", encoding="utf-8") as f:
            json.dump([{"directory": directory, "command": command, "file": source}], f)

    def unit(self):
        out = os.path.join(self.build, "analysis")
        subprocess.run([sys.executable, os.path.join(SCRIPTS, "sources.py"), self.top,
                        os.path.join(self.build, "compile_commands.json"), out, "1"], check=True,
                       capture_output=True)
        with open(os.path.join(out, "units.json"), encoding="utf-8") as f:
            (unit,) = json.load(f)
        unit["source"] = os.path.normpath(os.path.join(unit["directory"], unit["file"]))
        self.assert_read(unit)
        return unit

    @staticmethod
    def assert_read(unit):
        if unit["key"] is None:
            raise AssertionError("clang could not preprocess the unit")


@unittest.skipUnless(shutil.which("clang++") and shutil.which("clang-tidy"), "clang++ and clang-tidy needed")
class CacheKeyTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        # A header outside both clones, in a folder whose path sorts between
        # theirs ("a" < "m" < "z"), as /usr lies between /tmp and /work.
        os.makedirs(os.path.join(self.root, "m"))
        self.write("m/ext.h", "#pragma once\nint ext();\n")
        self.tidy = load("clang_tidy")
        self.common = b"the scripts and the checker"

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, path, text):
        with open(os.path.join(self.root, path), "w", encoding="utf-8") as f:
            f.write(text)

    def key(self, clone):
        return self.tidy.result_key(clone.unit(), self.common)

    def test_another_clone_and_build_folder_find_the_same_key(self):
        first = self.key(Clone(self.root, "a", "build"))
        for name, build in (("z", "build"), ("z2", "out"), ("z3", "out/deep/er")):
            with self.subTest(clone=name, build=build):
                self.assertEqual(self.key(Clone(self.root, name, build)), first)

    def test_a_change_that_can_change_the_result_misses(self):
        # (what, the file changed: in the clone, its build or beside them, appended)
        cases = [
            ("a header of the clone", "{top}/src/own.h", "int b();\n"),
            ("a header outside the clone", "{root}/m/ext.h", "int other();\n"),
            ("a generated header", "{build}/gen/gen.h", "//\n"),
            ("the nearest .clang-tidy", "{top}/src/.clang-tidy", "#\n"),
            ("a .clang-tidy it inherits", "{top}/.clang-tidy", "#\n"),
        ]
        for what, path, text in cases:
            with self.subTest(change=what):
                clone = Clone(self.root, "a", "build")
                before = self.key(clone)
                with open(path.format(top=clone.top, build=clone.build, root=self.root), "a", encoding="utf-8") as f:
                    f.write(text)
                self.assertNotEqual(self.key(clone), before)
                self.write("m/ext.h", "#pragma once\nint ext();\n")

    def test_another_command_or_configuration_misses(self):
        first = self.key(Clone(self.root, "a", "build"))
        cases = [
            ("an optimisation level", {"flags": "-O1"}),
            ("a macro", {"flags": "-O2 -DEXTRA=1"}),
            ("a path macro naming another file", {"data": "src"}),
        ]
        for what, options in cases:
            with self.subTest(change=what):
                self.assertNotEqual(self.key(Clone(self.root, "z", "out", **options)), first)

    def test_a_header_filter_that_matches_one_clone_only_misses(self):
        # The filter meets the clones' own folders: "/z/" takes in every file
        # of clone z, none of clone a, so a clean result of a says nothing of z.
        first = self.key(Clone(self.root, "a", "build", filter_="/z/"))
        self.assertNotEqual(self.key(Clone(self.root, "z", "build", filter_="/z/")), first)

    def test_a_configuration_above_the_clone_counts_only_when_inherited(self):
        first = self.key(Clone(self.root, "a", "build"))
        self.write(".clang-tidy", "Checks: 'cert-*'\n")
        clone = Clone(self.root, "z", "build")
        self.assertEqual(self.key(clone), first)
        with open(os.path.join(clone.top, ".clang-tidy"), "a", encoding="utf-8") as f:
            f.write("InheritParentConfig: true\n")
        self.assertNotEqual(self.key(clone), first)


if __name__ == "__main__":
    unittest.main()
