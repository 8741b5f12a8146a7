#pragma once

#include "base/errors.hpp"
#include "base/locale.hpp"
#include "base/secure.hpp"
#include "base/sync.hpp"
#include "pdf/pdf.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::vault {
struct Home;
}

// The client password table: reading it, matching documents to its clients, and the loaded
// table that the client screen works on.
namespace quorvane::client_passwords {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

inline constexpr std::size_t MAX_TABLE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_CLIENTS = 1000;
inline constexpr std::size_t MAX_CLIENT_BYTES = 300;
inline constexpr std::size_t MAX_PATHS = 200;

struct Entry {
    std::string client;
    secure::Buffer password;
    std::optional<std::string> file;
    bool remembered = false;
    bool generated = false;
};

enum class MatchStatus { found, ambiguous, missing };
// "found", "ambiguous", "missing".
std::string_view status_text(MatchStatus status);

// Positions in the matched list: the one entry when found, the candidates when ambiguous.
struct FileMatch {
    MatchStatus status = MatchStatus::missing;
    std::vector<std::size_t> positions;
    bool operator==(const FileMatch&) const = default;
};

// ---- reading and matching ---------------------------------------------------------------

// The table's bytes to its entries; CLIENT_TABLE_SIZE, _COLUMNS or _EMPTY, never a file name.
Result<std::vector<Entry>> parse_table(std::string_view bytes);
// Windows-1252 to UTF-8, one character per byte; never fails.
void decode(std::string_view bytes, secure::Buffer& out);

// Lower-case words separated by single spaces, accents of Latin letters folded.
std::string normalize(std::string_view text);
// Whether the normalised text holds the normalised, non-empty name as whole words.
bool contains_words(std::string_view text, std::string_view name);
// A file name (last path component) against the entries.
FileMatch match_file(std::string_view name, const std::vector<Entry>& entries);
// The position of the first entry with the same normalised client, or CLIENT_UNKNOWN.
Result<std::size_t> find(const std::vector<Entry>& entries, std::string_view name);
// The table's entries, then the vault's whose client the list does not name yet.
std::vector<Entry> merge(std::vector<Entry> table, std::vector<Entry> remembered);

// A table file read and parsed: its entries and its file name.
struct Table {
    std::vector<Entry> entries;
    std::string name;
};
// Reads at most one byte past the limit, and only from a regular file, so that a device, a
// pipe or a growing file cannot keep the reader busy. Parse failures name the file.
Result<Table> read_table(const fs::path& path);

// ---- written files ----------------------------------------------------------------------

// The summary: every cell quoted and kept from being read as a formula.
std::string recap(std::string_view header,
                  const std::vector<std::pair<std::string, std::string>>& rows);
// The loaded table written back: entries from the table and generated passwords; "WRITE".
Result<secure::Buffer> export_table(const std::vector<Entry>& entries, std::string_view header);
std::string template_text(const locale::Dialogs& texts);
// "{stem}-{suffix}.csv", the stem from the table's name or the template's.
std::string export_name(const std::optional<std::string>& table, const locale::Dialogs& texts);
// The chosen path with the extension "csv" unless it has it in any letter case. When the
// result differs from the choice, an existing file there was never confirmed by the user.
fs::path forced_csv(const fs::path& chosen);
// Writes through the safe-write protocol, replacing a file of that name.
Status write_file(const fs::path& path, std::string_view bytes);

// ---- the loaded table -------------------------------------------------------------------

struct Session {
    std::vector<Entry> entries;
    std::optional<std::string> table;
};

// The loaded table; lost when the program ends.
extern sync::Guarded<Session> SESSION;

struct ClientInfo {
    std::string name;
    bool weak = false;
    bool remembered = false;
    bool generated = false;
};

struct RowPreview {
    std::string path;
    std::string name;
    MatchStatus status = MatchStatus::missing;
    std::optional<std::string> client;
    std::vector<std::string> candidates;
    bool refused = false;
};

struct Preview {
    std::optional<std::string> table;
    std::vector<ClientInfo> clients;
    std::vector<RowPreview> rows;
};

void to_json(nlohmann::ordered_json& out, const ClientInfo& info);
void to_json(nlohmann::ordered_json& out, const RowPreview& row);
void to_json(nlohmann::ordered_json& out, const Preview& preview);

struct LoadRequest {
    std::vector<std::string> paths;
    bool import = false;
    bool unlock = false;
    std::optional<std::string> table_path;
};

// 20 characters whose first is an ASCII letter or digit, so that no spreadsheet takes it for
// a formula.
Result<secure::Buffer> spreadsheet_safe_password();

// Reads the table at `source` (or, without one, reuses the session's), merges the vault's
// clients and matches every path; the result becomes the session's table.
Result<Preview> load(const LoadRequest& request, const std::optional<fs::path>& source,
                     const pdf::Engine& engine, const vault::Home& vault);

// Command bodies.
Result<bool> client_passwords_check(const std::string& path, const std::string& client,
                                    const pdf::Engine& engine);
Status client_passwords_clear();
Result<secure::Buffer> client_passwords_reveal(const std::string& client);
Status client_passwords_generate(const std::string& client);

}  // namespace quorvane::client_passwords
