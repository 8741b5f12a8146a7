#pragma once

#include "base/errors.hpp"
#include "base/secure.hpp"
#include "base/sync.hpp"
#include "clients/client_passwords.hpp"
#include "platform/platform.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Labelled passwords kept in one AES-256-GCM file whose key lives in the Keychain.
namespace quorvane::vault {

namespace fs = std::filesystem;
using errors::Result;
using errors::Status;

// The one local owner of the vault file and of its key entry.
inline constexpr std::string_view OWNER = "local";
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t MAX_LABEL_BYTES = 300;
inline constexpr std::size_t MAX_PASSWORD_BYTES = 1024;
// An item takes a few hundred bytes, a few KB at most: a file past this is no vault of ours
// and is refused without being read. A save that would pass it is refused too, so that the
// vault never grows out of its own reach.
inline constexpr std::uintmax_t MAX_FILE_BYTES = 64 << 20;

struct Item {
    std::string id;
    std::string label;
    secure::Buffer password;
    bool client = false;
};

// Where the vault lives: the Keychain holding its key and the application data folder
// (nothing when the platform gives none).
struct Home {
    platform::Keychain& keychain;
    std::optional<fs::path> data_dir;

    static Home of(platform::Services& services);
};

// Held from before the key is fetched until the file is replaced.
extern sync::Lock LOCK;

// "vault-{owner}.enc" and "vault-key-{owner}".
std::string file_name(std::string_view owner);
std::string key_account(std::string_view owner);

// AES-256-GCM under the vault key; the key is wiped with the cipher.
class Cipher {
  public:
    explicit Cipher(secure::Buffer key) : key_(std::move(key)) {}
    // Ciphertext followed by its tag, no associated data.
    Result<std::string> seal(const std::array<unsigned char, NONCE_BYTES>& nonce,
                             std::string_view plaintext) const;
    // "VAULT" when the tag does not verify.
    Result<secure::Buffer> open(std::string_view nonce, std::string_view sealed) const;

  private:
    secure::Buffer key_;
};

// The key of the owner's Keychain entry, made and stored on first use.
Result<Cipher> cipher(platform::Keychain& keychain, std::string_view owner);
// A missing file is an empty vault; any other failure to read it is its own error, so that
// a save never replaces a vault it could not read. A file larger than MAX_FILE_BYTES is
// "VAULT", unread.
Result<std::vector<Item>> read(const fs::path& path, const Cipher& cipher);
Status save(const fs::path& path, const Cipher& cipher, const std::vector<Item>& items);

// Compact JSON text of the items, and its strict reading; "VAULT" for anything else.
secure::Buffer serialize(const std::vector<Item>& items);
Result<std::vector<Item>> parse(std::string_view plaintext);
// The reply of vault_items.
void to_json(nlohmann::ordered_json& out, const Item& item);

using Pairs = std::vector<std::pair<std::string, secure::Buffer>>;

Status push_items(std::vector<Item>& items, Pairs pairs);
Status upsert_clients(std::vector<Item>& items, Pairs pairs);
Status delete_entries(const fs::path& path, const Cipher& cipher, std::vector<Item> items,
                      const std::vector<std::string>& ids);

Status save_entry(const Home& home, std::string_view label, secure::Buffer password);
Status save_items(const Home& home, Pairs pairs);
Status save_clients(const Home& home, Pairs pairs);
Result<std::vector<client_passwords::Entry>> client_entries(const Home& home);

// Command bodies.
Result<std::vector<Item>> vault_items(const Home& home);
Status vault_save(const Home& home, std::string_view label, secure::Buffer password);
Status vault_delete(const Home& home, const std::string& id);
Status vault_delete_many(const Home& home, const std::vector<std::string>& ids);

}  // namespace quorvane::vault
