/*
 * Hashes data part by part with OpenSSL's SHA-256, where one flag carries a failed start into the
 * later calls.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

namespace quorvane::digest {

using errors::Code;
using errors::fail;

struct Sha256::Context {
    // Must stay declared before `ok`, whose initialiser uses it. Freeing a null context is
    // allowed, so a failed allocation needs no extra care.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    bool ok = md && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {}
Sha256::~Sha256() = default;

errors::Status Sha256::update(std::string_view part) {
    if (!context_->ok || EVP_DigestUpdate(context_->md, part.data(), part.size()) != 1)
        return fail(Code::PROCESS);
    return {};
}

errors::Result<std::string> Sha256::hex() {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!context_->ok || EVP_DigestFinal_ex(context_->md, bytes, &size) != 1)
        return fail(Code::PROCESS);
    // A later update or hex now returns PROCESS instead of using a finished context.
    context_->ok = false;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: 0xAF becomes "af".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace quorvane::digest
