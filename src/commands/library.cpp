#include "commands/library.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

namespace {
Guarded<std::vector<fs::path>>& opened() {
    static Guarded<std::vector<fs::path>> queue;
    return queue;
}

bool pdf_extension(const fs::path& p) {
    const std::string ext = p.extension().string();
    if (ext.size() != 4) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(ext[1]) == 'p' && lower(ext[2]) == 'd' && lower(ext[3]) == 'f';
}

// Copies through a temporary beside the destination, so a failed copy never leaves a
// truncated document in the library.
Status copy_into(const fs::path& source, const fs::path& destination) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return fail(errors::last_io_error());
    filesystem::Descriptor closer(in);
    struct stat st {};
    if (::fstat(in, &st) != 0) return fail(errors::last_io_error());
    if (!S_ISREG(st.st_mode)) return fail(Code::INVALID_PDF);
    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    QVN_TRY(filesystem::copy_descriptor(in, temp->fd()));
    return filesystem::commit(std::move(*temp), destination, filesystem::Overwrite::refuse);
}

// Beside each received copy, the name the file had when it was handed over and when that
// was, so the library can show a name the user knows while the copy keeps its own.
fs::path record_of(const fs::path& copy) {
    fs::path record = copy;
    record.replace_extension(".json");
    return record;
}

bool received_copy(const fs::path& p) {
    return pdf_extension(p) && filesystem::file_name(p).starts_with("received_");
}

std::string utc_text(std::time_t when) {
    std::tm tm{};
    if (!::gmtime_r(&when, &tm)) return {};
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

// Best effort: without its record a copy is still listed, under its own name.
void write_record(const fs::path& copy, const std::string& name, std::time_t when) {
    nlohmann::ordered_json record = {{"name", name}, {"received", utc_text(when)}};
    auto temp = filesystem::temporary(record_of(copy));
    if (!temp) return;
    if (!temp->write(record.dump())) return;
    (void)filesystem::commit(std::move(*temp), record_of(copy), filesystem::Overwrite::replace);
}

std::optional<Received> read_record(const fs::path& copy) {
    // Anything can leave a file under a record's name: a pipe is never waited on, a link never
    // followed, and nothing larger than a record is read.
    constexpr std::size_t limit = 64 * 1024;
    auto file = filesystem::open_regular(record_of(copy));
    if (!file || file->size > limit) return std::nullopt;
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file->fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return std::nullopt;
    bytes.resize(got);
    auto record = nlohmann::json::parse(bytes, nullptr, false);
    if (!record.is_object()) return std::nullopt;
    auto name = record.find("name");
    auto received = record.find("received");
    if (name == record.end() || !name->is_string() || received == record.end() ||
        !received->is_string())
        return std::nullopt;
    std::string shown = text::lossy_utf8(name->get<std::string>());
    if (shown.empty()) return std::nullopt;
    return Received{std::move(shown), received->get<std::string>()};
}

void walk(const fs::path& folder, int depth, std::vector<LibraryEntry>& out) {
    if (depth > 3) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        std::error_code kind;
        if (entry.is_directory(kind)) {
            walk(entry.path(), depth + 1, out);
            continue;
        }
        if (!pdf_extension(entry.path())) continue;
        std::error_code size_ec;
        auto size = entry.file_size(size_ec);
        if (size_ec) continue;
        LibraryEntry item;
        item.info.path = text::lossy_utf8(entry.path().native());
        item.info.name = filesystem::file_name(entry.path());
        item.info.size = size;
        if (received_copy(entry.path())) item.received = read_record(entry.path());
        out.push_back(std::move(item));
    }
}

Result<fs::path> documents_folder(platform::Services& platform) {
    auto data = platform.data_dir();
    if (!data) return fail(Code::ACCESS);
    return *data / "documents";
}

enum class Accepted { any_file, pdf_only };

Status mobile_checks(platform::Services& platform, const std::string& path, Accepted accepted) {
    auto data = platform.data_dir();
    auto cache = platform.cache_dir();
    if (!data || !cache) return fail(Code::ACCESS);
    auto canonical = filesystem::canonical(path);
    if (!canonical) return fail(canonical.error());
    bool inside = false;
    for (const fs::path& folder : {*data / "documents", *cache / "exports"}) {
        auto root = filesystem::canonical(folder);
        if (!root) continue;
        auto a = canonical->begin();
        bool prefix = true;
        for (const auto& part : *root) {
            if (a == canonical->end() || *a != part) {
                prefix = false;
                break;
            }
            ++a;
        }
        inside = inside || prefix;
    }
    if (!inside) return fail(Code::ACCESS);
    std::error_code ec;
    if (!fs::is_regular_file(*canonical, ec)) return fail(Code::ACCESS);
    if (accepted == Accepted::pdf_only && !pdf_extension(*canonical)) return fail(Code::ACCESS);
    return fail(Code::MOBILE);
}

// A PDF of the library itself, held by its folder and its own name: never a file elsewhere,
// nor one reached through the exports folder, nor what a link in the library points to.
struct LibraryFile {
    filesystem::Descriptor folder;
    fs::path name;
};

