#pragma once

#include <cstddef>
#include <mutex>

namespace quorvane::memory {

// Asks the kernel to back a large buffer not yet touched with huge pages. Replies and
// previews hold tens of megabytes, and faulting them in 4 KiB at a time cost more than
// filling them. Advice only: nothing changes where it is not taken.
void prefer_huge_pages(void* data, std::size_t size);

// This process's resident size in bytes; 0 when it cannot be read.
std::size_t resident();

// Gives memory that work freed back to the system once that work is over. The allocator
// keeps what a thread's arena once held, so dozens of long-lived workers would each keep the
// peak of the largest command they ran. Keeps the arenas few from here on (made before the
// workers that use it start), and trims the allocator when a piece of work ends with the
// process more than `slack` above the size it had after the last trim: small work pays one
// read of the resident size.
class Reclaimer {
  public:
    static constexpr std::size_t DEFAULT_SLACK = 32u << 20;
    static constexpr int ARENAS = 4;
    static constexpr std::size_t LARGE = 4u << 20;

    explicit Reclaimer(std::size_t slack = DEFAULT_SLACK);
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;

    void begin();
    void end();

  private:
    std::mutex mutex_;
    std::size_t slack_;
    std::size_t running_ = 0;
    // While other work runs, what they hold keeps the size up: the mark is only raised by a
    // trim that nothing else overlapped, so the last one to end still gives back all of it.
    std::size_t settled_ = 0;
};

}  // namespace quorvane::memory
