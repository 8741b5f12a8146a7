/*
 * Creates, writes and commits files so that a destination receives its content in one step, and
 * cleans up what a crash leaves behind. Data goes into a temporary in the destination's own
 * folder, is synced, and is then renamed into place; until that succeeds the owning object removes
 * it when it is destroyed. A journal shared by all threads under one mutex lists temporaries
 * before they exist and strikes them once they are gone or committed. open_journal replays the
 * list of an earlier run and sweeps the leftovers, and without an open journal everything else
 * still works. Path, name, backup and change checks complete the set.
 */
#include "base/filesystem.hpp"

#include "base/locale.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

namespace quorvane::filesystem {

using errors::Code;
using errors::fail;

// Returns the path's text unchanged, or PATH when it is not valid UTF-8 or holds a control
// character such as a line break.
Result<std::string> safe_path(const fs::path& path) {
    const std::string& s = path.native();
    if (!text::valid_utf8(s) || text::has_control(s)) return fail(Code::PATH);
    return s;
}

// Every part of the path must exist, links are resolved, and a missing part gives NOT_FOUND.
Result<fs::path> canonical(const fs::path& path) {
    std::error_code ec;
    auto c = fs::canonical(path, ec);
    if (ec) return fail(errors::io_error(ec));
    return c;
}

std::string file_name(const fs::path& path) {
    auto name = path.filename();
    return name.empty() ? std::string() : text::lossy_utf8(name.native());
}

// A file name component: empty, "." and ".." name no file.
static bool names_file(const fs::path& name) {
    return !name.empty() && name != "." && name != "..";
}

// Looks for the source in two ways: by device and inode when something already exists at the
// destination, then by resolved folder and name. The destination's folder must exist; the file
// itself need not.
Status ensure_destination(const fs::path& source, const fs::path& destination) {
    if (!destination.is_absolute()) return fail(Code::PATH);
    QVN_TRY(safe_path(destination));

    struct stat dst {};
    // Follows links, so a symbolic or hard link to the source under another name is recognised.
    // When the call fails, the checks below still apply.
    if (::stat(destination.c_str(), &dst) == 0) {
        struct stat src {};
        if (::stat(source.c_str(), &src) != 0) return fail(errors::last_io_error());
        if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return fail(Code::SAME_FILE);
    }

    auto folder = destination.parent_path();
    auto name = destination.filename();
    if (folder.empty()) return fail(Code::PATH);
    auto canonical_folder = filesystem::canonical(folder);
    if (!canonical_folder) return fail(canonical_folder.error());
    if (!names_file(name)) return fail(Code::PATH);
    auto target = *canonical_folder / name;

    auto canonical_source = filesystem::canonical(source);
    if (!canonical_source) return fail(canonical_source.error());
    // With both folders resolved, "/a/../b/x.pdf" and "/b/x.pdf" compare equal.
    if (*canonical_source == target) return fail(Code::SAME_FILE);
    return {};
}

// ---- the journal of temporaries ----------------------------------------------------------

namespace {

// These letters are stored in the journal and read back by the next run, so changing one would
// orphan the entries already written.
constexpr char FILE_ENTRY = 'F';
constexpr char FOLDER_ENTRY = 'D';
// A folder made for outputs: "<device> <inode> <path>", removed only while empty.
constexpr char OUTPUT_FOLDER_ENTRY = 'O';

// An `fd` of -1 means that no journal is open; note and strike then do nothing. While it is open,
// `live` mirrors the entries that the file still lists. Both members are used only with `lock`
// held.
struct Journal {
    std::mutex lock;
    int fd = -1;
    std::set<std::string> live;  // kind letter followed by the absolute path
};

Journal& journal() {
    static Journal* const instance = new Journal;  // used by any thread until the very end
    return *instance;
}

// The next run may start in another working folder, so entries are stored as absolute paths. Empty
// text means that the path could not be made absolute.
std::string entry_path(const fs::path& path) {
    if (path.is_absolute()) return path.native();
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    return ec ? std::string() : absolute.native();
}

// Goes on after a partial write or an interruption; any other failure ends it without a report, as
// the journal only assists the clean-up.
void append(int fd, const std::string& line) {
    const char* data = line.data();
    std::size_t size = line.size();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Six ASCII letters or digits, the form that random_tag produces.
bool tag_at_end(std::string_view name) {
    if (name.size() < 6) return false;
    for (char c : name.substr(name.size() - 6))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// The names this program gives its temporaries, and nothing else.
bool ours_by_name(char kind, std::string_view name) {
    auto tagged = [&](std::string_view prefix, std::string_view suffix) {
        // The exact length is checked first, which also keeps the cuts below in range.
        // ".quorvane-aB3dE9.tmp" has 10 + 6 + 4 = 20 characters and matches the first pattern.
        if (name.size() != prefix.size() + 6 + suffix.size()) return false;
        if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
        return tag_at_end(name.substr(0, name.size() - suffix.size()));
    };
    if (kind == FILE_ENTRY)
        return tagged(".quorvane-", ".tmp") || tagged(".quorvane-fill-", ".pdf");
    if (tagged(".tmp", "")) return true;
    // "quorvane-staging-<pid>-" and the like, then the tag.
    if (!name.starts_with("quorvane-") || name.size() < 9 + 6 + 1 || !tag_at_end(name))
        return false;
    // For "quorvane-staging-4711-aB3dE9" this is "staging-4711-": the 9 characters of the prefix
    // and the 6 of the tag are cut off. The length test above leaves at least one character here.
    auto middle = name.substr(9, name.size() - 9 - 6);
    if (!middle.ends_with('-')) return false;
    for (char c : middle)
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
            return false;
    return true;
}

// An output folder goes only while it is empty (rmdir refuses any other) and is still the
// very folder that was made, and ours.
void remove_output_folder(const std::string& text) {
    unsigned long long device = 0, inode = 0;
    int used = 0;
    // The %n is not counted in the result, so 2 means that both numbers were read. For "2049 77
    // /home/u/out" `used` becomes 8, where the path starts.
    if (std::sscanf(text.c_str(), "%llu %llu %n", &device, &inode, &used) != 2) return;
    fs::path path(text.substr(static_cast<std::size_t>(used)));
    if (!path.is_absolute() || text::has_control(path.native())) return;
    // Refuses a path with "." or ".." parts, which could lead somewhere other than it seems.
    if (path.lexically_normal() != path) return;
    struct stat st {};
    // lstat does not follow a link, so a link put in the folder's place fails the folder test.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    if (st.st_dev != device || st.st_ino != inode) return;
    ::rmdir(path.c_str());
}

// A journal line alone removes nothing. The path must be absolute and in normal form, its name
// must be one that this program gives, and what is on disk must belong to this user and be of the
// listed kind. An entry that is already gone ends at lstat.
void remove_leftover(char kind, const std::string& text) {
    if (kind == OUTPUT_FOLDER_ENTRY) return remove_output_folder(text);
    fs::path path(text);
    if (!path.is_absolute() || text::has_control(text)) return;
    for (const auto& part : path.relative_path())
        if (!names_file(part)) return;
    if (path.lexically_normal() != path) return;
    if (!ours_by_name(kind, path.filename().native())) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
    if (kind == FILE_ENTRY && S_ISREG(st.st_mode)) {
        ::unlink(path.c_str());
    } else if (kind == FOLDER_ENTRY && S_ISDIR(st.st_mode)) {
        std::error_code ignored;
        fs::remove_all(path, ignored);  // links inside are removed, never followed
    }
}

// Listed and synced before the temporary exists; a file inside a listed folder goes with it.
void note(char kind, const fs::path& path) {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    if (j.fd < 0) return;
    std::string key = entry_path(path);
    // A line break would split the entry into two records.
    if (key.empty() || key.find('\n') != std::string::npos) return;
    // Walks up to the root: while "/tmp/.tmpaB3dE9" is listed as a folder, a file at any depth
    // inside it gets no line of its own.
    for (fs::path up = fs::path(key).parent_path(); up.has_relative_path(); up = up.parent_path())
        if (j.live.count(FOLDER_ENTRY + up.native())) return;
    // A file's record reads "+F/home/u/.quorvane-aB3dE9.tmp"; strike writes the same text with "-"
    // in front.
    std::string line = '+' + (kind + key) + '\n';
    append(j.fd, line);
    ::fdatasync(j.fd);
    j.live.insert(kind + key);
}

// Call it only once the temporary is removed or renamed, since a crash in between must still find
// it listed.
void strike(char kind, const fs::path& path) {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    if (j.fd < 0) return;
    std::string key = kind + entry_path(path);
    // Covers what note left out, such as a file inside a listed folder: nothing was written, so
    // nothing is struck.
    if (j.live.erase(key) == 0) return;
    if (j.live.empty()) {
        ::ftruncate(j.fd, 0);  // nothing pending: the journal starts over
    } else {
        // Not synced: if this line is lost, the next run looks for a temporary that is already
        // gone and finds nothing.
        append(j.fd, '-' + key + '\n');
    }
}

// The lock belongs to the open file, and so to every copy of its descriptor: a program killed
// a moment ago may still have children that hold one (cloned and not yet exec'd, or dying of
// the parent-death signal), and its lock goes only with the last of them. A running instance
// holds it for as long as it runs, so the wait is bounded.
bool lock_journal(int fd, std::chrono::milliseconds patience) {
    // The steady clock keeps the wait right when the system time is changed. At least one attempt
    // is made, even with a patience of zero.
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // Only a lock held elsewhere is worth waiting for; any other error gives up at once.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) return false;
        timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

// Each early return leaves `fd` at -1, so the program goes on without a journal. The mutex is held
// throughout, so a thread that makes a temporary meanwhile waits until the sweep is over.
void open_journal(const fs::path& file, std::chrono::milliseconds patience) {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    // Closed before the file is opened again: the lock belongs to the old descriptor and would
    // otherwise block this very call until its patience ran out.
    if (j.fd >= 0) ::close(j.fd);
    j.fd = -1;
    j.live.clear();

    // Close-on-exec keeps the descriptor, and the lock with it, out of programs started later. A
    // link in the journal's place is not followed.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // Held while the program runs: a second running instance neither sweeps the first one's
    // temporaries away nor lists its own there.
    if (!lock_journal(fd, patience)) {
        ::close(fd);
        return;
    }
    struct stat st {};
    // 16 MiB. A larger journal is not replayed; it is only emptied below.
    constexpr off_t limit = 16 << 20;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    std::string content;
    if (st.st_size <= limit) {
        content.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < content.size()) {
            ssize_t n = ::pread(fd, content.data() + got, content.size() - got, off_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Only the bytes that were read are replayed, should the file end sooner than its size
        // said.
        content.resize(got);
    }
    // Replayed in order: what is still listed was never committed or removed.
    std::set<std::string> left;
    std::string_view rest = content;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        if (end == std::string_view::npos) break;  // a line cut by the crash
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        // The shortest useful line is a sign, a kind letter and one more character; shorter lines
        // and unknown kinds are skipped.
        if (line.size() < 3 ||
            (line[1] != FILE_ENTRY && line[1] != FOLDER_ENTRY && line[1] != OUTPUT_FOLDER_ENTRY))
            continue;
        // "+F/a" followed by "-F/a" leaves nothing, and a path listed twice is kept once.
        if (line[0] == '+')
            left.emplace(line.substr(1));
        else if (line[0] == '-')
            left.erase(std::string(line.substr(1)));
    }
    // Folders last: a file listed inside one is removed on its own first.
    for (const auto& entry : left)
        if (entry[0] == FILE_ENTRY) remove_leftover(entry[0], entry.substr(1));
    for (const auto& entry : left)
        if (entry[0] == FOLDER_ENTRY) remove_leftover(entry[0], entry.substr(1));
    // Output folders after the temporaries that were inside them.
    for (const auto& entry : left)
        if (entry[0] == OUTPUT_FOLDER_ENTRY) remove_leftover(entry[0], entry.substr(1));

    // Emptied only after the sweep, so a crash during the sweep leaves the list for the next
    // start.
    if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    ::fdatasync(fd);
    // Append mode makes each later line land at the current end, also after strike has cut the
    // file back to zero.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
        ::close(fd);
        return;
    }
    // Set last: from here on note and strike write to the journal.
    j.fd = fd;
}

// Closing gives up the lock. Entries that are still live stay in the file, and the next
// open_journal sweeps them.
void close_journal() {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    if (j.fd >= 0) ::close(j.fd);
    j.fd = -1;
    j.live.clear();
}

// ---- output folders -----------------------------------------------------------------------

Status create_output_folder(const fs::path& path) {
    // An ordinary mode, narrowed by the umask, because the user keeps this folder. One that
    // already exists fails with EXISTS and is not listed.
    if (::mkdir(path.c_str(), 0777) != 0) return fail(errors::last_io_error());
    // Listed once it exists: a crash before that leaves an empty folder, never a listing of
    // one that someone else made.
    struct stat st {};
    std::string where = entry_path(path);
    // The folder exists by now, so being unable to list it is no failure of the call.
    if (::lstat(path.c_str(), &st) != 0 || where.empty() || where.find('\n') != where.npos)
        return {};
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    if (j.fd < 0) return {};
    // Device and inode go in with the path, so the sweep can tell this folder from a later one of
    // the same name. A key reads "O2049 77 /home/u/out".
    std::string key = OUTPUT_FOLDER_ENTRY + std::to_string(st.st_dev) + ' ' +
                      std::to_string(st.st_ino) + ' ' + where;
    append(j.fd, '+' + key + '\n');
    ::fdatasync(j.fd);
    j.live.insert(std::move(key));
    return {};
}

// Takes the folder off the list, so the next start leaves it alone even when it is empty. The
// search goes by path, because device and inode are known only from the stored key.
void release_output_folder(const fs::path& path) {
    Journal& j = journal();
    std::lock_guard guard(j.lock);
    if (j.fd < 0) return;
    const std::string where = entry_path(path);
    for (auto it = j.live.begin(); it != j.live.end(); ++it) {
        int used = 0;
        unsigned long long device = 0, inode = 0;
        // The scan starts after the kind letter and `used` counts from there, hence the added 1 in
        // the comparison.
        if ((*it)[0] != OUTPUT_FOLDER_ENTRY ||
            std::sscanf(it->c_str() + 1, "%llu %llu %n", &device, &inode, &used) != 2 ||
            it->compare(1 + static_cast<std::size_t>(used), std::string::npos, where) != 0)
            continue;
        // Copied first, because erase destroys the string that `it` points to and the "-" line
        // still needs it.
        std::string key = *it;
        j.live.erase(it);
        if (j.live.empty())
            ::ftruncate(j.fd, 0);
        else
            append(j.fd, '-' + key + '\n');
        return;
    }
}

// ---- temporary files --------------------------------------------------------------------

static Result<std::string> random_tag() {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    while (tag.size() < 6) {
        unsigned char bytes[16];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            return fail(Code::RANDOM);
        // 248 is 4 times 62; the bytes from 248 up are dropped, or the first eight letters would
        // come up more often. A byte of 200 gives 200 % 62 = 14, the letter "O".
        for (unsigned char b : bytes)
            if (b < 248 && tag.size() < 6) tag.push_back(alphabet[b % 62]);
    }
    return tag;
}

Result<Temporary> temporary_named(const fs::path& destination, std::string_view prefix,
                                  std::string_view suffix) {
    // The temporary sits beside the destination, so the later rename stays within one file system.
    auto folder = destination.parent_path();
    if (folder.empty()) return fail(Code::PATH);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto tag = random_tag();
        if (!tag) return fail(tag.error());
        fs::path candidate = folder / (std::string(prefix) + *tag + std::string(suffix));
        note(FILE_ENTRY, candidate);
        // O_EXCL makes an existing name fail, so nobody else's file is ever opened or cut.
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // The umask may only narrow 0600; enforce it for files that keep this mode.
            ::fchmod(fd, 0600);
            return Temporary(std::move(candidate), fd);
        }
        // Saved at once, as strike makes system calls that may change errno.
        int error = errno;
        strike(FILE_ENTRY, candidate);
        // Only a name already taken is worth another tag; after 100 of those the answer is EXISTS.
        if (error != EEXIST) return fail(errors::io_error(error));
    }
    return fail(Code::EXISTS);
}

Result<Temporary> temporary(const fs::path& destination) {
    return temporary_named(destination, ".quorvane-", ".tmp");
}

// The source is left with no descriptor and no path, so its destructor touches nothing.
Temporary::Temporary(Temporary&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.path_.clear();
}

// Removes a file that was never finished. finish_writing clears both members, so a file it has
// handed on is left alone here.
Temporary::~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    strike(FILE_ENTRY, path_);
}

Status Temporary::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errors::last_io_error());
        }
        // A write may take only part of the data; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Copies from the current position of `from` to its end and closes neither descriptor.
