#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

// The interface's own settings, answered on the main thread at once.
namespace quorvane::commands {

// Dispatcher handlers.
namespace handlers {
Result<Json> set_locale(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
