#include "worker/ChildProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

ChildProcess::Result ChildProcess::run(const QString &program, const QStringList &arguments) {
    Arguments words;
    words.reserve(size_t(arguments.size()));
    for (const QString &argument : arguments)
        words.push_back(SecretText::copyOf(QByteArrayView(argument.toLocal8Bit())));
    return run(program, words);
}

ChildProcess::Result ChildProcess::run(const QString &program, Arguments &arguments) {
    Result result;
    // The child gets its own copy of the words; ours are wiped on every way out.
    struct Wiper {
        Arguments &words;
        ~Wiper() {
            for (SecretText &word : words) word.reset();
        }
    } wiper{arguments};

    QByteArray path = program.toLocal8Bit();
    std::vector<char *> argv;
    argv.push_back(path.data());
    for (const SecretText &word : arguments) argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    for (SecretText &word : arguments) word.reset();  // the child has its copy now
    if (spawned != 0) {
        close(out[0]);
        return result;
    }

    char buffer[4096];
    for (;;) {
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(out[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) {
        result.started = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.started = true;
        result.exitStatus = 128 + WTERMSIG(status);
    }
    return result;
}
