#!/usr/bin/env python3
"""Every Python test of the project reports a skip to CTest as a skip.

check: check_python_tests.py --helper TESTSUPPORT_PY SOURCE_DIR
self-test: check_python_tests.py --plant PLANTING --work SCRATCH

A Python test is a Python file under SOURCE_DIR that uses unittest (imports
it, or something from it); the helper testsupport.py, which runs the cases
for them, is none. unittest's own runners end with 0 when a case was
skipped, so CTest would count the skip as a pass: each test runs its cases
through testsupport.main alone, whose status (testsupport.SKIPPED for a
skip) CMake registers as SKIP_RETURN_CODE. The check reports a Python test
that
 - refers to one of unittest's runners (unittest.main, TestProgram,
   TextTestRunner), by its module or imported by name;
 - does not end with `if __name__ == "__main__":` whose last statement is
   `sys.exit(testsupport.main(...))` (a bare `testsupport.main()` drops the
   status, and the run ends with 0 whatever happened).
Folders whose name begins with a dot and build trees (a folder holding
CMakeCache.txt) are not searched.

With --plant, the script checks itself: it writes a few tiny Python files
into SCRATCH (a test that complies, a program that uses no unittest, a copy
of the helper) and one planted fault, and passes only when the check reports
exactly that fault; the planting "none" must give no finding."""

import argparse
import ast
import os
import shutil
import sys

# unittest's own ways of running cases: each ends a run with a skip as a pass.
RUNNERS = {"main", "TestProgram", "TextTestRunner"}
HELPER = "testsupport.py"


def fail(text):
    print(text, file=sys.stderr)
    sys.exit(1)


def python_files(root):
    found = []
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(name for name in folders if not name.startswith(".") and
                            not os.path.isfile(os.path.join(folder, name, "CMakeCache.txt")))
        found += [os.path.join(folder, name) for name in sorted(files) if name.endswith(".py")]
    return found


def uses_unittest(tree):
    for node in ast.walk(tree):
        if isinstance(node, ast.Import) and any(alias.name.split(".")[0] == "unittest" for alias in node.names):
            return True
        if isinstance(node, ast.ImportFrom) and (node.module or "").split(".")[0] == "unittest":
            return True
    return False


def runners_named(tree):
    """The runners of unittest that the file names, each once, in the order met."""
    named = []
    for node in ast.walk(tree):
        if (isinstance(node, ast.Attribute) and node.attr in RUNNERS and isinstance(node.value, ast.Name) and
                node.value.id == "unittest"):
            named.append(f"unittest.{node.attr}")
        elif isinstance(node, ast.ImportFrom) and (node.module or "").split(".")[0] == "unittest":
            named += [f"unittest.{alias.name}" for alias in node.names if alias.name in RUNNERS]
    return list(dict.fromkeys(named))


def is_call_of(node, module, function):
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute) and node.func.attr == function and
            isinstance(node.func.value, ast.Name) and node.func.value.id == module)


def ends_through_testsupport(tree):
    """The last statement: `if __name__ == "__main__":` ending with
    `sys.exit(testsupport.main(...))`, without an else."""
    if not tree.body:
        return False
    last = tree.body[-1]
    if not isinstance(last, ast.If) or last.orelse:
        return False
    test = last.test
    if not (isinstance(test, ast.Compare) and isinstance(test.left, ast.Name) and test.left.id == "__name__" and
            len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq) and len(test.comparators) == 1 and
            isinstance(test.comparators[0], ast.Constant) and test.comparators[0].value == "__main__"):
        return False
    ending = last.body[-1]
    return (isinstance(ending, ast.Expr) and is_call_of(ending.value, "sys", "exit") and
            len(ending.value.args) == 1 and not ending.value.keywords and
            is_call_of(ending.value.args[0], "testsupport", "main"))


def check(root, helper):
    """The findings, one line each, and the number of Python tests seen.
    Files are named relative to root."""
    findings = []
    tests = 0
    for path in python_files(root):
        if os.path.realpath(path) == os.path.realpath(helper):
            continue
        shown = os.path.relpath(path, root)
        with open(path, "rb") as source:
            text = source.read()
        try:
            tree = ast.parse(text, filename=shown)
        except SyntaxError as error:
            findings.append(f"{shown} cannot be read as Python: {error.msg} (line {error.lineno})")
            continue
        if not uses_unittest(tree):
            continue
        tests += 1
        for runner in runners_named(tree):
            findings.append(f"{shown} names {runner}, which reports a skip as a pass")
        if not ends_through_testsupport(tree):
            findings.append(f'{shown} does not end with: if __name__ == "__main__": sys.exit(testsupport.main(...))')
    return findings, tests


