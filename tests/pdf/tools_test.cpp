/*
 * Drives the PDF engine on small files and checks what lands on disk as well as what is returned.
 * Page lists and JSON requests are tested first as plain parsing, then each tool and the search
 * for a target size run for real. The tests about failures compare a temporary folder's listing
 * with what should be there, so a leftover work file fails them. Errors in the middle of a run
 * come from a script that takes the place of qpdf and misbehaves when it sees a chosen argument.
 */
#include "pdf/tools.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <functional>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {

pdf::ToolRequest request(pdf::Tool tool, std::vector<fs::path> inputs, std::string pages = "",
                         std::uint16_t angle = 0, std::string quality = "lossless") {
    pdf::ToolRequest r{tool, {}, std::move(pages), angle, std::move(quality)};
    for (auto& p : inputs) r.inputs.push_back(p.string());
    return r;
}

// A stand-in for qpdf that runs the real one, except that when its arguments hold
// `trigger` it first runs `action` (which may end the script).
pdf::Engine rigged(const TempDir& dir, const std::string& trigger, const std::string& action) {
    // The name is fixed, so a second call for the same folder writes over the first script, and an
    // engine made earlier should be finished by then. The script also appears in the folder's
    // listing.
    fs::path script = dir / "rigged-qpdf";
    // The engine's arguments arrive on standard input. They are saved to a file because grep and
    // qpdf both read them, qpdf through its @file form. The -e keeps a trigger that begins with
    // dashes from being taken for an option of grep, and the single quotes mean that a trigger
    // cannot contain one. An action that does not exit falls through to the real run, whose status
    // is kept in rc while the file is removed.
    t::write_script(script, "args=$(mktemp)\ncat > \"$args\"\nif grep -q -F -e '" + trigger +
                                "' \"$args\"; then\n" + action + "\nfi\n\"" +
                                t::qpdf_program().string() +
                                "\" @\"$args\"\nrc=$?\nrm -f \"$args\"\nexit $rc\n");
    return pdf::Engine(script);
}

struct Mtime {
    std::uintmax_t size;
    timespec time;
};
Mtime stamp_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {static_cast<std::uintmax_t>(st.st_size), st.st_mtim};
}
// timespec has no equality operator, so its two fields are compared by hand.
bool same(const Mtime& a, const Mtime& b) {
    return a.size == b.size && a.time.tv_sec == b.time.tv_sec && a.time.tv_nsec == b.time.tv_nsec;
}

}  // namespace

TEST(PageSelection, ReadsListsAndRangesInOrder) {
    using V = std::vector<std::uint32_t>;
    // A blank list means every page, and for a document without pages that is an empty list, not
    // an error.
    EXPECT_EQ(pdf::page_selection("", 5), (V{1, 2, 3, 4, 5}));
    EXPECT_EQ(pdf::page_selection("  \t", 5), (V{1, 2, 3, 4, 5}));
    EXPECT_EQ(pdf::page_selection("", 0), V{});
    // The result keeps the order written, so a range followed by 1 ends with page 1. Spaces around
    // numbers and a leading plus are allowed.
    EXPECT_EQ(pdf::page_selection("2 - 4 , 1", 5), (V{2, 3, 4, 1}));
    EXPECT_EQ(pdf::page_selection("3,1,2", 5), (V{3, 1, 2}));
    EXPECT_EQ(pdf::page_selection("+2-+3", 5), (V{2, 3}));
    EXPECT_EQ(pdf::page_selection("5", 5), V{5});

    // Pages run from 1 to the count, so 0 and 6 are out for five pages. A page may be named once,
    // even across a range (1-3,2), and a range may not run backwards. 4294967296 is 2^32, one more
    // than a 32-bit page number holds.
    for (const char* bad : {"0", "4-2", "6", "1,,2", "1,", ",1", "-3", "1-2-3", "2,2", "1-3,2", "+",
                            "1-", "a", "1.5", "4294967296", "99999999999"})
        EXPECT_EQ(code_of(pdf::page_selection(bad, 5)), Code::PAGE_RANGE) << bad;
}

