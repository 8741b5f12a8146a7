/*
 * Feeds JSON text through json::parse, read_recipe and Recipe::validate, and compares the outcome
 * with either the exact reading message or the validation code. The builders at the top nest text
 * from the inside out, operations in a plan, the plan in a dossier, the dossier in a recipe, so
 * that a case states just what it changes. Table rows go through run, which stops after an
 * expected reading failure and otherwise goes on to validation. The later tests skip JSON and
 * build values directly, for texts of many megabytes, for the recipe made from a document's own
 * operations, and for colour conversion.
 */
#include "workflow/workflow.hpp"

#include "pdf/marking.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

using namespace quorvane;
using errors::Code;
using quorvane::testing::code_of;
using workflow::Recipe;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A JSON object from `base`, each of `changes` replacing the key it names or joining at the end;
// a value of "" leaves the key out. Values are raw JSON text.
std::string object(Fields base, const Fields& changes) {
    // The parameter base is a copy, so edits stay local. Lookups also see keys appended earlier in
    // this loop, so a key named twice in changes keeps its last value and is written once. A text
    // with a repeated key therefore has to be written by hand, as the duplicate field cases do.
    for (const auto& [key, value] : changes) {
        auto it = std::find_if(base.begin(), base.end(), [&](auto& f) { return f.first == key; });
        if (it != base.end())
            it->second = value;
        else
            base.emplace_back(key, value);
    }
    // Members keep the order of base, with new keys last in the order they were given.
    std::string out = "{";
    for (const auto& [key, value] : base) {
        // Only a value with no characters at all is skipped. An empty JSON string is the two quote
        // characters, so it is written out as a member.
        if (value.empty()) continue;
        // A size above 1 means that a member already follows the brace. Testing the loop index
        // instead would put a comma first whenever the first key is left out, as in the case
        // without merge.
        if (out.size() > 1) out += ",";
        // Neither key nor value is escaped here: a text value must bring its own quotes, and its
        // own backslashes where JSON needs them.
        out += "\"" + key + "\":" + value;
    }
    return out + "}";
}

// The base holds exactly the five keys the reader requires in an object. With no changes the
// result is {"merge":true,"numbers":false,"watermark":"","compress":true,"protect":false}, which
// is read and accepted.
std::string recipe(const Fields& changes = {}) {
    return object({{"merge", "true"},
                   {"numbers", "false"},
                   {"watermark", "\"\""},
                   {"compress", "true"},
                   {"protect", "false"}},
                  changes);
}
// The inner base is empty because no key of a dossier is required, so the text holds just the
// changes. A colour of "red" gives a recipe ending in "dossier":{"color":"red"}}.
std::string with_dossier(const Fields& changes) {
    return recipe({{"dossier", object({}, changes)}});
}
// A valid plan, changed.
std::string plan_object(const Fields& changes) {
    // The reader accepts a plan without these two keys, but validate then answers
    // DOCUMENT_OPTIONS. Both are therefore present, so that a case fails or passes on its own
    // change.
    return object({{"path", "\"/d/a.pdf\""}, {"order", "[1]"}}, changes);
}
// Wraps the one plan in a list, so checks can rely on documents having a single element.
std::string with_plan(const Fields& changes) {
    return with_dossier({{"documents", "[" + plan_object(changes) + "]"}});
}
// Valid local operations, changed.
std::string operations_object(const Fields& changes) {
    // All fourteen keys are given because the reader requires each of them when operations come as
    // an object. The values also pass validate, as the valid operations case confirms, so a
    // changed key is the sole cause of a refusal.
    return object({{"ocr", "false"},
                   {"ocrLanguage", "\"fra\""},
                   {"numbers", "true"},
                   {"watermark", "\"COPIE\""},
                   {"watermarkFont", "\"Courier\""},
                   {"watermarkSize", "20"},
                   {"watermarkRotation", "45"},
                   {"compress", "true"},
                   {"cover", "false"},
                   {"coverTitle", "\"\""},
                   {"coverSubtitle", "\"\""},
                   {"toc", "false"},
                   {"targetMb", "2.5"},
                   {"quality", "\"balanced\""}},
                  changes);
}
// The deepest nesting, which is why messages from here start with "dossier: documents: operations:
// ".
std::string with_operations(const Fields& changes) {
    return with_plan({{"operations", operations_object(changes)}});
}
// A JSON string of n copies of a character.
std::string repeat(std::size_t n, std::string_view c = "a") {
    // The count is of copies, not bytes: repeat(60, e) with a two-byte letter holds 120 bytes
    // between its quotes. The piece goes in raw, so it must not contain a quote or a backslash.
    std::string s = "\"";
    for (std::size_t i = 0; i < n; ++i) s += c;
    return s + "\"";
}
std::string plans(std::size_t n) {
    // Each plan gets its own number as file name, because validate refuses a path that occurs
    // twice. plans(2) lists /d/0.pdf and /d/1.pdf, which leaves the number of plans as the one
    // thing tested.
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i)
        list += (i ? "," : "") + plan_object({{"path", "\"/d/" + std::to_string(i) + ".pdf\""}});
    return with_dossier({{"documents", list + "]"}});
}
std::string order(std::size_t n) {
    // Page 1 is repeated n times, so order(3) gives [1,1,1]. The accepted case of 10000 shows that
    // a page may occur more than once and that the limit is on the length of the list.
    std::string list = "[";
    for (std::size_t i = 0; i < n; ++i) list += i ? ",1" : "1";
    return with_plan({{"order", list + "]"}});
}

