// Every writing tool on a disk that fills up at the worst moments: the answer is a code, never
// an abort; nothing is left on the disk; the same process serves the next call.
#include "base/base64.hpp"
#include "base/locale.hpp"
#include "clients/vault.hpp"
#include "commands/tools.hpp"
#include "harness.hpp"
#include "pdf/fill.hpp"
#include "pdf/frontmatter.hpp"
#include "pdf/marking.hpp"
#include "pdf/tools.hpp"
#include "support/documents.hpp"
#include "workflow/pipeline.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace quorvane;
using errors::Code;
using filesystem::Overwrite;
using quorvane::testing::Harness;
using quorvane::testing::read_file;
using quorvane::testing::SmallDisk;
using quorvane::testing::STRONG;
namespace t = quorvane::testing;
namespace fs = std::filesystem;

namespace {

// 2 MiB, which is 512 pages of the size below.
constexpr std::size_t DISK = 2 << 20;
constexpr std::size_t PAGE = 4096;

// What the disk holds besides a tool's output: the filler and the inode takers.
std::vector<std::string> left_on(const fs::path& disk) {
    // Skips what the test itself puts there to use up space or inodes, so what remains comes from
    // the tool.
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(disk)) {
        auto name = e.path().filename().string();
        if (name != "filler" && !name.starts_with("inode-")) out.push_back(name);
    }
    return out;
}

// Removes the filler and inode files too, so the next state starts from an empty disk.
void empty(const fs::path& disk) {
    for (auto& e : fs::directory_iterator(disk)) fs::remove_all(e.path());
}

// A success has no error to read, so it yields IO. The result is used for a failure message, not
// for a check.
errors::AppError code_of(const errors::Status& s) {
    return s ? errors::AppError(Code::IO) : s.error();
}

