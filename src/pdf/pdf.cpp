#include "pdf/pdf.hpp"

#include "base/filesystem.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "pdf/bounded.hpp"
#include "pdf/security.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvane::pdf {

using errors::Code;
using errors::fail;

// ---- arguments --------------------------------------------------------------------------

Args::Args(std::initializer_list<std::string_view> args) {
    for (auto a : args) add(a);
}

Args& Args::add(std::string_view arg) {
    return add(arg, {});
}

Args& Args::add(std::string_view prefix, std::string_view value) {
    if (text::has_control(prefix) || text::has_control(value)) unsafe_ = true;
    // A path is an argument of its own; a value after a prefix ("--password=") never is.
    if (value.empty() && prefix.starts_with('/')) files_.emplace_back(prefix);
    payload_.append(prefix);
    payload_.append(value);
    payload_.push_back('\n');
    return *this;
}

// ---- qpdf runs --------------------------------------------------------------------------

namespace {

// Reads what one pipe has ready into `into`; false once the pipe has ended (or failed: what was
// read is kept) and has been closed.
bool drain_ready(int& fd, secure::Buffer& into, char* chunk, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, chunk, size);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        process::close_fd(fd);
        return false;
    }
    into.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    return true;
}

// The program's environment, with glibc's allocator told to back qpdf's large buffers with
// huge pages: on a scan of tens of megabytes, faulting them in 4 KiB at a time was most of a
// check's time. The settings the user gave the allocator are kept.
const std::vector<std::string>& qpdf_environment() {
    static const std::vector<std::string> env = [] {
        constexpr std::string_view NAME = "GLIBC_TUNABLES=";
        constexpr std::string_view HUGE_PAGES = "glibc.malloc.hugetlb=1";
        std::vector<std::string> entries;
        bool tuned = false;
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            if (entry.starts_with(NAME)) {
                tuned = true;
                if (entry.find("glibc.malloc.hugetlb=") == std::string::npos)
                    entry += (entry.size() > NAME.size() ? ":" : "") + std::string(HUGE_PAGES);
            }
            entries.push_back(std::move(entry));
        }
        if (!tuned) entries.push_back(std::string(NAME) + std::string(HUGE_PAGES));
        return entries;
    }();
    return env;
}

std::atomic<std::uint64_t> started_runs{0};

constexpr std::uint64_t MiB = 1024 * 1024;

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// The address space one qpdf run may map, from the size of the files it reads. qpdf builds what
// a file asks for, and a few hundred bytes can ask for gigabytes (a predictor's colours sized
// before any data arrives); past this the run fails to allocate and ends instead of taking the
// machine. Each input gets the budget the count before an in-process read allows a file of its
// size, so nothing the count accepts is stopped here; a run gets at least 1 GiB, within half the
// machine's memory. What qpdf maps without touching stays within a few tens of MB (VmPeak over
// VmHWM: under 8 MB in checks, protections, compressions and merges of a 100 MB scan, a
// 10,000-page text and 200 files of 500 pages; 21 MB in the check of an array of 3 million
// numbers); the headroom leaves it more.
std::uint64_t memory_limit(const std::vector<std::string>& files) {
    constexpr std::uint64_t FLOOR = 1024 * MiB;
    constexpr std::uint64_t HEADROOM = 256 * MiB;
    std::uint64_t budget = 0;
    std::vector<std::string_view> seen;
    for (const auto& file : files) {
        if (std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
        seen.push_back(file);
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto own = bounded::memory_budget(static_cast<std::uint64_t>(st.st_size));
            budget = own > UINT64_MAX / 2 - budget ? UINT64_MAX / 2 : budget + own;
        }
    }
    budget = std::max(FLOOR, budget);
    if (const auto half = physical_memory() / 2; half > 0) budget = std::min(budget, half);
    return budget + HEADROOM;
}

// How many processes the kernel has killed for want of memory, when it says.
std::optional<std::uint64_t> oom_kills() {
    filesystem::Descriptor fd(::open("/proc/vmstat", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    char text[16384];
    std::size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd.get(), text + got, sizeof text - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof text) break;
    }
    std::string_view all(text, got);
    constexpr std::string_view KEY = "\noom_kill ";
    auto at = all.find(KEY);
    if (at == std::string_view::npos) return std::nullopt;
    std::uint64_t count = 0;
    for (std::size_t i = at + KEY.size(); i < all.size() && all[i] >= '0' && all[i] <= '9'; ++i)
        count = count * 10 + static_cast<std::uint64_t>(all[i] - '0');
    return count;
}

