#pragma once
// Starting a program inside a timed loop: the shared runner with its output
// discarded and no practical time limit (it waits on the child's process
// descriptor, so a run costs what starting and running the program costs).

#include "TestSupport.h"

#include <chrono>
#include <string>
#include <vector>

// Starts the program at `path` with `argv`, standard output to /dev/null,
// and waits for it: its exit status, or -1 when it could not start or did
// not exit normally.
inline int runQuietly(const std::string& path, const std::vector<std::string>& argv) {
    try {
        return testsupport::runProgramAs(path, argv, std::chrono::hours(24), testsupport::Output::Discard).exitStatus;
    } catch (const std::exception&) {
        return -1;
    }
}
