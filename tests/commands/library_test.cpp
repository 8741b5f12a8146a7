/*
 * Tests the library of received PDFs: a file handed over from outside is copied into the documents
 * folder, with a JSON record beside it that keeps its original name and time of arrival. Most of
 * the tests call the library functions directly on a Core and a fake platform; the last one goes
 * through the dispatcher to load its threads. The path is the same throughout: queue a file, take
 * it, then list, remove or offer it. Much of the checking concerns what else may lie in that
 * folder, such as links, pipes and damaged records.
 */
#include "commands/library.hpp"

#include "base/locale.hpp"
#include "commands/destination.hpp"
#include "harness.hpp"
#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <set>

using namespace quorvane;
using errors::Code;
namespace fs = std::filesystem;
namespace t = quorvane::testing;

namespace {
// A Core with its own data folder, and a second folder for files that do not belong to the
// library. The platform comes before the Core because the Core is built from it; the folder paths
// are set afterwards on that same platform object.
struct Library {
    t::TempDir data;
    t::TempDir outside;
    std::shared_ptr<t::FakePlatform> platform = std::make_shared<t::FakePlatform>();
    commands::Core core{pdf::Engine(t::qpdf_program()), platform};

    Library() {
        platform->data_folder = data.path();
        platform->cache_folder = data / "cache";
    }
    fs::path documents() const { return data / "documents"; }

    // Takes a one-page PDF through the whole road and returns the entry as a listing shows it, not
    // as the take returned it, so tests see what was read back from disk. The queue is not reached
    // through the Core, so a test should take whatever it queues before it calls this.
    commands::LibraryEntry receive(const std::string& name) {
        fs::path source = outside / name;
        t::make_pdf(source, 1);
        commands::queue_opened({source});
        auto taken = commands::take_opened_pdf(core);
        // Two layers: the outer one says whether taking failed, the inner one whether there was a
        // file to take.
        EXPECT_TRUE(taken && *taken);
        if (!taken || !*taken) return {};
        auto listed = commands::local_documents(*platform);
        EXPECT_TRUE(listed);
        for (auto& entry : *listed)
            if (entry.info.path == (*taken)->info.path) {
                // The record read back by the listing must equal the one handed out when the copy
                // was made.
                EXPECT_EQ(entry.received, (*taken)->received) << name;
                return entry;
            }
        ADD_FAILURE() << "not listed: " << (*taken)->info.path;
        return {};
    }
};
}  // namespace

TEST(Library, ListsAReceivedCopyUnderTheNameItWasHandedOverWith) {
    Library lib;
    auto entry = lib.receive("Offre signée.pdf");
    EXPECT_TRUE(entry.info.name.starts_with("received_")) << entry.info.name;
    ASSERT_TRUE(entry.received);
    EXPECT_EQ(entry.received->name, "Offre signée.pdf");
    // Only the length is compared, since the time is the real moment of arrival: 10 for the date,
    // 1 for the T, 8 for the time and 1 for the Z.
    EXPECT_EQ(entry.received->at.size(), 20u) << entry.received->at;  // 2026-01-02T03:04:05Z
    nlohmann::ordered_json json = entry;
    EXPECT_EQ(json["received"]["name"], "Offre signée.pdf");
    EXPECT_EQ(json["name"], entry.info.name);

    // A file that is no PDF leaves neither a copy nor a record behind; each refusal names the
    // file as it was handed over, not the copy, also when two came together.
    fs::path bad = lib.outside / "Broken.pdf";
    std::ofstream(bad) << "not a PDF";
    fs::create_directory(lib.outside / "Folder.pdf");
    // The file queued last is taken first, so the loop below expects Broken, Folder, Missing, the
    // reverse of this order. One take reports one refusal, and the rest stay queued for the next.
    commands::queue_opened({lib.outside / "Missing.pdf", lib.outside / "Folder.pdf", bad});
    for (auto [code, file] :
         {std::pair{Code::INVALID_PDF, "Broken.pdf"}, std::pair{Code::INVALID_PDF, "Folder.pdf"},
          std::pair{Code::NOT_FOUND, "Missing.pdf"}}) {
        auto refused = commands::take_opened_pdf(lib.core);
        ASSERT_FALSE(refused) << file;
        EXPECT_EQ(refused.error().code, code) << file;
        EXPECT_EQ(refused.error().file, std::optional<std::string>(file));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(lib.documents()))
        left.push_back(e.path().extension().string());
    // A directory is read in no particular order. Exactly one pair may remain, that of the
    // accepted copy; anything left by a refused file would add an entry.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".json", ".pdf"}));
}

