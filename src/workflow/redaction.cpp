#include "workflow/redaction.hpp"

#include "pdf/bounded.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace quorvane::dossier {

using errors::Code;
using errors::fail;
using errors::Status;

namespace {

constexpr std::size_t MAX_PAGE_CONTENT = 4'000'000;
// What the whole document may cost, every page's reading of a content counted, whether another
// page read it first or not: its decoded content, and the operators and operands read from it.
// The written copy holds no more than was read, so this also bounds what every later reader of
// it (qpdf's checks) meets. An interface copy has a hundred bytes and two dozen tokens a page,
// so even 10,000 of its pages stay far below; a copy built to be slow is answered within
// seconds.
constexpr std::size_t MAX_DOCUMENT_CONTENT = 32'000'000;
constexpr std::size_t MAX_DOCUMENT_TOKENS = 4'000'000;
// Tokens or objects read between two looks at the cancel flag.
constexpr std::size_t CANCEL_EVERY = 1 << 12;
// Objects a copy may hold: an interface copy has three or four a page, and each is read.
constexpr std::size_t MAX_OBJECTS = 100'000;
// Warnings qpdf keeps while reading a copy: an interface copy gives none, and each costs memory.
constexpr unsigned long MAX_WARNINGS = 10'000;
// What qpdf may build of a copy before the proof reads it: an interface copy has three or four
// objects a page and about 110 tokens in those that are not streams, so one of 10,000 pages
// needs about half, while an array or dictionary built to exhaust memory is refused before it
// is parsed. Object streams and cross-reference streams are decoded to count what they hold.
constexpr bounded::Limits COPY{MAX_OBJECTS, 2'000'000, 32'000'000};
// Pixels of the images that are not JPEGs, written anew from their decoded data: an interface
// copy paints JPEGs only, so this bounds copies made elsewhere to a few seconds of work.
constexpr std::uint64_t MAX_DOCUMENT_PIXEL_DATA = 256'000'000;
// Pixels of the JPEGs, each decoded to prove it draws its frame alone: 200 pages of the
// interface's copies (2400 pixels on the longer side) are a little over a billion.
constexpr std::uint64_t MAX_DOCUMENT_JPEG_PIXELS = 1'500'000'000;
// Decoded data past an image's pixels, dropped, before the image is refused as built to be
// slow (a small stream that inflates without end).
constexpr std::size_t MAX_EXTRA_IMAGE_DATA = 1 << 20;

// Why a proof ended early: the copy holds something else ("VERIFY", the default), costs more
// than the document's budget ("PDF_TOO_LARGE"), or the caller cancelled ("CANCELLED").
class Stop {
  public:
    explicit Stop(const std::atomic<bool>& cancel) : cancel_(cancel) {}
    bool cancelled() {
        if (!cancel_.load(std::memory_order_acquire)) return false;
        code = Code::CANCELLED;
        return true;
    }
    Code code = Code::VERIFY;
    const std::atomic<bool>& flag() const { return cancel_; }

  private:
    const std::atomic<bool>& cancel_;
};

// Decoded content, held to the page's ceiling and the document's budget at once, so no page
// hides more than its ceiling behind several streams or nested forms and no document more
// than its budget behind many pages.
class Budget final : public Pipeline {
  public:
    Budget(Stop& stop, std::size_t& page_left, std::size_t& document_left)
        : Pipeline("content", nullptr),
          stop_(stop),
          page_left_(page_left),
          document_left_(document_left) {}

