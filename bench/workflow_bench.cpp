// A 10-document, 200-page dossier through every pipeline step but recognition (page plans,
// dividers, cover and contents, footer, watermark, size target, protection), against two
// baselines on the same files: one bare qpdf run per step, and the fewest qpdf runs that write
// the same pages (one, doing everything and checking nothing). Each line gives its qpdf runs.
// Usage: workflow_bench [qpdf]   (defaults to the bundled engine beside this build)
#include "workflow/pipeline.hpp"

#include "base/base64.hpp"
#include "base/digest.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";
constexpr int DOCUMENTS = 10;
constexpr int PAGES = 20;
// An odd count makes the median a middle sample: index 1 of the three sorted times.
constexpr int RUNS = 3;

// Needs at least one sample. It sorts its own copy, so callers can go on appending to their
// vectors.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each baseline sets this to zero at its start and bare() counts it up, so a caller must copy the
// value before it starts the next baseline.
int bare_runs = 0;  // of the latest baseline

// Counts the run before its result is known, so a failed run is included. On failure it names the
// last argument, which is the output file in the calls here.
bool bare(const std::vector<std::string>& argv) {
    ++bare_runs;
    auto o = testing::run(argv);
    // qpdf exits with 3 when it succeeded with warnings, and that output is still usable by the
    // next step.
    if (o.code != 0 && o.code != 3) {
        std::fprintf(stderr, "qpdf failed (%d): %s\n", o.code, argv.back().c_str());
        return false;
    }
    return true;
}

// One qpdf run for each step the pipeline takes, on the same inputs.
double bare_steps(const fs::path& qpdf, const std::vector<fs::path>& docs, const fs::path& stamp,
                  const fs::path& dir) {
    // Times a chain of 16 runs for ten documents: ten cuts, then merge, front pages, two overlays,
    // compression and encryption. Returns seconds, or -1 when a run fails.
    const std::string q = qpdf.string();
    bare_runs = 0;
    auto t = Clock::now();
    std::vector<std::string> cut;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        auto out = dir / ("cut-" + std::to_string(i) + ".pdf");
        // "." names the input file again and "1-z" takes its pages from first to last, so this cut
        // rewrites the document without dropping or reordering a page.
        if (!bare({q, docs[i].string(), "--pages", ".", "1-z", "--", out.string()})) return -1;
        cut.push_back(out.string());
    }
    std::vector<std::string> merge = {q, "--empty", "--pages"};
    // No page range follows the file names, so qpdf takes each file whole. Ten one-page stamps and
    // ten cuts of 20 pages give 210 pages, and the front step below brings them to 212.
    for (auto& c : cut) merge.insert(merge.end(), {stamp.string(), c});  // a divider each
    auto merged = (dir / "merged.pdf").string();
    merge.insert(merge.end(), {"--", merged});
    auto front = (dir / "front.pdf").string();
    auto numbered = (dir / "numbered.pdf").string();
    auto marked = (dir / "marked.pdf").string();
    auto small = (dir / "small.pdf").string();
    auto locked = (dir / "locked.pdf").string();
    // Each run reads the file written by the one before it, so the order is fixed, and && stops
    // the chain at the first failure. "--repeat=1" lays page 1 of the stamp over the pages that
    // follow it too.
    bool ok =
        bare(merge) &&
        bare({q, "--empty", "--pages", stamp.string(), stamp.string(), merged, "--", front}) &&
        bare({q, front, "--overlay", stamp.string(), "--repeat=1", "--", numbered}) &&
        bare({q, numbered, "--overlay", stamp.string(), "--repeat=1", "--", marked}) &&
        bare({q, marked, "--object-streams=generate", "--recompress-flate", "--compression-level=9",
              "--optimize-images", "--jpeg-quality=80", small}) &&
        bare({q, "--encrypt", std::string("--user-password=") + PASSWORD,
              "--owner-password=Owner-Password-For-Benchmark-Only", "--bits=256", "--", small,
              locked});
    // The time is taken before the clean-up, which empties the whole directory. The caller must
    // therefore pass one that holds nothing it still needs.
    double s = seconds_since(t);
    for (auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    return ok ? s : -1;
}

