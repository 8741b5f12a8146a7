// A source with a mask on page 1 whose page 1 is removed, or split off, with and without a
// contents page: nothing of page 1 reaches an output through what page 2 keeps, and page 2
// keeps its own text, fields and values.
#include "workflow/masked_source.hpp"
#include "workflow/dossier.hpp"
#include "workflow/masked_programs.hpp"
#include "workflow/pipeline.hpp"

#include "base/digest.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;

namespace {

using Handle = QPDFObjectHandle;

Handle parse(const std::string& text) {
    return Handle::parse(text);
}

// A two-page source: page 1 says "Page 1" and page 2 "Page 2", both with the font /F1.
struct Source {
    QPDF pdf;
    // One indirect object used by both pages, so a document always has something that the two of
    // them rightly share.
    Handle font;
    Handle first;
    Handle second;

    // Leaves a valid document at once; a carrier then changes the pages through first and second
    // before write() is called.
    Source() {
        pdf.emptyPDF();
        font =
            pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        QPDFPageDocumentHelper pages(pdf);
        for (const char* label : {"Page 1", "Page 2"}) {
            auto page = parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
            // Each page gets a resources dictionary of its own here. A carrier that wants the
            // pages to share one has to replace them itself.
            page.replaceKey("/Resources", fonts());
            page.replaceKey("/Contents", pdf.newStream(std::string("BT /F1 12 Tf 72 760 Td (") +
                                                       label + ") Tj ET"));
            pages.addPage(pdf.makeIndirectObject(page), false);
        }
        // The handles are read back from the page tree, so keys set through them land in the pages
        // that are written.
        auto all = pages.getAllPages();
        first = all[0].getObjectHandle();
        second = all[1].getObjectHandle();
    }

    Handle fonts() {
        // Built anew on each call: adding a key to one result does not show in another, and only
        // the font object is common to them.
        auto fonts = Handle::newDictionary();
        fonts.replaceKey("/F1", font);
        auto resources = Handle::newDictionary();
        resources.replaceKey("/Font", fonts);
        return resources;
    }
    // A form showing `text` in /F1, with its own resources unless given others.
    Handle text_form(const std::string& text, Handle resources = Handle::newNull()) {
        // The text is placed in a PDF string as it is, so parentheses that do not pair up and
        // backslashes must come already escaped.
        auto form = pdf.newStream("BT /F1 10 Tf 2 2 Td (" + text + ") Tj ET");
        auto dict = form.getDict();
        dict.replaceKey("/Type", Handle::newName("/XObject"));
        dict.replaceKey("/Subtype", Handle::newName("/Form"));
        dict.replaceKey("/BBox", parse("[0 0 200 20]"));
        dict.replaceKey("/Resources", resources.isNull() ? fonts() : resources);
        return form;
    }
    Handle annotate(Handle page, Handle annotation) {
        // Made indirect before anything refers to it. The handle returned is therefore the very
        // object in /Annots, and keys that a caller sets on it later reach the file.
        annotation = pdf.makeIndirectObject(annotation);
        annotation.replaceKey("/P", page);
        if (!page.hasKey("/Annots")) page.replaceKey("/Annots", Handle::newArray());
        page.getKey("/Annots").appendItem(annotation);
        return annotation;
    }
    // A text field merged with its widget on `page`, showing its value.
    Handle field(Handle page, const std::string& name, const std::string& value) {
        // The field is put on the page only. The caller must also add it to the form's /Fields, or
        // under a parent that is listed there.
        auto widget = annotate(page, parse("<< /Type /Annot /Subtype /Widget /FT /Tx /T (" + name +
                                           ") /V (" + value + ") /Rect [72 600 272 620] /F 4 >>"));
        auto appearance = Handle::newDictionary();
        appearance.replaceKey("/N", text_form(value));
        widget.replaceKey("/AP", appearance);
        return widget;
    }
    // Page 1's resources, shared with page 2 where a carrier says so: its font and a form
    // with its secret, which page 1 paints.
    Handle secret_resources() {
        auto shared = pdf.makeIndirectObject(fonts());
        auto forms = Handle::newDictionary();
        forms.replaceKey("/Fm1", text_form("SECRETFORM"));
        shared.replaceKey("/XObject", forms);
        // This replaces page 1's resources as a whole, so whatever was placed there before is lost
        // to the page. Call it first and add to the dictionary it returns.
        first.replaceKey("/Resources", shared);
        add_content(first, "q 1 0 0 1 72 700 cm /Fm1 Do Q");
        return shared;
    }
    // A tiling pattern of squares whose resources are `resources`.
    Handle tile(Handle resources) {
        // The tile's content uses none of its resources. Whatever they hold of page 1 is reachable
        // from page 2 but never painted there, so it can go without changing the drawing.
        auto tile = pdf.newStream("0 0 5 5 re f");
        auto dict = tile.getDict();
        for (auto [key, value] : {std::pair{"/Type", "/Pattern"},
                                  {"/PatternType", "1"},
                                  {"/PaintType", "1"},
                                  {"/TilingType", "1"},
                                  {"/BBox", "[0 0 10 10]"},
                                  {"/XStep", "10"},
                                  {"/YStep", "10"}})
            dict.replaceKey(key, parse(value));
        dict.replaceKey("/Resources", resources);
        return tile;
    }
    // Adds `value` under `kind` and `name` to page 2's resources, its own.
    void give_second(const char* kind, const char* name, Handle value) {
        // Writes into whatever dictionary page 2 has at this moment. If a carrier has made both
        // pages share one, page 1 gets the entry too.
        auto resources = second.getKey("/Resources");
        if (!resources.getKey(kind).isDictionary())
            resources.replaceKey(kind, Handle::newDictionary());
        resources.getKey(kind).replaceKey(name, value);
    }
    Handle embedded(const std::string& text) {
        auto body = pdf.newStream(text);
        body.getDict().replaceKey("/Type", Handle::newName("/EmbeddedFile"));
        return body;
    }
    Handle note_on_first(const std::string& text) {
        return annotate(first, parse("<< /Type /Annot /Subtype /Text /Rect [0 0 20 20] "
                                     "/Contents (" +
                                     text + ") >>"));
    }
    Handle form() {
        // The form is created on the first call and returned on later ones, so several fields end
        // up in the same /Fields array.
        auto root = pdf.getRoot();
        if (!root.hasKey("/AcroForm"))
            root.replaceKey("/AcroForm", parse("<< /Fields [] /DA (/F1 0 Tf 0 g) >>"));
        return root.getKey("/AcroForm");
    }
    void add_content(Handle page, const std::string& more) {
        // Expects /Contents to be a single stream. It is decoded, extended and stored again
        // without a filter, and the newline keeps the last old token apart from the first new one.
        auto content = page.getKey("/Contents");
        auto data = content.getStreamData(qpdf_dl_all);
        std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        content.replaceStreamData(text + "\n" + more, Handle::newNull(), Handle::newNull());
    }
    // How page 2 sets the font it shows its text in: by name, before painting a form that
    // shows the text, or through a graphics state.
    enum class Sets { name, painter, state };
    // The codes of a font: one byte, two (Identity), or, by an embedded CMap, one byte for
    // some glyphs and two for the others.
    enum class Codes { one, two, mixed };
    // A first byte from 00 to 7F is a code by itself; from 80 on it takes a second byte with it.
    // The same text goes into the map to Unicode and into the font's own CMap, so both cut a
    // string into codes alike.
    static constexpr const char* MIXED_SPACE =
        "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n";
    // A font as a subset writer makes it, its codes numbered by first use: page 1 shows
    // "SECRET" in it first, then page 2 "KEPT".
    Handle first_use_font(Codes codes, Sets sets = Sets::name) {
        const bool composite = codes != Codes::one;
        // The order of first use: SECRET brings S, E, C, R and T, and KEPT then adds K and P.
        // Codes run from 1 to 7 in that order, so a font that is kept whole spells out how page
        // 1's word begins.
        const std::string letters = "SECRTKP";
        std::string map = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
        map += codes == Codes::one   ? "1 begincodespacerange <00> <FF> endcodespacerange\n"
               : codes == Codes::two ? "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                                     : MIXED_SPACE;
        map += std::to_string(letters.size()) + " beginbfchar\n";
        // Gives the hexadecimal code of the letter at an index. E, at index 1, is 02 with one byte
        // and 0002 with two. With mixed codes the odd indexes take two bytes and the even ones a
        // single byte, so E is 8002 and S is 01.
        auto code = [&](std::size_t i) {
            char buf[24];
            if (codes == Codes::mixed && i % 2)
                std::snprintf(buf, sizeof buf, "80%02zX", i + 1);
            else
                std::snprintf(buf, sizeof buf, codes == Codes::two ? "%04zX" : "%02zX", i + 1);
            return std::string(buf);
        };
        for (std::size_t i = 0; i < letters.size(); ++i) {
            char buf[8];
            // The right side of each pair is the letter's UTF-16 value, so S becomes <0053>.
            std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(letters[i]));
            map += "<" + code(i) + "> <" + buf + ">\n";
        }
        map += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
        Handle made;
        if (composite) {
            // Identity-H takes the two bytes of a code as the CID itself, so code 0006 is CID 6.
            // Only the mixed kind replaces this encoding below.
            made = pdf.makeIndirectObject(
                parse("<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding "
                      "/Identity-H >>"));
            // The widths are given in two runs, CIDs 1 to 5 and then 6 and 7, and are those the
            // simple font lists further down. A cut that loses or shifts a width therefore moves
            // the letters page 2 draws.
            auto cid = pdf.makeIndirectObject(parse(
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica /CIDSystemInfo << "
                "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /W [1 [667 "
                "556 722 722 611] 6 [667 667]] /FontDescriptor << /Type /FontDescriptor "
                "/FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                "/Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 >> >>"));
            cid.getKey("/FontDescriptor").replaceKey("/CIDSet", pdf.newStream("\xFE"));
            made.replaceKey("/DescendantFonts", Handle::newArray({cid}));
            if (codes == Codes::mixed) {
                // Both ranges start at CID 0, so 02 and 8002 would both mean CID 2. E is written
                // as 8002 and gets CID 2, which keeps the widths right although its code is far
                // from 2.
                auto cmap = pdf.newStream(
                    std::string("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                                "/Supplement 0 >> def /CMapName /Mixed def /CMapType 1 def\n") +
                    MIXED_SPACE +
                    "2 begincidrange <00> <7F> 0 <8000> <807F> 0 endcidrange\n"
                    "endcmap CMapName currentdict /CMap defineresource pop end end\n");
                cmap.getDict().replaceKey("/Type", Handle::newName("/CMap"));
                cmap.getDict().replaceKey("/CMapName", Handle::newName("/Mixed"));
                cmap.getDict().replaceKey("/CIDSystemInfo",
                                          parse("<< /Registry (Adobe) /Ordering (Identity) "
                                                "/Supplement 0 >>"));
                made.replaceKey("/Encoding", cmap);
            }
        } else {
            // The simple font names its glyphs in code order twice, in /Differences and in
            // /CharSet, so both tell of page 1's letters besides the map to Unicode.
            made = pdf.makeIndirectObject(parse(
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 1 /LastChar 7 "
                "/Widths [667 556 722 722 611 667 667] /Encoding << /Differences [1 /S /E /C /R "
                "/T /K /P] >> /FontDescriptor << /Type /FontDescriptor /FontName /Helvetica "
                "/Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 718 /Descent -207 "
                "/CapHeight 718 /StemV 88 /CharSet (/S/E/C/R/T/K/P) >> >>"));
        }
        made.replaceKey("/ToUnicode", pdf.newStream(map));
        // Only page 1 gets the font by name here. A carrier puts the font returned into page 2's
        // resources itself, under a name of its choice.
        first.getKey("/Resources").getKey("/Font").replaceKey("/C1", made);
        auto shown = [&](const std::string& word) {
            std::string out = "<";
            // Works only for words made of the seven letters above, as find() would give no valid
            // index for another.
            for (char c : word) out += code(letters.find(c));
            return out + ">";
        };
        // With one-byte codes this shows <010203040205>, the second E using the code of the first.
        add_content(first, "BT /C1 12 Tf 72 700 Td " + shown("SECRET") + " Tj ET");
        // KEPT is split into two strings with a spacing number between them: <0602> and <0705>
        // with one-byte codes. The codes in use have to be collected from inside the array of a
        // TJ, not only from a plain string.
        auto text = "BT 72 700 Td [" + shown("KE") + " -20 " + shown("PT") + "] TJ ET";
        if (sets == Sets::name) {
            add_content(second, "/C1 12 Tf " + text);
        } else if (sets == Sets::painter) {
            // This form sets no font and has no resources, so it draws in the font in force when
            // page 2 paints it. Its box covers the whole page because the text starts at 72 700,
            // far outside the small box text_form gives.
            auto form = text_form("", Handle::newNull());
            form.replaceStreamData(text, Handle::newNull(), Handle::newNull());
            form.getDict().removeKey("/Resources");
            form.getDict().replaceKey("/BBox", parse("[0 0 595 842]"));
            give_second("/XObject", "/Fm9", form);
            add_content(second, "q /C1 12 Tf /Fm9 Do Q");
        } else {
            // The parser cannot name an object of this document, so a null holds the place until
            // the font is put in. Page 2's content then never mentions the font, only the state.
            auto state = parse("<< /Type /ExtGState /Font [null 12] >>");
            state.getKey("/Font").setArrayItem(0, made);
            give_second("/ExtGState", "/GS9", pdf.makeIndirectObject(state));
            add_content(second, "q /GS9 gs " + text + " Q");
        }
        return made;
    }
    // `n` layers listed in the catalog, all on but the first page's own (the first) and the
    // last, each of page 1 named with its secret.
    std::vector<Handle> layers(int n) {
        // For n = 3 the names are SECRETLAYER, KEPTLAYER1 and KEPTLAYER2, with the last one off.
        // Carriers pick them by index: 0 belongs to page 1, 1 is on and 2 is off. With n = 2 index
        // 1 is the last and therefore off.
        std::vector<Handle> out;
        for (int i = 0; i < n; ++i)
            out.push_back(pdf.makeIndirectObject(
                parse(i == 0 ? "<< /Type /OCG /Name (SECRETLAYER) >>"
                             : "<< /Type /OCG /Name (KEPTLAYER" + std::to_string(i) + ") >>")));
        auto properties = Handle::newDictionary();
        properties.replaceKey("/OCGs", Handle::newArray(out));
        auto config = Handle::newDictionary();
        config.replaceKey("/Order", Handle::newArray(out));
        config.replaceKey("/OFF", Handle::newArray({out.back()}));
        properties.replaceKey("/D", config);
        pdf.getRoot().replaceKey("/OCProperties", properties);
        auto own = Handle::newDictionary();
        own.replaceKey("/oc0", out[0]);
        // Sets /Properties as a whole in page 1's current resources, so a carrier that shares
        // those resources shares the secret layer with them.
        first.getKey("/Resources").replaceKey("/Properties", own);
        add_content(first, "/OC /oc0 BDC BT /F1 12 Tf 72 700 Td (SECRETMARKED) Tj ET EMC");
        return out;
    }
    // Page 2 shows `text` in the optional content `name`, marked by `membership`.
    void mark_second(const char* name, Handle membership, const std::string& text) {
        // The name is given with its slash, as it serves both as the key in the resources and as
        // the operand in the content. Besides the text a blue box is drawn, so a wrong visibility
        // shows in the pixels as well.
        give_second("/Properties", name, membership);
        add_content(second, std::string("/OC ") + name + " BDC BT /F1 24 Tf 72 400 Td (" + text +
                                ") Tj ET 0 0 1 rg 72 300 200 80 re f EMC");
    }
    // A button field `name` with `own` keys, one widget on each page with the on state
    // `states` gives it, showing the state `shown` gives it.
    void buttons(const std::string& name, const std::string& own,
                 const std::vector<std::string>& states, const std::vector<std::string>& shown) {
        // The field holds the name and the value, and the widgets are its kids, tied to it by
        // /Parent. Cutting page 1 therefore leaves a field with one kid whose values may still
        // speak of the other.
        auto field = pdf.makeIndirectObject(parse("<< /FT /Btn /T (" + name + ") " + own + " >>"));
        auto kids = Handle::newArray();
        int i = 0;
        for (auto page : {first, second}) {
            // Both lists are read by page, so they need two entries each: the first for page 1's
            // widget and the second for page 2's.
            auto state = states[static_cast<std::size_t>(i)];
            auto widget = annotate(page, parse("<< /Type /Annot /Subtype /Widget /F 4 /Rect [72 " +
                                               std::to_string(600 - 40 * i) + " 92 " +
                                               std::to_string(620 - 40 * i) + "] >>"));
            auto on = pdf.newStream("0 0 1 rg 0 0 20 20 re f");
            auto off = pdf.newStream("0 0 0 RG 0.5 0.5 19 19 re S");
            auto map = Handle::newDictionary();
            // Each widget knows two appearances, its own on state and /Off. /AS picks the one that
            // is drawn, which need not agree with the field's value.
            for (auto [key, form] : {std::pair{state, on}, std::pair{std::string("/Off"), off}}) {
                auto dict = form.getDict();
                dict.replaceKey("/Type", Handle::newName("/XObject"));
                dict.replaceKey("/Subtype", Handle::newName("/Form"));
                dict.replaceKey("/BBox", parse("[0 0 20 20]"));
                map.replaceKey(key, form);
            }
            widget.replaceKey("/AP", Handle::newDictionary());
            widget.getKey("/AP").replaceKey("/N", map);
            widget.replaceKey("/AS", Handle::newName(shown[static_cast<std::size_t>(i)]));
            widget.replaceKey("/Parent", field);
            kids.appendItem(widget);
            ++i;
        }
        field.replaceKey("/Kids", kids);
        form().getKey("/Fields").appendItem(field);
    }
    void write(const fs::path& path) {
        QPDFWriter w(pdf, path.c_str());
        w.setStaticID(true);
        w.write();
    }
};

// Every font's map to Unicode and differences read in code order, as their letters: a font
// that numbers its codes by first use spells there what the document showed first.
std::string code_order(const fs::path& path) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::string out;
    // The right side must have exactly four digits. That passes over a codespace line such as <00>
    // <FF>, while <0000> <FFFF> does match but is dropped below, FFFF being no capital letter.
    static const std::regex pair("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]{4})>");
    for (auto object : pdf.getAllObjects()) {
        if (!object.isDictionary() || object.isStream()) continue;
        auto unicode = object.getKey("/ToUnicode");
        if (unicode.isStream()) {
            auto data = unicode.getStreamData(qpdf_dl_all);
            std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            // Sorted by the number of the code, whatever its length. The uncut mixed font reads
            // SCTPERK, since S, C, T and P have the codes 1, 3, 5 and 7 and E, R and K come after
            // them from 8002 on. What is left for KEPT reads TPEK.
            std::map<unsigned long, char> letters;
            for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
                auto letter = std::stoul((*it)[2].str(), nullptr, 16);
                if (letter >= 'A' && letter <= 'Z')
                    letters[std::stoul((*it)[1].str(), nullptr, 16)] = static_cast<char>(letter);
            }
            out += "\nto unicode: ";
            for (auto [code, letter] : letters) out += letter;
        }
        auto encoding = object.getKey("/Encoding");
        if (encoding.isDictionary() && encoding.getKey("/Differences").isArray()) {
            out += "\ndifferences: ";
            // A name of size 2 is the slash and one letter, so the starting number and names like
            // /space are passed over. The order is that of the array.
            for (auto item : encoding.getKey("/Differences").aitems())
                if (item.isName() && item.getName().size() == 2) out += item.getName().substr(1);
        }
    }
    return out;
}

std::string page_text(const fs::path& path, int page) {
    std::string out;
    // The command goes through a shell, so the path is quoted, and it must not hold a single quote
    // itself.
    auto command = "pdftotext -q -f " + std::to_string(page) + " -l " + std::to_string(page) +
                   " '" + path.string() + "' -";
    if (FILE* text = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, text)) > 0;)
            out.append(chunk, n);
        ::pclose(text);
    }
    return out;
}