    void write(unsigned char const* data, size_t len) override {
        if (stop_.cancelled()) throw std::runtime_error("proof cancelled");
        if (len > page_left_) {
            stop_.code = Code::VERIFY;
            throw std::length_error("page content over its ceiling");
        }
        if (len > document_left_) {
            stop_.code = Code::PDF_TOO_LARGE;
            throw std::length_error("document content over its budget");
        }
        page_left_ -= len;
        document_left_ -= len;
        data_.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    // Streams of one content meet at a token boundary, so a line break keeps "c" and "m"
    // from reading as "cm"; it is not the document's content and costs nothing.
    void separate() {
        if (!data_.empty()) data_.push_back('\n');
    }
    const std::string& data() const { return data_; }

  private:
    Stop& stop_;
    std::size_t& page_left_;
    std::size_t& document_left_;
    std::string data_;
};

// A predictor's rows held to the content ceiling.
bool modest_parameters(QPDFObjectHandle dict) {
    return bounded::modest_predictor(dict.getKey("/DecodeParms"), MAX_PAGE_CONTENT);
}

// Pipes a stream's data, decoded in full, into `into`; false for data that cannot be.
bool pipe_decoded(QPDFObjectHandle stream, Pipeline* into) {
    bool attempted = false;
    if (!stream.pipeStreamData(into, &attempted, 0, qpdf_dl_specialized, true)) return false;
    auto filter = stream.getDict().getKey("/Filter");
    return attempted || filter.isNull() || (filter.isArray() && filter.getArrayNItems() == 0);
}

// Appends one stream's decoded data; false for data that cannot be fully decoded.
bool decode_into(QPDFObjectHandle stream, Budget& budget) {
    if (!stream.isStream() || !modest_parameters(stream.getDict())) return false;
    return pipe_decoded(stream, &budget);
}

// A transformation matrix [a b c d e f], as "cm" writes it.
using Matrix = std::array<double, 6>;
constexpr Matrix IDENTITY = {1, 0, 0, 1, 0, 0};

// `m` applied before `ctm`, as "cm" changes the current matrix.
Matrix times(const Matrix& m, const Matrix& ctm) {
    return {m[0] * ctm[0] + m[1] * ctm[2],          m[0] * ctm[1] + m[1] * ctm[3],
            m[2] * ctm[0] + m[3] * ctm[2],          m[2] * ctm[1] + m[3] * ctm[3],
            m[4] * ctm[0] + m[5] * ctm[2] + ctm[4], m[4] * ctm[1] + m[5] * ctm[3] + ctm[5]};
}

// A number of a content as written ("+5", "-.5", "4."), nullopt when it is none.
std::optional<double> number_of(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads a content token by token into the operations it may hold, each written anew: "q" and
// "Q" alone, "cm" after six numbers, "Do" after one name. Nothing else is taken (no other
// operator, operand or comment), so what is written is what was read and no more; the names
// painted are written as "/Im" and their rank among the content's names, so that no name the
// copy chose reaches the output.
class ContentReader {
  public:
    ContentReader(Stop& stop, std::size_t& tokens_left) : stop_(stop), tokens_left_(tokens_left) {}

    // False when the content holds anything else; `tokens` counts what was read.
    bool read(const std::string& data, std::vector<std::string>& names, std::string& written,
              std::size_t& tokens, std::vector<Matrix>& painted) {
        painted_ = &painted;
        // qpdf reads from the caller's memory and never writes to it.
        Buffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                      data.size());
        BufferInputSource input("content", &buffer);
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        std::map<std::string, std::size_t> ranks;
        for (tokens = 1;; ++tokens) {
            if (tokens % CANCEL_EVERY == 0 && stop_.cancelled()) return false;
            if (tokens_left_ == 0) {
                stop_.code = Code::PDF_TOO_LARGE;
                return false;
            }
            --tokens_left_;
            auto token = tokenizer.readToken(input, "content", true);
            if (!token.getErrorMessage().empty()) return false;
            switch (token.getType()) {
                case QPDFTokenizer::tt_eof:
                    return operands_.empty() && name_.empty();
                case QPDFTokenizer::tt_integer:
                case QPDFTokenizer::tt_real:
                    if (!name_.empty() || operands_.size() == 6) return false;
                    operands_.push_back(token.getValue());
                    break;
                case QPDFTokenizer::tt_name:
                    if (!name_.empty() || !operands_.empty()) return false;
                    name_ = token.getValue();
                    break;
                case QPDFTokenizer::tt_word:
                    if (!operation(token.getValue(), ranks, names, written)) return false;
                    break;
                default:  // strings, arrays, dictionaries, booleans, null, bad tokens
                    return false;
            }
        }
    }

  private:
    bool operation(const std::string& op, std::map<std::string, std::size_t>& ranks,
                   std::vector<std::string>& names, std::string& written) {
        if (op == "q" || op == "Q") {
            if (!operands_.empty() || !name_.empty()) return false;
            if (op == "q") {
                saved_.push_back(ctm_);
            } else {
                if (saved_.empty()) return false;  // a restore of nothing saved
                ctm_ = saved_.back();
                saved_.pop_back();
            }
            written += op;
        } else if (op == "cm") {
            if (operands_.size() != 6) return false;
            Matrix m{};
            for (std::size_t i = 0; i < 6; ++i) {
                auto value = number_of(operands_[i]);
                if (!value) return false;
                m[i] = *value;
            }
            ctm_ = times(m, ctm_);
            for (const auto& number : operands_) written += number + ' ';
            written += "cm";
        } else if (op == "Do") {
            if (name_.empty()) return false;
            painted_->push_back(ctm_);
            auto [at, added] = ranks.emplace(name_, names.size());
            if (added) names.push_back(name_);
            written += "/Im" + std::to_string(at->second) + " Do";
        } else {
            return false;
        }
        written += '\n';
        operands_.clear();
        name_.clear();
        return true;
    }

    Stop& stop_;
    std::size_t& tokens_left_;
    std::vector<std::string> operands_;  // the numbers so far
    std::string name_;                   // the name so far, empty when none
    Matrix ctm_ = IDENTITY;
    std::vector<Matrix> saved_;               // by "q", for "Q"
    std::vector<Matrix>* painted_ = nullptr;  // the matrix of each "Do"
};

// What an image's drawing keys say its JPEG must be: its frame's size and colours.
struct Frame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    unsigned components = 0;
};

// A JPEG as its decoder needs it: tables, frame, scans and restart markers. Comments and
// application segments go, since they can carry text or another picture (EXIF and JFIF
// thumbnails, XMP, IPTC); the Adobe marker is written anew with only its colour transform,
// which a CMYK or YCCK picture needs. Its one frame must be `frame`, of 8 bits a sample and
// Huffman-coded, its height given there (a height left to a later line-count marker could
// draw rows past the image's), and nothing may follow its end marker. Null for anything that
// is not a JPEG so made.
std::optional<std::string> bare_jpeg(std::string_view in, const Frame& frame) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    if (in.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return std::nullopt;
    std::string out("\xFF\xD8", 2);
    bool framed = false;
    std::size_t i = 2;
    for (;;) {
        if (i + 2 > in.size() || at(i) != 0xFF) return std::nullopt;
        const unsigned char marker = at(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD9) {
            if (!framed || i + 2 != in.size()) return std::nullopt;
            return out.append("\xFF\xD9", 2);
        }
        if (i + 4 > in.size()) return std::nullopt;
        const std::size_t length = std::size_t{at(i + 2)} * 256 + at(i + 3);
        if (length < 2 || i + 2 + length > in.size()) return std::nullopt;
        const auto segment = in.substr(i, 2 + length);
        const std::size_t next = i + 2 + length;
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            if (marker == 0xEE && length >= 12 && segment.substr(4, 5) == "Adobe") {
                out.append(
                    "\xFF\xEE\x00\x0E"
                    "Adobe\x00\x64\x00\x00\x00\x00",
                    15);
                out += segment[15];  // the colour transform
            }
            i = next;
            continue;
        }
        const bool table = marker == 0xDB || marker == 0xC4 || marker == 0xDD;
        // Baseline, extended and progressive Huffman frames: what encoders write.
        const bool sof = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
        if (sof) {
            if (framed || length < 8) return std::nullopt;
            framed = true;
            const std::uint64_t height = std::uint64_t{at(i + 5)} * 256 + at(i + 6);
            const std::uint64_t width = std::uint64_t{at(i + 7)} * 256 + at(i + 8);
            const unsigned components = at(i + 9);
            if (at(i + 4) != 8 || width != frame.width || height != frame.height ||
                components != frame.components || length != 8 + 3 * std::size_t{components})
                return std::nullopt;
        } else if (!table && marker != 0xDA) {
            return std::nullopt;
        }
        out += segment;
        i = next;
        if (marker != 0xDA) continue;
        if (!framed) return std::nullopt;
        // Entropy-coded data runs to the next marker that is neither a stuffed byte nor a
        // restart.
        std::size_t end = i;
        while (end < in.size()) {
            if (at(end) != 0xFF) {
                ++end;
                continue;
            }
            if (end + 1 >= in.size()) return std::nullopt;
            const unsigned char after = at(end + 1);
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                end += 2;
                continue;
            }
            break;
        }
        out += in.substr(i, end - i);
        i = end;
    }
}

