// pipesend: hands a file to a local socket service and stores its reply.
#include <cstdio>

#include "Arguments.h"
#include "PipeSendJob.h"
#include "Reporter.h"
#include "ResultCodes.h"

int main(int argc, char** argv) {
    pipesend::Reporter reporter(stdout, stderr);
    pipesend::Arguments arguments;
    if (const int code = pipesend::parseArguments(argc, argv, reporter, arguments); code != pipesend::kSuccess)
        return code;
    reporter.setVerbose(arguments.verbose);
    const int code = pipesend::PipeSendJob(arguments, reporter).run();
    std::fflush(stdout);
    return code;
}
