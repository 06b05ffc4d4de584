// pipesend receiving a 64 MiB reply, next to socat moving the same bytes over
// the same kind of socket into a file. Both run as programs against a local
// service in this process; the time covers start, transfer and the file write.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "PipeExchange.h"
#include "QuietRun.h"
#include "Reporter.h"
#include "TestSupport.h"

namespace {

// The body is 64 MiB, 67,108,864 bytes. Every reply also ends with the five-byte marker, so each
// transfer moves 67,108,869 bytes, which is the figure the byte counts below use.
constexpr std::size_t kReplySize = 64u * 1048576u;
const std::string kMarker = "\r\n.\r\n";

// Serves one connection at a time: optionally reads the request up to its
// marker, then writes the whole reply and ends its side.
class ReplyService {
public:
    // readRequestFirst decides whether talk waits for a marked request before replying. socat only
    // reads, so its benchmark passes false.
    explicit ReplyService(bool readRequestFirst) : readRequest_(readRequestFirst) {
        // A short folder: a socket's path has room for 107 bytes at most.
        char pattern[] = "/tmp/pbXXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no folder for the service");
        dir_ = pattern;
        path_ = dir_ + "/s";
        reply_.assign(kReplySize, 'x');
        // A newline goes at byte 0 and every 77th byte after, so the body is lines of 76 'x'
        // characters.
        for (std::size_t i = 0; i < kReplySize; i += 77) reply_[i] = '\n';
        reply_ += kMarker;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy includes the terminating zero. "/tmp/pbXXXXXX/s" is 15 characters, well inside
        // sun_path.
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0)
            throw std::runtime_error("cannot listen on " + path_);
        // The thread starts last, so serve only ever sees a bound, listening socket and a filled
        // reply_.
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplyService() {
        // serve checks stopping_ at least every 50 ms, so join returns once any talk in progress
        // has finished.
        stopping_ = true;
        thread_.join();
        ::close(listener_);
        // This removes the socket file together with the "in" and "out" files the benchmarks put
        // in the same folder.
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

private:
    void serve() {
        while (!stopping_) {
            pollfd ready{listener_, POLLIN, 0};
            // Timeouts and poll errors both just loop back. The timeout is what lets serve notice
            // stopping_ when no client comes.
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Clients are served one after another on this thread; a second one waits in the
            // listen backlog.
            talk(fd);
            ::close(fd);
        }
    }
    void talk(int fd) {
        char buffer[4096];
        std::string request;
        // The marker may arrive split over several recv calls, so the whole request is searched
        // each time. If the peer closes or an error occurs, talk returns without replying.
        while (readRequest_ && request.find(kMarker) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t sent = 0; sent < reply_.size();) {
            // MSG_NOSIGNAL turns a peer that closed early into a failed send instead of SIGPIPE.
            // Partial sends resume from sent.
            const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
    }

    bool readRequest_;
    std::string dir_, path_, reply_;
    int listener_ = -1;
    std::thread thread_;
    // The destructor sets this flag while serve reads it on the other thread.
    std::atomic<bool> stopping_{false};
};

void expectReply(benchmark::State& state, const std::string& file, std::size_t size) {
    std::error_code error;
    // file_size with an error_code yields (uintmax_t)-1 on failure, so a missing file also counts
    // as a wrong size.
    if (std::filesystem::file_size(file, error) != size) state.SkipWithError(("wrong reply size in " + file).c_str());
}

void BM_PipesendReply64MiB(benchmark::State& state) {
    ReplyService service(true);
    const std::string source = service.dir() + "/in", destination = service.dir() + "/out";
    // The request file is written once, outside the timed loop.
    testsupport::writeFile(source, "GET\r\n");
    for (auto _ : state) {
        // Deleting the previous output is kept out of the measurement, so every run creates its
        // file afresh.
        state.PauseTiming();
        ::unlink(destination.c_str());
        state.ResumeTiming();
        // The measured time covers process start, the exchange and the file write. A nonzero exit
        // stops the loop.
        if (runQuietly(PIPESEND_EXECUTABLE, {PIPESEND_EXECUTABLE, service.path(), source, destination}) != 0) {
            state.SkipWithError("pipesend failed");
            break;
        }
    }
    // pipesend's file is checked against the body alone, kReplySize bytes, with no marker.
    expectReply(state, destination, kReplySize);
    // All three benchmarks count the same 67,108,869 socket bytes per iteration, so their rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kReplySize + kMarker.size())));
}

void BM_SocatReply64MiB(benchmark::State& state) {
    ReplyService service(false);
    const std::string destination = service.dir() + "/out";
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(destination.c_str());
        state.ResumeTiming();
        // socat -u copies one way only, from the socket into a file that CREATE makes.
        if (runQuietly(PIPESEND_BENCH_SOCAT,
                       {"socat", "-u", "UNIX-CONNECT:" + service.path(), "CREATE:" + destination}) != 0) {
            state.SkipWithError("socat missing or failed");
            break;
        }
    }
    // socat writes every byte it receives, including the marker.
    expectReply(state, destination, kReplySize + kMarker.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kReplySize + kMarker.size())));
}

// The exchange alone, in this process: no program start, no file write.
void BM_PipeExchangeReply64MiB(benchmark::State& state) {
    ReplyService service(true);
    pipesend::Reporter quiet(stdout, stderr);
    for (auto _ : state) {
        // A new exchange each iteration makes a new connection, which the service accepts in turn.
        pipesend::PipeExchange exchange(quiet);
        if (exchange.connect(service.path()) != 0 || exchange.send("GET\r\n.\r\n") != 0 || exchange.receive() != 0) {
            state.SkipWithError("exchange failed");
            break;
        }
        // Using the size keeps the received reply from being treated as unused.
        benchmark::DoNotOptimize(exchange.reply().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (kReplySize + kMarker.size())));
}

}  // namespace

// Real time is used because the work runs in child processes and the service thread, not on the
// benchmark thread's CPU.
BENCHMARK(BM_PipesendReply64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SocatReply64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PipeExchangeReply64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// This supplies main, which parses the benchmark flags and runs the three registered benchmarks.
BENCHMARK_MAIN();
