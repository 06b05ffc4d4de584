// The command line of pipesend: pipePath sourceFile destinationFile [-v].
#pragma once

#include <string>

#include "Reporter.h"

namespace pipesend {

struct Arguments {
    std::string pipePath;
    std::string sourcePath;
    std::string destinationPath;
    bool verbose = false;
};

// Longest source and destination paths (exclusive).
inline constexpr std::size_t kFilePathLimit = 1024;

// Fills arguments from argv. Returns kSuccess, or kUsage, kPipeNameTooLong,
// kSourceNameTooLong or kDestinationNameTooLong after reporting it.
int parseArguments(int argc, const char* const* argv, const Reporter& reporter, Arguments& arguments);

}  // namespace pipesend
