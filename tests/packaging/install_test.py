#!/usr/bin/env python3
"""cmake --install into a prefix with a blank in it, then use what it put
there the way a host program and a desktop do: a C program built with
`pkg-config --cflags --libs securemsg`, one built through the CMake package,
and the desktop entry read as a launcher reads it.

install_test.py SOURCE_DIR BUILD_DIR LIBDIR VERSION CASES [HOST_FLAG...]
CASES: the test classes to run, comma-separated (the desktop's only in a
build of keyfetch). HOST_FLAGs go to the C compiler (the sanitizer flags of
the build)."""

import ctypes
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import testsupport  # noqa: E402
from testsupport import deadline  # noqa: E402

SOURCE, BUILD, LIBDIR, VERSION, CASES = sys.argv[1:6]
HOST_FLAGS = sys.argv[6:]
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

# Result codes named the way a C host names them: each row calls one
# function so that it fails for one known reason.
CODES_C = r"""
#include <securemsg/securemsg.h>
#include <stdio.h>
#include <string.h>

static const char KEY[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

int main(void) {
    char out[128];
    char *none = 0;
    struct { const char *what; int64_t got, want; } rows[8];
    int n = 0, failed = 0, i;
    rows[n].what = "free of no text";
    rows[n].got = Zorv2FreeNativePtrStr(&none); rows[n++].want = SECUREMSG_ERR_NO_POINTER;
    rows[n].what = "empty pass phrase";
    rows[n].got = BuildHexPassword("", out); rows[n++].want = SECUREMSG_ERR_EMPTY;
    rows[n].what = "short key";
    rows[n].got = Zor2Aes("x", "00", 0, out, 0); rows[n++].want = SECUREMSG_ERR_BAD_HEX_KEY;
    rows[n].what = "no AE value";
    rows[n].got = Zor2Aes("<IV>00112233445566778899AABBCCDDEEFF</IV>", KEY, 1, out, 0);
    rows[n++].want = SECUREMSG_ERR_XML_NOT_FOUND;
    rows[n].what = "short code";
    rows[n].got = zorvanelv2aesutility("a", "b", "0123456789", 1); rows[n++].want = SECUREMSG_ERR_CODE_TOO_SHORT;
    rows[n].what = "bad mode";
    rows[n].got = zorvanelv2aesutility("a", "b", "0123456789-0123456789-0123456789-01234567", 7);
    rows[n++].want = SECUREMSG_ERR_BAD_MODE;
    rows[n].what = "capacity 0";
    rows[n].got = foldSubject("x", out, 0); rows[n++].want = SECUREMSG_ERR_BAD_CAPACITY;
    rows[n].what = "done";
    rows[n].got = GetMimeSeparator(out); rows[n++].want = SECUREMSG_OK;
    for (i = 0; i < n; ++i) {
        if (rows[i].got != rows[i].want) {
            printf("%s: %lld, expected %lld\n", rows[i].what, (long long)rows[i].got, (long long)rows[i].want);
            failed = 1;
        }
    }
    return failed;
}
"""

