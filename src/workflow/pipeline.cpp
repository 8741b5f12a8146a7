/*
 * Builds one output PDF from a list of inputs, working in a temporary folder beside the
 * destination. Each input is prepared, inspected and put on a merge list, with a divider ahead of
 * it where its category changes, and the list is then assembled into one file. From there
 * `current` names the newest result: each optional step reads it, writes a new file and moves
 * `current` on, so the order of the steps decides what each one sees. A document with operations
 * of its own first goes through the same path by recursion, and batches of documents run through
 * it one after the other. The output is committed only at the very end.
 */
#include "workflow/pipeline.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "pdf/frontmatter.hpp"
#include "pdf/marking.hpp"
#include "pdf/ocr.hpp"
#include "pdf/tools.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace quorvane::workflow {

using errors::Code;
using errors::fail;

namespace {

// An acquire load: where the flag is set by a release store, what that thread wrote before it is
// visible here too.
bool cancelled(const std::atomic<bool>& cancel) {
    return cancel.load(std::memory_order_acquire);
}

// The callback may be empty, as it is in a staging run, so it is tested before the call.
void report(const Progress& progress, std::string_view stage) {
    if (progress) progress(stage);
}

// `numbered(folder, "local-", 0)` gives `local-0.pdf`. Stem and number must be unique within the
// folder, as the steps that write there refuse to overwrite.
fs::path numbered(const fs::path& folder, std::string_view stem, std::size_t n) {
    return folder / (std::string(stem) + std::to_string(n) + ".pdf");
}

// The last component up to its last full stop, unless that stop opens the name.
std::string title_of(const fs::path& input) {
    std::string name = filesystem::file_name(input);
    auto dot = name.rfind('.');
    // `a.b.pdf` gives `a.b`, while `notes` and `.pdf` come back whole.
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Both structs are filled by position: a field added or moved there must be followed here, and two
// neighbours of one type swapped would still compile.
frontmatter::Recipe frontmatter_recipe(const Recipe& recipe) {
    const auto& o = recipe.dossier;
    auto rgb = o.color_rgb();
    frontmatter::Dossier d{o.reference, o.date, o.contact, {rgb[0], rgb[1], rgb[2]}, o.logo};
    return frontmatter::Recipe{recipe.cover,
                               recipe.toc,
                               recipe.english,
                               recipe.cover_title,
                               recipe.cover_subtitle,
                               recipe.cover_include_recipe,
                               recipe.cover_recipe_name,
                               recipe.cover_author,
                               std::move(d)};
}

// The engine's requests and the merge list hold paths as strings. The conversion can fail, so
// callers pass its error on before using the text.
Result<std::string> text_of(const fs::path& path) {
    return filesystem::safe_path(path);
}

Result<pdf::ToolResult> merge(const pdf::Engine& engine, std::vector<std::string> inputs,
                              const fs::path& destination) {
    pdf::ToolRequest request{pdf::Tool::merge, std::move(inputs), "", 0, "lossless"};
    return engine.organize(request, destination, filesystem::Overwrite::refuse);
}

// The page tools merge at most 200 files at once: longer lists are merged in parts, and the
// parts then merged. Each merge checks its own page count; the parts' sum is checked again.
Status assemble(const pdf::Engine& engine, const std::vector<std::string>& list,
                const fs::path& folder, const fs::path& destination) {
    // With a chunk of 200, 450 files become parts of 200, 200 and 50, then one merge of three.
    // There is a single level of parts, so 200 times 200 files is the most this scheme can take.
    if (list.size() <= MERGE_CHUNK) {
        auto merged = merge(engine, list, destination);
        if (!merged) return fail(merged.error());
        return {};
    }
    std::vector<std::string> parts;
    std::uint64_t pages = 0;
    for (std::size_t start = 0; start < list.size(); start += MERGE_CHUNK) {
        // Keeps the last, shorter part inside the list.
        std::size_t end = std::min(list.size(), start + MERGE_CHUNK);
        auto part = numbered(folder, "assembled-part-", parts.size() + 1);
        auto merged = merge(engine,
                            {list.begin() + static_cast<std::ptrdiff_t>(start),
                             list.begin() + static_cast<std::ptrdiff_t>(end)},
                            part);
        if (!merged) return fail(merged.error());
        pages += merged->pages;
        auto text = text_of(part);
        if (!text) return fail(text.error());
        parts.push_back(std::move(*text));
    }
    auto merged = merge(engine, std::move(parts), destination);
    if (!merged) return fail(merged.error());
    // Catches pages lost or doubled between the parts and the whole, which the last merge could
    // not tell from its own inputs alone.
    if (merged->pages != pages) return fail(Code::VERIFY);
    return {};
}

// The overload with an error code does not throw: a failure comes back as a Result like every
// other one here.
Result<std::uint64_t> size_of(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return fail(errors::io_error(ec));
    return static_cast<std::uint64_t>(size);
}

// Copies the finished document into a temporary file beside the output.
Result<filesystem::Temporary> write_beside(const fs::path& document, const fs::path& output) {
    int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errors::last_io_error());
    // Takes the descriptor over at once, so the early returns below do not leak it.
    filesystem::Descriptor source(fd);
    auto temp = filesystem::temporary(output);
    if (!temp) return fail(temp.error());
    QVN_TRY(filesystem::copy_descriptor(source.get(), temp->fd()));
    // `*temp` is an lvalue inside the Result: without the move, the return would ask for a copy.
    return std::move(*temp);
}

// One stamp to put on the pages. `stage` serves three ends: the name reported as progress, the
// kind passed in the request and the name of the file written. An empty `text` means the stamp is
// skipped.
struct Mark {
    std::string_view stage;
    std::string text;
    std::string position;
    float size;
    float rotation;
    float opacity;
    std::string font;
};

// Which text of the recipe holds a character the stamp refused: the watermark, or for the
// footer the reference or the date (the page numbers are ours).
std::string_view mark_field(const Recipe& recipe, std::string_view stage,
                            std::string_view character) {
    if (stage == "watermark") return "watermark";
    // The reference is normalised first, so that an "e" followed by a combining accent is found
    // when the refused character is the composed "é". A character held by both texts is put down
    // to the reference.
    return text::nfc(recipe.dossier.reference).find(character) != std::string::npos ? "reference"
                                                                                    : "date";
}

// With numbers on, a reference "A-12" and a blank date, the line is "{page} / {total} | A-12".
// With nothing to show it is empty, which skips the stamp.
std::string footer_line(const Recipe& recipe) {
    std::vector<std::string_view> parts;
    if (recipe.numbers) parts.push_back("{page} / {total}");
    if (recipe.dossier.footer) {
        for (std::string_view part :
             {text::trim(recipe.dossier.reference), text::trim(recipe.dossier.date)})
            if (!part.empty()) parts.push_back(part);
    }
    std::string line;
    for (auto part : parts) {
        if (!line.empty()) line += " | ";
        line += part;
    }
    return line;
}

}  // namespace

