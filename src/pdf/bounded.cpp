#include "pdf/bounded.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/FileInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::bounded {

using errors::Code;
using errors::fail;

namespace {

// Tokens or lines read between two looks at the cancel flag.
constexpr std::size_t CANCEL_EVERY = 1 << 12;
// A trailer or a cross-reference stream's dictionary is read here as an object to learn where
// the next section is: a real one has a few dozen tokens.
constexpr std::size_t MAX_DICTIONARY_TOKENS = 10'000;
// Where qpdf looks for "startxref": the last kilobyte and the room its offset takes.
constexpr qpdf_offset_t STARTXREF_WINDOW = 1054;
// The longest token qpdf reads at a line's start when it reads the file as a damaged one.
constexpr std::size_t LINE_TOKEN = 10;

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

// One stream as the file writes it: its dictionary, read as an object, where its data starts
// and, once asked, how long it is.
struct Stream {
    QPDFObjectHandle dict;
    qpdf_offset_t data = 0;
    std::size_t length = 0;
};

// The count over one document's bytes. A failure leaves its code in `failure`.
class Count {
  public:
    Count(InputSource& input, const Limits& limits, const std::atomic<bool>& cancel)
        : input_(input),
          cancel_(cancel),
          objects_left_(limits.objects),
          tokens_left_(limits.tokens),
          data_left_(limits.stream_data) {
        scratch_.setSuppressWarnings(true);
        scratch_.emptyPDF();
        input_.seek(0, SEEK_END);
        size_ = input_.tell();
    }

    bool run() {
        if (!sections()) return false;
        if (!lines()) return false;
        for (auto offset : objects_)
            if (!object(offset)) return false;
        for (auto offset : trailers_)
            if (!dictionary(offset, nullptr)) return false;
        return true;
    }

    std::optional<Code> failure;

  private:
    bool stop(Code code) {
        failure = code;
        return false;
    }
    bool cancelled() {
        return cancel_.load(std::memory_order_acquire) ? stop(Code::CANCELLED) : false;
    }
    bool entry() {
        if (objects_left_ == 0) return stop(Code::PDF_TOO_LARGE);
        --objects_left_;
        return true;
    }
    bool charge() {
        if (++read_ % CANCEL_EVERY == 0 && cancelled()) return false;
        if (tokens_left_ == 0) return stop(Code::PDF_TOO_LARGE);
        --tokens_left_;
        return true;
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
            if (read) next.insert(next.end(), more.begin(), more.end());
        }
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
            for (long long i = 0, n = integer(count); i < n; ++i) {
                if (static_cast<std::size_t>(i) % CANCEL_EVERY == 0 && cancelled()) return false;
                auto f1 = token(input_);
                auto f2 = token(input_);
                auto type = token(input_);
                if (f1.getType() != QPDFTokenizer::tt_integer ||
                    f2.getType() != QPDFTokenizer::tt_integer)
                    return false;
                if (!entry()) return false;
                if (word(type, "n")) {
                    in_use(static_cast<int>(std::min<long long>(number + i, INT32_MAX)),
                           integer(f1));
                } else if (!word(type, "f")) {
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
        auto stream = stream_at(offset);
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
        std::size_t entries = 0;
        for (auto [first, count] : index) {
            if (static_cast<unsigned long long>(count) > objects_left_ - entries)
                return stop(Code::PDF_TOO_LARGE);
            entries += static_cast<std::size_t>(count);
        }
        const std::size_t expected = entries * entry_size;
        // Rows of the data it must hold; a little more is read as qpdf reads it (and ignored).
        if (!modest_predictor(dict.getKey("/DecodeParms"), std::max<std::size_t>(expected, 64)))
            return stop(Code::PDF_TOO_LARGE);
        auto decoded = decode(*stream, expected * 2 + 4096);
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
                if (!entry()) return false;
                auto number = static_cast<int>(std::min<long long>(first + i, INT32_MAX));
                if (fields[0] == 1)
                    in_use(number, fields[1]);
                else if (fields[0] == 2)
                    object_streams_.insert(static_cast<int>(
                        std::min<long long>(std::max<long long>(fields[1], 0), INT32_MAX)));
            }
        }
        if (auto prev = dict.getKey("/Prev"); prev.isInteger()) more.push_back(prev.getIntValue());
        note_encryption(dict);
        return true;
    }

    void in_use(int number, long long offset) {
        if (offset <= 0 || offset >= size_) return;
        objects_.insert(offset);
        offsets_.emplace(number, offset);  // the newest section's, read first
    }

