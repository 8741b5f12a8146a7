/*
 * Runs the batch jobs on PDF files (protecting, unlocking, splitting) and stores the pending
 * password in the vault. A handler reads its arguments from the call and passes them to a command
 * body, which keeps the core busy while it works. The three file jobs check every input before
 * asking for a folder, write numbered files into a staging folder there, and give that folder its
 * final name once all of them are written. A dismissed dialog ends a job with an empty list, not
 * an error.
 */
#include "commands/batches.hpp"

#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "clients/vault.hpp"
#include "commands/library.hpp"
#include "pdf/security.hpp"
#include "pdf/tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

namespace quorvane::commands {

using errors::AppError;
using errors::Code;
using errors::fail;

// ---- staging ----------------------------------------------------------------------------

// The mode mkdir gives a folder, 0777 less the umask. The umask can only be read from /proc
// without changing it under every other thread; owner-only when that fails.
static mode_t folder_mode() {
    // The value is octal text after the six characters of "Umask:", and strtoul skips the blank
    // before it. With a umask of 0022 the result is 0777 & ~0022 = 0755.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        char* end = nullptr;
        unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
        // An end pointer that has not moved means no digits were read, so the owner-only fallback
        // applies instead of a mask of 0.
        if (end == line.c_str() + 6) break;
        return static_cast<mode_t>(0777 & ~mask);
    }
    return 0700;
}

// Gives the filled staging folder its final name, the prefix plus a fresh UUID, and returns that
// path. The new name is a sibling of the staging folder, so the rename stays inside the folder the
// user chose and moves no file contents.
Result<fs::path> publish(filesystem::TemporaryFolder& staging, std::string_view prefix) {
    auto id = uuid_v4();
    if (!id) return fail(id.error());
    fs::path final_path = staging.path().parent_path() / (std::string(prefix) + *id);
    // Owner-only while it is filled and until it has its final name; published, it looks like
    // any folder made there. Changed through a descriptor opened before the rename, so the
    // mode goes to this folder whatever takes the name later. A failed chmod only leaves it
    // owner-only.
    filesystem::Descriptor folder(
        ::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    QVN_TRY(staging.rename_to(final_path));
    if (folder.get() >= 0) ::fchmod(folder.get(), folder_mode());
    return final_path;
}

Result<filesystem::TemporaryFolder> stage(const fs::path& folder) {
    return filesystem::temporary_folder(folder, ".tmp");
}

// The position counts from 1 and is padded to at least three digits: 7 gives "007_", 1000 gives
// "1000_". It differs for each item of a batch, which keeps apart sources that share a file name.
// The buffer has room for the longest 64-bit number, 20 digits, with the underscore and the
// terminator.
std::string numbered_name(std::size_t position, const fs::path& source, std::string_view suffix) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%03zu_", position);
    return filesystem::proposed_name(source, suffix, prefix);
}

