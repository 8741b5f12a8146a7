/*
 * Keeps the process-wide locale and the table of dialog texts, each behind its own reader-writer
 * lock. A table is read from JSON into a Dialogs, has its file-name texts checked, and is then
 * stored whole; readers get copies, or the built-in defaults while nothing is stored.
 */
#include "base/locale.hpp"

#include <mutex>
#include <shared_mutex>

namespace quorvane::locale {

namespace {
// No function holds this lock and dialogs_lock together, so there is no locking order to keep.
std::shared_mutex locale_lock;
std::optional<std::string> stored_locale;
std::shared_mutex dialogs_lock;
std::optional<Dialogs> stored_dialogs;
}  // namespace

// Each field needs a line here: one added to QUORVANE_DIALOG_FIELDS alone would be empty.
// set_locale falls back to the name texts without checking them, so they must satisfy
// plain_file_name.
Dialogs Dialogs::built_in() {
    Dialogs d;
    d.replace_title = "Replace the file?";
    d.replace_body = "A file with this name already exists.";
    d.destination_title = "Choose the destination";
    d.choose_pdf_title = "Choose a PDF";
    d.folder_title = "Destination folder";
    d.unlocked_folder_title = "Destination for the unlocked PDFs";
    d.batch_folder_title = "Destination for the protected batch";
    d.batch_secrets_title = "Save the batch passwords";
    d.batch_secrets_body = "This TXT file will contain the passwords in plain text.";
    d.batch_secrets_header = "Batch passwords\n\n";
    d.batch_secrets_password = "Password: ";
    d.together_title = "The PDF and its password will sit together";
    d.together_body = "Anyone with access to this folder could find both.";
    d.backup_template = "{name}\n{password}\n{date}\n";
    d.mobile_save_body = "Save to the application's files?";
    d.client_table_title = "Choose the client password table (CSV)";
    d.client_template_title = "Save the table template";
    d.client_template_name = "client-passwords.csv";
    d.client_template = "client;password;file\n";
    d.client_recap_name = "sending-summary";
    d.client_recap_header = "client;file";
    d.client_export_title = "Save the updated password spreadsheet";
    d.client_export_suffix = "updated";
    return d;
}

json::Read<Dialogs> read_dialogs(const json::Value& v) {
    // The names and the reads below expand from the same macro list, which keeps position and
    // member in step for the array form. Every field is required.
    auto record = json::Record::open(v, "struct Dialogs",
                                     {
#define QUORVANE_NAME(name) #name,
                                         QUORVANE_DIALOG_FIELDS(QUORVANE_NAME)
#undef QUORVANE_NAME
                                     });
    if (!record) return std::unexpected(record.error());
    Dialogs d;
    std::size_t index = 0;
    std::optional<json::Error> error;
    // After the first error the remaining calls do nothing, so that error is the one returned. A
    // wrong type is reported without the field's name.
    auto read = [&](std::string& into) {
        if (error) return;
        auto field = record->field(index++);
        if (!field) {
            error = field.error();
            return;
        }
        auto text = json::string(**field);
        if (!text) {
            error = text.error();
            return;
        }
        into = std::move(*text);
    };
#define QUORVANE_READ(name) read(d.name);
    QUORVANE_DIALOG_FIELDS(QUORVANE_READ)
#undef QUORVANE_READ
    if (error) return std::unexpected(*error);
    return d;
}

void set(const std::string& locale) {
    // Any other value, "FR" or "en-US" included, leaves the stored locale as it was.
    if (locale != "fr" && locale != "en") return;
    std::unique_lock guard(locale_lock);
    stored_locale = locale;
}

bool plain_file_name(std::string_view text) {
    // The explicit length of 3 keeps the NUL in the search set; built from the literal alone, the
    // view would end before it. Dots are refused only as the whole name, so "..a" passes.
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string_view("/\\\0", 3)) == text.npos;
}

void set_locale(const std::string& locale, std::optional<Dialogs> dialogs) {
    set(locale);
    // Without a table the stored one stays. An unsupported locale does not stop a given table from
    // being stored.
    if (!dialogs) return;
    const Dialogs fallback = Dialogs::built_in();
    for (auto field : {&Dialogs::client_template_name, &Dialogs::client_recap_name,
                       &Dialogs::client_export_suffix})
        if (!plain_file_name((*dialogs).*field)) (*dialogs).*field = fallback.*field;
    // Taken only after the checks, so readers wait for no more than the move.
    std::unique_lock guard(dialogs_lock);
    stored_dialogs = std::move(dialogs);
}

std::string current() {
    std::shared_lock guard(locale_lock);
    return stored_locale.value_or("en");
}

Dialogs dialogs() {
    {
        std::shared_lock guard(dialogs_lock);
        // Copied while the lock is held, so a later set_locale cannot change what the caller has.
        if (stored_dialogs) return *stored_dialogs;
    }
    return Dialogs::built_in();
}

}  // namespace quorvane::locale
