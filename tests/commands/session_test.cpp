// What a page that replaced one whose process died learns from the back end: the command at
// work, the outcome of one that ended meanwhile, and the pending hand-off.
#include "base/locale.hpp"
#include "commands/passwords.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::FakePlatform;
using quorvane::testing::Harness;
using quorvane::testing::make_pdf;
using quorvane::testing::PDF_FILTER;
using quorvane::testing::protect_args;
using quorvane::testing::STRONG;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {
const auto TEXTS = locale::Dialogs::built_in();

// An operation begun and ended as the dispatcher does it around a body.
std::uint64_t begin(commands::Core& core, const char* command) {
    std::uint64_t id = 0;
    // The id comes out only through the watch, which writes to the local by reference, so the
    // watch has to exist before the operation begins. It ends with this function, while the
    // operation stays at work until a test calls end_operation with the returned id.
    commands::OperationWatch watch(id);
    core.begin_operation(command, "{}");
    return id;
}

// The tests on this core deal with the session records alone and never run the engine. A new core
// for each case keeps an outcome from leaking into the next.
std::shared_ptr<commands::Core> make_core(const std::shared_ptr<FakePlatform>& platform) {
    return std::make_shared<commands::Core>(pdf::Engine("qpdf"), platform);
}

// A wait of 0 asks for the state at once; a larger one, in milliseconds, lets the question stay
// open for a running command to end. The check is EXPECT because ASSERT cannot be used in a
// function that returns a value.
Json resume(Harness& h, std::uint64_t wait_ms = 0) {
    auto r = h.call("resume_session", Json{{"wait", wait_ms}}.dump());
    EXPECT_TRUE(r.ok) << r.json;
    return r.value();
}
}  // namespace

TEST(Session, AnOutcomeIsHandedOverOnceAndNotAfterItsDeadline) {
    auto platform = std::make_shared<FakePlatform>();
    struct Case {
        const char* name;
        std::chrono::seconds after;
        bool kept;
    };
    // The deadline itself is already too late: an outcome is still handed over after 299 s but no
    // longer after 300 s.
    const Case cases[] = {{"at once", 0s, true}, {"just before", 299s, true}, {"at", 300s, false}};
    for (const auto& c : cases) {
        auto core = make_core(platform);
        auto id = begin(*core, "protect_pdf");
        core->report_progress({1, 3, "protect"});
        auto running = core->take_session(0ms);
        ASSERT_TRUE(running.running) << c.name;
        EXPECT_EQ(running.running->command, "protect_pdf");
        EXPECT_EQ(running.running->progress->stage, "protect");
        EXPECT_FALSE(running.ended);

        core->end_operation(id, true, R"({"path":"a.pdf"})");
        // The cases share one clock that only moves forward, so by the last one it has advanced
        // 599 s in all. Each outcome is measured from its own end, so this does not disturb the
        // later cases.
        platform->manual.advance(c.after);
        auto first = core->take_session(0ms);
        EXPECT_FALSE(first.running) << c.name;
        ASSERT_EQ(first.ended.has_value(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(first.ended->reply, R"({"path":"a.pdf"})");
            EXPECT_TRUE(first.ended->ok);
        }
        EXPECT_FALSE(core->take_session(0ms).ended) << c.name << ": taken once";
    }
}

TEST(Session, WhatTheUserMovesOnFromIsForgotten) {
    auto platform = std::make_shared<FakePlatform>();
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*after)(commands::Core&);
    };
    const Case cases[] = {
        // The hand-off ends: saved, discarded, a new folder.
        {"cleared", [](commands::Core& core) { EXPECT_TRUE(core.clear()); }},
        {"another begins", [](commands::Core& core) { begin(core, "unlock_pdf"); }},
    };
    for (const auto& c : cases) {
        auto core = make_core(platform);
        // The operation begins and ends in one step, leaving an outcome that nobody has taken yet.
        core->end_operation(begin(*core, "protect_pdf"), true, "null");
        c.after(*core);
        EXPECT_FALSE(core->take_session(0ms).ended) << c.name;
    }

    // An end that comes once another operation has begun is not that one's.
    auto core = make_core(platform);
    auto first = begin(*core, "protect_pdf");
    begin(*core, "run_workflow");
    // The id is no longer that of the operation at work, so this end is dropped: it neither leaves
    // an outcome nor stops run_workflow.
    core->end_operation(first, true, "null");
    auto s = core->take_session(0ms);
    EXPECT_FALSE(s.ended);
    ASSERT_TRUE(s.running);
    EXPECT_EQ(s.running->command, "run_workflow");
}

