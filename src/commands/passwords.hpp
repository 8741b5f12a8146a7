#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The small password commands around the hand-off.
namespace quorvane::commands {

Status discard_password(Core& core);

Result<secure::Buffer> generate_password(std::size_t length);

// 0 keeps the password on the clipboard; otherwise 10 to 300 seconds, else "CLIPBOARD".
Status check_clipboard_delay(std::uint64_t seconds);
// Copies the password; after `seconds` a detached thread clears the clipboard, but only
// while it still holds that password.
Status copy_password(const std::shared_ptr<platform::Services>& platform, secure::Buffer password,
                     std::uint64_t seconds);

// Shows the last written file in the file manager.
Status reveal_result(Core& core);

// Saves the pending password to a text file away from the documents it opens; the saved
// path, or nothing when the dialog was cancelled.
Result<std::optional<std::string>> save_password(Core& core);

// For a page that replaced one that died: the document command still at work and how far it
// got, the outcome of one that ended meanwhile (taken once), and the pending hand-off with its
// password and the time it has left. Waits up to `wait` (at most 10 s) for the command at work
// to end.
Result<Json> resume_session(Core& core, std::chrono::milliseconds wait);
inline constexpr std::chrono::milliseconds MAX_RESUME_WAIT{10'000};

// Dispatcher handlers.
namespace handlers {
Result<Json> discard_password(Call& call);
Result<Json> generate_password(Call& call);
Result<Json> copy_password(Call& call);
Result<Json> reveal_result(Call& call);
Result<Json> save_password(Call& call);
Result<Json> resume_session(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
