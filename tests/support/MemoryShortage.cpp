/*
 * Runs a test body in a forked child whose address space is capped a little above its current
 * size, so that large allocations fail inside the child while the test process is left alone.
 * MappedBytes takes memory directly with mmap, outside malloc.
 */
#include "MemoryShortage.h"

#include "TestSupport.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime reads these options at start-up. In such builds resultUnderShortage skips
// RLIMIT_AS and relies on them instead.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=48"; }
#endif

namespace testsupport {

namespace {

constexpr rlim_t kHeadroom = 48u << 20;  // what a child may still map

// Current size of the address space, from /proc/self/statm (pages).
rlim_t addressSpace() {
    // The first field of statm is the total program size in pages; it is multiplied by the page
    // size. If the file can't be read, the size counts as 0 and the limit is just the headroom.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

MappedBytes::MappedBytes(std::size_t size) : size_(size), data_(nullptr) {
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) data_ = static_cast<char*>(mapped);
}

MappedBytes::~MappedBytes() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

std::string resultUnderShortage(const std::function<std::int64_t()>& body) {
    const ChildResult result = resultInChild([&]() -> std::int64_t {
        if (!kAddressSanitizer) {
            // The soft limit is the current size plus 48 MiB and the hard limit stays unlimited.
            // Exit status 3 reports that setrlimit failed.
            const rlimit limit{addressSpace() + kHeadroom, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        }
        return body();
    });
    return result.value ? std::to_string(*result.value) : result.how();
}

}  // namespace testsupport
