// The proof that a redacted copy holds page images only, on any bytes: it answers with one of
// its two codes or accepts, the same way every time, and an accepted copy is held to its
// page count.
#include "fuzz.hpp"

#include "workflow/redaction.hpp"

namespace {

using quorvane::errors::Code;
using quorvane::errors::Status;

bool refused_as_proof(const Status& s) {
    return !s && !s.error().file &&
           (s.error().code == Code::VERIFY || s.error().code == Code::INVALID_PDF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto pdf = quorvane::fuzz::text(data, size);
    auto once = quorvane::dossier::images_only(pdf, 1);
    QVN_FUZZ_CHECK(once || refused_as_proof(once));
    auto again = quorvane::dossier::images_only(pdf, 1);
    QVN_FUZZ_CHECK(again.has_value() == once.has_value());
    if (!once) {
        QVN_FUZZ_CHECK(again.error().code == once.error().code);
    } else {
        auto more = quorvane::dossier::images_only(pdf, 2);
        QVN_FUZZ_CHECK(!more && more.error().code == Code::VERIFY);
    }
    return 0;
}
