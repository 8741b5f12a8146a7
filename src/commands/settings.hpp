#pragma once

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"

// The interface's own settings, and the stop of a running workflow: both answered on the main
// thread, at once.
namespace quorvane::commands {

// Dispatcher handlers.
namespace handlers {
Result<Json> set_locale(Call& call);
Result<Json> cancel_workflow(Call& call);
}  // namespace handlers

}  // namespace quorvane::commands
