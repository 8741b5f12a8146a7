#include "pdf/images.hpp"

#include "base/base64.hpp"
#include "pdf/content.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

// After <cstdio>: libjpeg's header needs FILE.
#include <jpeglib.h>
#include <turbojpeg.h>

namespace quorvane::images {

using errors::Code;
using errors::fail;

static constexpr std::size_t MAX_IMAGES = 50;
static constexpr std::size_t MAX_TEXT = 130'000'000;
static constexpr int MAX_SIDE = 8000;
static constexpr std::uint64_t MAX_MEMORY = 256'000'000;
static constexpr int QUALITY = 90;

static constexpr int MAX_SCANS = 500;  // as the decoder's own tools limit them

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

// libjpeg reports a failure through a callback that must not return: it jumps back into the
// step that was running. The steps below therefore own nothing that has a destructor.
struct Decoder {
    jpeg_error_mgr errors{};  // first: libjpeg hands back a pointer to it
    std::jmp_buf jump{};
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct info{};
    bool created = false;

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

[[noreturn]] void stop(j_common_ptr common) {
    std::longjmp(reinterpret_cast<Decoder*>(common->err)->jump, 1);
}

// Level -1 is a warning: damaged data that libjpeg would paper over, such as a file cut short
// whose missing rows it paints grey. Such an image is refused.
void on_message(j_common_ptr common, int level) {
    if (level < 0) stop(common);
}

// Each scan of a multi-scan image passes over the whole image: thousands of tiny scans cost
// minutes of processor time.
void on_progress(j_common_ptr common) {
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > MAX_SCANS) stop(common);
}

bool read_header(Decoder& d, const unsigned char* data, std::size_t size) {
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = stop;
    d.errors.emit_message = on_message;
    if (setjmp(d.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.progress.progress_monitor = on_progress;
    d.info.progress = &d.progress;
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    return jpeg_read_header(&d.info, TRUE) == JPEG_HEADER_OK;
}

// The standard conversion of ink amounts to light; Adobe's files store the amounts inverted.
void cmyk_to_rgb(const unsigned char* cmyk, unsigned char* rgb, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<unsigned char>((v * k + 127) / 255);
        }
    }
}

// Decodes into `rgb` (width x height x 3); a CMYK image goes through `row` (width x 4).
bool read_pixels(Decoder& d, unsigned char* rgb, unsigned char* row) {
    if (setjmp(d.jump)) return false;
    if (!jpeg_start_decompress(&d.info)) return false;
    const std::size_t stride = std::size_t{d.info.output_width} * 3;
    const bool cmyk = d.info.out_color_space == JCS_CMYK;
    const bool inverted = d.info.saw_Adobe_marker;
    while (d.info.output_scanline < d.info.output_height) {
        unsigned char* target = rgb + stride * d.info.output_scanline;
        JSAMPROW rows[1] = {cmyk ? row : target};
        if (jpeg_read_scanlines(&d.info, rows, 1) != 1) return false;
        if (cmyk) cmyk_to_rgb(row, target, d.info.output_width, inverted);
    }
    return jpeg_finish_decompress(&d.info);
}

// The decoder's whole-image coefficient buffers, which an image of several scans needs.
std::uint64_t coefficient_memory(const jpeg_decompress_struct& info) {
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        auto round_up = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
        bytes += round_up(comp.width_in_blocks, std::uint64_t(comp.h_samp_factor)) *
                 round_up(comp.height_in_blocks, std::uint64_t(comp.v_samp_factor)) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

}  // namespace

// The bounds the header declares are checked first, so an image that claims to be
// enormous is refused before anything of its size is allocated.
Result<Pixels> decode(std::string_view jpeg) {
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (jpeg.size() < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return fail(Code::INVALID_PDF);  // only JPEG is read

    Decoder d;
    if (!read_header(d, data, jpeg.size())) return fail(Code::INVALID_PDF);
    switch (d.info.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            d.info.out_color_space = JCS_RGB;
            break;
        case JCS_CMYK:
        case JCS_YCCK:  // libjpeg turns YCCK into CMYK
            d.info.out_color_space = JCS_CMYK;
            break;
        default:
            return fail(Code::INVALID_PDF);
    }
    const JDIMENSION width = d.info.image_width, height = d.info.image_height;
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE)
        return fail(Code::INVALID_PDF);

    const std::uint64_t pixels = std::uint64_t{width} * height;
    std::uint64_t memory = pixels * 3;  // our RGB buffer first
    // Progressive or not, an image of several scans is decoded from whole-image buffers.
    if (jpeg_has_multiple_scans(&d.info)) memory += coefficient_memory(d.info);
    if (d.info.out_color_space == JCS_CMYK) memory += std::uint64_t{width} * 4;
    if (memory > MAX_MEMORY) return fail(Code::INVALID_PDF);

    Pixels image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(pixels * 3);
    std::vector<unsigned char> row(d.info.out_color_space == JCS_CMYK ? std::size_t{width} * 4 : 0);
    if (!read_pixels(d, image.rgb.data(), row.data())) return fail(Code::INVALID_PDF);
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
