#include "pdf/bounded.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace quorvane::bounded {

using errors::Code;
using errors::fail;

namespace {

// What qpdf 12.2 spends on what it builds, measured on x86-64 with glibc (heap in use after
// reading a file and resolving all of its objects, divided by the number of units):
//   an indirect object, null, with its table entry             314 B
//   a direct value (integer, real, name, empty array or dict)   145 B
//   a dictionary entry with an integer value                    224 B
//   an indirect reference held in an array                      17 B
//   a stream with its one-key dictionary                        1,130 B
//   a string, per byte                                          4.1 B
// A value's tokens are weighed so: closing brackets and the "n g obj" around an object cost
// nothing of their own. Decoded object streams are weighed byte for byte (qpdf holds one
// while it parses its objects).
namespace weight {
constexpr std::uint64_t OBJECT = 320;
constexpr std::uint64_t VALUE = 150;
constexpr std::uint64_t KEY = 80;
constexpr std::uint64_t REFERENCE = 20;
constexpr std::uint64_t STREAM = 500;
constexpr std::uint64_t BYTE = 5;  // past the bytes a short string holds inline
constexpr std::size_t INLINE_BYTES = 15;
constexpr std::uint64_t ENTRY = 64;  // a cross-reference entry
}  // namespace weight

// Tokens or lines read between two looks at the cancel flag.
constexpr std::size_t CANCEL_EVERY = 1 << 12;
// Where qpdf looks for "startxref": the last kilobyte and the room its offset takes.
constexpr qpdf_offset_t STARTXREF_WINDOW = 1054;
// The longest token qpdf reads at a line's start when it reads the file as a damaged one.
constexpr std::size_t LINE_TOKEN = 10;
// Lengths found through objects that are themselves in object streams, at most this deep.
constexpr int LENGTH_DEPTH = 4;

std::function<void(std::uint64_t)>& read_hook() {
    static std::function<void(std::uint64_t)> hook;
    return hook;
}

// A file read with ordinary reads through a window of its own memory: a file that shrinks
// meanwhile is an error to report, not a fault.
class FileReader final : public InputSource {
  public:
    FileReader(int fd, std::string name, qpdf_offset_t size)
        : fd_(fd), name_(std::move(name)), size_(size), window_(WINDOW, '\0') {}

    qpdf_offset_t findAndSkipNextEOL() override {
        for (;;) {
            char c;
            if (read(&c, 1) == 0) return tell();
            if (c == '\r' || c == '\n') {
                auto at = tell() - 1;
                while (read(&c, 1) == 1) {
                    if (c != '\r' && c != '\n') {
                        unreadCh(c);
                        break;
                    }
                }
                return at;
            }
        }
    }
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return at_; }
    void seek(qpdf_offset_t offset, int whence) override {
        switch (whence) {
            case SEEK_SET:
                at_ = offset;
                break;
            case SEEK_END:
                at_ = size_ + offset;
                break;
            default:
                at_ += offset;
        }
        if (at_ < 0) throw std::runtime_error("seek before the start of the file");
    }
    void rewind() override { at_ = 0; }
    size_t read(char* out, size_t length) override {
        last_offset = at_;
        if (at_ >= size_) return 0;
        length = std::min<std::size_t>(length, static_cast<std::size_t>(size_ - at_));
        std::size_t done = 0;
        while (done < length) {
            if (at_ < start_ || at_ >= start_ + static_cast<qpdf_offset_t>(held_)) fill(at_);
            auto from = static_cast<std::size_t>(at_ - start_);
            auto n = std::min(length - done, held_ - from);
            std::memcpy(out + done, window_.data() + from, n);
            done += n;
            at_ += static_cast<qpdf_offset_t>(n);
        }
        return done;
    }
    void unreadCh(char) override {
        if (at_ > 0) --at_;
    }

  private:
    static constexpr std::size_t WINDOW = 1 << 16;
    void fill(qpdf_offset_t at) {
        if (auto& hook = read_hook()) hook(static_cast<std::uint64_t>(at));
        auto want = std::min<std::size_t>(WINDOW, static_cast<std::size_t>(size_ - at));
        std::size_t got = 0;
        while (got < want) {
            auto n = ::pread(fd_, window_.data() + got, want - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            // Shorter than when the count began: the file changed under it.
            if (n <= 0) throw std::runtime_error("the file shrank while it was read");
            got += static_cast<std::size_t>(n);
        }
        start_ = at;
        held_ = got;
    }
    int fd_;
    std::string name_;
    qpdf_offset_t size_;
    qpdf_offset_t at_ = 0;
    qpdf_offset_t start_ = 0;
    std::size_t held_ = 0;
    std::string window_;
};

// Decoded data, held to what the reader allows; past it the decoding stops.
class Capped final : public Pipeline {
  public:
    explicit Capped(std::size_t most) : Pipeline("counted", nullptr), most_(most) {}
    void write(unsigned char const* data, size_t len) override {
        if (len > most_ - data_.size()) {
            over_ = true;
            throw std::length_error("decoded data over its bound");
        }
        data_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}
    bool over() const { return over_; }
    const std::string& data() const { return data_; }
    std::string take() { return std::move(data_); }

