// Shared pieces of the pipesend tests: a time bound for every case, a
// Reporter whose output the test can read, and the program run as a user
// runs it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Reporter.h"
#include "TestSupport.h"

// pipesend waits without a time-out; a case that hangs ends the test binary.
class BoundedTest : public ::testing::Test {
protected:
    void SetUp() override { ::alarm(testsupport::alarmSeconds()); }
    void TearDown() override { ::alarm(0); }
};

class CapturedReporter {
public:
    CapturedReporter()
        : outFile_(::open_memstream(&outData_, &outSize_)),
          errFile_(::open_memstream(&errData_, &errSize_)),
          reporter_(outFile_, errFile_) {}
    ~CapturedReporter() {
        std::fclose(outFile_);
        std::fclose(errFile_);
        std::free(outData_);
        std::free(errData_);
    }
    CapturedReporter(const CapturedReporter&) = delete;
    CapturedReporter& operator=(const CapturedReporter&) = delete;

    pipesend::Reporter& reporter() { return reporter_; }
    std::string out() {
        std::fflush(outFile_);
        return std::string(outData_, outSize_);
    }
    std::string err() {
        std::fflush(errFile_);
        return std::string(errData_, errSize_);
    }

private:
    char* outData_ = nullptr;
    std::size_t outSize_ = 0;
    char* errData_ = nullptr;
    std::size_t errSize_ = 0;
    std::FILE* outFile_;
    std::FILE* errFile_;
    pipesend::Reporter reporter_;
};

// The pipesend program with these arguments, its output captured; killed
// after timeout (by default the plain deadline).
inline testsupport::ProgramRun runPipesend(const std::vector<std::string>& arguments,
                                           std::chrono::milliseconds timeout = testsupport::deadline()) {
    std::vector<std::string> argv{PIPESEND_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::runProgram(argv, timeout);
}