// Every word of a file: qpdf's QDF form with every stream decoded, its text, and its fonts'
// codes in order.
std::string words_of(const fs::path& path) {
    auto qdf = path;
    qdf += ".qdf";
    // Object streams are undone as well as compression, since a string inside one of them would
    // not be found by a search of the bytes.
    std::string command = "'" + qpdf_program().string() +
                          "' --qdf --object-streams=disable --decode-level=all '" + path.string() +
                          "' '" + qdf.string() + "'";
    int status = std::system(command.c_str());
    // Exit code 3 is how qpdf reports that it wrote the file but had warnings, which some of the
    // odd sources may well cause. A real failure is recorded here, with the command to repeat it.
    EXPECT_TRUE(status == 0 || WEXITSTATUS(status) == 3) << command;
    std::string all = read_file(qdf);
    fs::remove(qdf);
    // Text split over several strings or written in a font's own codes is not readable in the QDF
    // form, so the extracted text is added to it.
    command = "pdftotext -q '" + path.string() + "' -";
    if (FILE* text = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, text)) > 0;)
            all.append(chunk, n);
        ::pclose(text);
    }
    // Added last, with the labels that the carriers name in kept and gone, such as "to unicode:
    // ETKP".
    return all + code_order(path);
}

// One way in which something of page 1 hangs on to page 2. The test builds a source from it and
// then looks for plain words, in both directions: kept must survive on every road and gone must
// not.
struct Carrier {
    // Shown when a check fails, and also used by later tests, which pick carriers by how their
    // label starts. Rewording "a field's kid", "layers", "named destinations" or "a radio group"
    // would leave those tests without their source.
    std::string label;
    // Adds the carrier; every word of page 1 holds "SECRET", page 2's own hold "KEPT".
    std::function<void(Source&)> add;
    // Looked for in the words of the output file, so an entry can be a PDF string with its
    // parentheses, a name with its slash, or a phrase of code_order.
    std::vector<std::string> kept;
    // Whether page 2 is drawn as before: not when an annotation it shows must go.
    bool drawn_same = true;
    // What the source holds of page 1 that spells no "SECRET" and must go as well.
    std::vector<std::string> gone = {};
};