Status copy_descriptor(int from, int to) {
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errors::last_io_error());
        if (n == 0) return {};
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, chunk + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail(errors::last_io_error());
            done += w;
        }
    }
}

Result<ReadableFile> open_regular(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. A link as the last part of the path is refused.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0) return fail(errors::last_io_error());
    struct stat st {};
    // Asks the open descriptor, not the path, so type and size belong to the file that will be
    // read, even if the name is reused meanwhile.
    if (::fstat(fd.get(), &st) != 0) return fail(errors::last_io_error());
    if (!S_ISREG(st.st_mode)) return fail(errors::io_error(EISDIR));
    return ReadableFile{std::move(fd), static_cast<std::uintmax_t>(st.st_size)};
}

Status copy_to_new(const fs::path& from, const fs::path& to) {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return fail(errors::last_io_error());
    Descriptor target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (target.get() < 0) return fail(errors::last_io_error());
    QVN_TRY(copy_descriptor(source.get(), target.get()));
    // Released first, so that the Descriptor does not close the number a second time. The result
    // matters because some file systems report a failed write only on closing.
    if (::close(target.release()) != 0) return fail(errors::last_io_error());
    return {};
}

ClosedTemporary::ClosedTemporary(ClosedTemporary&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_) {
    // Ownership moves with the flag, so just one of the two objects removes the file.
    other.owned_ = false;
}

