#pragma once

// Shared set-up of the installation tests: one fake key service for the whole
// test program, throw-away key folders and work folder, and the settings
// (environment) that point keyfetch at them.

#include "FakeKeyService.h"
#include "QtTestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace installtest {

// 41 characters, 33 of them other than "-".
inline const char *const kCode = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";
inline const char *const kWrongCode = "ZBCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";

// The service, started on first use and kept for the test program's life.
FakeKeyService &service();

// Key folders (made fresh), the runtime folder that holds the work folder
// (also TMPDIR), HOME and the cipher tool setting, all in environment
// variables read by Settings and the work folder.
class Folders {
public:
    Folders();
    QString v1() const { return froot->path() + "/v1/"; }
    QString v1Secondary() const { return froot->path() + "/v1b/"; }
    QString v2() const { return froot->path() + "/home/Documents/ZORVANEL2/Clefs2/"; }
    QString home() const { return froot->path() + "/home"; }
    QString tmp() const { return froot->path() + "/tmp"; }
    QString work() const;  // the worker's private work folder

private:
    std::unique_ptr<qttest::TempFolder> froot;
};

// Waits (a deadline only against a hang) for `path` to hold a process id and
// a line end; 0 when none came.
pid_t waitForPidFile(const std::string &path);

// How a process that this one reaps (its child, or an orphan when this
// process is a subreaper) ended, as waitpid() gives it; -1 when it was still
// running after a minute (it is killed then); endedElsewhere when it had
// ended and was reaped by another waiter.
constexpr int endedElsewhere = -2;
int endOf(pid_t pid);

// A program started for a test (posix_spawn, no shell, the test's
// environment) with a socket as its standard input; its output goes to the
// test's. Killed (SIGKILL) and reaped when the object goes, unless its end
// was seen.
class Started {
public:
    explicit Started(const std::vector<std::string> &argv);
    ~Started();
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    pid_t pid() const { return fpid; }
    // Writes a line to its standard input; false when it cannot.
    bool say(const std::string &line);
    // Its end as endOf() gives it: the wait status, -1 when it was still
    // running at the deadline (it is killed then).
    int end();

private:
    pid_t fpid = -1;
    int finput = -1;
};

// Runs `make` in a forked child as user and group 65534 (nobody), which
// makes names first where another local user could; the child's exit
// status (0: `make` returned true). Only root can do this: false otherwise.
bool asAnotherUser(const std::function<bool()> &make);
constexpr uid_t kOtherUser = 65534;

// The names in a folder (hidden ones included), sorted.
QStringList entriesOf(const QString &folder);

using qttest::readFile;
using qttest::writeFile;
// Permission bits of a file (st_mode & 07777), -1 when it does not exist.
int modeOf(const QString &path);

std::string cipherTool();

}  // namespace installtest

// Texts in a test's messages as text, not as the bytes of their characters.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