// A new carrier needs SECRET somewhere in what it adds, in a form words_of can read, because the
// test first checks that its source holds the word.
std::vector<Carrier> carriers() {
    return {
        {"a field's kid on page 1 beside a sibling on page 2",
         [](Source& s) {
             auto parent = s.pdf.makeIndirectObject(parse("<< /T (client) >>"));
             auto kids = Handle::newArray();
             // Two fields on different pages under one parent, which alone is listed in the form.
             // The parent must stay for the sake of page 2's field but let go of the other kid.
             for (auto [page, name, value] : {std::tuple{s.first, "ssn", "SECRETSSN"},
                                              std::tuple{s.second, "name", "KEPTNAME"}}) {
                 auto kid = s.field(page, name, value);
                 kid.replaceKey("/Parent", parent);
                 kids.appendItem(kid);
             }
             parent.replaceKey("/Kids", kids);
             s.form().getKey("/Fields").appendItem(parent);
         },
         {"(KEPTNAME)", "(name)", "(client)"}},
        {"XFA beside a field that stays",
         [](Source& s) {
             s.form().getKey("/Fields").appendItem(s.field(s.second, "total", "KEPTTOTAL"));
             // One stream holds the values of the whole form, those of page 1 included, so it
             // cannot stay as it is just because a field of page 2 does.
             auto xfa = s.pdf.newStream(
                 "<xfa:datasets><ssn>SECRETXFA</ssn><total>KEPT</total></xfa:datasets>");
             s.form().replaceKey("/XFA", xfa);
         },
         {"(KEPTTOTAL)"}},
        {"a reply on page 2 to a note on page 1",
         [](Source& s) {
             auto note = s.annotate(s.first, parse("<< /Type /Annot /Subtype /Text /Rect [0 0 "
                                                   "20 20] /Contents (SECRETNOTE) >>"));
             auto reply = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Text /Rect [0 "
                                                     "0 20 20] /Contents (KEPTREPLY) /RT /R >>"));
             // The reply points at the note it answers, and the note points at page 1 through /P,
             // so one key on a kept annotation leads to all of the page.
             reply.replaceKey("/IRT", note);
         },
         {"KEPTREPLY"}},
        {"a popup on page 2 of a note on page 1",
         [](Source& s) {
             auto note = s.annotate(s.first, parse("<< /Type /Annot /Subtype /Text /Rect [0 0 "
                                                   "20 20] /Contents (SECRETPOPUP) >>"));
             auto popup =
                 s.annotate(s.second, parse("<< /Type /Annot /Subtype /Popup /Rect [0 0 90 90] "
                                            "/Open true >>"));
             // The two refer to each other, and the popup shows the text of its note. The second
             // note below is there to see that page 2's other annotations stay.
             popup.replaceKey("/Parent", note);
             note.replaceKey("/Popup", popup);
             s.annotate(s.second, parse("<< /Type /Annot /Subtype /Text /Rect [30 0 50 20] "
                                        "/Contents (KEPTNOTE) >>"));
         },
         {"KEPTNOTE"}},
        {"a stamp on page 2 drawn with the resources page 1 shares",
         [](Source& s) {
             auto shared = s.pdf.makeIndirectObject(s.fonts());
             auto forms = Handle::newDictionary();
             forms.replaceKey("/Fm1", s.text_form("SECRETFORM"));
             shared.replaceKey("/XObject", forms);
             s.first.replaceKey("/Resources", shared);
             // Page 2 itself draws with nothing but /F1 from this dictionary. The form is there
             // only for page 1, yet both page 2 and its stamp name the dictionary that holds it.
             s.second.replaceKey("/Resources", shared);
             s.add_content(s.first, "q 1 0 0 1 72 700 cm /Fm1 Do Q");
             auto stamp = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Stamp /Rect "
                                                     "[72 500 272 520] >>"));
             auto appearance = Handle::newDictionary();
             appearance.replaceKey("/N", s.text_form("KEPTSTAMP", shared));
             stamp.replaceKey("/AP", appearance);
         },
         {"KEPTSTAMP"}},
        {"layers of both pages",
         [](Source& s) {
             auto mine = s.pdf.makeIndirectObject(parse("<< /Type /OCG /Name (SECRETLAYER) >>"));
             // The kept layer carries a secret of its own in its usage, so it is not enough to
             // drop page 1's layer: the one that stays has to be stripped too.
             auto theirs = s.pdf.makeIndirectObject(
                 parse("<< /Type /OCG /Name (KEPTLAYER) /Usage << /CreatorInfo << /Creator "
                       "(SECRETCREATOR) >> >> >>"));
             for (auto [page, layer] : {std::pair{s.first, mine}, std::pair{s.second, theirs}}) {
                 auto properties = Handle::newDictionary();
                 // Both pages use the name /oc1, each for a different layer, so the name alone
                 // does not tell which layer is in use.
                 properties.replaceKey("/oc1", layer);
                 page.getKey("/Resources").replaceKey("/Properties", properties);
                 s.add_content(page, "/OC /oc1 BDC 0 0 10 10 re f EMC");
             }
             auto all = Handle::newArray({mine, theirs});
             auto config = parse("<< /Name (SECRETCONFIG) >>");
             // /Order mixes a text label with a nested list of layers. The label is plain text
             // that no page refers to.
             config.replaceKey("/Order", Handle::newArray({Handle::newString("SECRETLABEL"),
                                                           Handle::newArray({mine, theirs})}));
             config.replaceKey("/OFF", Handle::newArray({theirs}));
             auto properties = Handle::newDictionary();
             properties.replaceKey("/OCGs", all);
             properties.replaceKey("/D", config);
             s.pdf.getRoot().replaceKey("/OCProperties", properties);
         },
         {"(KEPTLAYER)"}},
        {"a thread through both pages",
         [](Source& s) {
             auto thread =
                 s.pdf.makeIndirectObject(parse("<< /Type /Thread /I << /Title (SECRETTHREAD) "
                                                ">> >>"));
             auto one = s.pdf.makeIndirectObject(parse("<< /Type /Bead /R [0 0 99 99] >>"));
             auto two = s.pdf.makeIndirectObject(parse("<< /Type /Bead /R [0 0 99 99] >>"));
             // The beads form a ring. With only two of them the next and the previous are the same
             // bead, so page 2's bead leads to page 1's by both keys, and to the thread's title by
             // /T.
             for (auto [bead, page, next] :
                  {std::tuple{one, s.first, two}, std::tuple{two, s.second, one}}) {
                 bead.replaceKey("/T", thread);
                 bead.replaceKey("/P", page);
                 bead.replaceKey("/N", next);
                 bead.replaceKey("/V", next);
                 page.replaceKey("/B", Handle::newArray({bead}));
             }
             thread.replaceKey("/F", one);
             s.pdf.getRoot().replaceKey("/Threads", Handle::newArray({thread}));
         },
         {}},
        {"named destinations in page 2's links",
         [](Source& s) {
             auto names = Handle::newArray();
             // A name tree has to be in order, and SECRETDEST comes before SECRETGONE. The names
             // are secret while the first of their targets is page 2, so the link must survive
             // without its name.
             names.appendItem(Handle::newString("SECRETDEST"));
             names.appendItem(Handle::newArray({s.second, Handle::newName("/Fit")}));
             names.appendItem(Handle::newString("SECRETGONE"));
             names.appendItem(Handle::newArray({s.first, Handle::newName("/Fit")}));
             auto tree = Handle::newDictionary();
             tree.replaceKey("/Names", names);
             auto dests = Handle::newDictionary();
             dests.replaceKey("/Dests", tree);
             s.pdf.getRoot().replaceKey("/Names", dests);
             // The older form of named destinations, a dictionary in the catalog keyed by name.
             // Its page is put in afterwards, in place of the null.
             s.pdf.getRoot().replaceKey("/Dests", parse("<< /SECRETOLD [null /Fit] >>"));
             s.pdf.getRoot().getKey("/Dests").getKey("/SECRETOLD").setArrayItem(0, s.second);
             // Four ways to name a destination: a string, an action, a name of the older kind, and
             // an action followed by another. Only the second leads to page 1; the last must also
             // keep the web address that follows it.
             for (const char* link :
                  {"/Dest (SECRETDEST)", "/A << /S /GoTo /D (SECRETGONE) >>", "/Dest /SECRETOLD",
                   "/A << /S /GoTo /D (SECRETDEST) /Next << /S /URI "
                   "/URI (https://kept.example/KEPTURI) >> >>"})
                 s.annotate(s.second, parse(std::string("<< /Type /Annot /Subtype /Link /Rect "
                                                        "[0 0 50 50] ") +
                                            link + " >>"));
         },
         {"KEPTURI", "/Fit"}},
        {"the catalog's base address, language and collection",
         [](Source& s) {
             // These hang on the catalog and not on any page, so following what page 2 refers to
             // would never come across them.
             auto root = s.pdf.getRoot();
             root.replaceKey("/URI", parse("<< /Base (https://SECRETBASE.example/) >>"));
             root.replaceKey("/Lang", Handle::newString("SECRETLANG"));
             root.replaceKey("/Collection", parse("<< /Type /Collection /D (SECRETCOLLECTION) "
                                                  "/Schema << /n << /N (SECRETSCHEMA) >> >> >>"));
         },
         {}},
        {"a tiling pattern on page 2 whose resources are page 1's",
         [](Source& s) {
             // Page 2 fills a box with the pattern, so the pattern has to stay while the form in
             // its resources, which it does not paint, must not.
             s.give_second("/Pattern", "/P1", s.tile(s.secret_resources()));
             s.add_content(s.second, "/Pattern cs /P1 scn 72 400 100 100 re f");
         },
         {}},
        {"a Type 3 font on page 2 whose resources are page 1's",
         [](Source& s) {
             auto font = s.pdf.makeIndirectObject(
                 parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 "
                       "0 0.1 0 0] /FirstChar 65 /LastChar 65 /Widths [10] /Encoding << "
                       "/Differences [65 /a] >> >>"));
             // The one glyph is a plain square and uses no resources. Page 2 shows it three times,
             // so the font must stay while page 1's form behind its resources goes.
             auto glyphs = Handle::newDictionary();
             glyphs.replaceKey("/a", s.pdf.newStream("10 0 d0 0 0 10 10 re f"));
             font.replaceKey("/CharProcs", glyphs);
             font.replaceKey("/Resources", s.secret_resources());
             s.give_second("/Font", "/T3", font);
             s.add_content(s.second, "BT /T3 24 Tf 72 300 Td (AAA) Tj ET");
         },
         {}},
        {"a soft mask on page 2 whose group has page 1's resources",
         [](Source& s) {
             // The group is an even grey that halves what is painted under it. If the mask were
             // lost along with its resources, the blue box would come out at full strength and the
             // pixels would differ.
             auto group = s.pdf.newStream("0.5 g 0 0 595 842 re f");
             auto dict = group.getDict();
             dict.replaceKey("/Type", Handle::newName("/XObject"));
             dict.replaceKey("/Subtype", Handle::newName("/Form"));
             dict.replaceKey("/BBox", parse("[0 0 595 842]"));
             dict.replaceKey("/Group", parse("<< /S /Transparency /CS /DeviceGray >>"));
             dict.replaceKey("/Resources", s.secret_resources());
             auto state = parse("<< /Type /ExtGState /SMask << /S /Luminosity >> >>");
             state.getKey("/SMask").replaceKey("/G", group);
             s.give_second("/ExtGState", "/G1", s.pdf.makeIndirectObject(state));
             s.add_content(s.second, "q /G1 gs 0 0 1 rg 72 200 200 50 re f Q");
         },
         {}},
        {"a stamp on page 2 painting a pattern with page 1's resources",
         [](Source& s) {
             // One step deeper than the pattern above: the stamp's appearance has harmless
             // resources, but the pattern in them has page 1's.
             auto patterns = s.fonts();
             patterns.replaceKey("/Pattern", Handle::newDictionary());
             patterns.getKey("/Pattern").replaceKey("/P1", s.tile(s.secret_resources()));
             auto appearance = s.text_form("KEPTSTAMP", patterns);
             appearance.replaceStreamData(
                 "/Pattern cs /P1 scn 0 0 200 20 re f BT /F1 10 Tf 2 2 Td (KEPTSTAMP) Tj ET",
                 Handle::newNull(), Handle::newNull());
             auto stamp = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Stamp /Rect "
                                                     "[72 500 272 520] >>"));
             stamp.replaceKey("/AP", Handle::newDictionary());
             stamp.getKey("/AP").replaceKey("/N", appearance);
         },
         {"KEPTSTAMP"}},
        {"a name page 2 uses as a font that page 1 paints as a form",
         [](Source& s) {
             auto shared = s.pdf.makeIndirectObject(s.fonts());
             // One name stands for a font and for a form in the same dictionary. Page 2 sets it
             // with Tf and never paints it with Do, so the kind of use decides which of the two is
             // kept.
             shared.getKey("/Font").replaceKey("/X1", s.font);
             auto forms = Handle::newDictionary();
             forms.replaceKey("/X1", s.text_form("SECRETKIND"));
             shared.replaceKey("/XObject", forms);
             s.first.replaceKey("/Resources", shared);
             s.second.replaceKey("/Resources", shared);
             s.add_content(s.first, "q 1 0 0 1 72 700 cm /X1 Do Q");
             s.add_content(s.second, "BT /X1 12 Tf 72 300 Td (KEPTKIND) Tj ET");
         },
         {"KEPTKIND"}},
        {"a stray token on page 2 and in a form it paints, resources shared with page 1",
         [](Source& s) {
             auto shared = s.secret_resources();
             auto own = s.text_form("KEPTSTRAY", shared);
             // The lone brackets are not valid content, but what is between them still draws. A
             // parser that gave up at the first one would miss the font and the form in use.
             own.replaceStreamData("] BT /F1 10 Tf 2 2 Td (KEPTSTRAY) Tj ET ]", Handle::newNull(),
                                   Handle::newNull());
             shared.getKey("/XObject").replaceKey("/Fm2", own);
             s.second.replaceKey("/Resources", shared);
             s.add_content(s.second, "] q 1 0 0 1 72 500 cm /Fm2 Do Q ]");
         },
         {"KEPTSTRAY"}},
        {"an image on page 2 with page 1's content, a file and metadata",
         [](Source& s) {
             s.add_content(s.first, "BT /F1 12 Tf 72 740 Td (SECRETPAGE) Tj ET");
             // Two by two pixels of one grey byte each make up the four bytes.
             auto image = s.pdf.newStream(std::string(4, '\x40'));
             auto dict = image.getDict();
             for (auto [key, value] : {std::pair{"/Type", "/XObject"},
                                       {"/Subtype", "/Image"},
                                       {"/Width", "2"},
                                       {"/Height", "2"},
                                       {"/ColorSpace", "/DeviceGray"},
                                       {"/BitsPerComponent", "8"}})
                 dict.replaceKey(key, parse(value));
             auto metadata = s.pdf.newStream("<x:xmpmeta>SECRETXMP</x:xmpmeta>");
             metadata.getDict().replaceKey("/Type", Handle::newName("/Metadata"));
             metadata.getDict().replaceKey("/Subtype", Handle::newName("/XML"));
             dict.replaceKey("/Metadata", metadata);
             // Keys that mean nothing for an image, yet a writer copies whatever they refer to:
             // here page 1's own content stream and an attached file.
             dict.replaceKey("/PageOne", s.first.getKey("/Contents"));
             dict.replaceKey("/Attached", s.embedded("SECRETEMBEDDED"));
             s.give_second("/XObject", "/Im1", image);
             s.add_content(s.second, "q 100 0 0 100 72 200 cm /Im1 Do Q");
         },
         {}},
        {"widgets on page 2 whose parents are no fields",
         [](Source& s) {
             auto filespec = parse("<< /Type /Filespec /F (SECRETSPEC.txt) >>");
             filespec.replaceKey("/EF", Handle::newDictionary());
             filespec.getKey("/EF").replaceKey("/F", s.embedded("SECRETEMBEDDED"));
             auto one = s.field(s.second, "one", "KEPTONE");
             // The parent is a file specification, not a field, and brings its embedded file with
             // it. The widget must stay a field in its own right, without that parent.
             one.replaceKey("/Parent", s.pdf.makeIndirectObject(filespec));
             auto two = s.field(s.second, "two", "KEPTTWO");
             // Dressed up to pass for both a page and a field: it has page 1's content and
             // annotations, and it lists the widget among its kids, just as a true parent would.
             auto like_page = s.pdf.makeIndirectObject(parse("<< /Type /Page >>"));
             like_page.replaceKey("/Contents", s.first.getKey("/Contents"));
             like_page.replaceKey("/Kids", Handle::newArray({two}));
             like_page.replaceKey("/Annots", Handle::newArray({s.note_on_first("SECRETKID")}));
             two.replaceKey("/Parent", like_page);
             s.form().getKey("/Fields").appendItem(one);
             s.form().getKey("/Fields").appendItem(two);
         },
         {"(KEPTONE)", "(KEPTTWO)"}},
        {"a note on page 2 whose parent is a note on page 1",
         [](Source& s) {
             auto note = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Text /Rect [30 0 "
                                                    "50 20] /Contents (KEPTCHILD) >>"));
             // On a plain note /Parent has no meaning, but it is the same key that fields use, so
             // it takes more than the key to know whether to follow it.
             note.replaceKey("/Parent", s.note_on_first("SECRETPARENT"));
         },
         {"KEPTCHILD"}},
        {"a note on page 2 whose border style names a note on page 1 as its parent",
         [](Source& s) {
             auto first = s.note_on_first("SECRETUPWARD");
             // Without /P the note itself no longer tells which page it is on, although page 1
             // still lists it. It can only be recognised as page 1's from there.
             first.removeKey("/P");
             auto note = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Text /Rect [30 0 "
                                                    "50 20] /Contents (KEPTNOTE) >>"));
             auto border = parse("<< /W 1 >>");
             border.replaceKey("/Parent", first);
             note.replaceKey("/BS", border);
         },
         {"KEPTNOTE"}},
        {"a check box on page 2 with an appearance state that is no stream",
         [](Source& s) {
             auto box = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Widget /FT /Btn /T "
                                                   "(agree) /V /Yes /AS /Yes /Rect [72 600 92 "
                                                   "620] >>"));
             auto states = Handle::newDictionary();
             states.replaceKey("/Yes", s.text_form("KEPTYES"));
             // The state that is not shown is an annotation of page 1 where a form should be.
             // /Yes, the state on display, must still be drawn as before.
             states.replaceKey("/Off", s.note_on_first("SECRETSTATE"));
             box.replaceKey("/AP", Handle::newDictionary());
             box.getKey("/AP").replaceKey("/N", states);
             s.form().getKey("/Fields").appendItem(box);
         },
         {"KEPTYES", "(agree)"}},
        {"links on page 2 that launch a program or run a script",
         [](Source& s) {
             // Addresses and files that merely open stay, and actions that start a program or
             // carry a script go. The script addresses come in two spellings, as the scheme is
             // read without regard to case.
             for (const char* action :
                  {"<< /S /Launch /F (SECRETLAUNCH.exe) >>",
                   "<< /S /Launch /Win << /F (cmd.exe) /P (SECRETARGS) >> >>",
                   "<< /S /URI /URI (javascript:alert\\('SECRETURI'\\)) >>",
                   "<< /S /URI /URI (JavaScript:void\\(0\\)) >>",
                   "<< /S /URI /URI (https://kept.example/KEPTWEB) >>",
                   "<< /S /SubmitForm /F << /FS /URL /F (javascript:SECRETSUBMIT) >> >>",
                   "<< /S /GoToR /D [0 /Fit] /F << /Type /Filespec /F (KEPTOTHER.pdf) /EF << "
                   ">> >> >>"})
                 s.annotate(s.second, parse(std::string("<< /Type /Annot /Subtype /Link /Rect "
                                                        "[0 0 50 50] /A ") +
                                            action + " >>"));
             // A script written as data where only data belongs.
             s.annotate(s.second, parse("<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] /BS "
                                        "<< /W 1 /JS (app.alert\\('SECRETBORDER'\\)) >> >>"));
         },
         {"KEPTWEB", "KEPTOTHER"}},
        {"page 2's own attachment, script link and field script",
         [](Source& s) {
             auto body = s.pdf.newStream("SECRETATTACHED");
             body.getDict().replaceKey("/Type", Handle::newName("/EmbeddedFile"));
             auto filespec = parse("<< /Type /Filespec /F (SECRETFILE.txt) >>");
             auto embedded = Handle::newDictionary();
             embedded.replaceKey("/F", body);
             filespec.replaceKey("/EF", embedded);
             // The one annotation here that has to go altogether although page 2 shows it, which
             // is why this carrier does not ask for the same drawing.
             auto attachment = s.annotate(s.second, parse("<< /Type /Annot /Subtype "
                                                          "/FileAttachment /Rect [0 0 20 20] >>"));
             attachment.replaceKey("/FS", filespec);
             // The script goes but the address that follows it in /Next stays, so the rest of the
             // chain has to be kept without its first action.
             s.annotate(s.second,
                        parse("<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /A << "
                              "/S /JavaScript /JS (app.alert('SECRETJS')) /Next << /S /URI /URI "
                              "(https://kept.example/KEPTNEXT) >> >> >>"));
             auto total = s.field(s.second, "sum", "KEPTSUM");
             total.replaceKey("/AA", parse("<< /C << /S /JavaScript /JS (SECRETCALC) >> >>"));
             s.form().getKey("/Fields").appendItem(total);
             // The trailer is outside everything that the catalog and the pages refer to.
             s.pdf.getTrailer().replaceKey("/SECRETTRAILER", Handle::newString("SECRETTRAILER"));
         },
         {"(KEPTSUM)", "KEPTNEXT"},
         false},
        // Fonts and glyphs page 1 shares with page 2.
        {"a subset font numbering its codes by first use, shown first by page 1",
         [](Source& s) { s.give_second("/Font", "/C1", s.first_use_font(Source::Codes::one)); },
         {"to unicode: ETKP", "differences: ETKP"},
         true,
         {"to unicode: SEC", "differences: SEC", "/CharSet"}},
        {"a composite subset font numbering its glyphs by first use, shown first by page 1",
         [](Source& s) { s.give_second("/Font", "/C1", s.first_use_font(Source::Codes::two)); },
         {"to unicode: ETKP"},
         true,
         {"to unicode: SEC", "/CIDSet"}},
        {"a composite subset font whose embedded CMap gives codes of one byte and of two",
         [](Source& s) { s.give_second("/Font", "/C1", s.first_use_font(Source::Codes::mixed)); },
         {"to unicode: TPEK"},
         true,
         {"to unicode: SCT"}},
        {"a subset font of both pages set by page 2 for a form it paints",
         [](Source& s) {
             // The font is set in page 2's content while the letters are shown in the form, so the
             // codes in use can only be found by carrying the font into the form.
             s.give_second("/Font", "/C1",
                           s.first_use_font(Source::Codes::one, Source::Sets::painter));
         },
         {"to unicode: ETKP"},
         true,
         {"to unicode: SEC"}},
        {"a composite subset font of both pages set by a graphics state on page 2",
         [](Source& s) {
             // The entry /C1 is not what page 2 draws with: the font comes by way of the graphics
             // state, whose string codes must be counted for the same font.
             s.give_second("/Font", "/C1",
                           s.first_use_font(Source::Codes::two, Source::Sets::state));
         },
         {"to unicode: ETKP"},
         true,
         {"to unicode: SEC"}},
        {"a subset font written into page 2's resources, shown by page 2 and a form it paints",
         [](Source& s) {
             auto font = s.first_use_font(Source::Codes::one);
             // A direct copy inside the resources, so this font has no object number by which its
             // uses could be collected.
             s.give_second("/Font", "/C2", font.shallowCopy());
             auto form = s.text_form("", Handle::newNull());
             form.replaceStreamData("BT /C2 12 Tf 72 500 Td <07> Tj ET", Handle::newNull(),
                                    Handle::newNull());
             form.getDict().removeKey("/Resources");
             form.getDict().replaceKey("/BBox", parse("[0 0 595 842]"));
             s.give_second("/XObject", "/Fm8", form);
             // Page 2 itself shows only K, code 06, and the form only P, code 07. The form has no
             // resources and finds /C2 through page 2, so both codes must survive together.
             s.add_content(s.second, "BT /C2 12 Tf 72 600 Td <06> Tj ET q /Fm8 Do Q");
         },
         {}},
        {"a Type 3 font of both pages whose glyph page 2 does not show paints page 1's form",
         [](Source& s) {
             auto resources = s.secret_resources();
             auto font = s.pdf.makeIndirectObject(
                 parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 "
                       "0 0.1 0 0] /FirstChar 65 /LastChar 66 /Widths [10 10] /Encoding << "
                       "/Differences [65 /a /b] >> >>"));
             auto glyphs = Handle::newDictionary();
             glyphs.replaceKey("/a", s.pdf.newStream("10 0 d0 0 0 10 10 re f"));
             // Glyph b, the letter B, paints page 1's form, and only page 1 shows that letter.
             // Page 2 shows A alone, so the font stays while this glyph and the form behind it go.
             glyphs.replaceKey("/b", s.pdf.newStream("10 0 d0 /Fm1 Do"));
             font.replaceKey("/CharProcs", glyphs);
             auto own = Handle::newDictionary();
             own.replaceKey("/XObject", resources.getKey("/XObject"));
             font.replaceKey("/Resources", own);
             resources.getKey("/Font").replaceKey("/T3", font);
             s.add_content(s.first, "BT /T3 24 Tf 72 600 Td (B) Tj ET");
             s.give_second("/Font", "/T3", font);
             s.add_content(s.second, "BT /T3 24 Tf 72 300 Td (AA) Tj ET");
         },
         {}},

        // Visibility and button states: what decides them stays whole.
        {"page 2's text hidden by a membership dictionary's visibility expression",
         [](Source& s) {
             auto layers = s.layers(3);
             // Shown by its layers and policy alone; hidden by its expression, which names a
             // layer that nothing else names.
             auto membership = s.pdf.makeIndirectObject(
                 parse("<< /Type /OCMD /P /AnyOn /VE [/Or [/Not null] null] >>"));
             membership.replaceKey("/OCGs", Handle::newArray({layers[1]}));
             auto expression = membership.getKey("/VE");
             // The expression becomes "not layer 1, or layer 2". Layer 1 is on and layer 2 off, so
             // both halves are false and the text is hidden, though /AnyOn over layer 1 alone
             // would show it. Dropping the expression or the layer only it names changes the
             // drawing.
             expression.getArrayItem(1).setArrayItem(1, layers[1]);
             expression.setArrayItem(2, layers[2]);
             s.mark_second("/mc1", membership, "KEPTHIDDEN");
         },
         {}},
        {"page 2's text hidden by a membership dictionary written in its resources",
         [](Source& s) {
             auto layers = s.layers(3);
             auto membership = parse("<< /Type /OCMD /P /AllOn >>");
             // Layer 1 is on and layer 2 off, so /AllOn hides the text. The dictionary is direct,
             // written into page 2's resources, and has no object number of its own.
             membership.replaceKey("/OCGs", Handle::newArray({layers[1], layers[2]}));
             s.mark_second("/mc1", membership, "KEPTHIDDEN");
         },
         {}},
        {"a layer of page 2 hidden by its usage when viewed",
         [](Source& s) {
             auto layers = s.layers(2);
             auto hidden = layers[1];
             // Of these entries only /View decides what is seen. The others are descriptions that
             // may hold any text and must not come along.
             hidden.replaceKey("/Usage", parse("<< /View << /ViewState /OFF >> /CreatorInfo << "
                                               "/Creator (SECRETCREATOR) /Subtype /Artwork >> "
                                               "/User << /Type /Ind /Name (SECRETUSER) >> "
                                               "/Language << /Lang (SECRETLANG) >> >>"));
             // Shown by the configuration's states, hidden by the usage it applies on view.
             auto config = s.pdf.getRoot().getKey("/OCProperties").getKey("/D");
             // layers(2) had put this very layer into /OFF; emptied, the list leaves the usage as
             // the only thing that hides it.
             config.replaceKey("/OFF", Handle::newArray());
             config.replaceKey("/Name", Handle::newString("SECRETCONFIG"));
             auto usage = parse("<< /Event /View /Category [/View] >>");
             usage.replaceKey("/OCGs", Handle::newArray({layers[0], hidden}));
             config.replaceKey("/AS", Handle::newArray({usage}));
             s.mark_second("/mc1", hidden, "KEPTHIDDEN");
         },
         {"/ViewState /OFF", "/Event /View"}},
        {"a radio group and a pair of check boxes with a widget on each page",
         [](Source& s) {
             // Options named by position, page 2's chosen; states by name, page 1's chosen.
             s.buttons("choice", "/Opt [(SECRETEXPORT) (KEPTEXPORT)] /V /1 /Ff 49152", {"/0", "/1"},
                       {"/Off", "/1"});
             // The value names the state of page 1's widget, which is secret. With that widget
             // gone the field may neither keep the value nor pass it on to page 2's box, which was
             // off.
             s.buttons("boxes", "/V /SECRETBOX", {"/SECRETBOX", "/KEPTBOX"},
                       {"/SECRETBOX", "/Off"});
         },
         {"(KEPTEXPORT)", "/KEPTBOX"}},
    };
}

