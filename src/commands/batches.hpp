#pragma once

#include "base/filesystem.hpp"
#include "base/json.hpp"
#include "base/secure.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The commands that work on many files at once, and the staging folder they write into.
namespace quorvane::commands {

inline constexpr std::size_t MAX_BATCH_FILES = 200;
inline constexpr std::size_t MAX_SPLIT_PARTS = 1000;

// The staging folder: a hidden, owner-only ".tmpXXXXXX" inside the chosen folder. Outputs are
// written into it, and it either takes its final name in one rename or is removed with
// everything in it. Failures through io_error.
Result<filesystem::TemporaryFolder> stage(const fs::path& folder);
// Renames the folder to `prefix` followed by a new UUID beside it, refusing to replace
// anything of that name, with the mode a folder made there would have; the final path.
Result<fs::path> publish(filesystem::TemporaryFolder& staging, std::string_view prefix);

// "007_report_protected.pdf": the position with three digits and the proposed name.
std::string numbered_name(std::size_t position, const fs::path& source, std::string_view suffix);
// The outputs' full paths as text, in order.
Result<std::vector<std::string>> output_paths(const fs::path& folder,
                                              const std::vector<std::string>& names);

// One file to unlock with its password.
struct UnlockItem {
    std::string path;
    secure::Buffer password;
};
// An object with "path" and "password", or an array of the two.
json::Read<UnlockItem> read_unlock_item(const json::Value& v);
json::Read<std::vector<UnlockItem>> read_unlock_items(const json::Value& v);

struct BatchProtectRequest {
    std::vector<std::string> paths;
    secure::Buffer password;  // ignored when `unique`
    bool unique = false;
    bool remember = false;
};

// Each returns the outputs' paths; an empty list when the user cancelled a dialog.
Result<std::vector<std::string>> batch_protect(Core& core, BatchProtectRequest request);
Result<std::vector<std::string>> batch_unlock(Core& core, std::vector<UnlockItem> items);
// The shared unlock; the caller holds `busy`.
Result<std::vector<std::string>> unlock_items(Core& core, std::vector<UnlockItem> items);
// An empty list of ranges means one part per page.
Result<std::vector<std::string>> split_pdf(Core& core, const fs::path& path,
                                           std::vector<std::string> ranges);

// Stores the pending password in the vault under `name`, at most once per hand-off.
Status save_pending_password_to_vault(Core& core, std::string_view name);

// Dispatcher handlers.
namespace handlers {
Result<Json> batch_protect(Call& call);
Result<Json> batch_unlock(Call& call);
Result<Json> split_pdf(Call& call);
Result<Json> save_pending_password_to_vault(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