// Whether standard error tells of an allocation that failed: qpdf prints std::bad_alloc as the
// reason of its error, of a stream it could not decode or of its end; zlib and libjpeg say it in
// their words. Only at the end of a line, where no path and no text of the file can stand.
bool tells_of_starvation(std::string_view err) {
    secure::Buffer lowered;
    text::lower_case(err, lowered);
    std::string_view rest = lowered.view();
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = text::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        for (std::string_view tail :
             {"std::bad_alloc", "out of memory", "cannot allocate memory", "zlib memory error"})
            if (line.ends_with(tail)) return true;
        if (line.ends_with(")") &&
            line.find("insufficient memory (case ") != std::string_view::npos)
            return true;
    }
    return false;
}

// Whether a run that we did not stop ended for want of memory: a failure that standard error
// puts down to an allocation, or a kill by the kernel's out-of-memory killer during the run.
// Any other end (a crash, a kill by someone else) is left to the caller's judgement.
bool starved(int wait_status, std::string_view err, std::optional<std::uint64_t> kills_before) {
    if (WIFEXITED(wait_status)) {
        const int code = WEXITSTATUS(wait_status);
        return code != 0 && code != 3 && tells_of_starvation(err);
    }
    if (!WIFSIGNALED(wait_status)) return false;
    if (WTERMSIG(wait_status) == SIGKILL && kills_before) {
        auto kills = oom_kills();
        if (kills && *kills > *kills_before) return true;
    }
    return tells_of_starvation(err);
}

}  // namespace

std::uint64_t runs_started() {
    return started_runs.load(std::memory_order_relaxed);
}

