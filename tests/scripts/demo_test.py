#!/usr/bin/env python3
"""scripts/demo.sh as a user runs it, with a stand-in for keyfetch that notes
what it was handed and installs one key: the demo names only the local
service, lists the installed keys and removes its folder (with the demo CA's
private key) whether keyfetch quits or the user presses Ctrl+C.

demo_test.py SOURCE_DIR CIPHER_TOOL"""

import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsupport  # noqa: E402
from testsupport import deadline  # noqa: E402

SOURCE, TOOL = sys.argv[1], os.path.abspath(sys.argv[2])

# keyfetch's stand-in: notes its arguments, settings and the service's
# scripted answers, installs one key, then quits or waits to be interrupted.
STAND_IN = r"""#!/usr/bin/env bash
set -eu
# Ends on Ctrl+C as keyfetch does, wherever the interrupt lands: without a
# trap, a shell carries on when the interrupt comes as its foreground command
# (touch, sleep) ends by itself.
trap 'exit 130' INT
out=$DEMO_TEST_OUT
printf '%s\n' "$@" > "$out/args"
env | grep -E '^(KEYFETCH_|HOME=|QT_|QTWEBENGINE_)' | sort > "$out/env"
cp "$(dirname "$KEYFETCH_CA_FILE")/script" "$out/script"
printf 'demo key' > "${KEYFETCH_KEYDIR_V2}demo.226"
touch "$out/ready"
if [[ $DEMO_TEST_MODE == wait ]]; then
  while :; do sleep 0.1; done
fi
"""


class DemoScript(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="keyfetch-demotest-")
        self.addCleanup(shutil.rmtree, self.work, True)
        build = os.path.join(self.work, "build")
        os.makedirs(os.path.join(build, "app", "ModulesExternes"))
        stand_in = os.path.join(build, "app", "keyfetch")
        with open(stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(stand_in, 0o755)
        os.symlink(TOOL, os.path.join(build, "app", "ModulesExternes", "ZorV2AESUtility"))
        self.out = os.path.join(self.work, "out")
        self.tmp = os.path.join(self.work, "tmp")
        os.makedirs(self.out)
        os.makedirs(self.tmp)
        self.env = dict(os.environ, KEYFETCH_BUILD_DIR=build, TMPDIR=self.tmp, DEMO_TEST_OUT=self.out,
                        QT_QPA_PLATFORM="offscreen")
        for name in ("KEYFETCH_WEBSITE_HOST", "KEYFETCH_DIRECTORY_HOST", "KEYFETCH_SHORTCODE_HOST"):
            self.env.pop(name, None)

    def start(self, mode):
        self.env["DEMO_TEST_MODE"] = mode
        return subprocess.Popen(["bash", os.path.join(SOURCE, "scripts", "demo.sh")], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                start_new_session=True)

    def wait_for_stand_in(self, demo):
        until = time.monotonic() + deadline(60)
        while not os.path.exists(os.path.join(self.out, "ready")):
            if demo.poll() is not None or time.monotonic() > until:
                self.fail("keyfetch's stand-in was not started:\n" + demo.communicate()[0])
            time.sleep(0.05)

    def check_ended(self, output):
        # Keys listed before the folder went away; nothing left in TMPDIR.
        self.assertIn("Installed keys:", output)
        self.assertRegex(output, r"\n    demo\.226  \(8 bytes, mode \d+\)\n")
        self.assertLess(output.index("Installed keys:"), output.index("Removed the demo folder"))
        self.assertEqual(os.listdir(self.tmp), [])

    def test_quit_lists_keys_and_removes_the_folder(self):
        demo = self.start("quit")
        output = demo.communicate(timeout=deadline(120))[0]
        self.assertEqual(demo.returncode, 0, output)
        self.check_ended(output)
        steps = [l for l in output.splitlines() if l.startswith("==> ")]
        self.assertEqual([s.split(" (")[0] for s in steps],
                         ["==> Starting the demo key service", "==> Starting keyfetch"])

    def test_ctrl_c_lists_keys_and_removes_the_folder(self):
        demo = self.start("wait")
        self.wait_for_stand_in(demo)
        os.killpg(demo.pid, signal.SIGINT)  # what Ctrl+C does: the whole foreground group
        output = demo.communicate(timeout=deadline(60))[0]
        self.assertEqual(demo.returncode, 130, output)
        self.check_ended(output)

    def test_everything_names_the_local_service(self):
        demo = self.start("quit")
        output = demo.communicate(timeout=deadline(120))[0]
        self.assertEqual(demo.returncode, 0, output)
        port = re.search(r"https://127\.0\.0\.1:(\d+)", output).group(1)
        with open(os.path.join(self.out, "env")) as f:
            env = dict(l.rstrip("\n").split("=", 1) for l in f)
        for name in ("KEYFETCH_DIRECTORY_HOST", "KEYFETCH_SHORTCODE_HOST", "KEYFETCH_WEBSITE_HOST"):
            self.assertEqual(env.get(name), "127.0.0.1:" + port, name)
        # Every text of every answer, Base64 fields decoded too.
        texts = []
        with open(os.path.join(self.out, "script")) as f:
            for line in f:
                parts = line.split()
                if parts and parts[0] == "answer" and parts[5] != "-":
                    body = bytes.fromhex(parts[5]).decode("utf-8", "replace")
                    texts.append(body)
                    for field in re.findall(r">([A-Za-z0-9+/=]{8,})<", body):
                        try:
                            texts.append(base64.b64decode(field, validate=True).decode("utf-8", "replace"))
                        except ValueError:
                            pass
        self.assertTrue(any("/questionnaire" in t for t in texts))  # the decoding reached the URLs
        for text in texts:
            self.assertNotIn("zorvanel.com", text.lower())
            for host in re.findall(r"https?://([^/\s<\"']+)", text):
                self.assertEqual(host, "127.0.0.1:" + port, text)


if __name__ == "__main__":
    sys.exit(testsupport.main())
