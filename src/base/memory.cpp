#include "base/memory.hpp"

#include <sys/mman.h>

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

}  // namespace quorvane::memory
