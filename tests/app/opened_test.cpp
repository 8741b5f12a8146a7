/*
 * Tests how URLs and command-line arguments turn into local paths, then runs real processes to see
 * that of several starts on one data folder a single one stays. Starts forks the probe, holds each
 * child in a read on a pipe, and releases them all by closing the write end. The tests then watch
 * from outside, through exit statuses, record files and attempts to take the locks. A start must
 * be released with open_gate before its exit or its record can be awaited, and events whose moment
 * is unknown are polled through within.
 */
#include "app/opened.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using quorvane::app::argument_paths;
using quorvane::app::opened_paths;
namespace fs = std::filesystem;

// The expected path is bytes, not text: %FF is no valid UTF-8 but must arrive as the single byte
// 0xFF, since Linux file names are byte strings. The host localhost counts as this machine;
// another host's file is dropped.
TEST(OpenedPaths, KeepsLocalFilesInOrderAndDropsTheRest) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/Mes%20documents/contrat.pdf", "/tmp/Mes documents/contrat.pdf"},
        {"file://localhost/tmp/a.pdf", "/tmp/a.pdf"},
        {"file://fileserver/share/a.pdf", std::nullopt},
        {"file:///tmp/caf%C3%A9.pdf", "/tmp/caf\xC3\xA9.pdf"},
        {"file:///tmp/raw%FF.pdf", "/tmp/raw\xFF.pdf"},
        {"file:///tmp/a%00b.pdf", std::nullopt},          // a NUL would cut the path short
        {"file:///tmp/..%2Fetc%2Fpasswd", std::nullopt},  // "/" inside a segment
        {"mailto:someone@example.org", std::nullopt},
        {"file:relative.pdf", std::nullopt},
    };
    for (const auto& c : cases) {
        auto paths = opened_paths({QUrl(QString::fromUtf8(c.url))});
        if (c.path) {
            ASSERT_EQ(paths.size(), 1u) << c.url;
            EXPECT_EQ(paths[0].native(), *c.path) << c.url;
        } else {
            EXPECT_TRUE(paths.empty()) << c.url;
        }
    }
    // The URL with a foreign host disappears and the two others keep the order given, b before a,
    // unsorted.
    auto mixed =
        opened_paths({QUrl("file:///b.pdf"), QUrl("file://host/x.pdf"), QUrl("file:///a.pdf")});
    EXPECT_EQ(mixed, (std::vector<fs::path>{"/b.pdf", "/a.pdf"}));
    EXPECT_TRUE(opened_paths({}).empty());
}

TEST(OpenedPaths, CommandLineTakesPathsAndFileUrls) {
    auto paths = argument_paths(
        {"report.pdf", "/abs/x.pdf", "file:///tmp/y%20z.pdf", "--flag", "sub/../w.pdf"},
        "/home/user");
    EXPECT_EQ(paths, (std::vector<fs::path>{"/home/user/report.pdf", "/abs/x.pdf", "/tmp/y z.pdf",
                                            "/home/user/w.pdf"}));
}