// The same pages in one run: every document cut, reversed and its first page turned, behind a
// divider each and the two front pages, both marks laid over, compressed and encrypted.
double fewest_runs(const fs::path& qpdf, const std::vector<fs::path>& docs, const fs::path& stamp,
                   const fs::path& dir) {
    const std::string q = qpdf.string(), s = stamp.string();
    bare_runs = 0;
    std::vector<std::string> argv = {q, "--empty", "--pages", s, "1", s, "1"};
    std::string turned;
    // Counts the output pages placed so far, starting with the two front pages. The next page is a
    // divider, so a document begins at page + 2: 4 for the first, then 25 and 46, since each block
    // adds 1 + 20 pages.
    std::uint32_t page = 2;
    for (const auto& doc : docs) {
        // The range "z-1" runs from the last page to the first, which gives the reversed order in
        // the same run that merges.
        argv.insert(argv.end(), {s, "1", doc.string(), "z-1"});
        turned += (turned.empty() ? "" : ",") + std::to_string(page + 2);
        page += 1 + PAGES;
    }
    auto locked = (dir / "locked.pdf").string();
    // The first "--" closes the page list. Each overlay and the encryption options are groups of
    // their own and need their own "--" before the next option can be read.
    argv.insert(argv.end(), {"--",
                             "--rotate=+90:" + turned,
                             "--overlay",
                             s,
                             "--repeat=1",
                             "--",
                             "--overlay",
                             s,
                             "--repeat=1",
                             "--",
                             "--object-streams=generate",
                             "--recompress-flate",
                             "--compression-level=9",
                             "--optimize-images",
                             "--jpeg-quality=80",
                             "--encrypt",
                             std::string("--user-password=") + PASSWORD,
                             "--owner-password=Owner-Password-For-Benchmark-Only",
                             "--bits=256",
                             "--",
                             locked});
    // The argument list is complete by now, so the time covers the qpdf run alone.
    auto t = Clock::now();
    bool ok = bare(argv);
    double seconds = seconds_since(t);
    fs::remove(locked);
    return ok ? seconds : -1;
}

// ---- prepared documents: the masked and redacted roads, and a copy built to be slow -------

// A redacted copy of `pages` pages written by hand, each painting a JPEG of its own of
// `side` x `side` x 1.414 pixels, all reading `content`.
std::string image_copy(int pages, int side, const std::string& content) {
    // Multiplying before dividing keeps the proportion in whole numbers: 1240 gives 1753 and 8
    // gives 11. Dividing first would reduce the factor to 1.
    const int width = side, height = side * 1414 / 1000;
    const auto pixels = testing::make_jpeg(width, height, 3, 60);
    // Object n sits at index n - 1. The empty second entry holds the place of the page tree, which
    // the pages name as their parent before its list of kids is known.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    // Appends an object and returns the reference to it, such as "3 0 R" for the first one added
    // after the two fixed entries. The number is the position in the vector, so nothing may be
    // inserted or removed later.
    auto add = [&](std::string o) {
        objects.push_back(std::move(o));
        return std::to_string(objects.size()) + " 0 R";
    };
    auto data = testing::deflated(content);
    // One content stream, object 3, is shared by the pages. The length is that of the deflated
    // bytes, without the line break before endstream.
    auto contents = add("<< /Filter /FlateDecode /Length " + std::to_string(data.size()) +
                        " >>\nstream\n" + data + "\nendstream");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // The JPEG bytes are the same for each page but are written again as a separate object, so
        // the file grows with the page count. The first page uses image 4 and is object 5 itself,
        // the next ones are 6 and 7.
        auto image = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                         " /Height " + std::to_string(height) +
                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                         std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
        kids += add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << "
                    "/XObject << /Im0 " +
                    image + " >> >> /Contents " + contents + " >>") +
                " ";
    }
    // Fills the place kept for object 2 now that the references to the pages are known.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return testing::raw_pdf_text(objects, "/Root 1 0 R");
}

// Reads the whole file into memory and returns its SHA-256 in hexadecimal, or an empty string when
// the digest yields no result.
std::string file_digest(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    digest::Sha256 sha;
    (void)sha.update(bytes.str());
    auto hex = sha.hex();
    return hex ? *hex : "";
}

