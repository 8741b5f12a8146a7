#pragma once

#include "base/errors.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace quorvane::sync {

// A value behind a mutex that remembers a holder which left by an exception. Such a lock
// stays broken for the rest of the run: what was inside may be half-changed.
template <class T>
class Guarded {
  public:
    class Locked {
      public:
        Locked(Locked&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              unwinding_(other.unwinding_) {}
        Locked& operator=(Locked&&) = delete;
        ~Locked() {
            if (owner_ && std::uncaught_exceptions() > unwinding_)
                owner_->broken_.store(true, std::memory_order_release);
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

      private:
        friend class Guarded;
        Locked(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), unwinding_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Nothing when the lock is broken.
    std::optional<Locked> lock() {
        std::unique_lock guard(mutex_);
        if (broken_.load(std::memory_order_acquire)) return std::nullopt;
        return Locked(*this, std::move(guard));
    }
    // The same, with the caller's code for a broken lock.
    errors::Result<Locked> lock_or(errors::Code broken) {
        auto held = lock();
        if (!held) return errors::fail(broken);
        return std::move(*held);
    }
    bool broken() const { return broken_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    T value_{};
};

// A lock that guards a step rather than a value.
using Lock = Guarded<std::monostate>;

}  // namespace quorvane::sync