TEST(ToolRequest, ReadsObjectsAndArraysStrictly) {
    // Reading checks shape and types only: the unknown key is ignored and the empty quality gets
    // through. A bad quality name is refused later, by organize.
    auto ok = pdf::read_tool_request(nlohmann::json::parse(
        R"({"tool":"rotate","inputs":["/a.pdf"],"pages":"1","angle":90,"quality":"","extra":1})"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->tool, pdf::Tool::rotate);
    EXPECT_EQ(ok->inputs, std::vector<std::string>{"/a.pdf"});
    EXPECT_EQ(ok->angle, 90);

    // An array gives the five fields by position: tool, inputs, pages, angle, quality. The name
    // `delete` maps to delete_pages, since delete is a C++ keyword.
    auto array = pdf::read_tool_request(
        nlohmann::json::parse(R"(["delete",["/a.pdf","/b.pdf"],"2",0,"balanced"])"));
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->tool, pdf::Tool::delete_pages);
    EXPECT_EQ(array->quality, "balanced");

    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"inputs":[],"pages":"","angle":0,"quality":""})", "missing field `tool`"},
        {R"({"tool":"merge","pages":"","angle":0,"quality":""})", "missing field `inputs`"},
        {R"({"tool":"Merge","inputs":[],"pages":"","angle":0,"quality":""})",
         "unknown variant `Merge`, expected one of `merge`, `extract`, `delete`, `reorder`, "
         "`rotate`, `compress`"},
        {R"({"tool":"merge","inputs":[],"pages":"","angle":65536,"quality":""})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"tool":"merge","inputs":"/a.pdf","pages":"","angle":0,"quality":""})",
         "invalid type: string, expected a sequence"},
        {R"(["merge",[],"",0])", "invalid length 4, expected struct ToolRequest with 5 elements"},
        {R"("merge")", "invalid type: string, expected struct ToolRequest"},
    };
    for (const auto& c : cases) {
        auto r = pdf::read_tool_request(nlohmann::json::parse(c.json));
        ASSERT_FALSE(r) << c.json;
        // The whole message is compared, so a change of wording breaks these rows. The 65536 in
        // the table is one more than a u16 holds.
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(ToolResults, WriteTheirKeysInOrder) {
    // ordered_json keeps keys as they were inserted; plain nlohmann::json would sort them and put
    // finalSize first.
    EXPECT_EQ(nlohmann::ordered_json(pdf::ToolResult{"/o.pdf", 5, 100, 80}).dump(),
              R"({"path":"/o.pdf","pages":5,"originalSize":100,"finalSize":80})");
    EXPECT_EQ(nlohmann::ordered_json(pdf::TargetResult{"/o.pdf", 2, 100, 80, 90, true, "balanced"})
                  .dump(),
              R"({"path":"/o.pdf","pages":2,"originalSize":100,"finalSize":80,"targetBytes":90,)"
              R"("targetMet":true,"appliedQuality":"balanced"})");
}

TEST(Organize, EachToolGivesThePagesAsked) {
    TempDir dir;
    t::make_labeled_pdf(dir / "three.pdf", {"A1", "A2", "A3"});
    t::make_labeled_pdf(dir / "two.pdf", {"B1", "B2"});
    const auto three = fs::file_size(dir / "three.pdf");
    const auto two = fs::file_size(dir / "two.pdf");
    using L = std::vector<std::string>;
    using pdf::Tool;

    // Extract and reorder follow the order of the list (3,1 gives A3, A1), while delete keeps the
    // remaining pages in document order.
    struct Case {
        const char* name;
        pdf::ToolRequest req;
        L labels;
    } cases[] = {
        {"merge", request(Tool::merge, {dir / "three.pdf", dir / "two.pdf"}),
         L{"A1", "A2", "A3", "B1", "B2"}},
        {"merge-one", request(Tool::merge, {dir / "two.pdf"}), L{"B1", "B2"}},
        {"extract", request(Tool::extract, {dir / "three.pdf"}, "3,1"), L{"A3", "A1"}},
        {"delete", request(Tool::delete_pages, {dir / "three.pdf"}, "2"), L{"A1", "A3"}},
        {"reorder", request(Tool::reorder, {dir / "three.pdf"}, "3,1,2"), L{"A3", "A1", "A2"}},
        {"compress", request(Tool::compress, {dir / "three.pdf"}, "", 0, "maximum"),
         L{"A1", "A2", "A3"}},
    };
    for (auto& c : cases) {
        // The case name is also the output's name, so it must be unique: a second run onto the
        // same path would be refused.
        fs::path out = dir / (std::string(c.name) + ".pdf");
        auto r = engine().organize(c.req, out, Overwrite::refuse);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(t::page_labels(out), c.labels) << c.name;
        EXPECT_EQ(r->path, out.string());
        EXPECT_EQ(r->pages, c.labels.size());
        EXPECT_EQ(r->final_size, fs::file_size(out));
        // The original size is the sum over the inputs. This chain picks it by case name, so a new
        // case that reads anything but three.pdf needs a branch here.
        EXPECT_EQ(r->original_size, std::string(c.name) == "merge"       ? three + two
                                    : std::string(c.name) == "merge-one" ? two
                                                                         : three);
    }
}

// A file written by another program that every compression makes larger: the copy is the
// source's own bytes, whatever the quality, and a target search of it keeps them too.
TEST(Organize, CompressionThatSavesNothingKeepsTheSourceBytes) {
    TempDir dir;
    const fs::path source = fs::path(QVN_TEST_FIXTURES) / "public" / "qpdf-png-filters.pdf";
    const auto bytes = t::read_file(source);
    for (const char* quality : {"lossless", "balanced", "maximum"}) {
        const fs::path out = dir / (std::string(quality) + ".pdf");
        auto r = engine().organize(request(pdf::Tool::compress, {source}, "", 0, quality), out,
                                   Overwrite::refuse);
        ASSERT_TRUE(r) << quality << ": " << r.error();
        EXPECT_EQ(t::read_file(out), bytes) << quality;
        EXPECT_EQ(r->final_size, r->original_size) << quality;
        EXPECT_EQ(r->pages, 12u) << quality;
    }
    auto target =
        engine().compress_to_target(source, dir / "target.pdf", 1000, "maximum", Overwrite::refuse);
    ASSERT_TRUE(target) << target.error();
    // No step beats the source, so the search answers with the source itself and names the quality
    // `original`.
    EXPECT_EQ(target->applied_quality, "original");
    EXPECT_EQ(t::read_file(dir / "target.pdf"), bytes);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"balanced.pdf", "lossless.pdf", "maximum.pdf",
                                                     "target.pdf"}));
}

