#pragma once

#include "pdf/errors.hpp"

#include <exception>
#include <mutex>
#include <utility>
#include <variant>

namespace quorvane::guard {

// A value behind a mutex. A holder that leaves by an exception may have left the value half
// changed, so it marks the value broken and every later taker gets "BUSY"; nothing repairs it.
template <class T>
class Guarded {
  public:
    class Access {
      public:
        Access(Access&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->broken_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

      private:
        friend class Guarded;
        explicit Access(Guarded& owner)
            : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    errors::Result<Access> lock() {
        Access access(*this);
        if (broken_) return errors::fail(errors::Code::BUSY);
        return access;
    }

  private:
    std::mutex mutex_;
    bool broken_ = false;
    T value_{};
};

// A lock that guards a step rather than a value.
using Lock = Guarded<std::monostate>;

}  // namespace quorvane::guard
