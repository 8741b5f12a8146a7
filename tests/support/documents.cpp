/*
 * Builds the PDF and JPEG inputs for tests and reads results back for comparison. Ordinary
 * documents go through qpdf, while the raw writers lay out objects and cross-reference data by
 * hand, so that unusual structures reach a reader exactly as written. The two halves depend on
 * each other: the first string drawn on a qpdf-built page is its label, and page_labels looks for
 * just that. Image content comes from a seed and the document ID is fixed, which keeps fixtures
 * the same from run to run.
 */
#include "support/documents.hpp"

#include "support/fixtures.hpp"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <turbojpeg.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

namespace quorvane::testing {

static QPDFObjectHandle box(const std::array<double, 4>& b) {
    auto a = QPDFObjectHandle::newArray();
    for (double v : b) a.appendItem(QPDFObjectHandle::newReal(v, 2));
    return a;
}

static QPDFObjectHandle helvetica(QPDF& pdf) {
    // Indirect, so that all pages of a document share one font object.
    return pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

static void write(QPDF& pdf, const fs::path& path) {
    QPDFWriter w(pdf, path.c_str());
    // qpdf would otherwise derive the ID partly from the time, and two runs would give different
    // bytes.
    w.setStaticID(true);
    w.write();
}

void make_pages_pdf(const fs::path& path, const std::vector<PageSpec>& pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = helvetica(pdf);
    QPDFPageDocumentHelper doc(pdf);
    for (const auto& launch : pages) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page >>");
        page.replaceKey("/MediaBox", box(launch.media));
        if (launch.crop) page.replaceKey("/CropBox", box(*launch.crop));
        if (launch.rotate) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(launch.rotate));
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        std::ostringstream text;
        // The text starts 10 units inside the lower left corner of the media box, wherever that
        // box begins. The label goes into the PDF string unescaped, so it should hold no
        // parentheses or backslashes.
        text << "BT /F1 12 Tf " << launch.media[0] + 10 << " " << launch.media[1] + 10 << " Td ("
             << launch.label << ") Tj ET";
        page.replaceKey("/Contents", pdf.newStream(text.str()));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    write(pdf, path);
}

void make_labeled_pdf(const fs::path& path, const std::vector<std::string>& labels) {
    std::vector<PageSpec> layout;
    for (const auto& l : labels) layout.push_back(PageSpec{l});
    make_pages_pdf(path, layout);
}

// Smooth shapes with a little grain: compresses like a photograph, not like flat colour.
static std::vector<std::uint8_t> photo(int width, int height, int components, unsigned seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height) *
                                 static_cast<std::size_t>(components));
    // Unsigned arithmetic wraps, so each seed gives one fixed sequence; seed 0 starts from 1.
    unsigned state = seed * 2654435761u + 1;
    std::size_t next = 0;  // row by row, then component by component
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                state = state * 1103515245u + 12345u;
                // Waves of 60 and 40 around 128 plus grain from -12 to 12 stay within 16 to 240,
                // so the clamp changes nothing at these amplitudes. The grain uses high bits
                // because the low bits of such a generator repeat after a few steps.
                double v = 128 + 60 * std::sin(x * 0.031 + c) * std::cos(y * 0.017 - c) +
                           40 * std::sin((x + y) * 0.005 * (c + 1)) +
                           static_cast<int>((state >> 16) % 25) - 12;
                px[next++] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return px;
}

static QPDFObjectHandle image_stream(QPDF& pdf, int width, int height, unsigned seed) {
    auto px = photo(width, height, 3, seed);
    // Plain samples without a filter: the stream must hold width x height x 3 bytes, 720,000 for
    // 600 x 400, to agree with the dictionary below.
    auto image = pdf.newStream(std::string(px.begin(), px.end()));
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(height));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return image;
}

static void image_pages(const fs::path& path, int pages, int width, int height, bool text) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = helvetica(pdf);
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image_stream(pdf, width, height, static_cast<unsigned>(i)));
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        // The cm matrix scales the unit square in which an image is drawn: 595 x 842 fills the
        // page like a scan, while 300 x 200 leaves room for text below. The page label must stay
        // the first string after it.
        std::string content = text ? "q 300 0 0 200 150 560 cm /Im0 Do Q BT /F1 11 Tf 72 520 Td "
                                   : "q 595 0 0 842 0 0 cm /Im0 Do Q BT /F1 11 Tf 72 40 Td ";
        content += "(Page " + std::to_string(i + 1) + ") Tj";
        if (text)
            for (int line = 0; line < 30; ++line)
                content += " 0 -14 Td (Line " + std::to_string(line) +
                           " of a report paragraph with ordinary words in it.) Tj";
        content += " ET";
        page.replaceKey("/Contents", pdf.newStream(content));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    write(pdf, path);
}

