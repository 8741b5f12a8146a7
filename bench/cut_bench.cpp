// The masked cut on small files that decode or parse into far more than they weigh, and on
// large ordinary ones: for each, the file's size, the answer, the time and the peak memory of
// the cut alone (each case in a child process of its own, the source loaded before the peak
// is taken). Files named on the command line are cut instead, page 1 removed; with
// QVN_CUT_OUT naming a folder, each cut is written there under the file's name.
#include "workflow/masked_source.hpp"

#include "base/errors.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;
using Clock = std::chrono::steady_clock;
using Handle = QPDFObjectHandle;

namespace {

// Linux gives VmHWM, the highest resident size so far, in kB: stod skips the blanks after the
// colon and stops at the unit, and 1024 turns it into MiB. Returns -1 where the line is absent.
double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// Writing 5 sets the kernel's VmHWM back to the present resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done before the function
// returns.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A document of `pages` pages, each drawn by `content(n)`, with the font /F1 and, where
// `unicode` is given, the composite font /C1 whose map to text it is.
std::string document(int pages, const std::function<std::string(int)>& content,
                     const std::string& unicode = {}) {
    QPDF pdf;
    pdf.emptyPDF();
    auto resources = Handle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>");
    if (!unicode.empty()) {
        auto font = Handle::parse(
            "<< /Type /Font /Subtype /Type0 /BaseFont /Song /Encoding /Identity-H "
            "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Song "
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>");
        font.replaceKey("/ToUnicode", pdf.newStream(unicode));
        resources.getKey("/Font").replaceKey("/C1", pdf.makeIndirectObject(font));
    }
    // Made indirect so that the pages refer to one dictionary, and through it to one map to text,
    // instead of each carrying a copy.
    resources = pdf.makeIndirectObject(resources);
    QPDFPageDocumentHelper helper(pdf);
    for (int n = 0; n < pages; ++n) {
        auto page = Handle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", pdf.newStream(content(n)));
        helper.addPage(pdf.makeIndirectObject(page), false);
    }
    QPDFWriter w(pdf);
    w.setOutputMemory();
    // Compression is what makes the repetitive cases small on disk though they decode to tens of
    // megabytes.
    w.setCompressStreams(true);
    w.setStreamDataMode(qpdf_s_compress);
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    auto buffer = w.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

// Adds whole units only, so the result may pass `bytes` by less than one unit, which the reserve
// allows for. The unit must not be empty, or the loop would not end.
std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out += unit;
    return out;
}

const std::string MAP_HEAD =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
const std::string MAP_TAIL = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// A page of a tagged report: marked paragraphs of a few words, some 12,000 tokens.
std::string tagged_page(int n) {
    std::string out;
    // As i stays below 500, the remainder is i itself: the lines go from height 800 down to 301,
    // inside the 842-point page. The MCID numbers start again at 0 on each page.
    for (int i = 0; i < 500; ++i)
        out += "/P <</MCID " + std::to_string(i) + ">> BDC BT /F1 9 Tf 72 " +
               std::to_string(800 - i % 700) + " Td (Paragraph " + std::to_string(n) +
               " of an ordinary report) Tj ET EMC\n";
    return out;
}

// `make` is called only in the child, so the parent never holds a case's document. The label heads
// the printed row, is what QVN_CUT_CASE is compared with, and names the file written under
// QVN_CUT_OUT.
struct Case {
    std::string label;
    std::function<std::string()> make;
    bool remove_first = false;
};

void measure(const Case& c) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        auto bytes = c.make();
        // The Buffer only points into this string and the input source only points at the Buffer,
        // so both must outlive `doc`, which reads from them during the cut. `bytes` stays alive
        // too, so the loaded figure includes two copies of the file.
        auto data = std::make_shared<std::string>(bytes);
        QPDF doc;
        doc.setSuppressWarnings(true);
        auto buffer =
            std::make_shared<Buffer>(reinterpret_cast<unsigned char*>(data->data()), data->size());
        doc.processInputSource(std::make_shared<BufferInputSource>("bench", buffer.get()));
        if (c.remove_first) {
            QPDFPageDocumentHelper helper(doc);
            helper.removePage(helper.getAllPages().front());
        }
        std::atomic<bool> never{false};
        // Reset after building and loading, whose own peak would otherwise hide that of the cut.
        // Read straight afterwards, `before` is the size with the source loaded, the row's last
        // column.
        reset_peak();
        double before = peak_mib();
        auto t = Clock::now();
        auto status = dossier::remove_document_text(doc, never);
        double s = std::chrono::duration<double>(Clock::now() - t).count();
        if (const char* folder = std::getenv("QVN_CUT_OUT"); folder && status) {
            QPDFWriter w(doc, (std::string(folder) + "/" + c.label).c_str());
            w.write();
        }
        char line[512];
        int n = std::snprintf(
            line, sizeof line, "%-52s %10zu %-14s %8.2f %9.1f %9.1f\n", c.label.c_str(),
            bytes.size(),
            status ? "accepted" : std::string(errors::name(status.error().code)).c_str(), s,
            peak_mib(), before);
        // The row goes to the pipe directly, and _exit then leaves without flushing stdio: the
        // child inherited whatever the parent had buffered for stdout, and a normal exit could
        // print that a second time.
        if (n > 0) (void)!::write(out[1], line, static_cast<std::size_t>(n));
        ::_exit(0);
    }
    ::close(out[1]);
    char buffer[512];
    ssize_t got;
    // Ends when the child has gone, since the parent closed its own writing end above; were that
    // still open, read would wait for ever.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An uncaught exception or a kill for want of memory ends the child before it writes its row,
    // and this line stands in for it. The status is the raw wait value: 9 for a child ended by
    // SIGKILL.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-52s the child ended with status %d\n", c.label.c_str(), status);
    // Empties the buffer before the next fork and shows each row as soon as its case is done.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Case> cases = {
        {"a 64 MB map to text",
         [] {
             // The repeated block is 38 bytes long, so 64 MiB holds about 1.77 million of them,
             // all mapping the same code, 0001, which is the only one the pages show.
             return document(
                 2, [](int) { return std::string("BT /C1 9 Tf 72 700 Td <0001> Tj ET"); },
                 MAP_HEAD + repeated("1 beginbfchar\n<0001> <4E00>\nendbfchar\n", 64u << 20) +
                     MAP_TAIL);
         }},
        {"one content of a 20 M-number array",
         [] {
             // Pages count from 0, so the second page has the array: 40,000,000 bytes of two-byte
             // "0 " make the 20 million numbers.
             return document(2, [](int n) {
                 return n == 1 ? "[" + repeated("0 ", 40'000'000) + "] TJ" : std::string("q Q");
             });
         }},
        {"40 pages of 60 MB of drawing each",
         [] { return document(40, [](int) { return repeated("0 0 m 1 1 l S\n", 60u << 20); }); }},
        {"2,000 pages of a tagged report", [] { return document(2'000, tagged_page); }},
        {"a page of 60 MB of drawing",
         [] {
             // The 14-byte line repeated over 60 MiB gives some 4.5 million strokes, all on the
             // second page.
             return document(2, [](int n) {
                 return n == 1 ? repeated("0 0 m 1 1 l S\n", 60u << 20) : std::string("q Q");
             });
         }},
        {"a map to text of a whole CJK font, 200 pages",
         [] {
             std::string map = MAP_HEAD;
             char line[32];
             // Blocks of 100 do not divide 65,536 evenly: the last starts at 65,500, and its final
             // 64 codes wrap round to 0000 to 003F, which are thus mapped twice. Code 0000 gets
             // 4E00 in the first block and 5E00 in the last.
             for (unsigned k = 0; k < 65'536; k += 100) {
                 map += "100 beginbfchar\n";
                 for (unsigned i = k; i < k + 100; ++i) {
                     std::snprintf(line, sizeof line, "<%04X> <%04X>\n", i % 0x10000,
                                   0x4E00 + i % 0x5000);
                     map += line;
                 }
                 map += "endbfchar\n";
             }
             return document(
                 200,
                 [](int n) {
                     std::string shown;
                     char code[8];
                     // Page n shows the 300 codes from n * 300 on, so no two pages share one; the
                     // last page ends at 59,999, short of the wrap at 65,536.
                     for (int i = 0; i < 300; ++i) {
                         std::snprintf(code, sizeof code, "%04X", (n * 300 + i) % 0x10000);
                         shown += code;
                     }
                     return "BT /C1 9 Tf 72 700 Td <" + shown + "> Tj ET";
                 },
                 map + MAP_TAIL);
         }},
    };
    std::printf("%-52s %10s %-14s %8s %9s %9s\n", "case", "bytes", "answer", "seconds", "peak MiB",
                "loaded");
    if (argc > 1) {
        cases.clear();
        for (int i = 1; i < argc; ++i) {
            std::string path = argv[i];
            // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, which keeps the
            // whole name.
            cases.push_back({path.substr(path.find_last_of('/') + 1),
                             [path] {
                                 std::ifstream in(path, std::ios::binary);
                                 return std::string(std::istreambuf_iterator<char>(in), {});
                             },
                             true});
        }
    }
    // Matched as a prefix of the label: "a map" runs the CJK font case alone, "a " runs three. It
    // filters files named on the command line as well.
    const char* only = std::getenv("QVN_CUT_CASE");
    for (const auto& c : cases)
        if (!only || c.label.starts_with(only)) measure(c);
    return 0;
}