// Used for the one protected case that must be accepted, so it has to satisfy both the format and
// the policy checks made by validate.
constexpr const char* STRONG = "Quartz-Velvet-Harbour-91";

// Rows fill this by position, so a new field belongs at the end with a default, or existing rows
// will shift. A non-empty error makes run return early, and code, check and password are then not
// looked at.
struct Case {
    std::string label;
    std::string json;
    std::string error;         // the reader's message; empty when the text is read
    // An empty optional, written {} in the rows, means that validate must accept the recipe.
    std::optional<Code> code;  // then the outcome of validate
    // Called on the recipe that was read even when validate is expected to refuse it. The case of
    // masks of another shape uses this to look at the flag behind its refusal.
    std::function<void(const Recipe&)> check = nullptr;
    std::string password = "";
};

void run(const Case& c) {
    // Adds the label to failure messages below, which would otherwise all point at the same few
    // lines for every row.
    SCOPED_TRACE(c.label);
    auto value = json::parse(c.json);
    // A parsing failure is put into the same type as a reading failure. Cases such as "malformed
    // JSON" can then state their message in the same field as a wrong type does.
    json::Read<Recipe> read =
        value ? workflow::read_recipe(*value) : json::Read<Recipe>(std::unexpected(value.error()));
    if (!c.error.empty()) {
        // An ASSERT returns from run alone, so the caller's loop goes on with its next row. It
        // must precede the next line, since error() may be asked only of a result that holds no
        // value.
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
        return;
    }
    // The streamed read.error() is evaluated only when the assertion fails, that is when there is
    // an error to print. The lines below need the value and are not reached without it.
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(code_of(read->validate(c.password)), c.code);
    // An empty std::function would throw when called, so rows without a check are skipped here.
    if (c.check) c.check(*read);
}

// Every key of each structure with a value of the wrong type and with null.
enum class Kind { flag, text, f32, f64 };
// A JSON key with the type the reader expects for it, from which the test derives both the bad
// value and the message.
struct Key {
    std::string name;
    Kind kind;
};

// Returns a raw JSON value of the wrong type, then the end of the message it must cause. Numbers
// in quotes are used for the numeric kinds, so this also pins that "36" in quotes is not converted
// to 36.
std::pair<std::string, std::string> wrong(Kind kind) {
    switch (kind) {
        case Kind::flag:
            return {"\"true\"", "invalid type: string, expected a boolean"};
        case Kind::text:
            // An integer is quoted back in the message, while the messages for strings give the
            // type without the value.
            return {"1", "invalid type: integer `1`, expected a string"};
        case Kind::f32:
            return {"\"36\"", "invalid type: string, expected f32"};
        case Kind::f64:
            return {"\"1\"", "invalid type: string, expected f64"};
    }
    // Reached only for a value outside the four kinds. A new kind needs a case here and in
    // expected_name: the empty value returned here would make object drop the key instead of
    // giving it a wrong type.
    return {};
}
// The wording must match the end of the messages in wrong, because the reader names the expected
// type in the same way whether it meets null or another type.
std::string expected_name(Kind kind) {
    switch (kind) {
        case Kind::flag:
            return "a boolean";
        case Kind::text:
            return "a string";
        case Kind::f32:
            return "f32";
        case Kind::f64:
            return "f64";
    }
    return {};
}

}  // namespace

TEST(RecipeReader, EveryKeyRefusesOtherTypesAndNull) {
    // The prefix is the path the reader puts before a message, and make builds a text whose
    // changes land at that same depth. The two must agree, or the expected messages will name the
    // wrong place.
    struct Structure {
        std::string prefix;
        std::function<std::string(const Fields&)> make;
        std::vector<Key> keys;
    } structures[] = {
        {"",
         recipe,
         {{"merge", Kind::flag},
          {"numbers", Kind::flag},
          {"watermark", Kind::text},
          {"watermarkFont", Kind::text},
          {"watermarkSize", Kind::f32},
          {"watermarkRotation", Kind::f32},
          {"coverIncludeRecipe", Kind::flag},
          {"coverRecipeName", Kind::text},
          {"coverAuthor", Kind::text},
          {"compress", Kind::flag},
          {"protect", Kind::flag},
          {"ocr", Kind::flag},
          {"ocrLanguage", Kind::text},
          {"cover", Kind::flag},
          {"coverTitle", Kind::text},
          {"coverSubtitle", Kind::text},
          {"toc", Kind::flag},
          {"english", Kind::flag}}},
        {"dossier: ",
         with_dossier,
         {{"reference", Kind::text},
          {"date", Kind::text},
          {"footer", Kind::flag},
          {"contact", Kind::text},
          {"color", Kind::text},
          {"logo", Kind::text},
          {"dividers", Kind::flag},
          {"targetMb", Kind::f64},
          {"quality", Kind::text}}},
        {"dossier: documents: ",
         with_plan,
         {{"path", Kind::text},
          {"title", Kind::text},
          {"category", Kind::text},
          {"group", Kind::text},
          {"digest", Kind::text},
          {"redactedPdf", Kind::text}}},
        {"dossier: documents: operations: ",
         with_operations,
         {{"ocr", Kind::flag},
          {"ocrLanguage", Kind::text},
          {"numbers", Kind::flag},
          {"watermark", Kind::text},
          {"watermarkFont", Kind::text},
          {"watermarkSize", Kind::f32},
          {"watermarkRotation", Kind::f32},
          {"compress", Kind::flag},
          {"cover", Kind::flag},
          {"coverTitle", Kind::text},
          {"coverSubtitle", Kind::text},
          {"toc", Kind::flag},
          {"targetMb", Kind::f64},
          {"quality", Kind::text}}},
    };
    // The lists hold 18, 9, 6 and 14 keys, and each key is run twice, which makes 94 cases. Keys
    // that hold lists, maps or structures are left to the test of forms below, since their
    // messages and their handling of null differ.
    for (const auto& s : structures)
        for (const auto& k : s.keys) {
            // For color in the dossier the value is 1, the text contains "dossier":{"color":1},
            // and the full message becomes "dossier: color: invalid type: integer `1`, expected a
            // string".
            auto [value, message] = wrong(k.kind);
            run({s.prefix + k.name,
                 s.make({{k.name, value}}),
                 s.prefix + k.name + ": " + message,
                 {}});
            // Null is not the same as leaving the key out: even a key with a default refuses it.
            run({s.prefix + k.name + " null",
                 s.make({{k.name, "null"}}),
                 s.prefix + k.name + ": invalid type: null, expected " + expected_name(k.kind),
                 {}});
        }
}

