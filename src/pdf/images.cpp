#include "pdf/images.hpp"

#include "base/base64.hpp"
#include "pdf/content.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvane::images {

using errors::Code;
using errors::fail;

static constexpr std::size_t MAX_IMAGES = 50;
static constexpr std::size_t MAX_TEXT = 130'000'000;
static constexpr int MAX_SIDE = 8000;
static constexpr std::uint64_t MAX_MEMORY = 256'000'000;
static constexpr int QUALITY = 90;

namespace {

struct Handle {
    tjhandle h;
    explicit Handle(tjhandle handle) : h(handle) {}
    ~Handle() {
        if (h) tjDestroy(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

struct Frame {
    int components = 0;
    bool progressive = false;
};

// The frame header of a JPEG, found by walking its marker segments.
std::optional<Frame> frame_of(std::string_view jpeg) {
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (static_cast<unsigned char>(jpeg[pos]) != 0xFF) return std::nullopt;
        auto marker = static_cast<unsigned char>(jpeg[pos + 1]);
        if (marker == 0xFF) {
            ++pos;  // fill byte
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
        std::size_t length = std::size_t{static_cast<unsigned char>(jpeg[pos + 2])} << 8 |
                             static_cast<unsigned char>(jpeg[pos + 3]);
        bool sof =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (length < 8 || pos + 2 + length > jpeg.size()) return std::nullopt;
            Frame f;
            f.components = static_cast<unsigned char>(jpeg[pos + 9]);
            f.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return f;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

// The bounds the header declares are checked first, so an image that claims to be
// enormous is refused before anything of its size is allocated.
Result<Pixels> decode(std::string_view jpeg) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (jpeg.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return fail(Code::INVALID_PDF);  // only JPEG is read
    auto frame = frame_of(jpeg);
    if (!frame || frame->components < 1 || frame->components > 4) return fail(Code::INVALID_PDF);

    Handle tj(tjInitDecompress());
    if (!tj.h) return fail(Code::PROCESS);
    int subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data, static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colorspace) != 0)
        return fail(Code::INVALID_PDF);
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
        return fail(Code::INVALID_PDF);

    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    std::uint64_t memory = pixels * 3;  // our RGB buffer first
    // A progressive image is decoded from whole-image coefficient buffers (16 bits a sample).
    if (frame->progressive) memory += pixels * std::uint64_t(frame->components) * 2;
    if (memory > MAX_MEMORY) return fail(Code::INVALID_PDF);

    Pixels image;
    image.width = width;
    image.height = height;
    image.rgb.resize(pixels * 3);
    if (tjDecompress2(tj.h, data, static_cast<unsigned long>(jpeg.size()), image.rgb.data(), width,
                      0, height, TJPF_RGB, 0) != 0 &&
        tjGetErrorCode(tj.h) != TJERR_WARNING)
        return fail(Code::INVALID_PDF);
    return image;
}

Result<std::string> encode(const Pixels& image, int quality) {
    Handle tj(tjInitCompress());
    if (!tj.h) return fail(Code::PROCESS);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj.h, image.rgb.data(), image.width, 0, image.height, TJPF_RGB, &out, &size,
                    TJSAMP_420, quality, 0) != 0) {
        if (out) tjFree(out);
        return fail(Code::PROCESS);
    }
    std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return jpeg;
}

Result<Document> document(const std::vector<std::string>& images) {
    if (images.empty() || images.size() > MAX_IMAGES) return fail(Code::PDF_TOO_LARGE);
    std::size_t total = 0;
    for (const auto& text : images) total += text.size();
    if (total > MAX_TEXT) return fail(Code::PDF_TOO_LARGE);

    Document doc;
    for (const auto& text : images) {
        auto bytes = base64::decode(text);
        if (!bytes) return fail(Code::INVALID_PDF);
        Document::Page page;
        Pixels image;
        {
            auto decoded = decode(*bytes);
            if (!decoded) return fail(decoded.error());
            image = std::move(*decoded);
        }
        bytes.reset();
        page.width = image.width;
        page.height = image.height;
        auto jpeg = encode(image, QUALITY);
        if (!jpeg) return fail(jpeg.error());
        page.jpeg = std::move(*jpeg);
        std::vector<unsigned char>().swap(image.rgb);

        const float scale = std::min(555.0f / static_cast<float>(page.width),
                                     802.0f / static_cast<float>(page.height));
        const float w = scale * static_cast<float>(page.width);
        const float h = scale * static_cast<float>(page.height);
        const float x = (595.0f - w) * 0.5f;
        const float y = (842.0f - h) * 0.5f;
        using content::number;
        page.drawing = "q " + number(w) + " 0 0 " + number(h) + " " + number(x) + " " + number(y) +
                       " cm /Image Do Q";
        doc.pages_.push_back(std::move(page));
    }
    return doc;
}

// Objects: 1 the page tree, then image, content and page for each image, then the catalog.
template <class Sink>
bool Document::serialize(Sink&& put) const {
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = 0;
    auto emit = [&](std::string_view bytes) {
        at += bytes.size();
        return put(bytes);
    };
    auto object = [&](std::size_t number, std::string_view body) {
        offsets.resize(std::max(offsets.size(), number));
        offsets[number - 1] = at;
        return emit(std::to_string(number) + " 0 obj\n") && emit(body) && emit("\nendobj\n");
    };
    auto stream = [&](std::size_t number, const std::string& dict, std::string_view data) {
        offsets.resize(std::max(offsets.size(), number));
        offsets[number - 1] = at;
        return emit(std::to_string(number) + " 0 obj\n<< " + dict + "/Length " +
                    std::to_string(data.size()) + " >>\nstream\n") &&
               emit(data) && emit("\nendstream\nendobj\n");
    };

    const std::size_t n = pages_.size();
    if (!emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n")) return false;
    std::string kids;
    for (std::size_t k = 0; k < n; ++k) kids += (k ? " " : "") + std::to_string(4 + 3 * k) + " 0 R";
    if (!object(1, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>"))
        return false;
    for (std::size_t k = 0; k < n; ++k) {
        const Page& p = pages_[k];
        const std::size_t image = 2 + 3 * k, drawing = 3 + 3 * k, page = 4 + 3 * k;
        if (!stream(image,
                    "/Type /XObject /Subtype /Image /Width " + std::to_string(p.width) +
                        " /Height " + std::to_string(p.height) +
                        " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode ",
                    p.jpeg) ||
            !stream(drawing, "", p.drawing) ||
            !object(page,
                    "<< /Type /Page /Parent 1 0 R /MediaBox [0 0 595 842] /Resources "
                    "<< /XObject << /Image " +
                        std::to_string(image) + " 0 R >> >> /Contents " + std::to_string(drawing) +
                        " 0 R >>"))
            return false;
    }
    const std::size_t catalog = 2 + 3 * n;
    if (!object(catalog, "<< /Type /Catalog /Pages 1 0 R >>")) return false;

    const std::uint64_t xref = at;
    std::string table = "xref\n0 " + std::to_string(catalog + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offset));
        table += line;
    }
    table += "trailer\n<< /Size " + std::to_string(catalog + 1) + " /Root " +
             std::to_string(catalog) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return emit(table);
}

Status Document::save(filesystem::Temporary& file) const {
    bool ok = false;
    Status written;  // a failed write keeps its own code: a full disk is "DISK_FULL"
    try {
        ok = serialize([&](std::string_view bytes) {
            written = file.write(bytes);
            return bool(written);
        });
    } catch (const std::exception&) {
        ok = false;
    }
    if (!written) return written;
    if (!ok) return fail(Code::WRITE);
    return {};
}

std::string Document::bytes() const {
    std::string out;
    serialize([&](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    return out;
}

}  // namespace quorvane::images
