/*
 * Turns client-table and vault requests into dialogs, PDF batches and vault writes. Handlers at
 * the end read arguments from the call and pass them to the functions above them or straight to
 * the table and vault modules. Both batches take the core's busy guard, resolve each assignment to
 * a password under the session lock, and release that lock before any dialog or PDF work.
 * Protected files are built in a staging folder that gets its final name in the last step, so an
 * earlier failure or a cancelled dialog leaves no finished batch behind.
 */
#include "commands/clients.hpp"

#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "commands/batches.hpp"
#include "pdf/security.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace quorvane::commands {

// Fields are read in order, so a bad path is reported ahead of a bad client. The index selects the
// field, which means `names` must keep the order given to Record::open.
json::Read<Assignment> read_assignment(const json::Value& v) {
    auto record = json::Record::open(v, "struct Assignment", {"path", "client"});
    if (!record) return std::unexpected(record.error());
    std::string fields[2];
    const char* names[] = {"path", "client"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto field = record->field(i);
        if (!field) return std::unexpected(field.error());
        auto text = json::in_field(names[i], json::string(**field));
        if (!text) return std::unexpected(text.error());
        fields[i] = std::move(*text);
    }
    return Assignment{std::move(fields[0]), std::move(fields[1])};
}

// The first bad element rejects the whole list. An empty array is accepted here and refused later
// by the batch functions.
json::Read<std::vector<Assignment>> read_assignments(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<Assignment> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        auto a = read_assignment(element);
        if (!a) return std::unexpected(a.error());
        out.push_back(std::move(*a));
    }
    return out;
}

// Compares normalised names but keeps the spelling of the first job. Jobs for A, B and A again
// give two pairs, A then B, and A's password comes from the first job. The scan is linear for each
// job, which stays small because a batch is capped at MAX_BATCH_FILES.
vault::Pairs unique_clients(std::vector<Job> jobs) {
    vault::Pairs pairs;
    std::vector<std::string> seen;
    for (auto& job : jobs) {
        auto key = client_passwords::normalize(job.client);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        pairs.emplace_back(std::move(job.client), std::move(job.password));
    }
    return pairs;  // the dropped jobs' passwords are wiped with `jobs`
}

using errors::AppError;
using errors::Code;
using errors::fail;
namespace cp = client_passwords;

// ---- export and template ----------------------------------------------------------------

// The save dialog for a CSV file. The platform's dialog never confirms a replacement and the
// extension may be forced onto another existing name, so an existing file is always asked
// about: Yes replaces, No shows the dialog again, Cancel gives nothing.
static Result<std::optional<fs::path>> choose_csv(platform::Dialogs& dialogs,
                                                  const std::string& title,
                                                  const std::string& suggestion) {
    for (;;) {
        auto chosen = dialogs.save_file(title, suggestion, {"CSV", {"csv"}});
        if (!chosen) return std::nullopt;
        // The check below must look at the forced name, since that is the one that will be written
        // and the dialog knew only the name before it.
        fs::path path = cp::forced_csv(*chosen);
        struct stat st {};
        // lstat does not follow links, so a symbolic link counts as an existing file even when its
        // target is missing.
        if (::lstat(path.c_str(), &st) != 0) {
            // ENOENT alone means the name is free. Any other failure, such as a folder that can't
            // be searched, is reported instead of being taken for a free name.
            if (errno == ENOENT) return path;
            return fail(errors::last_io_error());
        }
        auto texts = locale::dialogs();
        switch (dialogs.ask(texts.replace_title, texts.replace_body)) {
            case platform::Answer::yes:
                return path;
            case platform::Answer::no:
                // Inside the switch this continues the enclosing loop, which opens the save dialog
                // again.
                continue;
            default:
                return std::nullopt;
        }
    }
}