# Every output buffer exactly as large as securemsg.h says, on the heap, in a
# host built with the sanitizers: a byte written past one is a report.
SIZES_C = r"""
#include <securemsg/securemsg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char KEY[] = "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

static char *text_of(size_t n, unsigned seed) {
    char *t = malloc(n + 1);
    size_t i;
    for (i = 0; i < n; ++i)
        t[i] = (char)(' ' + (i * 7 + seed) % 95);
    t[n] = 0;
    return t;
}

static int aes_both_ways(size_t most) {
    size_t n;
    for (n = 0; n <= most; ++n) {
        char *text = text_of(n, (unsigned)n);
        size_t size = 51 + 4 * ((n / 16 * 16 + 18) / 3); /* securemsg.h, Zor2Aes mode 0 */
        char *sealed = malloc(size), *opened;
        int64_t rc = Zor2Aes(text, KEY, 0, sealed, 0);
        if (rc != 0 || strlen(sealed) + 1 != size || size > 4 * n / 3 + 76) {
            printf("encrypt %zu: %lld, %zu bytes for %zu\n", n, (long long)rc, strlen(sealed) + 1, size);
            return 1;
        }
        opened = malloc(strlen(sealed) + 1); /* mode 1: n + 1 of its input */
        rc = Zor2Aes(sealed, KEY, 1, opened, 0);
        if (rc != 0 || strcmp(opened, text) != 0) {
            printf("decrypt %zu: %lld\n", n, (long long)rc);
            return 1;
        }
        free(text);
        free(sealed);
        free(opened);
    }
    return 0;
}

/* The in-place rewrites get exactly the documented room. */
static int folding(void) {
    size_t lengths[] = {0, 1, 77, 78, 79, 155, 156, 157, 1000, 4097};
    int64_t limits[] = {-5, 0, 1, 2, 30, 77, 78, 200};
    size_t i, j, k;
    for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        size_t n = lengths[i];
        for (j = 0; j < sizeof limits / sizeof limits[0]; ++j) {
            int64_t limit = limits[j] < 1 ? 1 : (limits[j] < 78 ? limits[j] : 78);
            char *t = text_of(n, 3);
            char *room = malloc(n + 3 * (n / (size_t)limit) + 1);
            memcpy(room, t, n + 1);
            if (limite78param(room, limits[j]) != 0) return 1;
            free(room);
            free(t);
        }
        for (k = 0; k < 2; ++k) {
            char *t = text_of(n, 5);
            char *room = malloc(k == 0 ? n + 2 * (n / 78) + 1 : n + n / 78 + 1);
            memcpy(room, t, n + 1);
            if (k == 0)
                limite78simple(room);
            else
                limite78simpleCR(room);
            free(room);
            free(t);
        }
    }
    return 0;
}

static int fixed_sizes(void) {
    unsigned char mac[256], *utf8 = malloc(3 * 256 + 1);
    char *hex = malloc(65), *boundary = malloc(36), *subject, *words;
    int64_t written = 0, returned;
    int i;
    for (i = 0; i < 256; ++i)
        mac[i] = (unsigned char)i;
    returned = convertirmacromantoutf8(mac, 256, utf8, &written);
    if (returned != written || BuildHexPassword("phrase", hex) != 0 ||
        strlen(hex) != 64 || GetMimeSeparator(boundary) != 0 || strlen(boundary) != 35)
        return 1;
    subject = text_of(3000, 1);
    words = malloc(4 * 3000 + 64);
    if (foldSubject(subject, words, 4 * 3000 + 64) != 0)
        return 1;
    free(utf8);
    free(hex);
    free(boundary);
    free(subject);
    free(words);
    return 0;
}

/* argv[1]: folder of the certificate "peer.pem" and its key "peer.key"
 * (pass phrase "secret"), RSA of any size up to 8192 bits. */
static int public_key(const char *folder) {
    size_t lengths[] = {0, 1, 15, 16, 17, 1000, 3742, 3743};
    size_t i;
    for (i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
        size_t n = lengths[i];
        char *text = text_of(n, 11), *sealed = malloc(4 * n / 3 + strlen("peer.pem") + 1440), *opened = malloc(5001);
        int64_t rc = Zor2AesPub(text, "peer.pem", folder, sealed, 0);
        if (rc != 0) {
            printf("AESPUB %zu: %lld\n", n, (long long)rc);
            return 1;
        }
        rc = Zor2DeAesPriv(sealed, "secret", folder, opened, 0);
        if (rc != 0 || strcmp(opened, text) != 0) {
            printf("open AESPUB %zu: %lld\n", n, (long long)rc);
            return 1;
        }
        free(text);
        free(sealed);
        free(opened);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    if (aes_both_ways(5000) != 0)
        return 3;
    if (folding() != 0)
        return 4;
    if (fixed_sizes() != 0)
        return 5;
    if (public_key(argv[1]) != 0)
        return 6;
    return 0;
}
"""

