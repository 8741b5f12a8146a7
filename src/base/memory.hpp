#pragma once

#include <cstddef>

namespace quorvane::memory {

// Asks the kernel to back a large buffer not yet touched with huge pages. Replies and
// previews hold tens of megabytes, and faulting them in 4 KiB at a time cost more than
// filling them. Advice only: nothing changes where it is not taken.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace quorvane::memory
