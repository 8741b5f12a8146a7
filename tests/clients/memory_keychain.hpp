/*
 * Keeps secrets in a map, so vault tests run without the system's own store. Reads and writes go
 * straight to the map unless a public flag makes them fail, and tests flip those flags between
 * calls.
 */
#pragma once

#include "platform/platform.hpp"

#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace quorvane::testing {

// A Keychain in memory that can be told to fail or to throw.
class MemoryKeychain : public platform::Keychain {
  public:
    errors::Result<std::optional<secure::Buffer>> get(const std::string& service,
                                                      const std::string& account) override {
        // Checked first, so a throw wins when both read flags are set.
        if (throw_reads) throw std::bad_alloc();
        if (fail_reads) return std::unexpected(errors::AppError(errors::Code::SECURE_STORAGE));
        auto it = entries.find({service, account});
        // An absent entry is a success without a value, not an error.
        if (it == entries.end()) return std::optional<secure::Buffer>();
        return std::optional<secure::Buffer>(secure::Buffer(it->second));
    }
    errors::Status set(const std::string& service, const std::string& account,
                       std::string_view secret) override {
        // Refused before the map changes, so the old secret stays.
        if (fail_writes) return std::unexpected(errors::AppError(errors::Code::SECURE_STORAGE));
        entries[{service, account}] = std::string(secret);
        return {};
    }

    // Keyed by service and account.
    std::map<std::pair<std::string, std::string>, std::string> entries;
    bool fail_reads = false;
    bool throw_reads = false;  // as memory running out would
    bool fail_writes = false;
};

}  // namespace quorvane::testing