TEST(Organize, RotatesTheChosenPagesClockwise) {
    TempDir dir;
    t::make_labeled_pdf(dir / "three.pdf", {"A1", "A2", "A3"});
    for (std::uint16_t angle : std::initializer_list<std::uint16_t>{90, 180, 270}) {
        fs::path out = dir / ("r" + std::to_string(angle) + ".pdf");
        auto all = engine().organize(request(pdf::Tool::rotate, {dir / "three.pdf"}, "", angle),
                                     out, Overwrite::refuse);
        ASSERT_TRUE(all) << all.error();
        // The parentheses matter: this is three copies of angle, while braces would make a list of
        // two numbers.
        EXPECT_EQ(t::page_rotations(out), std::vector<int>(3, angle));
    }
    auto some = engine().organize(request(pdf::Tool::rotate, {dir / "three.pdf"}, "2", 90),
                                  dir / "some.pdf", Overwrite::refuse);
    ASSERT_TRUE(some) << some.error();
    EXPECT_EQ(t::page_rotations(dir / "some.pdf"), (std::vector<int>{0, 90, 0}));
    EXPECT_EQ(t::page_labels(dir / "some.pdf"), (std::vector<std::string>{"A1", "A2", "A3"}));
}

TEST(Organize, RefusesBadRequestsAndLeavesNothingBehind) {
    TempDir dir;
    t::make_labeled_pdf(dir / "three.pdf", {"A1", "A2", "A3"});
    t::make_labeled_pdf(dir / "two.pdf", {"B1", "B2"});
    t::make_encrypted_pdf(dir / "locked.pdf", 2, {"user-password-1", "owner"});
    t::write_file(dir / "notes.pdf", "just some text");
    t::write_file(dir / "taken.pdf", "already here");
    // Taken once the set-up is complete, because every refusal below is held against it; a file
    // added later would fail all the cases.
    const auto names = dir.names();
    const auto before = stamp_of(dir / "three.pdf");
    using pdf::Tool;
    const fs::path three = dir / "three.pdf", out = dir / "out.pdf";
    // One valid file named 201 times, so only the number of inputs can be the reason for the
    // refusal.
    std::vector<fs::path> many(201, three);

    // PAGE_RANGE covers bad arguments in general: the number of inputs, the angle and the quality
    // name as well as the page list. Merge takes no page list, reorder must name every page, and
    // delete must leave at least one.
    struct Case {
        const char* name;
        pdf::ToolRequest req;
        fs::path destination;
        Code code;
    } cases[] = {
        {"no input", request(Tool::merge, {}), out, Code::PAGE_RANGE},
        {"201 inputs", request(Tool::merge, many), out, Code::PAGE_RANGE},
        {"extract two", request(Tool::extract, {three, dir / "two.pdf"}), out, Code::PAGE_RANGE},
        {"page list", request(Tool::extract, {three}, "4"), out, Code::PAGE_RANGE},
        {"merge list", request(Tool::merge, {dir / "two.pdf", three}, "3"), out, Code::PAGE_RANGE},
        {"reorder short", request(Tool::reorder, {three}, "2,1"), out, Code::PAGE_RANGE},
        {"delete all", request(Tool::delete_pages, {three}, "1-3"), out, Code::PAGE_RANGE},
        {"angle 45", request(Tool::rotate, {three}, "", 45), out, Code::PAGE_RANGE},
        {"quality case", request(Tool::compress, {three}, "", 0, "Balanced"), out,
         Code::PAGE_RANGE},
        {"protected", request(Tool::merge, {three, dir / "locked.pdf"}), out,
         Code::ALREADY_PROTECTED},
        {"not a pdf", request(Tool::extract, {dir / "notes.pdf"}), out, Code::INVALID_PDF},
        {"missing", request(Tool::extract, {dir / "gone.pdf"}), out, Code::NOT_FOUND},
        {"same file", request(Tool::compress, {three}), three, Code::SAME_FILE},
        {"relative", request(Tool::compress, {three}), "out.pdf", Code::PATH},
        {"exists", request(Tool::compress, {three}), dir / "taken.pdf", Code::EXISTS},
    };
    for (auto& c : cases) {
        EXPECT_EQ(code_of(engine().organize(c.req, c.destination, Overwrite::refuse)), c.code)
            << c.name;
        EXPECT_EQ(dir.names(), names) << c.name;
    }
    EXPECT_EQ(t::read_file(dir / "taken.pdf"), "already here");
    EXPECT_TRUE(same(stamp_of(three), before));

    // The same request and destination as the `exists` case, with only the overwrite rule changed.
    auto replaced =
        engine().organize(request(Tool::compress, {three}), dir / "taken.pdf", Overwrite::replace);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(t::page_labels(dir / "taken.pdf").size(), 3u);
}