TEST(Session, AQuestionWaitsForTheCommandAtWorkToEnd) {
    auto platform = std::make_shared<FakePlatform>();
    auto core = make_core(platform);
    auto id = begin(*core, "run_workflow");
    std::thread ender([&] {
        // A real pause, as the question below waits in real time. Should the end come before the
        // question, the outcome is already there and the test still holds.
        std::this_thread::sleep_for(50ms);
        core->end_operation(id, false, R"({"code":"CANCELLED"})");
    });
    // The 10 s are only an upper bound; the call returns as soon as the operation ends.
    auto s = core->take_session(10s);
    // Joined before the first ASSERT, because leaving the test with a joinable thread would
    // terminate the whole program.
    ender.join();
    EXPECT_FALSE(s.running);
    ASSERT_TRUE(s.ended);
    EXPECT_FALSE(s.ended->ok);
    EXPECT_EQ(s.ended->reply, R"({"code":"CANCELLED"})");
}

// A protection whose page went away while its save dialog was open: the next page learns it is
// at work, then takes its reply as the asker received it and its password, once.
TEST(ResumeSession, HandsAPageTheProtectionItsPredecessorStarted) {
    Harness h;
    const fs::path source = h.dir / "report.pdf";
    make_pdf(source, 1);
    auto step = h.platform->script.expect_save(TEXTS.destination_title, "report_protected.pdf",
                                               PDF_FILTER, h.dir / "report_protected.pdf");
    step->hold();
    auto asked = h.start("protect_pdf", protect_args(source));
    ASSERT_TRUE(step->wait_shown());

    auto during = resume(h);
    EXPECT_EQ(during["running"]["command"], "protect_pdf");
    EXPECT_TRUE(during["ended"].is_null());
    EXPECT_TRUE(during["pending"].is_null());
    // A second one is refused and leaves the record of the first alone.
    EXPECT_EQ(h.call("protect_pdf", protect_args(source)).code(), "BUSY");
    EXPECT_EQ(resume(h)["running"]["command"], "protect_pdf");

    step->release();
    auto answer = asked.get();
    ASSERT_TRUE(answer.ok) << answer.json;
    // The wait covers the case that the reply has reached its asker a moment before the end is
    // seen in the record.
    auto after = resume(h, 5000);
    EXPECT_TRUE(after["running"].is_null());
    EXPECT_EQ(after["ended"]["command"], "protect_pdf");
    EXPECT_EQ(after["ended"]["ok"], true);
    // The record holds the very reply the first asker received, so the new page can go on as if it
    // had asked itself.
    EXPECT_EQ(after["ended"]["reply"], answer.value());
    const auto& pending = after["pending"];
    EXPECT_EQ(pending["password"], STRONG);
    EXPECT_EQ(pending["path"], (h.dir / "report_protected.pdf").string());
    EXPECT_EQ(pending["name"], "report_protected.pdf");
    EXPECT_TRUE(pending["folder"].is_null());
    // The manual clock has not moved since the hand-off, so its full 300 s remain, given in
    // milliseconds.
    EXPECT_EQ(pending["remainingMs"], 300'000);

    // Taken: the outcome goes, the hand-off stays for its backup until its deadline.
    auto again = resume(h);
    EXPECT_TRUE(again["ended"].is_null());
    EXPECT_EQ(again["pending"]["password"], STRONG);
    h.platform->manual.advance(300s);
    EXPECT_TRUE(resume(h)["pending"].is_null());
}

TEST(ResumeSession, SaysWhatAFolderRunIsAndHowItEnded) {
    Harness h;
    const fs::path source = h.dir / "a.pdf";
    make_pdf(source, 1);
    auto step = h.platform->script.expect_folder(TEXTS.folder_title, std::nullopt);
    step->hold();
    // Each step of the recipe is switched off, as the run never gets beyond its folder dialog.
    Json recipe = {{"dossier", Json::object()}, {"merge", false},    {"numbers", false},
                   {"watermark", ""},           {"compress", false}, {"protect", false}};
    auto args = Json{{"paths", {source.string()}},
                     {"recipe", recipe},
                     {"password", ""},
                     {"test", true},
                     {"clientName", "Acme"}};
    auto run = h.start("run_workflow", args.dump());
    ASSERT_TRUE(step->wait_shown());
    auto during = resume(h);
    EXPECT_EQ(during["running"]["command"], "run_workflow");
    // Of the request only the client name and two switches are passed on; the paths and the
    // password stay out of the record.
    EXPECT_EQ(during["running"]["about"],
              Json::parse(R"({"clientName":"Acme","protect":false,"test":true})"));
    // Nothing has been worked on while the folder dialog is open, so there is no progress yet.
    EXPECT_TRUE(during["running"]["progress"].is_null());
    step->release();
    auto answer = run.get();
    ASSERT_TRUE(answer.ok) << answer.json;
    auto after = resume(h, 5000);
    EXPECT_EQ(after["ended"]["command"], "run_workflow");
    EXPECT_TRUE(after["ended"]["reply"].is_null());  // the folder dialog was cancelled
}