Status process_inner(const pdf::Engine& given, const std::vector<fs::path>& inputs,
                     const Recipe& recipe, std::string_view password, const fs::path& output,
                     const std::atomic<bool>& cancel, const Progress& progress) {
    // Recipe, input count and destination are all checked before the working folder is made, so a
    // refused request leaves nothing to clear away.
    QVN_TRY(recipe.validate(password));
    if (inputs.empty() || inputs.size() > MAX_INPUTS) return fail(Code::PAGE_RANGE);
    if (inputs.size() > 1 && !recipe.merge) return fail(Code::PAGE_RANGE);
    for (const auto& input : inputs) QVN_TRY(filesystem::ensure_destination(input, output));
    const fs::path parent = output.parent_path();
    // A bare name such as `out.pdf` has an empty parent, and the working folder needs a named
    // place to be made in.
    if (parent.empty()) return fail(Code::PATH);

    auto work = filesystem::temporary_folder(parent, ".tmp");
    if (!work) return fail(work.error());
    // A reference into `work`, which must therefore live until the function returns, as must the
    // files that `current` and the merge list name.
    const fs::path& folder = work->path();
    // What qpdf says of a file this run wrote into its own folder holds while the file stays
    // as it was, so each step asks it only of what it is the first to read.
    const pdf::Engine engine = given.remembering(folder);
    // Looks at the flag before reporting, so a cancelled run does not announce a stage it will not
    // start. It runs between steps; preparing and OCR also get the flag itself.
    auto checkpoint = [&](std::string_view stage) -> Status {
        if (cancelled(cancel)) return fail(Code::CANCELLED);
        report(progress, stage);
        return {};
    };
    QVN_TRY(checkpoint("prepare"));

    const auto& options = recipe.dossier;
    std::vector<std::string> merge_list;
    std::vector<frontmatter::Entry> entries;
    std::string previous;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        QVN_TRY(checkpoint("prepare"));
        const fs::path& input = inputs[n];
        const dossier::DocumentPlan* plan = nullptr;
        for (const auto& p : options.documents) {
            // Compares the exact text of the paths, and the first match wins. An input without a
            // plan is merged as it is, under its file name.
            if (p.path == input.native()) {
                plan = &p;
                break;
            }
        }

        // A plan of the very file another plan masks goes through the masked cut as well,
        // whatever the interface marked; a redacted copy keeps its own road.
        std::optional<dossier::DocumentPlan> marked;
        if (plan && plan->redacted_pdf.empty()) {
            marked = dossier::marked_among(options.documents, *plan);
            // `marked` is declared outside this block because `plan` may point into it for the
            // rest of the iteration.
            if (marked) plan = &*marked;
        }

        fs::path document = input;
        if (plan) {
            auto prepared = dossier::prepare(engine, input, *plan, folder, n, cancel);
            if (!prepared) return fail(prepared.error());
            document = std::move(*prepared);
            if (plan->operations) {
                auto text = text_of(document);
                if (!text) return fail(text.error());
                fs::path local = numbered(folder, "local-", n);
                // The nested run writes into this run's folder, so its own temporary folder is
                // made inside it. It shares the cancel flag and the progress callback, so stages
                // such as "prepare" can be reported again.
                QVN_TRY(process_inner(engine, {fs::path(*text)}, plan->operations->recipe(recipe),
                                      "", local, cancel, progress));
                document = std::move(local);
            }
        }

        // Inspected after the document's own operations, since those may change its page count and
        // the entries must match what is merged.
        auto info = engine.inspect(document);
        if (!info) return fail(info.error());
        if (!info->pages) return fail(Code::VERIFY);
        std::uint32_t pages = *info->pages;

        std::string category;
        if (plan) category = std::string(text::trim(plan->category));
        // Categories A, A, B, none, B give dividers before the first, third and fifth documents:
        // one without a category resets `previous`, so the B after it gets a new divider.
        if (plan && options.dividers && !category.empty() && category != previous) {
            fs::path divider = numbered(folder, "divider-", n);
            auto made = frontmatter::divider(divider, category, frontmatter_recipe(recipe).dossier);
            // The refused category belongs to this input's plan, so the error is tied to that
            // file.
            if (!made && made.error().field == "category")
                return fail(made.error().for_file(input));
            QVN_TRY(made);
            auto text = text_of(divider);
            if (!text) return fail(text.error());
            merge_list.push_back(std::move(*text));
            // The divider counts towards its document's entry: three pages become four, and the
            // entries still add up to the assembled file.
            pages += 1;
        }
        previous = std::move(category);

        const bool titled = plan && !text::trim(plan->title).empty();
        // The third value tells whether the title came from the plan or the file name. A title of
        // blanks alone falls back to the file name.
        entries.push_back({titled ? plan->title : title_of(input), pages,
                           titled ? "document" : "file_name", input});
        auto text = text_of(document);
        if (!text) return fail(text.error());
        merge_list.push_back(std::move(*text));
    }

    fs::path current = folder / "assembled.pdf";
    if (merge_list.size() == 1) {
        auto info = engine.inspect(merge_list.front());
        if (!info) return fail(info.error());
        // A single document is copied, not merged, so any protection would come along into the
        // steps below, which read without a password.
        if (info->is_protected) return fail(Code::ALREADY_PROTECTED);
        QVN_TRY(filesystem::copy_to_new(merge_list.front(), current));
        // The copy holds the very bytes just checked (a prepared document): what qpdf said of
        // them, and whether they were counted, holds for it, so they are not asked again.
        auto from = engine.watched(merge_list.front());
        auto to = engine.watched(current);
        // Either lookup may give nothing, and then nothing is carried over. The equal size is a
        // last test that both records speak of the same bytes.
        if (from && to && from->size == to->size) {
            auto known = engine.answers()->find(*from);
            if (known.checked || known.counted) engine.answers()->keep(*to, known);
        }
        // Checked and counted in one run: a size target asks for the count next.
        auto counted = engine.verify(current, "");
        if (!counted) return fail(counted.error());
    } else {
        QVN_TRY(assemble(engine, merge_list, folder, current));
    }

    if (recipe.ocr) {
        QVN_TRY(checkpoint("ocr"));
        fs::path next = folder / "searchable.pdf";
        auto recognised = ocr::transform(engine, current, next, recipe.ocr_language, cancel);
        if (!recognised) {
            // The worker writes the file itself: a full disk only shows as a failed or short file.
            const auto code = recognised.error().code;
            // Only the codes that a short or absent file could cause are looked at again for a
            // full disk; any other keeps its own meaning.
            if (code == Code::OCR_FAILED || code == Code::DAMAGED_PDF || code == Code::VERIFY)
                return fail(filesystem::when_full(next, recognised.error()));
            return fail(recognised.error());
        }
        current = std::move(next);
    }

    if (recipe.cover || recipe.toc) {
        QVN_TRY(checkpoint("frontmatter"));
        fs::path next = folder / "with-frontmatter.pdf";
        // Runs after OCR, so the cover and contents are not recognised as scans, and before the
        // marks, which are stamped on a file that already holds them.
        QVN_TRY(frontmatter::prepend(engine, current, next, entries, frontmatter_recipe(recipe)));
        current = std::move(next);
    }

    // Stamped in this order, the watermark over a file that has its footer. A watermark of blanks
    // becomes empty and is skipped; its 0.2 opacity lets the page show through.
    const Mark marks[] = {
        {"page_numbers", footer_line(recipe), "bottom", 10, 0, 1.0f,
         std::string(marking::default_font())},
        {"watermark", text::trim(recipe.watermark).empty() ? "" : recipe.watermark, "center",
         recipe.watermark_size, recipe.watermark_rotation, 0.2f, recipe.watermark_font},
    };
    for (const auto& mark : marks) {
        if (mark.text.empty()) continue;
        QVN_TRY(checkpoint(mark.stage));
        auto path = text_of(current);
        if (!path) return fail(path.error());
        marking::MarkRequest request{
            *path,     std::string(mark.stage), mark.text,    "", mark.position, mark.size,
            mark.font, mark.rotation,           mark.opacity, 1};
        fs::path next = folder / (std::string(mark.stage) + ".pdf");
        auto marked = marking::transform(engine, request, next, filesystem::Overwrite::refuse);
        // Only a refused character can be traced to a field of the recipe; other failures pass
        // unchanged through the check below.
        if (!marked && marked.error().character) {
            auto field = mark_field(recipe, mark.stage, *marked.error().character);
            return fail(std::move(marked.error()).in_field(field));
        }
        QVN_TRY(marked);
        current = std::move(next);
    }

    if (options.target_mb > 0) {
        QVN_TRY(checkpoint("compress"));
        fs::path next = folder / "target.pdf";
        // Megabytes are decimal here: 2.5 gives 2,500,000 bytes. Rounding keeps a product that
        // falls a hair under a whole number from losing a byte.
        auto target = static_cast<std::uint64_t>(std::llround(options.target_mb * 1'000'000.0));
        auto met = engine.compress_to_target(current, next, target, options.quality,
                                             filesystem::Overwrite::refuse);
        if (!met) return fail(met.error());
        current = std::move(next);
    } else if (recipe.compress) {
        // Reached only without a size target, which takes the place of plain compression.
        QVN_TRY(checkpoint("compress"));
        auto path = text_of(current);
        if (!path) return fail(path.error());
        fs::path next = folder / "compressed.pdf";
        pdf::ToolRequest request{pdf::Tool::compress, {*path}, "", 0, "lossless"};
        auto compressed = engine.organize(request, next, filesystem::Overwrite::refuse);
        if (!compressed) return fail(compressed.error());
        auto before = size_of(current);
        if (!before) return fail(before.error());
        auto after = size_of(next);
        if (!after) return fail(after.error());
        // A result of equal or greater size is left aside, and the next step goes on from the
        // uncompressed file.
        if (*after < *before) current = std::move(next);
    }

    // Comes after every step that changes the pages, since those open the file without a password.
    if (recipe.protect) {
        QVN_TRY(checkpoint("protect"));
        fs::path next = folder / "protected.pdf";
        QVN_TRY(engine.transform_with_permissions(current, next, password, pdf::Protection::add,
                                                  filesystem::Overwrite::refuse,
                                                  pdf::Permissions{}));
        current = std::move(next);
    }

    QVN_TRY(checkpoint("save"));
    // Checked afresh, whatever is known of it: the output's bytes are asked of in full.
    QVN_TRY(engine.fresh().check(current, recipe.protect ? password : std::string_view()));
    auto temp = write_beside(current, output);
    if (!temp) return fail(temp.error());
    // A cancel that arrived during the check or the copy is caught here, the last point before the
    // output appears.
    QVN_TRY(checkpoint("save"));
    return filesystem::commit(std::move(*temp), output, filesystem::Overwrite::refuse);
}

