/*
 * Exercises the commands that reorganise, compress, mark, preview, fill and build PDFs, plus the
 * OCR status question, against scripted dialogs and real files in temporary folders. Helpers build
 * complete requests, and the tests change one field at a time to reach a refusal. Most tests check
 * the reply together with what must stay unchanged: the source, the folder's listing, the recorded
 * last result and the busy flag. The preview tests also count qpdf runs to see when an earlier
 * inspection is reused. Commands that write ask for a destination first, so their dialog answer is
 * queued before the call.
 */
#include "commands/tools.hpp"
#include "base/base64.hpp"
#include "base/locale.hpp"
#include "commands/protection.hpp"
#include "harness.hpp"
#include "pdf/fill.hpp"
#include "support/documents.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

using namespace quorvane;
using namespace std::chrono_literals;
using platform::Answer;
using quorvane::testing::Harness;
using quorvane::testing::PDF_FILTER;
using quorvane::testing::read_file;
using quorvane::testing::STRONG;
using quorvane::testing::write_file;
using Json = nlohmann::ordered_json;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

namespace {

const auto TEXTS = locale::Dialogs::built_in();
// The dialog of images_pdf uses this filter instead of PDF_FILTER, and the script compares it.
const platform::FileFilter IMAGES_FILTER{"PDF", {"pdf"}};

// Two prefixes count as leftovers here, ".quorvane-" and ".tmp", so a file in progress under
// either name is noticed.
bool has_temporaries(const fs::path& folder) {
    for (auto& e : fs::directory_iterator(folder)) {
        auto name = e.path().filename().string();
        if (name.starts_with(".quorvane-") || name.starts_with(".tmp")) return true;
    }
    return false;
}

// Copies the value while the slot is locked and releases the lock on return, so a test can go on
// calling commands. Empty means that no command has recorded a result.
std::optional<fs::path> last_result(Harness& h) {
    auto slot = h.core->last_result.lock();
    return **slot;
}

// The reply of the commands that write a document without a password. It is compared as text, so
// the order of the keys counts.
std::string operation_json(const fs::path& path) {
    return Json{{"path", path.string()}, {"name", path.filename().string()}, {"hasPassword", false}}
        .dump();
}

// Fills in all five fields even where a tool has no use for them, because a request that lacks one
// is turned away as malformed before the tool is looked at.
Json tool_request(const std::string& tool, const std::vector<fs::path>& inputs,
                  const std::string& pages = "", int angle = 0,
                  const std::string& quality = "lossless") {
    Json list = Json::array();
    for (const auto& p : inputs) list.push_back(p.string());
    return Json{
        {"tool", tool}, {"inputs", list}, {"pages", pages}, {"angle", angle}, {"quality", quality}};
}

std::string organize_args(const Json& request) {
    return Json{{"request", request}}.dump();
}

// A complete and valid set of options for either kind of stamp. Tests overwrite a single entry,
// such as size or pages, so a refusal can be traced to that entry.
Json mark_request(const fs::path& path, const std::string& mode,
                  const std::string& text = "DRAFT") {
    return Json{{"path", path.string()}, {"mode", mode},         {"text", text},
                {"pages", ""},           {"position", "center"}, {"size", 40},
                {"rotation", 45},        {"opacity", 0.5},       {"start", 1}};
}

// The data is the filled document as base64 text; the hash is the digest of the source it was
// filled from, which the command compares with the file on disk.
std::string fill_args(const fs::path& path, const std::string& data, const std::string& hash) {
    return Json{{"path", path.string()}, {"data", data}, {"sourceHash", hash}}.dump();
}

// Records a failure and goes on with an empty text, as ASSERT is not allowed in a function that
// returns a value.
std::string digest(const fs::path& path) {
    auto d = fill::source_digest(path);
    EXPECT_TRUE(d);
    return d.value_or("");
}

std::string images_args(const std::vector<std::string>& jpegs) {
    Json list = Json::array();
    for (const auto& j : jpegs) list.push_back(base64::encode(j));
    return Json{{"images", list}}.dump();
}

// A failed count is recorded and returned as 0, a number no caller expects, so the comparison
// there fails as well.
std::uint32_t pages_of(Harness& h, const fs::path& path) {
    auto n = h.core->engine.pages(path, "");
    EXPECT_TRUE(n) << path;
    return n.value_or(0);
}

// The document with an information dictionary holding a title.
void titled_pdf(const fs::path& path, const std::string& title) {
    // Only a stepping stone: the library reads it and writes the titled document to another path.
    auto plain = path.parent_path() / ".plain.pdf";
    t::make_pdf(plain, 2);
    QPDF q;
    q.processFile(plain.c_str());
    auto info = QPDFObjectHandle::newDictionary();
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    // The PDF format wants the trailer's /Info entry to be an indirect reference, so the
    // dictionary is made an object of its own first.
    q.getTrailer().replaceKey("/Info", q.makeIndirectObject(info));
    QPDFWriter w(q, path.c_str());
    w.write();
    // Removed only after the write, since QPDF reads objects from its input file while they are
    // being written out. Tests that list the folder must not find it either.
    fs::remove(plain);
}

}  // namespace

// ---- organize_pdf -----------------------------------------------------------------------

TEST(OrganizePdf, MergesThreeAndTwoPagesIntoFive) {
    Harness h;
    auto a = h.dir / "a.pdf";
    auto b = h.dir / "b.pdf";
    t::make_labeled_pdf(a, {"A1", "A2", "A3"});
    t::make_labeled_pdf(b, {"B1", "B2"});
    auto out = h.dir / "merged.pdf";
    // The suggested name comes from the first input, a.pdf. The answer lacks an extension, and the
    // reply must name merged.pdf.
    h.platform->script.expect_save(TEXTS.destination_title, "a_edited.pdf", PDF_FILTER,
                                   h.dir / "merged");
    auto r = h.call("organize_pdf", organize_args(tool_request("merge", {a, b})));
    ASSERT_TRUE(r.ok) << r.json;
    // The original size of a merge is the sum over its inputs, and the final size is that of the
    // file on disk.
    EXPECT_EQ(r.json, (Json{{"path", out.string()},
                            {"pages", 5},
                            {"originalSize", fs::file_size(a) + fs::file_size(b)},
                            {"finalSize", fs::file_size(out)}})
                          .dump());
    // The labels show the order as well as the number: all pages of the first input, then those of
    // the second.
    EXPECT_EQ(t::page_labels(out), (std::vector<std::string>{"A1", "A2", "A3", "B1", "B2"}));
    EXPECT_EQ(last_result(h), out);
    EXPECT_FALSE(h.busy());
    EXPECT_FALSE(has_temporaries(h.dir.path()));
}

