/*
 * Reads page-tool requests from JSON, runs them through qpdf and moves a result to its destination
 * only after it has been checked. organize inspects the inputs, turns the tool and its page list
 * into one argument list, has qpdf write to a temporary file, then verifies the page count and
 * that the inputs did not change before it commits. compress_to_target calls organize for one
 * quality after another inside a temporary folder and delivers the smallest result. known_copy
 * carries the engine's remembered answers from a file to its copy, so a step need not ask qpdf
 * again about the same bytes.
 */
#include "pdf/tools.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/layers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace quorvane::pdf {

using errors::Code;
using errors::fail;

// ---- requests ---------------------------------------------------------------------------

static constexpr std::array<std::string_view, 6> TOOL_NAMES = {"merge",   "extract", "delete",
                                                               "reorder", "rotate",  "compress"};

// The enum's value is the index into TOOL_NAMES, and read_tool casts an index back to a Tool, so
// the array must stay in the order of the enum.
std::string_view name(Tool tool) noexcept {
    return TOOL_NAMES[static_cast<std::size_t>(tool)];
}

json::Read<Tool> read_tool(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "enum Tool"));
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < TOOL_NAMES.size(); ++i)
        if (s == TOOL_NAMES[i]) return static_cast<Tool>(i);
    std::string expected;
    for (auto n : TOOL_NAMES) expected += (expected.empty() ? "`" : ", `") + std::string(n) + "`";
    return std::unexpected("unknown variant `" + s + "`, expected one of " + expected);
}

// Fields are read by their index in the name list below, so the two must be changed together. The
// first field that fails decides the message. Only names and types are settled here: which angles,
// qualities and page lists make sense is left to organize.
json::Read<ToolRequest> read_tool_request(const json::Value& v) {
    auto record = json::Record::open(v, "struct ToolRequest",
                                     {"tool", "inputs", "pages", "angle", "quality"});
    if (!record) return std::unexpected(record.error());
    ToolRequest r;
    auto field = [&](std::size_t i) { return record->field(i); };

    auto tool = field(0);
    if (!tool) return std::unexpected(tool.error());
    auto t = read_tool(**tool);
    if (!t) return std::unexpected(t.error());
    r.tool = *t;

    auto inputs = field(1);
    if (!inputs) return std::unexpected(inputs.error());
    auto list = json::strings(**inputs);
    if (!list) return std::unexpected(list.error());
    r.inputs = std::move(*list);

    auto pages = field(2);
    if (!pages) return std::unexpected(pages.error());
    auto p = json::string(**pages);
    if (!p) return std::unexpected(p.error());
    r.pages = std::move(*p);

    auto angle = field(3);
    if (!angle) return std::unexpected(angle.error());
    auto a = json::u64(**angle);
    if (!a) return std::unexpected(a.error());
    // Without this test the cast below would wrap: 65626 would become 90 and pass as a valid
    // rotation.
    if (*a > UINT16_MAX)
        return std::unexpected("invalid value: integer `" + (*angle)->dump() + "`, expected u16");
    r.angle = static_cast<std::uint16_t>(*a);

    auto quality = field(4);
    if (!quality) return std::unexpected(quality.error());
    auto q = json::string(**quality);
    if (!q) return std::unexpected(q.error());
    r.quality = std::move(*q);
    return r;
}

void to_json(nlohmann::ordered_json& out, const ToolResult& r) {
    out = nlohmann::ordered_json::object();
    out["path"] = r.path;
    out["pages"] = r.pages;
    out["originalSize"] = r.original_size;
    out["finalSize"] = r.final_size;
}

void to_json(nlohmann::ordered_json& out, const TargetResult& r) {
    out = nlohmann::ordered_json::object();
    out["path"] = r.path;
    out["pages"] = r.pages;
    out["originalSize"] = r.original_size;
    out["finalSize"] = r.final_size;
    out["targetBytes"] = r.target_bytes;
    out["targetMet"] = r.target_met;
    out["appliedQuality"] = r.applied_quality;
}

// ---- page lists -------------------------------------------------------------------------

