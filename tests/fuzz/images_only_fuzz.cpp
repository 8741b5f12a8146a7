// The proof that a redacted copy holds page images only, on any bytes: it answers with one of
// its three codes or accepts, the same way every time, an accepted copy is held to its page
// count, and the copy it writes of an accepted one is accepted in turn.
#include "fuzz.hpp"

#include "workflow/redaction.hpp"

#include <atomic>
#include <string>

namespace {

using quorvane::errors::Code;
using quorvane::errors::Result;
const std::atomic<bool> never{false};

bool refused_as_proof(const Result<std::string>& s) {
    return !s && !s.error().file &&
           (s.error().code == Code::VERIFY || s.error().code == Code::INVALID_PDF ||
            s.error().code == Code::PDF_TOO_LARGE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pdf = quorvane::fuzz::text(data, size);
    auto once = quorvane::dossier::images_only(pdf, 1, never);
    QVN_FUZZ_CHECK(once || refused_as_proof(once));
    auto again = quorvane::dossier::images_only(pdf, 1, never);
    QVN_FUZZ_CHECK(again.has_value() == once.has_value());
    if (!once) {
        QVN_FUZZ_CHECK(again.error().code == once.error().code);
    } else {
        auto more = quorvane::dossier::images_only(pdf, 2, never);
        QVN_FUZZ_CHECK(!more && more.error().code == Code::VERIFY);
        // What goes out holds what was proved and nothing else, so it proves again.
        auto rewritten = quorvane::dossier::images_only(*once, 1, never);
        QVN_FUZZ_CHECK(rewritten.has_value());
    }
    return 0;
}