void make_scan_pdf(const fs::path& path, int pages, int width, int height) {
    image_pages(path, pages, width, height, false);
}

void make_mixed_pdf(const fs::path& path, int pages) {
    image_pages(path, pages, 600, 400, true);
}

void make_text_pdf(const fs::path& path, int pages) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = helvetica(pdf);
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 0; i < pages; ++i) {
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        auto resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        std::string content = "BT /F1 10 Tf 60 800 Td (Page " + std::to_string(i + 1) + ") Tj";
        // Fifty lines of 14 units take the baseline from 800 down to 100, still on the page.
        for (int line = 0; line < 50; ++line)
            content += " 0 -14 Td (Clause " + std::to_string(line) +
                       ": the parties agree to the terms set out in this schedule.) Tj";
        content += " ET";
        page.replaceKey("/Contents", pdf.newStream(content));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    write(pdf, path);
}

std::vector<std::string> page_labels(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<std::string> out;
    static const std::regex label(R"(\(([^()]*)\) Tj)");
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string content;
        for (auto& stream : page.getPageContents()) {
            // Decoded first, since the pattern cannot be found in compressed data.
            auto data = stream.getStreamData(qpdf_dl_generalized);
            content.append(reinterpret_cast<char*>(data->getBuffer()), data->getSize());
            // A page's content may be split over several streams; the newline keeps the last token
            // of one from joining the first of the next.
            content.push_back('\n');
        }
        std::smatch m;
        // A page without a label adds an empty string, so positions in the result still match the
        // pages.
        out.push_back(std::regex_search(content, m, label) ? m[1].str() : "");
    }
    return out;
}

std::vector<int> page_rotations(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<int> out;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // The lookup includes the parent nodes, from which a page may inherit /Rotate. A page with
        // none counts as 0.
        auto r = page.getAttribute("/Rotate", false);
        out.push_back(r.isInteger() ? static_cast<int>(r.getIntValue()) : 0);
    }
    return out;
}

Gray render(const fs::path& pdf, int page, int dpi) {
    std::string folder = (fs::temp_directory_path() / "qvn-render-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    fs::path prefix = fs::path(folder) / "page";
    // -singlefile leaves the page number off the output's name, so the file is page.pgm for every
    // page.
    auto r = run({"/usr/bin/pdftoppm", "-cropbox", "-r", std::to_string(dpi), "-gray", "-f",
                  std::to_string(page), "-l", std::to_string(page), "-singlefile", pdf.string(),
                  prefix.string()});
    std::string bytes = read_file(prefix.string() + ".pgm");
    // Removed before the exit status is checked, so the throw for a failed run does not leave the
    // folder behind.
    fs::remove_all(folder);
    if (r.code != 0) throw std::runtime_error("pdftoppm failed");
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Gray g;
    in >> magic >> g.width >> g.height >> maxval;
    // One white-space byte ends the header. Taking it with get and not with >> keeps a first pixel
    // whose value happens to be that of a space or newline.
    in.get();
    if (magic != "P5" || maxval != 255) throw std::runtime_error("unexpected pgm");
    g.pixels.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()),
            static_cast<std::streamsize>(g.pixels.size()));
    return g;
}

// The header contains zero bytes, so its length of 35 is passed along; without it the string would
// end at the first one.
std::string jpeg_shaped(const std::string& scan) {
    // A baseline frame of 1240 x 1754, three components, and the scan header naming them.
    static const std::string head(
        "\xFF\xD8"
        "\xFF\xC0\x00\x11\x08\x06\xDA\x04\xD8\x03"
        "\x01\x22\x00\x02\x11\x01\x03\x11\x01"
        "\xFF\xDA\x00\x0C\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00",
        35);
    return head + scan + "\xFF\xD9";
}