// libjpeg's failures end the decoding through here.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

// Warnings are counted, never printed: a decoder that had to mend the data warns.
void jpeg_counted(j_common_ptr info, int level) {
    if (level < 0) ++info->err->num_warnings;
}

// Threads that decode a copy's JPEGs at once.
constexpr std::size_t MAX_JPEG_THREADS = 4;

// What a decoding of a JPEG may hold in memory at once: a progressive picture's coefficients
// are held whole, two bytes each (34 MB for a picture 2400 pixels square); on each thread.
constexpr long MAX_JPEG_MEMORY = 64L << 20;

// Whether `jpeg`, decoded as a reader's decoder does, draws exactly its frame: the scans code
// no row past it (what a decoder drops after the frame's last row shows as data skipped before
// the next marker), nothing is damaged, and decoding fits its memory. Read at an eighth of its
// size, which reads every coded block at a fraction of the cost.
bool decodes_to_its_frame(const std::string& jpeg, const std::atomic<bool>& cancel) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_failed;
    errors.manager.emit_message = jpeg_counted;
    std::vector<unsigned char> row;
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = MAX_JPEG_MEMORY;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()),
                 static_cast<unsigned long>(jpeg.size()));
    bool ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    if (ok) {
        info.scale_num = 1;
        info.scale_denom = 8;
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&info);
        row.resize(std::size_t{info.output_width} *
                   static_cast<std::size_t>(info.output_components));
        JSAMPROW rows[1] = {row.data()};
        while (ok && info.output_scanline < info.output_height) {
            if (cancel.load(std::memory_order_acquire))
                ok = false;
            else
                jpeg_read_scanlines(&info, rows, 1);
        }
        if (ok) jpeg_finish_decompress(&info);
        ok = ok && errors.manager.num_warnings == 0;
    }
    jpeg_destroy_decompress(&info);
    return ok;
}

// What a proved copy becomes: a new document holding, of each page, its boxes, its rotation,
// its content as read and the images that content paints, each image with its drawing keys
// alone. Nothing of the copy reaches it but what these keys and operations say.
class Written {
  public:
    explicit Written(Stop& stop) : stop_(stop) {
        doc_.emptyPDF();
        kids_ = QPDFObjectHandle::newArray();
    }

    QPDF& doc() { return doc_; }

    // Of an image's decoded data, its pixels alone, passed on; what follows them is dropped.
    class Pixels final : public Pipeline {
      public:
        Pixels(Pipeline* next, std::uint64_t wanted, Stop& stop)
            : Pipeline("pixels", next), wanted_(wanted), stop_(stop) {}
        void write(unsigned char const* data, size_t len) override {
            if (stop_.cancelled()) throw std::runtime_error("proof cancelled");
            auto take = static_cast<std::size_t>(std::min<std::uint64_t>(len, wanted_ - given_));
            if (take) next()->write(data, take);
            given_ += take;
            extra_ += len - take;
            if (extra_ > MAX_EXTRA_IMAGE_DATA) throw std::length_error("image data without end");
        }
        void finish() override { next()->finish(); }

      private:
        std::uint64_t wanted_;
        std::uint64_t given_ = 0;
        std::size_t extra_ = 0;
        Stop& stop_;
    };