  private:
    std::size_t most_;
    std::string data_;
    bool over_ = false;
};

bool word(const QPDFTokenizer::Token& token, std::string_view value) {
    return token.getType() == QPDFTokenizer::tt_word && token.getValue() == value;
}

long long integer(const QPDFTokenizer::Token& token) {
    try {
        return std::stoll(token.getValue());
    } catch (const std::exception&) {
        return -1;
    }
}

int object_number(long long n) {
    return static_cast<int>(std::clamp<long long>(n, 0, INT32_MAX));
}

bool by_file(const Limits& limits) {
    return limits.objects == 0 && limits.tokens == 0 && limits.stream_data == 0;
}

// The bound the count stops at: for a user's document, the most any document of its size may
// have, its own known only at the end.
std::uint64_t budget_of(const Limits& limits, std::uint64_t file_bytes) {
    if (by_file(limits)) return memory_budget(file_bytes);
    // Values at the least a value or a key costs, so that a bound set in tokens holds
    // whatever they are.
    return limits.objects * weight::OBJECT + limits.tokens * weight::KEY + limits.stream_data;
}

// One stream as the file writes it: the keys of its dictionary the count reads, where its
// data starts and, once asked, how long it is.
struct Stream {
    int number = 0;
    int generation = 0;
    QPDFObjectHandle dict;
    qpdf_offset_t data = 0;
    std::size_t length = 0;
};

// A cross-reference entry: an object at an offset (type 1) or the index-th of an object
// stream (type 2).
struct Entry {
    int number;
    int type;
    long long field;    // the offset, or the object stream's number
    std::size_t order;  // the section's place in the walk, newest first
};

// How an encrypted document's object streams are decrypted.
struct Decryption {
    std::string key;
    int V = 0;
    int R = 0;
    enum class Method { none, rc4, aes } method = Method::rc4;
};

// The keys of a dictionary the count reads; the rest is counted, not parsed.
constexpr std::array KEPT_KEYS = {"/Type",    "/Length",  "/Filter", "/DecodeParms", "/N",
                                  "/First",   "/W",       "/Size",   "/Index",       "/Prev",
                                  "/XRefStm", "/Encrypt", "/ID",     "/Root"};

// The count over one document's bytes. A failure leaves its code in `failure`.
class Count {
  public:
    Count(InputSource& input, std::uint64_t budget, std::size_t stream_cap,
          const std::atomic<bool>& cancel)
        : input_(input), cancel_(cancel), budget_(budget), data_left_(stream_cap) {
        scratch_.setSuppressWarnings(true);
        scratch_.emptyPDF();
        input_.seek(0, SEEK_END);
        size_ = input_.tell();
    }

    bool run() {
        if (!sections()) return false;
        if (!lines()) return false;
        if (!merge_entries()) return false;
        // Every object the table or the lines name, each object number at the dearest of its
        // definitions: qpdf builds one of them, whichever way it reads the file.
        for (const auto& [number, offset] : definitions_)
            if (!object(number, offset)) return false;
        for (auto offset : trailers_)
            if (!dictionary(offset, nullptr)) return false;
        // Object streams once every cross-reference section is known.
        if (encrypted_) have_key_ = decryption();
        for (const auto& [number, offset] : possible_streams_)
            if (listed_streams_.contains(number)) stream_candidates_.emplace(number, offset);
        possible_streams_.clear();
        for (const auto& [number, offset] : stream_candidates_)
            if (!object_stream(number, offset, 0)) return false;
        return true;
    }

    std::optional<Code> failure;
    // `budget` the document's own, once the count knows what its object streams hold.
    Estimate estimate(std::uint64_t budget) const {
        std::uint64_t objects = 0;
        for (const auto& [number, cost] : costs_) objects += number >= 0 ? 1 : 0;
        return {total_, std::min(budget, budget_), objects, decoded_objects_};
    }

  private:
    bool stop(Code code) {
        failure = code;
        return false;
    }
    bool cancelled() {
        return cancel_.load(std::memory_order_acquire) ? stop(Code::CANCELLED) : false;
    }
    bool over() {
        if (total_ + running_ <= budget_) return false;
        total_ += running_;
        running_ = 0;
        stop(Code::PDF_TOO_LARGE);
        return true;
    }
    // A cost outside any object.
    bool add(std::uint64_t cost) {
        total_ += cost;
        return !over();
    }
    // Within one object: `running_` above what its number already costs.
    bool charge(std::uint64_t cost) {
        if (++read_ % CANCEL_EVERY == 0 && cancelled()) return false;
        current_ += cost;
        running_ = current_ > prior_ ? current_ - prior_ : 0;
        return !over();
    }
    void begin(int number) {
        number_ = number;
        auto found = costs_.find(number);
        prior_ = found == costs_.end() ? 0 : found->second;
        current_ = 0;
        running_ = 0;
    }
    void end() {
        if (current_ > prior_) {
            total_ += current_ - prior_;
            costs_[number_] = current_;
        } else {
            costs_.try_emplace(number_, prior_);
        }
        current_ = prior_ = running_ = 0;
    }

    QPDFTokenizer::Token token(InputSource& in, std::size_t max_len = 0) {
        return tokenizer_.readToken(in, "counted", true, max_len);
    }

    // The cross-reference sections from the last "startxref" back through every /Prev and
    // /XRefStm. One that cannot be read ends the walk: qpdf then reads the file as a damaged
    // one, which `lines` counts.
    bool sections() {
        auto start = std::max<qpdf_offset_t>(0, size_ - STARTXREF_WINDOW);
        std::string tail(static_cast<std::size_t>(size_ - start), '\0');
        input_.seek(start, SEEK_SET);
        tail.resize(input_.read(tail.data(), tail.size()));
        auto at = tail.rfind("startxref");
        if (at == std::string::npos) return true;
        input_.seek(start + static_cast<qpdf_offset_t>(at + 9), SEEK_SET);
        std::vector<qpdf_offset_t> next{integer(token(input_))};
        std::set<qpdf_offset_t> visited;
        while (!next.empty()) {
            auto offset = next.back();
            next.pop_back();
            if (offset <= 0 || offset >= size_ || !visited.insert(offset).second) continue;
            if (cancelled()) return false;
            input_.seek(offset, SEEK_SET);
            auto first = token(input_);
            std::vector<qpdf_offset_t> more;
            bool read = word(first, "xref") ? table(more) : xref_stream(offset, more);
            if (failure) return false;
            ++order_;
            if (read) next.insert(next.end(), more.begin(), more.end());
        }
        return true;
    }