// Runs a source down both roads that part its pages, removal in a single run and splitting
// followed by a second run, and hands back the outputs for the tests to search.
struct Masked : ::testing::Test {
    TempDir dir;
    pdf::Engine engine = quorvane::testing::engine();
    std::atomic<bool> cancel{false};

    // The plan the interface sends, with the digest of the source the masks were drawn on.
    static dossier::DocumentPlan plan(const fs::path& source) {
        // Keeps page 2 only. The digest is taken at the moment of the call, so a plan made before
        // the file changes stands for the old file.
        dossier::DocumentPlan p;
        p.path = source.string();
        p.order = {2};
        p.masked = true;
        digest::Sha256 sha;
        EXPECT_TRUE(sha.update(read_file(source)));
        p.digest = sha.hex().value_or("");
        return p;
    }
    workflow::Recipe recipe(bool contents) const {
        workflow::Recipe r;
        r.toc = contents;
        return r;
    }
    fs::path removed(const fs::path& source, const std::string& name, bool contents) {
        // The last digit tells whether the output has a contents page; page_two_kept and the tests
        // rebuild these names, so the two must change together.
        auto output = dir / (name + "-removed-" + std::to_string(contents) + ".pdf");
        auto r = recipe(contents);
        r.dossier.documents = {plan(source)};
        auto run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
        // A failed run is recorded but does not stop the test here, since only a function
        // returning nothing can use ASSERT. The path comes back either way.
        EXPECT_TRUE(run) << name << ": " << run.error();
        return output;
    }
    // Page 2 of `source` is drawn and read as before where it is the first page of the outputs
    // named `name`, page 1 removed or split off.
    void page_two_kept(const std::string& name, const fs::path& source) {
        auto before = render(source, 2, 100);
        // Only the outputs without a contents page are looked at, as page 2 comes first in those.
        // outputs() must have been called with the same name before.
        for (const char* road : {"-removed-0.pdf", "-split-0.pdf"}) {
            auto output = dir / (name + road);
            auto after = render(output, 1, 100);
            EXPECT_TRUE(after.width == before.width && after.pixels == before.pixels)
                << output.filename() << " is drawn otherwise";
            EXPECT_EQ(page_text(output, 1), page_text(source, 2)) << output.filename();
        }
    }
    // The outputs of each road: page 1 removed, or split off and the part of page 2 run on.
    std::vector<fs::path> outputs(const fs::path& source, const std::string& name) {
        // Five files when all goes well: page 1 removed without and with contents, the part as it
        // was split off, and that part run again without and with contents.
        std::vector<fs::path> out;
        for (bool contents : {false, true}) out.push_back(removed(source, name, contents));
        auto staging = dir / (name + "-staged");
        fs::create_directory(staging);
        auto staged =
            workflow::stage_documents(engine, {{plan(source)}}, recipe(false), staging, cancel);
        EXPECT_TRUE(staged) << name << ": " << staged.error();
        // Without a result there is no part to go on with, so the caller gets only the first two
        // files.
        if (!staged) return out;
        fs::path part = staged->front().path;
        out.push_back(part);
        for (bool contents : {false, true}) {
            auto split = dir / (name + "-split-" + std::to_string(contents) + ".pdf");
            // The recipe carries no plan this time: the part is treated as an ordinary document,
            // so anything secret still in it would go straight through to the output.
            auto run =
                workflow::process_inner(engine, {part}, recipe(contents), "", split, cancel, {});
            EXPECT_TRUE(run) << name << ": " << run.error();
            out.push_back(split);
        }
        return out;
    }
};

}  // namespace

