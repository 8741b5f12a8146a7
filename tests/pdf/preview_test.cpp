/*
 * Checks the code that hands a PDF to a preview and the code that saves a filled form over the
 * same kind of source. Both read the source within a limit of 50,000,000 bytes. A preview is
 * returned as base64, either of the file itself or of a marked copy, and must leave no folder
 * behind. A save takes the digest that the caller got earlier from source_digest and goes through
 * only while the source still matches it. The refusal cases also compare directory listings, so a
 * stray output or temporary file fails the test.
 */
#include "pdf/preview.hpp"
#include "pdf/fill.hpp"

#include "base/base64.hpp"
#include "support/documents.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <cstdlib>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::TempDir;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

using quorvane::testing::code_of;
using quorvane::testing::engine;

namespace {

marking::MarkRequest stamp(const fs::path& source) {
    marking::MarkRequest r;
    r.path = source.string();
    r.mode = "watermark";
    r.text = "PREVIEW";
    r.position = "center";
    r.size = 30;
    r.opacity = 1;
    return r;
}

// Taken before and after a render and compared, so a folder left by either a success or a failure
// shows up as a difference.
std::vector<std::string> preview_folders() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().starts_with("quorvane-preview-"))
            out.push_back(e.path().filename());
    return out;
}

// A sparse file of exactly `size` bytes.
void sized(const fs::path& path, off_t size) {
    // The header is real and the rest is a hole that reads as zeros, so the large sizes cost next
    // to no disk space.
    t::write_file(path, "%PDF-1.7\n");
    // ASSERT_EQ needs a function that returns void, and a failure here leaves only this helper,
    // not the test that called it.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

}  // namespace

TEST(Preview, ReadsUpToTheLimitAndNoFurther) {
    TempDir dir;
    // The limit is inclusive: 50,000,000 bytes are read in full and one byte more is refused.
    sized(dir / "at.pdf", 50'000'000);
    sized(dir / "over.pdf", 50'000'001);
    auto at = preview::bounded_read(dir / "at.pdf");
    ASSERT_TRUE(at) << at.error();
    EXPECT_EQ(at->size(), 50'000'000u);
    EXPECT_EQ(code_of(preview::bounded_read(dir / "over.pdf")), Code::PREVIEW_TOO_LARGE);
    EXPECT_EQ(code_of(preview::bounded_read(dir / "none.pdf")), Code::NOT_FOUND);

    EXPECT_EQ(code_of(preview::render_source(engine(), dir / "over.pdf", nullptr)),
              Code::PREVIEW_TOO_LARGE);
    auto digest = fill::source_digest(dir / "at.pdf");
    ASSERT_TRUE(digest) << digest.error();
    // SHA-256 gives 32 bytes, written as 64 hex digits.
    EXPECT_EQ(digest->size(), 64u);
    EXPECT_EQ(code_of(fill::source_digest(dir / "over.pdf")), Code::PREVIEW_TOO_LARGE);
}

