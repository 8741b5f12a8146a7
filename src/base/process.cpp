#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define QVN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QVN_ASAN 1
#endif
#endif
#ifdef QVN_ASAN
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace quorvane::process {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
struct Pipe {
    int read = -1, write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// Where one standard stream of the child comes from: a descriptor of ours, /dev/null, or as is.
struct Redirect {
    int target = -1;
    int source = -1;  // -1 with `null` false: inherited
    bool null = false;
    bool child_reads = false;
};

int setup(Stream mode, int target, Pipe& pipe, bool child_reads, Redirect& redirect) {
    redirect.target = target;
    redirect.child_reads = child_reads;
    switch (mode) {
        case Stream::inherit:
            return 0;
        case Stream::null:
            redirect.null = true;
            return 0;
        case Stream::pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            pipe.read = fds[0];
            pipe.write = fds[1];
            redirect.source = child_reads ? pipe.read : pipe.write;
            return 0;
        }
    }
    return 0;
}

// Tells the parent why the child could not start, and ends it.
[[noreturn]] void child_failed(int report, int error) {
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

// What the child starts from. It runs in our memory until it execs (see `spawn`), so it
// writes only to its own stack: the redirects are copied there first.
struct Launch {
    const char* program;
    char** argv;
    char** envp;
    const Redirect* streams;
    bool own_group;
    pid_t parent;
    const sigset_t* mask;
    int report;
};

// Between the clone and exec only async-signal-safe calls: the other threads' locks may be
// held, and the memory is the parent's.
[[noreturn]] void exec_child(const Launch& launch) {
    const int report = launch.report;
    auto die = [report](int error) { child_failed(report, error); };
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);

    // The child must not outlive us: a kill of the program (or of the thread that started the
    // child) takes it along. The parent may already be gone by now, then nobody would tell.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
    if (::getppid() != launch.parent) ::_exit(127);
    if (launch.own_group && ::setpgid(0, 0) != 0) die(errno);

    Redirect streams[3] = {launch.streams[0], launch.streams[1], launch.streams[2]};
    // Sources first moved above the standard numbers, so no dup2 overwrites a later source.
    for (int i = 0; i < 3; ++i) {
        Redirect& r = streams[i];
        if (r.null) {
            r.source = ::open("/dev/null", (r.child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (r.source < 0) die(errno);
        }
        if (r.source >= 0 && r.source <= STDERR_FILENO) {
            r.source = ::fcntl(r.source, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (r.source < 0) die(errno);
        }
    }
    for (int i = 0; i < 3; ++i)
        if (streams[i].source >= 0 && ::dup2(streams[i].source, streams[i].target) < 0) die(errno);

    ::sigprocmask(SIG_SETMASK, launch.mask, nullptr);
    ::execve(launch.program, launch.argv, launch.envp);
    child_failed(report, errno);
}

int child_main(void* launch) {
    exec_child(*static_cast<const Launch*>(launch));
}

// The child's own stack while it shares our memory; the address space and the page tables are
// not copied at all.
constexpr std::size_t CHILD_STACK = 256 * 1024;

// Under AddressSanitizer the child's stack must start clean: a freed large block leaves its
// range marked as a redzone after the unmap, and a mapping there would make the child's first
// access a false report (and a child that dies holding the runtime's locks, in our memory). The
// child's frames never return, so their own marks are cleared again before the unmap.
void clear_sanitizer_marks([[maybe_unused]] void* stack) {
#ifdef QVN_ASAN
    __asan_unpoison_memory_region(stack, CHILD_STACK);
#endif
}
}  // namespace

errors::Result<Child> spawn(const Command& launch) {
    // A child that exits before reading its input must fail our write, not kill us.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    Pipe in, out, err;
    Redirect streams[3];
    int rc = setup(launch.in, STDIN_FILENO, in, true, streams[0]);
    if (rc == 0) {
        if (launch.out_fd >= 0) {
            streams[1].target = STDOUT_FILENO;
            streams[1].source = launch.out_fd;
        } else {
            rc = setup(launch.out, STDOUT_FILENO, out, false, streams[1]);
        }
    }
    if (rc == 0) rc = setup(launch.err, STDERR_FILENO, err, false, streams[2]);
    if (rc != 0) return errors::fail(errors::io_error(rc));

    // Everything the child needs is made here: after the clone it may not allocate.
    std::vector<char*> argv;
    std::string program = launch.program.native();
    argv.push_back(program.data());
    std::vector<std::string> args = launch.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_copy;
    std::vector<char*> envp;
    char** env = environ;
    if (launch.env) {
        env_copy = *launch.env;
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    // Applied by us once the child has exec'd: while it shares our memory, ours may already be
    // larger than its limit. It reads its work from a pipe we have not written yet, so it has
    // allocated next to nothing by then.
    rlimit address_space{};
    if (launch.address_space) {
        if (::getrlimit(RLIMIT_AS, &address_space) != 0)
            return errors::fail(errors::last_io_error());
        // RLIM_INFINITY is the largest value.
        address_space.rlim_cur =
            std::min(static_cast<rlim_t>(*launch.address_space), address_space.rlim_max);
    }

    // Reports a failed exec; closes by itself once exec succeeds.
    Pipe report;
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errors::fail(errors::last_io_error());
        report.read = fds[0];
        report.write = fds[1];
    }

    // No handler of ours may run in the child before it has reset them all.
    sigset_t all, previous, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // Started as posix_spawn starts its children, sharing our memory and with us suspended
    // until it has exec'd or died: a fork of this large, many-threaded program write-protected
    // every page of it, and each write after that, in any thread, faulted on a copy. What
    // posix_spawn cannot do, and this does, is the parent-death signal above.
    Launch child_launch{program.c_str(),  argv.data(), env,   streams,
                        launch.own_group, ::getpid(),  &none, report.write};
    void* stack = ::mmap(nullptr, CHILD_STACK, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        int map_errno = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return errors::fail(errors::io_error(map_errno));
    }
    clear_sanitizer_marks(stack);
    pid_t pid = ::clone(child_main, static_cast<char*>(stack) + CHILD_STACK,
                        CLONE_VM | CLONE_VFORK | SIGCHLD, &child_launch);
    int clone_errno = errno;
    clear_sanitizer_marks(stack);
    ::munmap(stack, CHILD_STACK);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return errors::fail(errors::io_error(clone_errno));

    close_fd(report.write);
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report.read, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof child_errno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return errors::fail(errors::io_error(child_errno));
    }

    Child child;
    child.pid_ = pid;
#ifdef SYS_pidfd_open
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    child.own_group_ = launch.own_group;
    // Keep our ends; the child's ends close with the Pipe holders.
    child.in_ = in.write;
    in.write = -1;
    child.out_ = out.read;
    out.read = -1;
    child.err_ = err.read;
    err.read = -1;
    // A child that has already ended has nothing left to limit.
    if (launch.address_space && ::prlimit(pid, RLIMIT_AS, &address_space, nullptr) != 0 &&
        errno != ESRCH)
        return errors::fail(errors::last_io_error());  // killed and reaped on release
    return child;
}

Forwarder::~Forwarder() {
    join();
    close_fd(from_);
}

void Forwarder::start() {
    thread_ = std::thread([this] { copy(); });
}

void Forwarder::copy() {
    char chunk[1 << 16];  // a document's bytes: wiped below
    for (;;) {
        ssize_t n = ::read(from_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a read error ends the copy like the end of the pipe
        if (!write_all(to_, chunk, static_cast<std::size_t>(n))) {
            failure_ = errno != 0 ? errno : EIO;
            break;
        }
    }
    ::explicit_bzero(chunk, sizeof chunk);
    // Closed here, not left open: the writer gets EPIPE and ends instead of going on.
    close_fd(from_);
}

int Forwarder::join() {
    if (thread_.joinable()) thread_.join();
    return failure_;
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_),
      pidfd_(o.pidfd_),
      own_group_(o.own_group_),
      reaped_(o.reaped_),
      status_(o.status_),
      in_(o.in_),
      out_(o.out_),
      err_(o.err_) {
    o.pid_ = -1;
    o.pidfd_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
}

Child::~Child() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ > 0 && !reaped_) {
        kill();
        wait();
    }
    close_fd(pidfd_);
}

void Child::wait_for_exit(std::chrono::milliseconds timeout) {
    if (reaped_) return;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) >= 0) return;
    }
    ::usleep(static_cast<useconds_t>(timeout.count()) * 1000);
}

errors::Result<std::optional<int>> Child::try_wait() {
    if (reaped_) return std::optional<int>(status_);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errors::fail(errors::last_io_error());
    if (r == 0) return std::optional<int>();
    reaped_ = true;
    status_ = status;
    return std::optional<int>(status);
}

int Child::wait() {
    if (reaped_) return status_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    status_ = r < 0 ? -1 : status;
    return status_;
}

void Child::kill() {
    if (pid_ <= 0) return;
    if (own_group_) ::kill(-pid_, SIGKILL);
    if (!reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace quorvane::process