    // One cross-reference entry; the table keeps one per object number, the newest.
    bool note(int number, int type, long long field) {
        if (!add(0)) return false;
        entries_.push_back({number, type, field, order_});
        // Saved many times over, a file names its objects again in every section: fold them.
        if (entries_.size() > 2 * folded_ + (1u << 20)) fold();
        return true;
    }
    void fold() {
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.number != b.number ? a.number < b.number : a.order < b.order;
        });
        entries_.erase(
            std::unique(entries_.begin(), entries_.end(),
                        [](const Entry& a, const Entry& b) { return a.number == b.number; }),
            entries_.end());
        entries_.shrink_to_fit();
        folded_ = entries_.size();
    }
    // A section of `count` entries must fit what is left before any is read.
    bool room(unsigned long long count) {
        auto left = budget_ > total_ ? budget_ - total_ : 0;
        if (count > left / weight::ENTRY) return stop(Code::PDF_TOO_LARGE);
        return true;
    }

    // A table of entries after "xref", then its trailer.
    bool table(std::vector<qpdf_offset_t>& more) {
        for (;;) {
            auto first = token(input_);
            if (word(first, "trailer")) break;
            auto count = token(input_);
            if (first.getType() != QPDFTokenizer::tt_integer ||
                count.getType() != QPDFTokenizer::tt_integer)
                return false;
            auto number = integer(first);
            auto n = integer(count);
            if (n > 0 && !room(static_cast<unsigned long long>(n))) return false;
            for (long long i = 0; i < n; ++i) {
                if (static_cast<std::size_t>(i) % CANCEL_EVERY == 0 && cancelled()) return false;
                auto f1 = token(input_);
                auto f2 = token(input_);
                auto type = token(input_);
                if (f1.getType() != QPDFTokenizer::tt_integer ||
                    f2.getType() != QPDFTokenizer::tt_integer)
                    return false;
                if (word(type, "n")) {
                    if (!note(object_number(number + i), 1, integer(f1))) return false;
                } else if (word(type, "f")) {
                    if (!note(object_number(number + i), 0, 0)) return false;
                } else {
                    return false;
                }
            }
        }
        QPDFObjectHandle trailer;
        if (!dictionary(input_.tell(), &trailer)) return false;
        if (!trailer.isDictionary()) return false;
        for (const char* key : {"/Prev", "/XRefStm"})
            if (auto value = trailer.getKey(key); value.isInteger())
                more.push_back(value.getIntValue());
        note_encryption(trailer);
        return true;
    }

    // A cross-reference stream at `offset`: its keys held to what its data can hold before
    // anything is decoded, its data decoded within them, its entries read.
    bool xref_stream(qpdf_offset_t offset, std::vector<qpdf_offset_t>& more) {
        auto stream = stream_at(offset, nullptr);
        if (failure || !stream) return false;
        done_.insert(offset);
        auto& dict = stream->dict;
        auto w = dict.getKey("/W");
        if (!w.isArray() || w.getArrayNItems() < 3) return false;
        std::array<int, 3> widths{};
        std::size_t entry_size = 0;
        for (int i = 0; i < 3; ++i) {
            auto item = w.getArrayItem(i);
            if (!item.isInteger() || item.getIntValue() < 0 || item.getIntValue() > 8) return false;
            widths[static_cast<std::size_t>(i)] = static_cast<int>(item.getIntValue());
            entry_size += static_cast<std::size_t>(item.getIntValue());
        }
        if (entry_size == 0) return false;
        auto size = dict.getKey("/Size");
        if (!size.isInteger() || size.getIntValue() < 0) return false;
        std::vector<std::pair<long long, long long>> index;
        auto given = dict.getKey("/Index");
        if (given.isNull()) {
            index.emplace_back(0, size.getIntValue());
        } else {
            if (!given.isArray() || given.getArrayNItems() % 2 != 0) return false;
            for (int i = 0; i + 1 < given.getArrayNItems(); i += 2) {
                auto first = given.getArrayItem(i);
                auto count = given.getArrayItem(i + 1);
                if (!first.isInteger() || !count.isInteger() || first.getIntValue() < 0 ||
                    count.getIntValue() <= 0)
                    return false;
                index.emplace_back(first.getIntValue(), count.getIntValue());
            }
        }
        unsigned long long entries = 0;
        for (auto [first, count] : index) {
            entries += static_cast<unsigned long long>(count);
            if (!room(entries)) return false;
        }
        const std::size_t expected = entries * entry_size;
        // The predictor's rows cost what qpdf allocates for them, against the budget.
        if (!modest_predictor(dict.getKey("/DecodeParms"), left()))
            return stop(Code::PDF_TOO_LARGE);
        // A little more than the entries is read as qpdf reads it (and ignored).
        auto decoded = decode(*stream, expected * 2 + 4096, 0);
        if (failure) return false;
        if (!decoded || decoded->size() < expected) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(decoded->data());
        for (auto [first, count] : index) {
            for (long long i = 0; i < count; ++i) {
                std::array<long long, 3> fields{widths[0] == 0 ? 1 : 0, 0, 0};
                for (std::size_t j = 0; j < 3; ++j)
                    for (int k = 0; k < widths[j]; ++k)
                        fields[j] = static_cast<long long>(
                            (static_cast<unsigned long long>(fields[j]) << 8) | *p++);
                auto number = object_number(first + i);
                if (fields[0] == 1 || fields[0] == 2) {
                    if (!note(number, static_cast<int>(fields[0]), fields[1])) return false;
                } else if (!note(number, 0, 0)) {
                    return false;
                }
            }
        }
        if (auto prev = dict.getKey("/Prev"); prev.isInteger()) more.push_back(prev.getIntValue());
        note_encryption(dict);
        return true;
    }

    void note_encryption(QPDFObjectHandle trailer) {
        // A reference parsed here leads nowhere: qpdf's dictionaries hide it from hasKey.
        auto given = trailer.getKey("/Encrypt");
        if ((!given.isIndirect() && !given.isDictionary()) || encrypt_) return;
        encrypted_ = true;
        encrypt_ = trailer.getKey("/Encrypt");
        id_ = trailer.getKey("/ID");
    }

    // The newest entry of each object number, and what each costs qpdf to hold.
    bool merge_entries() {
        fold();
        for (const auto& e : entries_) {
            if (!add(weight::ENTRY)) return false;
            if (e.type == 1 && e.field > 0 && e.field < size_) {
                offsets_.emplace(e.number, e.field);
                definitions_.emplace(e.number, e.field);
            } else if (e.type == 2) {
                packed_in_.emplace(e.number, object_number(e.field));
                listed_streams_.insert(object_number(e.field));
            }
        }
        entries_.clear();
        entries_.shrink_to_fit();
        return true;
    }

    // What qpdf finds when it reads the file as a damaged one, which it may do at any object:
    // every line that starts "n g obj", and every trailer.
    bool lines() {
        input_.seek(0, SEEK_SET);
        for (std::size_t n = 1; input_.tell() < size_; ++n) {
            if (n % CANCEL_EVERY == 0 && cancelled()) return false;
            auto t1 = token(input_, LINE_TOKEN);
            auto start = input_.getLastOffset();
            if (t1.getType() == QPDFTokenizer::tt_integer) {
                auto after = input_.tell();
                auto t2 = token(input_, LINE_TOKEN);
                if (t2.getType() == QPDFTokenizer::tt_integer &&
                    word(token(input_, LINE_TOKEN), "obj"))
                    definitions_.emplace(object_number(integer(t1)), start);
                input_.seek(after, SEEK_SET);
            } else if (word(t1, "trailer")) {
                trailers_.insert(input_.tell());
            }
            input_.findAndSkipNextEOL();
        }
        return true;
    }

    // Weighs the tokens of one value from where `in` stands, up to the end of its outermost
    // array or dictionary, or the input's end when it has none (qpdf reads past bad tokens).
    // When `keys` is given, the keys the count reads of an outermost dictionary are copied
    // there as text.
    bool value(InputSource& in, std::string* keys = nullptr) {
        // What is open: true for a dictionary, with whether a key comes next.
        std::vector<std::pair<bool, bool>> open;
        int pending = 0;  // integers read that may start a reference
        qpdf_offset_t kept_from = -1;
        auto settle = [&](int values) -> bool {
            // Values read in a dictionary alternate with its keys.
            for (int i = 0; i < values; ++i)
                if (!open.empty() && open.back().first) open.back().second = true;
            return true;
        };
        auto flush = [&]() -> bool {
            for (; pending > 0; --pending) {
                if (!charge(weight::VALUE)) return false;
                settle(1);
            }
            return true;
        };
        for (;;) {
            auto before = in.tell();
            auto t = token(in);
            if (in.tell() <= before && t.getType() != QPDFTokenizer::tt_eof) return flush();
            const auto type = t.getType();
            if (type == QPDFTokenizer::tt_integer && pending < 2) {
                ++pending;
                continue;
            }
            if (word(t, "R") && pending == 2) {
                pending = 0;
                if (!charge(weight::REFERENCE)) return false;
                settle(1);
            } else {
                if (!flush()) return false;
                switch (type) {
                    case QPDFTokenizer::tt_eof:
                        return true;
                    case QPDFTokenizer::tt_array_open:
                    case QPDFTokenizer::tt_dict_open:
                        if (!charge(weight::VALUE)) return false;
                        open.emplace_back(type == QPDFTokenizer::tt_dict_open, true);
                        break;
                    case QPDFTokenizer::tt_array_close:
                    case QPDFTokenizer::tt_dict_close:
                        if (!open.empty()) open.pop_back();
                        settle(1);
                        break;
                    case QPDFTokenizer::tt_integer:  // a third one: the first is a value
                        ++pending;
                        break;
                    default: {
                        const bool key = type == QPDFTokenizer::tt_name && !open.empty() &&
                                         open.back().first && open.back().second;
                        auto bytes = t.getRawValue().size();
                        std::uint64_t cost = key ? weight::KEY : weight::VALUE;
                        if (bytes > weight::INLINE_BYTES) cost += bytes * weight::BYTE;
                        if (!charge(cost)) return false;
                        if (key) {
                            open.back().second = false;
                            if (keys && open.size() == 1) {
                                if (kept_from >= 0) {
                                    keep(in, kept_from, before, *keys);
                                    kept_from = -1;
                                }
                                if (std::find(KEPT_KEYS.begin(), KEPT_KEYS.end(), t.getValue()) !=
                                    KEPT_KEYS.end())
                                    kept_from = before;
                            }
                        } else {
                            settle(1);
                        }
                    }
                }
            }
            if (open.empty()) {
                if (!flush()) return false;
                if (keys && kept_from >= 0) keep(in, kept_from, before, *keys);
                return true;
            }
        }
    }
    void keep(InputSource& in, qpdf_offset_t from, qpdf_offset_t to, std::string& keys) {
        auto back = in.tell();
        std::string text(static_cast<std::size_t>(to - from), '\0');
        in.seek(from, SEEK_SET);
        text.resize(in.read(text.data(), text.size()));
        keys += text;
        keys += ' ';
        in.seek(back, SEEK_SET);
    }

    // A trailer's dictionary at `offset`, counted; its keys the count reads into `out`.
    bool dictionary(qpdf_offset_t offset, QPDFObjectHandle* out) {
        input_.seek(offset, SEEK_SET);
        std::string keys;
        begin(-1 - static_cast<int>(trailer_count_++ % INT32_MAX));
        bool ok = value(input_, out ? &keys : nullptr);
        end();
        if (!ok) return false;
        if (out) *out = parse("<< " + keys + " >>");
        return true;
    }

    QPDFObjectHandle parse(const std::string& text) {
        try {
            return QPDFObjectHandle::parse(&scratch_, text, "counted");
        } catch (const std::exception&) {
            return QPDFObjectHandle::newNull();
        }
    }

    // The object at `offset`, not counted here, as a stream when it is one: nullopt when it
    // is none. `number` receives its number.
    std::optional<Stream> stream_at(qpdf_offset_t offset, int* number_out) {
        input_.seek(offset, SEEK_SET);
        auto number = token(input_);
        auto generation = token(input_);
        auto obj = token(input_);
        if (number.getType() != QPDFTokenizer::tt_integer ||
            generation.getType() != QPDFTokenizer::tt_integer || !word(obj, "obj"))
            return std::nullopt;
        if (number_out) *number_out = object_number(integer(number));
        std::string keys;
        // Counted apart from the object's own cost: the caller charges what it holds.
        auto saved = std::tuple{number_, prior_, current_, running_};
        begin(-1);
        current_ = 0;
        prior_ = UINT64_MAX / 2;  // nothing of it charged to the total here
        bool ok = value(input_, &keys);
        std::tie(number_, prior_, current_, running_) = saved;
        if (!ok) return std::nullopt;
        auto keyword = token(input_);
        if (!word(keyword, "stream")) return std::nullopt;
        auto at = input_.tell();
        Stream stream;
        stream.number = object_number(integer(number));
        stream.generation = object_number(integer(generation));
        stream.dict = parse("<< " + keys + " >>");
        if (!stream.dict.isDictionary()) return std::nullopt;
        // The data starts after the end of the line "stream" ends.
        char eol[2] = {0, 0};
        input_.seek(at, SEEK_SET);
        auto got = input_.read(eol, 2);
        if (got > 0 && eol[0] == '\n') {
            at += 1;
        } else if (got > 0 && eol[0] == '\r') {
            at += (got > 1 && eol[1] == '\n') ? 2 : 1;
        }
        stream.data = at;
        return stream;
    }

    // The integer object `number` holds, found as qpdf finds it: at its offset, or inside the
    // object stream that holds it.
    std::optional<long long> integer_object(int number, int depth) {
        if (auto packed = packed_integers_.find(number); packed != packed_integers_.end())
            return packed->second;
        if (auto in = packed_in_.find(number); in != packed_in_.end()) {
            auto stream = offsets_.find(in->second);
            if (stream == offsets_.end() || depth >= LENGTH_DEPTH) return std::nullopt;
            if (!object_stream(in->second, stream->second, depth + 1)) return std::nullopt;
            if (auto packed = packed_integers_.find(number); packed != packed_integers_.end())
                return packed->second;
            return std::nullopt;
        }
        if (auto found = offsets_.find(number); found != offsets_.end()) {
            input_.seek(found->second, SEEK_SET);
            for (int i = 0; i < 3; ++i) (void)token(input_);
            auto value = token(input_);
            if (value.getType() == QPDFTokenizer::tt_integer) return integer(value);
        }
        return std::nullopt;
    }

    // A stream's data length, as the dictionary says when that holds (an "endstream" after the
    // data), else as far as the next "endstream", as qpdf finds it then.
    std::optional<std::size_t> length(QPDFObjectHandle given, qpdf_offset_t data, int depth) {
        long long said = -1;
        if (given.isInteger()) {
            said = given.getIntValue();
        } else if (auto ref = given.getObjGen(); given.isIndirect() && ref.getObj() > 0) {
            said = integer_object(ref.getObj(), depth).value_or(-1);
            if (failure) return std::nullopt;
        }
        if (said >= 0 && said <= size_ - data) {
            input_.seek(data + said, SEEK_SET);
            if (word(token(input_), "endstream")) return static_cast<std::size_t>(said);
        }
        static constexpr std::string_view end = "endstream";
        std::string chunk(1 << 16, '\0');
        for (qpdf_offset_t at = data; at < size_;) {
            if (cancelled()) return std::nullopt;
            input_.seek(at, SEEK_SET);
            auto got = input_.read(chunk.data(), chunk.size());
            if (got == 0) break;
            auto found = std::string_view(chunk.data(), got).find(end);
            if (found != std::string_view::npos) return static_cast<std::size_t>(at - data) + found;
            if (got <= end.size()) break;
            at += static_cast<qpdf_offset_t>(got - end.size() + 1);
        }
        return std::nullopt;
    }

    std::size_t left() const {
        auto budget_left = budget_ > total_ ? budget_ - total_ : 0;
        return static_cast<std::size_t>(std::min<std::uint64_t>(budget_left, data_left_));
    }

    // The stream's data decrypted when `decrypt`, then decoded within `most` bytes and the
    // document's budget; nullopt when it cannot be decoded (the failure set when it is over a
    // bound).
    std::optional<std::string> decode(Stream& stream, std::size_t most, int depth,
                                      const Decryption* decrypt = nullptr) {
        auto length = this->length(stream.dict.getKey("/Length"), stream.data, depth);
        if (!length) return std::nullopt;
        stream.length = *length;
        if (stream.length > data_left_) {
            stop(Code::PDF_TOO_LARGE);
            return std::nullopt;
        }
        auto held = scratch_.newStream();
        {
            std::string raw(stream.length, '\0');
            input_.seek(stream.data, SEEK_SET);
            raw.resize(input_.read(raw.data(), raw.size()));
            if (decrypt && !decrypted(raw, stream, *decrypt)) return std::nullopt;
            held.replaceStreamData(raw, stream.dict.getKey("/Filter"),
                                   stream.dict.getKey("/DecodeParms"));
        }
        Capped out(std::min(most, left()));
        bool ok = false;
        try {
            ok = held.pipeStreamData(&out, nullptr, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
            ok = false;
        }
        held.replaceStreamData(std::string(), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());  // its raw data goes now
        if (out.over()) {
            stop(Code::PDF_TOO_LARGE);
            return std::nullopt;
        }
        if (!ok) return std::nullopt;
        data_left_ -= out.data().size();
        if (!stream.dict.hasKey("/W")) decoded_objects_ += out.data().size();
        if (!add(out.data().size())) return std::nullopt;
        return out.take();
    }

    // One object: its tokens weighed; a stream's dictionary counted whole, the stream noted
    // for a look once every cross-reference section is known; a cross-reference stream the
    // walk did not reach read as the walk reads one.
    bool object(int number, qpdf_offset_t offset) {
        input_.seek(offset, SEEK_SET);
        begin(number);
        for (int i = 0; i < 3; ++i) (void)token(input_);
        std::string keys;
        bool ok = charge(weight::OBJECT) && value(input_, &keys);
        if (!ok) return false;
        const bool is_stream = word(token(input_), "stream");
        if (is_stream && !charge(weight::STREAM)) return false;
        end();
        if (!is_stream) return true;
        auto dict = parse("<< " + keys + " >>");
        if (dict.getKey("/Type").isNameAndEquals("/XRef") && !done_.contains(offset)) {
            std::vector<qpdf_offset_t> ignored;
            ++order_;
            (void)xref_stream(offset, ignored);
            if (failure) return false;
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->type == 2) {
                    packed_in_.try_emplace(it->number, object_number(it->field));
                    listed_streams_.insert(object_number(it->field));
                }
            entries_.clear();
            return true;
        }
        if (dict.getKey("/Type").isNameAndEquals("/ObjStm") ||
            (dict.hasKey("/N") && dict.hasKey("/First")) || listed_streams_.contains(number))
            stream_candidates_.emplace(number, offset);
        else
            possible_streams_.emplace(number, offset);
        return true;
    }

    // An object stream: decoded within the budget and every object in it weighed, each under
    // its own number. Read once; `depth` counts lengths being found through object streams.
    bool object_stream(int number, qpdf_offset_t offset, int depth) {
        if (!streams_done_.insert(offset).second) return true;
        auto stream = stream_at(offset, nullptr);
        if (failure) return false;
        if (!stream) return true;
        if (!modest_predictor(stream->dict.getKey("/DecodeParms"), left()))
            return stop(Code::PDF_TOO_LARGE);
        (void)number;
        // In an encrypted document, qpdf reads objects it needs to learn the key before it
        // has it: each object stream is weighed both as stored and decrypted.
        std::vector<const Decryption*> ways{nullptr};
        if (encrypted_ && have_key_) ways.push_back(&decryption_);
        for (const auto* with : ways) {
            auto decoded = decode(*stream, left(), depth, with);
            if (failure) return false;
            // Undecodable: qpdf cannot read its objects either.
            if (decoded && !count_packed(*decoded, stream->dict)) return false;
        }
        return true;
    }

    // The objects of decoded object-stream data: the "number offset" pairs of its header,
    // then each object at /First plus its offset. What the header does not describe is
    // weighed as one more object.
    bool count_packed(const std::string& data, QPDFObjectHandle dict) {
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                      data.size());
        BufferInputSource in("object stream", &buffer);
        auto first = dict.getKey("/First");
        auto n = dict.getKey("/N");
        std::vector<std::pair<int, long long>> header;
        if (first.isInteger() && n.isInteger() && first.getIntValue() >= 0 &&
            first.getIntValue() <= static_cast<long long>(data.size()) && n.getIntValue() > 0) {
            for (long long i = 0; i < n.getIntValue(); ++i) {
                auto num = token(in);
                auto off = token(in);
                if (num.getType() != QPDFTokenizer::tt_integer ||
                    off.getType() != QPDFTokenizer::tt_integer || in.tell() > first.getIntValue())
                    break;
                header.emplace_back(object_number(integer(num)), integer(off));
                if (!charge(0)) return false;
            }
        }
        if (header.empty()) {
            begin(-1);
            in.seek(0, SEEK_SET);
            bool ok = everything(in);
            end();
            return ok;
        }
        for (auto [number, off] : header) {
            auto at = first.getIntValue() + off;
            if (off < 0 || at >= static_cast<long long>(data.size())) continue;
            in.seek(at, SEEK_SET);
            begin(number);
            if (!charge(weight::OBJECT) || !value(in)) return false;
            end();
            in.seek(at, SEEK_SET);
            auto t = token(in);
            if (t.getType() == QPDFTokenizer::tt_integer) packed_integers_[number] = integer(t);
        }
        return true;
    }

    // Every token of `in` to its end.
    bool everything(InputSource& in) {
        for (;;) {
            auto before = in.tell();
            if (!value(in)) return false;
            if (in.tell() <= before || in.tell() >= size_of(in)) return true;
        }
    }
    static qpdf_offset_t size_of(InputSource& in) {
        auto at = in.tell();
        in.seek(0, SEEK_END);
        auto size = in.tell();
        in.seek(at, SEEK_SET);
        return size;
    }

    // The key of an encrypted document opened without a password, as qpdf opens it: false
    // when there is none (qpdf refuses the document then, before it builds anything).
    bool decryption() {
        auto dict = encrypt_;
        if (dict.isIndirect()) {
            auto found = offsets_.find(dict.getObjGen().getObj());
            if (found == offsets_.end()) return false;
            input_.seek(found->second, SEEK_SET);
            for (int i = 0; i < 3; ++i) (void)token(input_);
            auto from = input_.tell();
            std::string keys;
            begin(-1);
            prior_ = UINT64_MAX / 2;
            bool ok = value(input_);
            current_ = prior_ = running_ = 0;
            if (!ok) return false;
            std::string text(static_cast<std::size_t>(input_.tell() - from), '\0');
            input_.seek(from, SEEK_SET);
            text.resize(input_.read(text.data(), text.size()));
            dict = parse(text);
        }
        if (!dict.isDictionary() || !dict.getKey("/Filter").isNameAndEquals("/Standard"))
            return false;
        auto number = [&](const char* key, int fallback) {
            auto v = dict.getKey(key);
            return v.isInteger() ? static_cast<int>(
                                       std::clamp<long long>(v.getIntValue(), INT32_MIN, INT32_MAX))
                                 : fallback;
        };
        auto text = [&](const char* key) {
            auto v = dict.getKey(key);
            return v.isString() ? v.getStringValue() : std::string();
        };
        const int V = number("/V", 0);
        const int R = number("/R", 0);
        int length = number("/Length", 40);
        if (V < 1 || V > 5 || R < 2 || R > 6) return false;
        std::string id1;
        if (id_.isArray() && id_.getArrayNItems() > 0 && id_.getArrayItem(0).isString())
            id1 = id_.getArrayItem(0).getStringValue();
        auto method = Decryption::Method::rc4;
        if (V >= 4) {
            auto stmf = dict.getKey("/StmF");
            if (!stmf.isName() || stmf.getName() == "/Identity") {
                method = Decryption::Method::none;
            } else {
                auto cf = dict.getKey("/CF").getKeyIfDict(stmf.getName());
                auto cfm = cf.isDictionary() ? cf.getKey("/CFM") : QPDFObjectHandle::newNull();
                if (cfm.isNameAndEquals("/AESV2") || cfm.isNameAndEquals("/AESV3"))
                    method = Decryption::Method::aes;
                else if (cfm.isNameAndEquals("/None"))
                    method = Decryption::Method::none;
                if (cf.isDictionary() && cf.getKey("/Length").isInteger() && V == 4)
                    length = static_cast<int>(
                        std::clamp<long long>(cf.getKey("/Length").getIntValue(), 5, 256));
            }
        }
        if (length > 16) length /= 8;  // given in bits
        if (V < 4) length = std::clamp(length, 5, 16);
        if (V >= 5) length = 32;
        if (V == 4) length = 16;
        try {
            bool metadata = !dict.getKey("/EncryptMetadata").isBool() ||
                            dict.getKey("/EncryptMetadata").getBoolValue();
            QPDF::EncryptionData data(V, R, length, number("/P", 0), text("/O"), text("/U"),
                                      text("/OE"), text("/UE"), text("/Perms"), id1, metadata);
            decryption_ = {QPDF::compute_encryption_key("", data), V, R, method};
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    bool decrypted(std::string& raw, const Stream& stream, const Decryption& d) {
        if (d.method == Decryption::Method::none) return true;
        const bool aes = d.method == Decryption::Method::aes;
        auto key = QPDF::compute_data_key(d.key, stream.number, stream.generation, aes, d.V, d.R);
        auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
        if (!aes) {
            auto crypto = QPDFCryptoProvider::getImpl();
            crypto->RC4_init(reinterpret_cast<const unsigned char*>(key.data()),
                             static_cast<int>(key.size()));
            crypto->RC4_process(bytes, raw.size(), bytes);  // the provider wants its output named
            crypto->RC4_finalize();
            return true;
        }
        // AES in CBC mode, the first block the vector: OpenSSL's own loop (qpdf's provider
        // goes block by block).
        constexpr std::size_t BLOCK = 16;
        if (raw.size() < 2 * BLOCK || raw.size() % BLOCK != 0) return false;
        const EVP_CIPHER* cipher = key.size() == 32   ? EVP_aes_256_cbc()
                                   : key.size() == 16 ? EVP_aes_128_cbc()
                                                      : nullptr;
        if (!cipher) return false;
        std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
        std::string plain(raw.size(), '\0');
        auto* out = reinterpret_cast<unsigned char*>(plain.data());
        int written = 0;
        int last = 0;
        if (!ctx ||
            EVP_DecryptInit_ex(ctx.get(), cipher, nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), bytes) != 1 ||
            EVP_DecryptUpdate(ctx.get(), out, &written, bytes + BLOCK,
                              static_cast<int>(raw.size() - BLOCK)) != 1)
            return false;
        // A bad padding leaves the blocks decrypted so far.
        if (EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) last = 0;
        plain.resize(static_cast<std::size_t>(written + last));
        raw = std::move(plain);
        return true;
    }

  public:
    // Every token of decoded object-stream data, for `within(QPDF&)`.
    bool count_all(const std::string& data) {
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                      data.size());
        BufferInputSource in("object stream", &buffer);
        begin(-1);
        bool ok = everything(in);
        end();
        return ok;
    }
    std::size_t& data_left() { return data_left_; }

  private:
    InputSource& input_;
    const std::atomic<bool>& cancel_;
    QPDF scratch_;
    QPDFTokenizer tokenizer_;
    qpdf_offset_t size_ = 0;
    std::uint64_t budget_;
    std::size_t data_left_;
    std::uint64_t total_ = 0;
    std::uint64_t decoded_objects_ = 0;  // of object streams
    // The object being weighed: its number, what that number already costs, what this
    // definition costs so far, and how much of it is above the former.
    int number_ = 0;
    std::uint64_t prior_ = 0;
    std::uint64_t current_ = 0;
    std::uint64_t running_ = 0;
    std::size_t read_ = 0;
    std::size_t order_ = 0;
    std::size_t folded_ = 0;
    std::size_t trailer_count_ = 0;
    bool encrypted_ = false;
    bool have_key_ = false;
    QPDFObjectHandle encrypt_;
    QPDFObjectHandle id_;
    Decryption decryption_;
    std::vector<Entry> entries_;
    std::unordered_map<int, std::uint64_t> costs_;  // the dearest definition of each number
    std::set<std::pair<int, qpdf_offset_t>> definitions_;
    std::set<std::pair<int, qpdf_offset_t>> stream_candidates_;
    std::set<std::pair<int, qpdf_offset_t>> possible_streams_;
    std::set<qpdf_offset_t> trailers_;      // found by reading lines
    std::set<qpdf_offset_t> done_;          // cross-reference streams read
    std::set<qpdf_offset_t> streams_done_;  // object streams read
    std::set<int> listed_streams_;          // object streams the tables name
    std::unordered_map<int, qpdf_offset_t> offsets_;
    std::unordered_map<int, int> packed_in_;
    std::unordered_map<int, long long> packed_integers_;
};

}  // namespace

