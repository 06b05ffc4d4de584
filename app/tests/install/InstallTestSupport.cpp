/*
 * Shared set-up for the installation tests: a single fake key service for the whole test program,
 * throw-away folders that environment variables point the program at, and helpers that start, feed
 * and reap child processes. baseTemp is captured during static initialisation, before any test
 * changes TMPDIR. Both service() and Folders() briefly put TMPDIR back to it, so that what they
 * create lands in the real temporary folder rather than in an earlier test's folder.
 */
#include "InstallTestSupport.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace installtest {

namespace {
// The temporary folder as the program found it, before the tests move TMPDIR.
const QString baseTemp = QDir::tempPath();
}  // namespace

// Made on first call only. TMPDIR is swapped to baseTemp just for the construction and then
// restored, so the current test's TMPDIR is unchanged afterwards; exportSettings runs only this
// once.
FakeKeyService &service() {
    static std::unique_ptr<FakeKeyService> instance;
    if (!instance) {
        // Made in the real temporary folder: the tests' folders come and go.
        const QByteArray tmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", baseTemp.toUtf8());
        instance = std::make_unique<FakeKeyService>();
        qputenv("TMPDIR", tmpdir);
        instance->exportSettings();
    }
    return *instance;
}

// TMPDIR must point at baseTemp before the TempFolder is made, and is moved to tmp() only at the
// end, so the program's own temporary files then fall inside this test's folder.
Folders::Folders() {
    // In the real temporary folder: an earlier test's folders may be gone.
    qputenv("TMPDIR", baseTemp.toUtf8());
    froot = std::make_unique<qttest::TempFolder>("keyfetch-test");
    for (const QString &path : {v1(), v1Secondary(), v2(), tmp()}) QDir().mkpath(path);
    qputenv("KEYFETCH_KEYDIR_V1", v1().toUtf8());
    qputenv("KEYFETCH_KEYDIR_V1_SECONDARY", v1Secondary().toUtf8());
    qunsetenv("KEYFETCH_KEYDIR_V2");
    qputenv("HOME", home().toUtf8());
    qputenv("TMPDIR", tmp().toUtf8());
    // The work folder goes into the user's runtime folder, private to the user.
    QFile::setPermissions(tmp(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", tmp().toUtf8());
    qputenv("XDG_CACHE_HOME", (home() + "/.cache").toUtf8());
    qputenv("KEYFETCH_AESUTILITY", QByteArray::fromStdString(cipherTool()));
}

QString Folders::work() const { return tmp() + "/keyfetch"; }

pid_t waitForPidFile(const std::string &path) {
    std::string text;
    const bool written = testsupport::waitUntil([&] {
        text = testsupport::readFile(path);
        // A trailing line end is required so that a number still being written is not parsed; on
        // timeout, 0 is returned.
        return !text.empty() && text.back() == '\n';
    });
    return written ? pid_t(std::stol(text)) : 0;
}

int endOf(pid_t pid) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    // ESRCH means the process is already gone and reaped, so it counts as ended elsewhere; any
    // other failure gives -1.
    if (pidfd < 0) return errno == ESRCH ? endedElsewhere : -1;
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, int(testsupport::deadline().count())) == 1;
    // Still running at the deadline: it is killed here, reaped by the waitpid below, and -1 is
    // returned.
    if (!ended) ::kill(pid, SIGKILL);
    ::close(pidfd);
    int status = 0;
    // If the pidfd reported an end but waitpid finds no child (ECHILD), another waiter reaped it.
    if (::waitpid(pid, &status, 0) != pid) return ended && errno == ECHILD ? endedElsewhere : -1;
    return ended ? status : -1;
}

Started::Started(const std::vector<std::string> &argv) {
    std::vector<std::string> words = argv;
    std::vector<char *> pointers;
    // pointers point into the local copy words, which lives until after posix_spawn.
    for (std::string &word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    // A socket, so that a line for a program that has ended raises no SIGPIPE.
    int input[2] = {-1, -1};
    // SOCK_CLOEXEC keeps this end out of other children; the child's standard input is a dup2
    // copy, which drops that flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) throw std::runtime_error("socketpair");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    const int spawned = ::posix_spawn(&fpid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    finput = input[1];
    if (spawned != 0) {
        fpid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Started::~Started() {
    if (finput >= 0) ::close(finput);
    // end() sets fpid to -1, so a process whose end was already seen is neither killed nor waited
    // for again.
    if (fpid > 0) {
        ::kill(fpid, SIGKILL);
        while (::waitpid(fpid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

bool Started::say(const std::string &line) {
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into a false return instead of a SIGPIPE; a partial send
    // also counts as failure.
    return ::send(finput, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

int Started::end() {
    const int status = endOf(fpid);
    fpid = -1;
    return status;
}

bool asAnotherUser(const std::function<bool()> &make) {
    if (::geteuid() != 0) return false;
    const pid_t child = testsupport::startChild([&] {
        // Order matters: supplementary groups and the group id are dropped while still root, the
        // user id last. make runs only if every drop succeeded.
        const bool made = ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                          ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && make();
        return made ? 0 : 1;
    });
    return child > 0 && testsupport::waitForChild(child).exitStatus == 0;
}

QStringList entriesOf(const QString &folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

int modeOf(const QString &path) {
    struct stat info {};
    // lstat reports a symbolic link's own mode, not its target's; the mask keeps the setuid,
    // setgid and sticky bits too.
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

std::string cipherTool() {
#ifdef KEYFETCH_TEST_CIPHER_TOOL
    return KEYFETCH_TEST_CIPHER_TOOL;
#else
    return "/nonexistent/ZorV2AESUtility";
#endif
}

}  // namespace installtest