Result<RunResult> Engine::run(const Args& args, int out_fd) const {
    if (args.has_control()) return fail(Code::PATH);
    auto cancelled = [this] { return cancel_ && cancel_->load(std::memory_order_acquire); };
    if (cancelled()) return fail(Code::CANCELLED);
    if (out_fd >= 0 && ::fcntl(out_fd, F_GETFD) < 0) return fail(errors::last_io_error());

    process::Command launch;
    launch.program = qpdf_;
    launch.args = {"@-"};
    launch.env = qpdf_environment();
    launch.in = process::Stream::pipe;
    launch.err = process::Stream::pipe;
    launch.out = process::Stream::pipe;
    launch.address_space = memory_limit(args.files());
    const auto kills_before = oom_kills();
    auto spawned = process::spawn(launch);
    if (!spawned) return fail(Code::ENGINE);
    started_runs.fetch_add(1, std::memory_order_relaxed);
    process::Child& child = *spawned;
    // An output file is written by us from a pipe: qpdf ignores a failed write of its output
    // (a full disk gives a short file and exit 0), our write does not.
    std::optional<process::Forwarder> forward;
    if (out_fd >= 0) forward.emplace(std::exchange(child.out(), -1), out_fd);

    const auto& payload = args.payload();
    bool written = process::write_all(child.in(), payload.data(), payload.size());
    int write_error = written ? 0 : errno;
    process::close_fd(child.in());
    // A child that ended before reading its arguments is judged by its status and standard
    // error below; any other failed write is ours.
    if (!written && write_error != EPIPE)
        return fail(Code::PROCESS);  // killed and reaped on release

    // The pipes not given to the copier are drained together by this thread while qpdf's status is
    // asked for at least every 20 ms: a wake-up as soon as either has data or qpdf ends, and no
    // reader threads to start and join around every run.
    RunResult result;
    try {
        if (forward) forward->start();
    } catch (...) {
        child.kill();
        child.wait();
        return fail(Code::PROCESS);
    }

    const auto deadline = std::chrono::steady_clock::now() + deadline_;
    int status = -1;
    int wait_status = 0;
    bool ended = false;
    bool stopped = false;
    bool killed = false;
    char chunk[16384];
    try {
        for (;;) {
            if (!ended) {
                auto asked = child.try_wait();
                if (asked && *asked) {
                    wait_status = **asked;
                    status = process::exit_code(wait_status);
                    ended = true;
                } else if (!asked || std::chrono::steady_clock::now() >= deadline || cancelled()) {
                    // Killed now; what it wrote is drained below and dropped with its file.
                    stopped = cancelled();
                    child.kill();
                    child.wait();
                    status = -1;
                    ended = killed = true;
                }
            }
            pollfd open[2];
            secure::Buffer* into[2];
            int* fds[2];
            nfds_t count = 0;
            for (auto [fd, buffer] :
                 {std::pair{&child.out(), &result.out}, std::pair{&child.err(), &result.err}}) {
                if (*fd < 0) continue;
                open[count] = pollfd{*fd, POLLIN, 0};
                into[count] = buffer;
                fds[count] = fd;
                ++count;
            }
            if (count == 0) {
                if (ended) break;
                child.wait_for_exit(std::chrono::milliseconds(20));
                continue;
            }
            int ready = ::poll(open, count, 20);
            if (ready < 0 && errno != EINTR) {
                for (nfds_t i = 0; i < count; ++i) process::close_fd(*fds[i]);
                continue;  // a read error keeps what was read
            }
            for (nfds_t i = 0; i < count && ready > 0; ++i)
                if (open[i].revents != 0) drain_ready(*fds[i], *into[i], chunk, sizeof chunk);
            // A pipe still held open by something qpdf left behind does not outlast the deadline.
            if (ended && std::chrono::steady_clock::now() >= deadline) break;
        }
    } catch (...) {
        ::explicit_bzero(chunk, sizeof chunk);
        // Killed here, not on release: the copier of the output waits for the pipe's end.
        child.kill();
        child.wait();
        return fail(Code::PROCESS);
    }
    ::explicit_bzero(chunk, sizeof chunk);
    const int failure = forward ? forward->join() : 0;
    if (stopped) return fail(Code::CANCELLED);
    if (failure) return fail(errors::io_error(failure));
    if (!killed && starved(wait_status, result.err.view(), kills_before))
        return fail(Code::PDF_TOO_LARGE);
    if (!written && status == 0) return fail(Code::PROCESS);  // it never had all its arguments
    result.code = status;
    return result;
}

Result<RunResult> Engine::checked(const Args& args, int out_fd, Code failure) const {
    auto result = run(args, out_fd);
    if (!result) return result;
    if (result->code == 0 || result->code == 3) return result;
    secure::Buffer lowered;
    text::lower_case(result->err.view(), lowered);
    std::string_view e = lowered.view();
    if (e.find("invalid password") != std::string_view::npos) return fail(Code::WRONG_PASSWORD);
    if (e.find("no space left") != std::string_view::npos) return fail(Code::DISK_FULL);
    if (e.find("permission denied") != std::string_view::npos) return fail(Code::ACCESS);
    return fail(failure);
}

Status password_format(std::string_view password) {
    if (password.size() >= 128 || !text::valid_utf8(password) || text::has_control(password))
        return fail(Code::PASSWORD_FORMAT);
    return {};
}

// qpdf reads an argument that begins with "-" as an option, so it only ever sees absolute paths.
static Result<std::string> qpdf_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) return fail(errors::io_error(ec));
    return filesystem::safe_path(absolute);
}

// ---- answers kept for one working folder -------------------------------------------------

bool Answers::covers(std::string_view path) const {
    return path.size() > folder_.size() + 1 && path.starts_with(folder_) &&
           path[folder_.size()] == '/';
}

Answers::Known Answers::find(const filesystem::FileState& state) const {
    std::lock_guard guard(mutex_);
    for (const auto& [known_state, known] : entries_)
        if (known_state == state) return known;
    return {};
}

void Answers::keep(const filesystem::FileState& state, const Known& learned) {
    std::lock_guard guard(mutex_);
    for (auto& [known_state, known] : entries_) {
        if (known_state != state) continue;
        known.checked = known.checked || learned.checked;
        if (learned.pages) known.pages = learned.pages;
        known.counted = known.counted || learned.counted;
        return;
    }
    // What was known of the file in an earlier state is of no use any more.
    std::erase_if(entries_, [&](const auto& e) { return e.first.path == state.path; });
    entries_.emplace_back(state, learned);
}

