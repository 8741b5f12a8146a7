#pragma once

#include <string>

// The worker's logging root: what the pipeline reports while it runs, delivered to the
// handlers attached to the root. Records below the default threshold (warning) are dropped.
namespace quorvane::logging {

enum class Level { debug = 10, info = 20, warning = 30, error = 40 };

struct Record {
    Level level = Level::warning;
    std::string message;
};

class Handler {
  public:
    virtual ~Handler() = default;
    // Called with the root's lock held, so calls never overlap.
    virtual void emit(const Record& record) = 0;
};

void attach(Handler& handler);
void detach(Handler& handler);

// Safe from any thread.
void log(Level level, std::string message);
inline void warning(std::string message) {
    log(Level::warning, std::move(message));
}

// Keeps a handler attached for a scope.
class Attached {
  public:
    explicit Attached(Handler& handler) : handler_(handler) { attach(handler_); }
    ~Attached() { detach(handler_); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

  private:
    Handler& handler_;
};

}  // namespace quorvane::logging
