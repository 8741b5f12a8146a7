/*
 * Turns the strings shown in a font into a set of codes, then rewrites the font's entries in place
 * so that they speak of those codes. code_ranges says how bytes group into codes and split_codes
 * applies that to the strings; the result feeds write_to_unicode as bytes, and the simple-font
 * functions as numbers through code_numbers. CMap streams pass from decoding through tokens to
 * read_cmap, charged to the caller's Budget on the way. What is replaced is built as a new object
 * rather than edited, since fonts may share their parts.
 */
#include "workflow/masked_fonts.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <cstdint>
#include <map>

namespace quorvane::dossier::cut {

namespace {

// A map's data, decoded within the budget; nothing where it cannot be.
std::optional<std::string> decoded(Handle stream, Budget& budget) {
    // A key the font lacks arrives here as null, so callers may pass what getKey gave them
    // unchecked.
    if (!stream.isStream()) return std::nullopt;
    return budget.decoded({stream}, Budget::MAX_MAP, qpdf_dl_all);
}

// The digit's value, or -1 for any other character, which lets the caller pass over white space
// inside a hex string.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A hex token carries decoded bytes, not digits, while a word carries its own spelling. Malformed
// text is no error: an unclosed string ends with the text, and each turn of the loop moves `i`
// forward.
std::vector<Token> tokens(const std::string& text) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto space = [](char c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
    };
    while (i < text.size()) {
        char c = text[i];
        if (space(c)) {
            ++i;
        } else if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] == '<') {
            // Both doubled brackets are tested before the single one; otherwise a dictionary's
            // start would be read as a hex string running to the next '>'.
            out.push_back({Token::word, "<<"});
            i += 2;
        } else if (c == '>' && i + 1 < text.size() && text[i + 1] == '>') {
            out.push_back({Token::word, ">>"});
            i += 2;
        } else if (c == '<') {
            std::string bytes;
            // The first digit of a pair waits here; -1 means none is waiting.
            int high = -1;
            for (++i; i < text.size() && text[i] != '>'; ++i) {
                int d = hex_digit(text[i]);
                if (d < 0) continue;
                if (high < 0) {
                    high = d;
                } else {
                    bytes += static_cast<char>(high * 16 + d);
                    high = -1;
                }
            }
            // An odd last digit counts as if followed by zero: <0A1> gives the bytes 0A 10.
            if (high >= 0) bytes += static_cast<char>(high * 16);
            // Steps over the '>'. In an unclosed string this lands one past the end, which the
            // loop's test by `<` allows.
            ++i;
            out.push_back({Token::hex, bytes});
        } else if (c == '[' || c == ']') {
            out.push_back({c == '[' ? Token::open : Token::close, {}});
            ++i;
        } else if (c == '(') {
            // A literal string names nothing a code maps to here: skipped whole.
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '\\') {
                    // Together with the loop's own step this passes the escaped character, so "\)"
                    // does not close the string.
                    ++i;
                } else if (text[i] == '(') {
                    ++depth;
                } else if (text[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            // The placeholder is a word, so in read_cmap it breaks off a pair half read, as an
            // operator would.
            out.push_back({Token::word, "()"});
        } else {
            std::size_t start = i;
            while (i < text.size() && !space(text[i]) &&
                   std::string_view("<>[]()%").find(text[i]) == std::string_view::npos)
                ++i;
            // A stray '>' or ')' starts no token and stops the scan at once; without this step the
            // outer loop would stay on it forever.
            if (i == start) ++i;
            out.push_back({Token::word, text.substr(start, i - start)});
        }
    }
    return out;
}

