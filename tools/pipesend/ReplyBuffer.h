// Accumulates the service's reply piece by piece until the end marker.
//
// Each piece counts in full towards the received total, but only its text up
// to its first zero byte joins the reply. The storage is always a whole number
// of MiB and at least doubles when it grows, and the end marker is looked for
// only around the newly added text, so a long reply costs linear time.
// The storage is mapped memory: growing remaps the pages already filled
// instead of copying them, and huge pages are asked for to keep the number
// of page faults small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pipesend {

inline constexpr std::string_view kEndMarker = "\r\n.\r\n";

class ReplyBuffer {
public:
    static constexpr std::size_t kStep = 1048576;

    // capacityLimit caps the storage; growing past it counts as out of memory.
    explicit ReplyBuffer(std::size_t capacityLimit = SIZE_MAX) : limit_(capacityLimit) {}
    ~ReplyBuffer() { release(); }
    ReplyBuffer(const ReplyBuffer&) = delete;
    ReplyBuffer& operator=(const ReplyBuffer&) = delete;

    // Storage size needed before a piece of pieceSize bytes can be added,
    // or 0 when the current storage is enough.
    std::size_t capacityNeededFor(std::size_t pieceSize) const;
    // Replaces the storage by one of newCapacity bytes holding the same text.
    // False (storage unchanged) when the memory cannot be had.
    bool grow(std::size_t newCapacity);

    // Adds a piece (call capacityNeededFor/grow first). True once the reply
    // holds the end marker; the reply is then cut at the first marker.
    bool append(const char* piece, std::size_t size);

    std::size_t received() const { return received_; }
    std::size_t capacity() const { return capacity_; }
    bool complete() const { return complete_; }
    std::string_view text() const { return {data_, length_}; }

private:
    void release();

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::size_t received_ = 0;
    std::size_t limit_;
    bool complete_ = false;
};

}  // namespace pipesend