TEST(OrganizePdf, HandsTheRequestToTheEngine) {
    Harness h;
    auto src = h.dir / "src.pdf";
    t::make_labeled_pdf(src, {"P1", "P2", "P3"});
    struct Case {
        Json request;
        std::vector<std::string> labels;
        std::vector<int> rotations;
    };
    // Page numbers count from 1 and the list of a reorder gives the new sequence: "3,1,2" puts P3
    // first, then P1 and P2. The rotation is sent without a page list and turns all three pages.
    // Compressing keeps the pages, their order and their rotation.
    const Case cases[] = {
        {tool_request("extract", {src}, "2-3"), {"P2", "P3"}, {0, 0}},
        {tool_request("delete", {src}, "2"), {"P1", "P3"}, {0, 0}},
        {tool_request("reorder", {src}, "3,1,2"), {"P3", "P1", "P2"}, {0, 0, 0}},
        {tool_request("rotate", {src}, "", 270), {"P1", "P2", "P3"}, {270, 270, 270}},
        {tool_request("compress", {src}, "", 0, "maximum"), {"P1", "P2", "P3"}, {0, 0, 0}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new name for each case keeps the replace question out of this test.
        auto out = h.dir / ("out" + std::to_string(n++) + ".pdf");
        h.platform->script.expect_save(TEXTS.destination_title, "src_edited.pdf", PDF_FILTER, out);
        auto r = h.call("organize_pdf", organize_args(c.request));
        ASSERT_TRUE(r.ok) << r.json << c.request.dump();
        EXPECT_EQ(r.value()["pages"], c.labels.size());
        EXPECT_EQ(t::page_labels(out), c.labels) << c.request.dump();
        EXPECT_EQ(t::page_rotations(out), c.rotations) << c.request.dump();
    }
}

TEST(OrganizePdf, ReplacesAnExistingFileOnlyWhenTheUserAgreed) {
    Harness h;
    auto src = h.dir / "src.pdf";
    t::make_pdf(src, 3);
    auto out = h.dir / "out.pdf";
    // Not a PDF, so the page count of 1 at the end can only come from the new document.
    write_file(out, "older");
    auto& script = h.platform->script;
    script.expect_save(TEXTS.destination_title, "src_edited.pdf", PDF_FILTER, out);
    script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::yes);
    auto r = h.call("organize_pdf", organize_args(tool_request("extract", {src}, "1")));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(pages_of(h, out), 1u);
}

TEST(OrganizePdf, FailuresLeaveEverythingAsItWas) {
    Harness h;
    auto a = h.dir / "a.pdf";
    auto b = h.dir / "b.pdf";
    t::make_pdf(a, 3);
    t::make_pdf(b, 2);
    auto locked = h.dir / "locked.pdf";
    t::make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    // A result from earlier work, to show that a failing command leaves the record as it was.
    h.core->set_result(h.dir / "earlier.pdf");

    // Without inputs there is nothing to suggest a name from: refused before any dialog.
    EXPECT_EQ(h.call("organize_pdf", organize_args(tool_request("merge", {}))).code(),
              "PAGE_RANGE");

    struct Case {
        Json request;
        const char* code;
    };
    // Extract takes one input, not two; page 4 does not exist in a document of three; 45 is no
    // quarter turn; and qualities are matched with their case, so "Balanced" is unknown. These
    // share one code, while protected and missing inputs have their own.
    const Case cases[] = {
        {tool_request("extract", {a, b}, "1"), "PAGE_RANGE"},
        {tool_request("extract", {a}, "4"), "PAGE_RANGE"},
        {tool_request("rotate", {a}, "", 45), "PAGE_RANGE"},
        {tool_request("compress", {a}, "", 0, "Balanced"), "PAGE_RANGE"},
        {tool_request("merge", {locked, a}), "ALREADY_PROTECTED"},
        {tool_request("merge", {h.dir / "gone.pdf"}), "NOT_FOUND"},
    };
    for (const auto& c : cases) {
        // The suggestion is made from the first input's name alone, so it is expected even for
        // gone.pdf, which does not exist. A destination is queued for each case, as these requests
        // are judged only after it was chosen.
        auto first = fs::path(c.request["inputs"][0].get<std::string>());
        h.platform->script.expect_save(TEXTS.destination_title,
                                       first.stem().string() + "_edited.pdf", PDF_FILTER,
                                       h.dir / "out.pdf");
        EXPECT_EQ(h.call("organize_pdf", organize_args(c.request)).code(), c.code)
            << c.request.dump();
        EXPECT_FALSE(h.busy());
    }
    // The destination is the source itself.
    h.platform->script.expect_save(TEXTS.destination_title, "a_edited.pdf", PDF_FILTER, a);
    // The file exists, yet no replace question is queued: picking the source is refused outright
    // and not offered as a replacement.
    EXPECT_EQ(h.call("organize_pdf", organize_args(tool_request("extract", {a}, "1"))).code(),
              "SAME_FILE");

    // No out.pdf and no temporary file: none of the failures left anything behind.
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"a.pdf", "b.pdf", "locked.pdf"}));
    EXPECT_EQ(last_result(h), h.dir / "earlier.pdf");
}

TEST(OrganizePdf, AMalformedRequestIsAnArgumentError) {
    Harness h;
    h.core->busy = true;  // a body that ran would answer "BUSY"
    auto request = tool_request("merge", {h.dir / "a.pdf"});
    // A single missing field is enough to make the request unreadable.
    request.erase("quality");
    auto r = h.call("organize_pdf", organize_args(request));
    EXPECT_FALSE(r.ok);
    // Errors of this kind arrive as a plain JSON text, while a refusal by the command is an object
    // with a code.
    ASSERT_TRUE(r.value().is_string()) << r.json;
    EXPECT_NE(r.value().get<std::string>().find("`request`"), std::string::npos) << r.json;
    r = h.call("organize_pdf", "{}");
    ASSERT_TRUE(r.value().is_string()) << r.json;
    EXPECT_NE(r.value().get<std::string>().find("request"), std::string::npos) << r.json;
}

// ---- compress_target --------------------------------------------------------------------

