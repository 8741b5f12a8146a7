// The program's end while a command writes: a folder run into the client folder, a tool beside
// its destination. The command is cancelled, and the end waits until nothing it was writing is
// left beside the finished outputs.
#include "app/exit_guard.hpp"

#include "base/locale.hpp"
#include "commands/harness.hpp"
#include "commands/workflow.hpp"
#include "support/documents.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;
using namespace quorvane::testing;
using quorvane::app::ExitGuard;
using Json = nlohmann::json;

namespace {

int argc = 1;
char name[] = "exit_guard_test";
char* argv[] = {name, nullptr};

// Runs the event loop until `done` or 60 seconds.
bool turn_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct FolderRun : Harness {
    fs::path dest = [this] {
        auto p = dir / "dest";
        fs::create_directory(p);
        return p;
    }();
    ExitGuard guard{core};

    // Several protected outputs, one per document, each long enough to be caught at work.
    std::future<Reply> start_protected(std::size_t documents) {
        Json paths = Json::array();
        for (std::size_t i = 0; i < documents; ++i) {
            auto path = dir / ("d" + std::to_string(i) + ".pdf");
            make_labeled_pdf(path, std::vector<std::string>(60, "page " + std::to_string(i)));
            paths.push_back(path.string());
        }
        Json recipe = {{"dossier", Json::object()}, {"merge", false},   {"numbers", true},
                       {"watermark", ""},           {"compress", true}, {"protect", true}};
        platform->script.expect_folder(locale::dialogs().folder_title, dest);
        return start("run_workflow", Json{{"paths", paths},
                                          {"recipe", recipe},
                                          {"password", STRONG},
                                          {"test", false},
                                          {"clientName", "Dupont SA"}}
                                         .dump());
    }
    // Once the first output is written and the second is under way.
    bool second_output_started() const {
        for (auto& [event, payload] : platform->events())
            if (Json::parse(payload)["index"] == 2) return true;
        return false;
    }
};

// A size target whose compression writes part of its output and then stalls, as a long one
// does: only a cancel that stops the run itself ends it.
struct StalledCompression : Harness {
    fs::path dest = [this] {
        auto p = dir / "dest";
        fs::create_directory(p);
        return p;
    }();
    fs::path source = dir / "scan.pdf";

    StalledCompression() {
        const fs::path script = dir / "stalling-qpdf";
        write_script(script,
                     "args=$(mktemp)\ncat > \"$args\"\n"
                     "if grep -q -F -e '--recompress-flate' \"$args\"; then\n"
                     "  rm -f \"$args\"\n  head -c 300000 /dev/zero\n  exec sleep 600\nfi\n\"" +
                         qpdf_program().string() +
                         "\" @\"$args\"\nrc=$?\nrm -f \"$args\"\nexit $rc\n");
        dispatcher.reset();
        core = std::make_shared<commands::Core>(pdf::Engine(script), platform);
        dispatcher = std::make_unique<commands::Dispatcher>(core, commands::routes());
        guard.emplace(core);
        make_scan_pdf(source, 2, 300, 300);
    }
    std::optional<ExitGuard> guard;
    std::future<Reply> start_compression() {
        platform->script.expect_save(locale::Dialogs::built_in().destination_title,
                                     "scan_compressed.pdf", PDF_FILTER, dest / "small.pdf");
        return start(
            "compress_target",
            Json{{"path", source.string()}, {"targetBytes", 1000}, {"quality", "maximum"}}.dump());
    }
    // The partial output is in the working folder beside the destination.
    bool partly_written() const {
        std::error_code ec;
        for (auto& folder : fs::directory_iterator(dest, ec))
            for (auto& file : fs::directory_iterator(folder.path(), ec))
                if (file.path().filename() != "source.pdf" && fs::file_size(file.path(), ec) > 0)
                    return true;
        return false;
    }
};

}  // namespace

TEST(ExitGuard, ATooLongToolRunIsAskedAboutStoppedAndLeavesNothing) {
    QCoreApplication qt(argc, argv);
    StalledCompression h;
    auto reply = h.start_compression();
    ASSERT_TRUE(turn_until([&] { return h.partly_written(); }));

    EXPECT_FALSE(h.guard->may_end([](auto answer) { answer(false); }, [] { FAIL(); }));
    EXPECT_TRUE(h.busy());

    bool ended = false;
    EXPECT_FALSE(h.guard->may_end([](auto answer) { answer(true); }, [&] { ended = true; }));
    ASSERT_TRUE(turn_until([&] { return ended; }));
    EXPECT_FALSE(h.busy());
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reply.get().code(), "CANCELLED");
    EXPECT_EQ(names_in(h.dest), std::vector<std::string>{});
    EXPECT_FALSE(h.core->cancel.load());
}

TEST(ExitGuard, EndsAtOnceWhenNoRunIsGoingAndWaitsForACancelledOne) {
    QCoreApplication qt(argc, argv);
    {
        FolderRun h;
        bool asked = false;
        EXPECT_TRUE(h.guard.may_end([&](auto) { asked = true; }, [] { FAIL(); }));
        EXPECT_FALSE(asked);
    }

    FolderRun h;
    auto reply = h.start_protected(6);
    ASSERT_TRUE(turn_until([&] { return h.second_output_started(); }));

    // Declined: the run goes on untouched.
    EXPECT_FALSE(h.guard.may_end([](auto answer) { answer(false); }, [] { FAIL(); }));
    EXPECT_FALSE(h.core->cancel.load());

    bool ended = false;
    bool running_at_end = true;
    std::function<void(bool)> answer;
    EXPECT_FALSE(h.guard.may_end([&](auto given) { answer = std::move(given); },
                                 [&] {
                                     ended = true;
                                     running_at_end = commands::workflow_running(*h.core);
                                 }));
    // A second close while the question is open asks nothing more.
    EXPECT_FALSE(h.guard.may_end([](auto) { FAIL(); }, [] { FAIL(); }));
    answer(true);
    EXPECT_TRUE(h.core->cancel.load());
    ASSERT_TRUE(turn_until([&] { return ended; }));
    EXPECT_FALSE(running_at_end);

    // The run ended cancelled.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto v = reply.get().value();
    EXPECT_EQ(v["cancelled"], true);
    std::vector<std::string> written;
    for (const auto& item : v["items"])
        if (!item["path"].is_null())
            written.push_back(fs::path(item["path"].get<std::string>()).filename().string());
    ASSERT_FALSE(written.empty());
    EXPECT_LT(written.size(), 6u);

    // Only the finished outputs are left: no working folder, no partial file, nothing readable
    // without the password, and every output still opens with it.
    const fs::path folder = fs::directory_iterator(h.dest)->path();
    std::sort(written.begin(), written.end());
    EXPECT_EQ(names_in(folder), written);
    for (const auto& file : written) {
        auto info = h.core->engine.inspect(folder / file);
        ASSERT_TRUE(info) << file;
        EXPECT_TRUE(info->is_protected) << file;
        EXPECT_TRUE(h.core->engine.check(folder / file, STRONG)) << file;
    }
}