void Answers::moved(const filesystem::FileState& from, const filesystem::FileState& to) {
    if (from.device != to.device || from.inode != to.inode || from.size != to.size ||
        from.modified_ns != to.modified_ns)
        return;
    Known known = find(from);
    if (known.checked || known.pages || known.counted) keep(to, known);
}

Engine Engine::remembering(const fs::path& folder) const {
    auto resolved = filesystem::canonical(folder);
    if (!resolved) return *this;  // a folder that cannot be named has nothing remembered
    if (answers_ && answers_->covers(resolved->native())) return *this;
    Engine engine = fresh();
    engine.answers_ = std::make_shared<Answers>(resolved->native());
    return engine;
}

std::optional<filesystem::FileState> Engine::watched(const fs::path& path) const {
    if (!answers_) return std::nullopt;
    auto state = filesystem::file_state(path);
    if (!state || !answers_->covers(state->path)) return std::nullopt;
    return state;
}

void Engine::keep_counted(const filesystem::FileState& state) const {
    if (answers_ && answers_->covers(state.path))
        answers_->keep(state, {false, std::nullopt, true});
}

namespace {

// Kept only when the file is still in the state it was in before qpdf read it.
void learn(const Engine& engine, const fs::path& path, const filesystem::FileState& before,
           const Answers::Known& learned) {
    if (engine.watched(path) == before) engine.answers()->keep(before, learned);
}

}  // namespace

Status Engine::commit(filesystem::ClosedTemporary file, const fs::path& destination,
                      filesystem::Overwrite overwrite) const {
    auto before = watched(file.path());
    QVN_TRY(filesystem::commit_closed(std::move(file), destination, overwrite));
    if (before) {
        if (auto after = watched(destination)) answers_->moved(*before, *after);
    }
    return {};
}

Status Engine::check(const fs::path& path, std::string_view password) const {
    QVN_TRY(password_format(password));
    auto arg = qpdf_path(path);
    if (!arg) return fail(arg.error());
    auto state = password.empty() ? watched(path) : std::nullopt;
    if (state && answers_->find(*state).checked) return {};
    Args args;
    args.add("--suppress-recovery").add("--password=", password).add("--check").add(*arg);
    auto r = checked(args, -1, Code::DAMAGED_PDF);
    if (!r) return fail(r.error());
    if (state) learn(*this, path, *state, {true, std::nullopt});
    return {};
}

Result<std::uint32_t> parse_page_count(std::string_view raw) {
    secure::Buffer decoded;
    text::lossy_utf8(raw, decoded);
    std::string_view t = text::trim(decoded.view());
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return fail(Code::VERIFY);
    std::uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return fail(Code::VERIFY);
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > UINT32_MAX) return fail(Code::VERIFY);
    }
    return static_cast<std::uint32_t>(n);
}

Result<std::uint32_t> Engine::pages(const fs::path& path, std::string_view password) const {
    auto arg = qpdf_path(path);
    if (!arg) return fail(arg.error());
    auto state = password.empty() ? watched(path) : std::nullopt;
    if (state) {
        if (auto known = answers_->find(*state).pages) return *known;
    }
    Args args;
    args.add("--password=", password).add("--show-npages").add(*arg);
    auto r = checked(args, -1, Code::VERIFY);
    if (!r) return fail(r.error());
    auto count = parse_page_count(r->out.view());
    if (count && state) learn(*this, path, *state, {false, *count});
    return count;
}

Result<std::uint32_t> Engine::verify(const fs::path& path, std::string_view password) const {
    QVN_TRY(password_format(password));
    auto arg = qpdf_path(path);
    if (!arg) return fail(arg.error());
    auto state = password.empty() ? watched(path) : std::nullopt;
    if (state) {
        auto known = answers_->find(*state);
        if (known.checked && known.pages) return *known.pages;
    }
    Args args;
    args.add("--suppress-recovery")
        .add("--password=", password)
        .add("--check")
        .add("--show-npages")
        .add(*arg);
    auto r = checked(args, -1, Code::DAMAGED_PDF);
    if (!r) return fail(r.error());
    // The count is printed after the check's report, on a line of its own.
    std::string_view out = text::trim(r->out.view());
    auto line = out.rfind('\n');
    auto count = parse_page_count(line == std::string_view::npos ? out : out.substr(line + 1));
    if (count && state) learn(*this, path, *state, {true, *count});
    return count;
}

