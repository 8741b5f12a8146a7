#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane::testing {

// Sets or clears an environment variable for a scope, then puts the old value back.
class Env {
  public:
    Env(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~Env() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvane::testing