// Runs after the file has been written, so a path that can't be given as text is reported as an
// error although the file exists.
static Result<std::optional<std::string>> saved(const fs::path& path) {
    auto text = filesystem::safe_path(path);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The text and the table name are copied out under the session lock, and the dialog opens after it
// is released, so other commands can use the table meanwhile. Changes made while the dialog is
// open are therefore not in the exported file. The outer Result carries failures and an empty
// optional means the user cancelled.
Result<std::optional<std::string>> client_passwords_export(platform::Dialogs& dialogs) {
    auto texts = locale::dialogs();
    secure::Buffer text;
    std::optional<std::string> table;
    {
        auto session = cp::SESSION.lock_or(errors::Code::BUSY);
        if (!session) return fail(session.error());
        const auto& entries = (*session)->entries;
        // An export needs at least one entry that is not remembered or is generated. A table whose
        // entries are all remembered and not generated is refused, and so is an empty one, because
        // none_of is true for an empty range.
        if (std::none_of(entries.begin(), entries.end(),
                         [](const cp::Entry& e) { return !e.remembered || e.generated; }))
            return fail(Code::CLIENT_TABLE_EMPTY);
        auto exported = cp::export_table(entries, texts.client_template);
        if (!exported) return fail(exported.error());
        text = std::move(*exported);
        table = (*session)->table;
    }
    auto path = choose_csv(dialogs, texts.client_export_title, cp::export_name(table, texts));
    if (!path) return fail(path.error());
    if (!*path) return std::optional<std::string>();
    QVN_TRY(cp::write_file(**path, text.view()));
    return saved(**path);
}

// Needs no session lock, as the content comes from the locale texts and not from the loaded table.
Result<std::optional<std::string>> client_passwords_template(platform::Dialogs& dialogs) {
    auto texts = locale::dialogs();
    auto path = choose_csv(dialogs, texts.client_template_title, texts.client_template_name);
    if (!path) return fail(path.error());
    if (!*path) return std::optional<std::string>();
    QVN_TRY(cp::write_file(**path, cp::template_text(texts)));
    return saved(**path);
}

// ---- client batches ---------------------------------------------------------------------

Result<std::vector<std::string>> batch_protect_clients(Core& core,
                                                       const std::vector<Assignment>& assignments,
                                                       bool remember, bool summary) {
    // Held until the function returns, dialog included, so a second command that takes the guard
    // gets BUSY meanwhile.
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // Besides the upper limit, this guarantees at least one name for names.front() at the end.
    if (assignments.empty() || assignments.size() > MAX_BATCH_FILES) return fail(Code::PAGE_RANGE);

    std::vector<Job> jobs;
    std::vector<std::string> generated;
    {
        auto session = cp::SESSION.lock_or(errors::Code::BUSY);
        if (!session) return fail(session.error());
        const auto& entries = (*session)->entries;
        // Each job gets its own copy of the password, so the batch no longer depends on the table
        // once the lock is released. One unknown client or unacceptable password ends the batch
        // before any file is opened.
        for (const auto& a : assignments) {
            auto found = cp::find(entries, a.client);
            if (!found) return fail(found.error());
            const auto& entry = entries[*found];
            auto valid = security::validate_password(entry.password.view());
            if (!valid) return fail(std::move(valid.error()).for_file(a.path));
            // The client is taken from the table entry and not from the request, so the recap and
            // the vault use the table's spelling.
            jobs.push_back({a.path, entry.client, entry.password});
            if (entry.generated) generated.push_back(cp::normalize(entry.client));
        }
    }

    // Every source is inspected before the folder dialog opens, so an unreadable or already
    // protected file is reported before the user has chosen anything.
    for (const auto& job : jobs) {
        auto info = core.engine.inspect(job.path, pdf::Runs::serial);
        if (!info) return fail(std::move(info.error()).for_file(job.path));
        if (info->is_protected) return fail(AppError(Code::ALREADY_PROTECTED).for_file(job.path));
    }

    auto texts = locale::dialogs();
    auto folder = core.platform().dialogs().choose_folder(texts.batch_folder_title);
    if (!folder) return std::vector<std::string>();
    // From here until publish, each early return drops the staging folder together with the
    // outputs already in it.
    auto staging = stage(*folder);
    if (!staging) return fail(staging.error());

    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const fs::path source = jobs[i].path;
        // Positions start at 1 and keep sources with equal names apart: two files called
        // report.pdf become 001_report_protected.pdf and 002_report_protected.pdf.
        std::string name = numbered_name(i + 1, source, "protected.pdf");
        auto written = core.engine.transform_with_permissions(
            source, staging->path() / name, jobs[i].password.view(), pdf::Protection::add,
            filesystem::Overwrite::refuse, {}, pdf::Runs::serial);
        if (!written) return fail(std::move(written.error()).for_file(source));
        rows.emplace_back(jobs[i].client, name);
        names.push_back(std::move(name));
    }

    // Written into staging, so the recap appears together with the PDFs. Its rows hold the client
    // and the output name, not the password.
    if (summary) {
        auto text = cp::recap(texts.client_recap_header, rows);
        auto written = cp::write_file(staging->path() / (texts.client_recap_name + ".csv"), text);
        if (!written) return fail(AppError(written.error().code));
    }

    // Empties `jobs`, so this has to come after the last loop that reads them.
    auto pairs = unique_clients(std::move(jobs));
    // Generated passwords are stored even when the user did not ask to remember any. With Acme
    // generated, Bolt not, and `remember` false, Bolt's pair is erased and Acme's is saved. Both
    // sides are normalised, matching how `generated` was filled.
    if (!remember)
        std::erase_if(pairs, [&](const auto& pair) {
            return std::find(generated.begin(), generated.end(), cp::normalize(pair.first)) ==
                   generated.end();
        });
    if (!pairs.empty()) {
        // Saving comes before publishing: if the vault fails, no PDFs appear locked with a
        // generated password that was not stored. In the other direction, a failed publish leaves
        // the vault entries in place.
        auto stored = vault::save_clients(vault::Home::of(core.platform()), std::move(pairs));
        if (!stored) return fail(AppError(stored.error().code));
    }

    auto output = publish(*staging, "PDF_protected_");
    if (!output) return fail(output.error());
    // Paths are built from the published folder, since the staging path stops existing with the
    // rename.
    core.set_result(*output / names.front());
    return output_paths(*output, names);
}