static std::optional<std::uint32_t> page_number(std::string_view part) {
    // Accepts surrounding blanks and one leading plus, so " +7 " is 7. An empty part, a second
    // sign or any other character gives no number; zero is let through and refused by
    // page_selection.
    part = text::trim(part);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so n is below 2^32 before the next multiplication and the
        // 64-bit sum cannot overflow, however long the input is.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

// Expands a list into page numbers in the order written: with 5 pages, "4,1-2" gives 4, 1, 2. A
// blank list means all pages. The result holds no duplicates and only numbers from 1 to count,
// which organize relies on when it indexes by page and when it compares sizes.
Result<std::vector<std::uint32_t>> page_selection(std::string_view list, std::uint32_t count) {
    std::vector<std::uint32_t> pages;
    list = text::trim(list);
    if (list.empty()) {
        pages.reserve(count);
        for (std::uint32_t p = 1; p <= count; ++p) pages.push_back(p);
        return pages;
    }
    std::set<std::uint32_t> seen;
    for (;;) {
        auto comma = list.find(',');
        // With no comma left, find returns npos and substr takes the rest of the list. An empty
        // item is refused, so "1,,2" and a trailing comma as in "1," both fail.
        std::string_view item = text::trim(list.substr(0, comma));
        if (item.empty()) return fail(Code::PAGE_RANGE);

        auto dash = item.find('-');
        std::optional<std::uint32_t> start, end;
        if (dash == std::string_view::npos) {
            // A single page is treated as a range that starts and ends on itself, so one check
            // below covers both forms.
            start = end = page_number(item);
        } else {
            std::string_view second = item.substr(dash + 1);
            if (second.find('-') != std::string_view::npos) return fail(Code::PAGE_RANGE);
            start = page_number(item.substr(0, dash));
            end = page_number(second);
        }
        // A range must run upwards: "3-1" is refused rather than read backwards.
        if (!start || !end || *start < 1 || *start > *end || *end > count)
            return fail(Code::PAGE_RANGE);
        // The counter is 64 bits wide because a range may end at UINT32_MAX, where a 32-bit one
        // would wrap to 0 and never finish.
        for (std::uint64_t p = *start; p <= *end; ++p) {
            // A page named twice fails the whole list, as in "1-3,2".
            if (!seen.insert(static_cast<std::uint32_t>(p)).second) return fail(Code::PAGE_RANGE);
            pages.push_back(static_cast<std::uint32_t>(p));
        }

        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return pages;
}

static std::string joined(const std::vector<std::uint32_t>& pages) {
    std::string out;
    for (auto p : pages) {
        if (!out.empty()) out.push_back(',');
        out += std::to_string(p);
    }
    return out;
}

// ---- organize ---------------------------------------------------------------------------

// Copies a whole file into an open descriptor.
static Status copy_into(const fs::path& from, int to) {
    filesystem::Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return fail(errors::last_io_error());
    return filesystem::copy_descriptor(source.get(), to);
}

static Result<std::uint64_t> size_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(errors::last_io_error());
    return static_cast<std::uint64_t>(st.st_size);
}

// The inputs' inspections, made side by side within the machine's cores (each is itself two
// runs at once) and returned in list order.
static std::vector<Result<PdfInfo>> inspect_all(const Engine& engine,
                                                const std::vector<std::string>& inputs) {
    // Sized before the threads start, so each one writes to its own element and the vector never
    // reallocates; no lock is needed.
    std::vector<Result<PdfInfo>> found(inputs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // fetch_add hands each index to a single thread, whichever is free next, so a slow input
        // does not hold up the others.
        for (std::size_t i; (i = next.fetch_add(1)) < inputs.size();)
            found[i] = engine.inspect(inputs[i]);
    };
    // For example, 3 inputs on 8 cores give min(3, 4) = 3 lanes. hardware_concurrency may return
    // 0, and the inner max keeps at least one lane then.
    const std::size_t lanes =
        std::min<std::size_t>(inputs.size(), std::max(1u, std::thread::hardware_concurrency() / 2));
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread is a lane itself. If no helper can be started, it
    // works through the whole list alone.
    for (std::size_t i = 1; i < lanes; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer lanes: slower, the same answers
        }
    }
    work();
    // The helpers use this function's locals by reference, so they must end before it returns.
    for (auto& t : helpers) t.join();
    return found;
}