    // Image data that is not a JPEG, decoded from the copy and deflated anew, its pixels alone,
    // while the new document is written: no byte the picture does not draw goes on.
    class ImageData final : public QPDFObjectHandle::StreamDataProvider {
      public:
        explicit ImageData(Stop& stop) : stop_(stop) {}
        using StreamDataProvider::provideStreamData;
        void add(QPDFObjGen written, QPDFObjectHandle source, std::uint64_t pixels) {
            sources_.emplace(written, Source{source, pixels});
        }
        // A JPEG's data as its decoder needs it, held here alone until it is written.
        void add_jpeg(QPDFObjGen written, std::string jpeg) {
            jpegs_.emplace(written, std::move(jpeg));
        }
        // Whether every JPEG draws its frame alone, decoded on a few threads at once after
        // everything cheaper is proved; false too once `cancel` is set.
        bool jpegs_draw_their_frames(const std::atomic<bool>& cancel) const {
            std::vector<const std::string*> all;
            for (const auto& [og, jpeg] : jpegs_) all.push_back(&jpeg);
            std::atomic<std::size_t> next{0};
            std::atomic<bool> refused{false};
            auto work = [&] {
                for (std::size_t i; !refused.load() && (i = next++) < all.size();)
                    if (!decodes_to_its_frame(*all[i], cancel)) refused.store(true);
            };
            const auto threads = std::min<std::size_t>(
                {MAX_JPEG_THREADS, std::max(1u, std::thread::hardware_concurrency()), all.size()});
            std::vector<std::jthread> workers;
            for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
            work();
            workers.clear();  // joined
            return !refused.load();
        }
        void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
            // Called from qpdf's writer: a failure is recorded, never thrown through it.
            try {
                if (auto jpeg = jpegs_.find(og); jpeg != jpegs_.end()) {
                    pipeline->write(reinterpret_cast<const unsigned char*>(jpeg->second.data()),
                                    jpeg->second.size());
                    pipeline->finish();
                    return;
                }
                auto found = sources_.find(og);
                if (found == sources_.end()) {
                    failed_ = true;
                    return;
                }
                auto& [source, pixels] = found->second;
                Pl_Flate deflate("image", pipeline, Pl_Flate::a_deflate);
                Pixels wanted(&deflate, pixels, stop_);
                if (!pipe_decoded(source, &wanted)) failed_ = true;
            } catch (const std::exception&) {
                failed_ = true;
            }
        }
        bool failed() const { return failed_; }

