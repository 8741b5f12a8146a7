#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
    posix_spawnattr_t attr;
    Attributes() { posix_spawnattr_init(&attr); }
    ~Attributes() { posix_spawnattr_destroy(&attr); }
};

int setup(Stream mode, int target, Pipe& pipe, bool child_reads, FileActions& fa) {
    switch (mode) {
        case Stream::inherit:
            return 0;
        case Stream::null:
            return posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null",
                                                    child_reads ? O_RDONLY : O_WRONLY, 0);
        case Stream::pipe: {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            pipe.read = fds[0];
            pipe.write = fds[1];
            return posix_spawn_file_actions_adddup2(&fa.actions,
                                                    child_reads ? pipe.read : pipe.write, target);
        }
    }
    return 0;
}
}  // namespace

errors::Result<Child> spawn(const Command& launch) {
    // A child that exits before reading its input must fail our write, not kill us.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
    FileActions fa;
    Pipe in, out, err;
    int rc = setup(launch.in, STDIN_FILENO, in, true, fa);
    if (rc == 0) {
        if (launch.out_fd >= 0)
            rc = posix_spawn_file_actions_adddup2(&fa.actions, launch.out_fd, STDOUT_FILENO);
        else
            rc = setup(launch.out, STDOUT_FILENO, out, false, fa);
    }
    if (rc == 0) rc = setup(launch.err, STDERR_FILENO, err, false, fa);
    if (rc != 0) return errors::fail(errors::io_error(rc));

    Attributes attributes;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.attr, &none);
    posix_spawnattr_setsigdefault(&attributes.attr, &all);
    if (launch.own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes.attr, 0);
    }
    posix_spawnattr_setflags(&attributes.attr, flags);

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

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &fa.actions, &attributes.attr, argv.data(), env);
    if (rc != 0) return errors::fail(errors::io_error(rc));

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
    return child;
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
