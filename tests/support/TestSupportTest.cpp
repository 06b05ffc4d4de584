#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <stdexcept>
#include <utility>

using namespace testsupport;
using namespace std::chrono_literals;

TEST(TestSupport, HexBothWaysAndRefusesWhatIsNoHex) {
    EXPECT_EQ(fromHex("00ff7Fa0"), std::string("\x00\xff\x7f\xa0", 4));
    EXPECT_EQ(toHex(std::string("\x00\xff\x7f\xa0", 4)), "00ff7fa0");
    EXPECT_THROW(fromHex("abc"), std::invalid_argument);
    EXPECT_THROW(fromHex("zz"), std::invalid_argument);
}

TEST(TestSupport, TempFolderGoesWithEverythingInIt) {
    std::string kept;
    {
        TempFolder dir("support");
        kept = dir.path().string();
        writeFile(dir.file("a"), std::string("x\0y", 3));
        EXPECT_EQ(readFile(dir.file("a")), std::string("x\0y", 3));
        EXPECT_EQ(entryCount(dir.folder()), 1u);
    }
    EXPECT_FALSE(fileExists(kept));
}

TEST(TestSupport, RunProgramReportsHowItEnded) {
    const struct {
        std::vector<std::string> argv;
        int exitStatus, signal;
        bool timedOut;
        std::string out, err;
    } rows[] = {
        {{"/bin/sh", "-c", "printf out; printf err >&2; exit 3"}, 3, 0, false, "out", "err"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, -1, SIGTERM, false, "", ""},
        {{"/bin/sh", "-c", "head -c 300000 /dev/zero"}, 0, 0, false, std::string(300000, '\0'), ""},
        {{"/bin/sleep", "600"}, -1, SIGKILL, true, "", ""},
    };
    for (const auto& row : rows) {
        // The program that never ends gets a short limit; the others the
        // plain deadline, which only a hang reaches.
        const ProgramRun run = runProgram(row.argv, row.timedOut ? 300ms : deadline());
        EXPECT_EQ(run.exitStatus, row.exitStatus) << row.argv.back();
        EXPECT_EQ(run.signal, row.signal) << row.argv.back();
        EXPECT_EQ(run.timedOut, row.timedOut) << row.argv.back();
        EXPECT_EQ(run.out, row.out) << row.argv.back();
        EXPECT_EQ(run.err, row.err) << row.argv.back();
    }
    EXPECT_THROW(runProgram({"/nonexistent/program"}), std::system_error);
}

TEST(TestSupport, RunProgramAsGivesTheProgramItsName) {
    const ProgramRun run = runProgramAs("/bin/sh", {"given-name", "-c", "printf %s \"$0\""});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "given-name");
    EXPECT_THROW(runProgramAs("/nonexistent/program", {"name"}), std::system_error);
}

// A forked child never holds the test up: one that hangs is killed at the
// deadline and reported as such, and it is gone afterwards.
TEST(TestSupport, ChildrenEndOrAreKilledAtTheDeadline) {
    const ProgramRun told = runInChild([](int output) { return ::write(output, "said", 4) == 4 ? 7 : 1; });
    EXPECT_EQ(told.exitStatus, 7);
    EXPECT_EQ(told.out, "said");
    EXPECT_FALSE(told.timedOut);
    EXPECT_EQ(told.how(), "exit status 7");

    const ProgramRun crashed = runInChild([](int) { return ::raise(SIGTERM); });
    EXPECT_EQ(crashed.signal, SIGTERM);
    EXPECT_EQ(crashed.how().rfind("ended by signal 15", 0), 0u) << crashed.how();

    EXPECT_EQ(runInChild([](int) -> int { throw std::runtime_error("thrown in the child"); }).exitStatus, 125);

    pid_t hung = -1;
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const auto before = std::chrono::steady_clock::now();
    const ProgramRun stuck = runInChild(
        [&](int output) -> int {
            (void)!::write(output, "before the hang", 15);
            const pid_t self = ::getpid();
            (void)!::write(started[1], &self, sizeof self);
            for (;;) ::pause();
        },
        300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - before, deadline());
    ASSERT_EQ(::read(started[0], &hung, sizeof hung), static_cast<ssize_t>(sizeof hung));
    ::close(started[0]);
    ::close(started[1]);
    EXPECT_TRUE(stuck.timedOut);
    EXPECT_EQ(stuck.signal, SIGKILL);
    EXPECT_EQ(stuck.out, "before the hang");
    EXPECT_EQ(stuck.how(), "still running at the deadline (killed)");
    EXPECT_NE(::kill(hung, 0), 0) << "the hung child is still there";

    const ChildResult result = resultInChild([] { return std::int64_t{-96}; });
    ASSERT_TRUE(result.value) << result.how();
    EXPECT_EQ(*result.value, -96);
    const ChildResult none = resultInChild([]() -> std::int64_t { ::_exit(3); });
    EXPECT_FALSE(none.value);
    EXPECT_EQ(none.how(), "exit status 3");
}

