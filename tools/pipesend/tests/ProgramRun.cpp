/*
 * Launches the pipesend executable with posix_spawn, sending its stdout and stderr into files in
 * the work directory. It polls the child until it exits or the deadline passes, then returns the
 * exit code or ending signal with the captured text. The small helpers read and write whole files
 * in binary and test whether a path exists; runPipesend itself uses readFile to collect the
 * output.
 */
#include "ProgramRun.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

ProgramRun runPipesend(const std::vector<std::string>& arguments, const std::string& workDir, int timeoutSeconds)
{
    const std::string outPath = workDir + "/stdout.txt";
    const std::string errPath = workDir + "/stderr.txt";
    // The argv pointers point into the strings of `all`, so `all` must stay alive until
    // posix_spawn has returned.
    std::vector<std::string> all { PIPESEND_EXECUTABLE };
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these files; O_TRUNC clears output left by an earlier run in the same
    // workDir.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, and the child inherits this
    // process's environment.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start pipesend");

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        // Polling with WNOHANG every 2 ms lets the deadline be checked; a 20-second limit means at
        // most about 10000 polls.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The blocking waitpid above reaps the killed child, so status then reports SIGKILL
            // through WIFSIGNALED.
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // When the status shows neither a normal exit nor a signal, exitStatus keeps its default of
    // -1.
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    // Both files are read before being unlinked, so the next run in the same workDir starts
    // without them.
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return run;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps zero bytes and "\r\n" unchanged; a file that cannot be opened gives an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow symlinks, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}