TEST(CompressTarget, ATargetAboveTheSizeIsAByteCopy) {
    Harness h;
    auto src = h.dir / "scan.pdf";
    t::make_scan_pdf(src, 2, 200, 200);
    auto out = h.dir / "small.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "scan_compressed.pdf", PDF_FILTER, out);
    // Read before the call, as the target and three values of the expected reply derive from it.
    const auto size = fs::file_size(src);
    auto r = h.call(
        "compress_target",
        Json{{"path", src.string()}, {"targetBytes", size + 10}, {"quality", "maximum"}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    // The file is already small enough, so the requested "maximum" is not applied and the reply
    // says "original". Both sizes are equal, and the target of size + 10 counts as met.
    EXPECT_EQ(r.json, (Json{{"path", out.string()},
                            {"pages", 2},
                            {"originalSize", size},
                            {"finalSize", size},
                            {"targetBytes", size + 10},
                            {"targetMet", true},
                            {"appliedQuality", "original"}})
                          .dump());
    EXPECT_EQ(read_file(out), read_file(src));
    EXPECT_EQ(last_result(h), out);
    EXPECT_FALSE(has_temporaries(h.dir.path()));
}

TEST(CompressTarget, AnUnreachableTargetStillSucceeds) {
    Harness h;
    auto src = h.dir / "text.pdf";
    t::make_text_pdf(src, 3);
    auto out = h.dir / "out.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "text_compressed.pdf", PDF_FILTER, out);
    // 1000 bytes is the smallest target the command takes, as the 999 in the next test shows, and
    // far less than this document can shrink to.
    auto r =
        h.call("compress_target",
               Json{{"path", src.string()}, {"targetBytes", 1000}, {"quality", "balanced"}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto v = r.value();
    // Missing the target is told in the reply and is no error: the file is still saved, with all
    // three pages and its true size.
    EXPECT_FALSE(v["targetMet"].get<bool>());
    EXPECT_EQ(v["targetBytes"], 1000);
    EXPECT_EQ(v["finalSize"], fs::file_size(out));
    EXPECT_EQ(pages_of(h, out), 3u);
}

TEST(CompressTarget, RefusalsOfTheEngineAreTheReply) {
    Harness h;
    auto src = h.dir / "s.pdf";
    t::make_pdf(src, 1);
    struct Case {
        std::uint64_t target;
        const char* quality;
        const char* code;
    };
    // 999 lies just under the smallest target, 2'000'000'001 is too large, and "Lossless" fails
    // for its capital letter. All three answer the same code.
    const Case cases[] = {
        {999, "lossless", "PAGE_RANGE"},
        {2'000'000'001, "lossless", "PAGE_RANGE"},
        {100'000, "Lossless", "PAGE_RANGE"},
    };
    for (const auto& c : cases) {
        h.platform->script.expect_save(TEXTS.destination_title, "s_compressed.pdf", PDF_FILTER,
                                       h.dir / "out.pdf");
        auto args =
            Json{{"path", src.string()}, {"targetBytes", c.target}, {"quality", c.quality}}.dump();
        EXPECT_EQ(h.call("compress_target", args).code(), c.code) << args;
    }
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"s.pdf"});
    // Nothing was recorded before or by the refused calls, so the slot is still empty.
    EXPECT_EQ(last_result(h), std::nullopt);

    // A target that is no unsigned integer never reaches the body.
    h.core->busy = true;
    auto r =
        h.call("compress_target",
               Json{{"path", src.string()}, {"targetBytes", -5}, {"quality", "lossless"}}.dump());
    ASSERT_TRUE(r.value().is_string()) << r.json;
    EXPECT_NE(r.value().get<std::string>().find("targetBytes"), std::string::npos);
}

// ---- mark_pdf ---------------------------------------------------------------------------

TEST(MarkPdf, StampsAndCleansIntoTheChosenFile) {
    Harness h;
    auto src = h.dir / "report.pdf";
    // The title gives the metadata mode something to remove, so the clean result further down
    // means something.
    titled_pdf(src, "Quarterly");
    const auto original = read_file(src);
    auto stamped = h.dir / "stamped.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "report_edited.pdf", PDF_FILTER,
                                   stamped);
    auto r = h.call("mark_pdf", Json{{"request", mark_request(src, "watermark")}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, operation_json(stamped));
    // Searches the raw bytes of the file, so this finds the stamp without parsing the PDF. The
    // preview test looks for the same text.
    EXPECT_NE(read_file(stamped).find("QVNF"), std::string::npos);
    EXPECT_EQ(pages_of(h, stamped), 2u);
    EXPECT_EQ(last_result(h), stamped);

    // "metadata" is a mode of this command, though not of the preview.
    auto cleaned = h.dir / "cleaned.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "report_edited.pdf", PDF_FILTER,
                                   cleaned);
    r = h.call("mark_pdf", Json{{"request", mark_request(src, "metadata")}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto left = marking::metadata(cleaned);
    ASSERT_TRUE(left);
    // A default-constructed value stands for no metadata left at all, so the comparison covers
    // each field and not just the title.
    EXPECT_EQ(*left, marking::Metadata{});
    // Checked after both runs: neither stamping nor cleaning writes to the source.
    EXPECT_EQ(read_file(src), original);
    // The record follows the latest command, so the stamped file from before is no longer the
    // result.
    EXPECT_EQ(last_result(h), cleaned);
    EXPECT_FALSE(has_temporaries(h.dir.path()));
}

TEST(MarkPdf, AnUnknownModeIsRefusedBeforeTheBusyFlag) {
    Harness h;
    auto src = h.dir / "report.pdf";
    t::make_pdf(src, 1);
    h.core->busy = true;  // held by another operation
    // Modes are matched exactly, so a capital letter is enough to be unknown. The answer is
    // "MARK_OPTIONS" although the flag is held, which shows that the mode is tested first.
    for (const char* mode : {"stamp", "Watermark", ""}) {
        auto r = h.call("mark_pdf", Json{{"request", mark_request(src, mode)}}.dump());
        EXPECT_EQ(r.code(), "MARK_OPTIONS") << mode;
    }
    // The refusals neither took the flag nor cleared it for its holder.
    EXPECT_TRUE(h.busy());
    // The same request with a known mode gets as far as the flag and is stopped there.
    EXPECT_EQ(h.call("mark_pdf", Json{{"request", mark_request(src, "watermark")}}.dump()).code(),
              "BUSY");
}

TEST(MarkPdf, FailuresOfTheStampAreTheReply) {
    Harness h;
    auto src = h.dir / "report.pdf";
    t::make_pdf(src, 2);
    auto locked = h.dir / "locked.pdf";
    t::make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    struct Case {
        Json request;
        const char* code;
    };
    // The three bytes are the UTF-8 form of U+2603. This is valid text, so it is refused for the
    // character and not for its encoding.
    auto snowman = mark_request(src, "watermark", "\xE2\x98\x83");
    auto big = mark_request(src, "watermark");
    big["size"] = 500;
    auto pages = mark_request(src, "page_numbers", "{page}/{total}");
    // One page past the end of a document of two.
    pages["pages"] = "3";
    const Case cases[] = {
        {snowman, "MARK_TEXT"},
        {big, "MARK_OPTIONS"},
        {pages, "PAGE_RANGE"},
        {mark_request(locked, "watermark"), "ALREADY_PROTECTED"},
    };
    for (const auto& c : cases) {
        // The locked case suggests locked_edited.pdf and the others report_edited.pdf, so the
        // expected name is derived from each request.
        auto stem = fs::path(c.request["path"].get<std::string>()).stem().string();
        h.platform->script.expect_save(TEXTS.destination_title, stem + "_edited.pdf", PDF_FILTER,
                                       h.dir / "out.pdf");
        EXPECT_EQ(h.call("mark_pdf", Json{{"request", c.request}}.dump()).code(), c.code)
            << c.request.dump();
        EXPECT_FALSE(h.busy());
    }
    // Neither an output nor a temporary file remains after any of the failures.
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"locked.pdf", "report.pdf"}));
    EXPECT_EQ(last_result(h), std::nullopt);
}

// ---- pdf_metadata -----------------------------------------------------------------------

TEST(PdfMetadata, ReportsTheInformationEntries) {
    Harness h;
    auto src = h.dir / "report.pdf";
    titled_pdf(src, "Quarterly");
    auto r = h.call("pdf_metadata", Json{{"path", src.string()}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    // Only entries that are present are listed, so the title stands alone. The comparison is by
    // text and fixes the order of the keys too.
    EXPECT_EQ(r.json, R"({"info":{"Title":"Quarterly"},"xmp_streams":0})");
    EXPECT_FALSE(h.busy());
    // Reading is not a result: only commands that write a file set the record.
    EXPECT_EQ(last_result(h), std::nullopt);

    EXPECT_EQ(h.call("pdf_metadata", Json{{"path", (h.dir / "gone.pdf").string()}}.dump()).code(),
              "NOT_FOUND");
    // A file without any bytes exists, so it is refused as an invalid PDF and not as a missing
    // one.
    write_file(h.dir / "empty.pdf", "");
    EXPECT_EQ(h.call("pdf_metadata", Json{{"path", (h.dir / "empty.pdf").string()}}.dump()).code(),
              "INVALID_PDF");
}

TEST(PdfMetadata, AProtectedFileIsNotRefusedByTheCommand) {
    Harness h;
    auto locked = h.dir / "locked.pdf";
    t::make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    auto r = h.call("pdf_metadata", Json{{"path", locked.string()}}.dump());
    EXPECT_NE(r.code(), "ALREADY_PROTECTED") << r.json;
    // The expected text is worked out by asking marking::metadata directly, so the test holds
    // whether that reads the locked file or fails. What counts is that the command passes the
    // outcome on without a refusal of its own.
    EXPECT_EQ(r.json, [&] {
        auto m = marking::metadata(locked);
        return m ? Json(*m).dump() : errors::json_text(m.error());
    }());
}

// ---- preview_pdf ------------------------------------------------------------------------

TEST(PreviewPdf, RepliesTheBytesAsOneBase64Text) {
    Harness h;
    auto src = h.dir / "doc.pdf";
    t::make_labeled_pdf(src, {"A1", "A2"});
    const auto bytes = read_file(src);
    // The request is joined by hand to send two forms that must act alike: no "request" key at
    // all, and the key with null. Both give the untouched bytes.
    for (const char* args : {"", R"(,"request":null)"}) {
        auto r = h.call("preview_pdf", R"({"path":)" + Json(src.string()).dump() + args + "}");
        ASSERT_TRUE(r.ok) << r.json;
        ASSERT_TRUE(r.value().is_string());
        auto text = r.value().get<std::string>();
        // Base64 is often broken into lines; this reply has to be one unbroken text.
        EXPECT_EQ(text.find_first_of("\r\n "), std::string::npos);
        EXPECT_EQ(base64::decode(text), bytes);
    }

    auto r = h.call("preview_pdf", Json{{"path", src.string()},
                                        {"request", mark_request(src, "page_numbers", "{page}")}}
                                       .dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto marked = base64::decode(r.value().get<std::string>());
    ASSERT_TRUE(marked);
    // A stamped preview is compared by its header and its mark, as its bytes differ from the
    // source.
    EXPECT_TRUE(marked->starts_with("%PDF-"));
    EXPECT_NE(marked->find("QVNF"), std::string::npos);
    // The stamp goes into the reply only: the source stays as it was, and the folder gains no
    // file.
    EXPECT_EQ(read_file(src), bytes);
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"doc.pdf"});
    EXPECT_EQ(last_result(h), std::nullopt);
}

TEST(PreviewPdf, TheRequestMustNameTheSamePathAndAStamp) {
    Harness h;
    auto src = h.dir / "doc.pdf";
    t::make_pdf(src, 1);
    // The link points to the folder it lies in, so link/doc.pdf is the very same file under
    // another name.
    fs::create_directory_symlink(h.dir.path(), h.dir / "link");
    struct Case {
        fs::path request_path;
        const char* mode;
        const char* code;
    };
    // The two paths are compared as written and not by the file they lead to, so both a "." in the
    // middle and a way through the link are refused. Only the last two cases, with the identical
    // path, get as far as the mode.
    const Case cases[] = {
        {h.dir.path() / "." / "doc.pdf", "watermark", "PATH"},
        {h.dir / "link" / "doc.pdf", "watermark", "PATH"},
        {h.dir / "link" / "doc.pdf", "metadata", "PATH"},  // the path is tested first
        {src, "metadata", "MARK_OPTIONS"},
        {src, "stamp", "MARK_OPTIONS"},
    };
    for (const auto& c : cases) {
        auto args =
            Json{{"path", src.string()}, {"request", mark_request(c.request_path, c.mode)}}.dump();
        EXPECT_EQ(h.call("preview_pdf", args).code(), c.code) << args;
    }
    struct Plain {
        std::string path;
        const char* code;
    };
    auto locked = h.dir / "locked.pdf";
    t::make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    // A relative path is refused as such before anything is looked up, while the two absolute ones
    // are judged by what lies there.
    const Plain plain[] = {
        {"doc.pdf", "PATH"},
        {(h.dir / "gone.pdf").string(), "NOT_FOUND"},
        {locked.string(), "ALREADY_PROTECTED"},
    };
    for (const auto& c : plain)
        EXPECT_EQ(h.call("preview_pdf", Json{{"path", c.path}}.dump()).code(), c.code) << c.path;
}

namespace {
// Until the newest of `files` changed more than the time a file must have settled before its
// inspection is kept.
void wait_until_settled(const std::vector<fs::path>& files) {
    auto newest = std::chrono::nanoseconds(0);
    for (const auto& f : files) {
        auto state = commands::file_state(f);
        ASSERT_TRUE(state) << f;
        // Both times count, because the change time also moves when a file's modification time has
        // been set back.
        newest = std::max(
            newest, std::chrono::nanoseconds(std::max(state->modified_ns, state->changed_ns)));
    }
    // Waits in real time, as file times come from the system and not from the fake platform's
    // clock. The extra 50 ms keep the wait from ending right on the boundary.
    const auto until = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            newest + commands::Inspections::SETTLED + 50ms));
    std::this_thread::sleep_until(until);
}
}  // namespace

// A preview moments after a choice of the same file does not ask qpdf again; any change of
// the file since, or a file changed just before it was looked at, does.
TEST(PreviewPdf, ReusesAnInspectionOnlyOfTheSameUnchangedFile) {
    t::TempDir dir;
    // Counts its runs, then is qpdf.
    const auto runs = dir / "runs";
    // The script adds one line for each run and then becomes qpdf through exec, so the engine sees
    // the real output and exit status. The quoted "$@" passes on paths with blanks, which the file
    // names of this test contain.
    t::write_script(dir / "qpdf", "echo run >> '" + runs.string() + "'\nexec '" +
                                      t::qpdf_program().string() + "' \"$@\"\n");
    // Returns the number of runs since it was last called and starts again from 0, so each call
    // closes one phase. A missing file means that qpdf was not run.
    auto counted = [&] {
        std::error_code ec;
        const auto text = fs::exists(runs) ? read_file(runs) : std::string();
        fs::remove(runs, ec);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Leaves a file whose size and modification time equal the old ones. The system still moves
    // its change time, which utimensat cannot set back, so only that time gives the rewrite away.
    auto rewrite_keeping_times = [](const fs::path& path) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The argument is read completely before write_file opens the path, so the content
        // survives being written onto itself.
        write_file(path, read_file(path));
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        // Makes sure that the case tests what it claims: with another size, the rewrite would be
        // noticed for that reason alone.
        ASSERT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(st.st_size));
    };
    struct Case {
        const char* what;
        bool is_protected;
        std::function<void(const fs::path&)> between;  // after the choice, before the preview
        bool settled;      // the file's last change is seconds old when it is chosen
        bool asks_again;   // the preview runs qpdf
        const char* code;  // of the preview; empty for the bytes
    };
    // Reuse is expected only where the file is the same and was already settled when chosen. The
    // protected one is refused from the remembered inspection without a new run. The last case is
    // unchanged too, but its inspection came too soon after the last change to be kept, so the
    // preview asks again.
    const Case cases[] = {
        {"unchanged", false, nullptr, true, false, ""},
        {"protected, unchanged", true, nullptr, true, false, "ALREADY_PROTECTED"},
        {"rewritten, same size and times", false, rewrite_keeping_times, true, true, ""},
        {"touched", false,
         [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + 1s); }, true, true,
         ""},
        {"replaced by a protected file", false,
         [&](const fs::path& p) {
             // Built under another name and then renamed over the chosen file, so the path leads
             // from one complete file straight to another.
             t::make_encrypted_pdf(dir / "other.pdf", 2, {STRONG, "Owner-Password-77"});
             fs::rename(dir / "other.pdf", p);
         },
         true, true, "ALREADY_PROTECTED"},
        // Refused by its size test before any inspection.
        {"removed", false, [](const fs::path& p) { fs::remove(p); }, true, false, "NOT_FOUND"},
        {"changed just before the choice", false, nullptr, false, true, ""},
    };
    // Names the file after its case, which lets the loop below find a settled one again by its
    // name.
    auto source = [&](const Case& c) {
        auto path = dir / (std::string(c.what) + ".pdf");
        if (c.is_protected)
            t::make_encrypted_pdf(path, 2, {STRONG, "Owner-Password-77"});
        else
            t::make_pdf(path, 2);
        return path;
    };
    // All files that need to settle are made first, so the wait of seconds is spent once and not
    // for each case.
    std::vector<fs::path> settled;
    for (const auto& c : cases)
        if (c.settled) settled.push_back(source(c));
    wait_until_settled(settled);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The unsettled file is created only now, directly before the choice, so that its last
        // change is too recent for its inspection to be kept.
        const auto src = c.settled ? dir / (std::string(c.what) + ".pdf") : source(c);
        // A new core for each case starts without remembered inspections, and its engine runs the
        // counting script.
        commands::Core core(pdf::Engine(dir / "qpdf"), std::make_shared<t::FakePlatform>());

        auto chosen = commands::inspect_pdf(core, src);
        ASSERT_TRUE(chosen) << chosen.error();
        EXPECT_EQ(chosen->is_protected, c.is_protected);
        // Choosing has to run qpdf, and reading the counter sets it back, so the next count
        // belongs to the preview alone.
        EXPECT_GT(counted(), 0);
        if (c.between) c.between(src);

        // Read after the change and before the preview, which must deliver the file as it is now,
        // not as it was when chosen.
        const auto bytes = fs::exists(src) ? read_file(src) : "";
        auto shown = commands::preview_pdf(core, src.string(), std::nullopt);
        // Decides the case: whether qpdf ran between the two counts, no matter how many times.
        EXPECT_EQ(counted() > 0, c.asks_again);
        if (*c.code) {
            ASSERT_FALSE(shown);
            EXPECT_EQ(errors::name(shown.error().code), c.code);
        } else {
            ASSERT_TRUE(shown) << shown.error();
            EXPECT_EQ(base64::decode(*shown), bytes);
        }
    }
}

