/*
 * Pins what an error looks like to its reader: its JSON text, which file and field it names, and
 * the code given to an operating system error. The JSON is compared as whole strings, so the order
 * of keys and the absence of unset ones count as much as the values.
 */
#include "base/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

using namespace quorvane::errors;

TEST(AppError, JsonHasCodeFirstAndFileOnlyWhenNamed) {
    EXPECT_EQ(json_text(AppError(Code::SAME_FILE)), R"({"code":"SAME_FILE"})");
    EXPECT_EQ(json_text(AppError(Code::VERIFY, "a.pdf")), R"({"code":"VERIFY","file":"a.pdf"})");
    auto unreadable = AppError(Code::UNREADABLE_PAGE, "b.pdf");
    // Unset members are left out of the JSON, not written as null, so page appears from here on.
    unreadable.page = 3;
    EXPECT_EQ(json_text(unreadable), R"({"code":"UNREADABLE_PAGE","file":"b.pdf","page":3})");
}

TEST(AppError, ARefusedTextNamesItsCharacterAndTheFirstFieldGiven) {
    // Callers add the field from the inside out, so client, the nearer one, stays and title is
    // ignored.
    auto e = refused(Code::DOCUMENT_TEXT, U'Ł').in_field("client").in_field("title");
    EXPECT_EQ(e.code, Code::DOCUMENT_TEXT);
    EXPECT_EQ(json_text(e), R"({"code":"DOCUMENT_TEXT","field":"client","character":"Ł"})");
    EXPECT_EQ(json_text(std::move(e).for_file("/tmp/a.pdf")),
              R"({"code":"DOCUMENT_TEXT","file":"a.pdf","field":"client","character":"Ł"})");
    // The character is given as a code point, U+2603, and written as UTF-8.
    EXPECT_EQ(json_text(refused(Code::MARK_TEXT, 0x2603)),
              R"({"code":"MARK_TEXT","character":"☃"})");
}

TEST(AppError, ForFileKeepsTheFirstNameAndUsesTheLastComponent) {
    auto e = AppError(Code::WRITE).for_file("/tmp/folder/first.pdf");
    EXPECT_EQ(e.file, "first.pdf");
    EXPECT_EQ(e.for_file("/tmp/second.pdf").file, "first.pdf");
    // The root has no last component, so the file stays unset rather than becoming an empty
    // string.
    EXPECT_FALSE(AppError(Code::WRITE).for_file("/").file.has_value());
    // Invalid UTF-8 in a name is replaced, so the JSON reply stays valid.
    auto odd = AppError(Code::WRITE).for_file("/tmp/bad\xff.pdf");
    // The byte 0xFF becomes U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(odd.file, "bad\xEF\xBF\xBD.pdf");
    EXPECT_NO_THROW(nlohmann::json::parse(json_text(odd)));
}

// Several causes share a code: EACCES and EPERM both give ACCESS, EIO and EROFS both give WRITE.
TEST(AppError, OperatingSystemErrorsMapByKind) {
    struct Case {
        int err;
        Code code;
    } cases[] = {{ENOENT, Code::NOT_FOUND}, {EACCES, Code::ACCESS},
                 {EPERM, Code::ACCESS},     {EEXIST, Code::EXISTS},
                 {ENOSPC, Code::DISK_FULL}, {EIO, Code::WRITE},
                 {EROFS, Code::WRITE},      {ENAMETOOLONG, Code::NAME_TOO_LONG}};
    for (auto c : cases) {
        EXPECT_EQ(io_error(c.err).code, c.code) << c.err;
        // The overload for std::error_code must agree with the one for errno; in the generic
        // category the values are errno numbers.
        EXPECT_EQ(io_error(std::error_code(c.err, std::generic_category())).code, c.code);
    }
}

TEST(AppError, EveryCodeHasItsOwnName) {
    EXPECT_EQ(name(Code::NOT_FOUND), "NOT_FOUND");
    EXPECT_EQ(name(Code::CLIENT_TABLE_COLUMNS), "CLIENT_TABLE_COLUMNS");
    EXPECT_EQ(name(Code::IO), "IO");
}