TEST(Library, AMissingOrDamagedRecordLeavesTheStoredName) {
    Library lib;
    // The damage is of several kinds: fields of the wrong type, an array where an object belongs,
    // and a name without letters.
    for (const char* record : {"", "{\"name\":3,\"received\":\"x\"}", "[1]", "{\"name\":\"\"}"}) {
        auto entry = lib.receive("Offer.pdf");
        fs::path json = fs::path(entry.info.path).replace_extension(".json");
        // Text without a first character means no record at all, so the file is removed rather
        // than overwritten.
        if (*record) {
            std::ofstream(json, std::ios::trunc) << record;
        } else {
            fs::remove(json);
        }
        auto listed = commands::local_documents(*lib.platform);
        ASSERT_TRUE(listed);
        for (auto& e : *listed) {
            // Copies from earlier passes are still in the folder, so only the one received in this
            // pass is looked at.
            if (e.info.path != entry.info.path) continue;
            EXPECT_FALSE(e.received) << record;
        }
        // Without a record the key is left out of the JSON altogether, not written as null.
        nlohmann::ordered_json plain = commands::LibraryEntry{entry.info, std::nullopt};
        EXPECT_FALSE(plain.contains("received"));
    }
}

TEST(Library, RemovesOnlyItsOwnPdfsWithTheirRecords) {
    Library lib;
    auto entry = lib.receive("Offer.pdf");
    fs::path outsider = lib.outside / "Other.pdf";
    t::make_pdf(outsider, 1);
    fs::create_directories(lib.data / "cache" / "exports");
    fs::path exported = lib.data / "cache" / "exports" / "Exported.pdf";
    t::make_pdf(exported, 1);
    std::ofstream(lib.documents() / "notes.txt") << "x";
    fs::create_symlink(outsider, lib.documents() / "link.pdf");
    // Links to another kept copy, one named and recorded like a copy of its own, one outside.
    auto other = lib.receive("Other kept.pdf");
    // The name has the form of the library's own copies and a valid record is put beside it, so
    // being a link is all that sets it apart.
    const fs::path alias = lib.documents() / "received_00000000-0000-4000-8000-000000000000.pdf";
    fs::create_symlink(other.info.path, alias);
    std::ofstream(fs::path(alias).replace_extension(".json"))
        << R"({"name":"Alias.pdf","received":"2026-01-02T03:04:05Z"})";
    fs::create_symlink(other.info.path, lib.outside / "alias.pdf");

    struct Refused {
        std::string path;
        Code code;
    };
    // ACCESS is for things that exist but are not the library's to remove, NOT_FOUND for a
    // plausible name with nothing behind it, PATH for arguments that cannot be a usable path. The
    // long ones are a name of 10 << 20 = 10,485,760 letters and one of 300 + 4 = 304 bytes, past
    // the usual limit of 255.
    const Refused cases[] = {
        {outsider, Code::ACCESS},
        {exported, Code::ACCESS},
        {lib.documents() / "notes.txt", Code::ACCESS},
        {lib.documents() / "link.pdf", Code::ACCESS},
        {alias, Code::ACCESS},
        {lib.outside / "alias.pdf", Code::ACCESS},
        {lib.documents(), Code::ACCESS},
        {lib.documents() / "gone.pdf", Code::NOT_FOUND},
        // Bad arguments, as a path argument is refused elsewhere.
        {"", Code::PATH},
        {"documents/" + other.info.name, Code::PATH},
        {lib.documents() / std::string(10 << 20, 'a'), Code::PATH},
        {lib.documents() / (std::string(300, 'a') + ".pdf"), Code::PATH},
    };
    for (const Refused& c : cases) {
        auto r = commands::remove_local_document(*lib.platform, c.path);
        // Cut to 200 characters, or a failure would print the ten-megabyte path.
        ASSERT_FALSE(r) << c.path.substr(0, 200);
        EXPECT_EQ(r.error().code, c.code) << c.path.substr(0, 200);
    }
    // A refusal must leave everything in place, the targets of the links included.
    EXPECT_TRUE(fs::exists(outsider));
    EXPECT_TRUE(fs::exists(exported));
    EXPECT_TRUE(fs::is_symlink(alias));
    EXPECT_TRUE(fs::is_regular_file(other.info.path));
    EXPECT_TRUE(fs::is_regular_file(fs::path(other.info.path).replace_extension(".json")));

    fs::path record = fs::path(entry.info.path).replace_extension(".json");
    // Checked beforehand, because a record that was never there would make its absence below prove
    // nothing.
    ASSERT_TRUE(fs::exists(record));
    ASSERT_TRUE(commands::remove_local_document(*lib.platform, entry.info.path));
    EXPECT_FALSE(fs::exists(entry.info.path));
    EXPECT_FALSE(fs::exists(record));
    auto listed = commands::local_documents(*lib.platform);
    ASSERT_TRUE(listed);
    for (auto& e : *listed) EXPECT_NE(e.info.path, entry.info.path);
}