      private:
        struct Source {
            QPDFObjectHandle stream;
            std::uint64_t pixels;
        };
        Stop& stop_;
        std::map<QPDFObjGen, Source> sources_;
        std::map<QPDFObjGen, std::string> jpegs_;
        bool failed_ = false;
    };

    // The image `source` written anew, once however often it is painted; null when it is no
    // image that can be written so.
    QPDFObjectHandle image(QPDFObjectHandle source) {
        if (!source.isStream()) return {};
        auto og = source.getObjGen();
        if (auto known = images_.find(og); known != images_.end()) return known->second;
        auto dict = source.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return {};
        auto type = dict.getKey("/Type");
        if (!type.isNull() && !type.isNameAndEquals("/XObject")) return {};
        auto out = QPDFObjectHandle::newDictionary();
        out.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        out.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        for (const char* key : {"/Width", "/Height"}) {
            auto n = dict.getKey(key);
            if (!n.isInteger() || n.getIntValue() < 1) return {};
            out.replaceKey(key, QPDFObjectHandle::newInteger(n.getIntValue()));
        }
        // Colours of 8 bits in a device space, as the interface's JPEGs have: a stencil mask
        // paints with whatever colour is set, and other depths are no picture it writes.
        auto bits = dict.getKey("/BitsPerComponent");
        if (!bits.isInteger() || bits.getIntValue() != 8) return {};
        out.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
        if (auto mask = dict.getKey("/ImageMask"); !mask.isNull()) {
            if (!mask.isBool() || mask.getBoolValue()) return {};
            out.replaceKey("/ImageMask", QPDFObjectHandle::newBool(false));
        }
        if (auto flag = dict.getKey("/Interpolate"); !flag.isNull()) {
            if (!flag.isBool()) return {};
            out.replaceKey("/Interpolate", QPDFObjectHandle::newBool(flag.getBoolValue()));
        }
        auto space = dict.getKey("/ColorSpace");
        if (!space.isNameAndEquals("/DeviceGray") && !space.isNameAndEquals("/DeviceRGB") &&
            !space.isNameAndEquals("/DeviceCMYK"))
            return {};
        out.replaceKey("/ColorSpace", QPDFObjectHandle::newName(space.getName()));
        auto filter = filters(dict.getKey("/Filter"));
        if (!filter) return {};
        auto parms = decode_parms(dict.getKey("/DecodeParms"));
        if (!parms) return {};
        const auto kind = jpeg(*filter);
        std::uint64_t pixels = 0;
        if (kind == Jpeg::alone) {
            out.replaceKey("/Filter", *filter);
            if (!parms->isNull()) out.replaceKey("/DecodeParms", *parms);
        } else if (kind == Jpeg::none) {
            // Decoded, then written as its pixels alone.
            if (!decodable(*filter) || !modest_parameters(dict)) return {};
            auto size = pixel_bytes(out);
            if (!size) return {};
            if (*size > pixel_data_left_) {
                stop_.code = Code::PDF_TOO_LARGE;
                return {};
            }
            pixel_data_left_ -= *size;
            pixels = *size;
            out.replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
        }
        // A mask or a decoding other than the default hides pixels a reader draws from the data
        // that goes on: what the interface never writes is refused.
        if (dict.hasKey("/SMask") || dict.hasKey("/Mask") || !default_decode(dict, out)) return {};
        auto stream = doc_.newStream();
        stream.replaceDict(out);
        switch (kind) {
            case Jpeg::none:
                data_->add(stream.getObjGen(), source, pixels);
                stream.replaceStreamData(data_, out.getKey("/Filter"), QPDFObjectHandle::newNull());
                break;
            case Jpeg::alone: {
                const Frame frame{static_cast<std::uint64_t>(out.getKey("/Width").getIntValue()),
                                  static_cast<std::uint64_t>(out.getKey("/Height").getIntValue()),
                                  static_cast<unsigned>(*colours_of(out))};
                auto raw = source.getRawStreamData();
                auto bare =
                    bare_jpeg(std::string_view(reinterpret_cast<const char*>(raw->getBuffer()),
                                               raw->getSize()),
                              frame);
                if (!bare) return {};
                // Sides of at most 65,535 pixels each, so the product stays within 64 bits.
                const auto area = frame.width * frame.height;
                if (area > jpeg_pixels_left_) {
                    stop_.code = Code::PDF_TOO_LARGE;
                    return {};
                }
                jpeg_pixels_left_ -= area;
                data_->add_jpeg(stream.getObjGen(), std::move(*bare));
                stream.replaceStreamData(data_, out.getKey("/Filter"), out.getKey("/DecodeParms"));
                break;
            }
            case Jpeg::chained:  // its segments could not be read without decoding the rest
                return {};
        }
        images_.emplace(og, stream);
        return stream;
    }

    // Resources that name `images` as "/Im0", "/Im1"..., and nothing else.
    QPDFObjectHandle resources(const std::vector<QPDFObjectHandle>& images) {
        auto xobjects = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < images.size(); ++i)
            xobjects.replaceKey("/Im" + std::to_string(i), images[i]);
        auto resources = QPDFObjectHandle::newDictionary();
        if (!images.empty()) resources.replaceKey("/XObject", xobjects);
        return doc_.makeIndirectObject(resources);
    }

    // The page `source` written anew with `content` and `resources`. False when its boxes or
    // rotation cannot be written so.
    bool page(QPDFObjectHandle source, QPDFObjectHandle content, QPDFObjectHandle resources) {
        QPDFPageObjectHelper helper(source);
        auto out = QPDFObjectHandle::newDictionary();
        out.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        for (const char* key : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
            // Of these only the media and crop boxes are inherited from the page tree.
            auto given = std::string_view(key) == "/MediaBox" || std::string_view(key) == "/CropBox"
                             ? helper.getAttribute(key, false)
                             : source.getKey(key);
            if (given.isNull()) {
                if (std::string_view(key) == "/MediaBox") return false;
                continue;
            }
            auto box = numbers(given);
            if (!box || !box->isArray() || box->getArrayNItems() != 4) return false;
            out.replaceKey(key, *box);
        }
        auto rotate = helper.getAttribute("/Rotate", false);
        if (!rotate.isNull()) {
            if (!rotate.isInteger() || rotate.getIntValue() % 90 != 0) return false;
            out.replaceKey("/Rotate", QPDFObjectHandle::newInteger(rotate.getIntValue()));
        }
        out.replaceKey("/Resources", resources);
        out.replaceKey("/Contents", content);
        out.replaceKey("/Parent", doc_.getRoot().getKey("/Pages"));
        kids_.appendItem(doc_.makeIndirectObject(out));
        return true;
    }

    // A content written anew, once for each content read.
    QPDFObjectHandle content(const std::string& written) { return doc_.newStream(written); }

    // The document's bytes, once every page is in: streams as they are, unfiltered contents.
    std::optional<std::string> bytes() {
        if (!data_->jpegs_draw_their_frames(stop_.flag())) return std::nullopt;
        auto pages = doc_.getRoot().getKey("/Pages");
        pages.replaceKey("/Count", QPDFObjectHandle::newInteger(kids_.getArrayNItems()));
        pages.replaceKey("/Kids", kids_);
        std::string out;
        Pl_String sink("redacted copy", nullptr, out);
        QPDFWriter writer(doc_);
        writer.setOutputPipeline(&sink);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.write();
        if (data_->failed()) return std::nullopt;
        return out;
    }

  private:
    // An array of numbers written anew (null stays null); nullopt for anything else.
    static std::optional<QPDFObjectHandle> numbers(QPDFObjectHandle given) {
        if (given.isNull()) return given;
        if (!given.isArray()) return std::nullopt;
        auto out = QPDFObjectHandle::newArray();
        for (auto item : given.aitems()) {
            if (item.isInteger())
                out.appendItem(QPDFObjectHandle::newInteger(item.getIntValue()));
            else if (item.isReal())
                out.appendItem(QPDFObjectHandle::newReal(item.getRealValue()));
            else
                return std::nullopt;
        }
        return out;
    }

    // The colours of each pixel of an image as written; nullopt for a colour
    // space that is no device space.
    static std::optional<std::uint64_t> colours_of(QPDFObjectHandle image) {
        auto space = image.getKey("/ColorSpace");
        if (space.isNameAndEquals("/DeviceGray")) return 1;
        if (space.isNameAndEquals("/DeviceRGB")) return 3;
        if (space.isNameAndEquals("/DeviceCMYK")) return 4;
        return std::nullopt;
    }

    // Whether the source's /Decode is absent or the default for the image as written: 0 to 1
    // for each colour.
    static bool default_decode(QPDFObjectHandle source, QPDFObjectHandle image) {
        auto given = source.getKey("/Decode");
        if (given.isNull()) return true;
        if (!given.isArray()) return false;
        auto colours = colours_of(image);
        if (!colours || static_cast<std::uint64_t>(given.getArrayNItems()) != 2 * *colours)
            return false;
        int i = 0;
        for (auto item : given.aitems()) {
            double value = 0;
            if (!item.getValueAsNumber(value) || value != (i++ % 2 == 0 ? 0.0 : 1.0)) return false;
        }
        return true;
    }

    enum class Jpeg { none, alone, chained };
    static Jpeg jpeg(QPDFObjectHandle filters) {
        if (filters.isNameAndEquals("/DCTDecode")) return Jpeg::alone;
        if (!filters.isArray()) return Jpeg::none;
        for (auto item : filters.aitems())
            if (item.isNameAndEquals("/DCTDecode"))
                return filters.getArrayNItems() == 1 ? Jpeg::alone : Jpeg::chained;
        return Jpeg::none;
    }

    // The filters qpdf undoes here; of the others only a lone DCT is written (JPEG 2000, JBIG2
    // and fax data could carry what no page shows, and cannot be read down to pixels here).
    static const std::set<std::string>& undone_filters() {
        static const std::set<std::string> undone = {
            "/FlateDecode", "/LZWDecode", "/RunLengthDecode", "/ASCIIHexDecode", "/ASCII85Decode"};
        return undone;
    }

    // Whether qpdf undoes every filter of `filters` (as `filters` writes them: a name, an
    // array of names or null).
    static bool decodable(QPDFObjectHandle filters) {
        if (filters.isNull()) return true;
        if (filters.isName()) return undone_filters().contains(filters.getName());
        for (auto item : filters.aitems())
            if (!undone_filters().contains(item.getName())) return false;
        return true;
    }

    // The bytes of an image's pixels, rows padded to whole bytes, from its written keys;
    // nullopt when they do not say (no colour space, bits a sample cannot have) or say more
    // than any copy may hold.
    static std::optional<std::uint64_t> pixel_bytes(QPDFObjectHandle image) {
        auto colours = colours_of(image);
        if (!colours) return std::nullopt;
        constexpr std::uint64_t bits = 8;  // the only depth an image is written with
        // Width and height are at least 1 here; each bound keeps the products within 64 bits.
        auto width = static_cast<std::uint64_t>(image.getKey("/Width").getIntValue());
        auto height = static_cast<std::uint64_t>(image.getKey("/Height").getIntValue());
        if (width > MAX_DOCUMENT_PIXEL_DATA * 8 || height > MAX_DOCUMENT_PIXEL_DATA)
            return std::nullopt;
        std::uint64_t row = (width * *colours * bits + 7) / 8;
        if (row > MAX_DOCUMENT_PIXEL_DATA) return std::nullopt;
        return row * height;
    }

    static bool known_filter(QPDFObjectHandle name) {
        return name.isName() &&
               (name.getName() == "/DCTDecode" || undone_filters().contains(name.getName()));
    }

    static std::optional<QPDFObjectHandle> filters(QPDFObjectHandle given) {
        if (given.isNull()) return given;
        if (known_filter(given)) return QPDFObjectHandle::newName(given.getName());
        if (!given.isArray()) return std::nullopt;
        auto out = QPDFObjectHandle::newArray();
        for (auto item : given.aitems()) {
            if (!known_filter(item)) return std::nullopt;
            out.appendItem(QPDFObjectHandle::newName(item.getName()));
        }
        return out;
    }

    // The parameters of one filter: numbers and flags under the names the filters read.
    static std::optional<QPDFObjectHandle> parameters(QPDFObjectHandle given) {
        static const std::set<std::string> known = {
            "/Predictor",     "/Colors",     "/BitsPerComponent", "/Columns",
            "/EarlyChange",   "/K",          "/EndOfLine",        "/EncodedByteAlign",
            "/Rows",          "/EndOfBlock", "/BlackIs1",         "/DamagedRowsBeforeError",
            "/ColorTransform"};
        if (given.isNull()) return given;
        if (!given.isDictionary()) return std::nullopt;
        auto out = QPDFObjectHandle::newDictionary();
        for (auto [key, value] : given.ditems()) {
            if (value.isNull()) continue;
            if (!known.contains(key)) return std::nullopt;
            if (value.isInteger())
                out.replaceKey(key, QPDFObjectHandle::newInteger(value.getIntValue()));
            else if (value.isBool())
                out.replaceKey(key, QPDFObjectHandle::newBool(value.getBoolValue()));
            else
                return std::nullopt;
        }
        return out;
    }

    static std::optional<QPDFObjectHandle> decode_parms(QPDFObjectHandle given) {
        if (!given.isArray()) return parameters(given);
        auto out = QPDFObjectHandle::newArray();
        for (auto item : given.aitems()) {
            auto one = parameters(item);
            if (!one) return std::nullopt;
            out.appendItem(one->isNull() ? QPDFObjectHandle::newNull() : *one);
        }
        return out;
    }

    Stop& stop_;
    QPDF doc_;
    QPDFObjectHandle kids_;
    std::shared_ptr<ImageData> data_ = std::make_shared<ImageData>(stop_);
    std::uint64_t pixel_data_left_ = MAX_DOCUMENT_PIXEL_DATA;
    std::uint64_t jpeg_pixels_left_ = MAX_DOCUMENT_JPEG_PIXELS;
    std::map<QPDFObjGen, QPDFObjectHandle> images_;
};

