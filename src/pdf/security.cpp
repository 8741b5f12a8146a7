/*
 * Judges passwords, generates them and turns permissions into qpdf arguments. validate_password
 * runs its tests in a fixed order, format, then length in code points, then the estimator's score,
 * and the first to fail decides the error code. generate does not go through validate_password: it
 * draws whole candidates until one holds all four character classes.
 */
#include "pdf/security.hpp"

#include "base/text.hpp"

#include <sys/random.h>
#include <zxcvbn.h>

#include <cerrno>
#include <cmath>

namespace quorvane::security {

using errors::Code;
using errors::fail;

int score_for_bits(double bits) {
    double guesses = std::pow(2.0, bits);
    // For example, 20 bits are 1,048,576 guesses, past the bound of 1,000,005, which gives 2, the
    // lowest score validate_password accepts; 19 bits are 524,288 guesses and give 1.
    if (guesses < 1e3 + 5) return 0;
    if (guesses < 1e6 + 5) return 1;
    if (guesses < 1e8 + 5) return 2;
    if (guesses < 1e10 + 5) return 3;
    return 4;
}

int strength(std::string_view password) {
    secure::Buffer terminated(password);
    // The estimator takes a C string and a view need not end in a null, so the password is copied
    // into a secure buffer first.
    terminated.push_back('\0');
    const char* words[] = {"Quorvane", "quorvane", nullptr};
    double bits = ZxcvbnMatch(terminated.data(), words, nullptr);
    return score_for_bits(bits);
}

Status validate_password(std::string_view password) {
    QVN_TRY(pdf::password_format(password));
    if (text::code_points(password) < 12) return fail(Code::PASSWORD_POLICY);
    if (strength(password) < 2) return fail(Code::PASSWORD_POLICY);
    return {};
}

static bool random_byte(unsigned char& b) {
    for (;;) {
        ssize_t n = ::getrandom(&b, 1, 0);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

Result<secure::Buffer> generate(std::size_t length) {
    if (length < 16 || length > 64) return fail(Code::PASSWORD_POLICY);
    secure::Buffer out;
    out.reserve(length);
    for (;;) {
        out.clear();
        bool upper = false, lower = false, digit = false, symbol = false;
        while (out.size() < length) {
            unsigned char b;
            if (!random_byte(b)) return fail(Code::RANDOM);  // `out` is wiped on release
            // 256 is 3 * 74 + 34, so without this the first 34 characters would come up four times
            // in 256 rather than three.
            if (b >= 222) continue;  // 222 = 3 * 74: keeps every character equally likely
            std::size_t index = b % ALPHABET.size();
            upper |= index < 26;
            lower |= index >= 26 && index < 52;
            digit |= index >= 52 && index < 62;
            symbol |= index >= 62;
            out.push_back(ALPHABET[index]);
        }
        // A candidate lacking a class is dropped whole; forcing a character in would make some
        // passwords likelier than others.
        if (upper && lower && digit && symbol) return out;
    }
}

std::array<std::string_view, 4> permission_args(const pdf::Permissions& p) {
    return {p.print ? "--print=full" : "--print=none", p.copy ? "--extract=y" : "--extract=n",
            p.modify ? "--modify=all" : "--modify=none",
            p.annotate ? "--annotate=y" : "--annotate=n"};
}

json::Read<pdf::Permissions> read_permissions(const json::Value& v) {
    auto record =
        json::Record::open(v, "struct Permissions", {"print", "copy", "modify", "annotate"});
    if (!record) return std::unexpected(record.error());
    pdf::Permissions p;
    // Same order as the names given to Record::open, since field(i) and fields[i] are paired by
    // index.
    bool* fields[] = {&p.print, &p.copy, &p.modify, &p.annotate};
    for (std::size_t i = 0; i < 4; ++i) {
        auto field = record->field(i);
        if (!field) return std::unexpected(field.error());
        auto b = json::boolean(**field);
        if (!b) return std::unexpected(b.error());
        *fields[i] = *b;
    }
    return p;
}

}  // namespace quorvane::security