namespace {

using Clock = std::chrono::steady_clock;

// Starts of the program cut down to who runs (the probe), held at a gate until the test opens
// it, so that they begin at one instant.
class Starts {
  public:
    // O_CLOEXEC acts at exec, not at fork: the children still inherit both ends for the wait, and
    // the probe itself starts without them.
    Starts() { EXPECT_EQ(::pipe2(gate_, O_CLOEXEC), 0); }
    ~Starts() {
        // Also closes the write end when a failed ASSERT left the test before the gate was opened.
        open_gate();
        for (pid_t pid : pids_) {
            // 0 marks a child already reaped and -1 a failed fork. Passed to kill, 0 would signal
            // the test's own process group and -1 every process it may signal.
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Its index; the probe records what it receives in `record`.
    std::size_t start(const fs::path& data, const fs::path& socket, const fs::path& record,
                      const fs::path& file) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Each child must drop its copy of the write end: a pipe reports end of file once the
            // last writer has closed, so a child keeping it would wait for itself forever.
            if (gate_[1] >= 0) ::close(gate_[1]);
            char byte;
            // No byte is ever sent. The read returns 0 when the parent closes its end, so one
            // close wakes all the children; an interrupted read is tried again.
            while (::read(gate_[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::execl(INSTANCE_PROBE, INSTANCE_PROBE, data.c_str(), socket.c_str(), record.c_str(),
                    file.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        pids_.push_back(pid);
        return pids_.size() - 1;
    }
    // Setting -1 makes a second call, such as the destructor's, do nothing instead of closing a
    // number that may belong to another file by then.
    void open_gate() {
        if (gate_[1] >= 0) ::close(gate_[1]);
        gate_[1] = -1;
    }
    // The exit status of start `i` once it has ended, -1 while it runs.
    int ended(std::size_t i) {
        // A child can be reaped once, so later calls answer from the status kept at that time.
        if (pids_[i] <= 0) return status_[i];
        int status = 0;
        if (::waitpid(pids_[i], &status, WNOHANG) != pids_[i]) return -1;
        pids_[i] = 0;
        // A death by signal gives 128 plus its number, as in a shell: SIGKILL yields 137 and
        // cannot pass for an exit with 0.
        status_[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_[i];
    }
    // Returns after the process is gone, so its locks are released before the caller removes the
    // folder.
    void stop(std::size_t i) {
        if (pids_[i] <= 0) return;
        ::kill(pids_[i], SIGTERM);
        ::waitpid(pids_[i], nullptr, 0);
        pids_[i] = 0;
    }
    Starts(const Starts&) = delete;
    Starts& operator=(const Starts&) = delete;

  private:
    int gate_[2] = {-1, -1};
    std::vector<pid_t> pids_;
    // Indexed like pids_, which limits one object to eight starts.
    std::array<int, 8> status_{};
};

// A file not yet created gives no lines, so a poll may ask before the probe has opened its record.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether someone holds the lock of that file.
bool held(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A flock belongs to the open file description, so this fresh open conflicts even with a lock
    // held in the same process. If the lock was free, it is taken here for a moment and goes with
    // the close.
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// Asks the probe before the clock, so it is called at least once even with a limit of zero.
template <class Probe>
bool within(std::chrono::milliseconds limit, Probe probe) {
    const auto until = Clock::now() + limit;
    while (!probe()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a crashed instance leaves: the socket's file, with no one listening.
void leave_stale_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the file and close does not unlink it. As listen is never called, a later
    // connect is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

}  // namespace

// Two starts at the same instant, many times over: one runs and holds the data folder's
// journal, the other hands its file over and ends. The first round finds a crashed instance's
// socket left behind.
TEST(OneInstance, OfTwoStartsAtOnceOneStaysWithBothFiles) {
    std::chrono::milliseconds slowest{0};
    for (int round = 0; round < 20; ++round) {
        quorvane::testing::TempDir dir;
        const fs::path socket = dir / "instance.sock";
        if (round == 0) leave_stale_socket(socket);
        Starts starts;
        const std::array<fs::path, 2> files = {dir / "a.pdf", dir / "b.pdf"};
        for (std::size_t i = 0; i < 2; ++i)
            starts.start(dir.path(), socket, dir / ("record-" + std::to_string(i)), files[i]);
        const auto opened = Clock::now();
        starts.open_gate();

        // 2 is no index and means that both still run. Had both ended, one of them would be taken
        // for the survivor and the check that it still runs would fail.
        std::size_t ended = 2;
        ASSERT_TRUE(within(std::chrono::seconds(10),
                           [&] {
                               for (std::size_t i = 0; i < 2; ++i)
                                   if (starts.ended(i) >= 0) ended = i;
                               return ended < 2;
                           }))
            << "round " << round << ": both still run";
        slowest = std::max(
            slowest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened));
        const std::size_t stays = 1 - ended;
        EXPECT_EQ(starts.ended(ended), 0) << "round " << round;
        // The other start can exit before the survivor has written the second path, and the
        // survivor opens the journal after it begins to listen, so both are awaited.
        ASSERT_TRUE(within(std::chrono::seconds(10),
                           [&] {
                               return lines_of(dir / ("record-" + std::to_string(stays))).size() >=
                                          2 &&
                                      held(dir / "temporaries.journal");
                           }))
            << "round " << round;
        EXPECT_EQ(starts.ended(stays), -1) << "round " << round;
        EXPECT_EQ(lines_of(dir / ("record-" + std::to_string(stays))),
                  (std::vector<std::string>{files[stays].string(), files[ended].string()}))
            << "round " << round;
        // The probe opens its record after it has claimed the instance, so the start that handed
        // over never creates one.
        EXPECT_FALSE(fs::exists(dir / ("record-" + std::to_string(ended)))) << "round " << round;
        EXPECT_TRUE(held(dir / "instance.lock"));
        starts.stop(stays);
    }
    std::printf("slowest hand-over: %lld ms\n", static_cast<long long>(slowest.count()));
}

// The lock held with no one listening, as the last children of a program killed a moment ago
// hold it: a start waits for it and then runs.
TEST(OneInstance, AStartWaitsOutALingeringLockAndRuns) {
    quorvane::testing::TempDir dir;
    // O_CLOEXEC is needed here: the probe would otherwise inherit this description through fork
    // and keep the lock alive itself after the close below.
    int lingering = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lingering, 0);
    ASSERT_EQ(::flock(lingering, LOCK_EX | LOCK_NB), 0);
    Starts starts;
    starts.start(dir.path(), dir / "instance.sock", dir / "record", dir / "a.pdf");
    starts.open_gate();
    // A fixed pause, because the test is for something that does not happen: a start that ignored
    // the lock would have ended or written its record by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(starts.ended(0), -1);
    EXPECT_FALSE(fs::exists(dir / "record"));
    ::close(lingering);
    ASSERT_TRUE(
        within(std::chrono::seconds(10), [&] { return !lines_of(dir / "record").empty(); }));
    EXPECT_EQ(lines_of(dir / "record"), std::vector<std::string>{(dir / "a.pdf").string()});
    EXPECT_EQ(starts.ended(0), -1);
}