TEST(Organize, ReportsWhatGoesWrongDuringTheRun) {
    TempDir dir;
    t::make_labeled_pdf(dir / "three.pdf", {"A1", "A2", "A3"});
    t::make_labeled_pdf(dir / "one.pdf", {"X"});
    // An action that exits early skips the script's own clean-up, so it removes the saved
    // arguments itself.
    const std::string quit = "rm -f \"$args\"; exit ";
    const std::string one = (dir / "one.pdf").string();

    // The first two cases share exit status 2 and differ in the text on standard error, which
    // separates PROCESS from DISK_FULL. The next two exit with 0, so the output itself must be
    // checked: one is unreadable, the other a valid file of one page where three are due. The last
    // action does not exit, so qpdf still writes its result and the changed source is the reason
    // for the refusal.
    struct Case {
        const char* name;
        std::function<std::string(const fs::path& input)> action;
        Code code;
    } cases[] = {
        {"fails", [&](auto&) { return "echo 'qpdf: it broke' >&2; " + quit + "2"; }, Code::PROCESS},
        {"disk full",
         [&](auto&) { return "echo 'qpdf: write: No space left on device' >&2; " + quit + "2"; },
         Code::DISK_FULL},
        {"garbage", [&](auto&) { return "printf '%%PDF-1.7\\nnot a document\\n'; " + quit + "0"; },
         Code::DAMAGED_PDF},
        {"wrong pages", [&](auto&) { return "cat '" + one + "'; " + quit + "0"; }, Code::VERIFY},
        {"source changed", [&](auto& in) { return "echo more >> '" + in.string() + "'"; },
         Code::CHANGED},
    };
    for (auto& c : cases) {
        // Each case gets a folder of its own, apart from the script, so the listing afterwards
        // holds the input and whatever the run left.
        fs::path work = dir / c.name;
        fs::create_directory(work);
        fs::copy_file(dir / "three.pdf", work / "in.pdf");
        // A run without --rotate among its arguments goes to the real qpdf untouched, so the
        // action strikes only where the pages are turned.
        auto r = rigged(dir, "--rotate", c.action(work / "in.pdf"))
                     .organize(request(pdf::Tool::rotate, {work / "in.pdf"}, "", 90),
                               work / "out.pdf", Overwrite::refuse);
        EXPECT_EQ(code_of(r), c.code) << c.name;
        std::vector<std::string> left;
        for (auto& e : fs::directory_iterator(work)) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{"in.pdf"}) << c.name;
    }
}

