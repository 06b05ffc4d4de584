/*
 * Talks to the service over a Unix stream socket. connect opens it by path, send writes the whole
 * request, receive collects pieces into a ReplyBuffer until the end marker, and close releases the
 * descriptor. The calls are meant to come in that order, and all of them share fd_, which connect,
 * close and the destructor close again. Each failing step reports itself through the Reporter and
 * returns its ResultCode.
 */
#include "PipeExchange.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Messages.h"
#include "ResultCodes.h"

namespace pipesend {

// The path limit checked in connect then leaves room in sun_path for the copied bytes plus the
// zero that the zeroed address supplies.
static_assert(PipeExchange::kPipePathLimit <= sizeof(sockaddr_un::sun_path));

PipeExchange::PipeExchange(const Reporter& reporter, std::size_t replyLimit)
    : reporter_(reporter), reply_(replyLimit) {}

PipeExchange::~PipeExchange() { close(); }

std::string PipeExchange::requestFor(std::string_view content) {
    // Text after a zero byte is dropped: "ab\0cd" becomes "ab", then "ab\r\n.\r\n" once the marker
    // is appended.
    std::string request(content.substr(0, content.find('\0')));
    // A content that already holds the marker anywhere is sent as it stands, including any text
    // after that marker.
    if (request.find(kEndMarker) == std::string::npos) request += kEndMarker;
    return request;
}

int PipeExchange::connect(const std::string& pipePath) {
    // Connecting again drops any earlier socket first.
    close();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        reporter_.systemError(text::kSocketCreateFailed, errno);
        return kSocketCreateFailed;
    }
    // An empty path would name Linux's abstract socket namespace, and a path
    // that does not fit would be cut: neither names the file that was given.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (pipePath.empty() || pipePath.size() >= kPipePathLimit) {
        reporter_.systemError(text::kConnectFailed, pipePath.empty() ? ENOENT : ENAMETOOLONG);
        return kConnectFailed;
    }
    // No zero byte is copied; the zero-initialised address already ends the path.
    std::memcpy(address.sun_path, pipePath.data(), pipePath.size());
    int rc;
    do {
        rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        reporter_.systemError(text::kConnectFailed, errno);
        return kConnectFailed;
    }
    return kSuccess;
}

int PipeExchange::send(std::string_view request) {
    reporter_.traceLine(text::kTraceSend);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // MSG_NOSIGNAL turns a peer that has gone into an EPIPE failure instead of a SIGPIPE; a
        // partial send loops for the rest.
        const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reporter_.systemError(text::kSendFailed, errno);
            return kSendFailed;
        }
        sent += static_cast<std::size_t>(n);
    }
    reporter_.traceLine(text::kTraceSendDone);
    return kSuccess;
}

int PipeExchange::receive() {
    // On an empty buffer capacityNeededFor(0) gives one kStep, so the first storage is 1 MiB.
    if (!reply_.grow(reply_.capacityNeededFor(0))) {
        reporter_.systemError(text::kOutOfMemory, ENOMEM);
        return kOutOfMemory;
    }
    reporter_.trace(text::kTraceReplyAlloc, static_cast<int>(reply_.capacity()));
    std::unique_ptr<char[]> piece(new (std::nothrow) char[kReceiveBufferSize]);
    if (!piece) {
        reporter_.systemError(text::kOutOfMemory, ENOMEM);
        return kOutOfMemory;
    }
    reporter_.traceLine(text::kTraceBeginRead);

    for (;;) {
        reporter_.trace(text::kTraceCurrentPos, static_cast<unsigned long>(reply_.received()));
        reporter_.traceLine(text::kTraceTryRead);

        pollfd ready{fd_, POLLIN, 0};
        // Waits without a time-out until data or a hang-up is readable; an interrupted wait is
        // retried.
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR) continue;
            reporter_.systemError(text::kServerClosed, errno);
            return kNoEndMarker;
        }

        reporter_.trace(text::kTraceReadBuffer, static_cast<int>(kReceiveBufferSize));
        // MSG_DONTWAIT keeps a readiness that turns out to be empty from blocking: EAGAIN loops
        // back to poll.
        const ssize_t n = ::recv(fd_, piece.get(), kReceiveBufferSize - 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            reporter_.systemError(text::kServerClosed, errno);
            return kNoEndMarker;
        }
        // Zero bytes means the service closed before sending the end marker.
        if (n == 0) {
            reporter_.error(text::kServerClosed);
            return kNoEndMarker;
        }

        reporter_.trace(text::kTraceReceived, static_cast<int>(n));
        const std::size_t size = static_cast<std::size_t>(n);
        // The storage grows before the append. Example: with 1 MiB held and 1048000 bytes
        // received, a 600-byte piece needs 1048600/1048576+1 = 2 steps, more than the 1 provided,
        // so the storage becomes 2 MiB.
        if (const std::size_t bigger = reply_.capacityNeededFor(size); bigger != 0) {
            reporter_.traceLine(text::kTraceRealloc);
            reporter_.trace(text::kTraceReallocSize, static_cast<unsigned long>(bigger));
            if (!reply_.grow(bigger)) {
                reporter_.systemError(text::kOutOfMemory, ENOMEM);
                return kOutOfMemory;
            }
        }
        // True once the marker is in the text; the reply is then cut before it and the exchange
        // ends.
        if (reply_.append(piece.get(), size)) {
            reporter_.traceLine(text::kTraceEndOfStream);
            return kSuccess;
        }
    }
}

// Can be called again: once fd_ is -1 it does nothing.
void PipeExchange::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace pipesend