TEST(Library, OffersAReceivedCopyUnderTheNameItCameWith) {
    Library lib;
    fs::path source = lib.outside / "three.pdf";
    t::make_pdf(source, 3);
    commands::queue_opened({source});
    auto taken = commands::take_opened_pdf(lib.core);
    ASSERT_TRUE(taken && *taken);
    nlohmann::ordered_json reply = **taken;
    EXPECT_TRUE(reply["name"].get<std::string>().starts_with("received_")) << reply.dump();
    EXPECT_EQ(reply["received"]["name"], "three.pdf");

    // The scripted dialog expects the suggestion three_protected.pdf and answers with no path, as
    // when the user cancels. destination() is given only the stored path, whose name starts with
    // received_, so "three" cannot come from that path.
    t::FakeDialogs dialogs;
    dialogs.expect_save(locale::Dialogs::built_in().destination_title, "three_protected.pdf",
                        {"pdf", {"pdf"}}, std::nullopt);
    auto chosen = commands::destination(dialogs, (*taken)->info.path, "protected.pdf", "pdf");
    ASSERT_TRUE(chosen);
    // Cancelling is a success without a value, not an error.
    EXPECT_FALSE(*chosen);
}

namespace {
// A copy as the library keeps it, with something else than a record under the record's name.
struct Hostile {
    const char* kind;
    // Creates the obstacle at the first path; the second is a valid record, which only the link
    // case uses as its target.
    std::function<void(const fs::path& record, const fs::path& good_record)> make;
};
}  // namespace