TEST_F(Masked, NothingOfTheRemovedPageReachesAnOutputThroughWhatPageTwoKeeps) {
    int n = 0;
    for (const auto& carrier : carriers()) {
        SCOPED_TRACE(carrier.label);
        auto source = dir / ("source-" + std::to_string(++n) + ".pdf");
        {
            // A scope of its own, so the document that was built is gone before anything reads the
            // file.
            Source s;
            carrier.add(s);
            s.write(source);
        }
        auto before_cut = words_of(source);
        // A carrier whose secret cannot be seen in its source would make every check below pass
        // without proving anything. The same goes for the words in gone.
        ASSERT_NE(before_cut.find("SECRET"), std::string::npos);
        for (const auto& word : carrier.gone) ASSERT_NE(before_cut.find(word), std::string::npos);
        // When the variable names a folder, each source is also kept there for use outside this
        // test. The copy throws if a file of that name is already in the folder.
        if (std::getenv("QVN_SEEDS"))
            fs::copy_file(source, fs::path(std::getenv("QVN_SEEDS")) / source.filename());
        for (const auto& output : outputs(source, std::to_string(n))) {
            auto words = words_of(output);
            auto secret = words.find("SECRET");
            // On failure the message shows up to 40 bytes from the find onwards, which is usually
            // enough to tell the carrier's word.
            EXPECT_EQ(secret, std::string::npos)
                << output.filename() << ": "
                << words.substr(secret == std::string::npos ? 0 : secret, 40);
            // The labels are searched for with their parentheses, as they are written in the page
            // contents: page 1's stream must be gone and page 2's must be there.
            EXPECT_EQ(words.find("(Page 1)"), std::string::npos) << output.filename();
            EXPECT_NE(words.find("(Page 2)"), std::string::npos) << output.filename();
            for (const auto& word : carrier.kept)
                EXPECT_NE(words.find(word), std::string::npos) << output.filename() << ": " << word;
            for (const auto& word : carrier.gone)
                EXPECT_EQ(words.find(word), std::string::npos) << output.filename() << ": " << word;
            // Checked for every carrier, not only for those that add such things. Leaving off the
            // first letter of the script scheme catches it with a capital or small J, and the two
            // entries cover the S in the same way.
            for (const char* carried : {"/Launch", "/JavaScript", "/JS",
                                        "avaScript:", "avascript:", "/EmbeddedFile", "/Metadata"})
                EXPECT_EQ(words.find(carried), std::string::npos)
                    << output.filename() << ": " << carried;
        }
        // Page 2 is drawn as it was, wherever it is the first page.
        if (!carrier.drawn_same) continue;
        auto before = render(source, 2, 50);
        for (const char* name : {"-removed-0.pdf", "-split-0.pdf"}) {
            auto output = dir / (std::to_string(n) + name);
            // An output that is missing was already reported where its run failed.
            if (!fs::exists(output)) continue;
            auto after = render(output, 1, 50);
            EXPECT_TRUE(after.width == before.width && after.pixels == before.pixels)
                << output.filename() << " is drawn otherwise";
            EXPECT_EQ(page_text(output, 1), page_text(source, 2)) << output.filename();
        }
    }
}

// The masks were drawn on the source as it was shown: a file replaced since, which now shows
// the masked text on the page that stays, is refused on both roads.
TEST_F(Masked, ASourceReplacedSinceItWasMaskedIsRefused) {
    auto source = dir / "swapped.pdf";
    {
        Source s;
        s.add_content(s.first, "BT /F1 12 Tf 72 700 Td (SECRETSWAP) Tj ET");
        s.write(source);
    }
    // Taken while the first version is on disk, so the digest in it belongs to the file whose
    // secret was on page 1.
    auto p = plan(source);
    {
        Source s;
        // The second version has the same text on page 2 and goes under the same path. Only the
        // digest can tell that the plan was not made for it.
        s.add_content(s.second, "BT /F1 12 Tf 72 700 Td (SECRETSWAP) Tj ET");
        s.write(source);
    }
    auto r = recipe(false);
    r.dossier.documents = {p};
    auto output = dir / "swapped-out.pdf";
    auto run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, errors::Code::CHANGED);
    // The refusal must come before anything is left at the output path.
    EXPECT_FALSE(fs::exists(output));
    auto staging = dir / "swapped-staged";
    fs::create_directory(staging);
    auto staged = workflow::stage_documents(engine, {{p}}, recipe(false), staging, cancel);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, errors::Code::CHANGED);
    // A masked plan that names no source digest cannot be checked, so it is refused too.
    p.digest.clear();
    r.dossier.documents = {p};
    run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, errors::Code::CHANGED);
}

