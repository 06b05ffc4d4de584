// ChildProcess: arguments reach the program unchanged (no shell), the whole
// standard output comes back, then the exit status.
#include "worker/ChildProcess.h"

#include <gtest/gtest.h>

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

TEST(ChildProcess, ArgumentListKeepsNothingOnceTheChildHasIt) {
    ChildProcess::Arguments arguments;
    arguments.push_back(SecretText::copyOf("0"));
    arguments.push_back(SecretText::copyOf("0"));
    arguments.push_back(SecretText::copyOf("-k"));
    arguments.push_back(SecretText::copyOf("ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8"));
    const char *code = arguments.back().view().data();
    const auto result = ChildProcess::run(CHILDPROBE, arguments);
    EXPECT_EQ(result.output, "[-k]\n[ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567-8]\n");
    for (const SecretText &word : arguments) EXPECT_TRUE(word.isEmpty());
    EXPECT_EQ(std::string(code, 41), std::string(41, '\0'));
    // Also when the program cannot be started.
    arguments.back() = SecretText::copyOf("ABCD");
    code = arguments.back().view().data();
    EXPECT_FALSE(ChildProcess::run("/nonexistent/tool", arguments).started);
    EXPECT_EQ(std::string(code, 4), std::string(4, '\0'));
}

TEST(ChildProcess, MissingProgramIsNotStarted) {
    const auto result = ChildProcess::run("/nonexistent/ModulesExternes/ZorV2AESUtility", {"-s", "x"});
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(result.succeeded());
}

}  // namespace
