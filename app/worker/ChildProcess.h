#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Runs a program once as a child process with an argument list (no shell, no
// quoting: each argument reaches the program unchanged), reads its standard
// output to the end, then takes its exit status. Standard error is left to
// the parent's. Safe to call from any thread.
//
// A secret never goes on the command line, which every local user can read:
// it is given as `inputLine`, written with a line end to the child's standard
// input (which is then closed) straight from the caller's bytes, so no copy
// of it is made here. Without one the standard input is empty.
//
// The child dies with the thread that started it (the parent-death signal),
// and stopAll() ends every child still running, for the program's quit.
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

    static Result run(const QString &program, const QStringList &arguments, QByteArrayView inputLine = {});

    // Asks every running child to end (SIGTERM), kills those still there
    // after stopGraceMs (SIGKILL), and returns once all of them have ended.
    // No child starts afterwards: a later run() is not started.
    static constexpr int stopGraceMs = 2000;
    static void stopAll();
};
