#!/usr/bin/env python3
"""cmake --install into a prefix with a blank in it, then use what it put
there the way a host program and a desktop do: a C program built with
`pkg-config --cflags --libs securemsg`, one built through the CMake package,
and the desktop entry read as a launcher reads it.

install_test.py SOURCE_DIR BUILD_DIR LIBDIR VERSION GUI(0|1) [HOST_FLAG...]
HOST_FLAGs go to the C compiler (the sanitizer flags of the build)."""

import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE, BUILD, LIBDIR, VERSION = sys.argv[1:5]
GUI = sys.argv[5] == "1"
HOST_FLAGS = sys.argv[6:]
del sys.argv[1:]
MAJOR = VERSION.split(".")[0]

HOST_C = r"""
#include <securemsg/securemsg.h>
#include <stdio.h>

int main(void) {
    char *text = 0;
    if (Zor2LibVersion(&text) != 0 || text == 0)
        return 1;
    puts(text);
    return Zorv2FreeNativePtrStr(&text) == 0 ? 0 : 2;
}
"""

HOST_CMAKE = """cmake_minimum_required(VERSION 3.25)
project(host LANGUAGES C)
find_package(securemsg %s CONFIG REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE securemsg::securemsg)
""" % MAJOR


def run(args, **kw):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (shlex.join(args), done.returncode, done.stdout))
    return done.stdout


