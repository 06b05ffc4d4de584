#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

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
