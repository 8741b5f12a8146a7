#pragma once

#include "base/errors.hpp"
#include "base/json.hpp"
#include "pdf/pdf.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::workflow {
struct Recipe;
}

// The dossier settings and the plans of its documents, as the prepare-a-folder screen sends
// them. Plain values: reading and checking them touches no file.
namespace quorvane::dossier {

using errors::Status;

// Steps run on one document by itself before it joins the others.
struct LocalOperations {
    bool ocr = false;
    std::string ocr_language;
    bool numbers = false;
    std::string watermark;
    std::string watermark_font;
    float watermark_size = 0;
    float watermark_rotation = 0;
    bool compress = false;
    bool cover = false;
    std::string cover_title;
    std::string cover_subtitle;
    bool toc = false;
    double target_mb = 0;
    std::string quality;

    // The recipe these operations stand for over the run's recipe: the document alone,
    // neither merged nor protected, with the office details of the base.
    workflow::Recipe recipe(const workflow::Recipe& base) const;

    bool operator==(const LocalOperations&) const = default;
};

// The owner-only folders in the system's temporary folder that hold a run's private copies:
// this prefix, the owner's process id, "-" and six random characters. A start sweeps those of
// ended processes.
inline constexpr std::string_view STAGING_PREFIX = "quorvane-staging-";

struct DocumentPlan {
    std::string path;
    std::string title;
    std::string category;
    std::string group;
    std::optional<LocalOperations> operations;
    std::vector<std::uint32_t> order;                  // 1-based source pages kept, in order
    std::map<std::uint32_t, std::uint16_t> rotations;  // page to clockwise degrees
    std::string digest;                                // SHA-256 of the source, lower-case hex
    std::string redacted_pdf;                          // Base64 PDF of the kept pages
    // Some page of the source, kept or not, carries a mask (the interface's `masks`): what
    // is built from it loses the source's document-level text.
    bool masked = false;
    // Some page the plan keeps carries a mask: only a redacted copy of page images may carry
    // it, never the page cut from the source.
    bool masks_kept_page = false;
    // Another plan of the run masks this plan's source: the same file, or one staged from a
    // source they share. What is built from it loses the document-level text as well.
    bool masked_elsewhere = false;

    bool operator==(const DocumentPlan&) const = default;
};

struct Options {
    std::string reference;
    std::string date;
    bool footer = false;
    std::string contact;
    std::string color = "#005cd9";
    std::string logo;  // Base64 JPEG, empty for none
    bool dividers = false;
    double target_mb = 0;  // megabytes of 1,000,000 bytes; 0 for no target
    std::string quality = "lossless";
    std::vector<DocumentPlan> documents;

    static Options defaults() { return {}; }

    // "DOCUMENT_OPTIONS", or "DOSSIER_SIZE_LIMIT" when the redacted copies are too large
    // together; the first failing check decides.
    Status validate() const;

    // Red, green and blue from 0 to 1. Only meaningful for a colour that validate accepts.
    std::array<float, 3> color_rgb() const;

    bool operator==(const Options&) const = default;
};

// Each reads an object (unknown keys ignored) or an array of the values in key order, which
// may stop early where every key after it has a default.
json::Read<LocalOperations> read_local_operations(const json::Value& v);
json::Read<DocumentPlan> read_document_plan(const json::Value& v);
json::Read<std::vector<DocumentPlan>> read_document_plans(const json::Value& v);
json::Read<Options> read_options(const json::Value& v);

// A file as its file system names it, whatever path leads to it.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};
// Nothing when the path names nothing that can be looked at.
std::optional<FileId> file_id(const std::filesystem::path& path);

// The files staged from sources: each to every source it was cut from, the sources of the
// staged files among them included.
using Lineage = std::map<FileId, std::set<FileId>>;

// The files `plan`'s pages come from: its own and, for a staged file, its sources.
std::set<FileId> origins(const DocumentPlan& plan, const Lineage& lineage);

// Marks `masked_elsewhere` every plan whose source meets that of a masked plan: the same file,
// whatever its path, or files staged from a source they share. A plan naming the very file of
// a masked plan takes that plan's digest when it names none, so it is cut from the bytes the
// masks were drawn on too.
void mark_masked_sources(std::span<DocumentPlan* const> plans, const Lineage& lineage = {});
// `plan`, one of `plans`, as mark_masked_sources would leave it, when that changes it.
std::optional<DocumentPlan> marked_among(std::span<const DocumentPlan> plans,
                                         const DocumentPlan& plan);

// The cancel flag of a caller that never cancels.
inline const std::atomic<bool> never_cancelled{false};

// Turns one source of the dossier into the document the pipeline assembles: the checked
// redacted copy when the plan carries one, else the source cut to the plan's pages and
// turned. The result is a new file in `folder`; the source is never written to. The cut of a
// masked source reads a copy of it in `folder`, whose digest is the one the plan names.
// `cancel` ends the proof of a redacted copy, or the masked cut, with "CANCELLED".
errors::Result<std::filesystem::path> prepare(const pdf::Engine& engine,
                                              const std::filesystem::path& source,
                                              const DocumentPlan& plan,
                                              const std::filesystem::path& folder,
                                              std::uint64_t position,
                                              const std::atomic<bool>& cancel = never_cancelled);

}  // namespace quorvane::dossier
