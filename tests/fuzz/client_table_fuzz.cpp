// The client table reader: any bytes give a well-formed table or one of its three errors.
#include "fuzz.hpp"

#include "base/text.hpp"
#include "clients/client_passwords.hpp"

#include <set>
#include <string>
#include <vector>

namespace {

namespace cp = quorvane::client_passwords;
using quorvane::errors::Code;
using quorvane::fuzz::utf8;

bool same(const quorvane::errors::Result<std::vector<cp::Entry>>& a,
          const quorvane::errors::Result<std::vector<cp::Entry>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error() == b.error();
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        const auto& x = (*a)[i];
        const auto& y = (*b)[i];
        if (x.client != y.client || !(x.password == y.password) || x.file != y.file) return false;
    }
    return true;
}

void check_table(const std::vector<cp::Entry>& entries) {
    QVN_FUZZ_CHECK(!entries.empty() && entries.size() <= cp::MAX_CLIENTS);
    std::set<std::string> keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        QVN_FUZZ_CHECK(!e.client.empty() && e.client.size() <= cp::MAX_CLIENT_BYTES);
        QVN_FUZZ_CHECK(utf8(e.client) && utf8(e.password.view()));
        QVN_FUZZ_CHECK(quorvane::text::trim(e.client) == e.client);
        QVN_FUZZ_CHECK(!e.file || (!e.file->empty() && utf8(*e.file)));
        QVN_FUZZ_CHECK(!e.remembered && !e.generated);

        // A repeated client keeps only its last row, so each one is found at its own place.
        auto key = cp::normalize(e.client);
        QVN_FUZZ_CHECK(utf8(key) && keys.insert(key).second);
        auto found = cp::find(entries, e.client);
        QVN_FUZZ_CHECK(found && *found == i);

        // A document named after a client is never left unmatched.
        auto match = cp::match_file(e.client + ".pdf", entries);
        for (auto p : match.positions) QVN_FUZZ_CHECK(p < entries.size());
        switch (match.status) {
            case cp::MatchStatus::found:
                QVN_FUZZ_CHECK(match.positions.size() == 1);
                break;
            case cp::MatchStatus::ambiguous:
                QVN_FUZZ_CHECK(!match.positions.empty());
                break;
            case cp::MatchStatus::missing:
                QVN_FUZZ_CHECK(key.empty() && match.positions.empty());
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = quorvane::fuzz::text(data, size);

    // Windows-1252 always decodes, appending to what the buffer holds, at most 3 bytes each.
    quorvane::secure::Buffer decoded("x");
    cp::decode(bytes, decoded);
    QVN_FUZZ_CHECK(decoded.view().starts_with("x") && utf8(decoded.view()));
    QVN_FUZZ_CHECK(decoded.size() >= size + 1 && decoded.size() <= 3 * size + 1);
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) QVN_FUZZ_CHECK(decoded.view().substr(1) == bytes);

    auto table = cp::parse_table(bytes);
    if (table) {
        check_table(*table);
    } else {
        auto code = table.error().code;
        QVN_FUZZ_CHECK(code == Code::CLIENT_TABLE_SIZE || code == Code::CLIENT_TABLE_COLUMNS ||
                       code == Code::CLIENT_TABLE_EMPTY);
        QVN_FUZZ_CHECK(!table.error().file);
    }

    // Windows line ends read like Unix ones; quotes are left out, as a quoted cell keeps them.
    if (bytes.find_first_of("\r\"") == std::string_view::npos) {
        std::string crlf;
        for (char c : bytes) {
            if (c == '\n') crlf.push_back('\r');
            crlf.push_back(c);
        }
        if (crlf.size() <= cp::MAX_TABLE_BYTES) QVN_FUZZ_CHECK(same(cp::parse_table(crlf), table));
    }
    return 0;
}
