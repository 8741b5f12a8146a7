// The images-only proof of a redacted copy against copies crafted to make it slow or large:
// for each, the answer, the time and the peak memory of the proof alone (each case in a child
// process of its own, its peak taken after the copy is built), then how soon a cancel given
// during a long proof is answered.
// Usage: redaction_bench [part of a case's name]   (all cases when none is given)
#include "workflow/redaction.hpp"

#include "support/documents.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;
using Clock = std::chrono::steady_clock;

namespace {

std::string stream(const std::string& data, bool deflate = true) {
    auto body = deflate ? testing::deflated(data) : data;
    return "<< /Length " + std::to_string(body.size()) + (deflate ? " /Filter /FlateDecode" : "") +
           " >>\nstream\n" + body + "\nendstream";
}

// A PDF written by hand, objects numbered from 1 in the order added.
struct Raw {
    std::vector<std::string> objects;
    int add(std::string object) {
        objects.push_back(std::move(object));
        return static_cast<int>(objects.size());
    }
    static std::string ref(int n) { return std::to_string(n) + " 0 R"; }
    std::string build(int root) const {
        return testing::raw_pdf_text(objects, "/Root " + ref(root));
    }
    // The file, its catalog and page tree (added empty first) filled in with `kids`.
    std::string with_pages(int catalog, int tree, const std::string& kids, int pages) {
        objects[static_cast<std::size_t>(catalog - 1)] =
            "<< /Type /Catalog /Pages " + ref(tree) + " >>";
        objects[static_cast<std::size_t>(tree - 1)] =
            "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
        return build(catalog);
    }
};

constexpr const char* IMAGE_PAGE = "q 595 0 0 842 0 0 cm /Im0 Do Q";

// `pages` pages, each painting an image of its own with the content that `content` gives it;
// pages given the same content number share one stream.
std::string copy(int pages, const std::function<int(Raw&, int page)>& content,
                 std::size_t image_bytes = 1) {
    Raw raw;
    int catalog = raw.add("");
    int tree = raw.add("");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        // A picture stored as a JPEG would be (never decoded here), or one grey pixel.
        int image = raw.add(
            image_bytes > 1
                ? stream(testing::jpeg_shaped(std::string(image_bytes, 'J')), false)
                      .insert(2,
                              " /Type /XObject /Subtype /Image /Width 1240 /Height 1754 "
                              "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode")
                : stream("\x80", false)
                      .insert(2,
                              " /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                              "/DeviceGray /BitsPerComponent 8"));
        int contents = content(raw, i);
        int page = raw.add("<< /Type /Page /Parent " + Raw::ref(tree) +
                           " /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 " +
                           Raw::ref(image) + " >> >> /Contents " + Raw::ref(contents) + " >>");
        kids += Raw::ref(page) + " ";
    }
    return raw.with_pages(catalog, tree, kids, pages);
}

std::string repeated(const std::string& unit, std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() + unit.size() <= size) out += unit;
    return out;
}

std::string shared_stream(int pages, const std::string& data) {
    int shared = 0;
    return copy(pages, [&](Raw& raw, int) {
        if (!shared) shared = raw.add(stream(data));
        return shared;
    });
}

std::string own_streams(int pages, const std::function<std::string(int)>& data) {
    return copy(pages, [&](Raw& raw, int page) { return raw.add(stream(data(page))); });
}

// Pages of contents near the page ceiling, each its own: `unit` repeated, then "q".
std::string distinct(int pages, const std::string& unit) {
    return own_streams(pages, [&](int page) {
        return repeated(unit, 4'000'000 - 16) + " q Q %" + std::to_string(page) + "\n";
    });
}

// `pages` pages each painting a grey picture of its own, `data_bytes` of pixel data deflated
// (more than the picture's size when it inflates past its pixels).
std::string grey_pictures(int pages, int width, int height, std::size_t data_bytes) {
    Raw raw;
    int catalog = raw.add("");
    int tree = raw.add("");
    auto picture = stream(std::string(data_bytes, '\x80'))
                       .insert(2, " /Type /XObject /Subtype /Image /Width " +
                                      std::to_string(width) + " /Height " + std::to_string(height) +
                                      " /ColorSpace /DeviceGray /BitsPerComponent 8");
    int contents = raw.add(stream(IMAGE_PAGE));
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        int image = raw.add(picture);
        kids +=
            Raw::ref(raw.add("<< /Type /Page /Parent " + Raw::ref(tree) +
                             " /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 " +
                             Raw::ref(image) + " >> >> /Contents " + Raw::ref(contents) + " >>")) +
            " ";
    }
    return raw.with_pages(catalog, tree, kids, pages);
}

