/*
 * Keeps the state that commands share: the busy and cancel flags, recent inspections, the current
 * operation with its outcome, the last result and the pending password. A command takes the busy
 * guard, may begin an operation and report progress, and end_operation turns that into an outcome
 * which take_session hands out once. Outcomes and pending passwords carry steady-clock deadlines,
 * enforced by expire(), which a background thread calls at intervals.
 */
#include "commands/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

// Cancel is cleared before busy is released. In the other order, a new command could start in
// between and lose a cancel meant for it.
Busy::~Busy() {
    if (!core_) return;
    core_->cancel.store(false, std::memory_order_release);
    core_->busy.store(false, std::memory_order_release);
}

// Only the flag's address is taken here; it is read once a command runs.
Core::Core(pdf::Engine e, std::shared_ptr<platform::Services> platform)
    : engine(e.cancelled_by(cancel)), platform_(std::move(platform)) {}

// Entries past their lifetime are dropped first, and one exactly LIFETIME old already counts as
// expired. The whole state has to match, not just the path.
std::optional<pdf::PdfInfo> Inspections::find(const FileState& state,
                                              std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return now - e.made >= LIFETIME; });
    for (const auto& e : entries_)
        if (e.state == state) return e.info;
    return std::nullopt;
}

void Inspections::keep(const FileState& state, pdf::PdfInfo info,
                       std::chrono::steady_clock::time_point now) {
    // File times are compared with the wall clock, while `now` is steady and serves for expiry. A
    // file changed too recently is not kept, since another write could leave the same timestamps.
    const auto last_change =
        std::chrono::nanoseconds(std::max(state.modified_ns, state.changed_ns));
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    if (wall - last_change < SETTLED) return;
    std::lock_guard guard(mutex_);
    // Leaves one entry per path. New ones go to the back, so the front is the oldest when room is
    // needed.
    std::erase_if(entries_, [&](const Entry& e) { return e.state.path == state.path; });
    if (entries_.size() >= CAPACITY) entries_.erase(entries_.begin());
    entries_.push_back({state, std::move(info), now});
}

Result<pdf::PdfInfo> Core::inspect(const fs::path& path) {
    auto before = file_state(path);
    auto info = engine.inspect(path);
    // Kept only when nothing changed while qpdf was reading.
    if (info && before && file_state(path) == before)
        inspections.keep(*before, *info, platform_->clock().now());
    return info;
}

// If the file's state can't be read, the full inspection runs and reports the error.
Result<pdf::PdfInfo> Core::inspect_recent(const fs::path& path) {
    if (auto state = file_state(path)) {
        if (auto known = inspections.find(*state, platform_->clock().now())) return *known;
    }
    return inspect(path);
}

Result<Busy> Core::take_busy() {
    // exchange returns the earlier value, so true means another command holds the flag and nothing
    // has been changed.
    if (busy.exchange(true, std::memory_order_acq_rel)) return fail(Code::BUSY);
    cancel.store(false, std::memory_order_release);
    return Busy(*this);
}

// The hand-off ends when the user is done with what was written, and so does the outcome
// that a page would show of it.
Status Core::clear() {
    // Comes first so that the outcome is dropped even if the pending slot can't be locked.
    forget_outcome();
    auto slot = pending.lock();
    if (!slot) return fail(Code::PROCESS);
    (*slot)->reset();
    return {};
}

// The two locks are taken one after the other, not nested, so this adds no lock order to respect.
void Core::expire() {
    const auto now = platform_->clock().now();
    {
        std::lock_guard guard(session_mutex_);
        if (session_.ended && now >= session_.ended->expires) {
            secure::wipe(session_.ended->reply);
            session_.ended.reset();
        }
    }
    auto slot = pending.lock();
    if (!slot) return;
    auto& secret = **slot;
    if (secret && now >= secret->expires) secret.reset();
}

namespace {
// The operation begun by the body running on this thread, when the dispatcher watches it.
thread_local std::uint64_t* watched = nullptr;
}  // namespace

// Remembers the previous target so that watches can nest on a thread; they must end in reverse
// order, on the thread that created them.
OperationWatch::OperationWatch(std::uint64_t& began) : outer_(watched) {
    watched = &began;
}

