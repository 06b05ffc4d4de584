// A local stream-socket service for the tests: it listens in a fresh short
// folder under /tmp, takes one connection, records every byte it receives,
// and once the request's end marker has arrived writes its scripted reply,
// piece by piece, then ends its side of the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

class LocalService {
public:
    struct Script {
        std::vector<std::string> reply;    // written one after another
        std::chrono::milliseconds gap{0};  // pause between two pieces
        bool hangUpAtOnce = false;         // close on accept, read nothing
    };

    // Makes the folder; the socket is dir()/"s" unless socketName is given.
    explicit LocalService(const std::string& socketName = "s");
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    void start(Script script);
    // Waits (bounded) until the connection has ended and the service stopped.
    void stop();

    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }
    // Valid after stop().
    const std::string& received() const { return received_; }
    int connections() const { return connections_; }

    // Splits text into pieces of random sizes in [1, maxPiece] (fixed seed).
    static std::vector<std::string> randomPieces(const std::string& text, std::size_t maxPiece, unsigned seed);

private:
    void serve();
    void talk(int fd);

    std::string dir_;
    std::string path_;
    Script script_;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::string received_;
    int connections_ = 0;
};