Result<LibraryFile> library_pdf(platform::Services& platform, const std::string& path) {
    const fs::path given(path);
    if (!given.is_absolute() || path.size() > PATH_MAX) return fail(Code::PATH);
    auto folder = documents_folder(platform);
    if (!folder) return fail(folder.error());
    std::error_code ec;
    const fs::path parent = fs::canonical(given.parent_path(), ec);
    if (ec) return fail(ec == std::errc::filename_too_long ? Code::PATH : errors::io_error(ec));
    auto root = filesystem::canonical(*folder);
    if (!root) return fail(Code::ACCESS);
    auto a = parent.begin();
    for (const auto& part : *root) {
        if (a == parent.end() || *a != part) return fail(Code::ACCESS);
        ++a;
    }
    const fs::path name = given.filename();
    if (name.empty() || name == "." || name == "..") return fail(Code::ACCESS);
    filesystem::Descriptor dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(errors::last_io_error());
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno == ENAMETOOLONG ? Code::PATH : errors::last_io_error());
    if (!S_ISREG(st.st_mode) || !pdf_extension(name)) return fail(Code::ACCESS);
    return LibraryFile{std::move(dir), name};
}
}  // namespace

void queue_opened(std::vector<fs::path> paths) {
    auto queue = opened().lock();
    if (!queue) return;
    for (auto& p : paths) (*queue)->push_back(std::move(p));
}

Result<std::string> uuid_v4() {
    unsigned char b[16];
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return fail(Code::RANDOM);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return std::string(text);
}

Result<std::optional<LibraryEntry>> take_opened_pdf(Core& core) {
    auto folder = documents_folder(core.platform());
    if (!folder) return fail(folder.error());
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail(errors::io_error(ec));
    auto id = uuid_v4();
    if (!id) return fail(id.error());
    const fs::path destination = *folder / ("received_" + *id + ".pdf");

    fs::path source;
    {
        auto queue = opened().lock();
        if (!queue) return fail(Code::BUSY);
        if ((*queue)->empty()) return std::optional<LibraryEntry>();
        source = std::move((*queue)->back());
        (*queue)->pop_back();
    }
    // A refusal names the file as it was handed over, never the copy: the user may have
    // handed over several at once.
    const std::string name = filesystem::file_name(source);
    // The record goes first, so a listing never finds the copy without it.
    write_record(destination, name, core.platform().clock().wall_now());
    if (auto copied = copy_into(source, destination); !copied) {
        fs::remove(record_of(destination), ec);
        // Not a regular file is no PDF; every other failure is the file system's.
        return fail(errors::AppError(copied.error().code, name));
    }
    auto info = core.engine.inspect(destination);
    if (!info) {
        fs::remove(destination, ec);
        fs::remove(record_of(destination), ec);
        auto refused = info.error();
        refused.file = name;
        return fail(std::move(refused));
    }
    // As the listing will show it: the copy keeps its own name, the user sees the one it came with.
    return std::optional<LibraryEntry>(LibraryEntry{std::move(*info), read_record(destination)});
}

std::optional<std::string> received_name(const fs::path& copy) {
    if (!received_copy(copy)) return std::nullopt;
    auto record = read_record(copy);
    if (!record) return std::nullopt;
    return std::move(record->name);
}

void to_json(nlohmann::ordered_json& out, const LibraryEntry& entry) {
    pdf::to_json(out, entry.info);
    if (entry.received)
        out["received"] = {{"name", entry.received->name}, {"at", entry.received->at}};
}

Result<std::vector<LibraryEntry>> local_documents(platform::Services& platform) {
    auto folder = documents_folder(platform);
    if (!folder) return fail(folder.error());
    std::vector<LibraryEntry> out;
    walk(*folder, 0, out);
    return out;
}

Status remove_local_document(platform::Services& platform, const std::string& path) {
    auto file = library_pdf(platform, path);
    if (!file) return fail(file.error());
    // By name inside the folder: whatever is there now goes, a link as itself, never its target.
    if (::unlinkat(file->folder.get(), file->name.c_str(), 0) != 0)
        return fail(errors::last_io_error());
    if (received_copy(file->name))
        ::unlinkat(file->folder.get(), record_of(file->name).c_str(), 0);  // never a folder
    return {};
}

Status share_document(platform::Services& platform, const std::string& path) {
    return mobile_checks(platform, path, Accepted::any_file);
}

Status export_local_document(platform::Services& platform, const std::string& path) {
    return mobile_checks(platform, path, Accepted::pdf_only);
}

// ---- handlers ---------------------------------------------------------------------------

namespace handlers {

Result<Json> take_opened_pdf(Call& call) {
    return reply(commands::take_opened_pdf(call.core()));
}

Result<Json> local_documents(Call& call) {
    return reply(commands::local_documents(call.platform()));
}

Result<Json> remove_local_document(Call& call) {
    auto path = call.path("path");
    if (!call.complete()) return Json();
    return reply(commands::remove_local_document(call.platform(), path));
}

Result<Json> share_document(Call& call) {
    auto path = call.path("path");
    if (!call.complete()) return Json();
    return reply(commands::share_document(call.platform(), path));
}

Result<Json> export_local_document(Call& call) {
    auto path = call.path("path");
    if (!call.complete()) return Json();
    return reply(commands::export_local_document(call.platform(), path));
}

Result<Json> scan_pdf(Call&) {
    return fail(errors::Code::MOBILE);
}

// The interface chooses its desktop layout by this answer.
Result<Json> app_platform(Call&) {
    return Json("macos");
}

}  // namespace handlers

}  // namespace quorvane::commands
