/*
 * Stands in for the desktop services with state held in memory, so a test decides each answer and
 * each movement of time. Expected dialogs wait in a queue; an opened one takes the front step, is
 * compared with it, and may stay blocked until the test releases it. The clock is a fixed start
 * plus an offset, and sleeping threads wait on a condition variable until the offset passes their
 * deadline. Code under test and the test itself may run on different threads, so queues, stored
 * contents and recorded calls are guarded by a mutex in each object.
 */
#include "support/fake_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::testing {

using namespace std::chrono_literals;

namespace {
// Limits only the waits a test makes, wait_shown() and wait_for_sleepers(). The waits on the other
// side, in shown_and_wait() and sleep_until(), have no time limit and end only when their
// condition holds.
constexpr auto PATIENCE = 10s;

const char* kind_name(DialogKind kind) {
    switch (kind) {
        case DialogKind::open_file:
            return "open file";
        case DialogKind::open_files:
            return "open files";
        case DialogKind::choose_folder:
            return "choose folder";
        case DialogKind::save_file:
            return "save file";
        case DialogKind::ask:
            return "question";
        case DialogKind::confirm:
            return "message";
    }
    return "?";
}

// Flattens filters into text so next() can compare them and print them in the same form. A filter
// named "PDF" with the extension "pdf" gives "[PDF: pdf]". Order counts, and an empty list gives
// an empty string.
std::string describe(const std::vector<platform::FileFilter>& filters) {
    std::string out;
    for (auto& f : filters) {
        out += "[" + f.name + ":";
        for (auto& e : f.extensions) out += " " + e;
        out += "]";
    }
    return out;
}
}  // namespace

// ---- dialogs ----------------------------------------------------------------------------

DialogStep& DialogStep::hold() {
    // Has to be called before the dialog opens, because shown_and_wait() lets a body through at
    // once when held_ is false. No notification is needed: setting held_ to true cannot satisfy a
    // waiter.
    std::lock_guard guard(mutex_);
    held_ = true;
    return *this;
}

bool DialogStep::wait_shown() {
    std::unique_lock guard(mutex_);
    // shown_ is never set back to false, so this also succeeds at once when the dialog opened
    // earlier, even if it has since been answered.
    return changed_.wait_for(guard, PATIENCE, [this] { return shown_; });
}

void DialogStep::release() {
    std::lock_guard guard(mutex_);
    held_ = false;
    changed_.notify_all();
}

void DialogStep::shown_and_wait() {
    std::unique_lock guard(mutex_);
    shown_ = true;
    // Both directions share one condition variable: this wakes a test in wait_shown(), and
    // release() later wakes the wait below. The predicates tell the two apart.
    changed_.notify_all();
    changed_.wait(guard, [this] { return !held_; });
}

FakeDialogs::~FakeDialogs() {
    std::lock_guard guard(mutex_);
    for (auto& step : steps_)
        ADD_FAILURE() << "expected " << kind_name(step->kind_) << " \"" << step->title_
                      << "\" never opened";
    // A body may still be blocked in a held dialog, and its wait has no time limit, so each opened
    // step is let go here. next() keeps its own shared pointer, so the step outlives this object's
    // lists.
    for (auto& step : opened_) step->release();
}

FakeDialogs::Step FakeDialogs::push(Step step) {
    std::lock_guard guard(mutex_);
    // Steps are matched strictly in the order they were pushed. The caller gets the same shared
    // step that is queued, so hold(), wait_shown() and release() act on the dialog that will open.
    steps_.push_back(step);
    return step;
}

FakeDialogs::Step FakeDialogs::expect_open_file(std::string title,
                                                std::vector<platform::FileFilter> filters,
                                                std::optional<fs::path> answer) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::open_file;
    s->title_ = std::move(title);
    s->filters_ = std::move(filters);
    // Without an answer paths_ stays empty, which open_file() turns into nullopt, the cancelled
    // dialog.
    if (answer) s->paths_.push_back(*answer);
    return push(s);
}

FakeDialogs::Step FakeDialogs::expect_open_files(std::string title,
                                                 std::vector<platform::FileFilter> filters,
                                                 std::vector<fs::path> answer) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::open_files;
    s->title_ = std::move(title);
    s->filters_ = std::move(filters);
    s->paths_ = std::move(answer);
    return push(s);
}

FakeDialogs::Step FakeDialogs::expect_folder(std::string title, std::optional<fs::path> answer) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::choose_folder;
    s->title_ = std::move(title);
    if (answer) s->paths_.push_back(*answer);
    return push(s);
}

FakeDialogs::Step FakeDialogs::expect_save(std::string title, std::string suggestion,
                                           platform::FileFilter filter,
                                           std::optional<fs::path> answer) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::save_file;
    s->title_ = std::move(title);
    s->suggestion_ = std::move(suggestion);
    // The single filter becomes a list of one, matching the {filter} that save_file() passes to
    // next().
    s->filters_ = {std::move(filter)};
    if (answer) s->paths_.push_back(*answer);
    return push(s);
}