// A page box as its lower left and upper right corners; nullopt for anything but four numbers.
std::optional<std::array<double, 4>> box_of(QPDFObjectHandle given) {
    if (!given.isArray() || given.getArrayNItems() != 4) return std::nullopt;
    std::array<double, 4> box{};
    for (int i = 0; i < 4; ++i)
        if (!given.getArrayItem(i).getValueAsNumber(box[static_cast<std::size_t>(i)]))
            return std::nullopt;
    return std::array<double, 4>{std::min(box[0], box[2]), std::min(box[1], box[3]),
                                 std::max(box[0], box[2]), std::max(box[1], box[3])};
}

// Whether `a` and `b` are the same number but for rounding in writing them.
bool same(double a, double b, double scale) {
    return std::abs(a - b) <= 1e-6 * scale;
}

// Whether the page shows its media box alone (every other box it has is that box, so no part
// of the picture is cut off), and `ctm` maps the unit square of an image onto that box exactly,
// upright.
bool covers_the_page(QPDFObjectHandle page, const Matrix& ctm) {
    QPDFPageObjectHelper helper(page);
    auto media = box_of(helper.getAttribute("/MediaBox", false));
    if (!media) return false;
    const auto [left, bottom, right, top] = *media;
    const double width = right - left;
    const double height = top - bottom;
    // Pages of at least a point a side: a degenerate box would take a degenerate matrix.
    if (!(width >= 1 && height >= 1)) return false;
    const double scale = std::max({width, height, std::abs(left), std::abs(bottom)});
    for (const char* key : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) {
        auto given = std::string_view(key) == "/CropBox" ? helper.getAttribute(key, false)
                                                         : page.getKey(key);
        if (given.isNull()) continue;
        auto other = box_of(given);
        if (!other) return false;
        for (std::size_t i = 0; i < 4; ++i)
            if (!same((*other)[i], (*media)[i], scale)) return false;
    }
    const Matrix wanted = {width, 0, 0, height, left, bottom};
    for (std::size_t i = 0; i < 6; ++i)
        if (!same(ctm[i], wanted[i], scale)) return false;
    return true;
}