// Reuse holds for moments only, and for the last few files.
TEST(PreviewPdf, ForgetsOldAndCrowdedOutInspections) {
    t::TempDir dir;
    auto platform = std::make_shared<t::FakePlatform>();
    commands::Core core(t::engine(), platform);
    std::vector<fs::path> files;
    // The loop includes CAPACITY itself and so makes one file more than can be remembered.
    for (std::size_t i = 0; i <= commands::Inspections::CAPACITY; ++i) {
        files.push_back(dir / ("doc" + std::to_string(i) + ".pdf"));
        t::make_pdf(files.back(), 1);
    }
    wait_until_settled(files);
    // Asks the memory directly, with the file's current state and the platform's time, so looking
    // does not start an inspection that would change what is being tested.
    auto known = [&](const fs::path& p) {
        auto state = commands::file_state(p);
        return state && core.inspections.find(*state, platform->clock().now()).has_value();
    };
    for (const auto& f : files) ASSERT_TRUE(core.inspect(f));
    EXPECT_FALSE(known(files.front()));  // crowded out by the later ones
    EXPECT_TRUE(known(files.back()));
    // The second file is the oldest one left, so exactly one entry was dropped to make room.
    EXPECT_TRUE(known(files[1]));
    // Advances by the lifetime to the second. The last file was inspected without the clock moving
    // since, so reaching the limit is already enough to be forgotten.
    platform->manual.advance(commands::Inspections::LIFETIME);
    EXPECT_FALSE(known(files.back()));
}