// Nothing reaches the destination until commit near the end; an earlier failure returns with the
// output still in its temporary file.
Result<ToolResult> Engine::organize(const ToolRequest& request, const fs::path& destination,
                                    filesystem::Overwrite overwrite) const {
    const auto& inputs = request.inputs;
    if (inputs.empty() || inputs.size() > 200) return fail(Code::PAGE_RANGE);
    if (inputs.size() > 1 && request.tool != Tool::merge) return fail(Code::PAGE_RANGE);

    struct Input {
        PdfInfo info;
        filesystem::Snapshot before;
    };
    std::vector<Input> checked_inputs;
    std::uint64_t total = 0;
    auto inspections = inspect_all(*this, inputs);
    // The inspections finished in any order, but their failures are looked at in list order, so
    // the same inputs report the same error.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        QVN_TRY(filesystem::ensure_destination(inputs[i], destination));
        auto& info = inspections[i];
        if (!info) return fail(info.error());
        if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
        // Taken before qpdf reads the files for the operation and compared again before the
        // commit, so an edit made in between is noticed.
        auto before = filesystem::snapshot(info->path);
        if (!before) return fail(before.error());
        total += info->size;
        checked_inputs.push_back({std::move(*info), *before});
    }

    const PdfInfo& first = checked_inputs.front().info;
    const std::uint32_t n = first.pages.value_or(0);
    // The list is parsed for a merge too, against the first input's page count, so a malformed one
    // fails there as well.
    auto selection = page_selection(request.pages, n);
    if (!selection) return fail(selection.error());

    Args args;
    args.add("--suppress-recovery");
    // The page count the output must have; each case sets it, and it is compared with what verify
    // finds in the written file.
    std::uint64_t expected = 0;
    switch (request.tool) {
        case Tool::merge:
            // The merge starts from an empty document, so no input is the primary one. "1-z" takes
            // a file's pages from first to last, "--" closes the page list and "-" sends the
            // result to standard output.
            args.add("--empty").add("--pages");
            for (const auto& in : checked_inputs) {
                args.add(in.info.path).add("1-z");
                expected += in.info.pages.value_or(0);
            }
            args.add("--").add("-");
            break;
        case Tool::extract:
            // "." stands for the input file already named. The numbers keep the order of the
            // selection, so extracting "4,1" puts page 4 first.
            args.add(first.path).add("--pages").add(".").add(joined(*selection)).add("--").add("-");
            expected = selection->size();
            break;
        case Tool::delete_pages: {
            // One element more than there are pages, so a page number is its own index. With 5
            // pages and "2,4" chosen, 1, 3 and 5 are kept.
            std::vector<bool> chosen(n + 1, false);
            for (auto p : *selection) chosen[p] = true;
            std::vector<std::uint32_t> kept;
            for (std::uint32_t p = 1; p <= n; ++p)
                if (!chosen[p]) kept.push_back(p);
            // Refuses to delete all pages, which is also what a blank page list asks for, since it
            // selects the whole document.
            if (kept.empty()) return fail(Code::PAGE_RANGE);
            args.add(first.path).add("--pages").add(".").add(joined(kept)).add("--").add("-");
            expected = kept.size();
            break;
        }
        case Tool::reorder:
            // The selection has no duplicates and stays within 1 to n, so having n entries proves
            // that it names each page once.
            if (selection->size() != n) return fail(Code::PAGE_RANGE);
            args.add(first.path).add("--pages").add(".").add(joined(*selection)).add("--").add("-");
            expected = n;
            break;
        case Tool::rotate:
            // A zero or odd angle is refused. The plus sign below makes the turn relative to the
            // page's present rotation, as in "--rotate=+90:1,3".
            if (request.angle != 90 && request.angle != 180 && request.angle != 270)
                return fail(Code::PAGE_RANGE);
            args.add(first.path)
                .add("--rotate=+" + std::to_string(request.angle) + ":" + joined(*selection))
                .add("-");
            expected = n;
            break;
        case Tool::compress: {
            std::string_view jpeg;
            // For "lossless" jpeg stays empty, which leaves out the image arguments below; an
            // unknown quality is refused.
            if (request.quality == "maximum")
                jpeg = "50";
            else if (request.quality == "balanced")
                jpeg = "80";
            else if (request.quality != "lossless")
                return fail(Code::PAGE_RANGE);
            args.add(first.path)
                .add("--object-streams=generate")
                .add("--recompress-flate")
                .add("--compression-level=9");
            if (!jpeg.empty()) args.add("--optimize-images").add("--jpeg-quality=", jpeg);
            args.add("-");
            expected = n;
            break;
        }
    }

    // qpdf's merge keeps the pages' layer marks but not which layers are hidden. The layer
    // step reads the sources again, and must find the files this run reads.
    std::vector<layers::Source> sources;
    if (request.tool == Tool::merge)
        for (const auto& in : checked_inputs)
            sources.push_back(
                {in.info.path, in.info.pages.value_or(0), filesystem::file_state(in.info.path)});
    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    {
        // The argument "-" makes qpdf write to standard output, which is the temporary file's
        // descriptor here.
        auto r = checked(args, temp->fd(), Code::PROCESS);
        if (!r) return fail(r.error());
    }
    std::optional<filesystem::Temporary> layered;
    if (request.tool == Tool::merge) {
        auto carried = layers::carry(*this, temp->path(), sources, destination);
        if (!carried) return fail(carried.error());
        // An empty answer means there is no layered file to use, and the plain merge goes on as
        // the result.
        if (*carried) layered.emplace(std::move(**carried));
    }
    // A compression that saves nothing gives the source's own bytes: a larger file is no
    // result, and the source's bytes are the ones the user already trusts.
    if (request.tool == Tool::compress) {
        struct stat st {};
        if (::fstat(temp->fd(), &st) != 0) return fail(errors::last_io_error());
        // An equal size counts as no saving too. A compression has a single input, so total is
        // that file's size.
        if (static_cast<std::uint64_t>(st.st_size) >= total) {
            // Both calls are needed: truncating does not move the file offset, and a write from
            // the old position would leave a gap of zeros at the start.
            if (::ftruncate(temp->fd(), 0) != 0 || ::lseek(temp->fd(), 0, SEEK_SET) != 0)
                return fail(errors::last_io_error());
            QVN_TRY(copy_into(first.path, temp->fd()));
        }
    }
    auto closed = filesystem::finish_writing(std::move(layered ? *layered : *temp));
    if (!closed) return fail(closed.error());

    // The file is checked after it is closed, in the form that will be moved into place. The
    // password is empty because protected inputs were refused above.
    auto written_pages = verify(closed->path(), "");
    if (!written_pages) return fail(written_pages.error());
    if (*written_pages != expected) return fail(Code::VERIFY);

    // Repeated just before the commit, since the inputs or the destination may have changed while
    // qpdf ran.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        QVN_TRY(filesystem::unchanged(checked_inputs[i].info.path, checked_inputs[i].before));
        QVN_TRY(filesystem::ensure_destination(inputs[i], destination));
    }
    // Measured now because the commit moves the file away from this path.
    auto final_size = size_of(closed->path());
    if (!final_size) return fail(final_size.error());

    QVN_TRY(commit(std::move(*closed), destination, overwrite));
    auto path = filesystem::safe_path(destination);
    if (!path) return fail(path.error());
    return ToolResult{*path, *written_pages, total, *final_size};
}

