#pragma once

#include "base/errors.hpp"

#include <cstddef>
#include <functional>
#include <optional>

namespace quorvane::testing {

// What one piece of work cost, run in a child process of its own.
struct Cost {
    std::optional<errors::Code> code;  // nothing for a success
    double seconds = 0;
    // How far the child's peak resident size grew past what it started with.
    std::size_t grown_bytes = 0;
};

// Runs `work` in a forked child, so that its peak memory is its own; the answer is its code.
Cost apart(const std::function<std::optional<errors::Code>()>& work);

// Sanitizers map shadow memory and keep freed blocks, so peak sizes under them say little.
constexpr bool sanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#else
    false;
#endif

}  // namespace quorvane::testing