// Resolves clients to passwords and leaves the rest to the shared unlock. `busy` stays alive
// across that call, as unlock_items requires of its caller, while the session lock ends with the
// inner block.
Result<std::vector<std::string>> batch_unlock_clients(Core& core,
                                                      const std::vector<Assignment>& assignments) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    if (assignments.empty() || assignments.size() > MAX_BATCH_FILES) return fail(Code::PAGE_RANGE);
    std::vector<UnlockItem> items;
    {
        auto session = cp::SESSION.lock_or(errors::Code::BUSY);
        if (!session) return fail(session.error());
        for (const auto& a : assignments) {
            auto found = cp::find((*session)->entries, a.client);
            if (!found) return fail(found.error());
            items.push_back({a.path, (*session)->entries[*found].password});
        }
    }
    return unlock_items(core, std::move(items));
}

Result<std::optional<cp::Preview>> client_passwords_load(const cp::LoadRequest& request,
                                                         platform::Dialogs& dialogs,
                                                         const pdf::Engine& engine,
                                                         const vault::Home& vault) {
    // A bad request is refused before any dialog opens.
    if (request.paths.empty() || request.paths.size() > cp::MAX_PATHS)
        return fail(Code::PAGE_RANGE);
    std::optional<fs::path> source;
    // A given table path wins over `import` and skips the dialog. With neither, `source` stays
    // empty and is passed on as such.
    if (request.table_path) {
        source = fs::path(*request.table_path);
    } else if (request.import) {
        source = dialogs.open_file(locale::dialogs().client_table_title, {{"CSV", {"csv", "txt"}}});
        if (!source) return std::optional<cp::Preview>();
    }
    auto preview = cp::load(request, source, engine, vault);
    if (!preview) return fail(preview.error());
    return std::optional<cp::Preview>(std::move(*preview));
}

