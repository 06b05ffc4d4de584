/*
 * Runs a program, looked up through PATH, with its standard output sent to /dev/null, waits for
 * it, and returns its exit status, or -1 if it could not start or did not exit normally.
 */
#include "QuietRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int runQuietly(const std::string& program, std::vector<std::string> argv) {
    std::vector<char*> words;
    // argv is taken by value so its strings give the non-const char* that posix_spawnp needs.
    for (auto& word : argv) words.push_back(word.data());
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A wait cut short by a signal is retried; any other wait failure gives -1.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
