// Runs the pipesend program with a time limit and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    int exitStatus = -1;    // 0..255, or -1 when it did not exit normally
    int signal = 0;         // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

// argv[0] is the program path; the files for the captured output go in workDir.
ProgramRun runPipesend(const std::vector<std::string>& arguments, const std::string& workDir, int timeoutSeconds = 20);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
