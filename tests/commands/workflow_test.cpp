// The workflow commands through the dispatcher: a run into the client folder with its
// progress events, cancellation, and the staging folders' whole life.
#include "commands/workflow.hpp"

#include "base/base64.hpp"
#include "base/digest.hpp"
#include "base/locale.hpp"
#include "commands/harness.hpp"
#include "ocr/environment.hpp"
#include "ocr/scans.hpp"
#include "support/documents.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <ctime>
#include <thread>

using namespace quorvane;
using namespace quorvane::testing;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Staging folders go to the system's temporary folder: one of the test's own.
struct Workflow : Harness {
    // Initialised in place rather than in a constructor, so it runs as soon as the Harness base,
    // and with it dir, is ready. create_directory makes a single level, which means dir must
    // already exist.
    fs::path tmp = [this] {
        auto p = dir / "tmp";
        fs::create_directory(p);
        return p;
    }();
    // Has to stay declared after tmp, because members are initialised in declaration order and
    // this one reads tmp. Code that asks for the temporary folder afterwards gets one that starts
    // empty, so the staging tests can count folders exactly.
    Env tmpdir{"TMPDIR", tmp.string()};
    // Stands for the folder the user picks in the dialog. It is separate from dir, where the
    // sources lie, so that a test can compare its whole listing with the expected outputs.
    fs::path dest = [this] {
        auto p = dir / "dest";
        fs::create_directory(p);
        return p;
    }();

    // Writes a PDF into dir from a list of labels, one label per page. The labels let
    // page_labels() tell later which source pages reached an output, and in which order.
    fs::path labeled(const std::string& name, const std::vector<std::string>& labels) {
        auto path = dir / name;
        make_labeled_pdf(path, labels);
        return path;
    }
    // The day as YYYY-MM-DD in local time, taken from the platform's manual clock and not from the
    // system's. Tests build the expected client folder name with it, as in "Dupont SA -
    // 2026-12-16".
    std::string date() const {
        std::time_t now = platform->manual.wall_now();
        std::tm tm{};
        ::localtime_r(&now, &tm);
        // The date takes 10 characters and its terminator, so 16 leaves room to spare.
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
        return text;
    }
    // The progress events, as (index, total, stage).
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress() const {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
        for (auto& [event, payload] : platform->events()) {
            // Any other event name fails the calling test, so each test that reads progress also
            // checks that the run emitted nothing else.
            EXPECT_EQ(event, "workflow-progress");
            // The ordered type keeps the keys as they were sent. Plain Json sorts them, and
            // "index" sorts before "stage" and "total", so the check on the first key would then
            // pass whatever the payload's order.
            auto v = nlohmann::ordered_json::parse(payload);
            EXPECT_EQ(v.dump().substr(0, 9), R"({"index":)");
            out.emplace_back(v["index"].get<std::uint64_t>(), v["total"].get<std::uint64_t>(),
                             v["stage"].get<std::string>());
        }
        return out;
    }
    // True once the stage was reported at least `times` times for that output. It parses all the
    // events again on each call, so it can serve as a polling condition while a run is still
    // adding to them.
    bool saw(std::uint64_t index, const std::string& stage, std::size_t times = 1) const {
        std::size_t n = 0;
        // The comparison yields 0 or 1, which is added to the count.
        for (auto& [i, total, s] : progress()) n += i == index && s == stage;
        return n >= times;
    }
    // Matches on the name's prefix alone, at the top level of tmp, and in no particular order.
    // Tests therefore compare the number of entries, or an empty list, and not a sequence.
    std::vector<fs::path> staging_folders() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(tmp))
            if (e.path().filename().string().starts_with("quorvane-staging-"))
                out.push_back(e.path());
        return out;
    }
};

// One document as the interface describes it. `order` holds page numbers counted from 1, in output
// order: {2, 1} swaps two pages and {2, 3} leaves page 1 out. Masks and digests are added by the
// tests that need them.
Json plan(const fs::path& path, std::vector<int> order, std::string category = "",
          std::string title = "") {
    return {{"path", path.string()}, {"title", title}, {"category", category}, {"order", order}};
}

// A recipe with each option off, so that a test switches on just what it examines and the
// remaining stages cannot affect its result. Options missing here, such as "ocr" or "cover", are
// added by key.
Json recipe(Json dossier = Json::object()) {
    return {{"dossier", dossier}, {"merge", false},    {"numbers", false},
            {"watermark", ""},    {"compress", false}, {"protect", false}};
}

// The whole argument text for run_workflow. The client name is fixed, which is why the expected
// folder and file names throughout the tests contain "Dupont SA".
std::string run_args(const std::vector<fs::path>& paths, const Json& r,
                     const std::string& password = "", bool test = false) {
    // Made an array explicitly: a default Json is null, and with no paths it would stay null
    // instead of becoming the empty list that the "no paths" case sends.
    Json list = Json::array();
    for (auto& p : paths) list.push_back(p.string());
    return Json{{"paths", list},
                {"recipe", r},
                {"password", password},
                {"test", test},
                {"clientName", "Dupont SA"}}
        .dump();
}

// Temporary files and working folders anywhere below `folder`.
std::vector<std::string> leftovers(const fs::path& folder) {
    // Returns bare names and not paths, since the tests just need the list to be empty and want
    // readable names when it is not.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(folder)) {
        auto name = e.path().filename().string();
        if (name.starts_with(".tmp") || name.starts_with(".quorvane-")) out.push_back(name);
    }
    return out;
}