SANITIZERS = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-fno-omit-frame-pointer"]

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


class InstalledPrefix:
    """cmake --install into a prefix with a blank in it, for the cases of one
    class."""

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

    def check_layout(self, rows):
        """rows: (path, executable, link target or None)"""
        for path, executable, link in rows:
            with self.subTest(path=os.path.relpath(path, self.prefix)):
                self.assertTrue(os.path.isfile(path), "missing")
                if link is not None:
                    self.assertEqual(os.readlink(path), link)
                self.assertEqual(os.access(path, os.X_OK), executable)


class Installed(InstalledPrefix, unittest.TestCase):
    """The library, its headers and package files, and pipesend."""

    def test_layout(self):
        lib = self.path(LIBDIR, "libsecuremsg.so")
        self.check_layout([
            (lib, False, "libsecuremsg.so.%s" % MAJOR),
            (lib + "." + MAJOR, False, "libsecuremsg.so." + VERSION),
            (lib + "." + VERSION, False, None),
            (self.path("include", "securemsg", "securemsg.h"), False, None),
            (self.path("include", "securemsg", "TypV2ErrorCode.h"), False, None),
            (self.path(LIBDIR, "pkgconfig", "securemsg.pc"), False, None),
            (self.path(LIBDIR, "cmake", "securemsg", "securemsgConfig.cmake"), False, None),
            (self.path(LIBDIR, "cmake", "securemsg", "securemsgConfigVersion.cmake"), False, None),
            (self.path("bin", "pipesend"), True, None),
        ])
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

    def c_host(self, source, name, extra_flags=()):
        with open(os.path.join(self.work, name + ".c"), "w") as f:
            f.write(source)
        program = os.path.join(self.work, name)
        run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", *HOST_FLAGS, *extra_flags,
             "-I" + self.path("include"), os.path.join(self.work, name + ".c"), "-o", program,
             "-L" + self.path(LIBDIR), "-lsecuremsg"])
        return program

    def test_every_header_compiles_alone_in_c99(self):
        folder = self.path("include", "securemsg")
        headers = sorted(os.listdir(folder))
        self.assertIn("securemsg_codes.h", headers)
        for header in headers:
            with self.subTest(header=header):
                source = os.path.join(self.work, "alone.c")
                with open(source, "w") as f:
                    f.write("#include <securemsg/%s>\nint main(void) { return 0; }\n" % header)
                run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", "-c", source,
                     "-I" + self.path("include"), "-o", os.path.join(self.work, "alone.o")])

    def test_c_host_names_the_result_codes(self):
        self.assertEqual(run([self.c_host(CODES_C, "codes")], env=self.env), "")

    def test_every_code_has_one_c_name(self):
        """Each number the library returns (the C++ names) has exactly one C
        name of the same value, and a C name for a number of several
        meanings lists them."""
        folder = self.path("include", "securemsg")
        with open(os.path.join(folder, "TypV2ErrorCode.h")) as f:
            cpp = {}
            for name, value in re.findall(r"constexpr TypV2ErrorCode (k\w+) = (-?\d+);", f.read()):
                cpp.setdefault(int(value), []).append(name)
        with open(os.path.join(folder, "securemsg_codes.h")) as f:
            c = [(name, int(value), comment) for name, value, comment in
                 re.findall(r"#define (SECUREMSG_\w+) \(?(-?\d+)\)? +/\* (.*) \*/", f.read())]
        values = [value for _, value, _ in c]
        self.assertEqual(sorted(set(values)), sorted(values), "a number with two C names")
        self.assertEqual(set(values), set(cpp))
        for name, value, comment in c:
            if len(cpp[value]) > 1:
                self.assertIn("|", comment, name)

    def test_documented_output_sizes_under_the_sanitizers(self):
        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        run(["openssl", "req", "-x509", "-newkey", "rsa:4096", "-keyout", os.path.join(keys, "peer.key"),
             "-passout", "pass:secret", "-out", os.path.join(keys, "peer.pem"), "-days", "2", "-subj", "/CN=peer"])
        flags = [] if HOST_FLAGS else SANITIZERS
        program = self.c_host(SIZES_C, "sizes", flags)
        # The library is not instrumented in a build without the sanitizers:
        # its own writes go through the sanitizer's memcpy and strlen checks.
        self.assertEqual(run([program, keys + "/"], env=self.env), "")


