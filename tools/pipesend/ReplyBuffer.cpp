#include "ReplyBuffer.h"

#include <cstring>
#include <new>

namespace pipesend {

std::size_t ReplyBuffer::capacityNeededFor(std::size_t pieceSize) const
{
    // The reply always keeps room for a terminating zero byte, so the storage
    // grows as soon as the received total reaches a whole MiB it provides.
    const std::size_t provided = capacity_ / kStep;
    const std::size_t needed = (received_ + pieceSize) / kStep + 1;
    if (capacity_ != 0 && needed <= provided)
        return 0;
    std::size_t steps = needed;
    if (provided != 0 && steps < 2 * provided)
        steps = 2 * provided;
    return steps * kStep;
}

bool ReplyBuffer::grow(std::size_t newCapacity)
{
    if (newCapacity <= capacity_)
        return true;
    if (newCapacity > limit_)
        return false;
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[newCapacity]);
    if (!bigger)
        return false;
    if (length_ != 0)
        std::memcpy(bigger.get(), data_.get(), length_);
    bigger[length_] = '\0';
    data_ = std::move(bigger);
    capacity_ = newCapacity;
    return true;
}

bool ReplyBuffer::append(const char* piece, std::size_t size)
{
    if (complete_)
        return true;
    received_ += size;
    const void* zero = std::memchr(piece, '\0', size);
    const std::size_t textSize = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - piece) : size;
    const std::size_t before = length_;
    if (textSize != 0)
        std::memcpy(data_.get() + length_, piece, textSize);
    length_ += textSize;
    data_[length_] = '\0';

    // The marker may straddle the previous text and this piece.
    const std::size_t from = before >= kEndMarker.size() - 1 ? before - (kEndMarker.size() - 1) : 0;
    const std::size_t at = text().find(kEndMarker, from);
    if (at == std::string_view::npos)
        return false;
    length_ = at;
    data_[length_] = '\0';
    complete_ = true;
    return true;
}

}  // namespace pipesend