// The recipe of one staging batch: the plans' own work but compression, nothing at dossier
// level. Built field by field so that the run's plans are not copied for every batch.
static Recipe batch_recipe(const Recipe& recipe, const std::vector<dossier::DocumentPlan>& batch) {
    Recipe r;
    r.dossier = dossier::Options::defaults();
    r.dossier.documents = batch;
    // Changes the copies just made, not the caller's plans. Both settings are cleared because a
    // target above zero would compress even with `compress` off.
    for (auto& plan : r.dossier.documents) {
        if (!plan.operations) continue;
        plan.operations->compress = false;
        plan.operations->target_mb = 0;
    }
    // Needed for a batch of several documents, as `process_inner` refuses more than one input
    // without it.
    r.merge = batch.size() > 1;
    r.numbers = false;
    r.watermark.clear();
    // This recipe is also handed to each plan's own operations, so the fonts, language and cover
    // texts stay although their steps are off at this level.
    r.watermark_font = recipe.watermark_font;
    r.watermark_size = recipe.watermark_size;
    r.watermark_rotation = recipe.watermark_rotation;
    r.cover_include_recipe = recipe.cover_include_recipe;
    r.cover_recipe_name = recipe.cover_recipe_name;
    r.cover_author = recipe.cover_author;
    r.compress = false;
    r.protect = false;
    r.ocr = false;
    r.ocr_language = recipe.ocr_language;
    r.cover = false;
    r.cover_title = recipe.cover_title;
    r.cover_subtitle = recipe.cover_subtitle;
    r.toc = false;
    r.english = recipe.english;
    return r;
}