namespace {

// What a CMap says: its code ranges, and what single codes and runs of codes map to.
struct CMap {
    std::vector<CodeRange> ranges;
    std::vector<std::pair<std::string, std::string>> chars;
    // `first` is the target of `low`, and later codes count up from it; where the source lists its
    // targets one by one they are in `each` and `first` stays empty.
    struct Run {
        std::string low, high, first;
        std::vector<std::string> each;
    };
    std::vector<Run> runs;
};

// A small state machine: a begin word opens a section, a word starting with "end" closes it, and
// hex strings gather in `pending` until an entry is whole. The counts written before the begin
// words are ignored.
CMap read_cmap(const std::string& text, Budget& budget) {
    CMap out;
    auto all = tokens(text);
    budget.tokens(all.size());
    enum { none, space, chars, runs } in = none;
    std::vector<Token> pending;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& t = all[i];
        if (t.kind == Token::word) {
            if (t.text == "begincodespacerange") in = space;
            if (t.text == "beginbfchar") in = chars;
            if (t.text == "beginbfrange") in = runs;
            if (t.text.starts_with("end")) in = none;
            // Clearing at every word keeps an incomplete entry from joining up with the next
            // section's strings.
            pending.clear();
            continue;
        }
        if (in == space && t.kind == Token::hex) {
            pending.push_back(t);
            if (pending.size() == 2) {
                // `matches` indexes `high` by the length of `low`, so a pair of unequal lengths
                // must not get through.
                if (pending[0].text.size() == pending[1].text.size() && !pending[0].text.empty())
                    out.ranges.push_back({pending[0].text, pending[1].text});
                pending.clear();
            }
        } else if (in == chars && t.kind == Token::hex) {
            pending.push_back(t);
            if (pending.size() == 2) {
                out.chars.emplace_back(pending[0].text, pending[1].text);
                pending.clear();
            }
        } else if (in == runs) {
            // The first two strings are the run's bounds; the kind of the third token decides
            // between one starting target and a list.
            if (t.kind == Token::hex && pending.size() < 2) {
                pending.push_back(t);
            } else if (t.kind == Token::hex && pending.size() == 2) {
                out.runs.push_back({pending[0].text, pending[1].text, t.text, {}});
                pending.clear();
            } else if (t.kind == Token::open && pending.size() == 2) {
                CMap::Run run{pending[0].text, pending[1].text, {}, {}};
                // Moves the outer index on to the closing bracket, so the list's strings are not
                // read again as bounds.
                for (++i; i < all.size() && all[i].kind != Token::close; ++i)
                    if (all[i].kind == Token::hex) run.each.push_back(all[i].text);
                out.runs.push_back(std::move(run));
                pending.clear();
            }
        }
    }
    return out;
}

// Big-endian: <0123> is 0x0123, or 291. Past eight bytes the leading ones are shifted out.
std::uint64_t number(std::string_view bytes) {
    std::uint64_t n = 0;
    for (char c : bytes) n = (n << 8) | static_cast<unsigned char>(c);
    return n;
}

// `bytes` with `offset` added, carried through its bytes.
std::string plus(std::string bytes, std::uint64_t offset) {
    // <00FF> plus 2: the last byte sums to 0x101, leaves 01 and carries 1, giving <0101>. The
    // length stays the same, and a carry out of the first byte is dropped.
    for (std::size_t i = bytes.size(); i-- > 0 && offset;) {
        auto sum = static_cast<unsigned char>(bytes[i]) + (offset & 0xFF);
        bytes[i] = static_cast<char>(sum & 0xFF);
        offset = (offset >> 8) + (sum >> 8);
    }
    return bytes;
}

// What each of `codes` maps to, where the map names it: its first single code, else its
// first run that holds it. Each code is looked up once, whatever the size of the map.
std::map<std::string, std::string> unicode_of(const CMap& map, const std::set<std::string>& codes) {
    std::map<std::string, std::string> out;
    // <41> and <0041> are different codes with the same number, so lengths are kept apart; within
    // one length, string order is also numeric order, which the search by run relies on.
    std::map<std::size_t, std::set<std::string>> left;  // by length
    for (const auto& code : codes) left[code.size()].insert(code);
    // Taking a code out of `left` is what makes the first mapping win, as later entries no longer
    // find it. The returned iterator is the next code, since erasing invalidates the old one.
    auto take = [&](std::set<std::string>& from, std::set<std::string>::iterator at,
                    std::string to) {
        out.emplace(*at, std::move(to));
        return from.erase(at);
    };
    for (const auto& [code, to] : map.chars) {
        auto& same = left[code.size()];
        if (auto at = same.find(code); at != same.end()) take(same, at, to);
    }
    for (const auto& run : map.runs) {
        auto& same = left[run.low.size()];
        const auto low = number(run.low);
        // Starts at the first wanted code not below the run. For a run <0010> to <0020> starting
        // at <0041>, code <0012> has offset 2 and maps to <0043>.
        for (auto at = same.lower_bound(run.low); at != same.end() && *at <= run.high;) {
            auto offset = number(*at) - low;
            if (run.each.empty())
                at = take(same, at, plus(run.first, offset));
            else if (offset < run.each.size())
                at = take(same, at, run.each[offset]);
            else
                break;  // the codes that follow lie further past the run's list
        }
    }
    return out;
}

}  // namespace

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out = "<";
    for (char c : bytes) {
        // A plain char may be signed; unconverted, bytes from 0x80 up would index before the
        // digits.
        auto b = static_cast<unsigned char>(c);
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out + ">";
}

