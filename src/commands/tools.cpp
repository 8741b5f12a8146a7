/*
 * Carries out the commands that write a new PDF from documents or images, and those that only
 * read: metadata, previews and the state of OCR. A handler takes its arguments from the Call and
 * then calls the body of the same name. The writing bodies take the busy flag, settle the output
 * path with the user, write, and record the result in Core. A cancelled dialog gives an empty
 * optional, which is neither a result nor an error. Large inline texts are moved from the
 * arguments to the body and freed early.
 */
#include "commands/tools.hpp"

#include "base/base64.hpp"
#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "commands/destination.hpp"
#include "pdf/fill.hpp"
#include "pdf/images.hpp"
#include "pdf/preview.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <utility>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

namespace {

// Builds the reply for an output file; it fails when safe_path() cannot give the path as text.
Result<OperationResult> written(const fs::path& path) {
    auto text = filesystem::safe_path(path);
    if (!text) return fail(text.error());
    return OperationResult{std::move(*text), filesystem::file_name(path), false};
}

// Gives the memory back at once rather than when the call ends.
template <class T>
void release(T& value) {
    // The temporary leaves with the old buffer and frees it at the end of the statement; clear()
    // would keep the capacity.
    T().swap(value);
}

// The modes that can be previewed. "metadata" is not among them, so mark_pdf() admits it
// separately and preview_pdf() refuses it.
bool stamp_mode(std::string_view mode) {
    return mode == "watermark" || mode == "page_numbers";
}

}  // namespace

Result<std::optional<pdf::ToolResult>> organize_pdf(Core& core, const pdf::ToolRequest& request) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // front() below needs at least one input; the first one stands for all of them when the
    // destination is chosen.
    if (request.inputs.empty()) return fail(Code::PAGE_RANGE);

    auto chosen =
        destination(core.platform().dialogs(), request.inputs.front(), "edited.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;

    // The overwrite answer travels with the chosen path to the engine, which does the writing.
    auto result = core.engine.organize(request, output, (*chosen)->overwrite);
    if (!result) return fail(result.error());
    // Reached only after the engine has succeeded, so a failed run records no result.
    QVN_TRY(core.record_result(output));
    return std::optional<pdf::ToolResult>(std::move(*result));
}

// Follows the order of organize_pdf(); the size target and the quality go to the engine as given.
Result<std::optional<pdf::TargetResult>> compress_target(Core& core, const fs::path& path,
                                                         std::uint64_t target_bytes,
                                                         std::string_view quality) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());

    auto chosen = destination(core.platform().dialogs(), path, "compressed.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;

    auto result =
        core.engine.compress_to_target(path, output, target_bytes, quality, (*chosen)->overwrite);
    if (!result) return fail(result.error());
    QVN_TRY(core.record_result(output));
    return std::optional<pdf::TargetResult>(std::move(*result));
}

Result<std::optional<OperationResult>> mark_pdf(Core& core, const marking::MarkRequest& request) {
    if (!stamp_mode(request.mode) && request.mode != "metadata") return fail(Code::MARK_OPTIONS);
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());

    const fs::path source = request.path;
    auto chosen = destination(core.platform().dialogs(), source, "edited.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;

    // One call serves all three modes, since the request carries its mode along.
    QVN_TRY(marking::transform(core.engine, request, output, (*chosen)->overwrite));
    QVN_TRY(core.record_result(output));
    auto result = written(output);
    if (!result) return fail(result.error());
    return std::optional<OperationResult>(std::move(*result));
}

Result<marking::Metadata> pdf_metadata(Core& core, const fs::path& path) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // A protected file is reported on, not refused.
    auto info = core.engine.inspect(path);
    // The inspection serves only as a test here: a file the engine cannot inspect fails before its
    // metadata is read.
    if (!info) return fail(info.error());
    return marking::metadata(path);
}

Result<std::string> preview_pdf(Core& core, const std::string& path,
                                const std::optional<marking::MarkRequest>& request) {
    // The same text only: a stamped copy of another spelling of the path is not this preview.
    if (request && request->path != path) return fail(Code::PATH);
    // Without a request both tests are skipped and a null pointer asks for the file as it is.
    if (request && !stamp_mode(request->mode)) return fail(Code::MARK_OPTIONS);
    // The file was most often inspected moments ago, by the choice that shows it.
    return preview::render_source(core.engine, path, request ? &*request : nullptr,
                                  [&](const fs::path& p) { return core.inspect_recent(p); });
}

// The form data is checked and decoded before the dialog opens, so the user is not asked for a
// destination for data that cannot be used.
Result<std::optional<OperationResult>> fill_pdf(Core& core, const fs::path& path, std::string data,
                                                std::string_view source_hash) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    if (!path.is_absolute()) return fail(Code::PATH);
    auto info = core.engine.inspect(path);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);

    // The limit counts Base64 characters, four for three bytes: 134,000,000 of them decode to
    // about 100.5 million bytes. Exactly that many still pass.
    if (data.size() > FILL_TEXT_LIMIT) return fail(Code::PDF_TOO_LARGE);
    auto bytes = base64::decode(data);
    // Freed before the dialog, which may stay open for long; from here on only the decoded bytes
    // are held.
    release(data);
    if (!bytes) return fail(Code::INVALID_PDF);

    auto chosen = destination(core.platform().dialogs(), path, "filled.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;

    QVN_TRY(fill::save(core.engine, path, output, *bytes, source_hash, (*chosen)->overwrite));
    release(*bytes);
    QVN_TRY(core.record_result(output));
    auto result = written(output);
    if (!result) return fail(result.error());
    return std::optional<OperationResult>(std::move(*result));
}