// Builds the reply from the published folder, so it has to be called with the path publish
// returned and not with the staging path. Order follows the names, and the first path that
// safe_path rejects ends the call with its error.
Result<std::vector<std::string>> output_paths(const fs::path& folder,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const auto& name : names) {
        auto text = filesystem::safe_path(folder / name);
        if (!text) return fail(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// ---- arguments --------------------------------------------------------------------------

json::Read<UnlockItem> read_unlock_item(const json::Value& v) {
    // Fields are fetched by their position in this list: 0 is the path, 1 is the password.
    // Reordering the list means changing the indexes below.
    auto record = json::Record::open(v, "struct UnlockItem", {"path", "password"});
    if (!record) return std::unexpected(record.error());
    auto path = record->field(0);
    if (!path) return std::unexpected(path.error());
    auto path_text = json::in_field("path", json::string(**path));
    if (!path_text) return std::unexpected(path_text.error());
    auto password = record->field(1);
    if (!password) return std::unexpected(password.error());
    // The type is checked by hand so that get_ref can lend the text already in the JSON value. The
    // password then goes straight into the secure buffer, with no extra std::string copy on the
    // way.
    if (!(*password)->is_string())
        return std::unexpected("password: " + json::invalid_type(**password, "a string"));
    return UnlockItem{std::move(*path_text),
                      secure::Buffer((*password)->get_ref<const std::string&>())};
}

json::Read<std::vector<UnlockItem>> read_unlock_items(const json::Value& v) {
    // The first bad element ends the reading with its error. An empty or overlong array is
    // accepted here; unlock_items checks the count.
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<UnlockItem> items;
    items.reserve(v.size());
    for (const auto& element : v) {
        auto item = read_unlock_item(element);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

// ---- batch protect ----------------------------------------------------------------------

static std::string label_date(std::time_t when) {
    // The date is in local time, such as "2024-03-09": ten characters and a terminator, which fit
    // the 16 bytes. The label date is empty if the time cannot be converted.
    std::tm tm{};
    if (!::localtime_r(&when, &tm)) return {};
    char text[16];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return std::string(text, n);
}

// Cancelling is a successful result with no paths, so callers tell it from a failure by the empty
// list.
static const std::vector<std::string> CANCELLED;

Result<std::vector<std::string>> batch_protect(Core& core, BatchProtectRequest request) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    if (request.paths.empty() || request.paths.size() > MAX_BATCH_FILES)
        return fail(Code::PAGE_RANGE);
    // The shared password matters only when the files do not get one each; with unique set it is
    // neither checked nor used.
    if (!request.unique) QVN_TRY(security::validate_password(request.password.view()));

    // Every file is inspected before the first dialog opens, so one unreadable or already
    // protected file stops the batch before the user has chosen anything or a file is written.
    for (const auto& path : request.paths) {
        auto info = core.engine.inspect(path, pdf::Runs::serial);
        if (!info) return fail(std::move(info.error()).for_file(path));
        if (info->is_protected) return fail(AppError(Code::ALREADY_PROTECTED).for_file(path));
    }

    auto& dialogs = core.platform().dialogs();
    auto texts = locale::dialogs();
    auto folder = dialogs.choose_folder(texts.batch_folder_title);
    if (!folder) return CANCELLED;

    std::optional<fs::path> secrets_path;
    if (request.unique) {
        if (!dialogs.confirm(texts.batch_secrets_title, texts.batch_secrets_body)) return CANCELLED;
        auto chosen =
            dialogs.save_file(texts.batch_secrets_title, "batch_passwords.txt", {"TXT", {"txt"}});
        if (!chosen) return CANCELLED;
        secrets_path = filesystem::extension(*chosen, "txt");
        struct stat st {};
        // lstat does not follow links, so even a dangling symbolic link counts as an existing
        // file. This check only reports the clash early; the commit at the end refuses to
        // overwrite as well, in case the name is taken meanwhile.
        if (::lstat(secrets_path->c_str(), &st) == 0) return fail(Code::EXISTS);
    }

    auto staging = stage(*folder);
    if (!staging) return fail(staging.error());

    secure::Buffer secrets(texts.batch_secrets_header);
    // Read once, so that all labels of a batch carry the same date even if it runs past midnight.
    const std::string date = label_date(core.platform().clock().wall_now());
    vault::Pairs remembered;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < request.paths.size(); ++i) {
        const fs::path source = request.paths[i];
        std::string name = numbered_name(i + 1, source, "protected.pdf");
        secure::Buffer password;
        if (request.unique) {
            auto generated = security::generate(20);
            if (!generated) return fail(generated.error());
            password = std::move(*generated);
        } else {
            password = request.password;
        }
        auto written = core.engine.transform_with_permissions(
            source, staging->path() / name, password.view(), pdf::Protection::add,
            filesystem::Overwrite::refuse, pdf::Permissions{}, pdf::Runs::serial);
        if (!written) return fail(std::move(written.error()).for_file(source));
        // The password is copied, not moved, because the list of passwords below still needs it. A
        // label reads like "report.pdf · 2024-03-09".
        if (request.remember)
            remembered.emplace_back(filesystem::file_name(source) + " \u00B7 " + date, password);
        if (request.unique) {
            secrets.append(name);
            secrets.push_back('\n');
            secrets.append(texts.batch_secrets_password);
            secrets.append(password.view());
            secrets.append("\n\n");
        }
        names.push_back(std::move(name));
    }

    // The password list is written to a temporary file before the output folder is published, so a
    // failed write ends the batch while nothing has its final name yet.
    std::optional<filesystem::Temporary> secrets_file;
    if (secrets_path) {
        auto temp = filesystem::temporary(*secrets_path);
        if (!temp) return fail(temp.error());
        QVN_TRY(temp->write(secrets.view()));
        secrets_file.emplace(std::move(*temp));
    }
    // The text is in the temporary file now, so the plain passwords need not stay in this buffer
    // until the function returns.
    secrets = secure::Buffer();

    // The vault is written before publishing: if it cannot be saved, the batch stops and no files
    // appear whose passwords were meant to be remembered.
    if (!remembered.empty())
        QVN_TRY(vault::save_items(vault::Home::of(core.platform()), std::move(remembered)));

    auto output = publish(*staging, "PDF_protected_");
    if (!output) return fail(output.error());
    core.set_result(*output / names.front());

    // The list gets its final name last. If that fails, the published folder is removed too, since
    // its files would be left without their password list. The removal's own error is ignored so
    // that the caller sees why the commit failed.
    if (secrets_file) {
        auto committed = filesystem::commit(std::move(*secrets_file), *secrets_path,
                                            filesystem::Overwrite::refuse);
        if (!committed) {
            std::error_code ec;
            fs::remove_all(*output, ec);
            return fail(committed.error());
        }
    }
    return output_paths(*output, names);
}

// ---- unlock -----------------------------------------------------------------------------

Result<std::vector<std::string>> unlock_items(Core& core, std::vector<UnlockItem> items) {
    // Takes no busy guard of its own, so the caller must hold it. The lower bound also guarantees
    // that names.front() exists further down.
    if (items.empty() || items.size() > MAX_BATCH_FILES) return fail(Code::PAGE_RANGE);
    // Each file must be protected and its password must pass the engine's check before the folder
    // dialog opens, so a wrong password is reported against its own file with nothing written.
    for (const auto& item : items) {
        auto info = core.engine.inspect(item.path, pdf::Runs::serial);
        if (!info) return fail(std::move(info.error()).for_file(item.path));
        if (!info->is_protected) return fail(AppError(Code::NOT_PROTECTED).for_file(item.path));
        auto checked = core.engine.check(item.path, item.password.view());
        if (!checked) return fail(std::move(checked.error()).for_file(item.path));
    }

    auto folder = core.platform().dialogs().choose_folder(locale::dialogs().unlocked_folder_title);
    if (!folder) return CANCELLED;
    auto staging = stage(*folder);
    if (!staging) return fail(staging.error());

    std::vector<std::string> names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const fs::path source = items[i].path;
        std::string name = numbered_name(i + 1, source, "unlocked.pdf");
        auto written = core.engine.transform_with_permissions(
            source, staging->path() / name, items[i].password.view(), pdf::Protection::remove,
            filesystem::Overwrite::refuse, {}, pdf::Runs::serial);
        if (!written) return fail(std::move(written.error()).for_file(source));
        names.push_back(std::move(name));
    }
    auto output = publish(*staging, "PDF_unlocked_");
    if (!output) return fail(output.error());
    core.set_result(*output / names.front());
    return output_paths(*output, names);
}

Result<std::vector<std::string>> batch_unlock(Core& core, std::vector<UnlockItem> items) {
    // Held in a local until unlock_items returns, which covers the checks, the dialog and the
    // writing.
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    return unlock_items(core, std::move(items));
}

// ---- split ------------------------------------------------------------------------------

Result<std::vector<std::string>> split_pdf(Core& core, const fs::path& path,
                                           std::vector<std::string> ranges) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    auto info = core.engine.inspect(path, pdf::Runs::serial);
    if (!info) return fail(info.error());
    // A file for which inspect gives no page count is reported as protected, because ranges cannot
    // be checked without the count.
    if (!info->pages) return fail(Code::ALREADY_PROTECTED);
    const std::uint32_t count = *info->pages;
    // No ranges means one part per page: a three-page file gives "1", "2" and "3". The count is
    // tested first, so that a huge document does not build a huge list.
    if (ranges.empty()) {
        if (count > MAX_SPLIT_PARTS) return fail(Code::PAGE_RANGE);
        for (std::uint32_t p = 1; p <= count; ++p) ranges.push_back(std::to_string(p));
    }
    if (ranges.size() > MAX_SPLIT_PARTS) return fail(Code::PAGE_RANGE);
    // The selections are parsed only to find errors and then dropped; organize receives the range
    // text itself. A bad last range therefore fails before any part is written.
    for (const auto& range : ranges) {
        auto selection = pdf::page_selection(range, count);
        if (!selection) return fail(selection.error());
    }

    auto folder = core.platform().dialogs().choose_folder(locale::dialogs().folder_title);
    if (!folder) return CANCELLED;
    auto staging = stage(*folder);
    if (!staging) return fail(staging.error());

    std::vector<std::string> names;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        char name[32];
        // Parts are numbered by their place in the list, not by page: a first range of "5-7"
        // becomes part_001.pdf.
        std::snprintf(name, sizeof name, "part_%03zu.pdf", k + 1);
        pdf::ToolRequest request{pdf::Tool::extract, {path.string()}, ranges[k], 90, "lossless"};
        auto written =
            core.engine.organize(request, staging->path() / name, filesystem::Overwrite::refuse);
        if (!written) return fail(written.error());
        names.emplace_back(name);
    }
    auto output = publish(*staging, "PDF_split_");
    if (!output) return fail(output.error());
    return output_paths(*output, names);
}

