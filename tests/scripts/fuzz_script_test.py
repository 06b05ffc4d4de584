#!/usr/bin/env python3
"""scripts/fuzz.sh when the fuzz preset does not build: the end of the build
log reaches the caller (what the build printed on either stream) with the
log's path, and the script fails before it runs any target. The script and
what it sources are copied into a scratch tree, beside a stand-in for cmake
that fails at the step a row names. A target whose replay fails keeps its
crashing input among the findings, not in the tree.

fuzz_script_test.py SOURCE_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsupport  # noqa: E402
from testsupport import deadline  # noqa: E402

SOURCE = sys.argv[1]

# cmake's stand-in: the step named by FAILING_STEP ("configure" for
# --preset, "build" for --build) prints a progress line on standard output
# and an error on standard error, and fails; the other step succeeds.
CMAKE = r"""#!/usr/bin/env bash
step=configure
[[ $1 == --build ]] && step=build
if [[ $step == "$FAILING_STEP" ]]; then
  echo "[ 42%] planted progress of the $step step"
  echo "planted error of the $step step" >&2
  exit 2
fi
echo "the $step step went well"
"""

# A fuzz target's stand-in that fails on its corpus as libFuzzer does: it
# writes the crashing input under its artifact prefix, "./" unless given.
TARGET = r"""#!/usr/bin/env bash
prefix=./
for arg; do [[ $arg == -artifact_prefix=* ]] && prefix=${arg#-artifact_prefix=}; done
echo planted > "${prefix}crash-planted"
exit 1
"""


class FuzzScriptBuildFailure(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="keyfetch-fuzzscript-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.makedirs(os.path.join(self.work, "tree", "scripts"))
        for name in ("fuzz.sh", "jobs.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", name), os.path.join(self.work, "tree", "scripts", name))
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "cmake"), "w") as f:
            f.write(CMAKE)
        os.chmod(os.path.join(bin_dir, "cmake"), 0o755)
        self.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], JOBS="1")

    def test_a_failed_build_shows_the_end_of_its_log(self):
        for step in ("configure", "build"):
            with self.subTest(step=step):
                run = subprocess.run(["bash", os.path.join(self.work, "tree", "scripts", "fuzz.sh"), "all", "0"],
                                     env=dict(self.env, FAILING_STEP=step), capture_output=True, text=True,
                                     timeout=deadline(60))
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("[ 42%%] planted progress of the %s step" % step, run.stderr)
                self.assertIn("planted error of the %s step" % step, run.stderr)
                self.assertIn("build/fuzz/fuzz-build.log", run.stderr)
                self.assertNotIn("ok ", run.stdout, "a target ran after the failed build")

    def test_a_failed_replay_keeps_its_input_among_the_findings(self):
        tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(tree, "build", "fuzz", "fuzz"))
        os.makedirs(os.path.join(tree, "fuzz", "corpus", "planted"))
        target = os.path.join(tree, "build", "fuzz", "fuzz", "planted")
        with open(target, "w") as f:
            f.write(TARGET)
        os.chmod(target, 0o755)
        run = subprocess.run(["bash", os.path.join(tree, "scripts", "fuzz.sh"), "--replay", "planted", "0"],
                             env=self.env, cwd=tree, capture_output=True, text=True, timeout=deadline(60))
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("FAIL planted", run.stdout)
        self.assertTrue(os.path.exists(os.path.join(tree, "build", "fuzz", "findings", "planted", "crash-planted")),
                        run.stdout)
        self.assertFalse(os.path.exists(os.path.join(tree, "crash-planted")), "the crashing input fell into the tree")


if __name__ == "__main__":
    sys.exit(testsupport.main())