// A content that cannot be read at all cannot be told from what the masked page draws: the
// document is refused, naming the page by its number in the source where one reads it, or as
// damaged where the form's default resources, read before any page, hold it.
TEST_F(Masked, AContentThatCannotBeReadIsRefused) {
    auto broken = [](Handle stream) {
        // The stream claims to be deflated but is not, so reading the file goes well and only
        // decoding this one stream fails.
        stream.replaceStreamData("this is no deflated data", Handle::newName("/FlateDecode"),
                                 Handle::newNull());
    };
    struct Case {
        const char* label;
        std::function<void(Source&)> add;
        errors::Code code;
        // Counted as in the source: 2 for the page that would be the first in the output, and
        // empty where the error belongs to no page.
        std::optional<std::uint32_t> page;
    };
    const std::vector<Case> cases = {
        {"a form page 2 paints",
         [&](Source& s) {
             auto shared = s.secret_resources();
             auto form = s.text_form("KEPT", shared);
             broken(form);
             // The form is reached only when page 2's content is followed, so the error can name
             // that page.
             shared.getKey("/XObject").replaceKey("/Fm2", form);
             s.second.replaceKey("/Resources", shared);
             s.add_content(s.second, "/Fm2 Do");
         },
         errors::Code::UNREADABLE_PAGE, 2u},
        {"a glyph of a font among the form's default resources",
         [&](Source& s) {
             s.secret_resources();
             auto glyph = s.pdf.newStream("0 0 d0 0 0 5 5 re f");
             broken(glyph);
             auto procedures = Handle::newDictionary();
             procedures.replaceKey("/a", glyph);
             auto type3 = s.pdf.makeIndirectObject(
                 parse("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 5 5] "
                       "/FontMatrix [0.1 0 0 0.1 0 0] /Encoding << /Differences [97 /a] >> "
                       "/FirstChar 97 /LastChar 97 /Widths [5] >>"));
             type3.replaceKey("/CharProcs", procedures);
             auto fonts = Handle::newDictionary();
             fonts.replaceKey("/T3", type3);
             auto resources = Handle::newDictionary();
             resources.replaceKey("/Font", fonts);
             // The broken glyph belongs to the form as a whole. It is met before any page is read,
             // so there is no number to report.
             s.form().replaceKey("/DR", resources);
             s.form().getKey("/Fields").appendItem(s.field(s.second, "name", "KEPTNAME"));
         },
         errors::Code::DAMAGED_PDF, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = dir / "unreadable.pdf";
        {
            Source s;
            c.add(s);
            s.write(source);
        }
        auto r = recipe(false);
        r.dossier.documents = {plan(source)};
        auto output = dir / "unreadable-out.pdf";
        auto run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().code, c.code);
        EXPECT_EQ(run.error().page, c.page);
        EXPECT_FALSE(fs::exists(output));
    }
}

// Contents given as a dictionary draw nothing: it goes, with what it names of page 1.
TEST_F(Masked, ContentsThatAreNoStreamGoWithWhatTheyName) {
    auto source = dir / "dictionary-contents.pdf";
    {
        Source s;
        auto note = s.note_on_first("SECRETNOTE");
        // The dictionary looks like a widget, with a subtype and a default appearance, and has a
        // /Parent that leads to page 1's note. Being in the place of a content, it must not be
        // treated as an annotation.
        s.second.replaceKey("/Contents",
                            s.pdf.makeIndirectObject(parse("<< /Subtype /Widget /DA (KEPT) >>")));
        s.second.getKey("/Contents").replaceKey("/Parent", note);
        s.write(source);
    }
    auto output = removed(source, "dictionary-contents", false);
    auto words = words_of(output);
    EXPECT_EQ(words.find("SECRET"), std::string::npos);
    QPDF pdf;
    pdf.processFile(output.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    // The key itself has to go, not just the secret under it, so the page is left without a
    // content.
    EXPECT_FALSE(pages[0].getObjectHandle().hasKey("/Contents"));
}

// A widget on page 2 whose appearance states are page 1 itself paints none of page 1, even
// where page 1 is only taken out of the page tree (qpdf's page copy would null the reference).
TEST_F(Masked, AppearanceStatesThatAreAPageGo) {
    Source s;
    s.add_content(s.first, "BT /F1 12 Tf 72 700 Td (SECRETPAGE) Tj ET");
    auto box = s.annotate(s.second, parse("<< /Type /Annot /Subtype /Widget /FT /Btn /T "
                                          "(agree) /V /Yes /AS /Yes /Rect [72 600 92 620] >>"));
    box.replaceKey("/AP", Handle::newDictionary());
    // Where the states should be a dictionary of forms, page 1's own dictionary stands, with its
    // content stream under /Contents.
    box.getKey("/AP").replaceKey("/N", s.first);
    s.form().getKey("/Fields").appendItem(box);
    // The page leaves the tree, but its object lives on, still reached through the widget. The cut
    // is called directly on this document, without a page copy that would have broken the link by
    // itself.
    QPDFPageDocumentHelper(s.pdf).removePage(QPDFPageObjectHelper(s.first));
    ASSERT_TRUE(dossier::remove_document_text(s.pdf, cancel));
    auto output = dir / "page-as-states.pdf";
    s.write(output);
    auto words = words_of(output);
    EXPECT_EQ(words.find("SECRET"), std::string::npos);
    EXPECT_NE(words.find("(agree)"), std::string::npos);
}

// A cancel is seen between the contents the cut reads.
TEST_F(Masked, TheCutAnswersACancel) {
    Source s;
    s.secret_resources();
    // Set before the call, so the cut has to notice it by itself and give the cancelled error in
    // place of a result.
    std::atomic<bool> cancelled{true};
    auto cut = dossier::remove_document_text(s.pdf, cancelled);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().code, errors::Code::CANCELLED);
}

// What page 2 keeps still works: its links lead to it by explicit destinations, its field
// sits in the form under its parent alone, its hidden layer stays hidden.
TEST_F(Masked, WhatPageTwoKeepsStillWorks) {
    auto source = dir / "source.pdf";
    {
        Source s;
        // Three carriers go into one source, chosen by how their labels start, so the checks below
        // cover links, fields and layers of a single output.
        for (const auto& carrier : carriers())
            if (carrier.label.starts_with("a field's kid") || carrier.label.starts_with("layers") ||
                carrier.label.starts_with("named destinations"))
                carrier.add(s);
        s.write(source);
    }
    auto output = removed(source, "kept", false);
    QPDF pdf;
    pdf.processFile(output.c_str());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    auto page = pages[0].getObjectHandle();
    // True for a destination that is exactly the kept page with /Fit. Comparing object numbers
    // proves that it leads to the page in this output and not to a copy of it.
    auto fit = [&](Handle dest) {
        return dest.isArray() && dest.getArrayNItems() == 2 &&
               dest.getArrayItem(0).getObjGen() == page.getObjGen() &&
               dest.getArrayItem(1).isNameAndEquals("/Fit");
    };
    std::vector<std::string> links;
    for (auto annotation : page.getKey("/Annots").aitems()) {
        if (!annotation.getKey("/Subtype").isNameAndEquals("/Link")) continue;
        auto action = annotation.getKey("/A");
        if (fit(annotation.getKey("/Dest"))) {
            links.push_back("dest");
        } else if (action.isDictionary() && fit(action.getKey("/D"))) {
            // The source wrote the following action as a plain dictionary; in the output it is
            // expected as the first item of an array.
            EXPECT_EQ(action.getKey("/Next").getArrayItem(0).getKey("/URI").getUTF8Value(),
                      "https://kept.example/KEPTURI");
            links.push_back("go to, then address");
        } else {
            // Anything else is listed as it is written, so a failed comparison shows the link that
            // was not expected.
            links.push_back(annotation.unparse());
        }
    }
    // The link to page 1 is gone with its page.
    EXPECT_EQ(links, (std::vector<std::string>{"dest", "dest", "go to, then address"}));

    auto form = pdf.getRoot().getKey("/AcroForm");
    EXPECT_FALSE(form.hasKey("/XFA"));
    auto fields = form.getKey("/Fields");
    ASSERT_EQ(fields.getArrayNItems(), 1);
    // The parent alone is listed. Its kid is reached through /Kids, and finding it in /Fields as
    // well would count the field twice.
    auto client = fields.getArrayItem(0);
    EXPECT_EQ(client.getKey("/T").getUTF8Value(), "client");
    ASSERT_EQ(client.getKey("/Kids").getArrayNItems(), 1);
    auto name = client.getKey("/Kids").getArrayItem(0);
    EXPECT_EQ(name.getKey("/T").getUTF8Value(), "name");
    EXPECT_EQ(name.getKey("/V").getUTF8Value(), "KEPTNAME");
    EXPECT_EQ(name.getKey("/P").getObjGen(), page.getObjGen());

    auto layers = pdf.getRoot().getKey("/OCProperties");
    ASSERT_EQ(layers.getKey("/OCGs").getArrayNItems(), 1);
    auto layer = layers.getKey("/OCGs").getArrayItem(0);
    EXPECT_EQ(layer.getKey("/Name").getUTF8Value(), "KEPTLAYER");
    auto off = layers.getKey("/D").getKey("/OFF");
    ASSERT_EQ(off.getArrayNItems(), 1);
    // The list must name the layer that was kept, and by the same object: a copy would leave the
    // layer itself showing.
    EXPECT_EQ(off.getArrayItem(0).getObjGen(), layer.getObjGen());
}

