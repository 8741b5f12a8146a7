/*
 * Delivers records at or above the threshold to the attached handlers, in attachment order, under
 * one shared mutex.
 */
#include "logging.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quorvane::logging {

namespace {
constexpr Level threshold = Level::warning;

struct Root {
    std::mutex lock;
    // Not owned: a handler must be detached before it is destroyed.
    std::vector<Handler*> handlers;
};

Root& root() {
    static Root r;
    return r;
}
}  // namespace

void attach(Handler& handler) {
    auto& r = root();
    std::lock_guard guard(r.lock);
    r.handlers.push_back(&handler);
}

void detach(Handler& handler) {
    auto& r = root();
    std::lock_guard guard(r.lock);
    std::erase(r.handlers, &handler);
}

void log(Level level, std::string message) {
    if (level < threshold) return;
    Record record{level, std::move(message)};
    auto& r = root();
    // The mutex is not recursive, so emit must not attach, detach or log a warning.
    std::lock_guard guard(r.lock);
    for (Handler* h : r.handlers) h->emit(record);
}

}  // namespace quorvane::logging