class InstalledDesktop(InstalledPrefix, unittest.TestCase):
    """keyfetch, its cipher tool and its desktop entry (a build of keyfetch)."""

    def test_layout(self):
        self.check_layout([
            (self.path("bin", "keyfetch"), True, os.path.join("..", LIBDIR, "keyfetch", "keyfetch")),
            (self.path(LIBDIR, "keyfetch", "keyfetch"), True, None),
            (self.path(LIBDIR, "keyfetch", "ModulesExternes", "ZorV2AESUtility"), True, None),
            (self.path("share", "applications", "keyfetch.desktop"), False, None),
            (self.path("share", "icons", "hicolor", "scalable", "apps", "keyfetch.svg"), False, None),
        ])

    def test_program_link_survives_a_staged_and_moved_prefix(self):
        stage = os.path.join(self.work, "stage")
        run(["cmake", "--install", BUILD, "--prefix", "/opt/key fetch"], env=dict(os.environ, DESTDIR=stage))
        moved = os.path.join(self.work, "moved")
        os.rename(os.path.join(stage, "opt", "key fetch"), moved)
        self.assertEqual(os.path.realpath(os.path.join(moved, "bin", "keyfetch")),
                         os.path.realpath(os.path.join(moved, LIBDIR, "keyfetch", "keyfetch")))

    def test_desktop_entry_starts_the_installed_program(self):
        entry = self.path("share", "applications", "keyfetch.desktop")
        self.assertEqual(run(["desktop-file-validate", entry]).count("error:"), 0)
        with open(entry, encoding="utf-8") as f:
            lines = dict(l.rstrip("\n").split("=", 1) for l in f if "=" in l)
        self.assertEqual(desktop_exec_argv(lines["Exec"]), [self.path(LIBDIR, "keyfetch", "keyfetch")])
        self.assertTrue(lines["Exec"].endswith(" %u"))
        self.assertEqual(lines["Icon"], "keyfetch")
        self.assertEqual(lines["MimeType"], "x-scheme-handler/zorvanel;")


PR_SET_CHILD_SUBREAPER = 36  # <linux/prctl.h>


def adopted_keyfetch():
    """The keyfetch processes that are children of this one."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                line = f.read()
        except OSError:
            continue
        name, fields = line[line.index("(") + 1:line.rindex(")")], line[line.rindex(")") + 2:].split()
        if name == "keyfetch" and int(fields[1]) == os.getpid():
            found.append(int(entry))
    return found


def end_adopted_keyfetch():
    """Ends and reaps every keyfetch process that is a child of this one."""
    for pid in adopted_keyfetch():
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)


def command_lines_holding(text):
    """The command lines of every process (as every local user reads them)
    that hold `text`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                line = f.read()
        except OSError:
            continue
        if text in line:
            found.append("%s: %r" % (entry, line))
    return found

# The characters that the Desktop Entry format reserves in Exec= arguments.
RESERVED = " \t\n\"'\\><~|&;$*?#()`"


