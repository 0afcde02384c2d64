#!/usr/bin/env python3
"""Tests of scripts/check-layers: it names the file and line of each fault it is shown,
on small trees made here and on a scratch copy of the repository's lib/ with one upward
include added. (scripts/test runs the check on the repository itself.)"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout.splitlines()


def make_tree(base, table, files):
    os.makedirs(os.path.join(base, "lib"))
    with open(os.path.join(base, "lib", "layers.txt"), "w") as f:
        f.write(table)
    for rel, text in files.items():
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


class CheckLayers(unittest.TestCase):
    def test_faults_name_file_and_line(self):
        table = "# lowest first\nlow   # the bottom\nhigh  # on top\n"
        cases = [
            # (files, expected fault lines)
            ({"lib/low/a.h": "#pragma once\n", "lib/high/b.cpp": '#include "low/a.h"\n#include "b.h"\n'}, []),
            ({"lib/low/a.cpp": '// a\n#include <cstdio>\n#include "high/b.h"\n', "lib/high/b.h": ""},
             ["lib/low/a.cpp:3: low includes high/b.h from high"]),
            ({"lib/low/a.cpp": '#include "../high/b.h"\n', "lib/high/b.h": ""},
             ["lib/low/a.cpp:1: low includes ../high/b.h through a relative path"]),
            ({"lib/low/a.cpp": "", "lib/high/b.cpp": "", "lib/extra/c.cpp": ""},
             ["lib/extra: folder missing from lib/layers.txt"]),
            ({"lib/low/a.cpp": '#include "sys/time.h"\n#include "quorix_c.h"\n', "lib/high/b.cpp": ""}, []),
            # A record of a higher folder named without its header, against one of a
            # lower folder and the public handle.
            ({"lib/low/a.h": "#pragma once\nstruct Low {\n  int x;\n};\nstruct High;\nstruct SolverModel;\n",
              "lib/high/b.h": "#pragma once\nstruct Low;\nstruct High : Base {\n};\n",
              "include/quorix_c.h": "typedef struct SolverModel QRXmodel;\n"},
             ["lib/low/a.h:5: low declares High of high"]),
        ]
        for files, expected in cases:
            with self.subTest(files=sorted(files)), tempfile.TemporaryDirectory() as tmp:
                make_tree(tmp, table, files)
                code, lines = run(tmp)
                self.assertEqual(lines, expected)
                self.assertEqual(code, 1 if expected else 0)

    def test_upward_include_in_a_scratch_copy_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            for top in ("lib", "include"):
                shutil.copytree(os.path.join(ROOT, top), os.path.join(tmp, top))
            path = os.path.join(tmp, "lib", "runtime", "malloc.cpp")
            with open(path) as f:
                n = sum(1 for _ in f)
            with open(path, "a") as f:
                f.write('#include "solve/optimize.h"\n')
            _, before = run(ROOT)
            code, lines = run(tmp)
            self.assertEqual(code, 1)
            added = [line for line in lines if line not in before]
            self.assertEqual(added, [f"lib/runtime/malloc.cpp:{n + 1}: runtime includes solve/optimize.h from solve"])


if __name__ == "__main__":
    unittest.main()
