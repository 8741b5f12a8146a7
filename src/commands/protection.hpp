#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "pdf/pdf.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The commands of the single-file protect and unlock screen.
namespace quorvane::commands {

// Sent once the save dialog of `protect_pdf` or `unlock_pdf` has a name (payload null): the
// interface says the file is being written only from then on, not while the dialog waits.
inline constexpr std::string_view DESTINATION_CHOSEN = "destination-chosen";

// The reply of a command that wrote one file.
struct OperationResult {
    std::string path;
    std::string name;
    bool has_password = false;
    bool operator==(const OperationResult&) const = default;
};
// Keys in the order path, name, hasPassword.
void to_json(nlohmann::ordered_json& out, const OperationResult& result);

Result<std::optional<pdf::PdfInfo>> choose_pdf(Core& core);
// An empty list when the dialog is cancelled.
Result<std::vector<pdf::PdfInfo>> choose_pdfs(Core& core);
Result<pdf::PdfInfo> inspect_pdf(Core& core, const fs::path& path);

struct ProtectRequest {
    fs::path path;
    secure::Buffer password;
    secure::Buffer confirmation;
    bool generated = false;
    bool acknowledged = false;
    std::optional<pdf::Permissions> permissions;  // all four granted when none
};
Result<std::optional<OperationResult>> protect_pdf(Core& core, ProtectRequest request);

Result<std::optional<OperationResult>> unlock_pdf(Core& core, const fs::path& path,
                                                  secure::Buffer password);

// Dispatcher handlers.
namespace handlers {
Result<Json> choose_pdf(Call& call);
Result<Json> choose_pdfs(Call& call);
Result<Json> inspect_pdf(Call& call);
Result<Json> protect_pdf(Call& call);
Result<Json> unlock_pdf(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
