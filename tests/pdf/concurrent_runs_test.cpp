// The runs of one protection or inspection that do not need each other's results go side by
// side; a batch makes them one after another. Either way the answer is the failure of the
// earliest step, and nothing is left behind.
#include "pdf/pdf.hpp"

#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using pdf::Protection;
using pdf::Runs;
using quorvane::testing::code_of;
using quorvane::testing::make_encrypted_pdf;
using quorvane::testing::make_pdf;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;
using quorvane::testing::write_script;
namespace fs = std::filesystem;

namespace {
constexpr const char* PASSWORD = "Correct-Horse-Battery-42";

// What the scripted engine does on the runs whose step matches `pattern` (a shell pattern on
// "kind target password", e.g. "'pages temp'*"): wait `delay`, optionally wait for another run
// to have started, then stall, or exit with `code` after writing `message` to standard error, or
// hand over to qpdf when `code` is -1.
struct Rule {
    std::string pattern;
    std::string delay = "0";
    int code = -1;
    std::string message{};
    std::string after{};  // "kind-target": started before this run may go on
    bool stall = false;   // then never end, until killed
};

// A qpdf stand-in that names each run by its kind (state, check, pages, json, write), its target
// (source, or temp for the written temporary file) and its password (bare, keyed or -), logs
// when it starts and ends, and follows the rules; every other run goes to the real qpdf.
class ScriptedQpdf {
  public:
    ScriptedQpdf(const TempDir& dir, const std::vector<Rule>& rules)
        : program_(dir / "qpdf-scripted"), log_(dir / "runs.log"), marks_(dir / "marks") {
        fs::create_directories(marks_);
        std::ostringstream s;
        s << "args=$(cat)\n"
             "has() { printf '%s\\n' \"$args\" | grep -qx -- \"$1\"; }\n"
             "last=$(printf '%s\\n' \"$args\" | tail -n 1)\n"
             "case \"$last\" in */.quorvane-*) where=temp ;; *) where=source ;; esac\n"
             "kind=other\n"
             "if has --requires-password; then kind=state\n"
             "elif has --check; then kind=check\n"
             "elif has --show-npages; then kind=pages\n"
             "elif has --json; then kind=json\n"
             "elif has --encrypt || has --decrypt; then kind=write; fi\n"
             "pw=-\n"
             "if has --password=; then pw=bare\n"
             "elif printf '%s\\n' \"$args\" | grep -q -- '^--password=.'; then pw=keyed; fi\n"
             "step=\"$kind $where $pw\"\n"
             "echo \"start $step\" >> '"
          << log_.string() << "'\ntouch '" << marks_.string()
          << "'/\"$kind-$where\"\n"
             "case \"$step\" in\n";
        for (const auto& r : rules) {
            s << r.pattern << ")\n  sleep " << r.delay << "\n";
            if (!r.after.empty())
                s << "  i=0; while [ ! -e '" << marks_.string() << "/" << r.after
                  << "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                  << "  [ -e '" << marks_.string() << "/" << r.after
                  << "' ] || { echo 'never came' >&2; echo \"end $step\" >> '" << log_.string()
                  << "'; exit 9; }\n";
            if (r.stall) s << "  exec sleep 600\n";
            if (r.code >= 0)
                s << "  echo '" << r.message << "' >&2\n  echo \"end $step\" >> '" << log_.string()
                  << "'\n  exit " << r.code << "\n";
            s << "  ;;\nesac\n";
            s << "case \"$step\" in\n";
        }
        s << "esac\nprintf '%s\\n' \"$args\" | '" << quorvane::testing::qpdf_program().string()
          << "' @-\nrc=$?\necho \"end $step\" >> '" << log_.string() << "'\nexit $rc\n";
        write_script(program_, s.str());
    }

    pdf::Engine engine() const { return pdf::Engine(program_); }

    // "start ..." and "end ..." lines in the order they happened.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        if (!fs::exists(log_)) return lines;
        std::istringstream in(read_file(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The steps in the order they started.
    std::vector<std::string> started() const {
        std::vector<std::string> steps;
        for (auto& line : log())
            if (line.starts_with("start ")) steps.push_back(line.substr(6));
        return steps;
    }

  private:
    fs::path program_, log_, marks_;
};

bool has_temporaries(const TempDir& dir) {
    for (auto& n : dir.names())
        if (n.starts_with(".quorvane-")) return true;
    return false;
}

// True when every run ended before the next one started.
bool one_after_another(const std::vector<std::string>& log) {
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].starts_with(i % 2 == 0 ? "end " : "start ")) return false;
    return log.size() % 2 == 0;
}

struct FailureCase {
    const char* name;
    Protection mode;
    std::vector<Rule> rules;
    Code expected;
    const char* password = PASSWORD;
    bool encrypted = mode == Protection::remove;  // the source needs the password
};

}  // namespace

TEST(ConcurrentRuns, TheEarliestFailingStepGivesTheAnswerAndNothingIsLeft) {
    const std::string slow = "0.3";
    const std::vector<FailureCase> cases = {
        // The source's runs: state query, structure check, page counts.
        {"damaged state query beats a faster refused check",
         Protection::add,
         {{"'state source'*", slow, 5, "odd"}, {"'check source'*", "0", 2, "permission denied"}},
         Code::DAMAGED_PDF},
        {"a protected source beats a faster failing page count",
         Protection::add,
         {{"'state source'*", slow, 0, ""}, {"'pages source'*", "0", 2, "permission denied"}},
         Code::ALREADY_PROTECTED},
        {"the check comes before the page count",
         Protection::add,
         {{"'check source'*", slow, 2, "broken xref"},
          {"'pages source'*", "0", 2, "no space left on device"}},
         Code::DAMAGED_PDF},
        {"a failing inspection comes before the password policy",
         Protection::add,
         {{"'pages source'*", slow, 2, "no space left on device"}},
         Code::DISK_FULL,
         "abcdefghijkl"},
        {"remove: a source that is not protected beats a faster wrong password",
         Protection::remove,
         {{"'state source'*", slow}, {"'check source keyed'", "0", 2, "invalid password"}},
         Code::NOT_PROTECTED,
         PASSWORD,
         false},
        {"remove: the password check comes before the page count",
         Protection::remove,
         {{"'check source keyed'", slow, 2, "invalid password"},
          {"'pages source keyed'", "0", 2, "permission denied"}},
         Code::WRONG_PASSWORD},
        // The copy, written while the source is checked.
        {"a slow failing check of the source beats a faster failing write",
         Protection::add,
         {{"'check source'*", slow, 2, "broken xref"},
          {"'write source'*", "0", 2, "no space left on device"}},
         Code::DAMAGED_PDF},
        {"remove: a slow wrong password beats a faster failing write",
         Protection::remove,
         {{"'check source keyed'", slow, 2, "invalid password"},
          {"'write source keyed'", "0", 2, "permission denied"}},
         Code::WRONG_PASSWORD},
        {"a write that fails once the source has passed",
         Protection::add,
         {{"'write source'*", slow, 2, "no space left on device"}},
         Code::DISK_FULL},
        // The four read-backs of the written file.
        {"the state of the written file beats a faster failing page count",
         Protection::add,
         {{"'state temp'*", slow, 2, ""}, {"'pages temp'*", "0", 2, "permission denied"}},
         Code::VERIFY},
        {"the page count of the written file beats a faster failing encryption query",
         Protection::add,
         {{"'pages temp'*", slow, 2, "permission denied"},
          {"'json temp'*", "0", 2, "no space left on device"}},
         Code::ACCESS},
        {"the structure check of the written file beats a faster page count failure",
         Protection::add,
         {{"'check temp'*", slow, 2, "damaged"}, {"'pages temp'*", "0", 2, "permission denied"}},
         Code::VERIFY},
        {"the encryption query alone",
         Protection::add,
         {{"'json temp'*", "0", 2, "no space left on device"}},
         Code::DISK_FULL},
        {"a slow failing encryption query after the others passed",
         Protection::add,
         {{"'json temp'*", slow, 2, "invalid password"}},
         Code::WRONG_PASSWORD},
        {"remove: a written file still protected beats a faster page count failure",
         Protection::remove,
         {{"'state temp'*", slow, 0, ""}, {"'pages temp'*", "0", 2, "permission denied"}},
         Code::VERIFY},
    };
    for (auto runs : {Runs::concurrent, Runs::serial}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (runs == Runs::serial ? " (serial)" : " (concurrent)"));
            TempDir dir;
            auto source = dir / "s.pdf";
            if (c.encrypted)
                make_encrypted_pdf(source, 2, {PASSWORD, "owner-pass"});
            else
                make_pdf(source, 2);
            std::string original = read_file(source);
            ScriptedQpdf qpdf(dir, c.rules);
            auto out = dir / "out.pdf";
            auto r = qpdf.engine().transform_with_permissions(source, out, c.password, c.mode,
                                                              Overwrite::refuse, {}, runs);
            EXPECT_EQ(code_of(r), c.expected);
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(has_temporaries(dir));
            EXPECT_EQ(read_file(source), original);
        }
    }
}

