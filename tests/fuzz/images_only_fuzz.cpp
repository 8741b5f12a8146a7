// The proof that a redacted copy holds page images only, on any bytes: it answers with one of
// its three codes or accepts, the same way every time, an accepted copy is held to its page
// count, and the copy it writes of an accepted one holds what it promises and nothing else:
// a catalog of pages, pages of boxes that are all the media box, a rotation, one image and a
// content of "q", "Q", "cm" with six numbers and one "Do" with its name, whose matrix maps the
// image onto the media box, images of 8 bits a sample and their drawing keys alone, a JPEG
// whose frame is the image's size and nothing after its end, and of any image that is no JPEG
// its pixels alone, deflated. Read here with qpdf
// apart from the proof's own code, object by object, key by key, operator by operator.
#include "fuzz.hpp"

#include "workflow/redaction.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using quorvane::errors::Code;
using quorvane::errors::Result;
const std::atomic<bool> never{false};

bool refused_as_proof(const Result<std::string>& s) {
    return !s && !s.error().file &&
           (s.error().code == Code::VERIFY || s.error().code == Code::INVALID_PDF ||
            s.error().code == Code::PDF_TOO_LARGE);
}

bool keys_within(QPDFObjectHandle dict, const std::set<std::string>& allowed) {
    for (const auto& key : dict.getKeys())
        if (!allowed.contains(key)) return false;
    return true;
}

bool number(QPDFObjectHandle h) {
    return !h.isIndirect() && (h.isInteger() || h.isReal());
}

bool numbers(QPDFObjectHandle h, std::size_t count = 0) {
    if (h.isIndirect() || !h.isArray()) return false;
    if (count && static_cast<std::size_t>(h.getArrayNItems()) != count) return false;
    for (auto item : h.aitems())
        if (!number(item)) return false;
    return true;
}

// What a written copy is made of; every object reached is counted, so that an object of
// any other kind shows as one not reached.
class Promise {
  public:
    bool holds(QPDF& pdf) {
        auto trailer = pdf.getTrailer();
        if (!keys_within(trailer, {"/Root", "/Size", "/ID"})) return false;
        auto id = trailer.getKey("/ID");
        if (!id.isArray() || id.getArrayNItems() != 2) return false;
        for (auto part : id.aitems())
            if (!part.isString() || part.getStringValue().size() != 16) return false;
        auto root = trailer.getKey("/Root");
        if (!reached(root) || !keys_within(root, {"/Type", "/Pages"})) return false;
        if (!root.getKey("/Type").isNameAndEquals("/Catalog")) return false;
        auto pages = root.getKey("/Pages");
        if (!reached(pages) || !keys_within(pages, {"/Type", "/Kids", "/Count"})) return false;
        auto kids = pages.getKey("/Kids");
        if (!kids.isArray() || kids.isIndirect()) return false;
        for (auto page : kids.aitems())
            if (!this->page(page, pages)) return false;
        // Nothing written that no page reaches.
        for (auto& object : pdf.getAllObjects())
            if (!reached_.contains(object.getObjGen())) return false;
        return true;
    }

  private:
    bool reached(QPDFObjectHandle h) {
        if (!h.isIndirect()) return false;
        reached_.insert(h.getObjGen());
        return h.isDictionary() || h.isStream();
    }