// A form and a tiling pattern without resources of their own, painted by every page through
// resources of its own that each page writes the same: one copy serves them all, and the cut
// is about the size of the same pages taken with no mask.
TEST_F(Masked, WhatEveryPagePaintsThroughResourcesWrittenTheSameIsPlacedOnce) {
    constexpr std::uint32_t PAGES = 200;
    auto source = dir / "shared.pdf";
    {
        QPDF pdf;
        pdf.emptyPDF();
        auto font =
            pdf.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        // Lines at scattered points, which deflate keeps near their size.
        auto scattered = [](std::size_t bytes, unsigned seed) {
            std::string text;
            while (text.size() < bytes) {
                // A simple generator with fixed seeds, so each run makes the same lines. The
                // product wraps around, which is well defined for unsigned numbers.
                seed = seed * 1103515245u + 12345u;
                text += std::to_string(seed % 595) + " " + std::to_string((seed >> 10) % 842) +
                        " m " + std::to_string((seed >> 4) % 595) + " " +
                        std::to_string((seed >> 14) % 842) + " l S\n";
            }
            return text;
        };
        // Neither the form nor the tile has resources, so /F1 is found through the page that
        // paints them. What they draw thus depends on the page's dictionary, and a copy may be
        // shared only where these dictionaries agree.
        auto form = pdf.newStream(scattered(200'000, 1) + "BT /F1 8 Tf 10 10 Td (Form) Tj ET");
        for (auto [key, value] :
             {std::pair{"/Type", "/XObject"}, {"/Subtype", "/Form"}, {"/BBox", "[0 0 595 842]"}})
            form.getDict().replaceKey(key, parse(value));
        auto tile = pdf.newStream(scattered(50'000, 2));
        for (auto [key, value] : {std::pair{"/Type", "/Pattern"},
                                  {"/PatternType", "1"},
                                  {"/PaintType", "1"},
                                  {"/TilingType", "1"},
                                  {"/BBox", "[0 0 595 842]"},
                                  {"/XStep", "595"},
                                  {"/YStep", "842"}})
            tile.getDict().replaceKey(key, parse(value));
        QPDFPageDocumentHelper pages(pdf);
        for (std::uint32_t n = 1; n <= PAGES; ++n) {
            // A new object for each page with the same entries in it. The pages can only be found
            // to agree by comparing what is written, since the object numbers all differ.
            auto resources =
                pdf.makeIndirectObject(parse("<< /Font << >> /XObject << >> /Pattern << >> >>"));
            resources.getKey("/Font").replaceKey("/F1", font);
            resources.getKey("/XObject").replaceKey("/Fm1", form);
            resources.getKey("/Pattern").replaceKey("/P1", tile);
            auto page = parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents",
                            pdf.newStream("q /Fm1 Do Q /Pattern cs /P1 scn 0 0 99 99 re f BT /F1 "
                                          "12 Tf 72 800 Td (Page " +
                                          std::to_string(n) + ") Tj ET"));
            pages.addPage(pdf.makeIndirectObject(page), false);
        }
        QPDFWriter w(pdf, source.c_str());
        w.setCompressStreams(true);
        w.write();
    }
    auto cut = [&](bool masked) {
        auto p = plan(source);
        // Both runs keep the same 199 pages, from 2 to 200, and differ in this flag only, so the
        // sizes differ by what the cut itself adds.
        p.masked = masked;
        p.order.clear();
        for (std::uint32_t n = 2; n <= PAGES; ++n) p.order.push_back(n);
        auto r = recipe(false);
        r.dossier.documents = {p};
        auto output = dir / (masked ? "masked.pdf" : "plain.pdf");
        auto run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
        EXPECT_TRUE(run) << run.error();
        return fs::file_size(output);
    };
    auto plain = cut(false);
    auto masked = cut(true);
    // The form and the tile make up most of the file. A second copy of them would already go past
    // the limit of a fifth more, let alone a copy for each page.
    EXPECT_LT(static_cast<double>(masked), 1.2 * static_cast<double>(plain))
        << masked << " bytes masked, " << plain << " plain";
}

// A button field keeps the export values and states of its kept widget alone: states named
// by position follow their widget to its new position, and a value that named the widget
// gone is off.
TEST_F(Masked, AButtonFieldKeepsTheStatesOfItsKeptWidget) {
    auto source = dir / "buttons.pdf";
    {
        Source s;
        for (const auto& carrier : carriers())
            if (carrier.label.starts_with("a radio group")) carrier.add(s);
        s.write(source);
    }
    QPDF pdf;
    pdf.processFile(removed(source, "buttons", false).c_str());
    std::map<std::string, std::string> got;
    for (auto field : pdf.getRoot().getKey("/AcroForm").getKey("/Fields").aitems()) {
        auto kids = field.getKey("/Kids");
        ASSERT_EQ(kids.getArrayNItems(), 1);
        auto widget = kids.getArrayItem(0);
        auto states = widget.getKey("/AP").getKey("/N").getKeys();
        // One line per field: export values, value, shown state and the names of the widget's
        // states, which come out sorted. A key that is missing reads as null.
        got[field.getKey("/T").getUTF8Value()] =
            field.getKey("/Opt").unparse() + " " + field.getKey("/V").unparse() + " " +
            widget.getKey("/AS").unparse() + " " +
            std::accumulate(states.begin(), states.end(), std::string());
    }
    // Page 2's radio button was state /1, the second of two. It is now the first and only one, so
    // its state, the value and the shown state all become /0, and /Opt has one entry. The boxes go
    // by name: /KEPTBOX stays, and the value that named page 1's box is /Off.
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"choice", "[ (KEPTEXPORT) ] /0 /0 /0/Off"},
                                                       {"boxes", "null /Off /Off /KEPTBOX/Off"}}));
}

// A font state set once and then a graphics state before each line, as ReportLab's canvas
// writes an opacity: every kept page is drawn and read as in the source, whether the states
// repeat, are too many to follow, or one of them sets a font; and a page whose font has
// differences of its own beside them keeps drawing its letters.
TEST_F(Masked, KeptPagesAreDrawnAndReadAsInTheSourceAfterManyStates) {
    const auto fixture = fs::path(QVN_TEST_FIXTURES) / "generated" / "reportlab-alpha.pdf";
    // Page 2's content with every state it applies renamed by `rename` (its rank among them).
    using Rename = std::function<std::string(QPDF&, Handle page, int rank)>;
    struct Case {
        const char* label;
        Rename rename;  // none: as ReportLab wrote it, two states in turn
    };
    // Two states of their own a line: more than a content's font state is followed through.
    auto opacity = [](QPDF&, Handle page, int rank) {
        std::string applied;
        // For rank 3 this adds the states /A3 and /B3 to the page and returns "/A3 gs /B3 gs ".
        // The names differ for every line, so no state comes up twice.
        for (const char* prefix : {"/A", "/B"}) {
            auto name = prefix + std::to_string(rank);
            page.getKey("/Resources")
                .getKey("/ExtGState")
                .replaceKey(name, parse("<< /Type /ExtGState /ca 0.9 >>"));
            applied += name + " gs ";
        }
        return applied;
    };
    const std::vector<Case> cases = {
        {"two states in turn", nullptr},
        {"a state of its own before each line", opacity},
        {"and one of them sets a font with differences",
         [&](QPDF& pdf, Handle page, int rank) {
             auto applied = opacity(pdf, page, rank);
             // One line in the middle of the page also sets a font that draws x for the code of e.
             // From there on the text reads differently in the source, and the kept page has to
             // read just the same.
             if (rank != 18) return applied;
             auto state = parse("<< /Type /ExtGState /Font [null 12] >>");
             state.getKey("/Font").setArrayItem(
                 0, pdf.makeIndirectObject(
                        parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                              "/BaseEncoding /WinAnsiEncoding /Differences [101 /x] >> >>")));
             page.getKey("/Resources").getKey("/ExtGState").replaceKey("/Fn", state);
             return applied + "/Fn gs";
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = dir / ("alpha-" + std::to_string(++n) + ".pdf");
        {
            QPDF pdf;
            pdf.processFile(fixture.c_str());
            QPDFPageDocumentHelper pages(pdf);
            auto second = pages.getAllPages()[1].getObjectHandle();
            auto content = second.getKey("/Contents");
            auto data = content.getStreamData(qpdf_dl_all);
            std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            // The replacement below looks for these names. If the fixture stopped using them, the
            // cases would quietly test the same content three times.
            ASSERT_NE(text.find("/gRLs1 gs"), std::string::npos);
            if (c.rename) {
                static const std::regex applied("/gRLs[0-9]+ gs");
                std::string out;
                int rank = 0;
                auto at = text.cbegin();
                // Rebuilds the content piece by piece: the stretch before each match, then what
                // replaces it, with the rest after the last match appended below. The text
                // searched is never changed, so the iterators stay valid.
                for (std::sregex_iterator it(text.begin(), text.end(), applied), end; it != end;
                     ++it) {
                    out.append(at, text.cbegin() + it->position());
                    out += c.rename(pdf, second, rank);
                    ++rank;
                    at = text.cbegin() + it->position() + it->length();
                }
                // What follows the last match, which a loop over the matches alone would lose.
                out.append(at, text.cend());
                content.replaceStreamData(out, Handle::newNull(), Handle::newNull());
            }
            // An ordinary page whose font draws "Z" for the code of "A".
            auto page = parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
            auto font = pdf.makeIndirectObject(
                parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                      "/BaseEncoding /WinAnsiEncoding /Differences [65 /Z] >> >>"));
            auto resources = parse("<< /Font << >> >>");
            resources.getKey("/Font").replaceKey("/F9", font);
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", pdf.newStream("BT /F9 24 Tf 72 700 Td (Amount A1) Tj ET"));
            pages.addPage(pdf.makeIndirectObject(page), false);
            QPDFWriter w(pdf, source.c_str());
            w.setStaticID(true);
            w.write();
        }
        // Confirms that the font's differences take effect in the source: both capital A's are
        // read as Z and the other letters stay.
        ASSERT_NE(page_text(source, 3).find("Zmount Z1"), std::string::npos);
        if (std::getenv("QVN_SEEDS"))
            fs::copy_file(source, fs::path(std::getenv("QVN_SEEDS")) / source.filename());
        auto p = plan(source);
        p.order = {2, 3};
        for (bool contents : {false, true}) {
            auto output =
                dir / (std::to_string(n) + "-removed-" + std::to_string(contents) + ".pdf");
            auto r = recipe(contents);
            r.dossier.documents = {p};
            auto run = workflow::process_inner(engine, {source}, r, "", output, cancel, {});
            ASSERT_TRUE(run) << run.error();
        }
        auto staging = dir / (std::to_string(n) + "-staged");
        fs::create_directory(staging);
        auto staged = workflow::stage_documents(engine, {{p}}, recipe(false), staging, cancel);
        ASSERT_TRUE(staged) << staged.error();
        // The order matters, as the part split off is taken from index 2 just below.
        std::vector<fs::path> outputs = {dir / (std::to_string(n) + "-removed-0.pdf"),
                                         dir / (std::to_string(n) + "-removed-1.pdf"),
                                         staged->front().path};
        for (bool contents : {false, true}) {
            auto split = dir / (std::to_string(n) + "-split-" + std::to_string(contents) + ".pdf");
            auto run = workflow::process_inner(engine, {outputs[2]}, recipe(contents), "", split,
                                               cancel, {});
            ASSERT_TRUE(run) << run.error();
            outputs.push_back(split);
        }
        for (const auto& output : outputs) {
            QPDF read;
            read.processFile(output.c_str());
            // The kept pages are the last two, after any contents page.
            auto last = static_cast<int>(QPDFPageDocumentHelper(read).getAllPages().size());
            for (int kept : {2, 3}) {
                // Counted from the end: with a contents page there are three pages and kept pages
                // 2 and 3 stay 2 and 3; without one there are two, and they become 1 and 2.
                auto page = last - 3 + kept;
                auto before = render(source, kept, 50);
                auto after = render(output, page, 50);
                EXPECT_TRUE(after.width == before.width && after.pixels == before.pixels)
                    << output.filename() << ": page " << page << " is drawn otherwise";
                EXPECT_EQ(page_text(output, page), page_text(source, kept))
                    << output.filename() << ": page " << page;
            }
        }
    }
}