// A three-page source whose document-level parts each hold a word "SECRET...": structure
// tree, outlines, attachment, scripts, XMP, information, page labels and page 2's own
// actions, private data and associated file.
void make_secret_pdf(const fs::path& path) {
    // Starts from labelled pages, so that a test can check both that the secrets went and that the
    // right pages stayed.
    make_labeled_pdf(path, {"Page 1", "Page 2", "Page 3"});
    QPDF pdf;
    pdf.processFile(path.c_str());
    auto parse = [](const std::string& text) { return QPDFObjectHandle::parse(text); };
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto first = pages.at(0).getObjectHandle();
    auto second = pages.at(1).getObjectHandle();
    auto root = pdf.getRoot();

    auto element = parse(
        "<< /Type /StructElem /S /Figure /Alt (SECRETALT) "
        "/ActualText (SECRETACTUAL) >>");
    // Set through the handle because text parsed on its own cannot refer to an object of this
    // document. The structure element points at page 1, the page the masked tests leave out.
    element.replaceKey("/Pg", first);
    auto tree = parse("<< /Type /StructTreeRoot >>");
    tree.replaceKey("/K", element);
    root.replaceKey("/StructTreeRoot", pdf.makeIndirectObject(tree));
    root.replaceKey("/MarkInfo", parse("<< /Marked true >>"));

    // Both objects are made indirect because they refer to each other: /First and /Last lead to
    // the entry and its /Parent leads back. As direct objects they would contain one another
    // without end.
    auto outlines = pdf.makeIndirectObject(parse("<< /Type /Outlines /Count 1 >>"));
    auto entry = pdf.makeIndirectObject(parse("<< /Title (SECRETOUTLINE) >>"));
    entry.replaceKey("/Parent", outlines);
    auto dest = QPDFObjectHandle::newArray();
    dest.appendItem(first);
    dest.appendItem(QPDFObjectHandle::newName("/Fit"));
    entry.replaceKey("/Dest", dest);
    // The single entry is both first and last, which agrees with the /Count of 1.
    outlines.replaceKey("/First", entry);
    outlines.replaceKey("/Last", entry);
    root.replaceKey("/Outlines", outlines);

    auto body = pdf.newStream("SECRETBODY of the attachment");
    body.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    auto filespec = parse("<< /Type /Filespec /F (SECRETNAME.txt) /UF (SECRETNAME.txt) >>");
    // The attachment's bytes hang three levels down: file specification, /EF dictionary, then the
    // stream under /F. Dropping the name tree removes the way to them, but the stream must also be
    // missing from the output for its word to be gone.
    auto ef = QPDFObjectHandle::newDictionary();
    ef.replaceKey("/F", body);
    filespec.replaceKey("/EF", ef);
    auto files = QPDFObjectHandle::newArray();
    // A name tree's /Names array alternates key and value, so the name has to come directly before
    // its file specification.
    files.appendItem(QPDFObjectHandle::newString("SECRETNAME.txt"));
    files.appendItem(pdf.makeIndirectObject(filespec));
    auto names = parse(
        "<< /JavaScript << /Names [(js) << /S /JavaScript /JS (SECRETSCRIPT) "
        ">>] >> /EmbeddedFiles << >> >>");
    // getKey returns a handle that shares the nested dictionary, so replacing a key here changes
    // `names` itself and nothing has to be put back.
    names.getKey("/EmbeddedFiles").replaceKey("/Names", files);
    root.replaceKey("/Names", names);
    root.replaceKey("/OpenAction", parse("<< /S /JavaScript /JS (SECRETOPEN) >>"));
    root.replaceKey("/PageLabels", parse("<< /Nums [0 << /P (SECRETLABEL) >>] >>"));
    auto xmp = pdf.newStream("<x:xmpmeta xmlns:x='adobe:ns:meta/'>SECRETXMP</x:xmpmeta>");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", xmp);
    // The information dictionary hangs from the trailer and not from the catalogue, so code that
    // rebuilds only the catalogue would carry this title along.
    pdf.getTrailer().replaceKey("/Info",
                                pdf.makeIndirectObject(parse("<< /Title (SECRETINFO) >>")));

    // These entries sit on page 2 itself, a page the masked tests keep. Leaving page 1 out and
    // dropping the catalogue's parts does not remove them, so the page's own dictionary has to be
    // cleaned as well.
    second.replaceKey("/AA", parse("<< /O << /S /JavaScript /JS (SECRETPAGEACTION) >> >>"));
    second.replaceKey("/PieceInfo", parse("<< /App << /Private (SECRETPIECE) >> >>"));
    second.replaceKey("/AF", parse("[<< /Type /Filespec /F (SECRETASSOCIATED) >>]"));
    second.replaceKey("/StructParents", QPDFObjectHandle::newInteger(0));

    // qpdf reads objects from the source while it writes, so the result goes to a neighbouring
    // file first and replaces the source by rename afterwards. Writing straight onto `path` would
    // destroy the data still to be read.
    auto out = path;
    out += ".new";
    QPDFWriter w(pdf, out.c_str());
    w.write();
    fs::rename(out, path);
}

// Every word of a file: its objects unparsed, each stream as decoded as qpdf can, and the
// text of its pages.
std::string words_of(const fs::path& path) {
    std::string all;
    QPDF pdf;
    pdf.processFile(path.c_str());
    for (auto& object : pdf.getAllObjects()) {
        if (!object.isStream()) {
            all += object.unparse();
            continue;
        }
        // A stream's dictionary is added apart from its data, because a word can stand in either.
        all += object.getDict().unparse();
        auto bytes = [](const std::shared_ptr<Buffer>& b) {
            return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
        };
        // Decoding throws when a stream uses a filter qpdf cannot undo. The raw bytes are then
        // taken, so such a stream still takes part in the search instead of ending it.
        try {
            all += bytes(object.getStreamData(qpdf_dl_all));
        } catch (const std::exception&) {
            all += bytes(object.getRawStreamData());
        }
    }
    all += pdf.getTrailer().unparse();
    // The quotes carry the spaces in names such as "Dossier du client Dupont SA.pdf" through the
    // shell; a path that itself holds a single quote would break the command. The final dash sends
    // the text to standard output, where popen reads it.
    std::string command = "pdftotext -q '" + path.string() + "' -";
    if (FILE* text = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, text)) > 0;)
            all.append(chunk, n);
        ::pclose(text);
    }
    return all;
}