TEST(CompressToTarget, StopsAtTheFirstStepThatMeetsTheTarget) {
    TempDir dir;
    t::make_scan_pdf(dir / "scan.pdf", 2, 500, 700);
    const auto source_size = fs::file_size(dir / "scan.pdf");
    const auto source_bytes = t::read_file(dir / "scan.pdf");

    // The same file as the target: no step runs (a run would fail here), a byte copy.
    auto no_run = rigged(dir, "--recompress-flate", "exit 2");
    auto original = no_run.compress_to_target(dir / "scan.pdf", dir / "original.pdf", source_size,
                                              "maximum", Overwrite::refuse);
    ASSERT_TRUE(original) << original.error();
    EXPECT_EQ(original->applied_quality, "original");
    EXPECT_TRUE(original->target_met);
    EXPECT_EQ(original->final_size, source_size);
    EXPECT_EQ(original->original_size, source_size);
    EXPECT_EQ(original->pages, 2u);
    EXPECT_EQ(t::read_file(dir / "original.pdf"), source_bytes);

    // The lossless size as the target: the lossy steps never run.
    auto lossless = engine().organize(request(pdf::Tool::compress, {dir / "scan.pdf"}),
                                      dir / "lossless.pdf", Overwrite::refuse);
    ASSERT_TRUE(lossless) << lossless.error();
    // The next search depends on this: if lossless saved nothing, the source would already meet
    // the target and no step would be tried.
    ASSERT_LT(lossless->final_size, source_size);
    // This writes over the script behind no_run, which is finished by now. The lossless step does
    // not pass --optimize-images, so it runs as usual.
    auto no_lossy = rigged(dir, "--optimize-images", "exit 2");
    auto first = no_lossy.compress_to_target(dir / "scan.pdf", dir / "first.pdf",
                                             lossless->final_size, "maximum", Overwrite::refuse);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->applied_quality, "lossless");
    EXPECT_TRUE(first->target_met);
    EXPECT_EQ(first->final_size, fs::file_size(dir / "first.pdf"));

    // Out of reach: the smallest result, target not met, still a success.
    auto unmet = engine().compress_to_target(dir / "scan.pdf", dir / "unmet.pdf", 1000, "maximum",
                                             Overwrite::refuse);
    ASSERT_TRUE(unmet) << unmet.error();
    EXPECT_FALSE(unmet->target_met);
    EXPECT_EQ(unmet->applied_quality, "maximum");
    EXPECT_EQ(unmet->target_bytes, 1000u);
    EXPECT_LT(unmet->final_size, lossless->final_size);
    EXPECT_EQ(unmet->final_size, fs::file_size(dir / "unmet.pdf"));
    EXPECT_EQ(t::page_labels(dir / "unmet.pdf").size(), 2u);
    EXPECT_EQ(nlohmann::ordered_json(*unmet)["appliedQuality"], "maximum");

    // The quality argument is the furthest step the search may take: with the same target of 1000
    // it ends at balanced instead of maximum.
    auto balanced = engine().compress_to_target(dir / "scan.pdf", dir / "balanced.pdf", 1000,
                                                "balanced", Overwrite::refuse);
    ASSERT_TRUE(balanced) << balanced.error();
    EXPECT_EQ(balanced->applied_quality, "balanced");

    // Only the source, the script and the five outputs remain, so the search has removed what its
    // steps wrote.
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"balanced.pdf", "first.pdf", "lossless.pdf", "original.pdf",
                                        "rigged-qpdf", "scan.pdf", "unmet.pdf"}));
}