// What the cut decodes and parses of a small file is held to what ordinary documents hold: a
// map or content that inflates far past it, or an operand of hundreds of thousands of items, is
// refused as too large on every road, and a large ordinary page still passes.
TEST_F(Masked, WhatTheCutReadsIsHeldToWhatOrdinaryDocumentsHold) {
    // `n` single codes of a map, each to a letter.
    auto map = [](std::size_t n, const char* space) {
        std::string out = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n";
        out += space;
        char line[32];
        // Written in blocks of 100 entries, so the number is rounded up to the next hundred: 10
        // gives 100 and 65,536 gives 65,600. Codes start again from 0000 after FFFF.
        for (std::size_t i = 0; i < n; i += 100) {
            out += "100 beginbfchar\n";
            for (std::size_t k = i; k < i + 100; ++k) {
                // Fourteen characters a line, so 700,000 entries come to nearly 10 MB of map. They
                // follow a regular pattern and deflate to far less.
                std::snprintf(line, sizeof line, "<%04zX> <%04zX>\n", k % 0x10000,
                              0x4E00 + k % 0x5000);
                out += line;
            }
            out += "endbfchar\n";
        }
        return out + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    };
    const char* two_bytes = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    auto deflated = [](Source& s, const std::string& data) {
        auto stream = s.pdf.newStream(data);
        // The data is stored without a filter despite the name. The compression is done by the
        // writer when the source is saved.
        stream.replaceStreamData(data, Handle::newNull(), Handle::newNull());
        return stream;
    };
    // A composite font on page 2 whose map to text is `unicode`, showing "KEPT" in it.
    auto composite = [&](Source& s, const std::string& unicode, Handle encoding) {
        // The font names no embedded program. What counts here is the size of its map and of its
        // encoding, which are read because page 2 shows four codes in it.
        auto font = s.pdf.makeIndirectObject(parse(
            "<< /Type /Font /Subtype /Type0 /BaseFont /Song /Encoding /Identity-H /DescendantFonts "
            "[<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Song /CIDSystemInfo << /Registry "
            "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>] >>"));
        font.replaceKey("/ToUnicode", deflated(s, unicode));
        // A null leaves Identity-H in place, so a case can make either the map to text or the
        // encoding too large without touching the other.
        if (!encoding.isNull()) font.replaceKey("/Encoding", encoding);
        s.give_second("/Font", "/C1", font);
        s.add_content(s.second, "BT /C1 12 Tf 72 600 Td <0001000200030004> Tj ET");
    };
    auto numbers = [](std::size_t n) {
        std::string out = "[";
        out.reserve(2 * n + 8);
        // For n = 3 this gives "[0 0 0 ] TJ". It is one operand however long it gets, and takes
        // only two bytes an item in the file but a whole object each once parsed.
        for (std::size_t i = 0; i < n; ++i) out += "0 ";
        return out + "] TJ";
    };
    struct Case {
        const char* label;
        std::function<void(Source&)> add;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"a map to text past its ceiling",
         [&](Source& s) { composite(s, map(700'000, two_bytes), Handle::newNull()); }, true},
        {"an embedded CMap past its ceiling",
         [&](Source& s) {
             auto cmap = map(700'000, two_bytes);
             auto encoding = s.pdf.newStream(cmap);
             encoding.getDict().replaceKey("/Type", Handle::newName("/CMap"));
             // The map to text is kept small here, so that only the encoding can be the reason for
             // the refusal.
             composite(s, map(10, two_bytes), encoding);
         },
         true},
        {"a page content past its ceiling",
         [&](Source& s) { s.add_content(s.second, std::string(65u << 20, ' ') + "q Q"); }, true},
        {"an operand of 300,000 numbers in page 2's content",
         [&](Source& s) { s.add_content(s.second, "BT " + numbers(300'000) + " ET"); }, true},
        {"the same in a form page 2 paints",
         [&](Source& s) {
             // Page 2's own content stays short. The large operand is met only by following the
             // form it paints.
             auto form = s.text_form("KEPT");
             form.replaceStreamData("BT /F1 10 Tf " + numbers(300'000) + " ET", Handle::newNull(),
                                    Handle::newNull());
             s.give_second("/XObject", "/Fm2", form);
             s.add_content(s.second, "/Fm2 Do");
         },
         true},
        {"the same in a glyph of a font page 2 shows",
         [&](Source& s) {
             auto procedures = Handle::newDictionary();
             // Met one way further down, in the drawing of a glyph, which is read because page 2
             // shows the letter a.
             procedures.replaceKey("/a", s.pdf.newStream("0 0 d0 " + numbers(300'000)));
             auto font = parse(
                 "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
                 "/FirstChar 97 /LastChar 97 /Widths [1] /Encoding << /Differences [97 /a] >> >>");
             font.replaceKey("/CharProcs", procedures);
             s.give_second("/Font", "/T3", s.pdf.makeIndirectObject(font));
             s.add_content(s.second, "BT /T3 12 Tf 72 500 Td (a) Tj ET");
         },
         true},
        {"a large ordinary page and map",
         [&](Source& s) {
             // Some 4 MB of text in lines, and a map to text of a whole CJK font.
             std::string lines;
             // The lines repeat in height after 800, so all of them stay on the page. This case
             // guards the other side: limits set too tight would refuse documents that people
             // really have.
             for (int i = 0; i < 60'000; ++i)
                 lines += "BT /F1 9 Tf 72 " + std::to_string(i % 800) +
                          " Td [(Line of an ordinary) -250 (large page)] TJ ET\n";
             s.add_content(s.second, lines);
             composite(s, map(65'536, two_bytes), Handle::newNull());
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto source = dir / ("large-" + std::to_string(++n) + ".pdf");
        {
            Source s;
            c.add(s);
            QPDFWriter w(s.pdf, source.c_str());
            w.setStaticID(true);
            w.setCompressStreams(true);
            // Makes the writer deflate the streams, so that a small file can hold content which is
            // many times larger once decoded.
            w.setStreamDataMode(qpdf_s_compress);
            w.write();
        }
        // Only sources below 100 KiB are passed on, which leaves out those that are large even
        // when deflated.
        if (std::getenv("QVN_SEEDS") && fs::file_size(source) < (100u << 10))
            fs::copy_file(source, fs::path(std::getenv("QVN_SEEDS")) / source.filename());
        std::vector<std::optional<errors::Code>> answers;
        for (bool contents : {false, true}) {
            auto output =
                dir / ("large-" + std::to_string(n) + "-" + std::to_string(contents) + ".pdf");
            auto r = recipe(contents);
            r.dossier.documents = {plan(source)};
            answers.push_back(
                code_of(workflow::process_inner(engine, {source}, r, "", output, cancel, {})));
        }
        auto staging = dir / ("large-" + std::to_string(n) + "-staged");
        fs::create_directory(staging);
        // The third answer is from splitting. It stops at the staging, as a refused source has no
        // part to run again.
        answers.push_back(code_of(
            workflow::stage_documents(engine, {{plan(source)}}, recipe(false), staging, cancel)));
        const std::optional<errors::Code> expected =
            c.refused ? std::optional(errors::Code::PDF_TOO_LARGE) : std::nullopt;
        // The parentheses matter: they make a vector of three equal answers, one for each road,
        // with nothing in it standing for success.
        EXPECT_EQ(answers, decltype(answers)(3, expected));
    }
}

// The font programs a file embeds.
std::vector<std::string> font_programs(const fs::path& path) {
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    std::vector<std::string> out;
    for (auto object : pdf.getAllObjects()) {
        if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/FontDescriptor"))
            continue;
        // A descriptor has its program under one of three keys, depending on the format. Those
        // without a program, as for the standard fonts, add nothing to the list.
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
            if (auto file = object.getKey(key); file.isStream()) {
                auto data = file.getStreamData(qpdf_dl_all);
                out.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            }
    }
    return out;
}

// A font both pages show, as its makers embed it: the kept program holds outlines for page 2's
// letters alone (and .notdef), names none that page 1 alone shows, and page 2 is drawn and
// read as before.
TEST_F(Masked, AKeptFontProgramHoldsTheGlyphsOfTheKeptPageAlone) {
    // Page 2's glyphs with an outline in each font, most first: "LA kept page", and a letter
    // beyond Latin that cairo shows in a composite font of its own.
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> made = {
        {"reportlab-type1.pdf", {8}}, {"cairo-truetype.pdf", {8}},
        {"cairo-cff.pdf", {8}},       {"gs-truetype.pdf", {8}},
        {"gs-cff.pdf", {8}},          {"cairo-cid-truetype.pdf", {8, 1}},
        {"cairo-cid-cff.pdf", {8, 1}}};
    // Names of the glyphs for letters and digits that page 1 alone shows. The last two name the
    // same letter, as font makers do not agree on one name for it.
    const std::set<std::string> first_alone = {
        "Z", "Q", "X", "J", "V", "U", "T", "four", "two", "nine", "seven", "Lslash", "uni0141"};
    // "LA kept page" has eight different letters, L, A, k, e, p, t, a and g, the space having no
    // outline. The second number, where there is one, is for the font with the single further
    // letter.
    for (const auto& [file, shown] : made) {
        SCOPED_TRACE(file);
        auto source = fs::path(QVN_TEST_FIXTURES) / "fonts" / file;
        auto name = fs::path(file).stem().string();
        for (const auto& output : outputs(source, name)) {
            std::vector<std::size_t> outlined;
            for (const auto& program : font_programs(output)) {
                auto glyphs = dossier::cut::program_glyphs(program);
                ASSERT_TRUE(glyphs) << output.filename() << ": a program that cannot be read";
                outlined.push_back(glyphs->outlined.size());
                for (const auto& glyph : glyphs->names)
                    EXPECT_FALSE(first_alone.contains(glyph)) << output.filename() << ": " << glyph;
            }
            // Largest first, like the expected numbers, so that the programs pair up whatever
            // order the file holds them in.
            std::ranges::sort(outlined, std::greater<>());
            ASSERT_EQ(outlined.size(), shown.size()) << output.filename();
            // And .notdef, where it has an outline.
            for (std::size_t i = 0; i < shown.size(); ++i)
                EXPECT_LE(outlined[i], shown[i] + 1) << output.filename();
        }
        page_two_kept(name, source);
    }
}

// A composite font with a CMap and a CID-to-glyph map of its own, each listing the codes both
// pages show (cairo's <0001> on page 1, <0002> on page 2, made CIDs 101 and 102): after the cut
// they list page 2's alone, and page 2 is drawn and read as before.
TEST_F(Masked, ACompositeFontsOwnMapsKeepTheCodesOfTheKeptPageAlone) {
    auto source = dir / "own-maps.pdf";
    {
        QPDF pdf;
        pdf.processFile(
            (fs::path(QVN_TEST_FIXTURES) / "fonts" / "cairo-cid-truetype.pdf").string().c_str());
        // Each composite font gets the new maps. The loop goes over a list made beforehand, so the
        // streams added on the way do not disturb it.
        for (auto font : pdf.getAllObjects()) {
            if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0"))
                continue;
            auto cmap = pdf.newStream(
                "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                "/CMapName /Own def /CMapType 1 def\n1 begincodespacerange <0000> <FFFF> "
                "endcodespacerange\n2 begincidchar <0001> 101 <0002> 102 endcidchar\nendcmap\n"
                "CMapName currentdict /CMap defineresource pop end end\n");
            cmap.getDict().replaceKey("/Type", Handle::newName("/CMap"));
            cmap.getDict().replaceKey("/CMapName", Handle::newName("/Own"));
            cmap.getDict().replaceKey(
                "/CIDSystemInfo",
                parse("<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"));
            font.replaceKey("/Encoding", cmap);
            // Two bytes for each CID from 0 to 102, high byte first, so 206 in all. CID 101 is at
            // bytes 202 and 203 and gets glyph 1; CID 102 at 204 and 205 gets glyph 2. The others
            // stay at glyph 0.
            std::string gids(2 * 103, '\0');
            gids[2 * 101 + 1] = 1;
            gids[2 * 102 + 1] = 2;
            font.getKey("/DescendantFonts")
                .getArrayItem(0)
                .replaceKey("/CIDToGIDMap", pdf.newStream(gids));
        }
        // The writer keeps the name it is given.
        const auto name = source.string();
        QPDFWriter writer(pdf, name.c_str());
        writer.write();
    }
    // The detour by 101 and 102 ends at the glyphs that the codes stood for before, so the page
    // must read as in the fixture. If it did not, the new maps would be wrong before any cut.
    ASSERT_EQ(page_text(source, 2),
              page_text(fs::path(QVN_TEST_FIXTURES) / "fonts" / "cairo-cid-truetype.pdf", 2));
    for (const auto& output : outputs(source, "own-maps")) {
        QPDF pdf;
        pdf.processFile(output.string().c_str());
        std::size_t fonts = 0;
        for (auto font : pdf.getAllObjects()) {
            if (!font.isDictionary() || !font.getKey("/Subtype").isNameAndEquals("/Type0"))
                continue;
            ++fonts;
            auto encoding = font.getKey("/Encoding");
            ASSERT_TRUE(encoding.isStream()) << output.filename();
            auto data = encoding.getStreamData(qpdf_dl_all);
            std::string cmap(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            // Page 1's code must be gone from the CMap altogether, while page 2's keeps the CID it
            // had. A renumbered CID would no longer fit the font's other tables.
            EXPECT_EQ(cmap.find("<0001>"), std::string::npos) << output.filename() << ": " << cmap;
            EXPECT_NE(cmap.find("<0002> 102"), std::string::npos)
                << output.filename() << ": " << cmap;
            auto map = font.getKey("/DescendantFonts").getArrayItem(0).getKey("/CIDToGIDMap");
            ASSERT_TRUE(map.isStream()) << output.filename();
            data = map.getStreamData(qpdf_dl_all);
            std::string gids(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            // The map must still reach CID 102, as its entries are found by position. Shortening
            // it from the front would shift them all.
            ASSERT_GE(gids.size(), 2u * 103) << output.filename();
            // Page 1's entry is not taken out but set to glyph 0, so the entry after it stays in
            // its place.
            EXPECT_EQ(gids.substr(2 * 101, 2), std::string(2, '\0')) << output.filename();
            // The length is given because the string begins with a zero byte, where a plain
            // literal would end.
            EXPECT_EQ(gids.substr(2 * 102, 2), std::string("\0\2", 2)) << output.filename();
        }
        // Without this count, an output that had lost its composite font would pass the loop with
        // nothing checked.
        EXPECT_EQ(fonts, 1u) << output.filename();
    }
    page_two_kept("own-maps", source);
}
