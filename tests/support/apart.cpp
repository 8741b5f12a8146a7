/*
 * Measures one piece of work in a forked child, since a process's peak memory never falls and
 * earlier work would hide the growth. The child runs the work and sends a plain record of outcome,
 * time and growth through a pipe. The parent reads the record, waits for the child and turns it
 * into a Cost, or throws if the child failed or the work threw.
 */
#include "support/apart.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane::testing {

namespace {

long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in kilobytes, hence the factor of 1024 where the growth becomes bytes.
    return usage.ru_maxrss;
}

// The child's answer, written whole through the pipe.
struct Answer {
    int code;  // -1 for a success
    double seconds;
    long grown_kb;
    // A fixed array, because the record crosses the pipe as raw bytes and a pointer would mean
    // nothing in the parent.
    char thrown[200];  // what the work threw, if it did
};

}  // namespace

Cost apart(const std::function<std::optional<errors::Code>()>& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        close(fds[0]);
        // A fresh child's peak is the resident size it shares with its parent.
        const long before = peak_kb();
        const auto start = std::chrono::steady_clock::now();
        Answer answer{-1, 0, 0, {}};
        try {
            if (auto code = work()) answer.code = static_cast<int>(*code);
        } catch (const std::exception& e) {
            answer.code = -2;
            std::snprintf(answer.thrown, sizeof answer.thrown, "%s", e.what());
        }
        answer.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        answer.grown_kb = peak_kb() - before;
        auto written = write(fds[1], &answer, sizeof answer);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which must
        // not run or be flushed twice.
        _exit(written == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
    }
    // Otherwise the parent would hold a write end itself, and the read below would never see the
    // end if the child died early.
    close(fds[1]);
    Answer answer{};
    std::size_t got = 0;
    while (got < sizeof answer) {
        auto n = read(fds[0], reinterpret_cast<char*>(&answer) + got, sizeof answer - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != sizeof answer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the measured work ended its child");
    if (answer.code == -2)
        throw std::runtime_error(std::string("the measured work threw: ") + answer.thrown);
    Cost cost;
    if (answer.code >= 0) cost.code = static_cast<errors::Code>(answer.code);
    cost.seconds = answer.seconds;
    cost.grown_bytes = static_cast<std::size_t>(answer.grown_kb < 0 ? 0 : answer.grown_kb) * 1024;
    return cost;
}

}  // namespace quorvane::testing
