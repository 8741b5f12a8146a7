/*
 * Runs queued jobs on a fixed set of threads. A job goes from submit() through the queue guarded
 * by the mutex to a worker in serve(), or to its `dropped` callback when the pool is stopping.
 * task() builds such a pair of callbacks around one shared reply.
 */
#include "commands/task.hpp"

#include <memory>

namespace quorvane::commands {

Pool::Pool(std::size_t workers) {
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { serve(); });
}

Pool::~Pool() {
    std::deque<Job> left;
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        // Emptied under the lock, so a woken worker finds no job and returns. The callbacks then
        // run unlocked, and one that calls submit() cannot deadlock.
        left.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& job : left)
        if (job.dropped) job.dropped();
    for (auto& worker : workers_) worker.join();
}

void Pool::submit(std::move_only_function<void()> work, std::move_only_function<void()> dropped) {
    {
        std::lock_guard guard(mutex_);
        if (!stopping_) {
            jobs_.push_back({std::move(work), std::move(dropped)});
            ready_.notify_one();
            return;
        }
    }
    if (dropped) dropped();
}

void Pool::serve() {
    for (;;) {
        Job job;
        {
            std::unique_lock guard(mutex_);
            ready_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs unlocked, so other workers can take jobs meanwhile. An exception leaving a thread
        // ends the program, hence the catch-all blocks in task().
        job.work();
    }
}

void task(Pool& pool, Body body, Done done) {
    // Both roads need `done`; whichever runs first takes it.
    auto shared = std::make_shared<Done>(std::move(done));
    pool.submit(
        [body = std::move(body), shared]() mutable {
            Result<Json> result = errors::fail(errors::Code::PROCESS);
            try {
                result = body();
            } catch (...) {
                result = errors::fail(errors::Code::PROCESS);
            }
            try {
                (*shared)(std::move(result));
            } catch (...) {
                // A failing reply must not take the worker down with it.
            }
        },
        [shared]() mutable {
            try {
                (*shared)(errors::fail(errors::Code::PROCESS));
            } catch (...) {
            }
        });
}

}  // namespace quorvane::commands
