// The texts a dossier prints: composed and decomposed accents give the same pages, and a
// character the pages cannot hold is refused with the field that holds it.
#include "workflow/pipeline.hpp"

#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using errors::Code;

namespace {

// Every text of a dossier, in one normalisation form.
struct Texts {
    std::string file;  // the name of the source without a title of its own
    // The date is where counting matters: composed, "févr. 2026" is exactly 10 characters, while
    // the decomposed form has 11 code points because the accent stands alone. With a limit of 10,
    // both runs succeed only if the accent is not counted apart from its letter.
    std::string title, subtitle, client, reference, date, author, contact;  // date: 10 at most
    std::string document, category, watermark;
};

// Values follow the declaration order of Texts. All members are strings, so reordering them would
// shift the values without a compile error. The refusal cases also start from this set, so it must
// stay printable throughout.
const Texts COMPOSED = {"Relevé.pdf",
                        "Clôture été",
                        "Pièces à signer",
                        "Société Lefèvre",
                        "Réf-42",
                        "févr. 2026",
                        "Élodie Noël",
                        "Maître Dupré, Genève",
                        "Contrat signé",
                        "Impôts",
                        "CONFIDENTIEL — NE PAS DIFFUSER"};
// The same, each accent a letter followed by a combining mark, as macOS stores names.
const Texts DECOMPOSED = {"Releve\u0301.pdf",
                          "Clo\u0302ture e\u0301te\u0301",
                          "Pie\u0300ces a\u0300 signer",
                          "Socie\u0301te\u0301 Lefe\u0300vre",
                          "Re\u0301f-42",
                          "fe\u0301vr. 2026",
                          "E\u0301lodie Noe\u0308l",
                          "Mai\u0302tre Dupre\u0301, Gene\u0300ve",
                          "Contrat signe\u0301",
                          "Impo\u0302ts",
                          "CONFIDENTIEL — NE PAS DIFFUSER"};

// Two source PDFs in a temporary directory and a recipe that prints every text of a Texts. Tests
// may alter the recipe after construction, but before run(), which reads it as it then stands.
struct Dossier {
    TempDir dir;
    fs::path named;   // contents title from its file name
    fs::path titled;  // contents title of its own, and a category
    workflow::Recipe recipe;

    explicit Dossier(const Texts& t) {
        named = dir / t.file;
        titled = dir / "b.pdf";
        make_labeled_pdf(named, {"A1", "A2"});
        make_labeled_pdf(titled, {"B1"});
        recipe.merge = true;
        recipe.cover = true;
        recipe.toc = true;
        recipe.numbers = true;
        recipe.cover_title = t.title;
        recipe.cover_subtitle = t.subtitle;
        recipe.cover_include_recipe = true;
        recipe.cover_recipe_name = t.client;
        recipe.cover_author = t.author;
        recipe.watermark = t.watermark;
        auto& o = recipe.dossier;
        // Adds one page, ahead of the second document: cover 1, contents 1, first document 2,
        // divider 1 and second document 1 make the 6 pages the first test expects.
        o.dividers = true;
        o.footer = true;
        o.reference = t.reference;
        o.date = t.date;
        o.contact = t.contact;
        // a gets no title, so its contents entry falls back to the file name. Page orders count
        // from 1.
        dossier::DocumentPlan a, b;
        a.path = named.string();
        a.order = {1, 2};
        b.path = titled.string();
        b.order = {1};
        b.title = t.document;
        b.category = t.category;
        // Same order as the sources given in run(). The cases below rely on index 1 being b.pdf.
        o.documents = {a, b};
    }

    // The cancel flag is local and stays false, so a failed status here never comes from a
    // cancellation.
    errors::Status run(const fs::path& output) {
        std::atomic<bool> cancel{false};
        return workflow::process_inner(engine(), {named, titled}, recipe, "", output, cancel,
                                       workflow::Progress());
    }
};

// Every word of every page with its box, as pdftotext places it.
std::string words(const fs::path& pdf) {
    auto r = run({"/usr/bin/pdftotext", "-bbox", pdf.string(), "-"});
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_EQ(r.code, 0);
    std::istringstream in(r.out);
    std::string out;
    // Keeping only page and word lines drops the header, where document metadata could differ
    // between two files whose pages are alike.
    for (std::string line; std::getline(in, line);)
        if (line.find("<word") != std::string::npos || line.find("<page") != std::string::npos)
            out += line + "\n";
    return out;
}

}  // namespace

TEST(DossierTexts, DecomposedAccentsGiveTheSamePages) {
    Dossier composed(COMPOSED), decomposed(DECOMPOSED);
    const auto a = composed.dir / "out.pdf", b = decomposed.dir / "out.pdf";
    auto made = composed.run(a);
    ASSERT_TRUE(made) << made.error();
    made = decomposed.run(b);
    ASSERT_TRUE(made) << made.error();

    const std::string seen = words(a);
    // Compares page sizes, words and coordinates at once, so a shifted accent fails as well as a
    // wrong letter. Two empty results would also be equal, which is why the words are looked up in
    // seen afterwards.
    EXPECT_EQ(words(b), seen);
    // Cover, contents, the first document, a divider, the second.
    EXPECT_EQ(engine().pages(b, "").value_or(0), 6u);
    // Single words only, because pdftotext puts each word in its own element: "Clôture été" would
    // not be found as one string.
    for (const char* shown : {"Clôture", "Pièces", "Société", "Réf-42", "Élodie", "Genève",
                              "Relevé", "signé", "Impôts", "févr.", "CONFIDENTIEL"})
        EXPECT_NE(seen.find(shown), std::string::npos) << shown;
}