ClosedTemporary::~ClosedTemporary() {
    if (!owned_ || path_.empty()) return;
    ::unlink(path_.c_str());
    strike(FILE_ENTRY, path_);
}

Result<ClosedTemporary> finish_writing(Temporary file) {
    int fd = file.fd_;
    // Taken out of `file` first, or its destructor would close the same number again on the error
    // paths.
    file.fd_ = -1;
    // Synced before any rename, so that after a power cut the final name does not stand for data
    // that never reached the disk.
    bool synced = ::fsync(fd) == 0;
    // Kept aside because close may overwrite errno, and the sync error is the one reported first.
    int sync_errno = errno;
    bool closed = ::close(fd) == 0;
    int close_errno = errno;
    if (!synced) return fail(errors::io_error(sync_errno));  // `file` removes the path
    if (!closed) return fail(errors::io_error(close_errno));
    ClosedTemporary closed_file(std::move(file.path_));
    // `closed_file` owns the path now; a path left here would have the destructor unlink the
    // finished file.
    file.path_.clear();
    return closed_file;
}

static void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename already happened; a failure here changes nothing we can report
    ::close(fd);
}

// Until `owned_` is cleared, each failing return destroys `file` and with it the temporary.
Status commit_closed(ClosedTemporary file, const fs::path& destination, Overwrite overwrite) {
    if (overwrite == Overwrite::replace) {
        if (::rename(file.path_.c_str(), destination.c_str()) != 0)
            return fail(errors::last_io_error());
    } else if (::renameat2(AT_FDCWD, file.path_.c_str(), AT_FDCWD, destination.c_str(),
                           RENAME_NOREPLACE) != 0) {
        // These two mean that the call or its flag is not supported; an existing destination gives
        // EEXIST and is reported.
        if (errno != EINVAL && errno != ENOSYS) return fail(errors::last_io_error());
        // File systems without the exclusive rename: a hard link fails on an existing name too.
        if (::link(file.path_.c_str(), destination.c_str()) != 0)
            return fail(errors::last_io_error());
        ::unlink(file.path_.c_str());
    }
    // The temporary's name is gone by now, so the destructor must not remove or strike it again.
    file.owned_ = false;
    strike(FILE_ENTRY, file.path_);
    sync_folder(destination.parent_path());
    return {};
}