// ---- the pending password ---------------------------------------------------------------

Status save_pending_password_to_vault(Core& core, std::string_view name) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // Expiry runs before the slot is locked and read, and a slot found empty afterwards is
    // answered with EXPIRED.
    core.expire();
    auto slot = core.pending.lock();
    if (!slot) return fail(Code::PROCESS);
    auto& secret = **slot;
    if (!secret) return fail(Code::EXPIRED);
    // Saving the same pending password again succeeds without adding a second entry, even under
    // another name.
    if (secret->saved) return {};
    // `pending` stays held while the vault takes its own lock, never the other way round.
    QVN_TRY(vault::save_entry(vault::Home::of(core.platform()), name, secret->password));
    // Set only after the vault has accepted the entry, so a failed save can be tried again. The
    // lock on pending is still held, so no other holder of it sees the password stored but not
    // marked.
    secret->saved = true;
    return {};
}

// ---- handlers ---------------------------------------------------------------------------

namespace {
// Turns a command's list into a JSON array, so a cancelled dialog reaches the caller as an empty
// array, and passes errors on unchanged.
Result<Json> list(Result<std::vector<std::string>> r) {
    if (!r) return fail(r.error());
    return Json(std::move(*r));
}
}  // namespace

namespace handlers {

// All arguments are read before complete() is asked, and the command runs only if it agrees, so no
// dialog opens for a malformed call. The other handlers keep the same order.
Result<Json> batch_protect(Call& call) {
    BatchProtectRequest request;
    request.paths = call.paths("paths");
    request.password = call.secret("password");
    request.unique = call.boolean("unique");
    request.remember = call.boolean("remember");
    if (!call.complete()) return Json();
    return list(commands::batch_protect(call.core(), std::move(request)));
}

Result<Json> batch_unlock(Call& call) {
    auto items = call.record("items", read_unlock_items);
    // The lambda lends a view into each item, so the paths are checked in place before the items
    // are moved into the command.
    call.check_paths(items, [](const UnlockItem& item) -> std::string_view { return item.path; });
    if (!call.complete()) return Json();
    return list(commands::batch_unlock(call.core(), std::move(items)));
}

Result<Json> split_pdf(Call& call) {
    auto path = call.path("path");
    // The ranges stay plain text here, since checking them needs the page count that split_pdf
    // reads from the file.
    auto ranges = call.texts("ranges");
    if (!call.complete()) return Json();
    return list(commands::split_pdf(call.core(), path, std::move(ranges)));
}

Result<Json> save_pending_password_to_vault(Call& call) {
    auto name = call.text("name");
    if (!call.complete()) return Json();
    auto saved = commands::save_pending_password_to_vault(call.core(), name);
    if (!saved) return fail(saved.error());
    return Json();
}

}  // namespace handlers

}  // namespace quorvane::commands