TEST(DossierTexts, AnUnsupportedCharacterNamesItsFieldAndItself) {
    using Change = std::function<void(workflow::Recipe&)>;
    struct Case {
        const char* name;
        Change change;
        Code code;
        // The field is the name the error reports, not the recipe member: cover_recipe_name is
        // reported as "client". The character is a whole UTF-8 sequence, not a byte.
        std::string field, character;
        bool names_file;  // the document it belongs to
    };
    // Unicode gives this letter no decomposition, so normalising cannot turn it into an L and a
    // mark.
    const std::string slash_l = "Ł";
    // No letter q with a tilde exists composed: still refused, with the mark itself.
    const std::string q_tilde = "Joq\u0303";
    // Texts of the cover, contents and dividers expect DOCUMENT_TEXT; the watermark and a text
    // left to the footer alone expect MARK_TEXT.
    const std::vector<Case> cases = {
        {"cover title", [](auto& r) { r.cover_title = "Dossier Łukasz"; }, Code::DOCUMENT_TEXT,
         "title", slash_l, false},
        {"subtitle", [](auto& r) { r.cover_subtitle = "Ł"; }, Code::DOCUMENT_TEXT, "subtitle",
         slash_l, false},
        {"client", [](auto& r) { r.cover_recipe_name = "Łukasz Nowak"; }, Code::DOCUMENT_TEXT,
         "client", slash_l, false},
        {"reference", [](auto& r) { r.dossier.reference = "Łódź-1"; }, Code::DOCUMENT_TEXT,
         "reference", slash_l, false},
        {"date", [](auto& r) { r.dossier.date = "Ł"; }, Code::DOCUMENT_TEXT, "date", slash_l,
         false},
        {"author", [&](auto& r) { r.cover_author = q_tilde; }, Code::DOCUMENT_TEXT, "author",
         "\u0303", false},
        {"contact", [](auto& r) { r.dossier.contact = "Łódź"; }, Code::DOCUMENT_TEXT, "contact",
         slash_l, false},
        {"document title", [](auto& r) { r.dossier.documents[1].title = "Umowa Łódź"; },
         Code::DOCUMENT_TEXT, "document", slash_l, true},
        {"divider category", [](auto& r) { r.dossier.documents[1].category = "Podatki Ł"; },
         Code::DOCUMENT_TEXT, "category", slash_l, true},
        {"divider reference, no cover",
         [](auto& r) {
             // Without the cover, the reference has to be caught on a later page, still under the
             // same code and field.
             r.cover = false;
             r.dossier.reference = "Ł";
         },
         Code::DOCUMENT_TEXT, "reference", slash_l, false},
        {"watermark", [](auto& r) { r.watermark = "POUFNE Ł"; }, Code::MARK_TEXT, "watermark",
         slash_l, false},
        {"footer date, nothing else printed",
         [](auto& r) {
             // Turns off all three kinds of added page, leaving the footer to print the date. The
             // same bad date gives DOCUMENT_TEXT in the earlier case, where the cover is on.
             r.cover = r.toc = r.dossier.dividers = false;
             r.dossier.date = "Ł";
         },
         Code::MARK_TEXT, "date", slash_l, false},
    };
    for (const auto& c : cases) {
        // A new dossier for each case keeps one change from reaching the next, and guarantees that
        // no out.pdf exists before the run.
        Dossier dossier(COMPOSED);
        c.change(dossier.recipe);
        auto made = dossier.run(dossier.dir / "out.pdf");
        // Reading error() below needs a failed status, so a run that succeeds ends the whole test
        // here, leaving the later cases unchecked.
        ASSERT_FALSE(made) << c.name;
        const auto& e = made.error();
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.field, c.field) << c.name;
        EXPECT_EQ(e.character, c.character) << c.name;
        // The file is the bare name, not the path, and is absent when the text belongs to the
        // dossier as a whole.
        EXPECT_EQ(e.file, c.names_file ? std::optional<std::string>("b.pdf") : std::nullopt)
            << c.name;
        EXPECT_FALSE(fs::exists(dossier.dir / "out.pdf")) << c.name;
    }

    // A title taken from the file's name names the file name, and the file.
    TempDir dir;
    auto named = dir / "Umowa Łódź.pdf";
    make_labeled_pdf(named, {"x"});
    workflow::Recipe r;
    // Contents alone, with no document plan, so the title can only come from the file name.
    r.toc = true;
    std::atomic<bool> cancel{false};
    auto made = workflow::process_inner(engine(), {named}, r, "", dir / "out.pdf", cancel, {});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, Code::DOCUMENT_TEXT);
    EXPECT_EQ(made.error().field, "file_name");
    EXPECT_EQ(made.error().character, slash_l);
    EXPECT_EQ(made.error().file, "Umowa Łódź.pdf");
    // Pins the exact JSON: key order, no spaces, and accented letters written as UTF-8 rather than
    // escaped.
    EXPECT_EQ(
        errors::json_text(made.error()),
        R"({"code":"DOCUMENT_TEXT","file":"Umowa Łódź.pdf","field":"file_name","character":"Ł"})");
}
