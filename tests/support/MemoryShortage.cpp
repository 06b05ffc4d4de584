#include "MemoryShortage.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=48"; }
#endif

namespace testsupport {

namespace {

constexpr rlim_t kHeadroom = 48u << 20;  // what a child may still map

// Current size of the address space, from /proc/self/statm (pages).
rlim_t addressSpace() {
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
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        ::close(fds[0]);
        if (!kAddressSanitizer) {
            const rlimit limit{addressSpace() + kHeadroom, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        }
        const std::int64_t result = body();
        (void)!::write(fds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::int64_t result = 0;
    const bool got = ::read(fds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (!got) return "no result, exit status " + std::to_string(WEXITSTATUS(status));
    return std::to_string(result);
}

}  // namespace testsupport
