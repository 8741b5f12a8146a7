#pragma once

#include "base/errors.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Child processes, all through clone (sharing our memory until exec) and exec: no shell, no
// inherited descriptors beyond the three standard streams. A child is killed when its parent dies
// (a crash, SIGKILL), or when the thread that started it ends: every caller waits for its child on
// that thread.
namespace quorvane::process {

enum class Stream { inherit, pipe, null };

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;  // after argv[0]
    Stream in = Stream::inherit;
    Stream out = Stream::inherit;
    Stream err = Stream::inherit;
    int out_fd = -1;  // when set, duplicated as standard output (overrides `out`)
    bool own_group = false;
    // Replaces the environment when set ("NAME=value" entries).
    std::optional<std::vector<std::string>> env;
    // The child's address-space limit in bytes (RLIMIT_AS), set on the child alone as soon as it
    // has exec'd, so only for a program that reads its work from us before it allocates much;
    // never above the hard limit we were given.
    std::optional<std::uint64_t> address_space;
};

class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    // A child still running is killed and reaped: none outlives its owner.
    ~Child();

    pid_t pid() const { return pid_; }
    // Our ends of the pipes, -1 when not piped. The caller may take and close them.
    int& in() { return in_; }
    int& out() { return out_; }
    int& err() { return err_; }

    // nullopt while running; the raw wait status once ended. A failed query is an error.
    errors::Result<std::optional<int>> try_wait();
    // Blocks until the child ends or `timeout` passes, whichever is first; no status is taken.
    void wait_for_exit(std::chrono::milliseconds timeout);
    int wait();
    // SIGKILL to the child, or to its whole group when it has one.
    void kill();

  private:
    friend errors::Result<Child> spawn(const Command&);
    Child() = default;
    pid_t pid_ = -1;
    int pidfd_ = -1;  // wakes a waiter the moment the child ends
    bool own_group_ = false;
    bool reaped_ = false;
    int status_ = 0;
    int in_ = -1, out_ = -1, err_ = -1;
};

// Fails with the spawn's errno mapped to a code; callers pick their own code for "cannot start".
errors::Result<Child> spawn(const Command& launch);

// The exit code of a normal exit, -1 for a signal.
int exit_code(int wait_status);

// Copies a pipe into a file on a thread of its own. A writer that ignores its failed writes
// (qpdf leaves a short file and exits 0 on a full disk) cannot hide them from this one: the
// first failed write is kept, the pipe closed so the writer stops at once.
class Forwarder {
  public:
    // Takes `from` (closed here); `to` stays the caller's.
    Forwarder(int from, int to) : from_(from), to_(to) {}
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    ~Forwarder();
    // May throw std::system_error when no thread can be started.
    void start();
    // Waits for the end of the pipe; the errno of the first failed write, 0 when none.
    int join();

  private:
    void copy();
    int from_;
    int to_;
    int failure_ = 0;
    std::thread thread_;
};

void close_fd(int& fd);
// Writes everything, retrying on EINTR; false on error (EPIPE included).
bool write_all(int fd, const char* data, std::size_t size);

}  // namespace quorvane::process
