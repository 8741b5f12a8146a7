#include "base/memory.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

namespace quorvane::memory {

void prefer_huge_pages(void* data, std::size_t size) {
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    auto first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    auto last = (begin + size) & ~(HUGE_PAGE - 1);
    if (last <= first) return;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

std::size_t resident() {
    // "size resident shared text lib data dt", in pages.
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    const auto n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return 0;
    const char* at = text;
    const char* end = text + n;
    std::size_t pages = 0;
    for (int field = 0; field < 2; ++field) {
        while (at < end && *at == ' ') ++at;
        auto [next, fault] = std::from_chars(at, end, pages);
        if (fault != std::errc()) return 0;
        at = next;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? pages * static_cast<std::size_t>(page) : 0;
}

Reclaimer::Reclaimer(std::size_t slack) : slack_(slack) {
    ::mallopt(M_ARENA_MAX, ARENAS);
    // Left to itself the allocator raises both thresholds to the largest block freed so far
    // (up to 32 MiB): a preview's buffers would then come from the arenas, and the free space
    // at the top of a thread's arena is given back by no trim. Fixed, a large block is mapped
    // and unmapped on its own, and an arena's top shrinks past a few megabytes.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(LARGE));
    settled_ = resident();
}

void Reclaimer::begin() {
    std::lock_guard guard(mutex_);
    ++running_;
}

void Reclaimer::end() {
    std::lock_guard guard(mutex_);
    if (running_ > 0) --running_;
    std::size_t now = resident();
    if (now > settled_ + slack_) {
        ::malloc_trim(0);
        now = resident();
        if (running_ == 0) settled_ = now;
    }
    if (now < settled_) settled_ = now;
}

}  // namespace quorvane::memory