static bool has_pdf_extension(const fs::path& path) {
    auto ext = path.extension().native();
    if (ext.size() != 4) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'p' && lower(ext[2]) == 'd' && lower(ext[3]) == 'f';
}

namespace {

// One step's result. Concurrent: computed on a thread of its own from the start. Serial:
// computed only when first asked for, so a serial caller makes exactly the runs it reaches, in
// the order it reaches them. A thread that cannot be started leaves the step to `get`, which
// changes the timing and nothing else.
template <class T>
class Pending {
  public:
    Pending(Runs runs, std::function<T()> work) : work_(std::move(work)) {
        if (runs != Runs::concurrent) return;
        try {
            thread_ = std::thread([this] { compute(); });
        } catch (const std::system_error&) {
        }
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    // Waits for a step still running: it may use what the caller is about to release.
    ~Pending() {
        if (thread_.joinable()) thread_.join();
    }

    T& get() {
        if (thread_.joinable())
            thread_.join();
        else if (!value_ && !error_)
            compute();
        if (error_) std::rethrow_exception(error_);
        return *value_;
    }

  private:
    void compute() {
        try {
            value_.emplace(work_());
        } catch (...) {
            error_ = std::current_exception();
        }
    }
    std::function<T()> work_;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::thread thread_;
};

// What inspection learns of a file before it runs qpdf on it.
struct Opened {
    fs::path canonical;
    std::string text;  // the canonical path as qpdf gets it
    std::uint64_t size = 0;
};

Result<Opened> open_pdf(const fs::path& path) {
    auto canonical = filesystem::canonical(path);
    if (!canonical) return fail(canonical.error());
    auto text_path = filesystem::safe_path(*canonical);
    if (!text_path) return fail(text_path.error());
    if (!has_pdf_extension(*canonical)) return fail(Code::INVALID_PDF);

    // Non-blocking open: a pipe or device named x.pdf must not hang the inspection.
    int fd = ::open(canonical->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(errors::last_io_error());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        auto e = errors::last_io_error();
        ::close(fd);
        return fail(e);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(Code::INVALID_PDF);
    }
    char head[1024];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto e = errors::last_io_error();
            ::close(fd);
            return fail(e);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (std::string_view(head, got).find("%PDF-") == std::string_view::npos)
        return fail(Code::INVALID_PDF);
    return Opened{std::move(*canonical), std::move(*text_path),
                  static_cast<std::uint64_t>(st.st_size)};
}

// The two runs of an inspection: the state query, and the structure check with the page count
// that only a readable file needs (made anyway when concurrent, and then ignored).
struct InspectionRuns {
    Pending<Result<RunResult>> asked;
    Pending<Result<std::uint32_t>> verified;

