// Sources whose names are 240 to 255 bytes long, through every command that makes an output
// name from its source: each output is written under a name the file system takes (255 bytes),
// with its suffix and extension, and a name typed too long is said to be so.
#include "base/locale.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

using namespace quorvane;
using quorvane::testing::Harness;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::names_in;
using quorvane::testing::paths_of;
using quorvane::testing::PDF_FILTER;
using quorvane::testing::protect_args;
using quorvane::testing::STRONG;
using quorvane::testing::TXT_FILTER;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
const auto TEXTS = locale::Dialogs::built_in();
const std::string E_ACUTE = "\xC3\xA9";

// A name of `bytes` bytes: two or three letters, then accented ones of two bytes each, ".pdf".
struct LongName {
    std::size_t plain;    // the leading ASCII letters
    std::size_t accents;  // the "é" after them

    static LongName of(std::size_t bytes) {
        const std::size_t plain = 2 + bytes % 2;
        return {plain, (bytes - 4 - plain) / 2};
    }
    std::string stem(std::size_t accents_kept) const {
        std::string s(plain, 'a');
        for (std::size_t i = 0; i < accents_kept; ++i) s += E_ACUTE;
        return s;
    }
    std::string file() const { return stem(accents) + ".pdf"; }
    // The stem that `head` and `tail` leave room for within 255 bytes, in whole letters.
    LongName cut(const std::string& head, const std::string& tail) const {
        const std::size_t room = 255 - head.size() - tail.size();
        return {plain, std::min(accents, (room - plain) / 2)};
    }
    std::string made(const std::string& head, const std::string& tail) const {
        return head + cut(head, tail).stem(cut(head, tail).accents) + tail;
    }
};

std::vector<std::size_t> lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 240; n <= 255; ++n) out.push_back(n);
    return out;
}

// "007_": a batch's number for its output.
std::string position(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%03zu_", n);
    return text;
}

void expect_fits(const fs::path& written, const std::string& expected) {
    EXPECT_EQ(written.filename().string(), expected);
    EXPECT_LE(written.filename().string().size(), 255u);
    EXPECT_TRUE(fs::is_regular_file(written)) << written;
}

std::string unlock_args(const fs::path& path) {
    return Json{{"path", path.string()}, {"password", STRONG}}.dump();
}
}  // namespace

TEST(LongNames, ProtectUnlockSavePasswordAndTools) {
    for (std::size_t bytes : lengths()) {
        SCOPED_TRACE(bytes);
        Harness h;
        const auto name = LongName::of(bytes);
        const fs::path docs = h.dir / "docs";
        fs::create_directories(docs);
        const fs::path source = docs / name.file();
        ASSERT_EQ(source.filename().string().size(), bytes);
        make_pdf(source, 1);
        fs::create_directories(h.dir / "keys");
        auto& script = h.platform->script;

        const std::string protected_name = name.made("", "_protected.pdf");
        script.expect_save(TEXTS.destination_title, protected_name, PDF_FILTER,
                           docs / protected_name);
        auto r = h.call("protect_pdf", protect_args(source));
        ASSERT_TRUE(r.ok) << r.json;
        const fs::path locked = docs / protected_name;
        expect_fits(locked, protected_name);
        EXPECT_TRUE(h.core->engine.check(locked, STRONG));

        // The protected file's own name, less its ending, gives the backup's and the unlocked's.
        const auto shortened = name.cut("", "_protected.pdf");
        const std::string backup = shortened.made("", "_password.txt");
        script.expect_save(TEXTS.destination_title, backup, TXT_FILTER, h.dir / "keys" / backup);
        r = h.call("save_password");
        ASSERT_TRUE(r.ok) << r.json;
        expect_fits(h.dir / "keys" / backup, backup);

        const std::string unlocked = shortened.made("", "_unlocked.pdf");
        script.expect_save(TEXTS.destination_title, unlocked, PDF_FILTER, docs / unlocked);
        r = h.call("unlock_pdf", unlock_args(locked));
        ASSERT_TRUE(r.ok) << r.json;
        expect_fits(docs / unlocked, unlocked);

        // The tools ask through the same dialog road; the longest suffix of theirs.
        const std::string compressed = name.made("", "_compressed.pdf");
        script.expect_save(TEXTS.destination_title, compressed, PDF_FILTER, docs / compressed);
        r = h.call(
            "compress_target",
            Json{{"path", source.string()}, {"targetBytes", 10'000'000}, {"quality", "maximum"}}
                .dump());
        ASSERT_TRUE(r.ok) << r.json;
        expect_fits(docs / compressed, compressed);
    }
}

TEST(LongNames, BatchesNumberTheirOutputsWithinTheLimit) {
    Harness h;
    fs::create_directories(h.dir / "in");
    fs::create_directories(h.dir / "out");
    std::vector<LongName> names, locked_names;
    Json sources = Json::array();
    Json items = Json::array();
    for (std::size_t bytes : lengths()) {
        const auto name = LongName::of(bytes);
        names.push_back(name);
        const fs::path source = h.dir / "in" / name.file();
        make_pdf(source, 1);
        sources.push_back(source.string());
        // Protected copies for the unlock batch, as long as their names can be: the ending
        // "_protected" goes before the stem is cut.
        const fs::path locked = h.dir / "in" / (name.stem(name.accents) + "_protected.pdf");
        if (locked.filename().string().size() > 255) continue;
        make_encrypted_pdf(locked, 1, {STRONG, "Owner-Password-77"});
        items.push_back(Json{{"path", locked.string()}, {"password", STRONG}});
        locked_names.push_back(name);
    }

    h.platform->script.expect_folder(TEXTS.batch_folder_title, h.dir / "out");
    auto r = h.call(
        "batch_protect",
        Json{{"paths", sources}, {"password", STRONG}, {"unique", false}, {"remember", false}}
            .dump());
    ASSERT_TRUE(r.ok) << r.json;
    auto outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        expect_fits(outputs[i], names[i].made(position(i + 1), "_protected.pdf"));
        EXPECT_TRUE(h.core->engine.check(outputs[i], STRONG));
    }

    ASSERT_FALSE(items.empty());
    h.platform->script.expect_folder(TEXTS.unlocked_folder_title, h.dir / "out");
    r = h.call("batch_unlock", Json{{"items", items}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    outputs = paths_of(r);
    ASSERT_EQ(outputs.size(), items.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        expect_fits(outputs[i], locked_names[i].made(position(i + 1), "_unlocked.pdf"));
    }
}

// A name typed in the save dialog is the user's: too long for the file system, it is said so,
// before anything is written, and the source stays as it was.
TEST(LongNames, ANameTypedTooLongIsSaidToBe) {
    Harness h;
    const fs::path source = h.dir / "report.pdf";
    make_pdf(source, 1);
    struct Case {
        std::string typed;
    } cases[] = {
        {std::string(252, 'x') + ".pdf"},
        {std::string(253, 'y')},  // too long only once the extension is put on
    };
    for (const auto& c : cases) {
        h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf", PDF_FILTER,
                                       h.dir / c.typed);
        auto r = h.call("protect_pdf", protect_args(source));
        EXPECT_EQ(r.json, R"({"code":"NAME_TOO_LONG"})") << c.typed.size();
        EXPECT_FALSE(h.busy());
    }
    EXPECT_EQ(names_in(h.dir.path()), std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(h.call("save_password").code(), "EXPIRED");
}