// Drops the value and keeps the error, so tools with different result types fit one signature.
template <class T>
errors::Status status(const errors::Result<T>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// The room to leave so that the write that fails is the one qpdf makes as it finishes a
// stream (from a destructor): the page where a stream of `written` ends, the stream before it
// ending earlier. Nothing when the output has no such stream.
std::optional<std::size_t> room_at_a_stream_end(const std::string& written) {
    // Example: streams end at 30,000 and 41,000. The first lies below the minimum of 8 pages,
    // 32,768. For the second, 41,000 / 4096 gives page 10, so the room is 40,960. The stream
    // before it ended earlier than that, so 40,960 is returned and the disk fills just before the
    // second stream's end.
    std::size_t previous = 0;
    for (std::size_t at = written.find("endstream"); at != std::string::npos;
         at = written.find("endstream", at + 1)) {
        std::size_t room = at / PAGE * PAGE;
        if (at >= 8 * PAGE && previous < room) return room;
        previous = at;
    }
    return std::nullopt;
}

// The test parameter is an index into this list and into the result of tools(), so both must keep
// the same order and length. The names become test names, which may hold letters, digits and
// underscores but no spaces; hence the different spelling in tools().
const char* const TOOL_NAMES[] = {
    "Protect",          "Unlock",         "Organize",       "Compress",         "Watermark",
    "PageNumbers",      "Metadata",       "StampedPreview", "CoverAndContents", "Divider",
    "WorkflowNumbered", "WorkflowAsItIs", "FormSave",       "Images",           "Vault"};

const char* tool_name(std::size_t n) {
    return TOOL_NAMES[n];
}

// `run` writes its result to `out` and reports the outcome. The path decides which disk is used.
struct Tool {
    const char* name;
    std::function<errors::Status(const fs::path& out)> run;
};

// Each instance tests one tool, chosen by its index. The sources live in the harness's own folder,
// so the small disk receives output but does not hold the input.
class FullDisk : public ::testing::TestWithParam<std::size_t> {
  protected:
    void SetUp() override {
        src = h.dir / "doc.pdf";
        locked = h.dir / "locked.pdf";
        t::make_pdf(src, 600);
        // The encrypted source is made for the one tool that reads it, which spares the others the
        // work.
        if (std::string_view(tool_name(GetParam())) == "Unlock")
            t::make_encrypted_pdf(locked, 600, {STRONG, "owner-word"});
        // A fatal failure here keeps the test body from running, so an unusable source is not
        // mistaken for a disk error.
        ASSERT_TRUE(h.core->engine.check(src, ""));
    }

    std::vector<Tool> tools();

    Harness h;
    fs::path src, locked;
    // Stays false throughout. The workflow tools take a reference to it, so it has to outlive
    // their calls.
    std::atomic<bool> cancel{false};
};

// One request serves the marking tools and the preview; `mode` selects what is done with it.
marking::MarkRequest mark(const fs::path& path, const std::string& mode) {
    return {path.string(), mode, "CONFIDENTIEL", "", "center", 40, "Helvetica", 45, 0.3f, 1};
}

// The closures outlive this function. They may refer to the engine and the fixture's members, but
// the local recipes are captured by copy, because a reference to them would dangle.
std::vector<Tool> FullDisk::tools() {
    auto& engine = h.core->engine;
    frontmatter::Recipe front{true,
                              true,
                              true,
                              "Dossier Dupont",
                              "Pièces",
                              false,
                              "",
                              "",
                              {"REF-1", "2026-12-16", "Cabinet", {}, ""}};
    workflow::Recipe numbered;
    numbered.numbers = true;
    numbered.cover = true;
    numbered.cover_title = "Dossier";
    numbered.toc = true;
    workflow::Recipe as_it_is;  // one document copied as it is, then checked
    as_it_is.numbers = false;
    as_it_is.compress = false;
    return {
        {"protect",
         [&](const fs::path& out) {
             return engine.transform_with_permissions(src, out, STRONG, pdf::Protection::add,
                                                      Overwrite::refuse, {});
         }},
        {"unlock",
         [&](const fs::path& out) {
             return engine.transform_with_permissions(locked, out, STRONG, pdf::Protection::remove,
                                                      Overwrite::refuse, {});
         }},
        {"organize",
         [&](const fs::path& out) {
             return status(engine.organize({pdf::Tool::rotate, {src.string()}, "", 90, "lossless"},
                                           out, Overwrite::refuse));
         }},
        {"compress",
         [&](const fs::path& out) {
             return status(
                 engine.compress_to_target(src, out, 60'000, "balanced", Overwrite::refuse));
         }},
        {"watermark",
         [&](const fs::path& out) {
             return marking::transform(engine, mark(src, "watermark"), out, Overwrite::refuse);
         }},
        {"page numbers",
         [&](const fs::path& out) {
             return marking::transform(engine, mark(src, "page_numbers"), out, Overwrite::refuse);
         }},
        {"metadata",
         [&](const fs::path& out) {
             return marking::transform(engine, mark(src, "metadata"), out, Overwrite::refuse);
         }},
        {"stamped preview",
         [&](const fs::path& out) {
             // The stamped copy goes to the system's temporary folder: the small disk here.
             const char* before = std::getenv("TMPDIR");
             // The value is copied because the pointer from getenv() may no longer be valid once
             // setenv() has changed the variable.
             std::string saved = before ? before : "";
             ::setenv("TMPDIR", out.parent_path().c_str(), 1);
             auto shown = commands::preview_pdf(*h.core, src.string(), mark(src, "watermark"));
             if (before)
                 ::setenv("TMPDIR", saved.c_str(), 1);
             else
                 ::unsetenv("TMPDIR");
             // Checked after TMPDIR has been restored, so a failed preview does not leave the
             // variable pointing at the small disk.
             if (!shown) return errors::Status(std::unexpected(shown.error()));
             // Nothing of it stays; on the roomy folder the copy stands for its size.
             if (out.parent_path() == h.dir.path()) t::write_file(out, *base64::decode(*shown));
             return errors::Status();
         }},
        {"cover and contents",
         [&, front](const fs::path& out) {
             // The 600 matches the page count of the source made in SetUp().
             return frontmatter::prepend(engine, src, out, {{"Relevés", 600}}, front);
         }},
        {"divider",
         [&, front](const fs::path& out) {
             return frontmatter::divider(out, "Banque", front.dossier);
         }},
        {"workflow, numbered",
         [&, numbered](const fs::path& out) {
             return workflow::process_inner(engine, {src}, numbered, "", out, cancel, {});
         }},
        {"workflow, as it is",
         [&, as_it_is](const fs::path& out) {
             return workflow::process_inner(engine, {src}, as_it_is, "", out, cancel, {});
         }},
        {"form save",
         [&](const fs::path& out) {
             // The digest is taken from the source as it is now and the data are the source's own
             // bytes, so the save has no reason but the disk to fail.
             auto digest = fill::source_digest(src);
             if (!digest) return errors::Status(std::unexpected(digest.error()));
             return fill::save(engine, src, out, read_file(src), *digest, Overwrite::refuse);
         }},
        {"images",
         [&](const fs::path& out) {
             // The answer is scripted on each run, because each run opens the save dialog once and
             // must be given its own `out`.
             h.platform->script.expect_save(locale::dialogs().destination_title, "images.pdf",
                                            {"PDF", {"pdf"}}, out);
             auto made =
                 commands::images_pdf(*h.core, {base64::encode(t::make_jpeg(900, 700)),
                                                base64::encode(t::make_jpeg(700, 900, 3, 95))});
             return status(made);
         }},
        {"vault",
         [&](const fs::path& out) {
             vault::Cipher cipher(secure::Buffer(std::string(32, 'k')));
             std::vector<vault::Item> items;
             for (int i = 0; i < 200; ++i)
                 items.push_back({"id-" + std::to_string(i), "Client " + std::to_string(i),
                                  secure::Buffer(std::string(40, 'p')), true});
             return vault::save(out, cipher, items);
         }},
    };
}

TEST_P(FullDisk, EveryCellIsDiskFullOrDoneAndLeavesNothing) {
    auto all = tools();
    const Tool& tool = all.at(GetParam());
    SCOPED_TRACE(tool.name);
    SmallDisk disk(DISK);
    // A second disk, limited to 16 inodes, lets file creation fail while there is still space for
    // data.
    SmallDisk no_inodes(DISK, 16);
    if (!disk.mounted() || !no_inodes.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted";

    // On a roomy folder first: the output's size, and a stream end to fail at.
    const auto roomy = h.dir / "roomy.pdf";
    // The tool must first succeed with plenty of room; otherwise a failure on the small disk would
    // prove nothing.
    ASSERT_TRUE(tool.run(roomy)) << code_of(tool.run(roomy)).code;
    const std::string written = read_file(roomy);
    const std::size_t size = written.size();
    // The tools are told to refuse overwriting, and the last line of the test writes to this path
    // again.
    fs::remove(roomy);
    // Below 1 MiB, so the empty small disk could hold the output twice and the failures come from
    // the room left by each state.
    ASSERT_LT(size, DISK / 2);

    // `make` brings the disk into its state and `on` tells which disk the tool then writes to.
    struct Cell {
        std::string state;
        std::function<void()> make;
        const SmallDisk* on;
    };
    std::vector<Cell> cells = {
        {"0 bytes free", [&] { disk.fill(); }, &disk},
        {"16 KiB free", [&] { disk.leave_free(16 << 10); }, &disk},
        {"100 KiB free", [&] { disk.leave_free(100 << 10); }, &disk},
        {"no inode left", [&] { no_inodes.use_all_inodes(); }, &no_inodes},
    };
    // Example: an output of 50,000 bytes fills 12 whole pages, so 10 pages or 40,960 bytes stay
    // free and the last 9,040 do not fit. The condition keeps size / PAGE at 3 or more, so the
    // unsigned subtraction leaves at least one page.
    if (size > 3 * PAGE)
        cells.push_back({"a few KiB short of the output",
                         [&] { disk.leave_free((size / PAGE - 2) * PAGE); }, &disk});
    // The room is copied into the closure, because `room` is gone after this statement and the
    // closure runs later.
    if (auto room = room_at_a_stream_end(written))
        cells.push_back({"at the end of a stream", [&, r = *room] { disk.leave_free(r); }, &disk});

    for (const auto& cell : cells) {
        SCOPED_TRACE(cell.state);
        // Must come before make(): an out.pdf from an earlier state would be refused as an
        // overwrite, and an old filler would falsify the free space.
        empty(cell.on->path());
        cell.make();
        const auto out = *cell.on / "out.pdf";
        auto done = tool.run(out);
        // The table's cell, in the XML report (--gtest_output=xml).
        RecordProperty(cell.state, done ? "done" : std::string(errors::name(done.error().code)));
        // Success is accepted, since a small output may fit in the room left. out.pdf is erased
        // without being required, because the stamped preview leaves no file there.
        if (done) {
            auto left = left_on(cell.on->path());
            std::erase(left, "out.pdf");
            EXPECT_EQ(left, std::vector<std::string>{});
        } else {
            // Running out of inodes must give the same code as running out of space.
            EXPECT_EQ(errors::name(done.error().code), "DISK_FULL");
            // out.pdf is not excused here: a partly written output counts as something left
            // behind.
            EXPECT_EQ(left_on(cell.on->path()), std::vector<std::string>{});
        }
        EXPECT_FALSE(h.busy());
    }
    // Still the same process, and it still serves.
    EXPECT_TRUE(tool.run(roomy));
}

// The range runs from 0 up to, but not including, the number of names, so a new tool needs an
// entry both in TOOL_NAMES and in tools().
INSTANTIATE_TEST_SUITE_P(Tools, FullDisk, ::testing::Range<std::size_t>(0, std::size(TOOL_NAMES)),
                         [](const auto& param) { return std::string(tool_name(param.param)); });

}  // namespace