// A cancel that kills a read-back of the written file is a cancel, whichever read-back it
// meets, never a file that failed its checks; nothing is left.
TEST(ConcurrentRuns, ACancelDuringAReadBackIsACancel) {
    for (auto runs : {Runs::concurrent, Runs::serial}) {
        for (const char* kind : {"state", "check", "pages", "json"}) {
            SCOPED_TRACE(std::string(kind) +
                         (runs == Runs::serial ? " (serial)" : " (concurrent)"));
            TempDir dir;
            auto source = dir / "s.pdf";
            make_pdf(source, 2);
            // The other read-backs are over before this one is cancelled.
            ScriptedQpdf qpdf(dir, {{"'" + std::string(kind) + " temp'*", "0", -1, "", "", true}});
            std::atomic<bool> cancel{false};
            std::thread canceller([&] {
                auto started = dir / "marks" / (std::string(kind) + "-temp");
                for (int i = 0; i < 2000 && !fs::exists(started); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                cancel.store(true, std::memory_order_release);
            });
            auto out = dir / "out.pdf";
            auto r = qpdf.engine().cancelled_by(cancel).transform_with_permissions(
                source, out, PASSWORD, Protection::add, Overwrite::refuse, {}, runs);
            canceller.join();
            EXPECT_EQ(code_of(r), Code::CANCELLED);
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(has_temporaries(dir));
        }
    }
}

TEST(ConcurrentRuns, InspectionReportsTheEarliestFailure) {
    struct Case {
        const char* name;
        std::vector<Rule> rules;
        std::optional<Code> expected;
        bool is_protected = false;
    };
    const std::vector<Case> cases = {
        {"state query fails slowly, check fails fast",
         {{"'state source'*", "0.4", 7, ""}, {"'check source'*", "0", 2, "permission denied"}},
         Code::DAMAGED_PDF},
        {"protected: the failing check and count are ignored",
         {{"'state source'*", "0.4", 0, ""},
          {"'check source'*", "0", 2, "invalid password"},
          {"'pages source'*", "0", 2, "invalid password"}},
         std::nullopt,
         true},
        {"check fails slowly, count fails fast",
         {{"'check source'*", "0.4", 2, "invalid password"},
          {"'pages source'*", "0", 2, "permission denied"}},
         Code::WRONG_PASSWORD},
        // The check and the count are one run: a passing check without a count is no count.
        {"check passes without a count", {{"'check source'*", "0.2", 0, ""}}, Code::VERIFY},
    };
    for (auto runs : {Runs::concurrent, Runs::serial}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (runs == Runs::serial ? " (serial)" : " (concurrent)"));
            TempDir dir;
            auto source = dir / "s.pdf";
            make_pdf(source, 3);
            ScriptedQpdf qpdf(dir, c.rules);
            auto info = qpdf.engine().inspect(source, runs);
            EXPECT_EQ(code_of(info), c.expected);
            if (info) {
                EXPECT_EQ(info->is_protected, c.is_protected);
                EXPECT_EQ(info->pages.has_value(), !c.is_protected);
            }
        }
    }
}