// Points the system's temporary folder at a folder of this test's own while it runs, so that
// the previews of tests running beside it are not counted as left behind.
class PrivateTemporaryFolder {
  public:
    // The environment belongs to the whole process, so the old value is kept for the destructor.
    // Create this object before the first call that looks up the temporary folder.
    explicit PrivateTemporaryFolder(const fs::path& folder) {
        if (const char* old = std::getenv("TMPDIR")) saved_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // A variable that was not set before is removed again, since leaving it empty would be a
    // different state.
    ~PrivateTemporaryFolder() {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

  private:
    // Empty when TMPDIR was not set, which is distinct from a TMPDIR set to an empty string.
    std::optional<std::string> saved_;
};

TEST(Preview, GivesTheFileOrAMarkedCopyAsBase64) {
    TempDir dir;
    // Declared before the guard below, so it is destroyed after it: TMPDIR points back to its old
    // value before this folder goes away.
    TempDir temporary;
    PrivateTemporaryFolder private_temporary(temporary.path());
    t::make_labeled_pdf(dir / "doc.pdf", {"A1", "A2"});
    t::make_encrypted_pdf(dir / "locked.pdf", 1, {"user-password-1", "owner"});
    const auto source = t::read_file(dir / "doc.pdf");
    const auto folders = preview_folders();

    auto plain = preview::render_source(engine(), dir / "doc.pdf", nullptr);
    ASSERT_TRUE(plain) << plain.error();
    // Without a mark request the preview is the source byte for byte, not a rewritten copy.
    EXPECT_EQ(*plain, base64::encode(source));

    auto request = stamp(dir / "doc.pdf");
    auto marked = preview::render_source(engine(), dir / "doc.pdf", &request);
    ASSERT_TRUE(marked) << marked.error();
    auto bytes = base64::decode(*marked);
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("QVNF"), std::string::npos);
    // The mark went into a copy; the source keeps its bytes.
    EXPECT_EQ(t::read_file(dir / "doc.pdf"), source);
    EXPECT_EQ(preview_folders(), folders);

    // A valid character of three UTF-8 bytes that the mark text does not accept. The request is
    // passed by pointer, so the next call sees this change, and the refusal must clean up just as
    // the success did.
    request.text = "\xE2\x98\x83";
    EXPECT_EQ(code_of(preview::render_source(engine(), dir / "doc.pdf", &request)),
              Code::MARK_TEXT);
    EXPECT_EQ(preview_folders(), folders);

    // A relative path is refused as such, whether or not a file of that name exists.
    EXPECT_EQ(code_of(preview::render_source(engine(), "doc.pdf", nullptr)), Code::PATH);
    EXPECT_EQ(code_of(preview::render_source(engine(), dir / "locked.pdf", nullptr)),
              Code::ALREADY_PROTECTED);
    t::write_file(dir / "empty.pdf", "");
    EXPECT_EQ(code_of(preview::render_source(engine(), dir / "empty.pdf", nullptr)),
              Code::INVALID_PDF);
    // The marked copy was never placed next to the source, not even for the failed calls.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"doc.pdf", "empty.pdf", "locked.pdf"}));
}

TEST(Fill, DigestIsTheSha256OfTheContent) {
    TempDir dir;
    t::write_file(dir / "abc.pdf", "abc");
    // The published SHA-256 test value for "abc", which also fixes the digits as lower case.
    EXPECT_EQ(fill::source_digest(dir / "abc.pdf"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string big(200'000, 'x');
    // 200,000 bytes make three full chunks of 65,536 and a last one of 3,392, so both the joins
    // and a short final chunk are covered.
    t::write_file(dir / "big.pdf", big);
    auto streamed = fill::source_digest(dir / "big.pdf");
    ASSERT_TRUE(streamed);
    unsigned char whole[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(big.data()), big.size(), whole);
    // Room for 64 digits and the closing zero. Each snprintf writes two digits and a zero, which
    // the next one overwrites; the last zero lands at index 64.
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", whole[i]);
    EXPECT_EQ(*streamed, hex);  // across several 64 KiB chunks
    EXPECT_EQ(code_of(fill::source_digest(dir / "none.pdf")), Code::NOT_FOUND);
}

TEST(Fill, ReadsNeverRunWithoutEnd) {
    // A device reports no size and never ends; a pipe without a writer must not block.
    TempDir dir;
    // Checking the reported size is not enough here, so the limit has to hold while bytes are
    // being read.
    fs::create_symlink("/dev/zero", dir / "zero.pdf");
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    EXPECT_EQ(code_of(fill::source_digest(dir / "zero.pdf")), Code::PREVIEW_TOO_LARGE);
    EXPECT_EQ(code_of(preview::bounded_read(dir / "zero.pdf")), Code::PREVIEW_TOO_LARGE);
    // With no writer the pipe reads as empty, and both functions take that as a valid file of no
    // bytes.
    EXPECT_TRUE(fill::source_digest(dir / "pipe.pdf"));
    EXPECT_EQ(preview::bounded_read(dir / "pipe.pdf"), "");
}

TEST(Fill, SavesTheFilledDocumentWhenTheSourceIsUnchanged) {
    TempDir dir;
    t::make_labeled_pdf(dir / "form.pdf", {"F1", "F2"});
    t::make_labeled_pdf(dir / "filled-src.pdf", {"G1", "G2"});
    // Kept in memory only, as a save takes the filled document as bytes. It has two pages like the
    // form, which the page check requires.
    const auto filled = t::read_file(dir / "filled-src.pdf");
    fs::remove(dir / "filled-src.pdf");
    const auto digest = *fill::source_digest(dir / "form.pdf");

    ASSERT_TRUE(
        fill::save(engine(), dir / "form.pdf", dir / "out.pdf", filled, digest, Overwrite::refuse));
    EXPECT_EQ(t::read_file(dir / "out.pdf"), filled);
    // The saved file is readable and writable by its owner and nobody else.
    EXPECT_EQ(fs::status(dir / "out.pdf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    t::make_labeled_pdf(dir / "three.pdf", {"1", "2", "3"});
    const auto three_pages = t::read_file(dir / "three.pdf");
    fs::remove(dir / "three.pdf");
    t::make_encrypted_pdf(dir / "locked-src.pdf", 2, {"user-password-1", "owner"});
    const auto locked = t::read_file(dir / "locked-src.pdf");
    fs::rename(dir / "locked-src.pdf", dir / "locked.pdf");
    // The same digest in capitals: it names the same hash but must not match, as the comparison is
    // exact.
    const auto upper = [&] {
        std::string u = digest;
        for (auto& c : u) c = char(std::toupper(c));
        return u;
    }();
    t::write_file(dir / "taken.pdf", "already here");

    // Rows depart from the successful save above in one respect, so the code can be put down to
    // that. The protected source comes with its own correct digest; with the form's digest it
    // could be refused as CHANGED instead.
    struct Case {
        const char* name;
        fs::path source, destination;
        std::string bytes, digest;
        Code code;
    } cases[] = {
        {"same file", dir / "form.pdf", dir / "form.pdf", filled, digest, Code::SAME_FILE},
        {"relative", dir / "form.pdf", "out2.pdf", filled, digest, Code::PATH},
        {"upper case", dir / "form.pdf", dir / "out2.pdf", filled, upper, Code::CHANGED},
        {"spaces", dir / "form.pdf", dir / "out2.pdf", filled, " " + digest, Code::CHANGED},
        {"not a pdf", dir / "form.pdf", dir / "out2.pdf", "hello", digest, Code::INVALID_PDF},
        {"damaged", dir / "form.pdf", dir / "out2.pdf", "%PDF-1.7\nnothing\n", digest,
         Code::DAMAGED_PDF},
        {"encrypted", dir / "form.pdf", dir / "out2.pdf", locked, digest, Code::VERIFY},
        {"pages", dir / "form.pdf", dir / "out2.pdf", three_pages, digest,
         Code::FILL_PAGES_CHANGED},
        {"protected source", dir / "locked.pdf", dir / "out2.pdf", filled,
         *fill::source_digest(dir / "locked.pdf"), Code::ALREADY_PROTECTED},
        {"exists", dir / "form.pdf", dir / "taken.pdf", filled, digest, Code::EXISTS},
    };
    // Taken once the fixtures are in place, so each refusal is compared with the same listing.
    const auto names = dir.names();
    for (auto& c : cases) {
        EXPECT_EQ(code_of(fill::save(engine(), c.source, c.destination, c.bytes, c.digest,
                                     Overwrite::refuse)),
                  c.code)
            << c.name;
        EXPECT_EQ(dir.names(), names) << c.name;
    }
    EXPECT_EQ(t::read_file(dir / "taken.pdf"), "already here");
    // The destination that was refused as EXISTS is accepted once replacing is asked for.
    ASSERT_TRUE(fill::save(engine(), dir / "form.pdf", dir / "taken.pdf", filled, digest,
                           Overwrite::replace));
    EXPECT_EQ(t::read_file(dir / "taken.pdf"), filled);
}

TEST(Fill, RefusesOversizedDataBeforeReadingTheSource) {
    TempDir dir;
    t::make_labeled_pdf(dir / "form.pdf", {"A"});
    std::string at(100'000'000, 'x'), over(100'000'001, 'x');
    // The digest sent is wrong: only a size that passes gets as far as the digest.
    EXPECT_EQ(code_of(fill::save(engine(), dir / "form.pdf", dir / "out.pdf", over, "",
                                 Overwrite::refuse)),
              Code::PDF_TOO_LARGE);
    // 100,000,000 bytes pass the size check and then fail on the empty digest. The data is no PDF
    // either, so the digest is compared before the content is judged.
    EXPECT_EQ(
        code_of(fill::save(engine(), dir / "form.pdf", dir / "out.pdf", at, "", Overwrite::refuse)),
        Code::CHANGED);
}

TEST(Fill, NoticesASourceRewrittenWithTheSameSizeAndTime) {
    TempDir dir;
    t::make_labeled_pdf(dir / "form.pdf", {"AA"});
    t::make_labeled_pdf(dir / "other.pdf", {"BB"});
    const auto digest = *fill::source_digest(dir / "form.pdf");
    const auto filled = t::read_file(dir / "other.pdf");
    struct stat st {};
    ::stat((dir / "form.pdf").c_str(), &st);
    std::string changed = t::read_file(dir / "form.pdf");
    // Makes sure that index 7 is the digit after "%PDF-1.", so the change below alters the version
    // and nothing else.
    ASSERT_EQ(changed.compare(0, 7, "%PDF-1."), 0);
    changed[7] = changed[7] == '4' ? '5' : '4';  // another version, the same length
    t::write_file(dir / "form.pdf", changed);
    // Puts the old access and modification times back, so size and time give no hint and only the
    // content tells the files apart.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, (dir / "form.pdf").c_str(), times, 0);
    EXPECT_EQ(code_of(fill::save(engine(), dir / "form.pdf", dir / "out.pdf", filled, digest,
                                 Overwrite::refuse)),
              Code::CHANGED);

    // Changed while the result is checked: caught by the second digest.
    t::write_file(dir / "form.pdf", t::read_file(dir / "other.pdf"));
    // Taken after the rewrite, so the first comparison succeeds and the save gets as far as
    // checking the result.
    const auto second = *fill::source_digest(dir / "form.pdf");
    fs::path script = dir / "qpdf";
    // Stores the arguments from standard input, and if they mention a .quorvane-fill- file,
    // appends a line to the source. It then runs the real qpdf with the same arguments and passes
    // on its exit code, so the check itself succeeds and only the source has changed.
    t::write_script(script,
                    "args=$(mktemp)\ncat > \"$args\"\nif grep -q -F .quorvane-fill- \"$args\"; "
                    "then echo x >> '" +
                        (dir / "form.pdf").string() + "'; fi\n\"" + t::qpdf_program().string() +
                        "\" @\"$args\"\nrc=$?\nrm -f \"$args\"\nexit $rc\n");
    EXPECT_EQ(code_of(fill::save(pdf::Engine(script), dir / "form.pdf", dir / "out.pdf", filled,
                                 second, Overwrite::refuse)),
              Code::CHANGED);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"form.pdf", "other.pdf", "qpdf"}));
}
