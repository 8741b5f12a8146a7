#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"
#include "base/secure.hpp"
#include "base/sync.hpp"
#include "pdf/pdf.hpp"
#include "platform/platform.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The one application state of the back end, shared by every command body.
namespace quorvane::commands {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

using sync::Guarded;

// The password hand-off: kept for 300 seconds after a protection so that the user may save it.
struct Secret {
    secure::Buffer password;
    fs::path path;
    std::string date;
    std::optional<fs::path> folder;  // the outputs' folder when they are not beside `path`
    std::chrono::steady_clock::time_point expires;
    bool saved = false;
};

inline constexpr std::chrono::seconds HAND_OFF_LIFETIME{300};
inline constexpr std::chrono::seconds EXPIRY_INTERVAL{5};

// How far a folder run has got: the payload of its progress events.
struct Progress {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::string stage;
};

// The document command at work, for a page that replaced the one which started it (a page
// process that ended): which command, what it said of itself as JSON, and how far it got.
struct Operation {
    std::uint64_t id = 0;
    std::string command;
    std::string about;
    std::optional<Progress> progress;
};

// How such a command ended: its reply, exactly as it was sent, kept for a page to take.
struct Outcome {
    std::string command;
    std::string about;
    bool ok = false;
    std::string reply;
    std::chrono::steady_clock::time_point expires;
};

// What a page that comes back is handed: the command still at work, and the outcome of one
// that ended, which is forgotten as it is handed over.
struct Session {
    std::optional<Operation> running;
    std::optional<Outcome> ended;
};

// Kept as long as the password hand-off: past that, nothing a page could do with it remains.
inline constexpr std::chrono::seconds OUTCOME_LIFETIME = HAND_OFF_LIFETIME;

// Set by the dispatcher around one command body on its worker, so that the body's operation,
// if it begins one, is ended with the reply that body's call sends.
class OperationWatch {
  public:
    explicit OperationWatch(std::uint64_t& began);
    ~OperationWatch();
    OperationWatch(const OperationWatch&) = delete;
    OperationWatch& operator=(const OperationWatch&) = delete;

  private:
    std::uint64_t* outer_;
};

class Core;

using filesystem::file_state;
using filesystem::FileState;

// The last few inspections, each kept for the exact state of the file it looked at, so a
// command that needs the same answer moments later need not run qpdf again.
class Inspections {
  public:
    static constexpr std::size_t CAPACITY = 4;
    static constexpr std::chrono::seconds LIFETIME{60};
    // A file changed less than this before it was looked at is not kept: file times are
    // coarse (a clock tick, or two seconds on some file systems), so a second write in the
    // same tick would not show. Measured on the system's clock, the one file times come from.
    static constexpr std::chrono::seconds SETTLED{2};

    std::optional<pdf::PdfInfo> find(const FileState& state,
                                     std::chrono::steady_clock::time_point now);
    void keep(const FileState& state, pdf::PdfInfo info, std::chrono::steady_clock::time_point now);

  private:
    struct Entry {
        FileState state;
        pdf::PdfInfo info;
        std::chrono::steady_clock::time_point made;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;  // oldest first
};

// Holds `busy` for one document command and frees it on every way out, unwinding included.
class Busy {
  public:
    Busy(Busy&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
    Busy& operator=(Busy&&) = delete;
    ~Busy();

  private:
    friend class Core;
    explicit Busy(Core& core) : core_(&core) {}
    Core* core_;
};

class Core {
  public:
    Core(pdf::Engine engine, std::shared_ptr<platform::Services> platform);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const pdf::Engine engine;
    Guarded<std::optional<Secret>> pending;
    Guarded<std::optional<fs::path>> last_result;
    // The dossier preparation's staging folders, removed with their contents when released.
    Guarded<std::vector<filesystem::TemporaryFolder>> staged;
    std::atomic<bool> busy{false};
    // Asks the document command at work to stop: `engine`'s runs end at once in "CANCELLED".
    // Cleared whenever the busy flag is taken or given back, so it never outlives that command.
    std::atomic<bool> cancel{false};
    // Set while a folder run may write into a client folder, until its working folder and any
    // partial output are gone: the shell holds the program's end back meanwhile.
    std::atomic<bool> writing_folder{false};

    Inspections inspections;

    platform::Services& platform() const { return *platform_; }
    const std::shared_ptr<platform::Services>& shared_platform() const { return platform_; }

    // "BUSY" while another document command holds the flag; a refused call never waits.
    Result<Busy> take_busy();
    // Whether a document command is at work, its dialogs included: it may be writing beside its
    // destination until it has ended, its temporary files and folders gone with it.
    bool working() const { return busy.load(std::memory_order_acquire); }

    // The engine's inspection, remembered for the state the file was in throughout.
    Result<pdf::PdfInfo> inspect(const fs::path& path);
    // The same answer, taken from a recent inspection when the file is still in the state
    // that inspection saw; otherwise inspected afresh.
    Result<pdf::PdfInfo> inspect_recent(const fs::path& path);

    // Drops the pending password; "PROCESS" when its lock is broken.
    Status clear();
    // Drops the pending password once its deadline is reached; a broken lock is ignored.
    void expire();
    // Records the last written file; a broken lock drops the path.
    void set_result(fs::path path);
    // Stores the path under the lock; "PROCESS" when it is broken.
    Status record_result(fs::path path);
    // Makes `password` the pending hand-off for 300 seconds, replacing any earlier one.
    Status hand_off(secure::Buffer password, fs::path path, std::optional<fs::path> folder);

    // The command that has just taken `busy` begins its record (`about`: JSON text); the outcome
    // of an earlier one goes, since the user has moved on to another.
    void begin_operation(std::string command, std::string about);
    void report_progress(Progress progress);
    // Keeps the reply of operation `id` for a page to take, unless another has begun since.
    void end_operation(std::uint64_t id, bool ok, std::string_view reply);
    // Waits up to `wait` while a command is at work, then hands over what there is; the
    // outcome is taken once.
    Session take_session(std::chrono::milliseconds wait);

  private:
    void forget_outcome();

    std::mutex session_mutex_;
    std::condition_variable session_changed_;
    Session session_;
    std::uint64_t operations_ = 0;
    std::shared_ptr<platform::Services> platform_;
};

// "16/12/2026 08:05:09 +01:00": local time with its offset from UTC.
std::string local_date(std::time_t when);

// Wakes every 5 seconds and expires the hand-off, until the Core is gone. The setup step
// detaches the thread; tests join it.
void expiry_loop(std::weak_ptr<Core> core, std::shared_ptr<platform::Services> platform);
std::thread start_expiry(const std::shared_ptr<Core>& core);

}  // namespace quorvane::commands
