#pragma once

#include "base/errors.hpp"
#include "base/secure.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The safe-write protocol: nothing is written over a source, and a destination only ever
// changes by an atomic rename of a complete, synced, verified file that lies beside it.
namespace quorvane::filesystem {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

// The path's text; "PATH" when it is not UTF-8 or holds a control character.
Result<std::string> safe_path(const fs::path& path);

// Refuses a destination that is relative, unsafe, in a missing folder, or the source itself.
Status ensure_destination(const fs::path& source, const fs::path& destination);

// Copies everything left to read from one descriptor into another. A failed write gives its
// own errno (a full disk is ENOSPC), where copy_file's sendfile turns a short count into EIO.
Status copy_descriptor(int from, int to);
// Copies a file into a new owner-only file that must not exist yet (nor be a link).
Status copy_to_new(const fs::path& from, const fs::path& to);

// What a write does with a file already at the destination; `replace` only once the user agreed.
enum class Overwrite { refuse, replace };

// An open file descriptor, closed when released.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return fd_; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd`.
    void reset(int fd = -1) noexcept;

  private:
    int fd_;
};

// A file opened to be read, with its size when opened.
struct ReadableFile {
    Descriptor fd;
    std::uintmax_t size = 0;
};
// Opens a file that something else may have placed (in the data folder, say) without waiting
// on a pipe or a device and without following a link as its last component. A link fails as
// ELOOP, anything else that is no regular file as EISDIR would: both through io_error.
Result<ReadableFile> open_regular(const fs::path& path);

class ClosedTemporary;

// An exclusive, owner-only file ".quorvane-XXXXXX.tmp" beside the destination, removed
// when released unless committed.
class Temporary {
  public:
    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&&) = delete;
    ~Temporary();

    const fs::path& path() const { return path_; }
    int fd() const { return fd_; }
    Status write(std::string_view bytes);

  private:
    friend Result<Temporary> temporary(const fs::path&);
    friend Result<Temporary> temporary_named(const fs::path&, std::string_view, std::string_view);
    friend Result<ClosedTemporary> finish_writing(Temporary);
    Temporary(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    fs::path path_;
    int fd_ = -1;
};

// A finished temporary file known by its path; removed when released unless committed.
class ClosedTemporary {
  public:
    ClosedTemporary(ClosedTemporary&& other) noexcept;
    ClosedTemporary& operator=(ClosedTemporary&&) = delete;
    ~ClosedTemporary();

    const fs::path& path() const { return path_; }

  private:
    friend Result<ClosedTemporary> finish_writing(Temporary);
    friend Status commit_closed(ClosedTemporary, const fs::path&, Overwrite);
    explicit ClosedTemporary(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
    bool owned_ = true;
};

Result<Temporary> temporary(const fs::path& destination);
// The same protocol with another prefix and suffix (e.g. ".quorvane-fill-", ".pdf").
Result<Temporary> temporary_named(const fs::path& destination, std::string_view prefix,
                                  std::string_view suffix);
// Flushes data and metadata and closes; a flush error removes the file.
Result<ClosedTemporary> finish_writing(Temporary file);
// Renames into place; when refusing, an existing destination gives "EXISTS".
Status commit_closed(ClosedTemporary file, const fs::path& destination, Overwrite overwrite);
Status commit(Temporary file, const fs::path& destination, Overwrite overwrite);

// An owner-only folder, `prefix` and six random characters (mkdtemp), removed with everything
// in it when released unless it was renamed first.
class TemporaryFolder {
  public:
    TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const fs::path& path() const { return path_; }
    // Renames the folder to `destination`, never replacing anything of that name; the folder
    // is the caller's from then on.
    Status rename_to(const fs::path& destination);

  private:
    friend Result<TemporaryFolder> temporary_folder(const fs::path&, std::string_view);
    explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Inside `parent`: "PATH" when there is none; other failures through io_error.
Result<TemporaryFolder> temporary_folder(const fs::path& parent, std::string_view prefix);
// Inside the system's temporary folder.
Result<TemporaryFolder> system_temporary_folder(std::string_view prefix);

// Whether the folder holding `path` lies at or below `folder` (both made canonical).
Result<bool> inside_directory(const fs::path& path, const fs::path& folder);

// The longest file name, in bytes, that the file systems take.
inline constexpr std::size_t MAX_NAME_BYTES = 255;

// `head`, `stem` and `tail` as one file name of at most MAX_NAME_BYTES: the stem (decoded
// lossily) loses what it must from its end, between two characters; head and tail stay whole.
// Every name the program makes from a name it was given goes through here.
std::string fitted_name(std::string_view head, std::string_view stem, std::string_view tail);

// "report_protected.pdf" for report.pdf, report_unlocked.pdf and report_protected.pdf;
// `head` goes in front ("007_"). The stem is shortened so the whole name fits.
std::string proposed_name(const fs::path& path, std::string_view suffix,
                          std::string_view head = {});
fs::path extension(const fs::path& path, std::string_view ext);

secure::Buffer backup_text(std::string_view name, std::string_view password, std::string_view date);
Status save_backup(const fs::path& destination, const fs::path& protected_path,
                   std::string_view password, std::string_view date, Overwrite overwrite);

// What the unchanged-source check compares.
struct Snapshot {
    std::uintmax_t size = 0;
    timespec modified{};
};
Result<Snapshot> snapshot(const fs::path& source);
// "CHANGED" when size or modification time differ from the snapshot.
Status unchanged(const fs::path& source, const Snapshot& before);

// "DISK_FULL" when the file system holding `written` has no room left, else `failure`. For a
// written file that failed its check when the writer (a child process) may have hit a full
// disk without saying so.
errors::AppError when_full(const fs::path& written, errors::AppError failure);

// What a crash leaves behind. Once a journal is open, every temporary file and folder of this
// process is listed in it (and synced) before it is created, and struck off once it is
// committed or removed. Opening a journal first removes what an earlier run left listed
// there: entries that still exist, are ours by name and owner, and are no symbolic link;
// anything else listed is left alone. A journal still held after `patience` belongs to another
// running instance and is left to it; a killed program's lock lingers only while its last
// children go away. Failures to journal never stop a write.
inline constexpr std::chrono::milliseconds JOURNAL_PATIENCE{5000};
void open_journal(const fs::path& file, std::chrono::milliseconds patience = JOURNAL_PATIENCE);
void close_journal();

// A folder made for a run's outputs (mkdir, so an existing name is "EXISTS"), listed in the
// journal until the run releases it. After a crash the next start removes it only while it is
// still empty and still the very folder made; one holding anything stays.
Status create_output_folder(const fs::path& path);
void release_output_folder(const fs::path& path);

// The canonical form of a path; failures through io_error.
Result<fs::path> canonical(const fs::path& path);

// One file in one state: the same canonical path, device, inode, size, and modification and
// change times to the nanosecond. A write, a rename over it or a touch changes it.
struct FileState {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileState&) const = default;
};
// Nothing when the path names no regular file that can be looked at.
std::optional<FileState> file_state(const fs::path& path);
// The last component as UTF-8 with replacement characters; empty when there is none.
std::string file_name(const fs::path& path);

}  // namespace quorvane::filesystem