// ---- handlers ---------------------------------------------------------------------------

namespace {

vault::Home home(Call& call) {
    return vault::Home::of(call.platform());
}

}  // namespace

namespace handlers {

// The pattern for the handlers that take arguments: read each one, then ask complete() once. If it
// says no, an empty value is returned and the command does not run.
Result<Json> client_passwords_load(Call& call) {
    cp::LoadRequest request;
    request.paths = call.paths("paths");
    request.import = call.boolean("import");
    request.unlock = call.boolean("unlock");
    request.table_path = call.optional_path("tablePath");
    if (!call.complete()) return Json();
    // The `commands::` prefix is needed because the handler has the same name, and unqualified
    // lookup would stop at the handler.
    return reply(commands::client_passwords_load(request, call.platform().dialogs(),
                                                 call.core().engine, home(call)));
}

Result<Json> client_passwords_check(Call& call) {
    auto path = call.path("path");
    auto client = call.text("client");
    if (!call.complete()) return Json();
    return reply(cp::client_passwords_check(path, client, call.core().engine));
}

// Unwraps the result itself, because the reply is built from the password's str().
Result<Json> client_passwords_reveal(Call& call) {
    auto client = call.text("client");
    if (!call.complete()) return Json();
    auto password = cp::client_passwords_reveal(client);
    if (!password) return fail(password.error());
    return Json(password->str());
}

Result<Json> client_passwords_generate(Call& call) {
    auto client = call.text("client");
    if (!call.complete()) return Json();
    return reply(cp::client_passwords_generate(client));
}

Result<Json> client_passwords_clear(Call&) {
    return reply(cp::client_passwords_clear());
}

Result<Json> client_passwords_export(Call& call) {
    return reply(commands::client_passwords_export(call.platform().dialogs()));
}

Result<Json> client_passwords_template(Call& call) {
    return reply(commands::client_passwords_template(call.platform().dialogs()));
}

// Tells check_paths where an assignment keeps its path.
static std::string_view path_of(const Assignment& a) {
    return a.path;
}

Result<Json> batch_protect_clients(Call& call) {
    auto assignments = call.record("assignments", read_assignments);
    // Must precede complete(), so that the outcome of the path check can still stop the command.
    call.check_paths(assignments, path_of);
    auto remember = call.boolean("remember");
    auto summary = call.boolean("summary");
    if (!call.complete()) return Json();
    return reply(commands::batch_protect_clients(call.core(), assignments, remember, summary));
}

Result<Json> batch_unlock_clients(Call& call) {
    auto assignments = call.record("assignments", read_assignments);
    call.check_paths(assignments, path_of);
    if (!call.complete()) return Json();
    return reply(commands::batch_unlock_clients(call.core(), assignments));
}

Result<Json> vault_items(Call& call) {
    return reply(vault::vault_items(home(call)));
}

Result<Json> vault_save(Call& call) {
    auto label = call.text("label");
    auto password = call.secret("password");
    if (!call.complete()) return Json();
    // The password is moved on, so the handler makes no second copy of it.
    return reply(vault::vault_save(home(call), label, std::move(password)));
}

Result<Json> vault_delete(Call& call) {
    auto id = call.text("id");
    if (!call.complete()) return Json();
    return reply(vault::vault_delete(home(call), id));
}

Result<Json> vault_delete_many(Call& call) {
    auto ids = call.texts("ids");
    if (!call.complete()) return Json();
    return reply(vault::vault_delete_many(home(call), ids));
}

}  // namespace handlers

}  // namespace quorvane::commands
