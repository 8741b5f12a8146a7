#pragma once

#include "commands/dispatcher.hpp"

#include <span>

namespace quorvane::commands {

// The whole command surface, 46 names. A command whose body is not in this build has no
// handler and is not served.
std::span<const Route> routes();

}  // namespace quorvane::commands