// One staging command's work (the plans' documents prepared, checked and counted) for each
// case, with its qpdf runs and time.
void prepared_documents(const pdf::Engine& engine, const fs::path& dir,
                        const std::vector<fs::path>& docs) {
    std::atomic<bool> never{false};
    auto source = dir / "source-200.pdf";
    testing::make_text_pdf(source, 200);
    // Builds a batch of one plan that keeps pages 1 to 200 in order. The digest is that of the
    // source file, while the copy travels beside it as base64, so the copy needs 200 pages as
    // well.
    auto redacted = [&](const std::string& copy) {
        dossier::DocumentPlan plan;
        plan.path = source.string();
        for (std::uint32_t p = 1; p <= 200; ++p) plan.order.push_back(p);
        plan.digest = file_digest(source);
        plan.redacted_pdf = base64::encode(copy);
        return std::vector<dossier::DocumentPlan>{plan};
    };
    std::vector<dossier::DocumentPlan> masked;
    for (const auto& doc : docs) {
        dossier::DocumentPlan plan;
        plan.path = doc.string();
        // The counter is unsigned, so the loop has to stop at 1. A test for >= 0 would hold for
        // ever, because 0 wraps round to the largest value.
        for (std::uint32_t p = PAGES; p >= 1; --p) plan.order.push_back(p);
        plan.masked = true;
        plan.digest = file_digest(doc);
        masked.push_back(std::move(plan));
    }
    std::string q_q;
    // 999,000 times four bytes is 3,996,000 bytes. Each q is closed by its Q, so the graphics
    // state is unchanged when the image is drawn. A reader that unpacks this content again for
    // each of the 200 pages goes through about 800 MB.
    for (int i = 0; i < 999'000; ++i) q_q += "q Q ";
    struct Case {
        const char* label;
        std::vector<std::vector<dossier::DocumentPlan>> batches;
    } cases[] = {
        {"10 masked documents, 200 pages", {masked}},
        {"a redacted copy of 200 pages",
         {redacted(image_copy(200, 1240,
                              "q 595 0 0 842 0 0 cm "
                              "/Im0 Do Q"))}},
        {"200 pages sharing a 4 MB content",
         {redacted(image_copy(200, 8, q_q + "q 595 0 0 842 0 0 cm /Im0 Do Q"))}},
    };
    std::printf("\nstaging prepared documents\n%-36s %10s %10s %s\n", "", "qpdf runs", "time (ms)",
                "answer");
    for (const auto& c : cases) {
        // The folder is made anew for each case and removed at its end, so no case finds files
        // staged by another.
        auto folder = dir / "staged";
        fs::create_directory(folder);
        // runs_started() is a running count, so the difference from this value gives the runs of
        // one case. The test copies were built with the table above and are outside the time.
        const auto started = pdf::runs_started();
        auto t = Clock::now();
        auto staged =
            workflow::stage_documents(engine, c.batches, workflow::Recipe{}, folder, never);
        double ms = seconds_since(t) * 1000;
        // An error is printed as the answer of its case and the loop goes on, so a refusal is
        // timed and shown like a success. The temporary string lives until the call to printf has
        // ended.
        std::printf("%-36s %10llu %10.1f %s\n", c.label,
                    static_cast<unsigned long long>(pdf::runs_started() - started), ms,
                    staged ? "staged" : std::string(errors::name(staged.error().code)).c_str());
        fs::remove_all(folder);
    }
}

// A source whose pages all paint one form without resources of its own, each page with its
// own copy of the same resources: the form is read with the same set on every page. The
// copies are written into each page, or (`own_objects`) each an object of its own, as many
// writers do; `lines` sizes the form.
void shared_form_pdf(const fs::path& path, int pages, bool own_objects, int lines) {
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    std::string text;
    // The height runs from 20 to 819 and starts again after 800 lines, which keeps the text on the
    // 842-point page. A line takes about 60 bytes, so 2000 lines make roughly 0.12 MB and 40000
    // roughly 2.4 MB.
    for (int line = 0; line < lines; ++line)
        text += "BT /F1 6 Tf 20 " + std::to_string(20 + line % 800) + " Td (Line " +
                std::to_string(line) + " of the shared form) Tj ET\n";
    // The dictionary gets no /Resources entry, so the /F1 used in the text has to be found through
    // the page that paints the form.
    auto form = pdf.newStream(text);
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 595 842]"));
    QPDFPageDocumentHelper helper(pdf);
    for (int n = 0; n < pages; ++n) {
        // Parsed inside the loop to give each page its own dictionaries. Parsed once outside, they
        // would be shared and the case to be measured would be lost.
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto resources = QPDFObjectHandle::parse("<< /Font << >> /XObject << >> >>");
        // getKey returns a handle to the nested dictionary, so the change reaches the one inside
        // resources. Font and form are indirect objects, so a page gains references to them and
        // not copies.
        resources.getKey("/Font").replaceKey("/F1", font);
        resources.getKey("/XObject").replaceKey("/Fm", form);
        page.replaceKey("/Resources", own_objects ? pdf.makeIndirectObject(resources) : resources);
        page.replaceKey("/Contents", pdf.newStream("q /Fm Do Q BT /F1 12 Tf 72 800 Td (Page " +
                                                   std::to_string(n + 1) + ") Tj ET"));
        // The false adds the page at the end, which keeps the numbers in the page text in step
        // with the page order.
        helper.addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter w(pdf, path.c_str());
    w.write();
}

// Page 1 of a 201-page source removed, the source masked or not, the sizes written, and how
// soon a cancel of the masked cut is answered.
int masked_cut(const pdf::Engine& engine, const fs::path& dir, bool own_objects, int lines) {
    // One page more than the 200 that are kept, so that the cut has something to remove.
    constexpr int SOURCE_PAGES = 201;
    auto source = dir / "shared-form.pdf";
    shared_form_pdf(source, SOURCE_PAGES, own_objects, lines);
    digest::Sha256 sha;
    if (!sha.update(testing::read_file(source))) return 1;
    auto digest = sha.hex();
    if (!digest) return 1;
    // The two recipes differ in the masked flag alone: same source, same digest and same pages 2
    // to 201. The gap between their times and sizes then comes from masking.
    auto recipe_for = [&](bool masked) {
        workflow::Recipe r;
        dossier::DocumentPlan plan;
        plan.path = source.string();
        for (std::uint32_t p = 2; p <= SOURCE_PAGES; ++p) plan.order.push_back(p);
        plan.masked = masked;
        plan.digest = *digest;
        r.dossier.documents = {plan};
        return r;
    };
    std::atomic<bool> never{false};
    std::vector<double> masked, plain;
    std::uintmax_t masked_size = 0, plain_size = 0;
    for (int run = 0; run < RUNS; ++run) {
        // Both variants run in the same round, so a slow spell of the machine is likely to touch
        // both and not tilt the ratio.
        for (bool mask : {true, false}) {
            auto out = dir / "cut.pdf";
            auto t = Clock::now();
            auto r =
                workflow::process_inner(engine, {source}, recipe_for(mask), "", out, never, {});
            (mask ? masked : plain).push_back(seconds_since(t));
            if (!r) {
                std::fprintf(stderr, "cut failed: %s\n",
                             std::string(errors::name(r.error().code)).c_str());
                return 1;
            }
            (mask ? masked_size : plain_size) = fs::file_size(out);
            // Done after the clock and the size have been read. It leaves the name free for the
            // next variant, which writes to the same path.
            fs::remove(out);
        }
    }
    // A cancel raised once the run is surely under way: a stand-in for qpdf, first asked about
    // the cut's copy of the source, waits there until the cancel is raised, then runs qpdf; the
    // time from the cancel to the end of the run is how soon the cut answers it.
    const auto reached = dir / "cut-reached", go = dir / "cut-go";
    const auto stand_in = dir / "qpdf-stand-in";
    // The script saves its standard input as an argument file, named with its process number so
    // that parallel runs don't mix, and hands it to qpdf with "@". exec keeps the process and
    // passes on qpdf's exit code. Once the go file exists, later runs pass straight through. The
    // wait polls every 0.01 s, which can add about 10 ms to the measured answer.
    testing::write_script(stand_in, "args='" + (dir / "args-").string() +
                                        "'$$\ncat > \"$args\"\n"
                                        "if grep -q 'source-0[.]pdf' \"$args\" && [ ! -e '" +
                                        go.string() + "' ]; then\n  : > '" + reached.string() +
                                        "'\n  while [ ! -e '" + go.string() +
                                        "' ]; do sleep 0.01; done\nfi\nexec '" +
                                        engine.program().string() + "' @\"$args\"\n");
    const pdf::Engine waiting(stand_in);
    std::vector<double> answered;
    for (int run = 0; run < RUNS; ++run) {
        // Both markers of the last round must go. A leftover go file would let the script run
        // through without waiting, and a leftover reached file would raise the cancel at once.
        fs::remove(reached);
        fs::remove(go);
        std::atomic<bool> cancel{false}, ended{false};
        auto out = dir / "cancelled.pdf";
        auto recipe = recipe_for(true);
        // These two are plain variables written by the raiser thread. They may be read here only
        // after join(), which puts the writes before the reads.
        Clock::time_point raised;
        bool seen = false;
        std::thread raiser([&] {
            // Leaves the loop when the marker appears or when the run has ended without reaching
            // its cut. Without the second condition, join() would wait for ever in that case.
            while (!(seen = fs::exists(reached)) && !ended.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            raised = Clock::now();
            // The cancel is raised before the go file is made, so the script is still waiting when
            // the flag is set. The other way round, the cut could go ahead before the cancel was
            // there to be seen.
            cancel.store(true, std::memory_order_release);
            // The braces matter: they make a temporary stream that creates the file. With
            // parentheses this would declare a new variable called go and create nothing.
            std::ofstream{go};
        });
        auto r = workflow::process_inner(waiting, {source}, recipe, "", out, cancel, {});
        // Read before join(), so the time the raiser thread needs to finish is not counted as part
        // of the answer.
        auto end = Clock::now();
        ended.store(true);
        raiser.join();
        // Tested first, because without the marker the cancel came after the run had ended and its
        // time would mean nothing.
        if (!seen) {
            std::fprintf(stderr, "the run never reached its cut\n");
            return 1;
        }
        // A run that succeeds despite the cancel is a failure here too. The error code is read
        // only when there is no result.
        if (r || r.error().code != errors::Code::CANCELLED) {
            std::fprintf(stderr, "the cancel was not answered as a cancel\n");
            return 1;
        }
        answered.push_back(std::chrono::duration<double>(end - raised).count());
    }
    std::printf(
        "\n%d-page source of %.1f MB, page 1 removed, one form painted by every page, "
        "%s\n",
        SOURCE_PAGES, static_cast<double>(fs::file_size(source)) / 1e6,
        own_objects ? "each page's resources an object of its own"
                    : "resources written into each page");
    std::printf("%-32s %10.1f %10.2f\n", "masked source cut (ms, MB)", median(masked) * 1000,
                static_cast<double>(masked_size) / 1e6);
    // Both ratios are masked over unmasked, first time and then size, so 1.50 means that masking
    // costs half as much again. Sizes are in millions of bytes.
    std::printf("%-32s %10.1f %10.2f %8.2f %8.2f\n", "unmasked source cut (ms, MB, ratios)",
                median(plain) * 1000, static_cast<double>(plain_size) / 1e6,
                median(masked) / median(plain),
                static_cast<double>(masked_size) / static_cast<double>(plain_size));
    std::printf("%-32s %10.1f\n", "cancel answered after (ms)", median(answered) * 1000);
    return 0;
}

// A folder run of documents with pictures whose size target is out of reach, so that every
// step of the quality ladder is tried, beside the same run without a target: the difference
// is what the target costs.
void size_target(const pdf::Engine& engine, const fs::path& dir) {
    std::vector<fs::path> docs;
    workflow::Recipe recipe;
    recipe.merge = true;
    recipe.dossier.quality = "maximum";
    for (int i = 0; i < 4; ++i) {
        auto path = dir / ("pictures-" + std::to_string(i) + ".pdf");
        testing::make_mixed_pdf(path, 5);
        docs.push_back(path);
    }
    std::atomic<bool> never{false};
    std::printf("\nsize target out of reach, %zu documents with pictures\n%-36s %10s %10s\n",
                docs.size(), "", "qpdf runs", "time (ms)");
    // A target of 0 is the run without one and gives the base for comparison. The documents, the
    // quality and the merge are the same in both passes.
    for (double target : {0.0, 0.1}) {
        recipe.dossier.target_mb = target;
        std::vector<double> times;
        std::uint64_t runs = 0;
        for (int run = 0; run < RUNS; ++run) {
            auto out = dir / "target-out.pdf";
            const auto started = pdf::runs_started();
            auto t = Clock::now();
            auto r = workflow::process_inner(engine, docs, recipe, "", out, never, {});
            times.push_back(seconds_since(t));
            // Holds the count of the latest round, while the time printed below is the median of
            // the three.
            runs = pdf::runs_started() - started;
            if (!r) {
                std::fprintf(stderr, "size target run failed: %s\n",
                             std::string(errors::name(r.error().code)).c_str());
                // Ends this comparison alone: nothing is returned to main, which goes on to the
                // masked cuts.
                return;
            }
            fs::remove(out);
        }
        std::printf("%-36s %10llu %10.1f\n",
                    target > 0 ? "target 0.1 MB, quality maximum" : "no target",
                    static_cast<unsigned long long>(runs), median(times) * 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fs::path qpdf = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_BENCH_QPDF);
    pdf::Engine engine(qpdf);
    testing::TempDir dir;

    std::vector<fs::path> docs;
    workflow::Recipe recipe;
    recipe.merge = true;
    recipe.numbers = true;
    recipe.watermark = "CONFIDENTIEL";
    recipe.cover = true;
    recipe.cover_title = "Dossier de benchmark";
    recipe.toc = true;
    recipe.protect = true;
    recipe.dossier.dividers = true;
    recipe.dossier.footer = true;
    recipe.dossier.reference = "REF-2026";
    recipe.dossier.date = "16/12/2026";
    recipe.dossier.target_mb = 5;
    recipe.dossier.quality = "balanced";
    for (int i = 0; i < DOCUMENTS; ++i) {
        auto path = dir / ("doc-" + std::to_string(i) + ".pdf");
        testing::make_text_pdf(path, PAGES);
        docs.push_back(path);
        dossier::DocumentPlan plan;
        plan.path = path.string();
        plan.title = "Document " + std::to_string(i + 1);
        plan.category = "Category " + std::to_string(i);
        // The same reversed order that fewest_runs asks for with "z-1", so the two write the pages
        // of a document in the same sequence.
        for (std::uint32_t p = PAGES; p >= 1; --p) plan.order.push_back(p);
        plan.rotations[1] = 90;
        recipe.dossier.documents.push_back(std::move(plan));
    }
    auto stamp = dir / "stamp.pdf";
    // This one page plays the divider, both front pages and both overlays in the baselines. It
    // must stay a single page, or the page numbers worked out in fewest_runs would be wrong.
    testing::make_pdf(stamp, 1);
    // A directory apart, because bare_steps deletes whatever it finds there. In the main one it
    // would take the source documents and the stamp with it.
    auto bare_dir = dir / "bare";
    fs::create_directory(bare_dir);

    std::atomic<bool> never{false};
    std::vector<double> full, sums, fewest;
    std::uint64_t pipeline_runs = 0;
    int step_runs = 0, fewest_count = 0;
    for (int run = 0; run < RUNS; ++run) {
        auto out = dir / ("dossier-" + std::to_string(run) + ".pdf");
        const auto started = pdf::runs_started();
        auto t = Clock::now();
        auto r = workflow::process_inner(engine, docs, recipe, PASSWORD, out, never, {});
        full.push_back(seconds_since(t));
        // Read right after the pipeline and before the baselines start, so their qpdf runs cannot
        // enter this count.
        pipeline_runs = pdf::runs_started() - started;
        if (!r) {
            std::fprintf(stderr, "pipeline failed: %s\n",
                         std::string(errors::name(r.error().code)).c_str());
            return 1;
        }
        fs::remove(out);
        double s = bare_steps(qpdf, docs, stamp, bare_dir);
        if (s < 0) return 1;
        sums.push_back(s);
        // Copied now because fewest_runs sets the counter back to zero. With ten documents this is
        // 16, and the count after the next baseline is 1.
        step_runs = bare_runs;
        double one = fewest_runs(qpdf, docs, stamp, bare_dir);
        if (one < 0) return 1;
        fewest.push_back(one);
        fewest_count = bare_runs;
    }
    // The ratios printed below divide the pipeline's time by the baseline's: 3000 ms against 2000
    // ms prints 1.50, so a value above 1 means that the pipeline is slower.
    double f = median(full) * 1000, b = median(sums) * 1000, m = median(fewest) * 1000;
    std::printf("%d documents, %d pages, median of %d rounds\n", DOCUMENTS, DOCUMENTS * PAGES,
                RUNS);
    std::printf("%-32s %10s %10s %8s\n", "", "qpdf runs", "time (ms)", "ratio");
    std::printf("%-32s %10llu %10.1f %8s\n", "pipeline",
                static_cast<unsigned long long>(pipeline_runs), f, "");
    std::printf("%-32s %10d %10.1f %8.2f\n", "bare: one run per step", step_runs, b, f / b);
    std::printf("%-32s %10d %10.1f %8.2f\n", "bare: fewest runs, same pages", fewest_count, m,
                f / m);
    prepared_documents(engine, dir.path(), docs);
    size_target(engine, dir.path());
    // A result other than zero ends the program with that exit code, and the larger form is not
    // tried. Both calls write their source under the same name, one after the other.
    if (int failed = masked_cut(engine, dir.path(), false, 2000)) return failed;
    // A 2 MB form.
    return masked_cut(engine, dir.path(), true, 40000);
}