FakeDialogs::Step FakeDialogs::expect_ask(std::string title, std::string message,
                                          platform::Answer answer) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::ask;
    s->title_ = std::move(title);
    s->message_ = std::move(message);
    s->answer_ = answer;
    return push(s);
}

FakeDialogs::Step FakeDialogs::expect_confirm(std::string title, std::string message, bool ok) {
    auto s = std::make_shared<DialogStep>();
    s->kind_ = DialogKind::confirm;
    s->title_ = std::move(title);
    s->message_ = std::move(message);
    s->ok_ = ok;
    return push(s);
}

std::size_t FakeDialogs::remaining() const {
    std::lock_guard guard(mutex_);
    return steps_.size();
}

FakeDialogs::Step FakeDialogs::next(DialogKind kind, const std::string& title,
                                    const std::string& suggestion, const std::string& message,
                                    const std::vector<platform::FileFilter>& filters) {
    Step step;
    {
        // This lock covers only the queue and ends before shown_and_wait(). Held any longer, a
        // dialog kept open would block remaining(), push() and every other dialog.
        std::lock_guard guard(mutex_);
        if (steps_.empty()) {
            ADD_FAILURE() << "unexpected " << kind_name(kind) << " \"" << title << "\"";
            return nullptr;
        }
        step = steps_.front();
        steps_.pop_front();
        // Recorded so that the destructor can find and release it.
        opened_.push_back(step);
    }
    // Kinds without a suggestion, message or filters leave those fields empty, and their callers
    // pass empty values, so one comparison serves every kind.
    bool same = step->kind_ == kind && step->title_ == title && step->suggestion_ == suggestion &&
                step->message_ == message && describe(step->filters_) == describe(filters);
    // The step has already left the queue, so the next dialog is compared with the following step.
    // A mismatched step is never marked as shown, and a test in wait_shown() for it runs into the
    // time-out.
    if (!same) {
        ADD_FAILURE() << "expected " << kind_name(step->kind_) << " \"" << step->title_ << "\" \""
                      << step->suggestion_ << "\" \"" << step->message_ << "\" "
                      << describe(step->filters_) << "\n     got " << kind_name(kind) << " \""
                      << title << "\" \"" << suggestion << "\" \"" << message << "\" "
                      << describe(filters);
        return nullptr;
    }
    step->shown_and_wait();
    return step;
}

std::optional<fs::path> FakeDialogs::open_file(const std::string& title,
                                               const std::vector<platform::FileFilter>& filters) {
    auto step = next(DialogKind::open_file, title, "", "", filters);
    // A null step, from an empty queue or a mismatch, is answered like a cancel, so the body can
    // go on after the failure is recorded.
    if (!step || step->paths_.empty()) return std::nullopt;
    return step->paths_.front();
}

std::vector<fs::path> FakeDialogs::open_files(const std::string& title,
                                              const std::vector<platform::FileFilter>& filters) {
    auto step = next(DialogKind::open_files, title, "", "", filters);
    if (!step) return {};
    return step->paths_;
}

std::optional<fs::path> FakeDialogs::choose_folder(const std::string& title) {
    auto step = next(DialogKind::choose_folder, title, "", "", {});
    if (!step || step->paths_.empty()) return std::nullopt;
    return step->paths_.front();
}

std::optional<fs::path> FakeDialogs::save_file(const std::string& title,
                                               const std::string& suggested_name,
                                               const platform::FileFilter& filter) {
    auto step = next(DialogKind::save_file, title, suggested_name, "", {filter});
    if (!step || step->paths_.empty()) return std::nullopt;
    return step->paths_.front();
}

platform::Answer FakeDialogs::ask(const std::string& title, const std::string& message) {
    auto step = next(DialogKind::ask, title, "", message, {});
    return step ? step->answer_ : platform::Answer::cancel;
}

bool FakeDialogs::confirm(const std::string& title, const std::string& message) {
    auto step = next(DialogKind::confirm, title, "", message, {});
    return step && step->ok_;
}

// ---- clipboard and Keychain -------------------------------------------------------------

errors::Status FakeClipboard::set_secret_text(std::string_view text) {
    // A forced failure returns before content_ is touched, so the earlier text stays.
    if (fail_write) return errors::fail(errors::Code::CLIPBOARD);
    std::lock_guard guard(mutex_);
    content_ = std::string(text);
    return {};
}

std::optional<secure::Buffer> FakeClipboard::text() {
    if (fail_read) return std::nullopt;
    std::lock_guard guard(mutex_);
    if (!content_) return std::nullopt;
    return secure::Buffer(*content_);
}

errors::Status FakeClipboard::clear() {
    std::lock_guard guard(mutex_);
    content_.reset();
    // Counts calls, including those made when the clipboard is already empty.
    ++clears_;
    return {};
}

