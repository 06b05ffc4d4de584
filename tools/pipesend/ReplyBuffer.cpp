#include "ReplyBuffer.h"

#include <cstring>
#include <sys/mman.h>

namespace pipesend {

std::size_t ReplyBuffer::capacityNeededFor(std::size_t pieceSize) const {
    // The reply always keeps room for a terminating zero byte, so the storage
    // grows as soon as the received total reaches a whole MiB it provides.
    const std::size_t provided = capacity_ / kStep;
    const std::size_t needed = (received_ + pieceSize) / kStep + 1;
    if (capacity_ != 0 && needed <= provided) return 0;
    std::size_t steps = needed;
    if (provided != 0 && steps < 2 * provided) steps = 2 * provided;
    return steps * kStep;
}

bool ReplyBuffer::grow(std::size_t newCapacity) {
    if (newCapacity <= capacity_) return true;
    if (newCapacity > limit_) return false;
    void* storage = capacity_ == 0
                        ? ::mmap(nullptr, newCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                        : ::mremap(data_, capacity_, newCapacity, MREMAP_MAYMOVE);
    if (storage == MAP_FAILED) return false;
    (void)::madvise(storage, newCapacity, MADV_HUGEPAGE);  // only a hint
    data_ = static_cast<char*>(storage);
    capacity_ = newCapacity;
    data_[length_] = '\0';
    return true;
}

void ReplyBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = nullptr;
    capacity_ = 0;
}

bool ReplyBuffer::append(const char* piece, std::size_t size) {
    if (complete_) return true;
    received_ += size;
    const void* zero = std::memchr(piece, '\0', size);
    const std::size_t textSize = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - piece) : size;
    const std::size_t before = length_;
    if (textSize != 0) std::memcpy(data_ + length_, piece, textSize);
    length_ += textSize;
    data_[length_] = '\0';

    // The marker may straddle the previous text and this piece.
    const std::size_t from = before >= kEndMarker.size() - 1 ? before - (kEndMarker.size() - 1) : 0;
    const std::size_t at = text().find(kEndMarker, from);
    if (at == std::string_view::npos) return false;
    length_ = at;
    data_[length_] = '\0';
    complete_ = true;
    return true;
}

}  // namespace pipesend
