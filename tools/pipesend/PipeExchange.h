// One request/reply exchange with a service on a local stream socket.
//
// The request is text ended by the end marker "\r\n.\r\n"; the reply is read
// until the service sends the same marker. Waits have no time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ReplyBuffer.h"
#include "Reporter.h"

namespace pipesend {

class PipeExchange {
public:
    // Longest pipe path, so that it fits with its zero byte in the socket address.
    static constexpr std::size_t kPipePathLimit = 104;
    static constexpr std::size_t kReceiveBufferSize = 524288;

    // replyLimit caps the reply storage (see ReplyBuffer).
    explicit PipeExchange(const Reporter& reporter, std::size_t replyLimit = SIZE_MAX);
    ~PipeExchange();
    PipeExchange(const PipeExchange&) = delete;
    PipeExchange& operator=(const PipeExchange&) = delete;

    // The request for a source content: its text up to the first zero byte,
    // with the end marker appended unless the text already holds one.
    static std::string requestFor(std::string_view content);

    // Each step returns kSuccess or the failure's result code, after reporting it.
    int connect(const std::string& pipePath);  // kSocketCreateFailed, kConnectFailed
    int send(std::string_view request);        // kSendFailed
    int receive();                             // kOutOfMemory, kNoEndMarker
    void close();

    // The reply up to its first end marker, once receive() succeeded.
    std::string_view reply() const { return reply_.text(); }

private:
    const Reporter& reporter_;
    ReplyBuffer reply_;
    int fd_ = -1;
};

}  // namespace pipesend