// ---- fill_pdf ---------------------------------------------------------------------------

TEST(FillPdf, SavesTheFilledDocument) {
    Harness h;
    auto src = h.dir / "form.pdf";
    t::make_labeled_pdf(src, {"F1", "F2"});
    // Made with the same number of pages as the source but other labels, so the saved bytes can be
    // told apart from the original. The file is removed once read, leaving only its content to be
    // sent.
    auto filled_source = h.dir / ".filled-source.pdf";
    t::make_labeled_pdf(filled_source, {"Filled 1", "Filled 2"});
    const auto filled = read_file(filled_source);
    fs::remove(filled_source);
    auto out = h.dir / "done.pdf";
    h.platform->script.expect_save(TEXTS.destination_title, "form_filled.pdf", PDF_FILTER,
                                   h.dir / "done");
    // The digest is that of the source as it lies on disk now, which is what the command needs to
    // see before it saves.
    auto r = h.call("fill_pdf", fill_args(src, base64::encode(filled), digest(src)));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, operation_json(out));
    // The document is saved byte for byte as it was sent, not written anew.
    EXPECT_EQ(read_file(out), filled);
    EXPECT_EQ(last_result(h), out);
    EXPECT_FALSE(h.busy());
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"done.pdf", "form.pdf"}));
}