    void note_encryption(QPDFObjectHandle trailer) {
        if (trailer.hasKey("/Encrypt")) encrypted_ = true;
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
                    word(token(input_, LINE_TOKEN), "obj")) {
                    if (objects_.insert(start).second && !entry()) return false;
                }
                input_.seek(after, SEEK_SET);
            } else if (word(t1, "trailer")) {
                if (trailers_.insert(input_.tell()).second && !entry()) return false;
            }
            input_.findAndSkipNextEOL();
        }
        return true;
    }

    // Counts the tokens of one value from where `in` stands: up to the end of its outermost
    // array or dictionary, or the file's end when it has none. qpdf reads past bad tokens.
    bool value(InputSource& in) {
        int depth = 0;
        for (;;) {
            if (!charge()) return false;
            auto before = in.tell();
            auto t = token(in);
            switch (t.getType()) {
                case QPDFTokenizer::tt_eof:
                    return true;
                case QPDFTokenizer::tt_array_open:
                case QPDFTokenizer::tt_dict_open:
                    ++depth;
                    break;
                case QPDFTokenizer::tt_array_close:
                case QPDFTokenizer::tt_dict_close:
                    --depth;
                    break;
                default:
                    break;
            }
            if (depth <= 0) return true;
            if (in.tell() <= before) return true;  // nothing more can be read
        }
    }

    // A trailer's dictionary at `offset`, counted; read into `out` when asked and small.
    bool dictionary(qpdf_offset_t offset, QPDFObjectHandle* out) {
        input_.seek(offset, SEEK_SET);
        auto left = tokens_left_;
        if (!value(input_)) return false;
        if (out && left - tokens_left_ <= MAX_DICTIONARY_TOKENS)
            *out = parse(offset, input_.tell());
        return true;
    }

    QPDFObjectHandle parse(qpdf_offset_t from, qpdf_offset_t to) {
        std::string text(static_cast<std::size_t>(to - from), '\0');
        input_.seek(from, SEEK_SET);
        text.resize(input_.read(text.data(), text.size()));
        try {
            return QPDFObjectHandle::parse(&scratch_, text, "counted");
        } catch (const std::exception&) {
            return QPDFObjectHandle::newNull();
        }
    }

    // The object at `offset`, counted, as a stream when it is one: nullopt when it is none or
    // its dictionary is too large to read here (it is counted all the same).
    std::optional<Stream> stream_at(qpdf_offset_t offset) {
        input_.seek(offset, SEEK_SET);
        auto number = token(input_);
        auto generation = token(input_);
        auto obj = token(input_);
        if (!charge() || !charge() || !charge()) return std::nullopt;
        if (number.getType() != QPDFTokenizer::tt_integer ||
            generation.getType() != QPDFTokenizer::tt_integer || !word(obj, "obj"))
            return std::nullopt;
        auto from = input_.tell();
        auto left = tokens_left_;
        if (!value(input_)) return std::nullopt;
        auto to = input_.tell();
        auto keyword = token(input_);
        if (!charge() || !word(keyword, "stream")) return std::nullopt;
        if (left - tokens_left_ > MAX_DICTIONARY_TOKENS) return std::nullopt;
        auto at = input_.tell();
        Stream stream;
        stream.dict = parse(from, to);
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

    // A stream's data length, as the dictionary says when that holds (an "endstream" after the
    // data), else as far as the next "endstream", as qpdf finds it then.
    std::optional<std::size_t> length(QPDFObjectHandle given, qpdf_offset_t data) {
        long long said = -1;
        if (given.isInteger()) {
            said = given.getIntValue();
        } else if (auto ref = given.getObjGen(); given.isIndirect() && ref.getObj() > 0) {
            if (auto found = offsets_.find(ref.getObj()); found != offsets_.end()) {
                input_.seek(found->second, SEEK_SET);
                for (int i = 0; i < 3; ++i) (void)token(input_);
                auto value = token(input_);
                if (value.getType() == QPDFTokenizer::tt_integer) said = integer(value);
            }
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

    // The stream's data decoded within `most` bytes and the document's budget; nullopt when it
    // cannot be decoded (the failure set when it is over a bound).
    std::optional<std::string> decode(Stream& stream, std::size_t most) {
        auto length = this->length(stream.dict.getKey("/Length"), stream.data);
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
            held.replaceStreamData(raw, stream.dict.getKey("/Filter"),
                                   stream.dict.getKey("/DecodeParms"));
        }
        Capped out(std::min(most, data_left_));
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
        return out.take();
    }

    // One object: its tokens counted; a cross-reference stream bounded as the walk bounds
    // one; an object stream decoded and every token in it counted.
    bool object(qpdf_offset_t offset) {
        input_.seek(offset, SEEK_SET);
        auto number = token(input_);
        input_.seek(offset, SEEK_SET);
        auto stream = stream_at(offset);
        if (failure) return false;
        if (!stream) return true;
        auto type = stream->dict.getKey("/Type");
        if (type.isNameAndEquals("/XRef") && !done_.contains(offset)) {
            std::vector<qpdf_offset_t> ignored;
            (void)xref_stream(offset, ignored);
            return !failure;
        }
        auto n = integer(number);
        if (!type.isNameAndEquals("/ObjStm") &&
            !object_streams_.contains(static_cast<int>(std::min<long long>(n, INT32_MAX))))
            return true;
        if (encrypted_) return true;  // counted once qpdf holds the key
        if (!modest_predictor(stream->dict.getKey("/DecodeParms"), data_left_))
            return stop(Code::PDF_TOO_LARGE);
        auto decoded = decode(*stream, data_left_);
        if (failure) return false;
        if (!decoded) return true;  // qpdf cannot read its objects either
        return count_all(*decoded);
    }

  public:
    // Every token of decoded object-stream data.
    bool count_all(const std::string& data) {
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                      data.size());
        BufferInputSource in("object stream", &buffer);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        for (;;) {
            if (!charge()) return false;
            auto before = in.tell();
            auto t = tokenizer.readToken(in, "object stream", true);
            if (t.getType() == QPDFTokenizer::tt_eof || in.tell() <= before) return true;
        }
    }
    bool encrypted() const { return encrypted_; }
    std::size_t& data_left() { return data_left_; }

  private:
    InputSource& input_;
    const std::atomic<bool>& cancel_;
    QPDF scratch_;
    QPDFTokenizer tokenizer_;
    qpdf_offset_t size_ = 0;
    std::size_t objects_left_;
    std::size_t tokens_left_;
    std::size_t data_left_;
    std::size_t read_ = 0;
    bool encrypted_ = false;
    std::set<qpdf_offset_t> objects_;   // where objects start
    std::set<qpdf_offset_t> trailers_;  // found by reading lines
    std::set<qpdf_offset_t> done_;      // cross-reference streams read
    std::set<int> object_streams_;
    std::map<int, qpdf_offset_t> offsets_;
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

errors::Status within(InputSource& input, const Limits& limits, const std::atomic<bool>& cancel) {
    try {
        Count count(input, limits, cancel);
        if (!count.run()) return fail(count.failure.value_or(Code::PDF_TOO_LARGE));
    } catch (const std::exception&) {
        return fail(Code::DAMAGED_PDF);  // the bytes could not be read
    }
    return {};
}

errors::Status within(QPDF& doc, const Limits& limits, const std::atomic<bool>& cancel) {
    std::set<int> streams;
    for (const auto& [og, entry] : doc.getXRefTable())
        if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
    if (streams.empty()) return {};
    Buffer none;
    BufferInputSource empty("none", &none);
    Count count(empty, {0, limits.tokens, limits.stream_data}, cancel);
    for (int number : streams) {
        auto stream = doc.getObject(number, 0);
        if (!stream.isStream()) continue;
        if (!modest_predictor(stream.getDict().getKey("/DecodeParms"), count.data_left()))
            return fail(Code::PDF_TOO_LARGE);
        Capped out(count.data_left());
        bool ok = false;
        try {
            ok = stream.pipeStreamData(&out, nullptr, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
            ok = false;
        }
        if (out.over()) return fail(Code::PDF_TOO_LARGE);
        if (!ok) continue;
        count.data_left() -= out.data().size();
        if (!count.count_all(out.data())) return fail(count.failure.value_or(Code::PDF_TOO_LARGE));
    }
    return {};
}

namespace {

// Counts `counted`, the same bytes as `input`, then has qpdf read `input`.
errors::Status read(QPDF& doc, std::shared_ptr<InputSource> input, InputSource& counted,
                    Code damaged, const Limits& limits, const std::atomic<bool>& cancel) {
    if (auto within_limits = within(counted, limits, cancel); !within_limits) {
        auto code = within_limits.error().code;
        return fail(code == Code::PDF_TOO_LARGE || code == Code::CANCELLED ? code : damaged);
    }
    try {
        doc.setSuppressWarnings(true);
        doc.processInputSource(input);
    } catch (const std::exception&) {
        return fail(damaged);
    }
    if (doc.isEncrypted()) QVN_TRY(within(doc, limits, cancel));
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
    // The count seeks at nearly every token, a system call each on the file itself: it reads
    // a mapping of the same open file instead.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* mapped = S_ISREG(st.st_mode) && size > 0
                       ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                       : MAP_FAILED;
    if (mapped == MAP_FAILED) return read(doc, input, *input, damaged, limits, cancel);
    struct Unmap {
        void* at;
        std::size_t size;
        ~Unmap() { munmap(at, size); }
    } unmap{mapped, size};
    Buffer bytes(static_cast<unsigned char*>(mapped), size);
    BufferInputSource counted(path.string(), &bytes);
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
