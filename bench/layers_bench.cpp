// The organise merge of two 1000-page documents against the qpdf runs it makes (each source's
// inspection, side by side, the merge, the check of its output) done bare, and against the
// bare merge alone: layered pages that share one resource dictionary of 2000 images, layered
// pages with resources of their own, and the same pages without layers; then the layer step
// alone on the sources without layers.
// Usage: layers_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "pdf/bounded.hpp"
#include "pdf/layers.hpp"
#include "pdf/tools.hpp"

#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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
// page of text. Without `layered`, the same pages mark nothing.
void make_source(const fs::path& path, const std::string& prefix, bool shared, bool layered = true,
                 int pages = PAGES) {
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
    for (int p = 0; p < pages; ++p) {
        const int first = (2 * p) % IMAGES;
        const int second = (2 * p + 1) % IMAGES;
        Handle resources = common;
        if (!shared) {
            auto xobjects = Handle::newDictionary();
            xobjects.replaceKey("/Im" + std::to_string(first), image(pdf, first));
            xobjects.replaceKey("/Im" + std::to_string(second), image(pdf, second));
            resources = Handle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            if (layered) resources.replaceKey("/Properties", properties);
        }
        auto page = Handle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Resources", resources);
        const std::string begin[] = {layered ? "/OC /L0 BDC " : "", layered ? "/OC /L1 BDC " : ""};
        const std::string end = layered ? " EMC\n" : "\n";
        std::string content = begin[0] + "q 200 0 0 200 50 500 cm /Im" + std::to_string(first) +
                              " Do Q" + end + begin[1] + "q 200 0 0 200 300 500 cm /Im" +
                              std::to_string(second) + " Do Q" + end;
        // Ordinary pages carry their text as well, some of it in a layer.
        if (!shared) {
            resources.replaceKey("/Font", fonts);
            content += begin[1] + "BT /F1 10 Tf 60 480 Td";
            for (int line = 0; line < 40; ++line)
                content += " 0 -11 Td (Clause " + std::to_string(line) +
                           ": the parties agree to the terms set out in this schedule.) Tj";
            content += " ET" + end;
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
    if (layered) pdf.getRoot().replaceKey("/OCProperties", oc);
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    w.write();
}

}  // namespace

// The qpdf runs of an organise merge, done bare: each source's state query and check with its
// page count side by side, the merge, the check of the merge.
double bare_runs(const fs::path& qpdf, const std::vector<fs::path>& sources, const fs::path& out) {
    const auto t = Clock::now();
    std::vector<std::thread> inspections;
    for (const auto& source : sources) {
        inspections.emplace_back([&] {
            testing::run({qpdf.string(), "--requires-password", source.string()});
        });
        inspections.emplace_back([&] {
            testing::run({qpdf.string(), "--suppress-recovery", "--check", "--show-npages",
                          source.string()});
        });
    }
    for (auto& thread : inspections) thread.join();
    std::vector<std::string> merge = {qpdf.string(), "--suppress-recovery", "--empty", "--pages"};
    for (const auto& source : sources) {
        merge.push_back(source.string());
        merge.push_back("1-z");
    }
    merge.insert(merge.end(), {"--", out.string()});
    if (testing::run(merge).code != 0) std::exit(1);
    testing::run({qpdf.string(), "--suppress-recovery", "--check", "--show-npages", out.string()});
    return seconds_since(t);
}

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;
    std::printf("%-28s %9s %9s %9s %9s %9s\n", "two 1000-page sources", "ours (s)", "runs (s)",
                "ratio", "merge (s)", "ratio");
    const auto a = dir / "a.pdf";
    const auto b = dir / "b.pdf";
    struct Kind {
        const char* label;
        bool shared, layered;
    };
    for (const auto& kind :
         {Kind{"one shared dictionary", true, true}, Kind{"ordinary pages", false, true},
          Kind{"ordinary pages, no layers", false, false}}) {
        make_source(a, "A ", kind.shared, kind.layered);
        make_source(b, "B ", kind.shared, kind.layered);
        std::vector<double> ours, runs, bare;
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
            runs.push_back(bare_runs(qpdf, {a, b}, bare_out));
            fs::remove(bare_out);
            t = Clock::now();
            auto o = testing::run({qpdf.string(), "--empty", "--pages", a.string(), b.string(),
                                   "--", bare_out.string()});
            bare.push_back(seconds_since(t));
            if (o.code != 0) return 1;
            fs::remove(bare_out);
        }
        std::printf("%-28s %9.2f %9.2f %9.2f %9.2f %9.2f\n", kind.label, median(ours), median(runs),
                    median(ours) / median(runs), median(bare), median(ours) / median(bare));
    }

    // The layer step alone on the merge of two large sources without layers, which it learns
    // have none, against reading them in process, counted, as it did before.
    constexpr int LARGE = 6000;
    make_source(a, "A ", false, false, LARGE);
    make_source(b, "B ", false, false, LARGE);
    const auto merged = dir / "bare.pdf";
    if (testing::run(
            {qpdf.string(), "--empty", "--pages", a.string(), b.string(), "--", merged.string()})
            .code != 0)
        return 1;
    std::vector<layers::Source> sources;
    for (const auto& source : {a, b})
        sources.push_back({source.string(), LARGE, filesystem::file_state(source)});
    std::vector<double> step, read;
    for (int round = 0; round < 5; ++round) {
        auto t = Clock::now();
        auto done = layers::carry(engine, merged, sources, dir / "out.pdf");
        step.push_back(seconds_since(t));
        if (!done || *done) return 1;
        t = Clock::now();
        for (const auto& source : {a, b}) {
            auto doc = bounded::open(source, errors::Code::DAMAGED_PDF);
            if (!doc || layers::has_layers(**doc)) return 1;
        }
        read.push_back(seconds_since(t));
    }
    std::printf("two %.1f MB sources without layers: layer step %.1f ms, reading them %.1f ms\n",
                static_cast<double>(fs::file_size(a) + fs::file_size(b)) / 2e6, median(step) * 1000,
                median(read) * 1000);
    return 0;
}