    InspectionRuns(const Engine& engine, const Opened& file, Runs runs)
        : asked(runs,
                [&] {
                    return engine.run(Args{"--requires-password", file.text});
                }),
          verified(runs, [&] { return engine.verify(file.canonical, ""); }) {}
};

PdfInfo info_of(const Opened& file, std::optional<std::uint32_t> pages) {
    PdfInfo info;
    info.path = file.text;
    info.name = filesystem::file_name(file.canonical);
    info.size = file.size;
    info.is_protected = !pages;
    info.pages = pages;
    return info;
}

// Judged as qpdf answers the state query: protected (0), readable (2, or 3 with warnings),
// else damaged.
Result<PdfInfo> judged(const Opened& file, const RunResult& asked,
                       const std::function<Result<std::uint32_t>&()>& verified) {
    if (asked.code == 0) return info_of(file, std::nullopt);
    if (asked.code != 2 && asked.code != 3) return fail(Code::DAMAGED_PDF);
    auto& n = verified();
    if (!n) return fail(n.error());
    return info_of(file, *n);
}

Result<PdfInfo> inspected(const Opened& file, InspectionRuns& runs) {
    auto& asked = runs.asked.get();
    if (!asked) return fail(asked.error());
    return judged(file, *asked, [&]() -> Result<std::uint32_t>& { return runs.verified.get(); });
}

Result<PdfInfo> inspect_opened(const Engine& engine, const Opened& file, Runs runs) {
    if (!engine.watched(file.canonical)) {
        InspectionRuns made(engine, file, runs);
        return inspected(file, made);
    }
    // A file of the working folder, most often already checked and counted: the state query is
    // needed only to tell a protected file from a damaged one once the check has failed.
    auto counted = engine.verify(file.canonical, "");
    if (counted) return info_of(file, *counted);
    auto asked = engine.run(Args{"--requires-password", file.text});
    if (!asked) return fail(asked.error());
    return judged(file, *asked, [&]() -> Result<std::uint32_t>& { return counted; });
}

// Protection's own inspection of its source: the state query, the structure check and the
// page count as three runs, each failure judged in that order.
struct SourceRuns {
    Pending<Result<RunResult>> asked;
    Pending<Status> structure;
    Pending<Result<std::uint32_t>> counted;
    Result<std::uint32_t> refused;

    SourceRuns(const Engine& engine, const Opened& file, Runs runs)
        : asked(runs,
                [&] {
                    return engine.run(Args{"--requires-password", file.text});
                }),
          structure(runs, [&] { return engine.check(file.canonical, ""); }),
          counted(runs, [&] { return engine.pages(file.canonical, ""); }) {}