bool modest_predictor(QPDFObjectHandle parms, std::size_t most) {
    std::vector<QPDFObjectHandle> list;
    if (parms.isArray())
        list = parms.getArrayAsVector();
    else
        list.push_back(parms);
    const auto cap = static_cast<long long>(std::min<std::size_t>(most, 1ULL << 40));
    for (auto& p : list) {
        if (p.isNull()) continue;
        if (!p.isDictionary()) return false;
        auto predictor = p.getKey("/Predictor");
        if (predictor.isNull()) continue;
        if (!predictor.isInteger()) return false;
        if (predictor.getIntValue() <= 1) continue;
        auto read = [&](const char* key, long long fallback, long long top) -> long long {
            auto value = p.getKey(key);
            if (value.isNull()) return fallback;
            if (!value.isInteger()) return -1;
            auto n = value.getIntValue();
            return n < 1 || n > top ? -1 : n;
        };
        long long colors = read("/Colors", 1, cap);
        long long bits = read("/BitsPerComponent", 8, 64);
        long long columns = read("/Columns", 1, cap * 8);
        if (colors < 0 || bits < 0 || columns < 0) return false;
        long long row = (columns * colors * bits + 7) / 8;  // at most 2^49 with these bounds
        if (row > cap || 2 * row + 8 * colors > cap) return false;
    }
    return true;
}

