"""Helpers shared by the Python tests that CTest runs (the install test, the
configuration without the test tools, the demo script's test).

Each such test ends with `sys.exit(testsupport.main(...))`, and CMake
registers it with SKIP_RETURN_CODE testsupport.SKIPPED: a case that cannot
run is reported to CTest as skipped, never as passed.

KEYFETCH_TEST_TIME_FACTOR is read as the C++ tests read it (TestSupport.h): a
decimal number from 1 to 1000, default 1; any other value stops the test at
once with the reason.

Run as a program, `testsupport.py SECONDS` prints the deadline of a step of
SECONDS ("deadline <ms> ms"), for the test of the factor itself."""

import os
import re
import sys
import unittest

# The exit status of a run in which a case was skipped (and none failed).
SKIPPED = 77


def _time_factor():
    text = os.environ.get("KEYFETCH_TEST_TIME_FACTOR", "")
    if text == "":
        return 1.0
    value = float(text) if re.fullmatch(r"[0-9]+(\.[0-9]+)?", text) else 0.0
    if not 1.0 <= value <= 1000.0:
        raise SystemExit("KEYFETCH_TEST_TIME_FACTOR: not a number from 1 to 1000: " + text)
    return value


TIME_FACTOR = _time_factor()


def deadline(seconds):
    """A deadline only catches a hang: `seconds` is far beyond what the step
    takes on a quiet machine, and the factor stretches it."""
    return seconds * TIME_FACTOR


def main(cases=()):
    """Runs the unittest cases of __main__ (those named, else all of them) and
    returns the exit status for CTest: 0 when every case passed, SKIPPED when
    one was skipped (each named with its reason), 1 on a failure or when no
    case ran at all."""
    program = unittest.main(module="__main__", argv=[sys.argv[0], *cases], verbosity=2, exit=False)
    result = program.result
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        for case, reason in result.skipped:
            print("skipped: %s: %s" % (case.id(), reason))
        return SKIPPED
    if result.testsRun == 0:
        print("no test case ran")
        return 1
    return 0


if __name__ == "__main__":
    print("deadline %d ms" % round(deadline(float(sys.argv[1])) * 1000))
