#!/usr/bin/python3
"""The reserved-name checker over small files made for each case: what it reports and its exit."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-reserved-names")

# (case, source, the names reported with their lines)
CASES = [
    ("a type of the reserved form", "namespace {\nclass _SemVer {};\n}\n",
     [(2, "_SemVer")]),
    ("two underscores inside and in front", "int page__count = 0;\nvoid __helper();\n",
     [(1, "page__count"), (2, "__helper")]),
    ("a guard macro of our own", "#ifndef _ROUTER_H\n#define _ROUTER_H\n#endif\n",
     [(1, "_ROUTER_H"), (2, "_ROUTER_H")]),
    ("a string literal names an error class", 'const char* n = "_HostSnapshotPollTimeout";\n',
     []),
    ("escapes inside a string", 'auto s = "say \\"_Quoted\\" twice";\n', []),
    ("a raw string", 'auto s = R"json({"_Key": "__v"})json";\nint _Late;\n',
     [(2, "_Late")]),
    ("comments of both kinds", "// _SemVer is the Part's name\n/* __x\n  _Y */ int _Z;\n",
     [(3, "_Z")]),
    ("a character literal and a digit separator", "char c = '_'; int n = 1'000; int _N;\n",
     [(1, "_N")]),
    ("what the compiler and libraries name",
     "#ifdef __SSE2__\n#include <emmintrin.h>\n#endif\n"
     "[[noreturn]] void f() __attribute__((cold));\n"
     "void g() { __builtin_trap(); _Exit(1); long t = sysconf(_SC_CLK_TCK); }\n"
     "extern \"C\" const char* __asan_default_options();\n__m128i v; unsigned __int128 w;\n",
     []),
    ("an include path is not code", "#include <bits/_Private.h>\n#include \"x__y.h\"\n", []),
]


class CheckReservedNamesTest(unittest.TestCase):
    def run_checker(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            result = subprocess.run(["/usr/bin/python3", CHECKER, root, *files],
                                    capture_output=True, text=True)
        return result

    def test_cases(self):
        for case, source, expected in CASES:
            with self.subTest(case):
                result = self.run_checker({"src/file.cpp": source})
                reported = [line for line in result.stdout.splitlines() if line]
                self.assertEqual(
                    reported,
                    [f"src/file.cpp:{n}: reserved identifier {name}" for n, name in expected])
                self.assertEqual(result.returncode, 1 if expected else 0, result.stderr)

    def test_tracked_files_of_a_repository(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text in {"a.h": "struct _Bad;\n", "notes.txt": "_Bad\n",
                               "b.cpp": "int good;\n"}.items():
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            subprocess.run(["git", "-C", root, "init", "-q"], check=True)
            subprocess.run(["git", "-C", root, "add", "."], check=True)
            result = subprocess.run(["/usr/bin/python3", CHECKER, root], capture_output=True,
                                    text=True)
        self.assertEqual(result.stdout, "a.h:1: reserved identifier _Bad\n")
        self.assertEqual(result.returncode, 1)


if __name__ == "__main__":
    unittest.main()