std::string make_jpeg(int width, int height, int components, int quality) {
    auto px = photo(width, height, components, 7);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output, which therefore goes back
    // through tjFree once it is copied. The pitch of 0 means rows without padding, as photo lays
    // them out.
    int rc = tjCompress2(tj, px.data(), width, 0, height, components == 1 ? TJPF_GRAY : TJPF_RGB,
                         &out, &size, components == 1 ? TJSAMP_GRAY : TJSAMP_420, quality, 0);
    tjDestroy(tj);
    if (rc != 0) throw std::runtime_error("jpeg fixture failed");
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

std::string raw_pdf_text(const std::vector<std::string>& objects, const std::string& trailer) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's first byte: object 1
        // is at 9, right after the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, because readers find one by multiplying. The space
        // before the newline is part of that count.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void raw_pdf(const fs::path& path, const std::vector<std::string>& objects,
             const std::string& trailer) {
    write_file(path, raw_pdf_text(objects, trailer));
}

std::vector<std::string> page_reaching(std::size_t count) {
    std::string refs;
    // Objects 1 to 3 are the fixed ones, so references start at 4: a count of 2 gives 4 0 R and 5
    // 0 R, and five objects in all.
    for (std::size_t i = 0; i < count; ++i) refs += std::to_string(i + 4) + " 0 R ";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra [" + refs + "] >>"};
    objects.resize(count + 3, "[0]");
    return objects;
}

// Puts the long array into a compressed object stream, so a small file expands to many numbers.
// Objects 1 to 4 are written plainly, object 5 lies inside stream 4, and object 6 is the
// cross-reference stream.
std::string page_reaching_numbers(std::size_t count) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Extra 5 0 R >>");
    // The stream opens with the pair 5 0, the object's number and its offset. With the space after
    // it that makes 4 bytes, hence /First 4.
    std::string numbers = "5 0 [";
    numbers.reserve(count * 2 + 8);
    for (std::size_t i = 0; i < count; ++i) numbers += "0 ";
    add(stream("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", deflated(numbers + "]")));
    // Entries of the cross-reference stream: type, 4-byte offset or stream, 2-byte index.
    auto entry = [](int type, std::size_t field, int last) {
        // Big-endian, 1 + 4 + 2 = 7 bytes, to match /W [1 4 2].
        std::string e(1, static_cast<char>(type));
        for (int shift = 24; shift >= 0; shift -= 8)
            e += static_cast<char>((field >> shift) & 0xFF);
        e += static_cast<char>(last >> 8);
        e += static_cast<char>(last & 0xFF);
        return e;
    };
    std::string entries = entry(0, 0, 0xFFFF);
    for (auto offset : offsets) entries += entry(1, offset, 0);
    // Object 5 has no file offset of its own; type 2 points to object stream 4, index 0.
    entries += entry(2, 4, 0);
    const auto xref = out.size();
    // The cross-reference stream lists itself as object 6, which brings the entries to seven, 0 to
    // 6, as /Size says.
    entries += entry(1, xref, 0);
    out += "6 0 obj\n" + stream("/Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R", entries) +
           "\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

std::string with_xref_stream(const std::string& pdf, const std::string& keys,
                             const std::string& data) {
    auto at = pdf.rfind("startxref");
    // Nine characters skip the word startxref itself; stoll then passes over the line break and
    // stops after the digits. The input must therefore end in a regular trailer.
    auto prev = std::stoll(pdf.substr(at + 9));
    auto root = pdf.rfind("/Root ");
    // Copies the key with its reference, such as /Root 1 0 R; the + 2 takes in the closing space
    // and R.
    auto reference = pdf.substr(root, pdf.find(" R", root) + 2 - root);
    // The + 1 allows for the newline put before the new object, so the offset lands on its number.
    auto offset = pdf.size() + 1;
    return pdf + "\n9999 0 obj\n<< /Type /XRef " + reference + " /Prev " + std::to_string(prev) +
           " " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream\nendobj\nstartxref\n" + std::to_string(offset) + "\n%%EOF\n";
}

std::string deflated(const std::string& data) {
    Pl_Buffer buffer("deflated");
    Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
    deflate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // The compressor holds data back until finish, so the buffer is complete only after it.
    deflate.finish();
    return buffer.getString();
}

std::string stream(const std::string& dict, const std::string& data) {
    // /Length is taken from the data, so dict must not bring its own. The newline before endstream
    // is not counted in it.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

void make_costly_predictor_pdf(const fs::path& path) {
    // The content decodes to 16 bytes, yet its parameters describe a single row of 536,870,913
    // samples, one byte each by default. A reader that reserves a whole row first pays far more
    // than the file's size suggests.
    raw_pdf(path,
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
             stream("/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 536870913 "
                    "/Columns 1 >>",
                    deflated(std::string(16, '\0')))},
            "/Root 1 0 R");
}

}  // namespace quorvane::testing
