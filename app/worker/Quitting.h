#pragma once

#include <chrono>
#include <functional>

// The program's end as the worker and the HTTP client see it. Once it has
// begun, nothing new starts: no request (a transfer under way is cut through
// its progress callback), no file in the work folder, no run of the cipher
// tool, and a pause of the worker ends at once. It is for good: a process
// ends once it has begun.
namespace Quitting {

// Whether the end has begun. Async-signal-safe.
bool requested();
// Marks the end as begun. Async-signal-safe: the signal handlers call it, so
// that a transfer on the user-interface thread is cut and the end can run.
void request();
// Marks the end as begun, ends the worker's pauses, and returns once a start
// under way (startUnlessQuitting) has finished.
void begin();

// Runs `start` unless the end has begun (false then): what it makes (a work
// file) is made before the end looks for it, or not at all.
bool startUnlessQuitting(const std::function<bool()> &start);

// Waits `duration`, less when the end begins; false when it has begun.
bool pause(std::chrono::milliseconds duration);

// One run of a worker stage, for its lifetime.
class WorkerRun {
public:
    WorkerRun();
    ~WorkerRun();
    WorkerRun(const WorkerRun &) = delete;
    WorkerRun &operator=(const WorkerRun &) = delete;
};
// Waits until no worker run is under way, at most `limit`; false when one
// still is.
bool waitForWorkers(std::chrono::milliseconds limit);

}  // namespace Quitting
