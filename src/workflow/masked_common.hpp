#pragma once

// What every part of the masked-source cut shares: how a kept object is told from a carrier
// of scripts, files or links into the document, and how it is trimmed to the keys it needs.

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::dossier::cut {

using Handle = QPDFObjectHandle;
using Keys = std::set<std::string, std::less<>>;

constexpr std::size_t MAX_DEPTH = 32;

// Every kind of action, by the names its /S takes.
extern const Keys ACTION_KINDS;

// What an address may lead to from a kept page: a page on the web or a mail, never a script.
bool safe_address(std::string_view address);

void keep_only(Handle dict, const Keys& keys);

bool in(const std::set<QPDFObjGen>& set, Handle object);

// A dictionary that is an action, a script, a file or a reference to one, though written
// with data alone: it is no drawing data of anything kept.
bool carrier(Handle dict);

// Data alone: numbers, names, strings and containers of them, never a stream, an action or a
// file.
bool plain(Handle value, std::size_t depth = 0);

// Of `dict`, the keys in `keys` whose value is data alone; every other key goes unless the
// caller sets it again.
void keep_plain(Handle dict, const Keys& keys);

// Why a cut could not be built.
struct Refused {
    enum { unreadable, cancelled, too_large } why;
};

// What the cut decodes and parses in process: each content (a page's streams together, a
// form, a pattern, a glyph) and each map is held to a ceiling of its own, and all of them to
// the document's budget, so that a small file that decodes or parses into far more than
// ordinary documents hold is refused ("too_large") before it costs the memory or the time.
class Budget {
  public:
    // A page of a tagged report holds about 12,000 tokens in some 100 KB, a detailed drawing a
    // few MB; the largest maps to text (a full CJK font) about 1 MB.
    static constexpr std::size_t MAX_CONTENT = 64u << 20;
    static constexpr std::size_t MAX_MAP = 8u << 20;
    // Items of one array or dictionary among the operands: a line's TJ holds some hundreds.
    static constexpr std::size_t MAX_ITEMS = 1u << 18;
    // The whole document, every reading counted: a tagged report of 2,000 pages holds about
    // 24 M tokens in 150 MB; qpdf parses some 2 M tokens a second, so a document at the budget
    // is refused within about a minute.
    static constexpr std::size_t MAX_DOCUMENT = 1024u << 20;
    static constexpr std::size_t MAX_TOKENS = 100'000'000;

    // The data of `streams` decoded as `level` decodes it, one line break between them, at
    // most `most` bytes; nothing where some stream cannot be decoded in full. Throws `Refused`
    // past the ceiling or the budget.
    std::optional<std::string> decoded(const std::vector<Handle>& streams, std::size_t most,
                                       qpdf_stream_decode_level_e level = qpdf_dl_specialized);
    // Counts `n` tokens read; throws `Refused` past the budget.
    void tokens(std::size_t n);
    // Counts the tokens of a content as qpdf will parse it; throws `Refused` past the budget
    // or where one operand holds more than `MAX_ITEMS`.
    void content_tokens(const std::string& data);

  private:
    std::size_t decoded_left_ = MAX_DOCUMENT;
    std::size_t tokens_left_ = MAX_TOKENS;
};

}  // namespace quorvane::dossier::cut
