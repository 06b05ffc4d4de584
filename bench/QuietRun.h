#pragma once
// Starting a program inside a timed loop.

#include <string>
#include <vector>

// Starts `program` (a path, or a name looked up in PATH) with `argv`,
// standard output to /dev/null, and waits for it: its exit status, or -1.
// No pipes, no polling and no time limit, so that a run costs what starting
// and running the program costs and nothing more.
int runQuietly(const std::string& program, std::vector<std::string> argv);