// Reads each page's content and judges what it paints, writing the page anew as it goes.
// Every page's reading of a content is charged to the document's budgets, read before or not,
// so that what the pages draw together, and the copy written from them, stays within them.
class ContentScan {
  public:
    ContentScan(Stop& stop, Written& out) : stop_(stop), out_(out) {}

    bool page(QPDFObjectHandle page) {
        if (stop_.cancelled()) return false;
        auto contents = page.getKey("/Contents");
        std::vector<QPDFObjectHandle> streams;
        if (contents.isStream()) {
            streams.push_back(contents);
        } else if (contents.isArray()) {
            streams = contents.getArrayAsVector();
        } else if (!contents.isNull()) {
            return false;
        }
        auto content = read(streams);
        if (!content) return false;
        // One picture painted once over the whole page, as the interface draws it: another
        // drawn beside it, under it or where the page does not show would reach the client
        // unseen.
        if (content->painted.size() != 1 || !covers_the_page(page, content->painted.front()))
            return false;
        auto resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
        // Pages that read one content with one resource dictionary paint the same images.
        Judged key{content, resources.isIndirect() ? resources.getObjGen() : page.getObjGen()};
        auto judged = judged_.find(key);
        if (judged == judged_.end()) {
            std::vector<QPDFObjectHandle> images;
            if (!content->names.empty()) {
                if (!resources.isDictionary()) return false;
                auto xobjects = resources.getKey("/XObject");
                if (!xobjects.isDictionary()) return false;
                for (const auto& name : content->names) {
                    auto image = out_.image(xobjects.getKey(name));
                    if (!image.isInitialized()) return false;
                    images.push_back(image);
                }
            }
            judged = judged_.emplace(key, out_.resources(images)).first;
        }
        return out_.page(page, content->written, judged->second);
    }

  private:
    struct Content {
        std::vector<std::string> names;  // painted by `Do`, in the order first painted
        std::vector<Matrix> painted;     // the current matrix of each `Do`
        QPDFObjectHandle written;        // the content as read, written anew
        std::size_t size = 0;            // decoded
        std::size_t tokens = 0;
    };

    const Content* read(const std::vector<QPDFObjectHandle>& streams) {
        std::vector<QPDFObjGen> key;
        for (const auto& stream : streams) {
            if (!stream.isStream()) return nullptr;
            key.push_back(stream.getObjGen());
        }
        if (auto known = read_.find(key); known != read_.end()) {
            // Read again by this page: its cost is the same as the first time.
            const auto& content = known->second;
            if (content.size > document_left_ || content.tokens > tokens_left_) {
                stop_.code = Code::PDF_TOO_LARGE;
                return nullptr;
            }
            document_left_ -= content.size;
            tokens_left_ -= content.tokens;
            return &content;
        }
        std::size_t page_left = MAX_PAGE_CONTENT;
        Budget budget(stop_, page_left, document_left_);
        std::size_t size = 0;
        for (const auto& stream : streams) {
            budget.separate();
            auto begin = budget.data().size();
            if (!decode_into(stream, budget)) return nullptr;
            size += budget.data().size() - begin;
        }
        Content content;
        content.size = size;
        budget.separate();  // ends a comment on the last line
        ContentReader reader(stop_, tokens_left_);
        std::string written;
        if (!reader.read(budget.data(), content.names, written, content.tokens, content.painted))
            return nullptr;
        content.written = out_.content(written);
        return &read_.emplace(std::move(key), std::move(content)).first->second;
    }

