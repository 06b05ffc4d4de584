/*
 * Runs a test server on a Unix stream socket in a background thread. The constructor makes a fresh
 * folder with mkdtemp. start binds and listens at path_ and launches serve. serve polls the
 * listener until stopping_ is set or the deadline passes, accepts a single connection, talks on it
 * unless told to hang up, then returns. talk records every byte into received_, and once kMarker
 * has arrived writes the script's pieces with gap pauses before shutting down its write side. stop
 * joins the thread, so received_ and connections_ are read only after it.
 */
#include "LocalService.h"

#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The end of a request; no reply is written before it has been received.
constexpr std::string_view kMarker = "\r\n.\r\n";
// A short poll so that stopping_ and the deadlines are checked every 20 ms.
constexpr int kPollMs = 20;

}  // namespace

LocalService::LocalService(const std::string& socketName) {
    // mkdtemp fills in the XXXXXX in place; the short prefix leaves room for the socket name in
    // sun_path.
    char pattern[] = "/tmp/psXXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ + "/" + socketName;
}

LocalService::~LocalService() {
    stop();
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ignored);
}

void LocalService::start(Script script) {
    script_ = std::move(script);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating zero that the memcpy below copies.
    if (listener_ < 0 || path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot make the service socket");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
        throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    // The thread starts only after listen has succeeded, so a client that connects right after
    // start finds the socket ready.
    thread_ = std::thread([this] { serve(); });
}

void LocalService::stop() {
    if (thread_.joinable()) {
        // serve reads stopping_ between polls; if it is in talk, join waits until the client has
        // gone or talk's deadline has passed.
        stopping_ = true;
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

void LocalService::serve() {
    // A service nobody talks to only outlives a hung test.
    const auto deadline = std::chrono::steady_clock::now() + testsupport::deadline();
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{listener_, POLLIN, 0};
        // Time-outs and poll errors both just loop to check stopping_ and the deadline again.
        if (::poll(&ready, 1, kPollMs) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A connection is counted when it is accepted, including when hangUpAtOnce closes it
        // without reading.
        ++connections_;
        if (!script_.hangUpAtOnce) talk(fd);
        ::close(fd);
        // Returning after the first connection means only one client is ever served.
        return;
    }
}

void LocalService::talk(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::deadline();
    std::size_t piece = 0, offset = 0;
    bool replying = false, sentAll = false;
    auto nextWrite = std::chrono::steady_clock::now();
    std::vector<char> buffer(65536);
    while (std::chrono::steady_clock::now() < deadline) {
        // Output is watched only after the marker has arrived, while pieces remain and the gap has
        // passed; otherwise poll waits only for input.
        const bool wantWrite = replying && !sentAll && std::chrono::steady_clock::now() >= nextWrite;
        pollfd ready{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
        if (::poll(&ready, 1, kPollMs) < 0) return;
        if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
            // poll may report POLLHUP or POLLERR with no data waiting, so recv must not block.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;  // the client has gone: everything it sent is recorded
            if (n > 0) {
                // The search starts kMarker.size() bytes before the old end so that a marker split
                // across receives is found; with 10 bytes already held, it starts at 5.
                const std::size_t from = received_.size() >= kMarker.size() ? received_.size() - kMarker.size() : 0;
                received_.append(buffer.data(), static_cast<std::size_t>(n));
                if (!replying && received_.find(kMarker, from) != std::string::npos) {
                    replying = true;
                    // With an empty reply, the write side is shut at once, so the client sees the
                    // end with no marker.
                    if (script_.reply.empty()) {
                        sentAll = true;
                        ::shutdown(fd, SHUT_WR);
                    }
                }
            }
        }
        if (wantWrite && (ready.revents & POLLOUT)) {
            // piece is in range here: wantWrite needs !sentAll, and sentAll is set as soon as
            // piece reaches reply.size().
            const std::string& text = script_.reply[piece];
            if (offset < text.size()) {
                const ssize_t n = ::send(fd, text.data() + offset, text.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
                // MSG_NOSIGNAL turns a vanished client into an error return instead of SIGPIPE;
                // any error other than EAGAIN or EINTR ends talk.
                if (n < 0 && errno != EAGAIN && errno != EINTR) return;
                if (n > 0) offset += static_cast<std::size_t>(n);
            }
            if (offset >= text.size()) {
                ++piece;
                offset = 0;
                // Pushing nextWrite forward keeps wantWrite false until the gap has passed.
                nextWrite = std::chrono::steady_clock::now() + script_.gap;
                if (piece >= script_.reply.size()) {
                    sentAll = true;
                    ::shutdown(fd, SHUT_WR);
                }
            }
        }
    }
}

std::vector<std::string> LocalService::randomPieces(const std::string& text, std::size_t maxPiece, unsigned seed) {
    // A fixed seed gives the same split on every run.
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxPiece);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size();) {
        // The last piece is cut to what is left: for 10 bytes with draws 4, 4 and 5, the pieces
        // are 4, 4 and 2.
        const std::size_t n = std::min(size(random), text.size() - at);
        pieces.push_back(text.substr(at, n));
        at += n;
    }
    return pieces;
}