    bool page(QPDFObjectHandle page, QPDFObjectHandle parent) {
        if (!reached(page) || page.isStream()) return false;
        if (!keys_within(page, {"/Type", "/Parent", "/MediaBox", "/CropBox", "/BleedBox",
                                "/TrimBox", "/ArtBox", "/Rotate", "/Resources", "/Contents"}))
            return false;
        if (!page.getKey("/Type").isNameAndEquals("/Page")) return false;
        if (page.getKey("/Parent").getObjGen() != parent.getObjGen()) return false;
        for (const char* box : {"/MediaBox", "/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
            if (page.hasKey(box) && !numbers(page.getKey(box), 4)) return false;
        if (!page.hasKey("/MediaBox")) return false;
        auto media = corners(page.getKey("/MediaBox"));
        for (const char* box : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
            if (page.hasKey(box) && !close(corners(page.getKey(box)), media)) return false;
        if (page.hasKey("/Rotate") && !page.getKey("/Rotate").isInteger()) return false;
        auto resources = page.getKey("/Resources");
        if (!reached(resources) || resources.isStream()) return false;
        if (!keys_within(resources, {"/XObject"})) return false;
        std::set<std::string> names;
        if (resources.hasKey("/XObject")) {
            auto xobjects = resources.getKey("/XObject");
            if (xobjects.isIndirect() || !xobjects.isDictionary()) return false;
            for (auto [name, image] : xobjects.ditems()) {
                if (!this->image(image)) return false;
                names.insert(name);
            }
        }
        auto content = page.getKey("/Contents");
        if (!reached(content) || !content.isStream()) return false;
        if (!keys_within(content.getDict(), {"/Length"})) return false;
        if (names.size() != 1) return false;
        std::vector<std::array<double, 6>> painted;
        if (!operations(content, names, painted) || painted.size() != 1) return false;
        const std::array<double, 6> onto = {media[2] - media[0], 0,        0,
                                            media[3] - media[1], media[0], media[1]};
        return close(painted[0], onto);
    }

    // A box as its lower left and upper right corners.
    static std::array<double, 6> corners(QPDFObjectHandle box) {
        std::array<double, 4> v{};
        for (std::size_t i = 0; i < 4; ++i)
            v[i] = box.getArrayItem(static_cast<int>(i)).getNumericValue();
        return {std::min(v[0], v[2]),
                std::min(v[1], v[3]),
                std::max(v[0], v[2]),
                std::max(v[1], v[3]),
                0,
                0};
    }

    // Equal but for the rounding of written numbers.
    static bool close(const std::array<double, 6>& a, const std::array<double, 6>& b) {
        double scale = 1;
        for (double v : b) scale = std::max(scale, std::abs(v));
        for (std::size_t i = 0; i < 6; ++i)
            if (!(std::abs(a[i] - b[i]) <= 1e-5 * scale)) return false;
        return true;
    }

    bool image(QPDFObjectHandle image) {
        if (!reached(image) || !image.isStream()) return false;
        auto dict = image.getDict();
        // No mask and no decoding of its own: what goes on is drawn as its pixels say.
        const std::set<std::string> keys = {"/Type",      "/Subtype",     "/Width",
                                            "/Height",    "/ColorSpace",  "/BitsPerComponent",
                                            "/Filter",    "/DecodeParms", "/Interpolate",
                                            "/ImageMask", "/Length"};
        if (!keys_within(dict, keys)) return false;
        if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) return false;
        if (!dict.getKey("/BitsPerComponent").isInteger() ||
            dict.getKey("/BitsPerComponent").getIntValue() != 8)
            return false;
        if (dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue())
            return false;
        for (const char* key : {"/Width", "/Height", "/BitsPerComponent", "/Length"}) {
            auto value = dict.getKey(key);
            if (!value.isNull() && (value.isIndirect() || !value.isInteger())) return false;
        }
        auto space = dict.getKey("/ColorSpace");
        if (!space.isNull() && !space.isName()) return false;
        for (const char* key : {"/Interpolate", "/ImageMask"})
            if (dict.hasKey(key) && !dict.getKey(key).isBool()) return false;
        auto filter = dict.getKey("/Filter");
        if (filter.isArray()) {
            for (auto item : filter.aitems())
                if (!item.isName()) return false;
        } else if (!filter.isNull() && !filter.isName()) {
            return false;
        }
        auto parms = dict.getKey("/DecodeParms");
        std::vector<QPDFObjectHandle> list;
        if (parms.isArray())
            list = parms.getArrayAsVector();
        else if (!parms.isNull())
            list.push_back(parms);
        for (auto& p : list) {
            if (p.isNull()) continue;
            if (p.isIndirect() || !p.isDictionary()) return false;
            for (auto [key, value] : p.ditems())
                if (value.isIndirect() || !(value.isInteger() || value.isBool())) return false;
        }
        bool jpeg = filter.isNameAndEquals("/DCTDecode") ||
                    (filter.isArray() && filter.getArrayNItems() == 1 &&
                     filter.getArrayItem(0).isNameAndEquals("/DCTDecode"));
        if (jpeg && !bare_jpeg(image)) return false;
        return jpeg || pixels_alone(image);
    }

    // Any other image: deflated, with no parameters, its data no longer than its pixels.
    static bool pixels_alone(QPDFObjectHandle image) {
        auto dict = image.getDict();
        if (!dict.getKey("/Filter").isNameAndEquals("/FlateDecode") || dict.hasKey("/DecodeParms"))
            return false;
        auto mask = dict.getKey("/ImageMask");
        bool is_mask = mask.isBool() && mask.getBoolValue();
        auto space = dict.getKey("/ColorSpace");
        long long colours = is_mask                                ? 1
                            : space.isNameAndEquals("/DeviceGray") ? 1
                            : space.isNameAndEquals("/DeviceRGB")  ? 3
                            : space.isNameAndEquals("/DeviceCMYK") ? 4
                                                                   : 0;
        long long bits = is_mask ? 1 : dict.getKey("/BitsPerComponent").getIntValueAsInt();
        long long width = dict.getKey("/Width").getIntValue();
        long long height = dict.getKey("/Height").getIntValue();
        if (colours == 0 || bits < 1 || width < 1 || height < 1) return false;
        unsigned long long row = (static_cast<unsigned long long>(width) *
                                      static_cast<unsigned long long>(colours * bits) +
                                  7) /
                                 8;
        std::shared_ptr<Buffer> data;
        try {
            data = image.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
            return false;
        }
        return data->getSize() <= row * static_cast<unsigned long long>(height);
    }

    // A JPEG of its decoder's segments alone: no comment, no application segment but a bare
    // Adobe marker, one frame of the image's size at 8 bits, nothing after its end.
    static bool bare_jpeg(QPDFObjectHandle image) {
        const auto width = image.getDict().getKey("/Width").getIntValue();
        const auto height = image.getDict().getKey("/Height").getIntValue();
        int frames = 0;
        auto buffer = image.getRawStreamData();
        std::string_view in(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
        auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
        if (in.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
        std::size_t i = 2;
        while (i + 2 <= in.size()) {
            if (at(i) != 0xFF) return false;
            unsigned char marker = at(i + 1);
            if (marker == 0xD9) return i + 2 == in.size() && frames == 1;
            if (i + 4 > in.size()) return false;
            std::size_t length = std::size_t{at(i + 2)} * 256 + at(i + 3);
            if (marker == 0xFE || (marker >= 0xE0 && marker <= 0xEF && marker != 0xEE))
                return false;
            if (marker == 0xEE && length != 14) return false;
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC) {
                if (i + 10 > in.size() || at(i + 4) != 8 || at(i + 5) * 256 + at(i + 6) != height ||
                    at(i + 7) * 256 + at(i + 8) != width)
                    return false;
                ++frames;
            }
            if (marker == 0xDA) {
                // the entropy-coded data up to the next marker
                std::size_t j = i + 2 + length;
                while (j + 1 < in.size() && !(at(j) == 0xFF && at(j + 1) != 0x00 &&
                                              (at(j + 1) < 0xD0 || at(j + 1) > 0xD7)))
                    ++j;
                i = j;
                continue;
            }
            i += 2 + length;
        }
        return false;
    }

    // Every token of the content, comments and all: nothing but the four operations; the
    // current matrix of each "Do" into `painted`.
    static bool operations(QPDFObjectHandle content, const std::set<std::string>& names,
                           std::vector<std::array<double, 6>>& painted) {
        std::array<double, 6> ctm = {1, 0, 0, 1, 0, 0};
        std::vector<std::array<double, 6>> saved;
        std::vector<double> values;
        auto data = content.getRawStreamData();  // written unfiltered
        BufferInputSource input("content", data.get());
        QPDFTokenizer tokenizer;
        tokenizer.allowEOF();
        tokenizer.includeIgnorable();
        std::size_t numbers = 0;
        std::string name;
        for (;;) {
            auto token = tokenizer.readToken(input, "content");
            switch (token.getType()) {
                case QPDFTokenizer::tt_eof:
                    return numbers == 0 && name.empty();
                case QPDFTokenizer::tt_space:
                    break;
                case QPDFTokenizer::tt_integer:
                case QPDFTokenizer::tt_real:
                    if (!name.empty()) return false;
                    ++numbers;
                    values.push_back(std::strtod(token.getValue().c_str(), nullptr));
                    break;
                case QPDFTokenizer::tt_name:
                    if (!name.empty() || numbers) return false;
                    name = token.getValue();
                    break;
                case QPDFTokenizer::tt_word: {
                    const auto& op = token.getValue();
                    bool fits = (op == "q" || op == "Q") ? numbers == 0 && name.empty()
                                : op == "cm"             ? numbers == 6 && name.empty()
                                : op == "Do"             ? numbers == 0 && names.contains(name)
                                                         : false;
                    if (!fits) return false;
                    if (op == "q") saved.push_back(ctm);
                    if (op == "Q") {
                        if (saved.empty()) return false;
                        ctm = saved.back();
                        saved.pop_back();
                    }
                    if (op == "cm") {
                        const auto& m = values;
                        ctm = {m[0] * ctm[0] + m[1] * ctm[2],
                               m[0] * ctm[1] + m[1] * ctm[3],
                               m[2] * ctm[0] + m[3] * ctm[2],
                               m[2] * ctm[1] + m[3] * ctm[3],
                               m[4] * ctm[0] + m[5] * ctm[2] + ctm[4],
                               m[4] * ctm[1] + m[5] * ctm[3] + ctm[5]};
                    }
                    if (op == "Do") painted.push_back(ctm);
                    numbers = 0;
                    values.clear();
                    name.clear();
                    break;
                }
                default:  // a comment, a string, an array, anything else
                    return false;
            }
        }
    }

    std::set<QPDFObjGen> reached_;
};

bool keeps_the_promise(const std::string& written, std::size_t pages) {
    QPDF pdf;
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("written", written.data(), written.size());
        if (!pdf.getWarnings().empty()) return false;
        if (pdf.getRoot().getKey("/Pages").getKey("/Kids").getArrayNItems() !=
            static_cast<int>(pages))
            return false;
        return Promise().holds(pdf);
    } catch (const std::exception&) {
        return false;
    }
}

// The names a page's contents paint with Do; none of them known when they cannot be read.
std::optional<std::set<std::string>> painted(QPDFPageObjectHelper& page) {
    struct Names final : QPDFObjectHandle::ParserCallbacks {
        std::set<std::string> names;
        QPDFObjectHandle last;
        void handleObject(QPDFObjectHandle object) override {
            if (!object.isOperator()) {
                last = object;
                return;
            }
            if (object.getOperatorValue() == "Do" && last && last.isName())
                names.insert(last.getName());
            last = QPDFObjectHandle();
        }
        void handleEOF() override {}
    } found;
    try {
        page.parseContents(&found);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(found.names);
}

// Of an accepted copy, the images its pages paint are drawn as their pixels say: no mask hides
// any, and no decoding but the default turns them into what the pages do not show. An image
// its page only lists, and never paints, is not drawn and goes.
bool drawn_as_their_pixels(std::string_view pdf) {
    QPDF doc;
    doc.setSuppressWarnings(true);
    doc.processMemoryFile("accepted copy", pdf.data(), pdf.size());
    for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        auto names = painted(page);
        for (auto& [name, image] : page.getImages()) {
            if (names && !names->contains(name)) continue;
            auto dict = image.getDict();
            if (dict.hasKey("/SMask") || dict.hasKey("/Mask")) return false;
            auto decode = dict.getKey("/Decode");
            if (decode.isNull()) continue;
            if (!decode.isArray()) return false;
            int i = 0;
            for (auto item : decode.aitems()) {
                double value = -1;
                if (!item.getValueAsNumber(value) || value != (i++ % 2 == 0 ? 0.0 : 1.0))
                    return false;
            }
        }
    }
    return true;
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
        QVN_FUZZ_CHECK(keeps_the_promise(*once, 1));
        QVN_FUZZ_CHECK(drawn_as_their_pixels(pdf));
        // What goes out holds what was proved and nothing else, so it proves again.
        auto rewritten = quorvane::dossier::images_only(*once, 1, never);
        QVN_FUZZ_CHECK(rewritten.has_value());
        QVN_FUZZ_CHECK(keeps_the_promise(*rewritten, 1));
    }
    return 0;
}