// The content the interface's PDF writer gives a page: four matrices and the paint.
constexpr const char* WRITER_PAGE =
    "q\n1 0 0 1 0 0 cm\n1 0 0 1 0 0 cm\n595 0 0 842 0 0 cm\n1 0 0 1 0 0 cm\n/Im0 Do\nQ\n";

// A JPEG's frame said to be `height` rows high, its scan left as it was.
std::string framed_as(std::string jpeg, int height) {
    std::size_t i = 2;
    while (static_cast<unsigned char>(jpeg[i + 1]) != 0xC0)
        i += 2 + static_cast<unsigned char>(jpeg[i + 2]) * 256u +
             static_cast<unsigned char>(jpeg[i + 3]);
    jpeg[i + 5] = static_cast<char>(height >> 8);
    jpeg[i + 6] = static_cast<char>(height & 0xFF);
    return jpeg;
}

// As the interface writes a copy of A4 pages drawn 2400 pixels high: per page a JPEG of its
// own, a content of four matrices and the paint, and resources with empty font and
// graphics-state dictionaries. The last page is spoilt as `spoil` says: its content, its
// JPEG and the keys written after the image's own.
struct Spoilt {
    std::string content = WRITER_PAGE;
    std::string jpeg;  // the page's own when empty
    std::string image_keys;
    std::string page_keys;
    bool second_picture = false;  // a picture of its own named /Im1
};

const std::string& page_jpeg() {
    static const std::string jpeg = testing::make_jpeg(1696, 2400, 3, 80);
    return jpeg;
}

Spoilt spoilt(const std::function<void(Spoilt&)>& change) {
    Spoilt s;
    change(s);
    return s;
}