    Result<PdfInfo> judge(const Opened& file) {
        auto& a = asked.get();
        if (!a) return fail(a.error());
        return judged(file, *a, [&]() -> Result<std::uint32_t>& {
            if (auto& s = structure.get(); !s) {
                refused = fail(s.error());
                return refused;
            }
            return counted.get();
        });
    }
};

}  // namespace

Result<PdfInfo> Engine::inspect(const fs::path& path, Runs runs) const {
    auto file = open_pdf(path);
    if (!file) return fail(file.error());
    return inspect_opened(*this, *file, runs);
}

void to_json(nlohmann::ordered_json& out, const PdfInfo& info) {
    out = nlohmann::ordered_json::object();
    out["path"] = info.path;
    out["name"] = info.name;
    out["size"] = info.size;
    out["protected"] = info.is_protected;
    out["pages"] =
        info.pages ? nlohmann::ordered_json(*info.pages) : nlohmann::ordered_json(nullptr);
}

// ---- protection -------------------------------------------------------------------------

static Status verify_aes256(const RunResult& r) {
    try {
        auto j = nlohmann::json::parse(r.out.view());
        const auto& params = j.at("encrypt").at("parameters");
        const auto& bits = params.at("bits");
        const auto& method = params.at("method");
        if (bits.is_number_integer() && bits.get<std::int64_t>() == 256 && method.is_string() &&
            method.get<std::string>() == "AESv3")
            return {};
    } catch (const nlohmann::json::exception&) {
    }
    return fail(Code::VERIFY);
}

Status Engine::transform_with_permissions(const fs::path& source, const fs::path& destination,
                                          std::string_view password, Protection mode,
                                          filesystem::Overwrite overwrite,
                                          const Permissions& permissions, Runs runs) const {
    const bool protect = mode == Protection::add;
    QVN_TRY(filesystem::ensure_destination(source, destination));
    QVN_TRY(password_format(password));
    auto file = open_pdf(source);
    if (!file) return fail(file.error());
    const fs::path src = file->text;  // canonical and absolute

    // Taken before any run reads the source, so a change during one of them shows at the end.
    auto before = filesystem::snapshot(src);
    Status policy = protect ? security::validate_password(password) : Status{};

    // The copy itself, written into `fd`; the owner password lives only as long as this call.
    auto write_copy = [&](int fd) -> Status {
        Args args;
        if (protect) {
            auto owner = security::generate(48);
            if (!owner) return fail(owner.error());
            args.add("--suppress-recovery")
                .add("--encrypt")
                .add("--user-password=", password)
                .add("--owner-password=", owner->view())
                .add("--bits=256");
            for (auto& a : security::permission_args(permissions)) args.add(a);
            args.add("--").add(src.native()).add("-");
        } else {
            args.add("--suppress-recovery")
                .add("--password=", password)
                .add("--decrypt")
                .add(src.native())
                .add("-");
        }
        auto r = checked(args, fd, Code::PROCESS);
        if (!r) return fail(r.error());
        return {};
    };

    // When concurrent, the copy is written while the source is checked: it needs none of their
    // results, and it is judged, and committed, only after all of them have passed. A failed
    // check leaves the copy unread; the temporary goes with it. Declared before the write so the
    // write is waited for before its file is released.
    std::optional<Result<filesystem::Temporary>> temp;
    std::optional<Pending<Status>> copy;
    if (runs == Runs::concurrent && policy) {
        temp.emplace(filesystem::temporary(destination));
        if (*temp) copy.emplace(runs, [&] { return write_copy((*temp)->fd()); });
    }

    // The runs on the source; their results are judged below in the order of the steps.
    // A source this engine remembers answers for (a working folder's file) is inspected as
    // any file of it is; another gets its three runs.
    std::optional<Pending<Result<PdfInfo>>> remembered;
    std::optional<SourceRuns> inspection;
    if (watched(file->canonical))
        remembered.emplace(runs, [&] { return inspect_opened(*this, *file, runs); });
    else
        inspection.emplace(*this, *file, runs);
    std::optional<Pending<Status>> opens;
    if (!protect) opens.emplace(runs, [&] { return check(src, password); });
    Pending<Result<std::uint32_t>> source_pages(
        runs, [&] { return pages(src, protect ? std::string_view() : password); });

    auto info = remembered ? remembered->get() : inspection->judge(*file);
    if (!info) return fail(info.error());
    if (protect) {
        QVN_TRY(policy);
        if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
    } else {
        if (!info->is_protected) return fail(Code::NOT_PROTECTED);
        QVN_TRY(opens->get());
    }
    if (!before) return fail(before.error());
    auto& counted_source = source_pages.get();
    if (!counted_source) return fail(counted_source.error());
    const std::uint32_t source_count = *counted_source;

    if (!temp) temp.emplace(filesystem::temporary(destination));
    if (!*temp) return fail(temp->error());
    QVN_TRY(copy ? copy->get() : write_copy((*temp)->fd()));

    auto closed = filesystem::finish_writing(std::move(**temp));
    if (!closed) return fail(closed.error());
    auto written = filesystem::safe_path(closed->path());
    if (!written) return fail(written.error());

    // The four read-backs of the written file, judged in their order.
    std::string_view out_password = protect ? password : std::string_view();
    const fs::path& out = closed->path();
    Pending<Result<RunResult>> state(runs, [&] {
        return run(Args{"--requires-password", *written});
    });
    Pending<Status> structure(runs, [&] { return check(out, out_password); });
    Pending<Result<std::uint32_t>> out_pages(runs, [&] { return pages(out, out_password); });
    std::optional<Pending<Result<RunResult>>> encryption;
    if (protect)
        encryption.emplace(runs, [&] {
            Args query;
            query.add("--password=", password)
                .add("--json")
                .add("--json-key=encrypt")
                .add(*written);
            return checked(query, -1, Code::VERIFY);
        });

    auto& s = state.get();
    if (!s) return fail(s.error());
    if (s->code != (protect ? 0 : 2)) return fail(Code::VERIFY);
    // A check the cancel killed, or that ran out of memory, says nothing of the file.
    if (auto& checked = structure.get(); !checked) {
        const auto code = checked.error().code;
        return fail(code == Code::CANCELLED || code == Code::PDF_TOO_LARGE ? code : Code::VERIFY);
    }
    auto& n = out_pages.get();
    if (!n) return fail(n.error());
    if (*n != source_count) return fail(Code::VERIFY);
    if (encryption) {
        auto& r = encryption->get();
        if (!r) return fail(r.error());
        QVN_TRY(verify_aes256(*r));
    }

    QVN_TRY(filesystem::unchanged(src, *before));
    QVN_TRY(filesystem::ensure_destination(src, destination));
    return commit(std::move(*closed), destination, overwrite);
}

}  // namespace quorvane::pdf