TEST(FillPdf, RefusesBeforeAnyDialog) {
    Harness h;
    auto src = h.dir / "form.pdf";
    t::make_pdf(src, 1);
    auto locked = h.dir / "locked.pdf";
    t::make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
    // A valid document for the cases that must fail by their path, and the base for those broken
    // by a single character.
    const auto good = base64::encode(read_file(src));
    const auto hash = digest(src);
    struct Case {
        std::string path;
        std::string data;
        const char* code;
    };
    // The first case is wrong twice, and "PATH" wins, so the path is tested before the data. The
    // others show that the base64 text is read strictly: line breaks, blanks and the URL alphabet
    // are refused. In "QUF=" the F stands for 000101, whose last two bits belong to no byte and
    // would have to be 0, as they are in "QUE=".
    const Case cases[] = {
        {"form.pdf", "not base64", "PATH"},
        {(h.dir / "gone.pdf").string(), good, "NOT_FOUND"},
        {locked.string(), good, "ALREADY_PROTECTED"},
        {src.string(), good.substr(0, 76) + "\n" + good.substr(76), "INVALID_PDF"},
        {src.string(), good + " ", "INVALID_PDF"},
        {src.string(), "-_-_", "INVALID_PDF"},
        {src.string(), "QUE", "INVALID_PDF"},    // padding missing
        {src.string(), "QUE==", "INVALID_PDF"},  // padding surplus
        {src.string(), "QUF=", "INVALID_PDF"},   // stray bits in the last character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("fill_pdf", fill_args(c.path, c.data, hash)).code(), c.code)
            << c.path << " " << c.data.substr(0, 16);
        EXPECT_FALSE(h.busy());
    }
    // The length is tested before decoding: at the limit the text is decoded (and refused for
    // its line break), one character more is refused for its size.
    // Written by hand: the JSON library takes seconds to write texts of this size.
    auto large = [&](std::size_t length, bool line_break) {
        std::string data(length, 'A');
        // Puts a backslash and an n into the JSON text in place of one character. The parser turns
        // the two into a single line break, so the decoded text still has exactly the given
        // length.
        if (line_break) data.replace(1000, 1, "\\n");
        return R"({"path":)" + Json(src.string()).dump() + R"(,"data":")" + data +
               R"(","sourceHash":")" + hash + R"("})";
    };
    // Exactly at the limit the answer is about the content; with one character more it is about
    // the size, although that text is made of valid characters only.
    EXPECT_EQ(h.call("fill_pdf", large(commands::FILL_TEXT_LIMIT, true)).code(), "INVALID_PDF");
    EXPECT_EQ(h.call("fill_pdf", large(commands::FILL_TEXT_LIMIT + 1, false)).code(),
              "PDF_TOO_LARGE");
    EXPECT_FALSE(h.busy());
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"form.pdf", "locked.pdf"}));
}

TEST(FillPdf, FailuresOfTheSaveAreTheReply) {
    Harness h;
    auto src = h.dir / "form.pdf";
    t::make_pdf(src, 2);
    // Its bytes are needed, not the file, which must not turn up in the listing at the end.
    auto three = h.dir / ".three.pdf";
    t::make_pdf(three, 3);
    const auto three_pages = base64::encode(read_file(three));
    fs::remove(three);
    const auto same = base64::encode(read_file(src));
    std::string upper = digest(src);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can have.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string data;
        std::string hash;
        const char* code;
    };
    // A digest in capitals does not match, so the comparison is by exact text. Three pages do not
    // fit a source of two. The last data is proper base64, but what it decodes to is no PDF.
    const Case cases[] = {
        {same, upper, "CHANGED"},
        {three_pages, digest(src), "FILL_PAGES_CHANGED"},
        {base64::encode("plain text"), digest(src), "INVALID_PDF"},
    };
    for (const auto& c : cases) {
        h.platform->script.expect_save(TEXTS.destination_title, "form_filled.pdf", PDF_FILTER,
                                       h.dir / "out.pdf");
        // A destination was chosen in each case, yet no out.pdf may exist afterwards, as the
        // listing below confirms.
        EXPECT_EQ(h.call("fill_pdf", fill_args(src, c.data, c.hash)).code(), c.code) << c.hash;
    }
    EXPECT_EQ(h.dir.names(), std::vector<std::string>{"form.pdf"});
    EXPECT_EQ(last_result(h), std::nullopt);
}

