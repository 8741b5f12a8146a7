#pragma once

#include "base/errors.hpp"

#include <memory>
#include <string>
#include <string_view>

// SHA-256 of data that arrives in parts, so a file is never held whole to be identified.
namespace quorvane::digest {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // "PROCESS" when the library fails, here or at the start.
    errors::Status update(std::string_view part);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    errors::Result<std::string> hex();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quorvane::digest
