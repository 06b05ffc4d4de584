#pragma once

#include <functional>

// The program's one way to end. Quit (the "Quitter" button, Fichier > Quit and
// Ctrl+Q, Escape, the main window's close box) and SIGTERM, SIGINT and SIGHUP
// all end it through now(), on the user-interface thread, at once:
//  1. the worker stops: nothing new starts, no request, no work file, no run
//     of the cipher tool, and a transfer under way is cut (Quitting);
//  2. a cipher tool that runs is stopped and has ended (ChildProcess);
//  3. the worker's run is given a moment (workerStopMs) to come to its end;
//  4. the work files of the key in progress are removed (WorkFolder);
//  5. the steps the program's parts gave (atEnd) run, in the order given:
//     the secrets are wiped, the hand-over socket goes;
//  6. the process ends: with status 0 after a quit, killed by its signal
//     after a signal. No destructor runs.
class ProgramEnd {
public:
    static constexpr int workerStopMs = 300;

    // `signal` is the signal that asked for the end, 0 for a quit.
    [[noreturn]] static void now(int signal = 0);

    // From now on SIGTERM, SIGINT and SIGHUP end the program through now(),
    // run by the event loop (the handler itself only takes note). Needs the
    // application object.
    static void catchSignals();

    // A step of the end for `owner`, until forget(owner).
    static void atEnd(const void *owner, std::function<void()> step);
    static void forget(const void *owner);
};
