#include "worker/ChildProcess.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The children running now, each as a process descriptor (it names that one
// process even after it has ended and its number has gone to another).
std::mutex childrenLock;
std::vector<int> runningChildren;
bool stopping = false;

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSignal(int pidfd, int signal) { return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// Waits until every descriptor of `pidfds` reports its process ended, or
// the time-out (-1: none) has passed; the ended ones are removed.
void waitForEnd(std::vector<int> &pidfds, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pidfds.empty()) {
        std::vector<pollfd> polled;
        for (int fd : pidfds) polled.push_back({fd, POLLIN, 0});
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            wait = int(left.count());
        }
        const int rc = ::poll(polled.data(), nfds_t(polled.size()), wait);
        if (rc < 0 && errno != EINTR) return;
        for (std::size_t i = polled.size(); i-- > 0;) {
            if (polled[i].revents == 0) continue;
            ::close(pidfds[i]);
            pidfds.erase(pidfds.begin() + std::ptrdiff_t(i));
        }
    }
}

}  // namespace

ChildProcess::Result ChildProcess::run(const QString &program, const QStringList &arguments, QByteArrayView inputLine) {
    Result result;
    const QByteArray path = QFile::encodeName(program);
    QList<QByteArray> words;
    for (const QString &argument : arguments) words.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.constData()));
    for (QByteArray &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // out: the child's standard output; in: its standard input (a socket, so
    // that a child that ends without reading it raises no SIGPIPE here);
    // failed: the errno of an exec that failed (closed by a good one).
    int out[2] = {-1, -1}, in[2] = {-1, -1}, failed[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
        ::pipe2(failed, O_CLOEXEC) != 0) {
        closeAll({out[0], out[1], in[0], in[1], failed[0], failed[1]});
        return result;
    }

    const pid_t parent = ::getpid();
    pid_t pid = -1;
    int pidfd = -1;
    {
        // Started under the lock, so that stopAll() either sees the child or
        // has already stopped every start.
        const std::lock_guard<std::mutex> lock(childrenLock);
        if (!stopping) pid = ::fork();
        if (pid == 0) {
            // The child: only async-signal-safe calls from here on.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);  // the parent is gone already
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (::dup2(in[1], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) ::_exit(127);
            ::execve(argv[0], argv.data(), environ);
            const int error = errno;
            (void)!::write(failed[1], &error, sizeof error);
            ::_exit(127);
        }
        if (pid > 0) {
            pidfd = pidfdOpen(pid);
            if (pidfd >= 0) runningChildren.push_back(pidfd);
        }
    }
    closeAll({out[1], in[1], failed[1]});
    if (pid < 0) {
        closeAll({out[0], in[0], failed[0]});
        return result;
    }

    int execError = 0;
    ssize_t got;
    do {
        got = ::read(failed[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(failed[0]);
    const bool started = got == 0;

    if (started && !inputLine.isEmpty()) {
        // The pipe's buffer takes the line whatever the child does; a child
        // that ended already simply never reads it.
        const char *data = inputLine.data();
        qsizetype left = inputLine.size();
        while (left > 0) {
            const ssize_t sent = ::send(in[0], data, size_t(left), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) break;
            data += sent;
            left -= sent;
        }
        if (left == 0) (void)!::send(in[0], "\n", 1, MSG_NOSIGNAL);
    }
    ::close(in[0]);

    char buffer[4096];
    for (;;) {
        got = ::read(out[0], buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (pidfd >= 0) {
        const std::lock_guard<std::mutex> lock(childrenLock);
        runningChildren.erase(std::remove(runningChildren.begin(), runningChildren.end(), pidfd),
                              runningChildren.end());
        ::close(pidfd);
    }
    if (waited < 0 || !started) {
        result.output.clear();
        return result;
    }
    if (WIFEXITED(status)) {
        result.started = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.started = true;
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}

void ChildProcess::stopAll() {
    std::vector<int> children;
    {
        const std::lock_guard<std::mutex> lock(childrenLock);
        stopping = true;
        // Copies: the running side closes its own when its child has ended.
        for (int fd : runningChildren) {
            const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) children.push_back(copy);
        }
    }
    for (int fd : children) pidfdSignal(fd, SIGTERM);
    waitForEnd(children, stopGraceMs);
    for (int fd : children) pidfdSignal(fd, SIGKILL);
    waitForEnd(children, -1);
}
