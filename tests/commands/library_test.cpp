#include "commands/library.hpp"

#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace quorvane;
using errors::Code;
namespace fs = std::filesystem;
namespace t = quorvane::testing;

namespace {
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

    commands::LibraryEntry receive(const std::string& name) {
        fs::path source = outside / name;
        t::make_pdf(source, 1);
        commands::queue_opened({source});
        auto taken = commands::take_opened_pdf(core);
        EXPECT_TRUE(taken && *taken);
        auto listed = commands::local_documents(*platform);
        EXPECT_TRUE(listed);
        for (auto& entry : *listed)
            if (entry.info.path == (*taken)->path) return entry;
        ADD_FAILURE() << "not listed: " << (*taken)->path;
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
    EXPECT_EQ(entry.received->at.size(), 20u) << entry.received->at;  // 2026-01-02T03:04:05Z
    nlohmann::ordered_json json = entry;
    EXPECT_EQ(json["received"]["name"], "Offre signée.pdf");
    EXPECT_EQ(json["name"], entry.info.name);

    // A file that is no PDF leaves neither a copy nor a record behind.
    fs::path bad = lib.outside / "Broken.pdf";
    std::ofstream(bad) << "not a PDF";
    commands::queue_opened({bad});
    EXPECT_FALSE(commands::take_opened_pdf(lib.core));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(lib.documents()))
        left.push_back(e.path().extension().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".json", ".pdf"}));
}

TEST(Library, AMissingOrDamagedRecordLeavesTheStoredName) {
    Library lib;
    for (const char* record : {"", "{\"name\":3,\"received\":\"x\"}", "[1]", "{\"name\":\"\"}"}) {
        auto entry = lib.receive("Offer.pdf");
        fs::path json = fs::path(entry.info.path).replace_extension(".json");
        if (*record) {
            std::ofstream(json, std::ios::trunc) << record;
        } else {
            fs::remove(json);
        }
        auto listed = commands::local_documents(*lib.platform);
        ASSERT_TRUE(listed);
        for (auto& e : *listed) {
            if (e.info.path != entry.info.path) continue;
            EXPECT_FALSE(e.received) << record;
        }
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

    struct Refused {
        fs::path path;
        Code code;
    };
    for (const Refused& c : {Refused{outsider, Code::ACCESS}, Refused{exported, Code::ACCESS},
                             Refused{lib.documents() / "notes.txt", Code::ACCESS},
                             Refused{lib.documents() / "link.pdf", Code::ACCESS},
                             Refused{lib.documents(), Code::ACCESS},
                             Refused{lib.documents() / "gone.pdf", Code::NOT_FOUND}}) {
        auto r = commands::remove_local_document(*lib.platform, c.path.string());
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().code, c.code) << c.path;
    }
    EXPECT_TRUE(fs::exists(outsider));
    EXPECT_TRUE(fs::exists(exported));

    fs::path record = fs::path(entry.info.path).replace_extension(".json");
    ASSERT_TRUE(fs::exists(record));
    ASSERT_TRUE(commands::remove_local_document(*lib.platform, entry.info.path));
    EXPECT_FALSE(fs::exists(entry.info.path));
    EXPECT_FALSE(fs::exists(record));
    auto listed = commands::local_documents(*lib.platform);
    ASSERT_TRUE(listed);
    for (auto& e : *listed) EXPECT_NE(e.info.path, entry.info.path);
}