TEST(ConcurrentRuns, IndependentRunsOverlapWhenConcurrent) {
    // Each waiting run goes on only once its partner has started: serial runs could not pass.
    TempDir dir;
    auto source = dir / "s.pdf";
    make_pdf(source, 2);
    ScriptedQpdf qpdf(dir, {{"'state source'*", "0", -1, "", "check-source"},
                            {"'check source'*", "0", -1, "", "write-source"},
                            {"'json temp'*", "0", -1, "", "pages-temp"}});
    auto out = dir / "out.pdf";
    ASSERT_TRUE(qpdf.engine().transform_with_permissions(source, out, PASSWORD, Protection::add,
                                                         Overwrite::refuse, {}));
    auto info = quorvane::testing::engine().inspect(out);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->is_protected);
    EXPECT_EQ(dir.names(),
              (std::vector<std::string>{"marks", "out.pdf", "qpdf-scripted", "runs.log", "s.pdf"}));
}

TEST(ConcurrentRuns, SerialRunsComeOneAfterAnotherInTheStepsOrder) {
    struct Case {
        Protection mode;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {Protection::add,
         {"state source -", "check source bare", "pages source bare", "pages source bare",
          "write source -", "state temp -", "check temp keyed", "pages temp keyed",
          "json temp keyed"}},
        {Protection::remove,
         {"state source -", "check source keyed", "pages source keyed", "write source keyed",
          "state temp -", "check temp bare", "pages temp bare"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode == Protection::add ? "protect" : "remove");
        TempDir dir;
        auto source = dir / "s.pdf";
        if (c.mode == Protection::add)
            make_pdf(source, 2);
        else
            make_encrypted_pdf(source, 2, {PASSWORD, "owner-pass"});
        ScriptedQpdf qpdf(dir, {});
        ASSERT_TRUE(qpdf.engine().transform_with_permissions(
            source, dir / "out.pdf", PASSWORD, c.mode, Overwrite::refuse, {}, Runs::serial));
        EXPECT_TRUE(one_after_another(qpdf.log()));
        EXPECT_EQ(qpdf.started(), c.steps);

        // Concurrent: every one of these runs is still made.
        TempDir other;
        auto again = other / "s.pdf";
        fs::copy_file(source, again);
        ScriptedQpdf side_by_side(other, {});
        ASSERT_TRUE(side_by_side.engine().transform_with_permissions(
            again, other / "out.pdf", PASSWORD, c.mode, Overwrite::refuse, {}));
        auto made = side_by_side.started();
        for (const auto& step : c.steps) {
            auto at = std::find(made.begin(), made.end(), step);
            EXPECT_NE(at, made.end()) << step;
            if (at != made.end()) made.erase(at);
        }
    }
}
