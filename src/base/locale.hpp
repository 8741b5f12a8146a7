#pragma once

#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>

// The texts that the interface hands over for native dialogs and generated files.
namespace quorvane::locale {

#define QUORVANE_DIALOG_FIELDS(X) \
    X(replace_title)              \
    X(replace_body)               \
    X(destination_title)          \
    X(choose_pdf_title)           \
    X(folder_title)               \
    X(unlocked_folder_title)      \
    X(batch_folder_title)         \
    X(batch_secrets_title)        \
    X(batch_secrets_body)         \
    X(batch_secrets_header)       \
    X(batch_secrets_password)     \
    X(together_title)             \
    X(together_body)              \
    X(backup_template)            \
    X(mobile_save_body)           \
    X(client_table_title)         \
    X(client_template_title)      \
    X(client_template_name)       \
    X(client_template)            \
    X(client_recap_name)          \
    X(client_recap_header)        \
    X(client_export_title)        \
    X(client_export_suffix)

struct Dialogs {
#define QUORVANE_FIELD(name) std::string name;
    QUORVANE_DIALOG_FIELDS(QUORVANE_FIELD)
#undef QUORVANE_FIELD

    // The shorter English texts used until the interface sends its own table.
    static Dialogs built_in();
    bool operator==(const Dialogs&) const = default;
};

// Accepts an object with the 23 field names (extra keys ignored) or an array of 23 texts.
json::Read<Dialogs> read_dialogs(const json::Value& v);

// One plain file name: not empty, not "." or "..", no separator and no NUL.
bool plain_file_name(std::string_view text);

// Stores the locale when it is "fr" or "en", and the table when one is given. The texts that
// name files (the template, the summary, the export's suffix) must each be a plain file name;
// one that is not is replaced by its built-in text, so no table can point a file elsewhere.
void set_locale(const std::string& locale, std::optional<Dialogs> dialogs);
void set(const std::string& locale);
std::string current();
Dialogs dialogs();

}  // namespace quorvane::locale