// ---- images_pdf -------------------------------------------------------------------------

TEST(ImagesPdf, WritesThePdfUnderTheNameWithItsExtensionPutRight) {
    Harness h;
    // Two pictures of different shape, one wide and one tall, which must give two pages.
    const std::vector<std::string> jpegs = {t::make_jpeg(64, 48), t::make_jpeg(30, 90, 1)};
    struct Case {
        const char* typed;
        const char* written;
    };
    // Another extension is exchanged, a missing one is added, and ".PDF" is accepted as it was
    // typed, since the test for it ignores case.
    const Case cases[] = {
        {"scan.png", "scan.pdf"}, {"scan2", "scan2.pdf"}, {"Scan3.PDF", "Scan3.PDF"}};
    for (const auto& c : cases) {
        h.platform->script.expect_save(TEXTS.destination_title, "images.pdf", IMAGES_FILTER,
                                       h.dir / c.typed);
        auto r = h.call("images_pdf", images_args(jpegs));
        ASSERT_TRUE(r.ok) << r.json;
        auto out = h.dir / c.written;
        EXPECT_EQ(r.json, operation_json(out));
        EXPECT_EQ(pages_of(h, out), 2u);
        EXPECT_EQ(last_result(h), out);
    }
    // Capitals sort before small letters, so Scan3.PDF comes first.
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"Scan3.PDF", "scan.pdf", "scan2.pdf"}));
    EXPECT_FALSE(h.busy());
}

TEST(ImagesPdf, NeverReplacesAnExistingFile) {
    Harness h;
    auto out = h.dir / "images.pdf";
    write_file(out, "keep me");
    // A link to nothing: following it would report that no file exists, though the name is taken.
    // It has to be refused as well, or the write could go through the link.
    fs::create_symlink(h.dir / "nowhere.pdf", h.dir / "dangling.pdf");
    // Unlike the other writing commands, this one asks no replace question, so none is queued and
    // the answer is "EXISTS".
    for (const char* name : {"images.pdf", "dangling.pdf"}) {
        h.platform->script.expect_save(TEXTS.destination_title, "images.pdf", IMAGES_FILTER,
                                       h.dir / name);
        EXPECT_EQ(h.call("images_pdf", images_args({t::make_jpeg(10, 10)})).code(), "EXISTS");
    }
    EXPECT_EQ(read_file(out), "keep me");
    // The listing also shows that nowhere.pdf, the target of the link, was not created.
    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"dangling.pdf", "images.pdf"}));
    EXPECT_EQ(last_result(h), std::nullopt);

    // The folder itself is missing; it is not created, and the reply says so.
    h.platform->script.expect_save(TEXTS.destination_title, "images.pdf", IMAGES_FILTER,
                                   h.dir / "no" / "such.pdf");
    EXPECT_EQ(h.call("images_pdf", images_args({t::make_jpeg(10, 10)})).code(), "NOT_FOUND");
}

// A reply "PATH" must not stand for a file that was written all the same.
TEST(ImagesPdf, ANameThatIsNoTextIsRefusedBeforeWriting) {
    Harness h;
    // The byte 0xFF never occurs in UTF-8, so this name is valid for the file system but cannot be
    // put into a JSON reply. The escape ends at the dot, which is no hexadecimal digit.
    h.platform->script.expect_save(TEXTS.destination_title, "images.pdf", IMAGES_FILTER,
                                   h.dir / "scan\xff.pdf");
    EXPECT_EQ(h.call("images_pdf", images_args({t::make_jpeg(10, 10)})).code(), "PATH");
    EXPECT_TRUE(h.dir.names().empty());
    EXPECT_EQ(last_result(h), std::nullopt);
}