TEST(RecipeReader, RequiredKeysAreRequiredInBothForms) {
    // An empty value makes object leave the key out. These are the five keys in the base of
    // recipe, so each text lacks exactly one of them.
    for (const char* key : {"merge", "numbers", "watermark", "compress", "protect"})
        run({std::string("without ") + key,
             recipe({{key, ""}}),
             std::string("missing field `") + key + "`",
             {}});
    // Operations have no defaults when read from JSON: leaving out one of the fourteen is an
    // error, even for texts that may be empty.
    for (const char* key : {"ocr", "ocrLanguage", "numbers", "watermark", "watermarkFont",
                            "watermarkSize", "watermarkRotation", "compress", "cover", "coverTitle",
                            "coverSubtitle", "toc", "targetMb", "quality"})
        run({std::string("operations without ") + key,
             with_operations({{key, ""}}),
             std::string("dossier: documents: operations: missing field `") + key + "`",
             {}});
}

TEST(RecipeReader, FormsDefaultsAndLimits) {
    // Left without its closing bracket so that cases can end it or append to it. The order is
    // dossier, merge, numbers, watermark, its font, size and rotation, the recipe name flag,
    // recipe name, author, compress and protect. An array thus needs twelve elements where an
    // object needs five keys, since position is all that tells the values apart.
    const std::string twelve =
        R"([{}, true, false, "", "Helvetica", 36, 0, false, "", "", true, false)";
    // The same values as operations_object, by position, so the array order must follow the order
    // of keys there. All fourteen are needed, and the case with thirteen is refused.
    const std::string full_ops =
        R"([false,"fra",true,"COPIE","Courier",20,45,true,false,"","",false,2.5,"balanced"])";
    // Shared by three cases, the short object, the twelve-element array and the empty dossier
    // array, which must all give the same recipe. Some defaults are compared with both the
    // library's function and a literal, so changing the default itself also fails here.
    const auto defaults = [](const Recipe& r) {
        EXPECT_EQ(r.dossier, dossier::Options::defaults());
        EXPECT_EQ(r.dossier.color, "#005cd9");
        EXPECT_EQ(r.dossier.quality, "lossless");
        EXPECT_EQ(r.watermark_font, marking::default_font());
        EXPECT_EQ(r.watermark_size, 36.0f);
        EXPECT_EQ(r.watermark_rotation, 0.0f);
        EXPECT_EQ(r.ocr_language, workflow::default_language());
        EXPECT_EQ(r.ocr_language, "fra+eng");
        EXPECT_FALSE(r.cover_include_recipe || r.ocr || r.cover || r.toc || r.english);
        EXPECT_TRUE(r.cover_recipe_name.empty() && r.cover_author.empty() &&
                    r.cover_title.empty() && r.cover_subtitle.empty());
    };
    // Turns a check of one plan into the check of a whole recipe that Case expects.
    const auto one_plan = [](std::function<void(const dossier::DocumentPlan&)> f) {
        // The function is captured by copy because the returned lambda is called after one_plan
        // has returned. A reference to the parameter would dangle by then.
        return [f](const Recipe& r) {
            // Leaves this lambda before the index below could reach past an empty list.
            ASSERT_EQ(r.dossier.documents.size(), 1u);
            f(r.dossier.documents[0]);
        };
    };
    // Reading and validating are separate steps here: a wrong type or length is a message, while a
    // bad value of the right type is a code. Integers show two steps in their messages: -1 is
    // refused as not u64, while 4294967296 is refused as not u32. Array lengths are tried just
    // outside their range, 11 and 20 for a recipe of 12 to 19 elements. Page 0 and the largest u32
    // are accepted in order, so validate does not judge whether such a page exists.
    Case cases[] = {
        // Structures and forms.
        {"only the required keys", recipe(), "", {}, defaults},
        {"the required keys in a short array", twelve + "]", "", {}, defaults},
        {"a full array",
         twelve + R"(, true, "eng", true, "Titre", "Sous-titre", true, true])",
         "",
         {},
         [](const Recipe& r) {
             // These are elements 13, 15, 18 and 19. Their defaults are false, so true shows that
             // each was taken from the array.
             EXPECT_TRUE(r.ocr && r.cover && r.toc && r.english);
             EXPECT_EQ(r.ocr_language, "eng");
             EXPECT_EQ(r.cover_subtitle, "Sous-titre");
         }},
        {"an array short of protect",
         R"([{}, true, false, "", "Helvetica", 36, 0, false, "", "", true])",
         "invalid length 11, expected struct Recipe with 12 to 19 elements",
         {}},
        {"an array too long",
         twelve + R"(,false,"fra",false,"","",false,false,0])",
         "invalid length 20, expected struct Recipe with 12 to 19 elements",
         {}},
        {"null", "null", "invalid type: null, expected struct Recipe", {}},
        {"a string", "\"recipe\"", "invalid type: string, expected struct Recipe", {}},
        {"merge spelt with a capital",
         recipe({{"merge", ""}, {"Merge", "true"}}),
         "missing field `merge`",
         {}},
        {"a repeated key",
         R"({"merge":true,"merge":false,"numbers":false,"watermark":"","compress":true,"protect":false})",
         "duplicate field `merge`",
         {}},
        {"a repeated key inside a plan",
         with_dossier({{"documents", R"([{"path":"/a.pdf","order":[1],"path":"/b.pdf"}])"}}),
         "duplicate field `path`",
         {}},
        {"not JSON", "{\"merge\":", "malformed JSON", {}},
        {"watermarkSize with a zero fraction",
         recipe({{"watermarkSize", "36.0"}}),
         "",
         {},
         [](const Recipe& r) { EXPECT_EQ(r.watermark_size, 36.0f); }},
        {"watermarkSize beyond float range", recipe({{"watermarkSize", "1e39"}}), "",
         Code::MARK_OPTIONS},
        {"dossier null",
         recipe({{"dossier", "null"}}),
         "dossier: invalid type: null, expected struct Options",
         {}},
        {"dossier as an empty array", recipe({{"dossier", "[]"}}), "", {}, defaults},
        {"dossier as an array",
         recipe({{"dossier", R"(["R-1","2025-03-14",true])"}}),
         "",
         {},
         [](const Recipe& r) {
             // Three elements fill reference, date and footer, and the colour keeps its default:
             // an array may stop early and the rest is filled in.
             EXPECT_EQ(r.dossier.reference, "R-1");
             EXPECT_TRUE(r.dossier.footer);
             EXPECT_EQ(r.dossier.color, "#005cd9");
         }},
        {"dossier array too long",
         recipe({{"dossier", R"(["","",false,"","#005cd9","",false,0,"lossless",[],1])"}}),
         "dossier: invalid length 11, expected struct Options with at most 10 elements",
         {}},
        {"documents not a list",
         with_dossier({{"documents", "{}"}}),
         "dossier: documents: invalid type: map, expected a sequence",
         {}},
        {"a plan null",
         with_dossier({{"documents", "[null]"}}),
         "dossier: documents: invalid type: null, expected struct DocumentPlan",
         {}},
        {"an empty plan is read, then has no path", with_dossier({{"documents", "[{}]"}}), "",
         Code::DOCUMENT_OPTIONS},
        {"a plan as an array",
         with_dossier({{"documents", R"([["/a.pdf","T","C","G",null,[2,1],{"2":90},"",""]])"}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) {
             EXPECT_EQ(p.title, "T");
             EXPECT_EQ(p.group, "G");
             // The null in fifth place stands for operations and means that the document has none,
             // unlike null for a plain text or flag, which is refused.
             EXPECT_FALSE(p.operations);
             // The pages keep the order in which they were written, 2 before 1, and are not
             // sorted.
             EXPECT_EQ(p.order, (std::vector<std::uint32_t>{2, 1}));
             // The key is the string "2" in JSON and the number 2 in the map. A missing key makes
             // at throw, which the test framework reports as a failure.
             EXPECT_EQ(p.rotations.at(2), 90);
         })},
        {"a plan array too long",
         with_dossier({{"documents", R"([["/a.pdf","","","",null,[1],{},"","",1]])"}}),
         "dossier: documents: invalid length 10, expected struct DocumentPlan with at most 9 "
         "elements",
         {}},
        {"the interface's extra keys are read only for whether a page carries a mask",
         with_plan({{"order", "[2]"}, {"masks", R"({"1":[[0,0,1,1]]})"}, {"viewDigest", "\"ab\""}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) {
             // Page 1 has a rectangle, so the plan is masked, but order keeps page 2 alone, so no
             // kept page is masked and no redacted copy is required. An empty list of rectangles
             // does not count as a mask, as the next case shows.
             EXPECT_TRUE(p.masked);
             EXPECT_FALSE(p.masks_kept_page);
         })},
        {"masks without a rectangle",
         with_plan({{"masks", R"({"1":[],"2":[]})"}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) { EXPECT_FALSE(p.masked); })},
        // A masked page that stays leaves only as the interface's redacted copy, never cut
        // from the source with what its masks cover.
        {"a mask on a kept page without a redacted copy",
         with_plan({{"order", "[1,2]"}, {"masks", R"({"2":[[0,0,1,1]],"3":[]})"}}), "",
         Code::DOCUMENT_OPTIONS},
        {"a mask on a kept page with its redacted copy",
         with_plan({{"order", "[1,2]"},
                    {"masks", R"({"2":[[0,0,1,1]]})"},
                    {"digest", "\"ab\""},
                    {"redactedPdf", "\"AAAA\""}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) { EXPECT_TRUE(p.masks_kept_page); })},
        {"a mask under a page key that names no page, without a redacted copy",
         with_plan({{"masks", R"({"x":[[0,0,1,1]]})"}}), "", Code::DOCUMENT_OPTIONS},
        {"masks of another shape count as a mask on a kept page", with_plan({{"masks", "[1]"}}), "",
         Code::DOCUMENT_OPTIONS,
         one_plan([](const dossier::DocumentPlan& p) { EXPECT_TRUE(p.masked); })},
        {"operations null",
         with_plan({{"operations", "null"}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) { EXPECT_FALSE(p.operations); })},
        {"operations as an array",
         with_plan({{"operations", full_ops}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) {
             // Must come first, since the lines below look inside the optional operations.
             ASSERT_TRUE(p.operations);
             EXPECT_EQ(p.operations->watermark_font, "Courier");
             EXPECT_EQ(p.operations->target_mb, 2.5);
         })},
        {"operations array one short",
         with_plan({{"operations",
                     R"([false,"fra",true,"","Courier",20,45,true,false,"","",false,2.5])"}}),
         "dossier: documents: operations: invalid length 13, expected struct LocalOperations with "
         "14 elements",
         {}},
        {"operations a string",
         with_plan({{"operations", "\"none\""}}),
         "dossier: documents: operations: invalid type: string, expected struct LocalOperations",
         {}},

        // Pages and rotations.
        {"order empty", with_plan({{"order", "[]"}}), "", Code::DOCUMENT_OPTIONS},
        {"order absent", with_plan({{"order", ""}}), "", Code::DOCUMENT_OPTIONS},
        {"order of 10000", order(10000), "", {}},
        {"order of 10001", order(10001), "", Code::DOCUMENT_OPTIONS},
        {"order page 0 and u32 max are read", with_plan({{"order", "[0,4294967295]"}}), "", {}},
        {"order beyond u32",
         with_plan({{"order", "[4294967296]"}}),
         "dossier: documents: order: invalid value: integer `4294967296`, expected u32",
         {}},
        {"order with a fraction",
         with_plan({{"order", "[1.0]"}}),
         "dossier: documents: order: invalid type: floating point `1.0`, expected u64",
         {}},
        {"order negative",
         with_plan({{"order", "[-1]"}}),
         "dossier: documents: order: invalid value: integer `-1`, expected u64",
         {}},
        {"order a string",
         with_plan({{"order", "\"1-3\""}}),
         "dossier: documents: order: invalid type: string, expected a sequence",
         {}},
        {"rotation 90",
         with_plan({{"rotations", R"({"3":90,"1":270})"}}),
         "",
         {},
         one_plan([](const dossier::DocumentPlan& p) {
             // The map sorts by page number, so writing page 3 before page 1 in the text makes no
             // difference to the comparison.
             EXPECT_EQ(p.rotations, (std::map<std::uint32_t, std::uint16_t>{{1, 270}, {3, 90}}));
         })},
        {"rotation 45", with_plan({{"rotations", R"({"3":45})"}}), "", Code::DOCUMENT_OPTIONS},
        {"rotation key 0 and u32 max",
         with_plan({{"rotations", R"({"0":0,"4294967295":180})"}}),
         "",
         {}},
        {"rotation value with a fraction",
         with_plan({{"rotations", R"({"3":90.0})"}}),
         "dossier: documents: rotations: invalid type: floating point `90.0`, expected u64",
         {}},
        {"rotation value negative",
         with_plan({{"rotations", R"({"3":-90})"}}),
         "dossier: documents: rotations: invalid value: integer `-90`, expected u64",
         {}},
        {"rotation value beyond u16",
         with_plan({{"rotations", R"({"3":65536})"}}),
         "dossier: documents: rotations: invalid value: integer `65536`, expected u16",
         {}},
        {"rotations a list",
         with_plan({{"rotations", "[90]"}}),
         "dossier: documents: rotations: invalid type: sequence, expected a map",
         {}},
    };
    for (const auto& c : cases) run(c);

    // Keys of rotations that are not a page number as JSON writes one.
    for (const char* key : {"03", "x", "", "+3", "-3", " 3", "3 ", "3.0", "1e2", "4294967296"})
        run({std::string("rotation key '") + key + "'",
             with_plan({{"rotations", std::string("{\"") + key + "\":90}"}}),
             "dossier: documents: rotations: invalid key, expected a page number u32",
             {}});
}

TEST(RecipeValidate, LimitsAtAndPastTheirBounds) {
    // Used for texts exactly at a limit, while the text one past it is plain letters. For the
    // reference, 60 of these are 120 bytes and pass, while 61 plain letters are 61 bytes and fail.
    // A limit counted in bytes could not satisfy both rows.
    const std::string e = "\xC3\xA9";  // two bytes, one character
    // An expected message is empty in each row, so all of them must be read before validate judges
    // them. The cases on the order of checks hold two faults with different codes, and the code
    // returned tells which was met first: the dossier with its documents' operations, then the
    // recipe's own marks and texts, then the password. A target of 0 or -0 is accepted although it
    // lies outside 0.1 to 1900. A cover title made of a space, a tab and a no-break space counts
    // as blank.
    Case cases[] = {
        // Dossier.
        {"reference of 60 accented letters", with_dossier({{"reference", repeat(60, e)}}), "", {}},
        {"reference of 61", with_dossier({{"reference", repeat(61)}}), "", Code::DOCUMENT_OPTIONS},
        {"date of 10", with_dossier({{"date", repeat(10, e)}}), "", {}},
        {"date of 11", with_dossier({{"date", repeat(11)}}), "", Code::DOCUMENT_OPTIONS},
        {"contact of 195", with_dossier({{"contact", repeat(195, e)}}), "", {}},
        {"contact of 196", with_dossier({{"contact", repeat(196)}}), "", Code::DOCUMENT_OPTIONS},
        {"colour in capitals", with_dossier({{"color", "\"#00AAFF\""}}), "", {}},
        {"colour with a g", with_dossier({{"color", "\"#00aag0\""}}), "", Code::DOCUMENT_OPTIONS},
        {"colour without #", with_dossier({{"color", "\"0005cd9\""}}), "", Code::DOCUMENT_OPTIONS},
        {"colour of eight", with_dossier({{"color", "\"#005cd9f\""}}), "", Code::DOCUMENT_OPTIONS},
        {"colour empty", with_dossier({{"color", "\"\""}}), "", Code::DOCUMENT_OPTIONS},
        {"logo of 3000000 bytes", with_dossier({{"logo", repeat(3'000'000)}}), "", {}},
        {"logo of 3000001 bytes", with_dossier({{"logo", repeat(3'000'001)}}), "",
         Code::DOCUMENT_OPTIONS},
        {"target 0", with_dossier({{"targetMb", "0"}}), "", {}},
        {"target -0", with_dossier({{"targetMb", "-0.0"}}), "", {}},
        {"target 0.1", with_dossier({{"targetMb", "0.1"}}), "", {}},
        {"target 1900", with_dossier({{"targetMb", "1900"}}), "", {}},
        {"target 0.05", with_dossier({{"targetMb", "0.05"}}), "", Code::DOCUMENT_OPTIONS},
        {"target 1900.5", with_dossier({{"targetMb", "1900.5"}}), "", Code::DOCUMENT_OPTIONS},
        {"target -1", with_dossier({{"targetMb", "-1"}}), "", Code::DOCUMENT_OPTIONS},
        {"quality maximum", with_dossier({{"quality", "\"maximum\""}}), "", {}},
        {"quality in capitals", with_dossier({{"quality", "\"Lossless\""}}), "",
         Code::DOCUMENT_OPTIONS},
        {"200 plans", plans(200), "", {}},
        {"201 plans", plans(201), "", Code::DOCUMENT_OPTIONS},
        {"the same path twice",
         with_dossier({{"documents", "[" + plan_object({}) + "," + plan_object({}) + "]"}}), "",
         Code::DOCUMENT_OPTIONS},
        {"paths differing in case",
         with_dossier({{"documents", "[" + plan_object({}) + "," +
                                         plan_object({{"path", "\"/d/A.pdf\""}}) + "]"}}),
         "",
         {}},
        {"title of 120", with_plan({{"title", repeat(120, e)}}), "", {}},
        {"title of 121", with_plan({{"title", repeat(121)}}), "", Code::DOCUMENT_OPTIONS},
        {"category of 80", with_plan({{"category", repeat(80, e)}}), "", {}},
        {"category of 81", with_plan({{"category", repeat(81)}}), "", Code::DOCUMENT_OPTIONS},
        {"group of 80", with_plan({{"group", repeat(80, e)}}), "", {}},
        {"group of 81", with_plan({{"group", repeat(81)}}), "", Code::DOCUMENT_OPTIONS},

        // Marks, checked whether or not there is a watermark.
        {"watermark of 150", recipe({{"watermark", repeat(150, e)}}), "", {}},
        {"watermark of 151", recipe({{"watermark", repeat(151)}}), "", Code::MARK_OPTIONS},
        {"font in lower case", recipe({{"watermarkFont", "\"helvetica\""}}), "",
         Code::MARK_OPTIONS},
        {"font Times-Roman", recipe({{"watermarkFont", "\"Times-Roman\""}}), "", {}},
        {"size 6", recipe({{"watermarkSize", "6"}}), "", {}},
        {"size 144", recipe({{"watermarkSize", "144"}}), "", {}},
        {"size 5.9", recipe({{"watermarkSize", "5.9"}}), "", Code::MARK_OPTIONS},
        {"size 144.5", recipe({{"watermarkSize", "144.5"}}), "", Code::MARK_OPTIONS},
        {"rotation -360", recipe({{"watermarkRotation", "-360"}}), "", {}},
        {"rotation 360", recipe({{"watermarkRotation", "360"}}), "", {}},
        {"rotation 360.5", recipe({{"watermarkRotation", "360.5"}}), "", Code::MARK_OPTIONS},
        {"rotation -360.5", recipe({{"watermarkRotation", "-360.5"}}), "", Code::MARK_OPTIONS},

        // Document texts.
        {"language the other way round", recipe({{"ocrLanguage", "\"eng+fra\""}}), "",
         Code::DOCUMENT_OPTIONS},
        {"language in capitals", recipe({{"ocrLanguage", "\"FRA\""}}), "", Code::DOCUMENT_OPTIONS},
        {"language eng", recipe({{"ocr", "true"}, {"ocrLanguage", "\"eng\""}}), "", {}},
        {"cover title of 120", recipe({{"coverTitle", repeat(120, e)}}), "", {}},
        {"cover title of 121", recipe({{"coverTitle", repeat(121)}}), "", Code::DOCUMENT_OPTIONS},
        {"subtitle of 325", recipe({{"coverSubtitle", repeat(325, e)}}), "", {}},
        {"subtitle of 326", recipe({{"coverSubtitle", repeat(326)}}), "", Code::DOCUMENT_OPTIONS},
        {"recipe name of 80", recipe({{"coverRecipeName", repeat(80, e)}}), "", {}},
        {"recipe name of 81", recipe({{"coverRecipeName", repeat(81)}}), "",
         Code::DOCUMENT_OPTIONS},
        {"author of 80", recipe({{"coverAuthor", repeat(80, e)}}), "", {}},
        {"author of 81", recipe({{"coverAuthor", repeat(81)}}), "", Code::DOCUMENT_OPTIONS},
        {"cover with a blank title", recipe({{"cover", "true"}, {"coverTitle", "\" \\t\\u00a0\""}}),
         "", Code::DOCUMENT_OPTIONS},
        {"no cover, no title", recipe({{"cover", "false"}}), "", {}},
        {"cover with a title", recipe({{"cover", "true"}, {"coverTitle", "\"Dossier\""}}), "", {}},
        {"cover naming an empty recipe",
         recipe({{"cover", "true"}, {"coverTitle", "\"Dossier\""}, {"coverIncludeRecipe", "true"}}),
         "", Code::DOCUMENT_OPTIONS},
        {"recipe name without a cover", recipe({{"coverIncludeRecipe", "true"}}), "", {}},

        // Order of the checks, and the document's own operations.
        {"dossier checked before marks",
         recipe({{"dossier", R"({"color":"red"})"}, {"watermarkFont", "\"Arial\""}}), "",
         Code::DOCUMENT_OPTIONS},
        {"operations checked before the recipe's texts",
         recipe({{"dossier",
                  "{\"documents\":[" +
                      plan_object({{"operations", operations_object({{"watermarkSize", "200"}})}}) +
                      "]}"},
                 {"ocrLanguage", "\"x\""}}),
         "", Code::MARK_OPTIONS},
        {"operations checked before the recipe's marks",
         recipe(
             {{"dossier",
               "{\"documents\":[" +
                   plan_object({{"operations", operations_object({{"targetMb", "0.05"}})}}) + "]}"},
              {"watermarkFont", "\"Arial\""}}),
         "", Code::DOCUMENT_OPTIONS},
        {"operations' target", with_operations({{"targetMb", "0.05"}}), "", Code::DOCUMENT_OPTIONS},
        {"operations' quality", with_operations({{"quality", "\"best\""}}), "",
         Code::DOCUMENT_OPTIONS},
        {"operations' language", with_operations({{"ocrLanguage", "\"deu\""}}), "",
         Code::DOCUMENT_OPTIONS},
        {"operations' cover without a title", with_operations({{"cover", "true"}}), "",
         Code::DOCUMENT_OPTIONS},
        {"valid operations", with_operations({}), "", {}},

        // The password, looked at only for a protected run.
        {"protected, 11 characters", recipe({{"protect", "true"}}), "", Code::PASSWORD_POLICY,
         nullptr, "Qz7#kP2!mW4"},
        {"protected, a control character", recipe({{"protect", "true"}}), "", Code::PASSWORD_FORMAT,
         nullptr, "Quartz-Velvet\x01Harbour"},
        {"protected, strong", recipe({{"protect", "true"}}), "", {}, nullptr, STRONG},
        {"not protected, empty password", recipe({{"protect", "false"}}), "", {}, nullptr, ""},
        {"texts before the password", recipe({{"protect", "true"}, {"coverAuthor", repeat(81)}}),
         "", Code::DOCUMENT_OPTIONS, nullptr, ""},
    };
    for (const auto& c : cases) run(c);
}

// The redacted copies are large, so these are built as values, not read from JSON.
TEST(RecipeValidate, RedactedCopiesAreLimitedAloneAndTogether) {
    // Hides the outer Case within this test. The sizes are the lengths of the redacted copies, one
    // plan for each. Together they may reach 150,000,000: the first row does and passes, while the
    // last is one over and gets the size code, even though its first copy is also over the single
    // limit of 100,000,000.
    struct Case {
        std::vector<std::size_t> sizes;
        std::optional<Code> code;
    } cases[] = {
        {{100'000'000, 50'000'000}, std::nullopt},
        {{100'000'001}, Code::DOCUMENT_OPTIONS},
        {{80'000'000, 80'000'000}, Code::DOSSIER_SIZE_LIMIT},
        // The sum is checked before any single plan.
        {{100'000'001, 50'000'000}, Code::DOSSIER_SIZE_LIMIT},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so the large texts of one row are released before the next is
        // built.
        Recipe r;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            dossier::DocumentPlan p;
            // The path differs for each plan and the order is not empty, so validate has no reason
            // other than size to refuse the recipe.
            p.path = "/d/" + std::to_string(i) + ".pdf";
            p.order = {1};
            // Only the length matters to this test, so the text is one repeated letter.
            p.redacted_pdf.assign(c.sizes[i], 'A');
            r.dossier.documents.push_back(std::move(p));
        }
        // The password can be empty because a default Recipe does not ask for protection, as the
        // accepted row shows. The first size serves as label, so each row needs at least one.
        EXPECT_EQ(code_of(r.validate("")), c.code) << c.sizes[0];
    }
}

TEST(LocalOperations, StandForTheDocumentAloneWithTheOfficeKept) {
    // The base is filled with values that are neither empty nor false, so that a field wrongly
    // kept or wrongly reset shows up in the final comparison.
    Recipe base;
    base.dossier.reference = "R-7";
    base.dossier.date = "2025-03-14";
    base.dossier.contact = "Cabinet";
    base.dossier.color = "#112233";
    base.dossier.logo = "/9j/";
    base.dossier.footer = true;
    base.dossier.dividers = true;
    base.dossier.target_mb = 5;
    base.dossier.quality = "maximum";
    // Three default plans are enough, as the result must hold none of them whatever they contain.
    base.dossier.documents.resize(3);
    // Of these flags, merge and protect must be switched off by the conversion itself, and the
    // others must follow the operations, which say false.
    base.merge = base.protect = base.numbers = base.ocr = base.cover = base.toc = true;
    base.cover_include_recipe = base.english = true;
    base.cover_recipe_name = "Vente";
    base.cover_author = "Me Martin";
    base.watermark = "BASE";

    // Several flags are false here and true in the base, so the test fails if the two are combined
    // rather than replaced. Designated initializers must follow the order in which the fields are
    // declared, so reordering the structure breaks this block.
    const dossier::LocalOperations ops{.ocr = false,
                                       .ocr_language = "eng",
                                       .numbers = false,
                                       .watermark = "COPIE",
                                       .watermark_font = "Courier",
                                       .watermark_size = 20,
                                       .watermark_rotation = 45,
                                       .compress = true,
                                       .cover = false,
                                       .cover_title = "T",
                                       .cover_subtitle = "S",
                                       .toc = false,
                                       .target_mb = 2.5,
                                       .quality = "balanced"};
    // Starts from a full copy, so a field not assigned below is expected to keep the base's value:
    // reference, date, contact, colour, logo, the english flag, and the recipe name and author for
    // the cover with their flag.
    Recipe expected = base.clone();
    expected.dossier.documents.clear();
    // These two have no counterpart in the operations and are expected to be off, whatever the
    // base says.
    expected.dossier.footer = expected.dossier.dividers = false;
    // Target and quality are fields of the operations but live in the dossier of a recipe, so they
    // move one level down.
    expected.dossier.target_mb = 2.5;
    expected.dossier.quality = "balanced";
    expected.merge = expected.protect = false;
    expected.ocr = false;
    expected.ocr_language = "eng";
    expected.numbers = false;
    expected.watermark = "COPIE";
    expected.watermark_font = "Courier";
    expected.watermark_size = 20;
    expected.watermark_rotation = 45;
    expected.compress = true;
    expected.cover = false;
    expected.cover_title = "T";
    expected.cover_subtitle = "S";
    expected.toc = false;
    // Compares whole recipes, so a field added to Recipe and its comparison needs a decision here:
    // kept from the base, reset, or taken from the operations.
    EXPECT_EQ(ops.recipe(base), expected);
    // The conversion empties the list of documents in its result, and this shows that it did so on
    // a copy and left the base as it was.
    EXPECT_EQ(base.dossier.documents.size(), 3u);
}

TEST(Options, ColorRgbReadsEachPairOverTwoHundredFiftyFive) {
    // Each pair of hex digits is one channel: 5c is 5 * 16 + 12 = 92 and d9 is 13 * 16 + 9 = 217,
    // each then divided by 255. The mixed case row gives 128, 171 and 1, so letters count the same
    // in both cases.
    struct Case {
        std::string color;
        std::array<float, 3> rgb;
    } cases[] = {
        {"#005cd9", {0.0f, 92.0f / 255, 217.0f / 255}},
        {"#ffffff", {1, 1, 1}},
        {"#FFFFFF", {1, 1, 1}},
        {"#000000", {0, 0, 0}},
        {"#80aB01", {128.0f / 255, 171.0f / 255, 1.0f / 255}},
    };
    for (const auto& c : cases) {
        dossier::Options o;
        o.color = c.color;
        // The floats are compared exactly, so color_rgb has to arrive at the same rounding as one
        // float division by 255. Multiplying by a stored 1/255 could differ in the last bit.
        EXPECT_EQ(o.color_rgb(), c.rgb) << c.color;
    }
    // A colour that validation refuses must still give colours, never read past the text.
    dossier::Options shortened;
    // One digit is not even a full pair for the first channel, and the other two channels have no
    // digits at all.
    shortened.color = "#1";
    // Which colour comes back is left open, just that each channel lies within 0 to 1. A NaN would
    // fail too, as it compares false with both bounds.
    for (float channel : shortened.color_rgb()) EXPECT_TRUE(channel >= 0 && channel <= 1);
}