TEST(Library, ARecordThatIsNoSmallRegularFileIsSkippedWithoutWaiting) {
    Library lib;
    auto real = lib.receive("Real.pdf");
    const fs::path good = fs::path(real.info.path).replace_extension(".json");
    // The link leads to a valid record and the large file is valid JSON padded with 10 << 20
    // spaces, so a reader that followed the one or read the other would find a name. Opening a
    // pipe for reading normally blocks until a writer comes.
    const Hostile cases[] = {
        {"folder", [](const fs::path& r, const fs::path&) { fs::create_directory(r); }},
        {"link", [](const fs::path& r, const fs::path& g) { fs::create_symlink(g, r); }},
        {"10 MB",
         [](const fs::path& r, const fs::path&) {
             t::write_file(r, R"({"name":"Big.pdf","received":"2026-01-02T03:04:05Z"})" +
                                  std::string(10 << 20, ' '));
         }},
        // Last: a listing before this one would wait on it.
        {"pipe",
         [](const fs::path& r, const fs::path&) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); }},
    };
    std::set<std::string> hostile;
    fs::path pipe;
    for (const auto& c : cases) {
        auto entry = lib.receive(std::string(c.kind) + ".pdf");
        fs::path record = fs::path(entry.info.path).replace_extension(".json");
        // The name has to be free before a folder, link or pipe can be created under it.
        fs::remove(record);
        c.make(record, good);
        if (std::string_view(c.kind) == "pipe") pipe = record;
        hostile.insert(entry.info.path);
    }

    // Declared out here so that the lambda can fill it and the checks can read it afterwards.
    errors::Result<std::vector<commands::LibraryEntry>> listed;
    EXPECT_TRUE(
        t::returns_despite_pipe(pipe, [&] { listed = commands::local_documents(*lib.platform); }));
    ASSERT_TRUE(listed);
    std::set<std::string> paths;
    for (const auto& e : *listed) {
        paths.insert(e.info.path);
        if (e.info.path == real.info.path) {
            ASSERT_TRUE(e.received);
            EXPECT_EQ(e.received->name, "Real.pdf");
        } else {
            EXPECT_TRUE(e.info.name.starts_with("received_")) << e.info.name;
            // The name is streamed only when the expectation fails, which is just when received
            // holds a value.
            EXPECT_FALSE(e.received) << e.info.path << " " << e.received->name;
        }
    }
    // Comparing whole sets shows that a bad record costs a copy only its original name, never its
    // place in the list, and that nothing else is listed.
    hostile.insert(real.info.path);
    EXPECT_EQ(paths, hostile);
}

TEST(Library, ListingsBesideAPipeLeaveThePoolFree) {
    t::Harness h;
    t::TempDir data;
    h.platform->data_folder = data.path();
    h.platform->cache_folder = data / "cache";
    const fs::path documents = data / "documents";
    fs::create_directories(documents);
    // Laid down by hand instead of received, in the form of a stored name, so the pipe is in the
    // record's place before the first listing.
    const std::string copy = "received_12345678-1234-4234-8234-123456789abc";
    t::make_pdf(documents / (copy + ".pdf"), 1);
    ASSERT_EQ(::mkfifo((documents / (copy + ".json")).c_str(), 0600), 0);
    t::make_pdf(h.dir / "a.pdf", 2);

    std::vector<t::Reply> listings;
    t::Reply inspected;
    EXPECT_TRUE(t::returns_despite_pipe(documents / (copy + ".json"), [&] {
        std::vector<std::future<t::Reply>> started;
        for (int i = 0; i < 40; ++i) started.push_back(h.start("local_documents"));
        // Waited for while the 40 listings are still uncollected. If they sat on the pipe and used
        // up the pool's threads, this reply would not come.
        inspected =
            h.start("inspect_pdf", nlohmann::json{{"path", (h.dir / "a.pdf").string()}}.dump())
                .get();
        for (auto& f : started) listings.push_back(f.get());
    }));
    EXPECT_TRUE(inspected.ok) << inspected.json;
    // The page count tells a.pdf, with 2 pages, from the one-page copy in the library.
    EXPECT_EQ(inspected.value()["pages"], 2);
    ASSERT_EQ(listings.size(), 40u);
    for (const auto& r : listings) {
        ASSERT_TRUE(r.ok) << r.json;
        ASSERT_EQ(r.value().size(), 1u) << r.json;
        EXPECT_EQ(r.value()[0]["name"], copy + ".pdf");
        EXPECT_FALSE(r.value()[0].contains("received"));
    }
}
