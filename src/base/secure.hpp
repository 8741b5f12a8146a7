#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::secure {

// Heap storage for secrets. Every byte it ever held is zeroed before the memory is
// released or moved; growth allocates anew and wipes the old block, so no stale copy
// is left behind the way a std::string or std::vector reallocation would leave one.
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(std::string_view text);
    Buffer(const Buffer& other);
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(const Buffer& other);
    Buffer& operator=(Buffer&& other) noexcept;
    ~Buffer();

    void append(std::string_view text);
    void push_back(char c);
    void reserve(std::size_t capacity);
    // Wipes the contents and keeps the allocation.
    void clear() noexcept;

    const char* data() const noexcept { return data_ ? data_ : ""; }
    char* data() noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }

    // A plain copy for interfaces that need one (JSON replies). The caller owns its lifetime.
    std::string str() const { return std::string(view()); }

    friend bool operator==(const Buffer& a, const Buffer& b) noexcept;
    friend bool operator==(const Buffer& a, std::string_view b) noexcept;

  private:
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Constant-time equality for secrets of equal length.
bool equal(std::string_view a, std::string_view b) noexcept;

// Overwrites a string's characters; for the short-lived strings that foreign interfaces hand us.
void wipe(std::string& s) noexcept;
// The same for bytes held elsewhere (a framework's own buffer that we were handed).
void wipe(void* data, std::size_t size) noexcept;

// Keeping the passwords in memory out of dumps, in two steps. No core file, for this process
// and the children it starts from then on (a limit of zero, hard and soft).
bool no_core_files() noexcept;
// The process no longer dumpable: no core by any other road, and other processes of the user
// can no longer attach to it or read its memory. Children it forks inherit this until they
// exec, which stops one from writing its own user-namespace map.
bool not_dumpable() noexcept;

}  // namespace quorvane::secure