// ---- size targets -----------------------------------------------------------------------

// What a remembering engine knows of `from`, checked and counted, holds for `to`, a copy of
// its bytes made since it was in `before`: kept for `to` when `from` is still in that state.
static bool known_copy(const Engine& engine, const fs::path& from,
                       const std::optional<filesystem::FileState>& before, const fs::path& to) {
    // No state means that the engine does not remember or the file is outside its folder. A false
    // answer is not a failure; it tells the caller that nothing was carried over.
    if (!before || engine.watched(from) != before) return false;
    auto copy = engine.watched(to);
    if (!copy || copy->size != before->size) return false;
    auto known = engine.answers()->find(*before);
    // verify yields both the structure check and the page count, so only an entry holding both can
    // take its place.
    if (!known.checked || !known.pages) return false;
    engine.answers()->keep(*copy, known);
    return true;
}

// Missing the target is not an error: the smallest result is delivered and target_met tells
// whether it fits. For example, with a target of 1,000,000, a source of 3,000,000 and a lossless
// attempt of 2,500,000, a balanced one of 900,000 ends the search and "maximum" is not tried.
Result<TargetResult> Engine::compress_to_target(const fs::path& source, const fs::path& destination,
                                                std::uint64_t target, std::string_view quality,
                                                filesystem::Overwrite overwrite) const {
    if (target < 1000 || target > 2'000'000'000) return fail(Code::PAGE_RANGE);
    // Ordered from the mildest step to the strongest, ending at the quality asked for, so no more
    // image quality is given up than the target needs.
    std::vector<std::string_view> ladder;
    if (quality == "maximum")
        ladder = {"lossless", "balanced", "maximum"};
    else if (quality == "balanced")
        ladder = {"lossless", "balanced"};
    else if (quality == "lossless")
        ladder = {"lossless"};
    else
        return fail(Code::PAGE_RANGE);

    QVN_TRY(filesystem::ensure_destination(source, destination));
    auto info = inspect(source);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
    const fs::path src = info->path;
    auto before = filesystem::snapshot(src);
    if (!before) return fail(before.error());
    const std::uint32_t source_pages = info->pages.value_or(0);

    // A hidden ".tmpXXXXXX" folder beside the destination, removed with the attempts in it.
    auto workspace = filesystem::temporary_folder(destination.parent_path(), ".tmp");
    if (!workspace) return fail(workspace.error());
    const fs::path copy = workspace->path() / "source.pdf";
    // Taken before the copy is made: if the source changes meanwhile, known_copy sees a different
    // state and the copy is verified afresh.
    const auto src_state = watched(src);
    QVN_TRY(filesystem::copy_to_new(src, copy));
    // Checked and counted in one run, which the first attempt's inspection then reuses; not
    // at all when the source was, as a step of a pipeline it is the output of the one before.
    if (!known_copy(*this, src, src_state, copy)) {
        auto counted = verify(copy, "");
        if (!counted) return fail(counted.error());
    }
    auto copy_size = size_of(copy);
    if (!copy_size) return fail(copy_size.error());

    fs::path best = copy;
    std::uint64_t best_size = *copy_size;
    std::string best_label = "original";
    for (auto step : ladder) {
        // Tested before the first step as well, so a source that already fits is delivered as it
        // is, labelled "original".
        if (best_size <= target) break;
        // Each attempt starts from the copy of the source, not from the attempt before, so JPEG
        // losses do not add up.
        ToolRequest request{Tool::compress, {copy.native()}, "", 0, std::string(step)};
        fs::path out = workspace->path() / (std::string(step) + ".pdf");
        auto r = organize(request, out, filesystem::Overwrite::refuse);
        if (!r) return fail(r.error());
        // organize returns the source's bytes when a compression saves nothing. Such an attempt is
        // not smaller, so the earlier file and its label stay.
        if (r->final_size < best_size) {
            best = out;
            best_size = r->final_size;
            best_label = step;
        }
    }

    // The attempts read the private copy, so this is where a change to the real source since its
    // snapshot comes to light.
    QVN_TRY(filesystem::unchanged(src, *before));
    QVN_TRY(filesystem::ensure_destination(src, destination));

    auto temp = filesystem::temporary(destination);
    if (!temp) return fail(temp.error());
    // Taken before the copy for the same reason as src_state above.
    const auto best_state = watched(best);
    QVN_TRY(copy_into(best, temp->fd()));
    auto closed = filesystem::finish_writing(std::move(*temp));
    if (!closed) return fail(closed.error());
    // The best attempt was checked and counted as it was written: its copy is not asked again.
    known_copy(*this, best, best_state, closed->path());
    auto written_pages = verify(closed->path(), "");
    if (!written_pages) return fail(written_pages.error());
    // Compared with the source's own count, so a page lost in an attempt cannot reach the
    // destination.
    if (*written_pages != source_pages) return fail(Code::VERIFY);

    QVN_TRY(commit(std::move(*closed), destination, overwrite));
    auto path = filesystem::safe_path(destination);
    if (!path) return fail(path.error());
    return TargetResult{*path,  source_pages,        info->size, best_size,
                        target, best_size <= target, best_label};
}

}  // namespace quorvane::pdf
