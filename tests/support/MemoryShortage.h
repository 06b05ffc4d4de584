#pragma once
// Memory that runs out, for the tests that show a function gives -96 and
// does not crash. A program that calls resultUnderShortage also gets
// AddressSanitizer options under which an allocation above 48 MiB fails
// (null from malloc and calloc) instead of ending the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Zero bytes mapped outside the allocator, so that only the code under test
// meets the shortage; data() is null when the mapping failed.
class MappedBytes {
public:
    explicit MappedBytes(std::size_t size);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    char* data_;
};

// Runs body in a child process whose allocations of more than about 48 MiB
// fail (address-space limit; the sanitizer's limit under AddressSanitizer).
// Its result as decimal text, or a text that says how the child ended
// without one. A failing operator new ends the child under
// AddressSanitizer instead of throwing. The child has the plain deadline
// (resultInChild): one still running then is killed, and the text says so.
std::string resultUnderShortage(const std::function<std::int64_t()>& body);

}  // namespace testsupport