TEST(ImagesPdf, RefusesBadImagesBeforeTheDialog) {
    Harness h;
    const auto jpeg = base64::encode(t::make_jpeg(8, 8));
    auto list = [](std::vector<std::string> texts) { return Json{{"images", texts}}.dump(); };
    // The eight bytes of the PNG signature followed by zeros: a real image type, but not the one
    // this command takes. The zeros are added by count because a literal would end at the first
    // one.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\0');
    struct Case {
        std::string args;
        const char* code;
    };
    // No images and 51 images share one code. In the third case the first image is fine, so a
    // single bad one fails the whole list. The last two are a JPEG's text without its final
    // character and with a line break after it.
    const Case cases[] = {
        {list({}), "PDF_TOO_LARGE"},
        {list(std::vector<std::string>(51, jpeg)), "PDF_TOO_LARGE"},
        {list({jpeg, base64::encode(png)}), "INVALID_PDF"},
        {list({jpeg.substr(0, jpeg.size() - 1)}), "INVALID_PDF"},
        {list({jpeg + "\n"}), "INVALID_PDF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(h.call("images_pdf", c.args).code(), c.code) << c.args.substr(0, 40);
        EXPECT_FALSE(h.busy());
    }
    // A list holding something other than texts never reaches the body.
    auto r = h.call("images_pdf", R"({"images":["QUFB",3]})");
    ASSERT_TRUE(r.value().is_string()) << r.json;
    EXPECT_NE(r.value().get<std::string>().find("`images`"), std::string::npos);
    EXPECT_TRUE(h.dir.names().empty());
}

TEST(ImagesPdf, FiftyImagesMakeFiftyPages) {
    Harness h;
    h.platform->script.expect_save(TEXTS.destination_title, "images.pdf", IMAGES_FILTER,
                                   h.dir / "album.pdf");
    // The largest number accepted: with 51 the command refuses, as the test above shows.
    auto r = h.call("images_pdf", images_args(std::vector<std::string>(50, t::make_jpeg(16, 12))));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(pages_of(h, h.dir / "album.pdf"), 50u);
}

// ---- shared behaviour -------------------------------------------------------------------

// Every writing command: a cancelled dialog replies null, writes nothing and records nothing.
TEST(ToolCommands, ACancelledDialogRepliesNull) {
    Harness h;
    auto src = h.dir / "doc.pdf";
    t::make_pdf(src, 2);
    // An earlier result that a cancelled command must leave in place.
    h.core->set_result(h.dir / "earlier.pdf");
    struct Case {
        const char* command;
        std::string args;
        std::string title;
        std::string suggestion;
        platform::FileFilter filter;
    };
    // The arguments are valid throughout, so the null reply can only come from the cancelled
    // dialog. Each command has its own suggestion: the source's name with _edited, _compressed or
    // _filled, or a fixed images.pdf.
    const Case cases[] = {
        {"organize_pdf", organize_args(tool_request("extract", {src}, "1")),
         TEXTS.destination_title, "doc_edited.pdf", PDF_FILTER},
        {"compress_target",
         Json{{"path", src.string()}, {"targetBytes", 5000}, {"quality", "maximum"}}.dump(),
         TEXTS.destination_title, "doc_compressed.pdf", PDF_FILTER},
        {"mark_pdf", Json{{"request", mark_request(src, "watermark")}}.dump(),
         TEXTS.destination_title, "doc_edited.pdf", PDF_FILTER},
        {"fill_pdf", fill_args(src, base64::encode(read_file(src)), digest(src)),
         TEXTS.destination_title, "doc_filled.pdf", PDF_FILTER},
        {"images_pdf", images_args({t::make_jpeg(20, 20)}), TEXTS.destination_title, "images.pdf",
         IMAGES_FILTER},
    };
    for (const auto& c : cases) {
        h.platform->script.expect_save(c.title, c.suggestion, c.filter, std::nullopt);
        auto r = h.call(c.command, c.args);
        EXPECT_TRUE(r.ok) << c.command;
        EXPECT_EQ(r.json, "null") << c.command;
        EXPECT_FALSE(h.busy()) << c.command;
    }
    // The replace question cancelled is a cancel as well.
    write_file(h.dir / "out.pdf", "older");
    h.platform->script.expect_save(TEXTS.destination_title, "doc_edited.pdf", PDF_FILTER,
                                   h.dir / "out.pdf");
    // Cancel differs from No here: No leads back to the save dialog, while Cancel ends the
    // command, so no second save answer is queued.
    h.platform->script.expect_ask(TEXTS.replace_title, TEXTS.replace_body, Answer::cancel);
    EXPECT_EQ(h.call("organize_pdf", cases[0].args).json, "null");
    EXPECT_EQ(read_file(h.dir / "out.pdf"), "older");

    EXPECT_EQ(h.dir.names(), (std::vector<std::string>{"doc.pdf", "out.pdf"}));
    EXPECT_EQ(last_result(h), h.dir / "earlier.pdf");
}

// While one document command waits in its dialog, the flag-taking tool commands are refused
// at once and a preview is answered.
TEST(ToolCommands, OneDocumentOperationAtATime) {
    Harness h;
    auto src = h.dir / "doc.pdf";
    t::make_pdf(src, 2);
    auto step = h.platform->script.expect_save(TEXTS.destination_title, "doc_edited.pdf",
                                               PDF_FILTER, h.dir / "out.pdf");
    // Held before the command starts, so the dialog cannot be answered before the refusals have
    // been tried.
    step->hold();
    auto first = h.start("organize_pdf", organize_args(tool_request("extract", {src}, "2")));
    ASSERT_TRUE(step->wait_shown());

    // pdf_metadata is among them although it only reads: it takes the flag like the writing
    // commands.
    const std::pair<const char*, std::string> refused[] = {
        {"organize_pdf", organize_args(tool_request("extract", {src}, "1"))},
        {"compress_target",
         Json{{"path", src.string()}, {"targetBytes", 5000}, {"quality", "maximum"}}.dump()},
        {"mark_pdf", Json{{"request", mark_request(src, "watermark")}}.dump()},
        {"pdf_metadata", Json{{"path", src.string()}}.dump()},
        {"fill_pdf", fill_args(src, base64::encode(read_file(src)), digest(src))},
        {"images_pdf", images_args({t::make_jpeg(20, 20)})},
    };
    for (const auto& [command, args] : refused)
        EXPECT_EQ(h.call(command, args).code(), "BUSY") << command;

    // The preview takes no flag, so it delivers the document while another command is still
    // waiting on the same file.
    auto preview = h.call("preview_pdf", Json{{"path", src.string()}}.dump());
    EXPECT_TRUE(preview.ok) << preview.json;
    EXPECT_EQ(base64::decode(preview.value().get<std::string>()), read_file(src));

    step->release();
    auto r = first.get();
    ASSERT_TRUE(r.ok) << r.json;
    // The first command asked for page 2 only and was not disturbed by the calls refused in the
    // meantime.
    EXPECT_EQ(t::page_labels(h.dir / "out.pdf").size(), 1u);
    EXPECT_FALSE(h.busy());
}

// ---- ocr_status -------------------------------------------------------------------------

TEST(OcrStatus, WithoutAWorkerTheAnswerIsUnavailable) {
    t::TempDir resources;
    fs::create_directories(resources / "engine");
    // The engine is placed in a folder of its own that holds nothing but the link to qpdf, so no
    // worker can be found beside it.
    fs::create_symlink(t::qpdf_program(), resources / "engine" / "qpdf");
    t::TempDir runtime;
    // A runtime directory is meant to be accessible to its owner alone, so the permissions are
    // replaced and not merely added to.
    fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
    const char* chosen = std::getenv("QVN_OCR_PYTHON");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv and unsetenv calls below.
    std::optional<std::string> saved_chosen =
        chosen ? std::optional<std::string>(chosen) : std::nullopt;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    ::unsetenv("QVN_OCR_PYTHON");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);  // where the diagnostics go
    {
        auto platform = std::make_shared<t::FakePlatform>();
        auto core =
            std::make_shared<commands::Core>(pdf::Engine(resources / "engine" / "qpdf"), platform);
        Harness h;
        // Replaces the harness's own dispatcher and core, so that the call goes to the engine in
        // the prepared folder.
        h.dispatcher = std::make_unique<commands::Dispatcher>(core, commands::routes());
        h.core = core;
        core->busy = true;  // the question takes no busy flag
        // Arguments the command does not know are passed over and do not count as an error.
        auto r = h.call("ocr_status", R"({"ignored":1})");
        ASSERT_TRUE(r.ok) << r.json;
        EXPECT_EQ(r.json, R"({"available":false,"languages":[]})");
        // Ends the dispatcher while the environment still points to the temporary folder.
        h.dispatcher.reset();
    }
    // If the variable was not set before, nothing is needed: it was removed above and stays so.
    // XDG_RUNTIME_DIR was given a value, so it has to be removed again in that case.
    if (saved_chosen) ::setenv("QVN_OCR_PYTHON", saved_chosen->c_str(), 1);
    if (saved_xdg)
        ::setenv("XDG_RUNTIME_DIR", saved_xdg->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