// Both steps take the file by value, so a failure in either one removes the temporary and leaves
// the destination as it was.
Status commit(Temporary file, const fs::path& destination, Overwrite overwrite) {
    auto closed = finish_writing(std::move(file));
    if (!closed) return fail(closed.error());
    return commit_closed(std::move(*closed), destination, overwrite);
}

// ---- descriptors and temporary folders ---------------------------------------------------

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
}

void Descriptor::reset(int fd) noexcept {
    // Resetting to the descriptor already held must not close it.
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

Result<TemporaryFolder> temporary_folder(const fs::path& parent, std::string_view prefix) {
    if (parent.empty()) return fail(Code::PATH);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto tag = random_tag();
        if (!tag) return fail(tag.error());
        fs::path candidate = parent / (std::string(prefix) + *tag);
        // Listed before mkdir, in the same order as for files, so a crash between the two leaves a
        // line without a folder rather than an unlisted folder.
        note(FOLDER_ENTRY, candidate);
        // Owner-only while it is filled: it holds copies of confidential documents.
        if (::mkdir(candidate.c_str(), 0700) == 0) return TemporaryFolder(std::move(candidate));
        int error = errno;
        strike(FOLDER_ENTRY, candidate);
        if (error != EEXIST) return fail(errors::io_error(error));
    }
    return fail(Code::EXISTS);
}

