/*
 * Checks that argv holds pipesend's three paths, each shorter than its limit, and copies them into
 * Arguments; any further word turns verbose mode on.
 */
#include "Arguments.h"

#include <cstring>

#include "Messages.h"
#include "PipeExchange.h"
#include "ResultCodes.h"

namespace pipesend {

int parseArguments(int argc, const char* const* argv, const Reporter& reporter, Arguments& arguments) {
    if (argc < 4) {
        // argv[0] may be absent or null, so the usage falls back to a fixed program name.
        reporter.usage(argc > 0 && argv[0] != nullptr ? argv[0] : "pipesend");
        return kUsage;
    }
    // The limit is exclusive: a pipe path of exactly kPipePathLimit characters is refused.
    if (std::strlen(argv[1]) >= PipeExchange::kPipePathLimit) {
        reporter.error(text::kPipeNameTooLong);
        return kPipeNameTooLong;
    }
    if (std::strlen(argv[2]) >= kFilePathLimit) {
        reporter.error(text::kSourceNameTooLong);
        return kSourceNameTooLong;
    }
    if (std::strlen(argv[3]) >= kFilePathLimit) {
        reporter.error(text::kDestinationNameTooLong);
        return kDestinationNameTooLong;
    }
    arguments.pipePath = argv[1];
    arguments.sourcePath = argv[2];
    arguments.destinationPath = argv[3];
    // Any fourth argument turns verbose on, whatever it says.
    arguments.verbose = argc > 4;
    return kSuccess;
}

}  // namespace pipesend