// The interface's `masks`: one rectangle on page 1.
Json masks_on_page_1() {
    // The key is the page number as a string, because JSON object keys are strings, and its value
    // is a list since a page can carry several rectangles.
    Json masks = Json::object();
    masks["1"] = Json::array({Json{{"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.2}}});
    return masks;
}

// ---- a whole run ------------------------------------------------------------------------

TEST(WorkflowCommand, DossierRunWritesTheClientFolder) {
    // Turns on nearly every stage at once, so that the exact list of events further down fixes the
    // order in which the stages run.
    Workflow h;
    auto a = h.labeled("Relevés.pdf", {"A1", "A2"});
    auto b = h.labeled("Contrat.pdf", {"B1"});
    auto scan = h.dir / "Scan.pdf";
    scans::Page page;
    // The scan's text exists just as an image, which gives the recognition stage real work; the
    // language set below matches this English line.
    page.lines = {"Invoices are payable within thirty days."};
    scans::make_scanned(scan, {page});

    // Two documents share the category "Banque" and the third has its own, so there are two groups
    // for the dividers to separate.
    Json dossier = {
        {"reference", "REF-42"},
        {"date", "16/12/2026"},
        {"footer", true},
        {"dividers", true},
        {"targetMb", 4},
        {"quality", "balanced"},
        {"documents",
         {plan(a, {1, 2}, "Banque"), plan(b, {1}, "Banque"), plan(scan, {1}, "Impôts")}}};
    Json r = recipe(dossier);
    // Merging turns the three inputs into one output. That is why the reply has a single item
    // listing all three paths, and why each event reads 1 of 1.
    r["merge"] = true;
    r["numbers"] = true;
    r["watermark"] = "CONFIDENTIEL";
    r["protect"] = true;
    r["ocr"] = true;
    r["ocrLanguage"] = "eng";
    r["cover"] = true;
    r["coverTitle"] = "Dossier Dupont";
    r["toc"] = true;

    // The dialog's answer has to be scripted before the call, since call() returns only when the
    // command has finished.
    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    auto reply = h.call("run_workflow", run_args({a, b, scan}, r, STRONG));
    ASSERT_TRUE(reply.ok) << reply.json;

    auto folder = h.dest / ("Dupont SA - " + h.date());
    auto output = folder / "Dossier du client Dupont SA.pdf";
    auto size = fs::file_size(output);
    using Ordered = nlohmann::ordered_json;
    // Objects of the ordered type compare as sequences, so this checks the order of the reply's
    // keys as well as their values.
    Ordered item = {{"final_size", size},
                    {"target_met", true},
                    {"inputs", {a.string(), b.string(), scan.string()}},
                    {"path", output.string()},
                    {"error", nullptr}};
    EXPECT_EQ(reply.value(), (Ordered{{"items", Ordered::array({item})}, {"cancelled", false}}));
    // Exact listings, so a working folder or temporary file left beside the result would fail the
    // test too.
    EXPECT_EQ(names_in(h.dest), std::vector<std::string>{folder.filename().string()});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{output.filename().string()});
    // The output is opened twice: with an empty password it must be refused, and with the run's
    // password it must open and give its page count.
    EXPECT_EQ(code_of(h.core->engine.check(output, "")), errors::Code::WRONG_PASSWORD);
    // The documents bring 2 + 1 + 1 = 4 pages. The other four fit one cover, one toc page and a
    // divider for each of the two categories.
    EXPECT_EQ(h.core->engine.pages(output, STRONG).value_or(0), 8u);

    using P = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    std::vector<P> expected;
    // The two "save" events close each output. Other tests wait for the second one to know that an
    // output is finished.
    for (auto stage : {"prepare", "prepare", "prepare", "prepare", "ocr", "frontmatter",
                       "page_numbers", "watermark", "compress", "protect", "save", "save"})
        expected.emplace_back(1, 1, stage);
    EXPECT_EQ(h.progress(), expected);

    // The protected run leaves its password to be saved, naming the output.
    auto pending = h.core->pending.lock();
    ASSERT_TRUE(pending && **pending);
    EXPECT_EQ((**pending)->path, output);
    EXPECT_EQ((**pending)->password.view(), STRONG);
    EXPECT_EQ((**pending)->folder, folder);
}

// Page 1 is masked and left out, so its pages are cut by qpdf, not rebuilt as images: the
// outputs keep the other pages' text and lose every document-level part of the source.
TEST(WorkflowCommand, OutputsOfAMaskedSourceCarryNoneOfItsDocumentText) {
    Workflow h;
    auto source = h.dir / "secret.pdf";
    make_secret_pdf(source);
    // Checks the starting point: if the words could not be found in the source, their absence from
    // the outputs would prove nothing.
    ASSERT_NE(words_of(source).find("SECRETXMP"), std::string::npos);
    Json masked = plan(source, {2, 3});
    masked["masks"] = masks_on_page_1();
    // The digest is taken over the file's current bytes and sent as viewDigest, tying the masks to
    // the exact file on which they were drawn. It must be computed after make_secret_pdf, which
    // rewrites the file.
    digest::Sha256 sha;
    ASSERT_TRUE(sha.update(read_file(source)));
    auto shown = sha.hex();
    ASSERT_TRUE(shown);
    masked["viewDigest"] = *shown;

    // The same masked plan goes through staging here and through a run below, because both
    // commands cut pages and either could let the source's parts through.
    auto staged = h.call("stage_dossier_documents",
                         Json{{"batches", {{masked}}}, {"recipe", recipe()}}.dump());
    ASSERT_TRUE(staged.ok) << staged.json;
    fs::path document = staged.value()[0]["path"].get<std::string>();

    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    auto run = h.call("run_workflow", run_args({source}, recipe({{"documents", {masked}}})));
    ASSERT_TRUE(run.ok) << run.json;
    fs::path output = run.value()["items"][0]["path"].get<std::string>();

    for (const auto& file : {document, output}) {
        auto words = words_of(file);
        EXPECT_EQ(words.find("SECRET"), std::string::npos)
            << file << ": " << words.substr(words.find("SECRET"), 40);
        EXPECT_NE(words.find("Page 2"), std::string::npos) << file;
        EXPECT_NE(words.find("Page 3"), std::string::npos) << file;
        EXPECT_EQ(words.find("Page 1"), std::string::npos) << file;
        // Checks the kept pages and their order, so an output that lost the secrets by losing its
        // pages would not pass.
        EXPECT_EQ(page_labels(file), (std::vector<std::string>{"Page 2", "Page 3"})) << file;
    }

    // Without a mask the source is only cut: its document-level parts stay.
    auto plain = h.call("stage_dossier_documents",
                        Json{{"batches", {{plan(source, {2, 3})}}}, {"recipe", recipe()}}.dump());
    ASSERT_TRUE(plain.ok) << plain.json;
    EXPECT_NE(words_of(plain.value()[0]["path"].get<std::string>()).find("SECRET"),
              std::string::npos);
}

// The source split into one staged part per page, then a mask drawn on the part of page 1:
// the other parts are files of their own, yet cut from the masked source, so they go through
// the masked cut too, in the run as in a later staging.
TEST(WorkflowCommand, PartsStagedFromASourceMaskedAfterTheSplitLoseItsDocumentText) {
    Workflow h;
    auto source = h.dir / "secret.pdf";
    make_secret_pdf(source);
    // Each inner list of "batches" becomes one staged file, so three lists of one plan give three
    // one-page files, in that order.
    auto split =
        h.call("stage_dossier_documents",
               Json{{"batches", {{plan(source, {1})}, {plan(source, {2})}, {plan(source, {3})}}},
                    {"recipe", recipe()}}
                   .dump());
    ASSERT_TRUE(split.ok) << split.json;
    std::vector<fs::path> parts;
    for (const auto& info : split.value()) parts.emplace_back(info["path"].get<std::string>());
    ASSERT_EQ(parts.size(), 3u);
    // A plain part keeps the source's document-level parts (its metadata, its attachment).
    ASSERT_NE(words_of(parts[1]).find("SECRETXMP"), std::string::npos);

    // The masked part goes as the interface sends it, a redacted copy of its page.
    Json masked = plan(parts[0], {1});
    // The part has a single page, so the source's page 1 is page 1 here as well.
    masked["masks"] = masks_on_page_1();
    digest::Sha256 sha;
    ASSERT_TRUE(sha.update(read_file(parts[0])));
    auto shown = sha.hex();
    ASSERT_TRUE(shown);
    masked["viewDigest"] = *shown;
    // Both digests are those of the staged part and not of the original source, since the part is
    // the file that was masked.
    masked["digest"] = *shown;
    masked["redactedPdf"] =
        base64::encode(read_file(fs::path(QVN_REDACTED_COPIES) / "interface-copy.pdf"));
    // The plans for the other two parts carry no mask and nothing that links them to the masked
    // one. That they come from the same source has to be known to the command itself.
    Json documents = {masked, plan(parts[1], {1}), plan(parts[2], {1})};

    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    auto run = h.call("run_workflow", run_args(parts, recipe({{"documents", documents}})));
    ASSERT_TRUE(run.ok) << run.json;
    std::vector<fs::path> outputs;
    // Kept in a variable so that the loop below refers into an object that outlives it; iterating
    // over an element of a temporary would not guarantee that.
    const auto report = run.value();
    for (const auto& item : report["items"]) {
        // Stops at the first failed item, because a null path could not be read as a string on the
        // next step.
        ASSERT_TRUE(item["error"].is_null()) << item.dump();
        outputs.emplace_back(item["path"].get<std::string>());
    }
    // The masked part and the part of page 2 merged in a staging after the mask was drawn.
    auto merged =
        h.call("stage_dossier_documents",
               Json{{"batches", {{masked, plan(parts[1], {1})}}}, {"recipe", recipe()}}.dump());
    ASSERT_TRUE(merged.ok) << merged.json;
    outputs.emplace_back(merged.value()[0]["path"].get<std::string>());

    // Three outputs from the run, as nothing is merged there, and one from the later staging.
    ASSERT_EQ(outputs.size(), 4u);
    for (const auto& file : outputs) {
        auto words = words_of(file);
        auto secret = words.find("SECRET");
        EXPECT_EQ(secret, std::string::npos)
            << file << ": " << words.substr(secret == std::string::npos ? 0 : secret, 40);
    }
    // The unmasked parts still have to keep their page's text: losing the document-level parts
    // must not turn into losing the content.
    EXPECT_EQ(page_labels(outputs[1]), std::vector<std::string>{"Page 2"});
    EXPECT_EQ(page_labels(outputs[2]), std::vector<std::string>{"Page 3"});
}

// Copies crafted by hand, as the interface would send them, through both commands.
TEST(WorkflowCommand, ARedactedCopyIsCheckedByBothCommands) {
    Workflow h;
    auto source = h.labeled("one.pdf", {"Only page"});
    const fs::path crafted = QVN_REDACTED_COPIES;
    // One digest serves all the cases, since each copy claims to replace the same one-page source.
    digest::Sha256 sha;
    ASSERT_TRUE(sha.update(read_file(source)));
    auto digest = sha.hex();
    ASSERT_TRUE(digest);
    // Each file runs through both commands, with and without compression: 17 files make 34
    // stagings and 34 runs. A new crafted copy needs just a line here.
    struct Case {
        const char* file;
        const char* code;  // nullptr: accepted
    } cases[] = {
        {"image-page.pdf", nullptr},
        {"reused-form.pdf", "VERIFY"},
        {"predictor-colors.pdf", "VERIFY"},
        {"hidden-layer.pdf", "VERIFY"},
        {"thumbnail.pdf", "VERIFY"},
        {"threads.pdf", "VERIFY"},
        {"subtype-twice.pdf", "VERIFY"},
        {"resource-twice.pdf", "VERIFY"},
        {"nested-arrays.pdf", "VERIFY"},
        {"nested-dictionaries.pdf", "VERIFY"},
        {"smask-text-form.pdf", "VERIFY"},
        {"string-operand.pdf", "VERIFY"},
        {"array-operand.pdf", "VERIFY"},
        // Accepted, without what their pages do not reach.
        {"earlier-revision.pdf", nullptr},
        {"orphan-text.pdf", nullptr},
        // Accepted, without what a page's boxes, content and images do not say.
        {"carried-text.pdf", nullptr},
        // As the interface writes them.
        {"interface-copy.pdf", nullptr},
    };
    // What the crafted copies hide; no output may hold it, in its bytes or its streams.
    const std::string secret = "SECRET-0042";
    // Searches twice because each view can miss something. The raw bytes show data that no object
    // refers to any more, such as an earlier revision, while the decoded view shows text inside
    // compressed streams.
    auto holds_secret = [&](const fs::path& file) {
        return read_file(file).find(secret) != std::string::npos ||
               words_of(file).find(secret) != std::string::npos;
    };
    // Compression rewrites the output, so the outcome is checked both ways: it must neither let a
    // refused copy through nor bring hidden data back.
    for (bool compress : {false, true}) {
        for (const auto& c : cases) {
            const std::string label = std::string(c.file) + (compress ? " compressed" : "");
            Json copy = plan(source, {1});
            copy["digest"] = *digest;
            copy["redactedPdf"] = base64::encode(read_file(crafted / c.file));
            copy["masks"] = masks_on_page_1();
            Json staging = recipe();
            staging["compress"] = compress;

            auto staged = h.call("stage_dossier_documents",
                                 Json{{"batches", {{copy}}}, {"recipe", staging}}.dump());
            // Staging answers for all its batches together, so one refused copy fails the whole
            // command and the code is in the reply itself.
            if (c.code) {
                EXPECT_FALSE(staged.ok) << label;
                EXPECT_NE(staged.json.find(c.code), std::string::npos) << label << staged.json;
            } else {
                ASSERT_TRUE(staged.ok) << label << staged.json;
                EXPECT_FALSE(holds_secret(staged.value()[0]["path"].get<std::string>())) << label;
            }

            // Scripted again in each round, because each run opens the folder dialog once.
            h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
            Json run_recipe = recipe({{"documents", {copy}}});
            run_recipe["compress"] = compress;
            auto run = h.call("run_workflow", run_args({source}, run_recipe));
            // Unlike staging, the run succeeds even when the copy is refused; the refusal is
            // reported in the item's "error". Callers must therefore look at each item and not
            // just at the reply.
            ASSERT_TRUE(run.ok) << run.json;
            auto reply = run.value();
            const auto& item = reply["items"][0];
            if (c.code) {
                EXPECT_EQ(item["error"], c.code) << label;
            } else {
                ASSERT_EQ(item["error"], nullptr) << label;
                EXPECT_FALSE(holds_secret(item["path"].get<std::string>())) << label;
            }
        }
    }
}

TEST(WorkflowCommand, EachInputItsNumberedOutputAndAFailureDoesNotStopTheRun) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    auto broken = h.dir / "broken.pdf";
    // Has the right extension but no PDF structure, so it fails when it is opened. It stands
    // second, between two good files, to show that the run goes on after it.
    write_file(broken, "not a pdf at all");
    auto c = h.labeled("c.pdf", {"c"});
    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    // A target of 0 means that none was set, which is why target_met is null below and not true or
    // false.
    auto reply = h.call("run_workflow", run_args({a, broken, c}, recipe({{"targetMb", 0}})));
    ASSERT_TRUE(reply.ok) << reply.json;
    auto v = reply.value();
    auto folder = h.dest / ("Dupont SA - " + h.date());
    ASSERT_EQ(v["items"].size(), 3u);
    EXPECT_EQ(v["cancelled"], false);
    EXPECT_EQ(v["items"][0]["path"], (folder / "Dossier du client Dupont SA - 001.pdf").string());
    EXPECT_EQ(v["items"][0]["target_met"], nullptr);
    EXPECT_EQ(v["items"][1]["path"], nullptr);
    EXPECT_EQ(v["items"][1]["final_size"], nullptr);
    EXPECT_TRUE(v["items"][1]["error"].is_string());
    EXPECT_EQ(v["items"][1]["inputs"], Json::array({broken.string()}));
    // The number follows the input's position, not the count of files written: the third input
    // stays 003 although the second produced nothing.
    EXPECT_EQ(v["items"][2]["path"], (folder / "Dossier du client Dupont SA - 003.pdf").string());
    EXPECT_EQ(names_in(folder),
              (std::vector<std::string>{"Dossier du client Dupont SA - 001.pdf",
                                        "Dossier du client Dupont SA - 003.pdf"}));
    // A plain run leaves no password behind and records its last output.
    EXPECT_FALSE(**h.core->pending.lock());
    EXPECT_EQ(**h.core->last_result.lock(), folder / "Dossier du client Dupont SA - 003.pdf");

    // The index may repeat, as an output has several stages, but it must not go back. Ending at 3
    // shows that the failed second input did not cut the count short.
    std::uint64_t last = 0;
    for (auto& [index, total, stage] : h.progress()) {
        EXPECT_EQ(total, 3u);
        EXPECT_GE(index, last);
        last = index;
    }
    EXPECT_EQ(last, 3u);
    EXPECT_TRUE(h.saw(3, "save", 2));
}

TEST(WorkflowCommand, AFailedItemSaysWhichTextHoldsWhichCharacter) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    Json r = recipe();
    r["cover"] = true;
    r["coverTitle"] = "Dossier";
    r["coverIncludeRecipe"] = true;
    // Ł lies outside Latin-1 and Windows-1252 while the title is plain ASCII, so the failure can
    // only come from this text.
    r["coverRecipeName"] = "Łukasz Nowak";
    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    auto reply = h.call("run_workflow", run_args({a}, r));
    ASSERT_TRUE(reply.ok) << reply.json;
    auto item = reply.value()["items"][0];
    EXPECT_EQ(item["path"], nullptr);
    EXPECT_EQ(item["error"], "DOCUMENT_TEXT");
    // The detail names the field as "client" and not by the recipe's key coverRecipeName, and
    // gives the character itself, so the interface can say what has to be changed.
    EXPECT_EQ(item["detail"], (nlohmann::ordered_json{{"field", "client"}, {"character", "Ł"}}));
}

TEST(WorkflowCommand, TargetMetIsTheSizeAgainstTheRoundedTarget) {
    // A photo-like scan that lossless compression cannot bring under 100 kB.
    for (double mb : {0.1, 5.0}) {
        // A new fixture for each target gives each run its own destination and its own scripted
        // dialog.
        Workflow w;
        auto in = w.dir / "scan.pdf";
        make_scan_pdf(in, 1, 600, 600);
        Json dossier = {{"targetMb", mb}, {"quality", "lossless"}};
        w.platform->script.expect_folder(locale::dialogs().folder_title, w.dest);
        auto reply = w.call("run_workflow", run_args({in}, recipe(dossier)));
        ASSERT_TRUE(reply.ok) << reply.json;
        auto item = reply.value()["items"][0];
        auto size = item["final_size"].get<std::uint64_t>();
        // A megabyte is a million bytes here: 0.1 means 100,000 and 5.0 means 5,000,000, and a
        // size equal to the target counts as met. The expectation is worked out from the reported
        // size, so the test does not depend on how well the scan compresses.
        EXPECT_EQ(item["target_met"], static_cast<double>(size) <= mb * 1e6) << mb << " " << size;
    }
}

TEST(WorkflowCommand, RefusedBeforeTheFolderDialog) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    Json weak = recipe();
    weak["protect"] = true;
    Json marks = recipe();
    marks["watermarkSize"] = 2;
    // Json cannot carry this number: 1e400 is beyond a double's largest value, about 1.8e308. So
    // the request is built with 7 and its text is patched; the 12 characters replaced are the
    // quoted key, the colon and the digit.
    std::string beyond = run_args({a}, recipe({{"targetMb", 7}}));
    beyond.replace(beyond.find("\"targetMb\":7"), 12, "\"targetMb\":1e400");
    // No folder dialog is scripted for these cases, as each request has to be refused before one
    // is opened.
    struct Case {
        const char* name;
        std::string args;
        std::string code;
    } cases[] = {
        {"no paths", run_args({}, recipe()), "PAGE_RANGE"},
        {"201 paths", run_args(std::vector<fs::path>(201, a), recipe()), "PAGE_RANGE"},
        {"weak password", run_args({a}, weak, "abc"), "PASSWORD_POLICY"},
        {"mark options", run_args({a}, marks), "MARK_OPTIONS"},
        {"a target beyond a double's range", beyond, "DOCUMENT_OPTIONS"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.call("run_workflow", c.args).code(), c.code) << c.name;

    // While another command runs, nothing is touched, not even the cancel flag.
    h.core->busy = true;
    h.core->cancel = true;
    EXPECT_EQ(h.call("run_workflow", run_args({a}, recipe())).code(), "BUSY");
    EXPECT_EQ(h.call("stage_dossier_documents",
                     Json{{"batches", {{plan(a, {1})}}}, {"recipe", recipe()}}.dump())
                  .code(),
              "BUSY");
    EXPECT_EQ(h.call("reset_dossier").code(), "BUSY");
    EXPECT_TRUE(h.core->cancel);
    // The cancel request is answered at once even then.
    EXPECT_TRUE(h.call("cancel_workflow").ok);
    h.core->busy = false;
    EXPECT_EQ(names_in(h.dest), std::vector<std::string>{});
}

TEST(WorkflowCommand, CancelledFolderDialogRepliesNullAndKeepsThePassword) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    // Leaves a password from an earlier result waiting. Closing the dialog means that no new run
    // took place, so it must still be there afterwards.
    ASSERT_TRUE(h.core->hand_off(secure::Buffer(STRONG), a, std::nullopt));
    h.platform->script.expect_folder(locale::dialogs().folder_title, std::nullopt);
    auto reply = h.call("run_workflow", run_args({a}, recipe()));
    EXPECT_TRUE(reply.ok);
    // Giving up in the dialog is a success with the value null. This differs from a run cancelled
    // later, which replies with an object whose "cancelled" is true.
    EXPECT_EQ(reply.json, "null");
    EXPECT_TRUE(**h.core->pending.lock());
}

