#pragma once

#include "base/errors.hpp"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The blocking pool on which command bodies run, away from the main thread.
namespace quorvane::commands {

using Json = nlohmann::ordered_json;
using errors::Result;

// A fixed set of workers. Bodies wait on dialogs and on qpdf, so there are dozens of them:
// a dialog left open never starves another command.
class Pool {
  public:
    static constexpr std::size_t DEFAULT_WORKERS = 32;

    explicit Pool(std::size_t workers = DEFAULT_WORKERS);
    // Work not started yet is dropped (its `dropped` runs); running work is waited for.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(std::move_only_function<void()> work, std::move_only_function<void()> dropped);

  private:
    struct Job {
        std::move_only_function<void()> work;
        std::move_only_function<void()> dropped;
    };
    void serve();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

using Body = std::move_only_function<Result<Json>()>;
using Done = std::move_only_function<void(Result<Json>)>;

// Runs `body` on the pool and hands its result to `done` there. A body that throws, or work
// that is dropped before it ran, ends in "PROCESS".
void task(Pool& pool, Body body, Done done);

}  // namespace quorvane::commands