@unittest.skipUnless(shutil.which("xdg-open") and shutil.which("xdg-mime"), "xdg-utils not installed")
class XdgOpenWithoutADesktop(unittest.TestCase):
    """A zorvanel: link opened by xdg-open with no desktop named (its generic
    opener, which waits for what it runs) reaches the installed keyfetch,
    from a prefix without blanks, and xdg-open returns at once: whether
    keyfetch runs already or the link brings it up."""

    def setUp(self):
        work = self.work = tempfile.mkdtemp(prefix="keyfetch-xdgopen-")
        self.addCleanup(shutil.rmtree, work, True)
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.program = os.path.join(prefix, LIBDIR, "keyfetch", "keyfetch")
        home, runtime = os.path.join(work, "home"), os.path.join(work, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.socket = os.path.join(runtime, "keyfetch", "keyfetch.sock")
        # A session of no known desktop: none of the variables that name one.
        self.env = {"PATH": os.environ["PATH"], "HOME": home, "XDG_RUNTIME_DIR": runtime,
                    "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share", "DISPLAY": ":99",
                    "QT_QPA_PLATFORM": "offscreen", "KEYFETCH_DIRECTORY_HOST": "127.0.0.1:1",
                    "KEYFETCH_SHORTCODE_HOST": "127.0.0.1:1"}
        if os.geteuid() == 0:
            self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        run(["xdg-mime", "default", "keyfetch.desktop", "x-scheme-handler/zorvanel"], env=self.env)

    def listener(self):
        """The process listening on keyfetch's hand-over socket, or None."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as peer:
            try:
                peer.connect(self.socket)
            except OSError:
                return None
            return struct.unpack("3i", peer.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]

    def open_link(self, link):
        # Its output collected, as a caller that waits for the end of it does.
        opened = subprocess.run(["xdg-open", link], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=deadline(120))
        # keyfetch's start ends with 0 only once the running one has taken the link.
        self.assertEqual(opened.returncode, 0, opened.stdout)

    def test_link_reaches_the_running_program(self):
        first = subprocess.Popen([self.program], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(first.kill)
        until = time.monotonic() + deadline(60)
        while self.listener() is None and first.poll() is None and time.monotonic() < until:
            time.sleep(0.02)
        self.assertEqual(self.listener(), first.pid, "the first keyfetch did not come up")
        self.open_link("zorvanel://mediaid=1&otp=2")
        self.assertIsNone(first.poll())

    def test_link_brings_the_program_up_and_returns(self):
        # The program that the link brings up outlives xdg-open: this process
        # adopts it, to end it and reap it.
        prctl = ctypes.CDLL(None, use_errno=True).prctl
        self.assertEqual(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        self.addCleanup(end_adopted_keyfetch)
        self.open_link("zorvanel://mediaid=1&otp=2")
        program = self.listener()
        self.assertIsNotNone(program, "no keyfetch came up")
        with open("/proc/%d/cmdline" % program, "rb") as f:
            self.assertEqual(f.read(), self.program.encode() + b"\0")
        # The next link goes to the same program.
        self.open_link("zorvanel://mediaid=3&otp=4")
        self.assertEqual(self.listener(), program)

    def test_link_without_a_private_folder_returns_at_once(self):
        """No private work folder can be made (no runtime folder, and a file
        where the cache folder should be): no hand-over can be had, and
        xdg-open still returns at once; the program comes up without the
        link, which no command line holds afterwards."""
        prctl = ctypes.CDLL(None, use_errno=True).prctl
        self.assertEqual(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0)
        self.addCleanup(prctl, PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        self.addCleanup(end_adopted_keyfetch)
        blocker = os.path.join(self.work, "file")
        with open(blocker, "w") as f:
            f.write("in the way")
        env = dict(self.env, XDG_CACHE_HOME=os.path.join(blocker, "cache"))
        del env["XDG_RUNTIME_DIR"]
        # xdg-open's own work takes a few tenths of a second; before, it
        # waited as long as the program ran.
        opened = subprocess.run(["xdg-open", "zorvanel://mediaid=8675309&otp=Qx7secret"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=deadline(3))
        self.assertEqual(opened.returncode, 0, opened.stdout)
        programs = adopted_keyfetch()
        self.assertEqual(len(programs), 1, "no keyfetch, or more than one, came up")
        with open("/proc/%d/cmdline" % programs[0], "rb") as f:
            self.assertEqual(f.read(), self.program.encode() + b"\0")
        for secret in (b"8675309", b"Qx7secret"):
            self.assertEqual(command_lines_holding(secret), [], secret)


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
    sys.exit(testsupport.main(CASES.split(",")))