// ---- cancellation -----------------------------------------------------------------------

// Waits up to 60 s for the condition, polling.
template <class F>
bool eventually(F done) {
    // Uses the steady clock, so a change of the system's time cannot shorten or lengthen the wait.
    auto until = Clock::now() + std::chrono::seconds(60);
    // The condition is tried before the deadline, so one that already holds returns at once,
    // without a sleep.
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(WorkflowCommand, CancelDuringRecognitionEndsTheRunAtOnce) {
    Workflow h;
    auto scan = h.dir / "scan.pdf";
    scans::Page page;
    page.lines = {"The quick brown fox jumps over the lazy dog."};
    // Six pages give recognition enough work to be still running when the cancellation arrives
    // after the pause below.
    scans::make_scanned(scan, {page, page, page, page, page, page});
    Json r = recipe();
    r["ocr"] = true;
    r["protect"] = true;
    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    // Started in the background, because this thread has to send the cancellation while the run is
    // under way.
    auto running = h.start("run_workflow", run_args({scan}, r, STRONG));
    ASSERT_TRUE(eventually([&] { return h.saw(1, "ocr"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker is at work

    // Taken before the request, so the limit of one second covers the cancel command itself and
    // the end of the run.
    auto asked = Clock::now();
    EXPECT_TRUE(h.call("cancel_workflow").ok);
    // The bounded wait comes before get(), which would otherwise block for as long as the run
    // took.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    auto reply = running.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    auto v = reply.value();
    EXPECT_EQ(v["cancelled"], true);
    // The interrupted output is still reported, with its error set and no path, so the caller can
    // see where the run stopped.
    ASSERT_EQ(v["items"].size(), 1u);
    EXPECT_EQ(v["items"][0]["error"], "CANCELLED");
    EXPECT_EQ(v["items"][0]["path"], nullptr);
    // No output, no working folder, and no empty client folder.
    EXPECT_EQ(names_in(h.dest), std::vector<std::string>{});
    // The run asked for protection and had a password, but without a finished output there is
    // nothing for that password to belong to.
    EXPECT_FALSE(**h.core->pending.lock());
    EXPECT_FALSE(h.busy());
}

TEST(WorkflowCommand, CancelBetweenOutputsKeepsOnlyFinishedOnes) {
    Workflow h;
    std::vector<fs::path> inputs;
    for (auto name : {"a", "b", "c"})
        inputs.push_back(h.labeled(std::string(name) + ".pdf", {name}));
    Json r = recipe();
    r["numbers"] = true;
    h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    auto running = h.start("run_workflow", run_args(inputs, r));
    // The second "save" event of output 1 marks it as finished, so the cancellation falls after it
    // and before the third output is done.
    ASSERT_TRUE(eventually([&] { return h.saw(1, "save", 2); }));
    auto asked = Clock::now();
    EXPECT_TRUE(h.call("cancel_workflow").ok);
    ASSERT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    auto v = running.get().value();
    EXPECT_EQ(v["cancelled"], true);
    auto folder = h.dest / ("Dupont SA - " + h.date());
    const auto& items = v["items"];
    // The cancellation can arrive before output 2 starts or during it, so one or two items are
    // both right. The loop accepts either: an item has a finished file or the CANCELLED error.
    ASSERT_GE(items.size(), 1u);
    EXPECT_LT(items.size(), 3u);
    EXPECT_EQ(items[0]["path"], (folder / "Dossier du client Dupont SA - 001.pdf").string());
    std::vector<std::string> written;
    for (const auto& item : items) {
        if (item["path"].is_null()) {
            EXPECT_EQ(item["error"], "CANCELLED");
            continue;
        }
        written.push_back(fs::path(item["path"].get<std::string>()).filename().string());
        // A path in the reply promises a complete file, so each one is opened to show that the
        // cancellation left no half-written output.
        EXPECT_TRUE(h.core->engine.check(item["path"].get<std::string>(), ""));
    }
    // The folder has to hold the files that were reported and no others: a file on disk that the
    // reply does not mention fails here as well.
    EXPECT_EQ(names_in(folder), written);
    EXPECT_EQ(leftovers(h.dest), std::vector<std::string>{});
}

TEST(WorkflowCommand, CancelWhileTheFolderDialogIsOpen) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    auto dialog = h.platform->script.expect_folder(locale::dialogs().folder_title, h.dest);
    // Holding the dialog fixes the order: it is shown, the cancellation is sent, and just then the
    // folder is returned. Without the hold the run could start before the request.
    dialog->hold();
    auto running = h.start("run_workflow", run_args({a}, recipe()));
    ASSERT_TRUE(dialog->wait_shown());
    EXPECT_TRUE(h.call("cancel_workflow").ok);
    dialog->release();
    auto reply = running.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    // The folder was chosen, yet no item was begun. A command that cleared the cancel flag after
    // the dialog would lose the request and write the output.
    EXPECT_EQ(reply.value(), nlohmann::ordered_json::parse(R"({"items":[],"cancelled":true})"));
    EXPECT_EQ(names_in(h.dest), std::vector<std::string>{});
}

// ---- staging ----------------------------------------------------------------------------

TEST(WorkflowCommand, StagedCopiesLastUntilTheDossierIsReset) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a1", "a2"});
    auto b = h.labeled("b.pdf", {"b1"});
    // The first batch reorders the pages of one file and the second joins pages of two files, so
    // both staged documents have two pages, but for different reasons.
    auto args = Json{
        {"batches", {{plan(a, {2, 1})}, {plan(b, {1}), plan(a, {1})}}},
        {"recipe",
         recipe()}}.dump();
    auto first = h.call("stage_dossier_documents", args);
    ASSERT_TRUE(first.ok) << first.json;
    auto list = first.value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "document-001.pdf");
    EXPECT_EQ(list[0]["pages"], 2);
    EXPECT_EQ(list[1]["name"], "document-002.pdf");
    EXPECT_EQ(list[1]["pages"], 2);
    EXPECT_EQ(page_labels(list[1]["path"].get<std::string>()),
              (std::vector<std::string>{"b1", "a1"}));
    // Staging again adds a second folder and leaves the first alone, since the paths already
    // handed out may still be in use.
    ASSERT_TRUE(h.call("stage_dossier_documents", args).ok);

    auto folders = h.staging_folders();
    ASSERT_EQ(folders.size(), 2u);
    for (auto& f : folders) {
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        // Masks off the file type and keeps the nine permission bits: the owner may do everything,
        // group and others nothing.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << f;  // copies of confidential documents
    }
    // Gives the reset a result and a password to clear, so that the checks below do not pass
    // merely because both were empty from the start.
    h.core->set_result(a);
    ASSERT_TRUE(h.core->hand_off(secure::Buffer(STRONG), a, std::nullopt));

    auto reset = h.call("reset_dossier");
    EXPECT_TRUE(reset.ok);
    EXPECT_EQ(reset.json, "null");
    EXPECT_EQ(h.staging_folders(), std::vector<fs::path>{});
    EXPECT_FALSE(**h.core->pending.lock());
    EXPECT_FALSE(**h.core->last_result.lock());
    // Resetting again with nothing left to remove is a success too.
    EXPECT_EQ(h.call("reset_dossier").json, "null");
}

TEST(WorkflowCommand, FailedStagingLeavesNoFolder) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    // Two ways to fail: no batches at all, and a second batch asking for page 2 of a one-page
    // file. In the latter the first batch is valid, so whatever was staged for it has to go as
    // well.
    for (auto batches : {Json::array(), Json{{plan(a, {1})}, {plan(a, {2})}}}) {
        auto r = h.call("stage_dossier_documents",
                        Json{{"batches", batches}, {"recipe", recipe()}}.dump());
        EXPECT_EQ(r.code(), "PAGE_RANGE") << batches;
        EXPECT_EQ(h.staging_folders(), std::vector<fs::path>{});
    }
}

TEST(WorkflowCommand, QuitRemovesTheStagedCopies) {
    Workflow h;
    auto a = h.labeled("a.pdf", {"a"});
    auto args = Json{{"batches", {{plan(a, {1})}}}, {"recipe", recipe()}}.dump();
    ASSERT_TRUE(h.call("stage_dossier_documents", args).ok);
    ASSERT_EQ(h.staging_folders().size(), 1u);
    // Called directly, without the dispatcher, as it takes the core and is no command of the
    // interface.
    commands::release_staging(*h.core);
    EXPECT_EQ(h.staging_folders(), std::vector<fs::path>{});
}

TEST(WorkflowCommand, StartSweepsOnlyStagingFoldersOfEndedRuns) {
    Workflow h;
    // A process that has ended, so its id names no running program.
    pid_t child = ::fork();
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // program; a normal exit would run them a second time.
    if (child == 0) ::_exit(0);
    // The wait that follows reaps the child. Until then it stays in the process table and its id
    // would still count as running.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);

    // The process id in the name decides. The ended child's folder must go, while those of this
    // process and of process 1, which runs as long as the system does, must stay.
    auto stale = h.tmp / ("quorvane-staging-" + std::to_string(child) + "-abc123");
    auto ours = h.tmp / ("quorvane-staging-" + std::to_string(::getpid()) + "-abc123");
    auto living = h.tmp / "quorvane-staging-1-abc123";
    // Has no staging prefix, so it belongs to something else and must be left alone.
    auto other = h.tmp / "quorvane-other-abc123";
    for (auto& f : {stale, ours, living, other}) {
        fs::create_directory(f);
        write_file(f / "document-001.pdf", "copy");
    }
    // Carries the ended process's id but is a plain file, so a sweep that went by the name alone
    // would remove it.
    auto file = h.tmp / ("quorvane-staging-" + std::to_string(child) + "-file");
    write_file(file, "not a folder of ours");

    commands::sweep_stale_staging();
    EXPECT_FALSE(fs::exists(stale));
    for (auto& f : {ours, living, other, file}) EXPECT_TRUE(fs::exists(f)) << f;
}

// A staging folder of a killed run, listed in the journal of the data folder, goes at the next
// start; this run's staging is journalled and struck off again when it is released.
TEST(WorkflowCommand, StartRemovesWhatTheJournalListsAndJournalsThisRun) {
    Workflow h;
    auto data = h.dir / "data";
    fs::create_directory(data);
    h.platform->data_folder = data;
    // Lies in the destination and not in the temporary folder, and has no staging prefix, so just
    // the journal's entry can lead to it.
    auto left = h.dest / ".tmpAbC123";
    fs::create_directory(left);
    write_file(left / "001_a_protected.pdf", "confidential");
    const auto journal = data / std::string(commands::TEMPORARIES_JOURNAL);
    // A journal entry is one line: a plus sign, the letter D, the path and a line break. It is
    // written before the recovery below, which reads it.
    write_file(journal, "+D" + left.string() + "\n");

    commands::recover_after_crash(*h.platform);
    // Closes the journal when the test ends, even if an ASSERT returns early. Declared after h, it
    // is destroyed first, so the journal is closed while the fixture still exists.
    struct Close {
        ~Close() { filesystem::close_journal(); }
    } close;
    EXPECT_FALSE(fs::exists(left));
    // The entry was dealt with, so the journal is emptied and the next start does not try the same
    // folder again.
    EXPECT_EQ(fs::file_size(journal), 0u);

    auto a = h.labeled("a.pdf", {"A1"});
    auto args = Json{{"batches", {{plan(a, {1})}}}, {"recipe", recipe()}}.dump();
    ASSERT_TRUE(h.call("stage_dossier_documents", args).ok);
    ASSERT_EQ(h.staging_folders().size(), 1u);
    // The folder has to be listed while it exists, so that a run killed at this point would leave
    // a trace for the next start.
    EXPECT_NE(read_file(journal).find(h.staging_folders()[0].string()), std::string::npos);
    commands::release_staging(*h.core);
    // Empty again once the folder is released: an entry left behind would make the next start
    // remove whatever then stood at that path.
    EXPECT_EQ(fs::file_size(journal), 0u);
}

}  // namespace
