#include "base/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using namespace quorvane;
using errors::Code;

namespace {

std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
}

std::string status_line(const std::string& status, const std::string& key) {
    auto at = status.find("\n" + key + ":");
    if (at == std::string::npos) return {};
    auto end = status.find('\n', at + 1);
    std::string line = status.substr(at + 1, end - at - 1);
    return line.substr(line.find_first_not_of(" \t", key.size() + 1));
}

}  // namespace

// The program is killed while its child runs: the child must go with it, not run on.
TEST(Spawn, AChildDiesWithItsParent) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t reaper = ::fork();
    ASSERT_GE(reaper, 0);
    if (reaper == 0) {
        // Orphans come to this process, so the child's end can be seen and reaped here.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int ids[2];
        if (::pipe(ids) != 0) ::_exit(2);
        pid_t parent = ::fork();
        if (parent < 0) ::_exit(2);
        if (parent == 0) {
            process::Command launch;
            launch.program = "/bin/sleep";
            launch.args = {"30"};
            launch.in = launch.out = process::Stream::null;
            auto child = process::spawn(launch);
            if (!child) ::_exit(3);
            pid_t id = child->pid();
            if (::write(ids[1], &id, sizeof id) != sizeof id) ::_exit(3);
            ::raise(SIGKILL);  // no destructor runs
        }
        ::close(ids[1]);
        pid_t child = 0;
        if (::read(ids[0], &child, sizeof child) != sizeof child) ::_exit(4);
        int status = 0;
        ::waitpid(parent, &status, 0);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(child, &status, WNOHANG) == child)
                ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(child, SIGKILL);
        ::_exit(1);  // the child outlived its parent
    }
    ::close(report[0]);
    ::close(report[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The program ignores SIGPIPE and blocks signals on some threads; none of it reaches a child.
TEST(Spawn, StartsTheChildWithDefaultSignalsAndTheStreamsAsked) {
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    process::Command launch;
    launch.program = "/bin/cat";
    launch.args = {"/proc/self/status"};
    launch.in = process::Stream::null;
    launch.out = process::Stream::pipe;
    launch.err = process::Stream::null;
    auto child = process::spawn(launch);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(child);
    std::string status = read_all(child->out());
    EXPECT_EQ(process::exit_code(child->wait()), 0);
    EXPECT_EQ(status_line(status, "SigIgn"), "0000000000000000") << status;
    EXPECT_EQ(status_line(status, "SigBlk"), "0000000000000000") << status;
}

TEST(Spawn, OwnGroupAndStartFailures) {
    process::Command launch;
    launch.program = "/bin/cat";
    launch.args = {"/proc/self/stat"};
    launch.out = process::Stream::pipe;
    launch.own_group = true;
    auto child = process::spawn(launch);
    ASSERT_TRUE(child);
    std::string stat = read_all(child->out());
    child->wait();
    // "pid (comm) state ppid pgrp ...": the group is the child's own.
    auto after = stat.rfind(')');
    ASSERT_NE(after, std::string::npos) << stat;
    int ppid = 0, pgrp = 0;
    char state = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + after + 1, " %c %d %d", &state, &ppid, &pgrp), 3);
    EXPECT_EQ(pgrp, child->pid());
    EXPECT_EQ(ppid, ::getpid());

    process::Command missing;
    missing.program = "/nonexistent/program";
    auto failed = process::spawn(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, Code::NOT_FOUND);
}

// The child runs on memory we map for it, where an earlier mapping may have left the sanitizer's
// marks (a freed large block leaves its range marked as a redzone). A start failure must still
// come back as such, not as a child that died of a false report before it could say why.
TEST(Spawn, AStartFailureIsReportedOnAStackOnceMarkedAsRedzone) {
    for (std::size_t size : {std::size_t{256} << 10, std::size_t{1} << 20}) {
        void* before =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(before, MAP_FAILED);
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(before, size);
#endif
        ::munmap(before, size);
        process::Command missing;
        missing.program = "/nonexistent/program";
        missing.err = process::Stream::pipe;
        auto failed = process::spawn(missing);
        ASSERT_FALSE(failed) << read_all(failed->err());
        EXPECT_EQ(failed.error().code, Code::NOT_FOUND);
    }
}

// What a writer sends down the pipe reaches the file, and a full disk is the copy's failure.
TEST(Forwarder, CopiesThePipeAndKeepsTheFirstFailedWrite) {
    ::signal(SIGPIPE, SIG_IGN);
    struct Case {
        const char* target;
        int failure;
    } cases[] = {{"/dev/null", 0}, {"/dev/full", ENOSPC}};
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        int to = ::open(c.target, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(to, 0);
        process::Forwarder forward(fds[0], to);
        forward.start();
        std::string block(1 << 20, 'x');
        // Against /dev/full the pipe is closed after the first chunk: the writer sees EPIPE.
        bool written = process::write_all(fds[1], block.data(), block.size());
        ::close(fds[1]);
        EXPECT_EQ(forward.join(), c.failure) << c.target;
        EXPECT_EQ(written, c.failure == 0) << c.target;
        ::close(to);
    }
}
