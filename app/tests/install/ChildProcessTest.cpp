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
// In a process of its own (stopAll() is for good), which a regression leaves
// hanging until the deadline kills it.
struct StopCase {
    const char *name;
    const char *script;  // $1: the file for the shell's process id
    int status;          // the run's exit status
};

class ChildProcessStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ChildProcessStop, StopAllEndsARunningChild) {
    const StopCase &c = GetParam();
    const Folders folders;
    const testsupport::ProgramRun run =
        testsupport::runProgram({KEYFETCHPROBE, "stop", c.script, (folders.tmp() + "/pid").toStdString()});
    EXPECT_FALSE(run.timedOut) << "stopAll() did not end the child";
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "status " + std::to_string(c.status) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Children, ChildProcessStop,
                         ::testing::Values(StopCase{"EndsOnTerm", "echo $$ > \"$1\"; exec sleep 600", 128 + SIGTERM},
                                           StopCase{"IgnoresTerm", "trap '' TERM; echo $$ > \"$1\"; exec sleep 600",
                                                    128 + SIGKILL}),
                         [](const auto &info) { return std::string(info.param.name); });

// A child dies with the program, also when the program ends without its
// quit (killed, crashed): the parent-death signal. The program is a process
// of its own that ends once its child runs; the child comes to this process.
TEST(ChildProcessDeath, ChildDiesWithTheProgram) {
    const Folders folders;
    const std::string pidFile = (folders.tmp() + "/pid").toStdString();
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const testsupport::ProgramRun run = testsupport::runProgram({KEYFETCHPROBE, "orphan", pidFile});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const pid_t pid = waitForPidFile(pidFile);
    const int status = pid == 0 ? -3 : endOf(pid);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_NE(pid, 0);
    ASSERT_NE(status, -1) << "the child outlived the program";
    if (status != endedElsewhere) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

}  // namespace
