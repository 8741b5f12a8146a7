/*
 * Keeps password items in one encrypted file whose key lives in the platform keychain. The
 * operations at the end run under LOCK and open the vault the same way: fetch or create the key,
 * read and decrypt the file, then parse its JSON into items. Changes are made to that list in
 * memory, after which the whole list is serialised, sealed under a fresh nonce and put in place of
 * the old file. On disk the nonce comes first, then the ciphertext, then the GCM tag. Client
 * passwords share the list with saved ones and are told apart by a flag.
 */
#include "clients/vault.hpp"

#include "base/base64.hpp"
#include "base/filesystem.hpp"
#include "base/text.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <set>

namespace quorvane::vault {

using errors::Code;
using errors::fail;

// Held across the whole read, change and write of an operation. Without it two saves could start
// from the same items and the later one would drop the earlier one's change, or two first uses
// could each store a different key.
sync::Lock LOCK;

// The name decides which file is found: with another pattern an existing vault would read as
// empty, because a missing file counts as no items.
std::string file_name(std::string_view owner) {
    return "vault-" + std::string(owner) + ".enc";
}
// Must stay stable for as long as the file does. Under another account name no key is found, a new
// one is made, and the existing file no longer decrypts.
std::string key_account(std::string_view owner) {
    return "vault-key-" + std::string(owner);
}

// A missing data folder is not an error here; it becomes an empty optional, and open_vault answers
// VAULT for it.
Home Home::of(platform::Services& services) {
    auto dir = services.data_dir();
    return Home{services.keychain(), dir ? std::optional<fs::path>(*dir) : std::nullopt};
}

// ---- randomness and ids -----------------------------------------------------------------

static bool random_bytes(unsigned char* out, std::size_t n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the whole range is filled. On false the range may be partly written and must not be
    // used.
    while (n > 0) {
        ssize_t got = ::getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// A version-4 UUID in hyphenated lower-case text.
static errors::Result<std::string> new_id() {
    unsigned char b[16];
    if (!random_bytes(b, sizeof b)) return fail(Code::RANDOM);
    // The high four bits of byte 6 carry the version and the top two bits of byte 8 the variant;
    // the other bits stay random. For example 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
    // becomes 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(HEX[b[i] >> 4]);
        id.push_back(HEX[b[i] & 0x0F]);
    }
    return id;
}

// ---- the cipher -------------------------------------------------------------------------

namespace {
// Lets the context be freed on every return path, the early failures included; freeing it also
// clears the key material it holds.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;
const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
}  // namespace

// Returns the ciphertext followed by the tag. The nonce is not part of the result, so the caller
// has to store it, and it must never be used twice with the same key: GCM loses both secrecy and
// integrity then.
Result<std::string> Cipher::seal(const std::array<unsigned char, NONCE_BYTES>& nonce,
                                 std::string_view plaintext) const {
    Ctx ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the nonce length is set, and only then
    // are key and nonce given, since the nonce is read with the length in force at that moment.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key_.view()), nonce.data()) != 1)
        return fail(Code::VAULT);
    // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag starts
    // exactly at plaintext.size().
    std::string out(plaintext.size() + TAG_BYTES, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst, &n, bytes_of(plaintext),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, dst + plaintext.size()) !=
            1)
        return fail(Code::VAULT);
    return out;
}

// The reverse of seal. A wrong key, a changed byte and input too short to hold a tag all give the
// same VAULT error, and no plaintext is returned unless the tag matches.
Result<secure::Buffer> Cipher::open(std::string_view nonce, std::string_view sealed) const {
    if (nonce.size() != NONCE_BYTES || sealed.size() < TAG_BYTES) return fail(Code::VAULT);
    std::size_t n = sealed.size() - TAG_BYTES;
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key_.view()), bytes_of(nonce)) !=
            1)
        return fail(Code::VAULT);
    secure::Buffer out(std::string(n, '\0'));
    // OpenSSL takes the tag through a non-const pointer, hence the copy out of the view.
    std::string tag(sealed.substr(n));
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int len = 0, tail = 0;
    // An empty plaintext is sealed as the tag alone, so there is nothing to decrypt and only the
    // tag is checked. The tag has to be set before the final call, because that call does the
    // comparison.
    if ((n > 0 &&
         EVP_DecryptUpdate(ctx.get(), dst, &len, bytes_of(sealed), static_cast<int>(n)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
        return fail(Code::VAULT);  // `out` is wiped on release
    return out;
}

// Fetches the owner's key, or makes and stores one on first use, even when the caller only wants
// to read.
Result<Cipher> cipher(platform::Keychain& keychain, std::string_view owner) {
    const std::string service(platform::APP_ID);
    const std::string account = key_account(owner);
    auto stored = keychain.get(service, account);
    // A keychain that fails is kept apart from one that has no entry. Treating a failure as "no
    // key yet" would store a new key over the old one and make the existing vault unreadable.
    if (!stored) return fail(Code::SECURE_STORAGE);
    if (*stored) {
        auto decoded = base64::decode((*stored)->view());
        if (!decoded) return fail(Code::VAULT);
        secure::Buffer key(*decoded);
        // The decoded string holds the raw key too, so it is wiped before the length check can
        // return.
        secure::wipe(*decoded);
        if (key.size() != KEY_BYTES) return fail(Code::VAULT);
        return Cipher(std::move(key));
    }
    secure::Buffer key(std::string(KEY_BYTES, '\0'));
    if (!random_bytes(reinterpret_cast<unsigned char*>(key.data()), KEY_BYTES))
        return fail(Code::RANDOM);
    auto text = base64::encode(key.view());
    auto stored_new = keychain.set(service, account, text);
    // Wiped before the result is looked at, so that the encoded key is cleared on failure as well.
    secure::wipe(text);
    // The new key is handed out only once it is stored; a file sealed with a key that was not kept
    // could not be opened again.
    if (!stored_new) return fail(Code::SECURE_STORAGE);
    return Cipher(std::move(key));
}

// ---- the plaintext ----------------------------------------------------------------------

namespace {

// Writes a JSON string straight into the buffer, so that a password does not pass through an
// ordinary string on the way.
void put_string(std::string_view s, secure::Buffer& out) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : s) {
        auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (b < 0x20) {
                    out.append("\\u00");
                    out.push_back(HEX[b >> 4]);
                    out.push_back(HEX[b & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// A strict reader of the vault's JSON that keeps every string in a wiped buffer.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // The text must be one array and nothing more. "[]" gives an empty list; a trailing comma or
    // anything but white space after the closing bracket refuses the whole text, so no partial
    // list is returned.
    std::optional<std::vector<Item>> items() {
        std::vector<Item> out;
        ws();
        if (!eat('[')) return std::nullopt;
        ws();
        if (!eat(']')) {
            for (;;) {
                auto item = this->item();
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
                ws();
                if (eat(']')) break;
                if (!eat(',')) return std::nullopt;
                ws();
            }
        }
        ws();
        if (p_ != s_.size()) return std::nullopt;
        return out;
    }

  private:
    // Accepts an item as an array or as an object. In an object the keys may come in any order and
    // unknown ones are skipped, but id, label and password must all be there.
    std::optional<Item> item() {
        if (peek() == '[') return array_item();
        if (!eat('{')) return std::nullopt;
        Item item;
        bool has_id = false, has_label = false, has_password = false;
        std::set<std::string> seen;
        ws();
        if (eat('}')) return std::nullopt;
        for (;;) {
            secure::Buffer key;
            if (!string(key)) return std::nullopt;
            if (!seen.insert(key.str()).second) return std::nullopt;
            ws();
            if (!eat(':')) return std::nullopt;
            ws();
            auto k = key.view();
            if (k == "id" || k == "label" || k == "password") {
                secure::Buffer value;
                if (!string(value)) return std::nullopt;
                if (k == "id") item.id = value.str(), has_id = true;
                if (k == "label") item.label = value.str(), has_label = true;
                if (k == "password") item.password = std::move(value), has_password = true;
            } else if (k == "client") {
                auto b = boolean();
                if (!b) return std::nullopt;
                item.client = *b;
            } else if (!skip()) {
                return std::nullopt;
            }
            ws();
            if (eat('}')) break;
            if (!eat(',')) return std::nullopt;
            ws();
        }
        if (!has_id || !has_label || !has_password) return std::nullopt;
        return item;
    }

    // [id, label, password] or [id, label, password, client].
    std::optional<Item> array_item() {
        eat('[');
        Item item;
        secure::Buffer id, label;
        ws();
        if (!string(id)) return std::nullopt;
        // The loop reads label and then password, each after a comma; the order of the pointers is
        // the order in the file.
        for (auto* field : {&label, &item.password}) {
            ws();
            if (!eat(',')) return std::nullopt;
            ws();
            if (!string(*field)) return std::nullopt;
        }
        ws();
        // The client flag is optional, but a comma commits to it: an array ending in ",]" is
        // refused.
        if (eat(',')) {
            ws();
            auto b = boolean();
            if (!b) return std::nullopt;
            item.client = *b;
            ws();
        }
        if (!eat(']')) return std::nullopt;
        item.id = id.str();
        item.label = label.str();
        return item;
    }

    std::optional<bool> boolean() {
        if (literal("true")) return true;
        if (literal("false")) return false;
        return std::nullopt;
    }

    // Any value, for keys an Item does not have.
    bool skip(int depth = 0) {
        // Bounds the recursion, so that deeply nested input is refused instead of exhausting the
        // stack.
        if (depth > 64) return false;
        char c = peek();
        if (c == '"') {
            secure::Buffer ignored;
            return string(ignored);
        }
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++p_;
            ws();
            if (eat(close)) return true;
            for (;;) {
                if (c == '{') {
                    secure::Buffer key;
                    if (!string(key)) return false;
                    ws();
                    if (!eat(':')) return false;
                    ws();
                }
                if (!skip(depth + 1)) return false;
                ws();
                if (eat(close)) return true;
                if (!eat(',')) return false;
                ws();
            }
        }
        if (literal("true") || literal("false") || literal("null")) return true;
        // Whatever is left has to be a number. At the end of the text peek gives '\0', which
        // number refuses.
        return number();
    }

    bool number() {
        std::size_t start = p_;
        eat('-');
        // After a leading zero no more digits are taken. In "01" the number ends at 0, and the
        // caller then refuses the 1 because it expects a comma or a closing bracket.
        if (eat('0')) {
        } else if (digits() == 0) {
            return false;
        }
        if (eat('.') && digits() == 0) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++p_;
            // The minus is tried only when there was no plus, so an exponent has at most one sign.
            if (!eat('+')) eat('-');
            if (digits() == 0) return false;
        }
        return p_ > start;
    }

    std::size_t digits() {
        std::size_t n = 0;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_, ++n;
        return n;
    }

    bool hex4(unsigned& v) {
        if (p_ + 4 > s_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Appends the decoded text to `out` without clearing it, so callers pass an empty buffer. On
    // false `out` may hold part of the string and is to be dropped.
    bool string(secure::Buffer& out) {
        if (!eat('"')) return false;
        while (p_ < s_.size()) {
            char c = s_[p_++];
            if (c == '"') return true;
            // Raw control characters are not allowed inside a JSON string; put_string writes them
            // escaped, so saved vaults pass.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= s_.size()) return false;
            char e = s_[p_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned v;
                    if (!hex4(v)) return false;
                    // A low surrogate may only follow a high one, and a high one needs a low one
                    // after it. Either alone is no character and has no valid UTF-8 form.
                    if (v >= 0xDC00 && v <= 0xDFFF) return false;
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        unsigned low;
                        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    }
                    text::append_utf8(static_cast<char32_t>(v), out);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Does not check what follows the word; "truex" matches here and fails in the caller, which
    // expects a comma or a closing bracket next.
    bool literal(std::string_view word) {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }
    char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
    bool eat(char c) {
        // peek gives '\0' at the end as well as for a real zero byte, so the position is tested
        // too and nothing is eaten past the end.
        if (peek() != c || p_ >= s_.size()) return false;
        ++p_;
        return true;
    }
    void ws() {
        while (p_ < s_.size() &&
               (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

}  // namespace

// Always writes the object form, so items read as arrays change form at the next save. The client
// key is written only when true.
secure::Buffer serialize(const std::vector<Item>& items) {
    secure::Buffer out;
    out.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out.append("{\"id\":");
        put_string(items[i].id, out);
        out.append(",\"label\":");
        put_string(items[i].label, out);
        out.append(",\"password\":");
        put_string(items[i].password.view(), out);
        if (items[i].client) out.append(",\"client\":true");
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

Result<std::vector<Item>> parse(std::string_view plaintext) {
    // The parser copies bytes of 0x80 and above without looking at them, so the encoding is
    // checked for the whole text first.
    if (!text::valid_utf8(plaintext)) return fail(Code::VAULT);
    auto items = Parser(plaintext).items();
    if (!items) return fail(Code::VAULT);
    return std::move(*items);
}

// Has the same keys as serialize, but puts the password into a JSON value as an ordinary string.
// The vault file is written by serialize, not by this.
void to_json(nlohmann::ordered_json& out, const Item& item) {
    out = nlohmann::ordered_json::object();
    out["id"] = item.id;
    out["label"] = item.label;
    out["password"] = item.password.str();
    if (item.client) out["client"] = true;
}

// ---- the file ---------------------------------------------------------------------------

Result<std::vector<Item>> read(const fs::path& path, const Cipher& cipher) {
    // A pipe or a link left in the data folder under the vault's name is refused, never waited
    // on or followed.
    auto file = filesystem::open_regular(path);
    if (!file) {
        // No file means that nothing was saved yet, which is an empty vault and not an error.
        if (file.error().code == Code::NOT_FOUND) return std::vector<Item>();
        return fail(file.error());
    }
    if (file->size > MAX_FILE_BYTES) return fail(Code::VAULT);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(file->size));
    char chunk[65536];
    // The file may still grow after its size was taken: the bound holds for what is read.
    while (bytes.size() <= MAX_FILE_BYTES) {
        ssize_t n = ::read(file->fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errors::last_io_error());
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    // The loop may overshoot the limit by part of a chunk, so the size is checked again. The lower
    // bound is needed because substr throws when it starts past the end.
    if (bytes.size() > MAX_FILE_BYTES || bytes.size() < NONCE_BYTES) return fail(Code::VAULT);
    std::string_view all(bytes);
    auto plaintext = cipher.open(all.substr(0, NONCE_BYTES), all.substr(NONCE_BYTES));
    if (!plaintext) return fail(plaintext.error());
    return parse(plaintext->view());  // the plaintext is wiped on release
}

Status save(const fs::path& path, const Cipher& cipher, const std::vector<Item>& items) {
    auto plaintext = serialize(items);
    // Leaves room for the nonce and the tag, so that a file written here stays within the limit
    // that read enforces and can be opened again.
    if (plaintext.size() > MAX_FILE_BYTES - NONCE_BYTES - TAG_BYTES) return fail(Code::VAULT);
    std::array<unsigned char, NONCE_BYTES> nonce{};
    // Drawn anew for every save, because the key stays the same for the life of the vault.
    if (!random_bytes(nonce.data(), nonce.size())) return fail(Code::RANDOM);
    auto sealed = cipher.seal(nonce, plaintext.view());
    if (!sealed) return fail(sealed.error());
    auto temp = filesystem::temporary(path);
    if (!temp) return fail(temp.error());
    QVN_TRY(
        temp->write(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size())));
    QVN_TRY(temp->write(*sealed));
    // The old file is replaced only after nonce and ciphertext are both written; a failure before
    // this step leaves the previous vault as it was.
    return filesystem::commit(std::move(*temp), path, filesystem::Overwrite::replace);
}

// ---- changes ----------------------------------------------------------------------------

namespace {
// A password the user saved, or one the client batches keep under the client's name.
enum class Kind { saved, client };
}  // namespace

static Result<Item> new_item(std::string_view label, secure::Buffer password, Kind kind) {
    auto id = new_id();
    if (!id) return fail(id.error());
    return Item{std::move(*id), std::string(text::trim(label)), std::move(password),
                kind == Kind::client};
}

// Adds without looking for equal labels, so two items may share a label and differ by id. On
// failure the earlier pairs are already in the list, which callers then drop unsaved.
Status push_items(std::vector<Item>& items, Pairs pairs) {
    for (auto& [label, password] : pairs) {
        auto item = new_item(label, std::move(password), Kind::saved);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return {};
}

// A client already in the list keeps its id and label and only gets the new password. Saved items
// are passed over even under the same name. Items added by this loop are found as well, so of two
// pairs whose names normalise alike the later password wins.
Status upsert_clients(std::vector<Item>& items, Pairs pairs) {
    for (auto& [name, password] : pairs) {
        auto key = client_passwords::normalize(name);
        auto it = std::find_if(items.begin(), items.end(), [&](const Item& item) {
            return item.client && client_passwords::normalize(item.label) == key;
        });
        if (it != items.end()) {
            it->password = std::move(password);
            continue;
        }
        auto item = new_item(name, std::move(password), Kind::client);
        if (!item) return fail(item.error());
        items.push_back(std::move(*item));
    }
    return {};
}

// Unknown ids are ignored, and the file is rewritten even when nothing matched.
Status delete_entries(const fs::path& path, const Cipher& cipher, std::vector<Item> items,
                      const std::vector<std::string>& ids) {
    std::erase_if(items, [&](const Item& item) {
        return std::find(ids.begin(), ids.end(), item.id) != ids.end();
    });
    return save(path, cipher, items);
}

// ---- opening the vault ------------------------------------------------------------------

namespace {

struct Opened {
    fs::path path;
    Cipher cipher;
    std::vector<Item> items;
};

// Whether opening makes the data folder when it is missing.
enum class Folder { as_found, create };

// Everything after taking the lock: the folder, the key and the current items.
Result<Opened> open_vault(const Home& home, Folder folder) {
    // Callers hold LOCK, since both the key lookup and the file read may race with another
    // operation.
    if (!home.data_dir) return fail(Code::VAULT);
    if (folder == Folder::create) {
        std::error_code ec;
        fs::create_directories(*home.data_dir, ec);
        if (ec) return fail(errors::io_error(ec));
    }
    fs::path path = *home.data_dir / file_name(OWNER);
    auto c = cipher(home.keychain, OWNER);
    if (!c) return fail(c.error());
    auto items = read(path, *c);
    if (!items) return fail(items.error());
    return Opened{std::move(path), std::move(*c), std::move(*items)};
}

// The limit applies to the label as given, surrounding space included, while the emptiness test
// looks at the trimmed text, which is what new_item stores.
bool valid_label(std::string_view label) {
    return label.size() <= MAX_LABEL_BYTES && !text::trim(label).empty();
}

// One operation under the lock. What it holds in memory dies with it and the file is only
// ever replaced whole, so one that throws (memory running out, say) fails alone and leaves
// the lock usable, instead of every later operation answering "BUSY".
template <class Body>
auto under_lock(Body&& body) -> decltype(body()) {
    // A body must not start another of these operations, because the lock it would ask for is
    // already held here.
    auto held = LOCK.lock_or(Code::BUSY);
    if (!held) return fail(held.error());
    try {
        return body();
    } catch (const std::exception&) {
        return fail(Code::PROCESS);
    }
}

}  // namespace

Status save_entry(const Home& home, std::string_view label, secure::Buffer password) {
    return under_lock([&]() -> Status {
        // Checked before the vault is opened, so a refused entry creates neither a folder nor a
        // key.
        if (!valid_label(label) || password.empty() || password.size() > MAX_PASSWORD_BYTES)
            return fail(Code::VAULT);
        auto vault = open_vault(home, Folder::create);
        if (!vault) return fail(vault.error());
        Pairs pair;
        pair.emplace_back(std::string(label), std::move(password));
        QVN_TRY(push_items(vault->items, std::move(pair)));
        return save(vault->path, vault->cipher, vault->items);
    });
}

Status save_items(const Home& home, Pairs pairs) {
    // One bad pair refuses the whole batch before anything is touched; good pairs are then written
    // in a single save, so the file gets all of them or none.
    for (const auto& [label, password] : pairs)
        if (!valid_label(label) || password.empty()) return fail(Code::VAULT);
    return under_lock([&]() -> Status {
        auto vault = open_vault(home, Folder::create);
        if (!vault) return fail(vault.error());
        QVN_TRY(push_items(vault->items, std::move(pairs)));
        return save(vault->path, vault->cipher, vault->items);
    });
}

Status save_clients(const Home& home, Pairs pairs) {
    return under_lock([&]() -> Status {
        auto vault = open_vault(home, Folder::create);
        if (!vault) return fail(vault.error());
        QVN_TRY(upsert_clients(vault->items, std::move(pairs)));
        return save(vault->path, vault->cipher, vault->items);
    });
}

Result<std::vector<client_passwords::Entry>> client_entries(const Home& home) {
    return under_lock([&]() -> Result<std::vector<client_passwords::Entry>> {
        auto vault = open_vault(home, Folder::as_found);
        if (!vault) return fail(vault.error());
        std::vector<client_passwords::Entry> entries;
        // The items belong to this call alone, so labels and passwords are moved out rather than
        // copied. `remembered` marks the entries as coming from the vault, and `file` stays unset.
        for (auto& item : vault->items) {
            if (!item.client) continue;
            client_passwords::Entry entry;
            entry.client = std::move(item.label);
            entry.password = std::move(item.password);
            entry.remembered = true;
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

Result<std::vector<Item>> vault_items(const Home& home) {
    return under_lock([&]() -> Result<std::vector<Item>> {
        auto vault = open_vault(home, Folder::as_found);
        if (!vault) return fail(vault.error());
        // A member of a local object is not moved by a plain return, so the move is spelled out.
        return std::move(vault->items);
    });
}

Status vault_save(const Home& home, std::string_view label, secure::Buffer password) {
    return save_entry(home, label, std::move(password));
}

Status vault_delete(const Home& home, const std::string& id) {
    return vault_delete_many(home, {id});
}

Status vault_delete_many(const Home& home, const std::vector<std::string>& ids) {
    return under_lock([&]() -> Status {
        auto vault = open_vault(home, Folder::as_found);
        if (!vault) return fail(vault.error());
        return delete_entries(vault->path, vault->cipher, std::move(vault->items), ids);
    });
}

}  // namespace quorvane::vault
