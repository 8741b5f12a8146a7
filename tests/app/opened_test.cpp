#include "app/opened.hpp"

#include <gtest/gtest.h>

using quorvane::app::argument_paths;
using quorvane::app::opened_paths;
namespace fs = std::filesystem;

TEST(OpenedPaths, KeepsLocalFilesInOrderAndDropsTheRest) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/Mes%20documents/contrat.pdf", "/tmp/Mes documents/contrat.pdf"},
        {"file://localhost/tmp/a.pdf", "/tmp/a.pdf"},
        {"file://fileserver/share/a.pdf", std::nullopt},
        {"file:///tmp/caf%C3%A9.pdf", "/tmp/caf\xC3\xA9.pdf"},
        {"file:///tmp/raw%FF.pdf", "/tmp/raw\xFF.pdf"},
        {"file:///tmp/a%00b.pdf", std::nullopt},          // a NUL would cut the path short
        {"file:///tmp/..%2Fetc%2Fpasswd", std::nullopt},  // "/" inside a segment
        {"mailto:someone@example.org", std::nullopt},
        {"file:relative.pdf", std::nullopt},
    };
    for (const auto& c : cases) {
        auto paths = opened_paths({QUrl(QString::fromUtf8(c.url))});
        if (c.path) {
            ASSERT_EQ(paths.size(), 1u) << c.url;
            EXPECT_EQ(paths[0].native(), *c.path) << c.url;
        } else {
            EXPECT_TRUE(paths.empty()) << c.url;
        }
    }
    auto mixed =
        opened_paths({QUrl("file:///b.pdf"), QUrl("file://host/x.pdf"), QUrl("file:///a.pdf")});
    EXPECT_EQ(mixed, (std::vector<fs::path>{"/b.pdf", "/a.pdf"}));
    EXPECT_TRUE(opened_paths({}).empty());
}

TEST(OpenedPaths, CommandLineTakesPathsAndFileUrls) {
    auto paths = argument_paths(
        {"report.pdf", "/abs/x.pdf", "file:///tmp/y%20z.pdf", "--flag", "sub/../w.pdf"},
        "/home/user");
    EXPECT_EQ(paths, (std::vector<fs::path>{"/home/user/report.pdf", "/abs/x.pdf", "/tmp/y z.pdf",
                                            "/home/user/w.pdf"}));
}
