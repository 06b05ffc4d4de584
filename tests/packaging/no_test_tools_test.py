#!/usr/bin/env python3
"""Configures the source tree the way a packager builds it, without the tests
and the benchmarks, while GoogleTest and Google Benchmark are hidden from
CMake: the configuration succeeds and holds no test and no test program.

no_test_tools_test.py SOURCE_DIR GUI(0|1)"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsupport  # noqa: E402

SOURCE = sys.argv[1]
GUI = sys.argv[2]


def run(args, **kw):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (" ".join(args), done.returncode, done.stdout))
    return done.stdout


class WithoutTestTools(unittest.TestCase):
    def test_configures_without_googletest_and_benchmark(self):
        build = tempfile.mkdtemp(prefix="keyfetch-notests-")
        self.addCleanup(shutil.rmtree, build, True)
        run(["cmake", "-S", SOURCE, "-B", build, "-G", "Unix Makefiles", "-DKEYFETCH_BUILD_GUI=" + GUI,
                   "-DBUILD_TESTING=OFF", "-DKEYFETCH_BUILD_BENCH=OFF",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"])
        self.assertIn("Total Tests: 0", run(["ctest", "-N"], cwd=build))
        targets = re.findall(r"^\.\.\. (\S+)", run(["cmake", "--build", build, "--target", "help"]), re.M)
        self.assertIn("securemsg_shared", targets)
        self.assertIn("ZorV2AESUtility", targets)
        self.assertIn("pipesend", targets)
        if GUI == "1":
            self.assertIn("keyfetch", targets)
        helpers = {"test_support", "time_factor_probe", "fakeservice_fixture", "childprobe", "installtest_support"}
        self.assertEqual([t for t in targets if t.endswith(("_tests", "_bench")) or t in helpers], [])


if __name__ == "__main__":
    sys.exit(testsupport.main())