TEST(CompressToTarget, RefusesBadTargetsAndCleansUpAfterFailures) {
    TempDir dir;
    t::make_text_pdf(dir / "doc.pdf", 2);
    t::make_encrypted_pdf(dir / "locked.pdf", 1, {"user-password-1", "owner"});
    t::write_file(dir / "taken.pdf", "already here");
    const fs::path doc = dir / "doc.pdf", out = dir / "out.pdf";
    auto names = dir.names();

    // 999 is refused while the 1000 used elsewhere is accepted, which puts the lower bound at
    // 1000. Quality names are case-sensitive here too.
    struct Case {
        const char* name;
        fs::path source, destination;
        std::uint64_t target;
        std::string quality;
        Code code;
    } cases[] = {
        {"target 999", doc, out, 999, "maximum", Code::PAGE_RANGE},
        {"target too big", doc, out, 2'000'000'001, "maximum", Code::PAGE_RANGE},
        {"quality case", doc, out, 5000, "Maximum", Code::PAGE_RANGE},
        {"protected", dir / "locked.pdf", out, 5000, "lossless", Code::ALREADY_PROTECTED},
        {"same file", doc, doc, 5000, "lossless", Code::SAME_FILE},
        {"exists", doc, dir / "taken.pdf", 1'000'000, "lossless", Code::EXISTS},
    };
    for (auto& c : cases) {
        EXPECT_EQ(code_of(engine().compress_to_target(c.source, c.destination, c.target, c.quality,
                                                      Overwrite::refuse)),
                  c.code)
            << c.name;
        EXPECT_EQ(dir.names(), names) << c.name;
    }

    // A step that fails ends the search; its folder goes with it.
    auto failing = rigged(dir, "--recompress-flate", "exit 2");
    // Listed again because rigged has just added its script.
    names = dir.names();
    // The target must be below the size of doc.pdf; otherwise the source would be copied and the
    // failing step never reached. The failure is reported as PROCESS, with no fallback to the
    // source.
    EXPECT_EQ(code_of(failing.compress_to_target(doc, out, 1000, "maximum", Overwrite::refuse)),
              Code::PROCESS);
    EXPECT_EQ(dir.names(), names);

    EXPECT_TRUE(engine().compress_to_target(doc, dir / "taken.pdf", 1'000'000, "lossless",
                                            Overwrite::replace));
    EXPECT_EQ(t::page_labels(dir / "taken.pdf").size(), 2u);
}
