/*
 * Checks the dialog texts from their JSON form to their use in a rendered backup note.
 * read_dialogs turns an object or an array into a Dialogs value, set_locale puts such a value into
 * the shared state, and dialogs(), current() and backup_text read that state back. The fixture
 * resets it after each test, which the checks on built-in wording rely on.
 */
#include "base/locale.hpp"
#include "base/filesystem.hpp"

#include <gtest/gtest.h>

using namespace quorvane;

// The locale state is process-wide: this suite restores English texts as it leaves.
class Locale : public ::testing::Test {
  protected:
    // The texts are passed explicitly because std::nullopt would switch the code to "en" yet leave
    // a test's French texts in place for the next one.
    void TearDown() override { locale::set_locale("en", locale::Dialogs::built_in()); }
};

TEST_F(Locale, ReadsObjectsAndArraysOfTheTwentyThreeTexts) {
    json::Value object = json::Value::object();
    json::Value array = json::Value::array();
    // An array carries no names, so position alone ties a text to its field: swapping two entries
    // here would break the comparison of both forms below.
    auto names = {"replace_title",        "replace_body",           "destination_title",
                  "choose_pdf_title",     "folder_title",           "unlocked_folder_title",
                  "batch_folder_title",   "batch_secrets_title",    "batch_secrets_body",
                  "batch_secrets_header", "batch_secrets_password", "together_title",
                  "together_body",        "backup_template",        "mobile_save_body",
                  "client_table_title",   "client_template_title",  "client_template_name",
                  "client_template",      "client_recap_name",      "client_recap_header",
                  "client_export_title",  "client_export_suffix"};
    for (std::string n : names) {
        object[n] = "t:" + n;
        array.push_back("t:" + n);
    }
    object["extra"] = "ignored";
    auto from_object = locale::read_dialogs(object);
    ASSERT_TRUE(from_object) << from_object.error();
    EXPECT_EQ(from_object->client_export_suffix, "t:client_export_suffix");
    auto from_array = locale::read_dialogs(array);
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, *from_object);

    // With the last text gone, the object's error must name the absent field, and an array of 22
    // entries must be refused.
    object.erase("client_export_suffix");
    auto missing = locale::read_dialogs(object);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("client_export_suffix"), std::string::npos);
    array.erase(array.size() - 1);
    EXPECT_FALSE(locale::read_dialogs(array));
}

TEST_F(Locale, KeepsTextsWhenNoneAreSentAndIgnoresUnknownLocales) {
    EXPECT_EQ(locale::dialogs().replace_body, "A file with this name already exists.");
    auto french = locale::Dialogs::built_in();
    french.replace_title = "Remplacer le fichier ?";
    locale::set_locale("fr", french);
    locale::set_locale("en", std::nullopt);
    EXPECT_EQ(locale::current(), "en");
    EXPECT_EQ(locale::dialogs().replace_title, "Remplacer le fichier ?");
    locale::set_locale("EN", std::nullopt);
    locale::set_locale("de", std::nullopt);
    EXPECT_EQ(locale::current(), "en");
}

TEST_F(Locale, TextsThatNameFilesFallBackToTheirBuiltInNamesUnlessPlain) {
    using namespace std::string_literals;
    const auto built_in = locale::Dialogs::built_in();
    // The s suffix keeps the full length: "sum\0mary"s has eight characters, while a plain literal
    // would end at the NUL and become the acceptable name "sum".
    for (const std::string& bad : {""s, "."s, ".."s, "../sending-summary"s, "/tmp/summary"s, "a/b"s,
                                   "a\\b"s, "sum\0mary"s, "summary/"s}) {
        auto texts = built_in;
        texts.client_template_name = texts.client_recap_name = texts.client_export_suffix = bad;
        texts.choose_pdf_title = bad;  // not a file name: kept as sent
        locale::set_locale("fr", texts);
        auto stored = locale::dialogs();
        EXPECT_EQ(stored.client_template_name, built_in.client_template_name) << bad;
        EXPECT_EQ(stored.client_recap_name, built_in.client_recap_name) << bad;
        EXPECT_EQ(stored.client_export_suffix, built_in.client_export_suffix) << bad;
        EXPECT_EQ(stored.choose_pdf_title, bad);
    }
    // Dots are refused only as the whole name "." or "..", so "..." and "x..y" pass unchanged.
    for (const std::string good : {"récapitulatif-envoi", ".hidden", "...", "a b", "x..y"}) {
        auto texts = built_in;
        texts.client_recap_name = good;
        locale::set_locale("fr", texts);
        EXPECT_EQ(locale::dialogs().client_recap_name, good);
    }
}

TEST_F(Locale, BackupTextFillsPlaceholdersInOnePass) {
    EXPECT_EQ(filesystem::backup_text("a.pdf", "pw", "01/02/2026").view(),
              "a.pdf\npw\n01/02/2026\n");
    auto texts = locale::Dialogs::built_in();
    struct Case {
        std::string tpl, password, date, expected;
    } cases[] = {
        {"{name", "x", "d", "{name"},
        {"{password}|{date}", "{date}{name}", "D", "{date}{name}|D"},
        {"{Name}{date}.", "p", "", "{Name}."},
        {"Mot de passe : {password}\n\xC3\xA9", "p", "", "Mot de passe : p\n\xC3\xA9"},
    };
    // Inserted values are not scanned again: the password "{date}{name}" comes out as typed, where
    // a second pass would give "Dn|D". An unclosed "{name" and the differently cased "{Name}" stay
    // literal, and an empty date leaves nothing behind.
    for (auto& c : cases) {
        texts.backup_template = c.tpl;
        locale::set_locale("fr", texts);
        EXPECT_EQ(filesystem::backup_text("n", c.password, c.date).view(), c.expected) << c.tpl;
    }
}