std::optional<std::string> FakeClipboard::content() const {
    // Ignores fail_read, so a test can inspect the content while reads through text() are failing.
    std::lock_guard guard(mutex_);
    return content_;
}

void FakeClipboard::put(std::string text) {
    std::lock_guard guard(mutex_);
    content_ = std::move(text);
}

std::size_t FakeClipboard::clears() const {
    std::lock_guard guard(mutex_);
    return clears_;
}

errors::Result<std::optional<secure::Buffer>> FakeKeychain::get(const std::string& service,
                                                                const std::string& account) {
    if (fail) return errors::fail(errors::Code::SECURE_STORAGE);
    std::lock_guard guard(mutex_);
    auto it = entries_.find({service, account});
    // A missing entry is a success holding an empty optional, distinct from the error returned
    // when fail is set.
    if (it == entries_.end()) return std::optional<secure::Buffer>();
    return std::optional<secure::Buffer>(secure::Buffer(it->second));
}

errors::Status FakeKeychain::set(const std::string& service, const std::string& account,
                                 std::string_view secret) {
    if (fail) return errors::fail(errors::Code::SECURE_STORAGE);
    std::lock_guard guard(mutex_);
    entries_[{service, account}] = std::string(secret);
    return {};
}

// ---- clock ------------------------------------------------------------------------------

ManualClock::ManualClock()
    : start_(std::chrono::steady_clock::now()),
      wall_start_(1'765'000'000) {}  // a fixed moment, so dates do not depend on the run

ManualClock::~ManualClock() {
    std::unique_lock guard(mutex_);
    stopped_ = true;
    changed_.notify_all();
    // Sleepers leave under the lock before the members go.
    changed_.wait(guard, [this] { return sleepers_.empty(); });
}

std::chrono::steady_clock::time_point ManualClock::now() {
    std::lock_guard guard(mutex_);
    return start_ + offset_;
}

std::time_t ManualClock::wall_now() {
    std::lock_guard guard(mutex_);
    // Wall time follows the same offset as now(), cut to whole seconds: after advancing 1500 ms it
    // reads 1'765'000'001.
    return wall_start_ + std::chrono::duration_cast<std::chrono::seconds>(offset_).count();
}

void ManualClock::sleep_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(mutex_);
    // Several threads may share a deadline, hence a multiset. Keeping the iterator lets each
    // thread erase only its own entry; erasing by value would remove its equals too.
    auto it = sleepers_.insert(deadline);
    // Wakes wait_for_sleepers(), which counts the entry just added.
    changed_.notify_all();
    // A deadline already reached makes the predicate true at once, so the thread returns without
    // blocking. The wait gives up the mutex, which lets advance() change the offset.
    changed_.wait(guard, [&] { return stopped_ || start_ + offset_ >= deadline; });
    sleepers_.erase(it);
    // The destructor waits for the set to become empty and needs this signal after the last erase.
    changed_.notify_all();
}

void ManualClock::advance(std::chrono::steady_clock::duration by) {
    std::lock_guard guard(mutex_);
    offset_ += by;
    // Sleepers have different deadlines, so all are woken and each checks its own.
    changed_.notify_all();
}

bool ManualClock::wait_for_sleepers(std::size_t count) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, PATIENCE, [&] {
        auto now = start_ + offset_;
        // An entry stays in the set until its thread wakes and erases it, so reached deadlines are
        // left out. With one sleeper at +5 s, advancing 5 s makes the count 0 immediately, and a
        // following wait for 1 needs a new sleep rather than being met by the old one.
        return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(),
                                                      [&](auto d) { return d > now; })) >= count;
    });
}

// ---- services ---------------------------------------------------------------------------

errors::Status FakePlatform::reveal(const fs::path& path) {
    // A forced failure leaves no record in revealed_.
    if (reveal_fails) return errors::fail(errors::Code::ACCESS);
    std::lock_guard guard(mutex_);
    revealed_.push_back(path);
    return {};
}

errors::Result<fs::path> FakePlatform::data_dir() {
    // An unset folder is how a test makes this lookup fail; data_folder starts out unset.
    if (!data_folder) return errors::fail(errors::Code::ACCESS);
    return *data_folder;
}

errors::Result<fs::path> FakePlatform::cache_dir() {
    if (!cache_folder) return errors::fail(errors::Code::ACCESS);
    return *cache_folder;
}

void FakePlatform::emit(const std::string& event, const std::string& json_payload) {
    std::lock_guard guard(mutex_);
    // Events keep the order of the calls, with the payload stored as text and not parsed.
    events_.emplace_back(event, json_payload);
}

std::vector<fs::path> FakePlatform::revealed() const {
    // The copy is made under the lock, so the test can examine it while other threads go on
    // recording.
    std::lock_guard guard(mutex_);
    return revealed_;
}

std::vector<std::pair<std::string, std::string>> FakePlatform::events() const {
    std::lock_guard guard(mutex_);
    return events_;
}

}  // namespace quorvane::testing