// KEYFETCH_TEST_TIME_FACTOR as each reader of it takes it: a case of a test
// program (time_factor_probe prints its deadline(1 s) and alarmSeconds(1 s))
// and the Python tests' helper (its deadline of 1 s). A valid factor stretches
// every deadline; any other value stops the test with the reason, instead of
// giving it shorter deadlines or none.
TEST(TestSupport, TimeFactorStretchesEveryDeadlineOrStopsTheTest) {
    // The factor (nullptr: not set) and the deadline of 1 s it gives.
    const std::pair<const char*, double> stretching[] = {{nullptr, 1}, {"", 1}, {"3", 3}, {"2.5", 2.5}, {"1000", 1000}};
    const char* const stopping[] = {"0", "0.5", "1001", "-3", "abc", " 3", "3 ", "3,5", "1e2", "0x10", "inf", "nan"};
    // Runs both readers with the factor; `seconds`: a deadline of 1 s stretched
    // to that, or 0 for a test that is stopped.
    const auto check = [](const char* factor, double seconds) {
        const std::string name = factor ? std::string("\"") + factor + "\"" : "unset";
        const std::vector<std::string> env =
            factor ? std::vector<std::string>{"/usr/bin/env", std::string("KEYFETCH_TEST_TIME_FACTOR=") + factor}
                   : std::vector<std::string>{"/usr/bin/env", "-u", "KEYFETCH_TEST_TIME_FACTOR"};
        const std::string reason =
            std::string("KEYFETCH_TEST_TIME_FACTOR: not a number from 1 to 1000: ") + (factor ? factor : "");
        const auto ms = std::to_string(std::lround(seconds * 1000));

        std::vector<std::string> argv = env;
        argv.push_back(TIME_FACTOR_PROBE);
        ProgramRun run = runProgram(argv);
        if (seconds > 0) {
            const std::string line =
                "\ndeadline " + ms + " ms, alarm " + std::to_string(std::lround(std::ceil(seconds))) + " s\n";
            EXPECT_EQ(run.exitStatus, 0) << name << "\n" << run.out;
            EXPECT_NE(run.out.find(line), std::string::npos) << name << "\n" << run.out;
        } else {
            EXPECT_EQ(run.exitStatus, 1) << name << "\n" << run.out;
            EXPECT_NE(run.out.find(reason), std::string::npos) << name << "\n" << run.out;
            EXPECT_EQ(run.out.find("deadline "), std::string::npos) << name << "\n" << run.out;
        }

        argv = env;
        argv.insert(argv.end(), {TESTSUPPORT_PYTHON, "-B", TESTSUPPORT_PY_FOLDER "/testsupport.py", "1"});
        run = runProgram(argv);
        EXPECT_EQ(run.exitStatus, seconds > 0 ? 0 : 1) << name << "\n" << run.err;
        EXPECT_EQ(run.out, seconds > 0 ? "deadline " + ms + " ms\n" : "") << name;
        if (seconds == 0) {
            EXPECT_EQ(run.err, reason + "\n") << name;
        }
    };
    for (const auto& [factor, seconds] : stretching) check(factor, seconds);
    for (const char* factor : stopping) check(factor, 0);
}

// A Python test reports to CTest as a GoogleTest program does: a case that
// could not run makes the run end with testsupport.SKIPPED (the status CMake
// registers as SKIP_RETURN_CODE), never 0; a failure outweighs a skip, and a
// run in which no case ran is no pass either.
TEST(TestSupport, PythonTestsReportTheirSkipsToCTest) {
    static const char script[] = R"(import sys, unittest
sys.path.insert(0, sys.argv[1])
import testsupport
class Cases(unittest.TestCase):
    def test_passes(self): pass
    @unittest.skip("no such tool")
    def test_skipped(self): pass
    def test_fails(self): self.fail("broken")
class NotSetUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls): raise unittest.SkipTest("no desktop")
    def test_any(self): pass
class NoCase(unittest.TestCase):
    pass
sys.exit(testsupport.main(sys.argv[2:]))
)";
    const struct {
        std::vector<std::string> cases;
        int exitStatus;
        std::string said;  // in the output
    } rows[] = {
        {{"Cases.test_passes"}, 0, "OK"},
        {{"Cases.test_passes", "Cases.test_skipped"}, 77, "skipped: __main__.Cases.test_skipped: no such tool"},
        {{"NotSetUp"}, 77, "no desktop"},
        {{"Cases.test_skipped", "Cases.test_fails"}, 1, "broken"},
        {{"NoCase"}, 1, "no test case ran"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv = {TESTSUPPORT_PYTHON, "-B", "-c", script, TESTSUPPORT_PY_FOLDER};
        argv.insert(argv.end(), row.cases.begin(), row.cases.end());
        const ProgramRun run = runProgram(argv);
        EXPECT_EQ(run.exitStatus, row.exitStatus) << row.cases.back() << "\n" << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(row.said), std::string::npos) << row.cases.back() << "\n"
                                                                         << run.out << run.err;
    }
}
