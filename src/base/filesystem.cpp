#include "base/filesystem.hpp"

#include "base/locale.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorvane::filesystem {

using errors::Code;
using errors::fail;

Result<std::string> safe_path(const fs::path& path) {
    const std::string& s = path.native();
    if (!text::valid_utf8(s) || text::has_control(s)) return fail(Code::PATH);
    return s;
}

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

Status ensure_destination(const fs::path& source, const fs::path& destination) {
    if (!destination.is_absolute()) return fail(Code::PATH);
    QVN_TRY(safe_path(destination));

    struct stat dst {};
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
    if (*canonical_source == target) return fail(Code::SAME_FILE);
    return {};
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
        for (unsigned char b : bytes)
            if (b < 248 && tag.size() < 6) tag.push_back(alphabet[b % 62]);
    }
    return tag;
}

Result<Temporary> temporary_named(const fs::path& destination, std::string_view prefix,
                                  std::string_view suffix) {
    auto folder = destination.parent_path();
    if (folder.empty()) return fail(Code::PATH);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto tag = random_tag();
        if (!tag) return fail(tag.error());
        fs::path candidate = folder / (std::string(prefix) + *tag + std::string(suffix));
        int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // The umask may only narrow 0600; enforce it for files that keep this mode.
            ::fchmod(fd, 0600);
            return Temporary(std::move(candidate), fd);
        }
        if (errno != EEXIST) return fail(errors::last_io_error());
    }
    return fail(Code::EXISTS);
}

Result<Temporary> temporary(const fs::path& destination) {
    return temporary_named(destination, ".quorvane-", ".tmp");
}

Temporary::Temporary(Temporary&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.fd_ = -1;
    other.path_.clear();
}

Temporary::~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
}

Status Temporary::write(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errors::last_io_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

ClosedTemporary::ClosedTemporary(ClosedTemporary&& other) noexcept
    : path_(std::move(other.path_)), owned_(other.owned_) {
    other.owned_ = false;
}

ClosedTemporary::~ClosedTemporary() {
    if (owned_ && !path_.empty()) ::unlink(path_.c_str());
}

Result<ClosedTemporary> finish_writing(Temporary file) {
    int fd = file.fd_;
    file.fd_ = -1;
    bool synced = ::fsync(fd) == 0;
    int sync_errno = errno;
    bool closed = ::close(fd) == 0;
    int close_errno = errno;
    if (!synced) return fail(errors::io_error(sync_errno));  // `file` removes the path
    if (!closed) return fail(errors::io_error(close_errno));
    ClosedTemporary closed_file(std::move(file.path_));
    file.path_.clear();
    return closed_file;
}

static void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename already happened; a failure here changes nothing we can report
    ::close(fd);
}

Status commit_closed(ClosedTemporary file, const fs::path& destination, Overwrite overwrite) {
    if (overwrite == Overwrite::replace) {
        if (::rename(file.path_.c_str(), destination.c_str()) != 0)
            return fail(errors::last_io_error());
    } else if (::renameat2(AT_FDCWD, file.path_.c_str(), AT_FDCWD, destination.c_str(),
                           RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail(errors::last_io_error());
        // File systems without the exclusive rename: a hard link fails on an existing name too.
        if (::link(file.path_.c_str(), destination.c_str()) != 0)
            return fail(errors::last_io_error());
        ::unlink(file.path_.c_str());
    }
    file.owned_ = false;
    sync_folder(destination.parent_path());
    return {};
}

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
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

Result<TemporaryFolder> temporary_folder(const fs::path& parent, std::string_view prefix) {
    if (parent.empty()) return fail(Code::PATH);
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
    if (!::mkdtemp(pattern.data())) return fail(errors::last_io_error());
    return TemporaryFolder(fs::path(std::move(pattern)));
}

Result<TemporaryFolder> system_temporary_folder(std::string_view prefix) {
    std::error_code ec;
    auto base = fs::temp_directory_path(ec);
    if (ec) return fail(errors::io_error(ec));
    return temporary_folder(base, prefix);
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
    if (this != &other) {
        TemporaryFolder old(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Renames a folder without ever replacing what is at `to`.
static Status rename_folder(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return fail(errors::last_io_error());
    // Without the exclusive rename: claim the name with an exclusive mkdir, then rename onto
    // that empty folder, which a folder someone filled meanwhile would refuse.
    if (::mkdir(to.c_str(), 0700) != 0) return fail(errors::last_io_error());
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int e = errno;
        ::rmdir(to.c_str());
        return fail(errors::io_error(e));
    }
    return {};
}

Status TemporaryFolder::rename_to(const fs::path& destination) {
    QVN_TRY(rename_folder(path_, destination));
    path_.clear();
    sync_folder(destination.parent_path());
    return {};
}

// ---- paths and names --------------------------------------------------------------------

Result<bool> inside_directory(const fs::path& path, const fs::path& folder) {
    auto parent = path.parent_path();
    if (parent.empty()) return fail(Code::PATH);
    auto a = filesystem::canonical(parent);
    if (!a) return fail(a.error());
    auto b = filesystem::canonical(folder);
    if (!b) return fail(b.error());
    auto it = a->begin();
    for (const auto& part : *b) {
        if (it == a->end() || *it != part) return false;
        ++it;
    }
    return true;
}

std::string proposed_name(const fs::path& path, std::string_view suffix) {
    std::string stem = path.has_filename() ? text::lossy_utf8(path.stem().native()) : "";
    if (stem.ends_with("_protected"))
        stem.resize(stem.size() - 10);
    else if (stem.ends_with("_unlocked"))
        stem.resize(stem.size() - 9);
    return stem + "_" + std::string(suffix);
}

static bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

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
            text::next_code_point(tpl, next);
            out.append(tpl.substr(i, next - i));
            i = next;
        }
    }
    return out;
}

Status save_backup(const fs::path& destination, const fs::path& protected_path,
                   std::string_view password, std::string_view date, Overwrite overwrite) {
    QVN_TRY(ensure_destination(protected_path, destination));
    secure::Buffer content = backup_text(file_name(protected_path), password, date);
    auto file = temporary(destination);
    if (!file) return fail(file.error());
    QVN_TRY(file->write(content.view()));
    return commit(std::move(*file), destination, overwrite);
}

// ---- unchanged-source check -------------------------------------------------------------

Result<Snapshot> snapshot(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return fail(errors::last_io_error());
    return Snapshot{static_cast<std::uintmax_t>(st.st_size), st.st_mtim};
}

Status unchanged(const fs::path& source, const Snapshot& before) {
    auto now = snapshot(source);
    if (!now) return fail(now.error());
    if (now->size != before.size || now->modified.tv_sec != before.modified.tv_sec ||
        now->modified.tv_nsec != before.modified.tv_nsec)
        return fail(Code::CHANGED);
    return {};
}

}  // namespace quorvane::filesystem