// Builds the document first and asks for the destination afterwards, so unusable images fail
// without a dialog.
Result<std::optional<OperationResult>> images_pdf(Core& core, std::vector<std::string> images) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    auto document = images::document(images);
    // Freed on failure as well as on success, since the test of `document` comes after it.
    release(images);
    if (!document) return fail(document.error());

    auto chosen = core.platform().dialogs().save_file(locale::dialogs().destination_title,
                                                      "images.pdf", {"PDF", {"pdf"}});
    if (!chosen) return std::nullopt;
    // The extension is settled first, so that the tests below look at the very name that will be
    // written.
    const fs::path output = filesystem::extension(*chosen, "pdf");
    // Tested before the write: a reply "PATH" must not stand for a file that was written.
    auto result = written(output);
    if (!result) return fail(result.error());

    // Anything there, a dangling link included, is never replaced by this command.
    struct stat st {};
    // lstat looks at the link itself; stat would follow a dangling one and report that nothing is
    // there.
    if (::lstat(output.c_str(), &st) == 0) return fail(Code::EXISTS);

    auto file = filesystem::temporary(output);
    if (!file) return fail(file.error());
    {
        const images::Document built = std::move(*document);  // its pages go once written
        QVN_TRY(built.save(*file));
    }
    // Closed before the check, because the engine reads the document by its path.
    auto closed = filesystem::finish_writing(std::move(*file));
    if (!closed) return fail(closed.error());
    // Comes before the commit, so a document that fails the check never appears under the chosen
    // name.
    QVN_TRY(core.engine.check(closed->path(), ""));
    // Refuses once more, since a file may have appeared at the output after the lstat test.
    QVN_TRY(filesystem::commit_closed(std::move(*closed), output, filesystem::Overwrite::refuse));
    QVN_TRY(core.record_result(output));
    return std::optional<OperationResult>(std::move(*result));
}

ocr::Status ocr_status(Core& core) {
    // The diagnostics of a silent worker go to the application's own cache folder.
    ocr::Options options;
    // Without a cache folder the options keep their default.
    if (auto cache = core.platform().cache_dir()) options.diagnostics = *cache;
    return ocr::status(core.engine, options);
}

// ---- handlers ---------------------------------------------------------------------------

namespace {

// Moves a text out of the call's own arguments instead of copying it: inline documents run
// to 134 MB. The arguments belong to the call, which reads each key only once.
json::Read<std::string> take_text(const json::Value& v) {
    // Any other type is left to json::string(), which words the type error.
    if (!v.is_string()) return json::string(v);
    // Casting const away is valid only because the arguments are not a const object. The value
    // remains a string afterwards, but its content is unspecified, so a second read would not find
    // the text.
    return std::move(const_cast<json::Value&>(v).get_ref<std::string&>());
}

json::Read<std::vector<std::string>> take_texts(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    // All items are tested before the first is moved, so a wrong type in the last one leaves the
    // earlier texts whole. It also lets the loop below dereference take_text() without a test.
    for (const auto& item : v)
        if (!item.is_string()) return std::unexpected(json::string(item).error());
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(*take_text(item));
    return out;
}

}  // namespace

namespace handlers {

Result<Json> organize_pdf(Call& call) {
    auto request = call.record("request", pdf::read_tool_request);
    // The inputs are plain strings, so the function that picks out the path returns the item
    // itself.
    call.check_paths(request.inputs, [](const std::string& p) -> std::string_view { return p; });
    // All arguments are read before this test, and the body does not run unless it holds.
    if (!call.complete()) return Json();
    return reply(commands::organize_pdf(call.core(), request));
}

Result<Json> compress_target(Call& call) {
    auto path = call.path("path");
    auto target = call.u64("targetBytes");
    auto quality = call.text("quality");
    if (!call.complete()) return Json();
    return reply(commands::compress_target(call.core(), path, target, quality));
}

Result<Json> mark_pdf(Call& call) {
    auto request = call.record("request", marking::read_mark_request);
    call.check_path(request.path);
    if (!call.complete()) return Json();
    return reply(commands::mark_pdf(call.core(), request));
}

Result<Json> pdf_metadata(Call& call) {
    auto path = call.path("path");
    if (!call.complete()) return Json();
    return reply(commands::pdf_metadata(call.core(), path));
}

Result<Json> preview_pdf(Call& call) {
    auto path = call.path("path");
    auto request = call.optional("request", marking::read_mark_request);
    // The path inside the request is checked as well as the outer one; the body then requires the
    // two to be equal.
    if (request) call.check_path(request->path);
    if (!call.complete()) return Json();
    return reply(commands::preview_pdf(call.core(), path, request));
}

Result<Json> fill_pdf(Call& call) {
    auto path = call.path("path");
    // Read with take_text, so the document is moved out of the call here and moved again into the
    // body, without a copy.
    auto data = call.record("data", take_text);
    auto source_hash = call.text("sourceHash");
    if (!call.complete()) return Json();
    return reply(commands::fill_pdf(call.core(), path, std::move(data), source_hash));
}

Result<Json> images_pdf(Call& call) {
    auto images = call.record("images", take_texts);
    if (!call.complete()) return Json();
    return reply(commands::images_pdf(call.core(), std::move(images)));
}

// Reads no arguments, so there is no complete() to ask; the status is turned into JSON directly.
Result<Json> ocr_status(Call& call) {
    return Json(commands::ocr_status(call.core()));
}

}  // namespace handlers

}  // namespace quorvane::commands
