#include "worker/Quitting.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Read and written from signal handlers: it must never take a lock.
std::atomic<bool> ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Guards the starts, the pauses and the count of worker runs.
std::mutex gate;
std::condition_variable changed;
int workerRuns = 0;

}  // namespace

namespace Quitting {

bool requested() { return ending.load(); }

void request() { ending.store(true); }

void begin() {
    request();
    // Taken once: a start that saw the flag unset has finished when the lock
    // is had, and every later one sees it set.
    const std::lock_guard<std::mutex> lock(gate);
    changed.notify_all();
}

bool startUnlessQuitting(const std::function<bool()> &start) {
    const std::lock_guard<std::mutex> lock(gate);
    if (requested()) return false;
    return start();
}

bool pause(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(gate);
    changed.wait_for(lock, duration, [] { return requested(); });
    return !requested();
}

WorkerRun::WorkerRun() {
    const std::lock_guard<std::mutex> lock(gate);
    ++workerRuns;
}

WorkerRun::~WorkerRun() {
    const std::lock_guard<std::mutex> lock(gate);
    --workerRuns;
    changed.notify_all();
}

bool waitForWorkers(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(gate);
    return changed.wait_for(lock, limit, [] { return workerRuns == 0; });
}

}  // namespace Quitting