// Makes one file per batch and returns what the engine says of each, in the order of the batches.
// The first failure ends the run; files already staged stay in `folder`.
Result<std::vector<pdf::PdfInfo>> stage_documents(
    const pdf::Engine& engine, const std::vector<std::vector<dossier::DocumentPlan>>& batches,
    const Recipe& recipe, const fs::path& folder, const std::atomic<bool>& cancel) {
    if (batches.empty() || batches.size() > MAX_INPUTS) return fail(Code::PAGE_RANGE);
    // Every batch is checked before the first is processed, so a bad one at the end costs no work.
    for (const auto& batch : batches)
        if (batch.empty() || batch.size() > MAX_INPUTS) return fail(Code::PAGE_RANGE);

    std::vector<pdf::PdfInfo> staged;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto& batch = batches[b];
        Recipe r = batch_recipe(recipe, batch);
        std::vector<fs::path> inputs;
        // Taken from the plans' own paths, so that `process_inner` finds each plan again by the
        // same text.
        for (const auto& plan : batch) inputs.emplace_back(plan.path);
        char name[48];
        // Numbered from 1 and padded to three digits: the second batch gives `document-002.pdf`,
        // and names sort in batch order up to 999.
        std::snprintf(name, sizeof name, "document-%03zu.pdf", b + 1);
        fs::path output = folder / name;
        QVN_TRY(process_inner(engine, inputs, r, "", output, cancel, Progress()));
        auto info = engine.inspect(output);
        if (!info) return fail(info.error());
        staged.push_back(std::move(*info));
    }
    return staged;
}

}  // namespace quorvane::workflow
