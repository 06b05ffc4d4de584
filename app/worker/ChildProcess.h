#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "SecretText.h"

#include <vector>

// Runs a program once as a child process with an argument list (no shell, no
// quoting: each argument reaches the program unchanged), reads its standard
// output to the end, then takes its exit status. Standard input is empty;
// standard error is left to the parent's. Safe to call from any thread.
class ChildProcess {
public:
    struct Result {
        bool started = false;
        // The exit status (0..255); 128 + the signal number for a child killed
        // by a signal; -1 when the program could not be started.
        int exitStatus = -1;
        QByteArray output;
        bool succeeded() const { return started && exitStatus == 0; }
    };

    // The words of a command line, each owned as a secret (one of them may be
    // the installation code).
    using Arguments = std::vector<SecretText>;

    // Every word of `arguments` is wiped once the child has been given it, so
    // the list keeps nothing after the run; the list's owner drops it.
    static Result run(const QString &program, Arguments &arguments);
    // For arguments that hold no secret.
    static Result run(const QString &program, const QStringList &arguments);
};