namespace {

// Compares byte by byte, not as one number: <8210> is outside <8140> to <9FFC>, because its second
// byte 10 is below 40. Relies on both bounds having one length.
bool matches(const CodeRange& range, std::string_view code) {
    if (code.size() != range.low.size()) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        auto b = static_cast<unsigned char>(code[i]);
        if (b < static_cast<unsigned char>(range.low[i]) ||
            b > static_cast<unsigned char>(range.high[i]))
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<CodeRange>> code_ranges(Handle font, Budget& budget) {
    if (!font.getKey("/Subtype").isNameAndEquals("/Type0"))
        return std::vector<CodeRange>{{std::string(1, '\0'), std::string(1, '\xFF')}};
    const std::vector<CodeRange> two = {{std::string(2, '\0'), std::string(2, '\xFF')}};
    auto encoding = font.getKey("/Encoding");
    if (encoding.isNameAndEquals("/Identity-H") || encoding.isNameAndEquals("/Identity-V"))
        return two;
    // Any other predefined CMap is a name and ends here, as its ranges are not in the document.
    if (!encoding.isStream()) return std::nullopt;
    auto text = decoded(encoding, budget);
    if (!text) return std::nullopt;
    auto ranges = read_cmap(*text, budget).ranges;
    if (!ranges.empty()) return ranges;
    // The base map is consulted just when the stream declares no usable range itself.
    auto base = encoding.getDict().getKey("/UseCMap");
    if (base.isNameAndEquals("/Identity-H") || base.isNameAndEquals("/Identity-V")) return two;
    return std::nullopt;
}

std::optional<std::set<std::string>> split_codes(const Shown& shown,
                                                 const std::vector<CodeRange>& ranges) {
    std::size_t longest = 0;
    for (const auto& r : ranges) longest = std::max(longest, r.low.size());
    // Codes of one or two bytes are marked in a table: a large content shows many.
    const std::size_t span = longest <= 2 ? std::size_t{1} << (8 * longest) : 0;
    // One half for each code length: with a span of 65536, <41> is at 65 and <0041> at 65536 + 65
    // = 65601.
    std::vector<bool> seen(2 * span);
    std::set<std::string> codes;
    for (const auto* strings : shown) {
        std::string_view bytes = strings->bytes;
        std::size_t at = 0;
        for (auto end : strings->ends) {
            while (at < end) {
                std::size_t length = 0;
                // Tries lengths from one byte up and stops at the first that fits, so the shortest
                // match wins. The bound by `end` keeps a code within its own string.
                for (std::size_t n = 1; n <= longest && at + n <= end && !length; ++n) {
                    auto code = bytes.substr(at, n);
                    if (std::ranges::any_of(ranges,
                                            [&](const auto& r) { return matches(r, code); }))
                        length = n;
                }
                // One unmatched piece voids the whole result: past it there is no telling where
                // the next code starts.
                if (!length) return std::nullopt;
                auto code = bytes.substr(at, length);
                if (span == 0) {
                    codes.emplace(code);
                } else if (auto index = (length - 1) * span + number(code); !seen[index]) {
                    seen[index] = true;
                    codes.emplace(code);
                }
                at += length;
            }
        }
    }
    return codes;
}

// The length is lost here, so <41> and <0041> both become 65.
std::set<unsigned> code_numbers(const std::set<std::string>& codes) {
    std::set<unsigned> out;
    for (const auto& c : codes) out.insert(static_cast<unsigned>(number(c)));
    return out;
}

void write_to_unicode(QPDF& doc, Handle font, const std::set<std::string>& codes,
                      const std::vector<CodeRange>& ranges, Budget& budget) {
    auto given = font.getKey("/ToUnicode");
    if (given.isName()) return;
    // Removed before anything is read, so each early return below leaves the font with no map
    // instead of the source's full one.
    font.removeKey("/ToUnicode");
    auto text = decoded(given, budget);
    if (!text) return;
    auto found = unicode_of(read_cmap(*text, budget), codes);
    // Sorted by code, so the new map does not carry over the order of the source's entries.
    std::vector<std::pair<std::string, std::string>> kept(found.begin(), found.end());
    if (kept.empty()) return;
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    out += std::to_string(ranges.size()) + " begincodespacerange\n";
    for (const auto& r : ranges) out += hex(r.low) + " " + hex(r.high) + "\n";
    out += "endcodespacerange\n";
    // A CMap block may hold at most 100 entries: 250 codes are written as blocks of 100, 100 and
    // 50. Runs come out as single codes.
    for (std::size_t i = 0; i < kept.size(); i += 100) {
        auto end = std::min(kept.size(), i + 100);
        out += std::to_string(end - i) + " beginbfchar\n";
        for (std::size_t j = i; j < end; ++j)
            out += hex(kept[j].first) + " " + hex(kept[j].second) + "\n";
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    font.replaceKey("/ToUnicode", doc.newStream(out));
}

// A number sets the code and each name after it takes the next one: [65 /A /B 97 /a] gives 65 /A,
// 66 /B, 97 /a. Names before the first number are dropped, and names keep their slash.
std::vector<std::pair<unsigned, std::string>> differences(Handle array) {
    std::vector<std::pair<unsigned, std::string>> out;
    if (!array.isArray()) return out;
    std::optional<long long> code;
    for (auto item : array.aitems()) {
        if (item.isInteger()) {
            code = item.getIntValue();
        } else if (item.isName() && code) {
            if (*code >= 0 && *code <= 0xFFFF)
                out.emplace_back(static_cast<unsigned>(*code), item.getName());
            // Counts on even past a code out of range, so the names that follow keep their places.
            ++*code;
        }
    }
    return out;
}

void trim_simple(Handle font, const std::set<unsigned>& codes, bool trim_widths) {
    auto encoding = font.getKey("/Encoding");
    if (encoding.isDictionary()) {
        // A dictionary of our own: another font may share the source's.
        auto kept = Handle::newDictionary();
        for (const char* key : {"/Type", "/BaseEncoding"})
            if (encoding.hasKey(key) && encoding.getKey(key).isName())
                kept.replaceKey(key, encoding.getKey(key));
        if (encoding.hasKey("/Differences")) {
            auto out = Handle::newArray();
            // The code the next name would get by counting on. A number is written where that
            // differs: keeping 65, 66 and 70 gives 65 /A /B 70 /F. Being empty at first, it forces
            // the opening number.
            std::optional<unsigned> next;
            for (const auto& [code, name] : differences(encoding.getKey("/Differences"))) {
                if (!codes.contains(code)) continue;
                if (next != code) out.appendItem(Handle::newInteger(code));
                out.appendItem(Handle::newName(name));
                next = code + 1;
            }
            kept.replaceKey("/Differences", out);
        }
        font.replaceKey("/Encoding", kept);
    }
    auto widths = font.getKey("/Widths");
    auto first = font.getKey("/FirstChar");
    if (trim_widths && widths.isArray() && first.isInteger()) {
        auto start = first.getIntValue();
        auto items = widths.getArrayAsVector();
        // Entry `i` is the width of code /FirstChar + i. The array keeps its length and /FirstChar
        // is untouched, so that relation still holds afterwards.
        auto shown = [&](std::size_t i) {
            auto code = start + static_cast<long long>(i);
            return code >= 0 && codes.contains(static_cast<unsigned>(code));
        };
        // A viewer takes a font whose widths other than zero are all one for a fixed-pitch
        // font, and draws it so: where the source's differ, the kept ones still do.
        std::set<double> given, kept;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (!items[i].isNumber() || items[i].getNumericValue() == 0) continue;
            given.insert(items[i].getNumericValue());
            if (shown(i)) kept.insert(items[i].getNumericValue());
        }
        auto unshown = Handle::newInteger(0);
        // With source widths 500 and 600 and just 500 kept, the unshown entries become 501, a
        // second width that no shown code uses.
        if (given.size() > 1 && kept.size() == 1) unshown = Handle::newReal(*kept.begin() + 1, 3);
        std::vector<Handle> out;
        for (std::size_t i = 0; i < items.size(); ++i) out.push_back(shown(i) ? items[i] : unshown);
        font.replaceKey("/Widths", Handle::newArray(out));
    }
}

void trim_cid_widths(Handle font, const std::set<unsigned>& cids) {
    auto given = font.getKey("/W");
    if (!given.isArray()) return;
    // Ordered by CID, and the first width given for a CID stands.
    std::map<unsigned, Handle> width;
    auto items = given.getArrayAsVector();
    for (std::size_t i = 0; i < items.size();) {
        if (!items[i].isInteger()) {
            ++i;
            continue;
        }
        auto first = items[i].getIntValue();
        // /W mixes two forms. Here a start and a list: 10 [500 600] gives CID 10 the width 500 and
        // CID 11 the width 600.
        if (i + 1 < items.size() && items[i + 1].isArray()) {
            auto each = items[i + 1].getArrayAsVector();
            for (std::size_t k = 0; k < each.size(); ++k) {
                auto cid = first + static_cast<long long>(k);
                if (cid >= 0 && cids.contains(static_cast<unsigned>(cid)))
                    width.try_emplace(static_cast<unsigned>(cid), each[k]);
            }
            i += 2;
        } else if (i + 2 < items.size() && items[i + 1].isInteger()) {
            // The other form gives one width to a span of CIDs. Walking the kept CIDs rather than
            // the span keeps a huge span from costing more.
            auto last = items[i + 1].getIntValue();
            for (auto cid : cids)
                if (cid >= first && cid <= last) width.try_emplace(cid, items[i + 2]);
            i += 3;
        } else {
            // Neither form fits, so the rest cannot be aligned; the widths read so far are still
            // written.
            break;
        }
    }
    auto out = Handle::newArray();
    // Each CID gets its own list, as in 10 [500] 11 [600]. A kept CID that /W did not cover stays
    // out and so still falls to the font's default width.
    for (auto& [cid, w] : width) {
        out.appendItem(Handle::newInteger(cid));
        out.appendItem(Handle::newArray({w}));
    }
    font.replaceKey("/W", out);
}

GlyphNames glyph_names(Handle font, const std::set<unsigned>& codes) {
    GlyphNames out;
    auto encoding = font.getKey("/Encoding");
    // Where the array names a code twice, the later name replaces the earlier.
    std::map<unsigned, std::string> named;
    if (encoding.isDictionary())
        for (auto& [code, name] : differences(encoding.getKey("/Differences"))) named[code] = name;
    for (auto code : codes) {
        if (auto found = named.find(code); found != named.end())
            out.named.insert(found->second);
        else
            out.unnamed = true;
    }
    return out;
}

bool subset(Handle font) {
    auto named = [](Handle f) {
        auto name = f.isDictionary() ? f.getKey("/BaseFont") : Handle::newNull();
        if (!name.isName()) return false;
        auto text = name.getName();  // with its slash
        // In "/ABCDEF+Name" the slash is at 0, the six capitals at 1 to 6 and the plus at 7, hence
        // at least eight characters.
        if (text.size() < 8 || text[7] != '+') return false;
        return std::all_of(text.begin() + 1, text.begin() + 7,
                           [](char c) { return c >= 'A' && c <= 'Z'; });
    };
    if (named(font)) return true;
    // A composite font may bear the tag on its descendant alone, so that name is tried too.
    auto descendants = font.getKey("/DescendantFonts");
    return descendants.isArray() && descendants.getArrayNItems() == 1 &&
           named(descendants.getArrayItem(0));
}

}  // namespace quorvane::dossier::cut