Result<TemporaryFolder> system_temporary_folder(std::string_view prefix) {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) return fail(errors::io_error(ec));
    return temporary_folder(base, prefix);
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        // `old` takes over the folder held so far, and its destructor removes that folder at the
        // end of this block.
        TemporaryFolder old(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    // Empty after rename_to or a move: the folder now belongs elsewhere.
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    strike(FOLDER_ENTRY, path_);
}

// Renames a folder without ever replacing what is at `to`.
static Status rename_folder(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail(errors::last_io_error());
    // Without the exclusive rename: claim the name with an exclusive mkdir, then rename onto
    // that empty folder, which a folder someone filled meanwhile would refuse.
    if (::mkdir(to.c_str(), 0700) != 0) return fail(errors::last_io_error());
    // A rename of a folder may replace an empty folder, which is what the mkdir above has just
    // made.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved before the rmdir that gives the claimed name back.
        int e = errno;
        ::rmdir(to.c_str());
        return fail(errors::io_error(e));
    }
    return {};
}

Status TemporaryFolder::rename_to(const fs::path& destination) {
    // On failure `path_` keeps its value, so the destructor still removes the folder.
    QVN_TRY(rename_folder(path_, destination));
    // Needs `path_` to find the entry, so it comes before the clear.
    strike(FOLDER_ENTRY, path_);
    path_.clear();
    sync_folder(destination.parent_path());
    return {};
}