std::string interface_copy(int pages, const Spoilt& spoil = Spoilt()) {
    Raw raw;
    int catalog = raw.add("");
    int tree = raw.add("");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        const bool last = i + 1 == pages;
        const auto& jpeg = last && !spoil.jpeg.empty() ? spoil.jpeg : page_jpeg();
        int image = raw.add(stream(jpeg, false)
                                .insert(2,
                                        " /Type /XObject /Subtype /Image /Width 1696 /Height 2400 "
                                        "/ColorSpace /DeviceRGB "
                                        "/BitsPerComponent 8 /Filter /DCTDecode " +
                                            (last ? spoil.image_keys : "")));
        std::string second;
        if (last && spoil.second_picture)
            second = " /Im1 " +
                     Raw::ref(raw.add(
                         stream(page_jpeg(), false)
                             .insert(2,
                                     " /Type /XObject /Subtype /Image /Width 1696 /Height 2400 "
                                     "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                                     "/DCTDecode")));
        int contents = raw.add(stream(last ? spoil.content : WRITER_PAGE));
        kids +=
            Raw::ref(raw.add("<< /Type /Page /Parent " + Raw::ref(tree) +
                             " /MediaBox [0 0 595 842] /Resources << /Font << >> /ExtGState "
                             "<< >> /XObject << /Im0 " +
                             Raw::ref(image) + second + " >> >> /Contents " + Raw::ref(contents) +
                             (last ? " " + spoil.page_keys : "") + " >>")) +
            " ";
    }
    return raw.with_pages(catalog, tree, kids, pages);
}

// 200 pages as the interface writes them, the last one's content `content`.
std::function<std::string()> last_page_drawing(std::string content) {
    return [content] {
        Spoilt s;
        s.content = content;
        return interface_copy(200, s);
    };
}

// `pages` pages painting one image through one shared content and resource dictionary
// (`resources`, or one naming the image), then `extra` objects that nothing needs to reach.
std::string with_objects(int pages, const std::string& content, const std::string& resources,
                         const std::vector<std::string>& extra) {
    Raw raw;
    raw.add("<< /Type /Catalog /Pages 2 0 R >>");
    raw.add("");
    int image = raw.add(
        stream("\x80", false)
            .insert(2,
                    " /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                    "/BitsPerComponent 8"));
    int shared = raw.add(stream(content));
    int dict = raw.add(resources.empty() ? "<< /XObject << /Im0 " + Raw::ref(image) + " >> >>"
                                         : resources);
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids +=
            Raw::ref(raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources " +
                             Raw::ref(dict) + " /Contents " + Raw::ref(shared) + " >>")) +
            " ";
    raw.objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    for (const auto& object : extra) raw.add(object);
    return raw.build(1);
}

struct Case {
    const char* label;
    std::function<std::string()> make;
    int pages;
};

double peak_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string answer(const errors::Result<std::string>& r) {
    return r ? "accepted" : std::string(errors::name(r.error().code));
}

// One case in a child of its own, so that each peak is the proof's alone.
void measure(const Case& c) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        auto pdf = c.make();
        std::atomic<bool> cancel{false};
        reset_peak();
        double before = peak_mib();
        auto t = Clock::now();
        auto result = dossier::images_only(pdf, static_cast<std::size_t>(c.pages), cancel);
        double s = std::chrono::duration<double>(Clock::now() - t).count();
        char line[256];
        double per_page = result ? static_cast<double>(result->size()) / c.pages : 0;
        int n =
            std::snprintf(line, sizeof line, "%-46s %9zu %-14s %8.3f %8.1f %8.1f %10.0f\n", c.label,
                          pdf.size(), answer(result).c_str(), s, peak_mib(), before, per_page);
        if (n > 0) (void)!::write(out[1], line, static_cast<std::size_t>(n));
        ::_exit(0);
    }
    ::close(out[1]);
    char buffer[512];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        std::fwrite(buffer, 1, static_cast<std::size_t>(got), stdout);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%-46s the child ended with status %d\n", c.label, status);
    std::fflush(stdout);
}

// A cancel `after` into the proof: how long the proof takes to answer it.
void cancel_during(const char* label, const std::string& pdf, int pages,
                   std::chrono::milliseconds after) {
    std::atomic<bool> cancel{false};
    Clock::time_point given{};
    std::thread canceller([&] {
        std::this_thread::sleep_for(after);
        given = Clock::now();
        cancel.store(true, std::memory_order_release);
    });
    auto t = Clock::now();
    auto result = dossier::images_only(pdf, static_cast<std::size_t>(pages), cancel);
    auto end = Clock::now();
    canceller.join();
    double total = std::chrono::duration<double>(end - t).count();
    double answered = end > given ? std::chrono::duration<double>(end - given).count() : 0;
    std::printf("%-46s %-14s after %.3f s, %.3f s after the cancel\n", label,
                answer(result).c_str(), total, answered);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const std::string image_page = IMAGE_PAGE;
    std::vector<Case> cases = {
        {"10,000 pages painting an image each",
         [&] { return own_streams(10'000, [&](int) { return image_page; }); }, 10'000},
        {"200 pages sharing a 4 MB stream (q Q)",
         [] { return shared_stream(200, repeated("q Q ", 4'000'000)); }, 200},
        {"200 pages sharing a 4 MB stream (/Im0 Do)",
         [] { return shared_stream(200, repeated("/Im0 Do ", 4'000'000)); }, 200},
        {"a page of a million nested [", [] { return shared_stream(1, repeated("[ ", 2'000'000)); },
         1},
        {"a page of a million nested <<",
         [] { return shared_stream(1, repeated("<< /K ", 6'000'000)); }, 1},
        {"a page of a million [ closed at once",
         [&] { return shared_stream(1, repeated("[] ", 3'000'000) + image_page); }, 1},
        {"16 pages of 4 MB each (q Q), each its own", [] { return distinct(16, "q Q "); }, 16},
        {"200 pages of 4 MB each (q Q), each its own", [] { return distinct(200, "q Q "); }, 200},
        {"a million objects nothing refers to",
         [] {
             Raw raw;
             int catalog = raw.add("<< /Type /Catalog /Pages 2 0 R >>");
             raw.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
             raw.add(
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject "
                 "<< /Im0 4 0 R >> >> /Contents 5 0 R >>");
             raw.add(stream("\x80", false)
                         .insert(2,
                                 " /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                                 "/DeviceGray /BitsPerComponent 8"));
             raw.add(stream(IMAGE_PAGE));
             for (int i = 0; i < 1'000'000; ++i) raw.add("<< /N " + std::to_string(i) + " >>");
             return raw.build(catalog);
         },
         1},
        {"16 pages of 4 MB each (0 ... q), each its own", [] { return distinct(16, "0 "); }, 16},
        // Pictures that are no JPEG go on as their pixels, decoded and deflated anew.
        {"100 grey 1240 x 1754 pictures, deflated",
         [] { return grey_pictures(100, 1240, 1754, 1240 * 1754); }, 100},
        {"200 grey 1240 x 1754 pictures, deflated",
         [] { return grey_pictures(200, 1240, 1754, 1240 * 1754); }, 200},
        {"a grey picture inflating to 256 MB",
         [] { return grey_pictures(1, 1240, 1754, 256'000'000); }, 1},
        // The interface's own copies, and copies of its shape whose last page hides a picture
        // or rows of one: each is read to its last page before it is refused.
        {"3 interface pages of a 1696 x 2400 JPEG", [] { return interface_copy(3); }, 3},
        {"200 interface pages of a 1696 x 2400 JPEG", [] { return interface_copy(200); }, 200},
        {"... the last one painting a second picture under",
         [] {
             return interface_copy(200, spoilt([](Spoilt& s) {
                                       s.content = "q 595 0 0 842 0 0 cm /Im1 Do Q " +
                                                   std::string(WRITER_PAGE);
                                       s.second_picture = true;
                                   }));
         },
         200},
        {"... the last one's picture at 0.001 pt",
         last_page_drawing("q 0.001 0 0 0.001 0 0 cm /Im0 Do Q"), 200},
        {"... the last one's picture off the page",
         last_page_drawing("q 595 0 0 842 600 0 cm /Im0 Do Q"), 200},
        {"... the last one's picture with a zero matrix",
         last_page_drawing("q 0 0 0 0 0 0 cm /Im0 Do Q"), 200},
        {"... the last one's picture above the page box",
         last_page_drawing("q 595 0 0 1684 0 0 cm /Im0 Do Q"), 200},
        {"... the last one cropped to its lower half",
         [] {
             return interface_copy(
                 200, spoilt([](Spoilt& s) { s.page_keys = "/CropBox [0 0 595 421]"; }));
         },
         200},
        {"... the last one's stencil mask",
         [] {
             return interface_copy(200,
                                   spoilt([](Spoilt& s) { s.image_keys = "/ImageMask true"; }));
         },
         200},
        {"... the last one's JPEG rows past /Height",
         [] {
             return interface_copy(
                 200, spoilt([](Spoilt& s) { s.jpeg = testing::make_jpeg(1696, 4800, 3, 80); }));
         },
         200},
        {"... the last one's scan of twice its frame's rows",
         [] {
             return interface_copy(200, spoilt([](Spoilt& s) {
                                       s.jpeg =
                                           framed_as(testing::make_jpeg(1696, 4800, 3, 80), 2400);
                                   }));
         },
         200},
        {"... the last one's JPEG followed by another",
         [] {
             return interface_copy(200,
                                   spoilt([](Spoilt& s) { s.jpeg = page_jpeg() + page_jpeg(); }));
         },
         200},
        {"400 pages sharing a content of 400,000 names",
         [] {
             std::string names, resources = "<< /XObject << ";
             for (int i = 0; i < 400'000; ++i) {
                 std::string name = "/";
                 for (int n = i, k = 0; k < 4; ++k, n /= 26)
                     name += static_cast<char>('a' + n % 26);
                 names += name + " Do ";
                 resources += name + " 3 0 R ";
             }
             return with_objects(400, names, resources + ">> >>", {});
         },
         400},
        {"an array of 20 million integers",
         [] { return with_objects(1, "/Im0 Do", "", {"[" + repeated("0 ", 40'000'000) + "]"}); },
         1},
        {"a dictionary of 2 million keys",
         [] {
             std::string keys = "<< ";
             for (int i = 0; i < 2'000'000; ++i) keys += "/K" + std::to_string(i) + " 0 ";
             return with_objects(1, "/Im0 Do", "", {keys + ">>"});
         },
         1},
        {"16 pages of 4 MB each (one string), each its own",
         [] { return distinct(16, "(aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa)"); }, 16},
        // A cross-reference stream read before any object: its predictor and data held to the
        // entries it declares.
        {"a cross-reference stream of 2e9 colours",
         [&] {
             return quorvane::testing::with_xref_stream(
                 own_streams(1, [&](int) { return image_page; }),
                 "/Size 10000 /W [1 4 2] /Index [9999 1] /Filter /FlateDecode /DecodeParms "
                 "<< /Predictor 12 /Colors 2000000000 /Columns 7 >>",
                 quorvane::testing::deflated(std::string(8, '\0')));
         },
         1},
        {"a cross-reference stream inflating to 256 MB",
         [&] {
             return quorvane::testing::with_xref_stream(
                 own_streams(1, [&](int) { return image_page; }),
                 "/Size 10000 /W [1 4 2] /Index [9999 1] /Filter /FlateDecode",
                 quorvane::testing::deflated(std::string(256'000'000, '\0')));
         },
         1},
    };
    std::printf("%-46s %9s %-14s %8s %8s %8s %10s\n", "copy", "bytes", "answer", "seconds",
                "peak MiB", "of which copy", "out/page");
    for (const auto& c : cases)
        if (std::string(c.label).find(only) != std::string::npos) measure(c);
    if (!only.empty()) return 0;

    auto slow = distinct(200, "q Q ");
    cancel_during("cancel 0.3 s into 200 pages of 4 MB each", slow, 200,
                  std::chrono::milliseconds(300));
    auto many = own_streams(10'000, [&](int) { return image_page; });
    cancel_during("cancel 0.3 s into 10,000 pages", many, 10'000, std::chrono::milliseconds(300));
    for (const auto& c : cases)
        if (std::string(c.label).starts_with("a million objects"))
            cancel_during("cancel 0.3 s into a million objects", c.make(), 1,
                          std::chrono::milliseconds(300));
    return 0;
}