std::uint64_t memory_budget(std::uint64_t file_bytes, std::uint64_t decoded_bytes) {
    constexpr std::uint64_t FLOOR = 512ULL << 20;
    constexpr std::uint64_t TIMES_SIZE = 32;
    constexpr std::uint64_t DECODED_TIMES_FILE = 8;
    constexpr std::uint64_t TOP = UINT64_MAX / TIMES_SIZE / (DECODED_TIMES_FILE + 1);
    file_bytes = std::min(file_bytes, TOP);
    const auto size = file_bytes + std::min(decoded_bytes, file_bytes * DECODED_TIMES_FILE);
    auto budget = std::max(FLOOR, size * TIMES_SIZE);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0)
        budget = std::min(budget,
                          static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 2);
    return budget;
}

std::uint64_t memory_budget(std::uint64_t file_bytes) {
    return memory_budget(file_bytes, UINT64_MAX);
}

void on_count_read(std::function<void(std::uint64_t)> hook) {
    read_hook() = std::move(hook);
}

errors::Result<Estimate> estimate(InputSource& input, const Limits& limits,
                                  const std::atomic<bool>& cancel) {
    try {
        input.seek(0, SEEK_END);
        const auto size = static_cast<std::uint64_t>(std::max<qpdf_offset_t>(0, input.tell()));
        // A user's document: what its streams decode to is held in memory here to be read, so
        // it is held to what ordinary object streams make of their file, and a floor.
        const std::size_t cap =
            limits.stream_data ? limits.stream_data
                               : static_cast<std::size_t>(std::max<std::uint64_t>(
                                     64ULL << 20, std::min<std::uint64_t>(size, 1ULL << 40) * 16));
        Count count(input, budget_of(limits, size), cap, cancel);
        if (!count.run() && count.failure != Code::PDF_TOO_LARGE)
            return fail(count.failure.value_or(Code::DAMAGED_PDF));
        auto found = count.estimate(
            by_file(limits) ? memory_budget(size, count.estimate(UINT64_MAX).decoded) : UINT64_MAX);
        // Stopped over a bound that is not the budget (a stream's data past its cap).
        if (count.failure == Code::PDF_TOO_LARGE && found.within()) found.bytes = found.budget + 1;
        return found;
    } catch (const std::exception&) {
        return fail(Code::DAMAGED_PDF);  // the bytes could not be read
    }
}