    using Judged = std::pair<const Content*, QPDFObjGen>;  // and the resources' owner

    Stop& stop_;
    Written& out_;
    std::map<Judged, QPDFObjectHandle> judged_;  // the resources written for them
    std::size_t document_left_ = MAX_DOCUMENT_CONTENT;
    std::size_t tokens_left_ = MAX_DOCUMENT_TOKENS;
    std::map<std::vector<QPDFObjGen>, Content> read_;
};

// What a copy may not hold anywhere, beside annotations, forms, attachments and fonts: the
// carriers of document text that a removal takes out of a masked source, and optional content
// (a layer turned off hides an image from the proof's reading, not from a reader's), page
// thumbnails and article threads, none of which an interface copy has.
constexpr std::array<std::string_view, 16> REFUSED_KEYS = {"/StructTreeRoot",
                                                           "/MarkInfo",
                                                           "/Outlines",
                                                           "/Names",
                                                           "/Dests",
                                                           "/OpenAction",
                                                           "/AA",
                                                           "/AF",
                                                           "/PieceInfo",
                                                           "/PageLabels",
                                                           "/Metadata",
                                                           "/StructParents",
                                                           "/OC",
                                                           "/OCProperties",
                                                           "/Thumb",
                                                           "/Threads"};

bool clean_value(QPDFObjectHandle value);

// Annotations, forms, attachments, fonts and the keys above, in any dictionary: an indirect
// object's own or one written inside it (an attachment tree held directly in the catalog
// counts too).
bool clean_dictionary(QPDFObjectHandle dict) {
    if (dict.hasKey("/Annots")) {
        auto annots = dict.getKey("/Annots");
        if (annots.isIndirect() || !annots.isArray() || annots.getArrayNItems() != 0) return false;
    }
    if (dict.hasKey("/AcroForm")) return false;
    if (dict.hasKey("/EmbeddedFiles")) return false;
    if (dict.getKey("/Type").isNameAndEquals("/Font")) return false;
    for (auto key : REFUSED_KEYS)
        if (dict.hasKey(std::string(key))) return false;
    for (auto [key, value] : dict.ditems())
        if (!clean_value(value)) return false;
    return true;
}

// Indirect objects are checked on their own turn, so only written-in values are followed.
bool clean_value(QPDFObjectHandle value) {
    if (value.isIndirect()) return true;
    if (value.isDictionary()) return clean_dictionary(value);
    if (value.isArray())
        for (auto item : value.aitems())
            if (!clean_value(item)) return false;
    return true;
}

// qpdf keeps the last of a dictionary's keys written twice, a reader may keep the first: the
// copy is refused rather than read one way here and another way there.
bool twice_written_key(QPDF& doc) {
    for (const auto& warning : doc.getWarnings())
        if (warning.getMessageDetail().starts_with("dictionary has duplicated key")) return true;
    return false;
}

// The copy proves to hold page images only, written anew into `out`: false with the reason in
// `stop`.
bool scan(QPDF& doc, std::size_t pages, Stop& stop, Written& out) {
    if (stop.cancelled()) return false;
    const auto& table = doc.getXRefTable();
    if (table.size() > MAX_OBJECTS) {
        stop.code = Code::PDF_TOO_LARGE;
        return false;
    }
    auto all = QPDFPageDocumentHelper(doc).getAllPages();
    if (all.size() != pages) return false;
    if (doc.getTrailer().hasKey("/Info")) return false;
    // Read one by one, so that a cancel is seen while a large copy is read.
    std::size_t n = 0;
    for (const auto& [og, entry] : table) {
        if (++n % CANCEL_EVERY == 0 && stop.cancelled()) return false;
        (void)doc.getObject(og).isNull();
    }
    for (auto& object : doc.getAllObjects()) {
        if (++n % CANCEL_EVERY == 0 && stop.cancelled()) return false;
        if (object.isStream()) {
            if (!clean_dictionary(object.getDict())) return false;
        } else if (object.isDictionary()) {
            if (!clean_dictionary(object)) return false;
        }
    }
    if (twice_written_key(doc)) return false;
    ContentScan content(stop, out);
    for (auto& page : all) {
        // A page's bead, the other end of the threads the catalog may not have.
        if (page.getObjectHandle().hasKey("/B")) return false;
        if (!content.page(page.getObjectHandle())) return false;
    }
    return true;
}

}  // namespace

errors::Result<std::string> images_only(std::string_view pdf, std::size_t pages,
                                        const std::atomic<bool>& cancel) {
    QPDF doc;
    doc.setMaxWarnings(MAX_WARNINGS);
    QVN_TRY(bounded::open(doc, pdf, "redacted copy", Code::INVALID_PDF, COPY, cancel));
    Stop stop(cancel);
    try {
        Written out(stop);
        if (!scan(doc, pages, stop, out) || stop.cancelled()) return fail(stop.code);
        auto bytes = out.bytes();
        if (!bytes) return fail(stop.cancelled() ? Code::CANCELLED : Code::VERIFY);
        return std::move(*bytes);
    } catch (const std::exception&) {
        return fail(stop.code);
    }
}

}  // namespace quorvane::dossier