OperationWatch::~OperationWatch() {
    watched = outer_;
}

void Core::forget_outcome() {
    std::lock_guard guard(session_mutex_);
    if (!session_.ended) return;
    secure::wipe(session_.ended->reply);
    session_.ended.reset();
}

void Core::begin_operation(std::string command, std::string about) {
    std::lock_guard guard(session_mutex_);
    if (session_.ended) secure::wipe(session_.ended->reply);
    session_.ended.reset();
    // Replaces an operation still running. If 5 begins while 4 runs, a later end_operation(4)
    // finds another id and does nothing.
    session_.running = Operation{++operations_, std::move(command), std::move(about), {}};
    if (watched) *watched = operations_;
}

void Core::report_progress(Progress progress) {
    std::lock_guard guard(session_mutex_);
    if (session_.running) session_.running->progress = std::move(progress);
}

void Core::end_operation(std::uint64_t id, bool ok, std::string_view reply) {
    {
        std::lock_guard guard(session_mutex_);
        if (!session_.running || session_.running->id != id) return;
        auto& done = *session_.running;
        session_.ended = Outcome{std::move(done.command), std::move(done.about), ok,
                                 std::string(reply), platform_->clock().now() + OUTCOME_LIFETIME};
        session_.running.reset();
    }
    // Notified after the mutex is released, so a woken waiter can take it at once.
    session_changed_.notify_all();
}

Session Core::take_session(std::chrono::milliseconds wait) {
    // expire() locks the session mutex itself, so it must run before the guard below.
    expire();
    std::unique_lock guard(session_mutex_);
    session_changed_.wait_for(guard, wait, [this] { return !session_.running; });
    Session out;
    out.running = session_.running;
    out.ended = std::move(session_.ended);
    // A moved-from optional still holds a value, so the reset is what makes the outcome go out
    // once.
    session_.ended.reset();
    return out;
}

// Best effort: a failed lock is ignored here, whereas record_result reports it.
void Core::set_result(fs::path path) {
    if (auto slot = last_result.lock()) **slot = std::move(path);
}

Status Core::record_result(fs::path path) {
    auto slot = last_result.lock();
    if (!slot) return fail(Code::PROCESS);
    **slot = std::move(path);
    return {};
}

// Replaces any earlier hand-off. The wall clock gives the date shown as text and the steady clock
// the deadline, so changing the system time does not move the expiry.
Status Core::hand_off(secure::Buffer password, fs::path path, std::optional<fs::path> folder) {
    auto& clock = platform_->clock();
    Secret secret{std::move(password),
                  std::move(path),
                  local_date(clock.wall_now()),
                  std::move(folder),
                  clock.now() + HAND_OFF_LIFETIME,
                  false};
    auto slot = pending.lock();
    if (!slot) return fail(Code::PROCESS);  // `secret` is wiped on the way out
    **slot = std::move(secret);
    return {};
}

std::string local_date(std::time_t when) {
    std::tm tm{};
    if (!::localtime_r(&when, &tm)) return {};
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S ", &tm);
    // Seconds east of UTC become minutes, and the sign is taken before labs: -12600 gives -210,
    // printed as -03:30. An offset of -1800 keeps its minus as -00:30.
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", sign, offset / 60, offset % 60);
    return text;
}

// Holds the core weakly while asleep, so the thread does not keep it alive and ends at the first
// wake-up after it is gone. The platform is shared because its clock is needed until then.
void expiry_loop(std::weak_ptr<Core> weak, std::shared_ptr<platform::Services> platform) {
    auto& clock = platform->clock();
    for (;;) {
        clock.sleep_until(clock.now() + EXPIRY_INTERVAL);
        auto core = weak.lock();
        if (!core) return;
        core->expire();
    }
}

// The caller must join or detach the thread; a join can last until the next wake-up.
std::thread start_expiry(const std::shared_ptr<Core>& core) {
    return std::thread(expiry_loop, std::weak_ptr<Core>(core), core->shared_platform());
}

}  // namespace quorvane::commands