// ---- paths and names --------------------------------------------------------------------

Result<bool> inside_directory(const fs::path& path, const fs::path& folder) {
    // Only the parent is resolved, so the file itself need not exist yet.
    auto parent = path.parent_path();
    if (parent.empty()) return fail(Code::PATH);
    auto a = filesystem::canonical(parent);
    if (!a) return fail(a.error());
    auto b = filesystem::canonical(folder);
    if (!b) return fail(b.error());
    auto it = a->begin();
    // Compared part by part, so "/home/ab/x" is not taken to be inside "/home/a", as a comparison
    // of text would have it. A file directly in the folder counts as inside, and so does one
    // further down.
    for (const auto& part : *b) {
        if (it == a->end() || *it != part) return false;
        ++it;
    }
    return true;
}

std::string fitted_name(std::string_view head, std::string_view stem, std::string_view tail) {
    const std::size_t fixed = head.size() + tail.size();
    // Only the stem gives way: head and tail are kept whole, and when they fill the limit by
    // themselves the stem gets no room. The test also keeps the unsigned subtraction from wrapping
    // round.
    const std::size_t room = fixed < MAX_NAME_BYTES ? MAX_NAME_BYTES - fixed : 0;
    return std::string(head) + text::cut_to_bytes(stem, room) + std::string(tail);
}

// With an empty head, "report_protected.pdf" and the suffix "unlocked.pdf" give
// "report_unlocked.pdf". The old marker, 10 or 9 characters long, is taken off so that markers do
// not pile up; just one is removed.
std::string proposed_name(const fs::path& path, std::string_view suffix, std::string_view head) {
    std::string stem = path.has_filename() ? text::lossy_utf8(path.stem().native()) : "";
    if (stem.ends_with("_protected"))
        stem.resize(stem.size() - 10);
    else if (stem.ends_with("_unlocked"))
        stem.resize(stem.size() - 9);
    return fitted_name(head, stem, "_" + std::string(suffix));
}