# The self-test. Every planting writes the files below and its own ones.
SHARED_FILES = {
    # A test that complies.
    "tests/good/good_test.py": """\
import sys
import unittest
import testsupport
class Good(unittest.TestCase):
    def test_passes(self):
        self.assertTrue(True)
if __name__ == "__main__":
    sys.exit(testsupport.main())
""",
    # A program that runs no unittest cases: not a Python test.
    "tests/tools/helper_program.py": """\
import sys
def main():
    return 0
if __name__ == "__main__":
    sys.exit(main())
""",
    # The helper itself runs unittest.main.
    "tests/support/" + HELPER: """\
import unittest
def main(cases=()):
    return unittest.main(module="__main__", exit=False).result.wasSuccessful()
""",
    # A build tree inside the source tree is not searched.
    "build/default/CMakeCache.txt": "",
    "build/default/generated_test.py": "import unittest\nunittest.main()\n",
}
PLANTINGS = {
    "none": ({}, []),
    # The plain unittest ending: a skipped case ends the run with 0.
    "unittest-main": ({
        "tests/planted/ends_with_unittest_main_test.py": """\
import unittest
class Planted(unittest.TestCase):
    @unittest.skip("no such tool")
    def test_skipped(self):
        pass
if __name__ == "__main__":
    unittest.main()
""",
    }, [
        "tests/planted/ends_with_unittest_main_test.py names unittest.main, which reports a skip as a pass",
        'tests/planted/ends_with_unittest_main_test.py does not end with: '
        'if __name__ == "__main__": sys.exit(testsupport.main(...))',
    ]),
    # The helper called, but its status dropped: the run ends with 0.
    "status-dropped": ({
        "tests/planted/drops_the_status_test.py": """\
import unittest
import testsupport
class Planted(unittest.TestCase):
    def test_passes(self):
        pass
if __name__ == "__main__":
    testsupport.main()
""",
    }, [
        'tests/planted/drops_the_status_test.py does not end with: '
        'if __name__ == "__main__": sys.exit(testsupport.main(...))',
    ]),
    # A runner of unittest's own, imported by name, beside a proper ending.
    "runner-by-name": ({
        "tests/planted/runs_its_own_runner_test.py": """\
import sys
from unittest import TestCase, TextTestRunner, defaultTestLoader
import testsupport
class Planted(TestCase):
    def test_passes(self):
        pass
def run_alone():
    return TextTestRunner().run(defaultTestLoader.loadTestsFromTestCase(Planted))
if __name__ == "__main__":
    sys.exit(testsupport.main())
""",
    }, [
        "tests/planted/runs_its_own_runner_test.py names unittest.TextTestRunner, which reports a skip as a pass",
    ]),
}


def self_test(planting, work):
    if planting not in PLANTINGS:
        fail(f"check_python_tests: unknown planting {planting}")
    extra, expected = PLANTINGS[planting]
    shutil.rmtree(work, ignore_errors=True)
    for name, text in dict(SHARED_FILES, **extra).items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    findings, tests = check(work, os.path.join(work, "tests", "support", HELPER))
    shutil.rmtree(work, ignore_errors=True)
    if sorted(findings) != sorted(expected):
        fail(f"The planted {planting} was not reported alone. Expected:\n  " + "\n  ".join(expected) +
             "\nReported:\n  " + "\n  ".join(findings))
    if tests != 1 + len(extra):
        fail(f"The planted {planting}: {tests} Python tests seen instead of {1 + len(extra)}")
    print(f"Planted {planting} reported as expected ({len(expected)} finding(s))")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--helper")
    parser.add_argument("--plant")
    parser.add_argument("--work")
    parser.add_argument("root", nargs="?")
    arguments = parser.parse_args()
    if arguments.plant:
        if not arguments.work:
            fail("check_python_tests: --plant needs --work")
        self_test(arguments.plant, arguments.work)
        return
    if not arguments.root or not arguments.helper:
        fail("check_python_tests: the source folder and --helper are needed")
    if not os.path.isfile(arguments.helper):
        fail(f"check_python_tests: no helper at {arguments.helper}")
    findings, tests = check(arguments.root, arguments.helper)
    if findings:
        fail("Python tests that would report a skip as a pass:\n  " + "\n  ".join(findings))
    if tests == 0:
        fail(f"check_python_tests: no Python test found under {arguments.root}")
    print(f"{tests} Python tests end through testsupport.main")


if __name__ == "__main__":
    main()
