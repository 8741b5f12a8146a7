/*
 * Holds secret text in a heap block that is overwritten by OPENSSL_cleanse, a call the compiler
 * may not drop as it may a plain memset, before the block is freed. Growth, move assignment and
 * destruction all go through release(), while copies and push_back() add their bytes through
 * append(). The free functions compare and wipe secrets held elsewhere, and switch off core dumps.
 */
#include "base/secure.hpp"

#include <openssl/crypto.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <new>

namespace quorvane::secure {

Buffer::Buffer(std::string_view text) {
    append(text);
}

Buffer::Buffer(const Buffer& other) {
    append(other.view());
}

Buffer::Buffer(Buffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
}

Buffer& Buffer::operator=(const Buffer& other) {
    // Without this check, assigning a buffer to itself would wipe the source before it is copied.
    if (this != &other) {
        clear();
        append(other.view());
    }
    return *this;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    return *this;
}

Buffer::~Buffer() {
    release();
}

void Buffer::release() noexcept {
    if (data_) {
        OPENSSL_cleanse(data_, capacity_);
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void Buffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // Doubles from a floor of 64 unless more is asked for: a capacity of 64 grows to 128 for a
    // request of 100, and to 300 for a request of 300.
    std::size_t grown = capacity_ < 64 ? 64 : capacity_ * 2;
    if (grown < capacity) grown = capacity;
    // Allocated before the old block is released, so that a throwing new leaves the contents as
    // they were.
    char* fresh = static_cast<char*>(::operator new(grown));
    if (size_) std::memcpy(fresh, data_, size_);
    // release() sets size_ to zero, so the length is kept aside.
    std::size_t keep = size_;
    release();
    data_ = fresh;
    size_ = keep;
    capacity_ = grown;
}

void Buffer::append(std::string_view text) {
    if (text.empty()) return;
    reserve(size_ + text.size());
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
}

void Buffer::push_back(char c) {
    append(std::string_view(&c, 1));
}

void Buffer::clear() noexcept {
    if (data_) OPENSSL_cleanse(data_, capacity_);
    size_ = 0;
}

bool equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool operator==(const Buffer& a, const Buffer& b) noexcept {
    return equal(a.view(), b.view());
}
bool operator==(const Buffer& a, std::string_view b) noexcept {
    return equal(a.view(), b);
}

void wipe(std::string& s) noexcept {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

void wipe(void* data, std::size_t size) noexcept {
    if (data && size) OPENSSL_cleanse(data, size);
}

bool no_core_files() noexcept {
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0;
}

bool not_dumpable() noexcept {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace quorvane::secure
