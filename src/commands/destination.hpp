#pragma once

#include "base/errors.hpp"
#include "base/filesystem.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::commands {

struct Destination {
    std::filesystem::path path;
    // `replace` once the user agreed to replace the file that is there.
    filesystem::Overwrite overwrite = filesystem::Overwrite::refuse;
};

// Asks where to write the file made from `source`: the save dialog suggesting the source's
// stem with `suffix`, the extension put right, then the replace question for an existing
// file (No asks again). Nothing when the user cancels.
errors::Result<std::optional<Destination>> destination(platform::Dialogs& dialogs,
                                                       const std::filesystem::path& source,
                                                       std::string_view suffix,
                                                       std::string_view extension);

}  // namespace quorvane::commands
