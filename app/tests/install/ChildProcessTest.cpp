// ChildProcess: arguments reach the program unchanged (no shell), a secret
// goes through the standard input, the whole standard output comes back,
// then the exit status; a child never outlives the program.
#include "InstallTestSupport.h"
#include "worker/ChildProcess.h"

#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace installtest;

namespace {

TEST(ChildProcess, PassesEveryArgumentUnchanged) {
    const auto result = ChildProcess::run(
        CHILDPROBE, {"0", "0", "/Applications/Zorvanel Service/Clefs/a b", "$(touch x)", "'\";|&", ""});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "[/Applications/Zorvanel Service/Clefs/a b]\n[$(touch x)]\n['\";|&]\n[]\n");
    EXPECT_TRUE(result.succeeded());
}

TEST(ChildProcess, ReadsOutputBeyondThePipeBufferThenTheStatus) {
    const auto result = ChildProcess::run(CHILDPROBE, {"158", "1000000"});
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 158);
    EXPECT_EQ(result.output.size(), 1000000);
    EXPECT_FALSE(result.succeeded());
}

// A secret goes to the child's standard input, never on its command line,
// which every local user can read in /proc.
TEST(ChildProcess, InputLineReachesTheStandardInputNotTheCommandLine) {
    const QByteArray code = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8";
    const auto result = ChildProcess::run(CHILDPROBE, {"0", "0", "-k", "-"}, code);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.output, "[-k]\n[-]\n{" + code + "\n}\n");
    // Without one, the standard input is empty.
    EXPECT_EQ(ChildProcess::run(CHILDPROBE, {"0", "0"}).output, "");
    // A child that never reads it does not hold the caller up.
    EXPECT_EQ(ChildProcess::run("/bin/true", {}, QByteArray(1 << 20, 'x')).exitStatus, 0);
}

TEST(ChildProcess, MissingProgramIsNotStarted) {
    const auto result = ChildProcess::run("/nonexistent/ModulesExternes/ZorV2AESUtility", {"-s", "x"});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.succeeded());
}

// The program's quit: every running child is asked to end, killed when it
// does not, and has ended when stopAll() returns; no child starts afterwards.
// In a process of its own (stopAll() is for good).
struct StopCase {
    const char *name;
    const char *script;  // $1: the file for the shell's process id
    int status;          // the run's exit status
};

class ChildProcessStop : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(ChildProcessStop, StopAllEndsARunningChild) {
    const StopCase &c = GetParam();
    const SharedFolder folder;
    const std::string pidFile = folder.file("pid");
    EXPECT_EXIT(
        {
            int status = -2;
            std::thread runner([&] {
                status = ChildProcess::run("/bin/sh", {"-c", c.script, "sh", QString::fromStdString(pidFile)})
                             .exitStatus;
            });
            const pid_t pid = waitForPidFile(pidFile);
            if (pid == 0) ::_exit(10);
            ChildProcess::stopAll();
            // Ended already: the process is gone, a zombie not yet reaped
            // (Z) or being reaped by the runner meanwhile (X).
            const std::string state = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t close = state.rfind(')');
            const char mark = close == std::string::npos || close + 2 >= state.size() ? '?' : state[close + 2];
            const bool ended = state.empty() || mark == 'Z' || mark == 'X';
            runner.join();
            if (!ended) ::_exit(11);
            if (status != c.status) ::_exit(12);
            if (ChildProcess::run(CHILDPROBE, {"0", "0"}).started) ::_exit(13);
            ::_exit(0);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Children, ChildProcessStop,
                         ::testing::Values(StopCase{"EndsOnTerm", "echo $$ > \"$1\"; exec sleep 600", 128 + SIGTERM},
                                           StopCase{"IgnoresTerm", "trap '' TERM; echo $$ > \"$1\"; exec sleep 600",
                                                    128 + SIGKILL}),
                         [](const auto &info) { return std::string(info.param.name); });

// A child dies with the program, also when the program ends without its
// quit (killed, crashed): the parent-death signal.
TEST(ChildProcessDeath, ChildDiesWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SharedFolder folder;
    const std::string pidFile = folder.file("pid");
    // The orphan comes to this process, which can then see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    EXPECT_EXIT(
        {
            std::thread([&] {
                ChildProcess::run("/bin/sh", {"-c", "echo $$ > \"$1\"; exec sleep 600", "sh",
                                              QString::fromStdString(pidFile)});
            }).detach();
            waitForPidFile(pidFile);
            ::_exit(0);
        },
        testing::ExitedWithCode(0), "");
    const pid_t pid = waitForPidFile(pidFile);
    ASSERT_NE(pid, 0);
    const int status = endOf(pid);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_NE(status, -1) << "the child outlived the program";
    if (status != endedElsewhere) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

}  // namespace
