// The organise merge of two 1000-page layered documents against a bare qpdf merge of the same
// files: pages that share one resource dictionary of 2000 images, and pages with resources of
// their own.
// Usage: layers_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "pdf/tools.hpp"

#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Handle = QPDFObjectHandle;

namespace {

constexpr int PAGES = 1000;
constexpr int IMAGES = 2000;
constexpr int ROUNDS = 3;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

Handle image(QPDF& pdf, int seed) {
    std::string pixels(16 * 16, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 13) & 0xff);
    auto stream = pdf.newStream(pixels);
    stream.getDict().replaceKey(
        "/Type", Handle::newName("/XObject"));  // the rest of the image's dictionary below
    auto dict = stream.getDict();
    dict.replaceKey("/Subtype", Handle::newName("/Image"));
    dict.replaceKey("/Width", Handle::newInteger(16));
    dict.replaceKey("/Height", Handle::newInteger(16));
    dict.replaceKey("/ColorSpace", Handle::newName("/DeviceGray"));
    dict.replaceKey("/BitsPerComponent", Handle::newInteger(8));
    return stream;
}

// Pages that mark two layers (one hidden) and draw two images; `shared`: every page names one
// resource dictionary holding all the images, else each page has its own with its two, and a
// page of text.
void make_source(const fs::path& path, const std::string& prefix, bool shared) {
    QPDF pdf;
    pdf.emptyPDF();
    std::vector<Handle> layers;
    for (const char* name : {"Shown", "Hidden"}) {
        auto layer = pdf.makeIndirectObject(Handle::parse("<< /Type /OCG >>"));
        layer.replaceKey("/Name", Handle::newUnicodeString(prefix + name));
        layers.push_back(layer);
    }
    auto properties = Handle::newDictionary();
    properties.replaceKey("/L0", layers[0]);
    properties.replaceKey("/L1", layers[1]);
    auto fonts = Handle::newDictionary();
    fonts.replaceKey("/F1", pdf.makeIndirectObject(Handle::parse(
                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")));
    Handle common;
    if (shared) {
        auto xobjects = Handle::newDictionary();
        for (int i = 0; i < IMAGES; ++i)
            xobjects.replaceKey("/Im" + std::to_string(i), image(pdf, i));
        common = pdf.makeIndirectObject(Handle::newDictionary());
        common.replaceKey("/XObject", xobjects);
        common.replaceKey("/Properties", properties);
    }
    QPDFPageDocumentHelper doc(pdf);
    for (int p = 0; p < PAGES; ++p) {
        const int first = (2 * p) % IMAGES;
        const int second = (2 * p + 1) % IMAGES;
        Handle resources = common;
        if (!shared) {
            auto xobjects = Handle::newDictionary();
            xobjects.replaceKey("/Im" + std::to_string(first), image(pdf, first));
            xobjects.replaceKey("/Im" + std::to_string(second), image(pdf, second));
            resources = Handle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            resources.replaceKey("/Properties", properties);
        }
        auto page = Handle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Resources", resources);
        std::string content = "/OC /L0 BDC q 200 0 0 200 50 500 cm /Im" + std::to_string(first) +
                              " Do Q EMC\n/OC /L1 BDC q 200 0 0 200 300 500 cm /Im" +
                              std::to_string(second) + " Do Q EMC\n";
        // Ordinary pages carry their text as well, some of it in a layer.
        if (!shared) {
            resources.replaceKey("/Font", fonts);
            content += "/OC /L1 BDC BT /F1 10 Tf 60 480 Td";
            for (int line = 0; line < 40; ++line)
                content += " 0 -11 Td (Clause " + std::to_string(line) +
                           ": the parties agree to the terms set out in this schedule.) Tj";
            content += " ET EMC\n";
        }
        page.replaceKey("/Contents", pdf.newStream(content));
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
    auto config = Handle::newDictionary();
    config.replaceKey("/OFF", Handle::newArray(std::vector<Handle>{layers[1]}));
    config.replaceKey("/Order", Handle::newArray(layers));
    auto oc = Handle::newDictionary();
    oc.replaceKey("/OCGs", Handle::newArray(layers));
    oc.replaceKey("/D", config);
    pdf.getRoot().replaceKey("/OCProperties", oc);
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;
    std::printf("%-28s %10s %10s %7s\n", "two 1000-page sources", "ours (s)", "qpdf (s)", "ratio");
    for (bool shared : {true, false}) {
        const auto a = dir / "a.pdf";
        const auto b = dir / "b.pdf";
        make_source(a, "A ", shared);
        make_source(b, "B ", shared);
        std::vector<double> ours, bare;
        for (int round = 0; round < ROUNDS; ++round) {
            const auto out = dir / "merged.pdf";
            auto t = Clock::now();
            auto r = engine.organize({pdf::Tool::merge, {a.string(), b.string()}, "", 0, ""}, out,
                                     filesystem::Overwrite::refuse);
            ours.push_back(seconds_since(t));
            if (!r) {
                std::fprintf(stderr, "merge failed: %s\n",
                             std::string(errors::name(r.error().code)).c_str());
                return 1;
            }
            fs::remove(out);

            const auto bare_out = dir / "bare.pdf";
            t = Clock::now();
            auto o = testing::run({qpdf.string(), "--empty", "--pages", a.string(), b.string(),
                                   "--", bare_out.string()});
            bare.push_back(seconds_since(t));
            if (o.code != 0) return 1;
            fs::remove(bare_out);
        }
        std::printf("%-28s %10.2f %10.2f %7.2f\n",
                    shared ? "one shared dictionary" : "ordinary pages", median(ours), median(bare),
                    median(ours) / median(bare));
    }
    return 0;
}