// Folds only A to Z, so the result does not depend on the locale.
static bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// `ext` comes without its dot. With "pdf", "a.PDF" is returned untouched, while "a.txt" and "a"
// both become "a.pdf".
fs::path extension(const fs::path& path, std::string_view ext) {
    auto current = path.extension().native();
    if (!current.empty() && iequals_ascii(std::string_view(current).substr(1), ext)) return path;
    fs::path out = path;
    out.replace_extension(std::string(ext));
    return out;
}

// ---- password backup --------------------------------------------------------------------

secure::Buffer backup_text(std::string_view name, std::string_view password,
                           std::string_view date) {
    auto texts = locale::dialogs();
    std::string_view tpl = texts.backup_template;
    secure::Buffer out;
    // A single pass over the template: inserted text is not scanned again, so a password that
    // contains "{date}" is written as it stands.
    for (std::size_t i = 0; i < tpl.size();) {
        auto rest = tpl.substr(i);
        if (rest.starts_with("{name}")) {
            out.append(name);
            i += 6;
        } else if (rest.starts_with("{password}")) {
            out.append(password);
            i += 10;
        } else if (rest.starts_with("{date}")) {
            out.append(date);
            i += 6;
        } else {
            // Copy one whole character so a multibyte sequence is never split.
            std::size_t next = i;
            // Moves `next` past one character; the bytes from `i` up to it are copied as they are.
            text::next_code_point(tpl, next);
            out.append(tpl.substr(i, next - i));
            i = next;
        }
    }
    return out;
}

Status save_backup(const fs::path& destination, const fs::path& protected_path,
                   std::string_view password, std::string_view date, Overwrite overwrite) {
    // Comes before anything is written, so the backup cannot take the place of the protected file,
    // not even through a link.
    QVN_TRY(ensure_destination(protected_path, destination));
    // Only the file's name goes into the text, not its folder.
    secure::Buffer content = backup_text(file_name(protected_path), password, date);
    auto file = temporary(destination);
    if (!file) return fail(file.error());
    QVN_TRY(file->write(content.view()));
    return commit(std::move(*file), destination, overwrite);
}

// ---- full disks ---------------------------------------------------------------------------

errors::AppError when_full(const fs::path& written, errors::AppError failure) {
    // Called after a failure: it returns DISK_FULL when the folder's file system looks full, and
    // otherwise the failure it was given, also when the file system cannot be asked.
    auto folder = written.parent_path();
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0) return failure;
    // Less than a megabyte left, or no inode: what a writer that got ENOSPC leaves.
    const auto available = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
    // Some file systems report no inode total at all; a zero there does not mean that none are
    // left.
    const bool no_inode = st.f_files > 0 && st.f_favail == 0;
    // 200 free blocks of 4096 bytes are 819,200, less than the 1,048,576 asked for, so that counts
    // as full.
    if (available < (1u << 20) || no_inode) return errors::AppError(Code::DISK_FULL);
    return failure;
}

// ---- unchanged-source check -------------------------------------------------------------

Result<Snapshot> snapshot(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(errors::last_io_error());
    return Snapshot{static_cast<std::uintmax_t>(st.st_size), st.st_mtim};
}

// A source that has disappeared returns the error of stat, not CHANGED.
Status unchanged(const fs::path& source, const Snapshot& before) {
    auto now = snapshot(source);
    if (!now) return fail(now.error());
    // Compared down to the nanosecond, so a rewrite within the same second that keeps the size
    // still shows where the file system stores such times.
    if (now->size != before.size || now->modified.tv_sec != before.modified.tv_sec ||
        now->modified.tv_nsec != before.modified.tv_nsec)
        return fail(Code::CHANGED);
    return {};
}

// No value for a path that is missing, is a broken link or leads to something other than a regular
// file.
std::optional<FileState> file_state(const fs::path& path) {
    auto resolved = filesystem::canonical(path);
    if (!resolved) return std::nullopt;
    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto ns = [](const timespec& t) {
        // Widened before multiplying; 2 seconds and 5 nanoseconds give 2,000,000,005.
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    // Holds the resolved path, so two links to one file give the same state. The change time is
    // included because it also moves when a program sets the modification time back.
    return FileState{resolved->native(),
                     static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size),
                     ns(st.st_mtim),
                     ns(st.st_ctim)};
}

}  // namespace quorvane::filesystem