namespace {

errors::AppError too_complex() {
    errors::AppError error(Code::PDF_TOO_LARGE);
    error.reason = std::string(TOO_COMPLEX);
    return error;
}

// The user's file, opened for the count and for qpdf.
struct OpenFile {
    int fd = -1;
    qpdf_offset_t size = 0;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

errors::Result<Estimate> estimate(const std::filesystem::path& path, const Limits& limits,
                                  const std::atomic<bool>& cancel) {
    OpenFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (file.fd < 0 || fstat(file.fd, &st) != 0) return fail(Code::DAMAGED_PDF);
    FileReader reader(file.fd, path.string(), st.st_size);
    return estimate(reader, limits, cancel);
}

errors::Status within(InputSource& input, const Limits& limits, const std::atomic<bool>& cancel) {
    auto found = estimate(input, limits, cancel);
    if (!found) return fail(found.error());
    if (!found->within()) return fail(too_complex());
    return {};
}

namespace {

errors::Status second_look(QPDF& doc, std::uint64_t budget, std::size_t cap,
                           const std::atomic<bool>& cancel) {
    std::set<int> streams;
    for (const auto& [og, entry] : doc.getXRefTable())
        if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    if (streams.empty()) return {};
    Buffer none;
    BufferInputSource empty("none", &none);
    Count count(empty, budget, cap, cancel);
    for (int number : streams) {
        auto stream = doc.getObject(number, 0);
        if (!stream.isStream()) continue;
        if (!modest_predictor(stream.getDict().getKey("/DecodeParms"), count.data_left()))
            return fail(too_complex());
        Capped out(count.data_left());
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&out, nullptr, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
            ok = false;
        }
        if (out.over()) return fail(too_complex());
        if (!ok) continue;
        count.data_left() -= out.data().size();
        if (!count.count_all(out.data())) {
            if (count.failure == Code::CANCELLED) return fail(Code::CANCELLED);
            return fail(too_complex());
        }
    }
    return {};
}

}  // namespace

errors::Status within(QPDF& doc, const Limits& limits, const std::atomic<bool>& cancel) {
    return second_look(doc, budget_of({0, limits.tokens, limits.stream_data}, 0),
                       limits.stream_data ? limits.stream_data : SIZE_MAX, cancel);
}

namespace {

// Counts `counted`, the same bytes as `input`, then has qpdf read `input`.
errors::Status read(QPDF& doc, std::shared_ptr<InputSource> input, InputSource& counted,
                    Code damaged, const Limits& limits, const std::atomic<bool>& cancel) {
    auto found = estimate(counted, limits, cancel);
    if (!found) return fail(found.error().code == Code::CANCELLED ? Code::CANCELLED : damaged);
    if (!found->within()) return fail(too_complex());
    try {
        doc.setSuppressWarnings(true);
        doc.processInputSource(input);
    } catch (const std::exception&) {
        return fail(damaged);
    }
    // The count decrypted the object streams already; qpdf's own decoding of them, against
    // what the count allowed, guards a key the count derived otherwise.
    if (doc.isEncrypted())
        QVN_TRY(second_look(doc, found->budget, limits.stream_data ? limits.stream_data : SIZE_MAX,
                            cancel));
    return {};
}

}  // namespace

const std::atomic<bool>& uncancelled() {
    static const std::atomic<bool> never{false};
    return never;
}

errors::Status open(QPDF& doc, const std::filesystem::path& path, Code damaged,
                    const std::atomic<bool>& cancel, const Limits& limits) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(damaged);
    struct stat st {};
    FILE* file = fstat(fd, &st) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        ::close(fd);
        return fail(damaged);
    }
    auto input = std::make_shared<FileInputSource>();
    input->setFile(path.c_str(), file, true);
    // The count reads the same open file, through its own window of memory.
    FileReader counted(fd, path.string(), st.st_size);
    return read(doc, input, counted, damaged, limits, cancel);
}

errors::Result<std::shared_ptr<QPDF>> open(const std::filesystem::path& path, Code damaged) {
    auto doc = QPDF::create();
    QVN_TRY(open(*doc, path, damaged));
    return doc;
}

errors::Status open(QPDF& doc, std::string_view bytes, const char* description, Code damaged,
                    const Limits& limits, const std::atomic<bool>& cancel) {
    // qpdf reads from the caller's memory and never writes to it.
    auto input = std::make_shared<BufferInputSource>(
        description,
        new Buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())), bytes.size()),
        true);
    return read(doc, input, *input, damaged, limits, cancel);
}

}  // namespace quorvane::bounded
