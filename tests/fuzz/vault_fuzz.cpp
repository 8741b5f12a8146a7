// The vault's plaintext reader, and the file reader around it under a fixed test key: a file
// reads as its plaintext parses, and any change to the sealed bytes is refused.
#include "fuzz.hpp"

#include "clients/vault.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace vault = quorvane::vault;
using quorvane::errors::Code;
using quorvane::errors::Result;
using Items = std::vector<vault::Item>;

bool same(const Items& a, const Items& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id || a[i].label != b[i].label || !(a[i].password == b[i].password) ||
            a[i].client != b[i].client)
            return false;
    return true;
}

bool refused(const Result<Items>& r) {
    return !r && r.error().code == Code::VAULT && !r.error().file;
}

// One file for every run, in a folder of its own that goes at exit. A real file, since the
// vault is never read through a link (as /proc/self/fd/N of a memfd would be).
class File {
  public:
    File() {
        std::string folder =
            (std::filesystem::temp_directory_path() / "vault-fuzz-XXXXXX").string();
        if (!::mkdtemp(folder.data())) quorvane::fuzz::failed("mkdtemp", __FILE__, __LINE__);
        folder_ = folder;
        path_ = folder_ + "/vault-local.enc";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) quorvane::fuzz::failed("creating the vault file", __FILE__, __LINE__);
    }
    ~File() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(folder_.c_str());
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    const std::string& holding(std::string_view bytes) {
        bool ok = ::ftruncate(fd_, 0) == 0;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            auto n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            ok = n > 0;
            if (ok) done += static_cast<std::size_t>(n);
        }
        if (!ok) quorvane::fuzz::failed("writing the vault file", __FILE__, __LINE__);
        return path_;
    }

  private:
    int fd_ = -1;
    std::string folder_;
    std::string path_;
};

const vault::Cipher& test_cipher() {
    static const vault::Cipher cipher = [] {
        std::string key(vault::KEY_BYTES, '\0');
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(0xA0 + i);
        return vault::Cipher(quorvane::secure::Buffer(key));
    }();
    return cipher;
}

// What nlohmann reads from the same text, for every field the vault reader accepted.
void check_against_nlohmann(std::string_view text, const Items& items) {
    QVN_FUZZ_CHECK(nlohmann::json::accept(text.begin(), text.end()));
    auto v = nlohmann::json::parse(text.begin(), text.end());
    QVN_FUZZ_CHECK(v.is_array() && v.size() == items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& e = v[i];
        const auto& item = items[i];
        bool client = false;
        if (e.is_object()) {
            QVN_FUZZ_CHECK(e.at("id") == item.id && e.at("label") == item.label &&
                           e.at("password") == item.password.str());
            if (e.contains("client")) client = e["client"].get<bool>();
        } else {
            QVN_FUZZ_CHECK(e.is_array() && (e.size() == 3 || e.size() == 4));
            QVN_FUZZ_CHECK(e[0] == item.id && e[1] == item.label && e[2] == item.password.str());
            if (e.size() == 4) client = e[3].get<bool>();
        }
        QVN_FUZZ_CHECK(client == item.client);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static File file;
    auto plaintext = quorvane::fuzz::text(data, size);
    const auto& cipher = test_cipher();

    auto parsed = vault::parse(plaintext);
    if (parsed) {
        QVN_FUZZ_CHECK(quorvane::fuzz::utf8(plaintext));
        check_against_nlohmann(plaintext, *parsed);
        auto again = vault::parse(vault::serialize(*parsed).view());
        QVN_FUZZ_CHECK(again && same(*again, *parsed));
        // The reply of vault_items must serialise whatever the reader let in.
        for (const auto& item : *parsed) {
            nlohmann::ordered_json reply;
            vault::to_json(reply, item);
            QVN_FUZZ_CHECK(!reply.dump().empty());
        }
    } else {
        QVN_FUZZ_CHECK(refused(parsed));
    }

    // The input sealed as the vault file: it reads back exactly as its plaintext parses.
    std::array<unsigned char, vault::NONCE_BYTES> nonce{};
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(i * 17);
    auto sealed = cipher.seal(nonce, plaintext);
    QVN_FUZZ_CHECK(sealed.has_value());
    std::string bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    bytes += *sealed;
    auto read = vault::read(file.holding(bytes), cipher);
    QVN_FUZZ_CHECK(read.has_value() == parsed.has_value());
    if (read)
        QVN_FUZZ_CHECK(same(*read, *parsed));
    else
        QVN_FUZZ_CHECK(refused(read));

    // One flipped bit anywhere, in the nonce, the ciphertext or the tag, or a cut tail.
    std::size_t at = (size * 31 + (size ? data[0] : 0u)) % bytes.size();
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    QVN_FUZZ_CHECK(refused(vault::read(file.holding(flipped), cipher)));
    QVN_FUZZ_CHECK(refused(vault::read(file.holding(bytes.substr(0, at)), cipher)));

    // The input itself as the file: too short, or a tag that cannot verify.
    QVN_FUZZ_CHECK(refused(vault::read(file.holding(plaintext), cipher)));
    return 0;
}
