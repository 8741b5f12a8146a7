// The count before a read in process, on any bytes: it answers within its budget or refuses,
// and what it accepts qpdf then builds within about twice its estimate. qpdf's own cost is
// what this program holds on its heap while qpdf reads the bytes and resolves every object,
// counted by the allocation functions below.
#include "fuzz.hpp"

#include "pdf/bounded.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>

namespace {

// Live and peak bytes allocated through operator new while `counting`; each block carries
// its size in front of it.
std::size_t live = 0;
std::size_t peak = 0;
bool counting = false;
constexpr std::size_t HEADER = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + HEADER));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    if (counting) {
        live += size;
        if (live > peak) peak = live;
    }
    return block + HEADER;
}

void release(void* p) noexcept {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - HEADER;
    auto size = *reinterpret_cast<std::size_t*>(block);
    if (counting) live -= size < live ? size : live;
    std::free(block);
}

// A small budget, so that what is accepted stays quick to build.
constexpr quorvane::bounded::Limits LIMITS{2'000, 20'000, 1'000'000};
// What qpdf holds whatever the document: the QPDF object, its tables and buffers.
constexpr std::size_t FIXED = 2u << 20;

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quorvane::errors::Code;
    auto* bytes = const_cast<unsigned char*>(data);
    std::uint64_t estimate = 0;
    {
        Buffer buffer(bytes, size);
        BufferInputSource input("fuzzed", &buffer);
        auto found = quorvane::bounded::estimate(input, LIMITS, quorvane::bounded::uncancelled());
        if (!found) {
            // Bytes read whole from memory are never damaged for the count.
            if (found.error().code != Code::CANCELLED && found.error().code != Code::DAMAGED_PDF)
                quorvane::fuzz::failed("an answer the count does not give", __FILE__, __LINE__);
            return 0;
        }
        if (!found->within()) return 0;
        estimate = found->bytes;
    }
    live = 0;
    peak = 0;
    counting = true;
    try {
        auto input = std::make_shared<BufferInputSource>("fuzzed", new Buffer(bytes, size), true);
        QPDF doc;
        doc.setSuppressWarnings(true);
        doc.setMaxWarnings(1000);
        doc.processInputSource(input);
        for (auto& object : doc.getAllObjects()) (void)object.isNull();
    } catch (const std::exception&) {
        // qpdf refused the bytes; what it built until then still counts.
    }
    counting = false;
    if (peak > 2 * estimate + FIXED) {
        std::fprintf(stderr, "qpdf held %zu bytes for an estimate of %llu\n", peak,
                     static_cast<unsigned long long>(estimate));
        quorvane::fuzz::failed("qpdf built more than twice the count's estimate", __FILE__,
                               __LINE__);
    }
    return 0;
}