def desktop_exec_argv(value):
    """Exec= as a launcher reads it: string escapes first, then arguments split
    at blanks, with double quotes in which \\ escapes " ` $ and itself; then
    field codes (%% is %, %u is the link)."""
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    argv, current, i = [], None, 0
    while i < len(unescaped):
        c = unescaped[i]
        if c == '"':
            current, i = current or "", i + 1
            while unescaped[i] != '"':  # an unclosed quote fails the test here
                if unescaped[i] == "\\" and unescaped[i + 1] in '"`$\\':
                    i += 1
                current, i = current + unescaped[i], i + 1
            i += 1
        elif c == " ":
            if current is not None:
                argv.append(current)
            current, i = None, i + 1
        else:
            current, i = (current or "") + c, i + 1
    if current is not None:
        argv.append(current)
    return [a.replace("%%", "%") for a in argv if a != "%u"]


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="keyfetch-install-")
        cls.prefix = os.path.join(cls.work, "pre fix")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        cls.env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(cls.prefix, LIBDIR, "pkgconfig"),
                       LD_LIBRARY_PATH=os.path.join(cls.prefix, LIBDIR))
        with open(os.path.join(cls.work, "host.c"), "w") as f:
            f.write(HOST_C)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_layout(self):
        lib = self.path(LIBDIR, "libsecuremsg.so")
        rows = [
            # (path, executable, link target or None)
            (lib, False, "libsecuremsg.so.%s" % MAJOR),
            (lib + "." + MAJOR, False, "libsecuremsg.so." + VERSION),
            (lib + "." + VERSION, False, None),
            (self.path("include", "securemsg", "securemsg.h"), False, None),
            (self.path("include", "securemsg", "TypV2ErrorCode.h"), False, None),
            (self.path(LIBDIR, "pkgconfig", "securemsg.pc"), False, None),
            (self.path(LIBDIR, "cmake", "securemsg", "securemsgConfig.cmake"), False, None),
            (self.path(LIBDIR, "cmake", "securemsg", "securemsgConfigVersion.cmake"), False, None),
            (self.path("bin", "pipesend"), True, None),
        ]
        if GUI:
            rows += [
                (self.path("bin", "keyfetch"), True, self.path(LIBDIR, "keyfetch", "keyfetch")),
                (self.path(LIBDIR, "keyfetch", "keyfetch"), True, None),
                (self.path(LIBDIR, "keyfetch", "ModulesExternes", "ZorV2AESUtility"), True, None),
                (self.path("share", "applications", "keyfetch.desktop"), False, None),
                (self.path("share", "icons", "hicolor", "scalable", "apps", "keyfetch.svg"), False, None),
            ]
        for path, executable, link in rows:
            with self.subTest(path=os.path.relpath(path, self.prefix)):
                self.assertTrue(os.path.isfile(path), "missing")
                if link is not None:
                    self.assertEqual(os.readlink(path), link)
                self.assertEqual(os.access(path, os.X_OK), executable)
        # The library is found by its soname, not by the development link.
        soname = run(["objdump", "-p", lib + "." + VERSION])
        self.assertIn("SONAME               libsecuremsg.so.%s\n" % MAJOR, soname)

    def host_output(self, program):
        self.assertIn("NEEDED               libsecuremsg.so.%s\n" % MAJOR, run(["objdump", "-p", program]))
        return run([program], env=self.env)

    def test_c_host_with_pkg_config(self):
        flags = run(["pkg-config", "--cflags", "--libs", "securemsg"], env=self.env)
        self.assertIn("pre\\ fix", flags)  # the blank survives a shell's reading
        program = os.path.join(self.work, "host-pc")
        run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", *HOST_FLAGS,
             os.path.join(self.work, "host.c"), "-o", program, *shlex.split(flags)])
        self.assertEqual(self.host_output(program), "CryptoInterface version: 2.15 - 2022-03-22\n")
        self.assertEqual(run(["pkg-config", "--modversion", "securemsg"], env=self.env), VERSION + "\n")

    def test_c_host_with_cmake_package(self):
        source, build = os.path.join(self.work, "cmakehost"), os.path.join(self.work, "cmakehost-build")
        os.makedirs(source)
        shutil.copy(os.path.join(self.work, "host.c"), source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(HOST_CMAKE)
        run(["cmake", "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + self.prefix,
             "-DCMAKE_C_FLAGS=" + " ".join(HOST_FLAGS), "-DCMAKE_SKIP_RPATH=ON"])
        run(["cmake", "--build", build])
        self.assertEqual(self.host_output(os.path.join(build, "host")),
                         "CryptoInterface version: 2.15 - 2022-03-22\n")

    @unittest.skipUnless(GUI, "keyfetch not built")
    def test_desktop_entry_starts_the_installed_program(self):
        entry = self.path("share", "applications", "keyfetch.desktop")
        self.assertEqual(run(["desktop-file-validate", entry]).count("error:"), 0)
        with open(entry, encoding="utf-8") as f:
            lines = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
        self.assertEqual(desktop_exec_argv(lines["Exec"]), [self.path(LIBDIR, "keyfetch", "keyfetch")])
        self.assertTrue(lines["Exec"].endswith(" %u"))
        self.assertEqual(lines["Icon"], "keyfetch")
        self.assertEqual(lines["MimeType"], "x-scheme-handler/zorvanel;")


# The characters that the Desktop Entry format reserves in Exec= arguments.
RESERVED = " \t\n\"'\\><~|&;$*?#()`"


@unittest.skipUnless(GUI, "keyfetch not built")
@unittest.skipUnless(shutil.which("xdg-open") and shutil.which("xdg-mime"), "xdg-utils not installed")
class XdgOpenWithoutADesktop(unittest.TestCase):
    """A zorvanel: link opened by xdg-open with no desktop named (its generic
    opener) reaches the running installed keyfetch, from a prefix without
    blanks."""

    def test_link_reaches_the_running_program(self):
        work = tempfile.mkdtemp(prefix="keyfetch-xdgopen-")
        self.addCleanup(shutil.rmtree, work, True)
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        # A session of no known desktop: none of the variables that name one.
        env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_RUNTIME_DIR": runtime,
               "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share", "DISPLAY": ":99",
               "QT_QPA_PLATFORM": "offscreen", "KEYFETCH_DIRECTORY_HOST": "127.0.0.1:1",
               "KEYFETCH_SHORTCODE_HOST": "127.0.0.1:1"}
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        run(["xdg-mime", "default", "keyfetch.desktop", "x-scheme-handler/zorvanel"], env=env)

        first = subprocess.Popen([os.path.join(prefix, LIBDIR, "keyfetch", "keyfetch")], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(first.kill)
        socket = os.path.join(runtime, "keyfetch", "keyfetch.sock")
        for _ in range(3000):  # waits for the program to listen; the bound only catches a hang
            if os.path.exists(socket) or first.poll() is not None:
                break
            time.sleep(0.02)
        self.assertTrue(os.path.exists(socket), "the first keyfetch did not come up")

        opened = subprocess.run(["xdg-open", "zorvanel://mediaid=1&otp=2"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=120)
        # keyfetch ends with 0 only once the running one has taken the link.
        self.assertEqual(opened.returncode, 0, opened.stdout)
        self.assertIsNone(first.poll())


class DesktopEntryQuoting(unittest.TestCase):
    """Every path a prefix can give comes back whole from Exec=."""

    PATHS = [
        "/usr/local/lib/keyfetch/keyfetch",
        "/opt/Zorvanel Service/lib/keyfetch/keyfetch",
        '/opt/a "quoted" name/keyfetch',
        "/opt/$HOME and `id`/keyfetch",
        "/opt/100% sure %u/keyfetch",
        "/opt/back\\slash\\/keyfetch",
        "/opt/it's; a | b & c (d) <e> ~f #g *h ?i/keyfetch",
        "/opt/Téléchargement/keyfetch",
    ]

    def test_program_paths(self):
        work = tempfile.mkdtemp(prefix="keyfetch-desktop-")
        self.addCleanup(shutil.rmtree, work, True)
        entry = os.path.join(work, "keyfetch.desktop")
        for program in self.PATHS:
            with self.subTest(program=program):
                run(["cmake", "-DTEMPLATE=" + os.path.join(SOURCE, "app", "keyfetch.desktop.in"),
                     "-DPROGRAM=" + program, "-DOUTPUT=" + entry,
                     "-P", os.path.join(SOURCE, "cmake", "DesktopEntry.cmake")])
                run(["desktop-file-validate", entry])
                with open(entry, encoding="utf-8") as f:
                    exec_line = [l[5:].rstrip("\n") for l in f if l.startswith("Exec=")]
                self.assertEqual(len(exec_line), 1)
                self.assertEqual(desktop_exec_argv(exec_line[0]), [program])
                # A path without reserved characters is written bare: openers
                # that keep quotes (xdg-open's generic one) still start it.
                if not any(c in program for c in RESERVED):
                    self.assertEqual(exec_line[0], program + " %u")

    def test_control_character_refused(self):
        done = subprocess.run(["cmake", "-DTEMPLATE=" + os.path.join(SOURCE, "app", "keyfetch.desktop.in"),
                               "-DPROGRAM=/opt/new\nline/keyfetch", "-DOUTPUT=/nonexistent/keyfetch.desktop",
                               "-P", os.path.join(SOURCE, "cmake", "DesktopEntry.cmake")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("holds a control character", " ".join(done.stdout.split()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
