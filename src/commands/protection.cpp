/*
 * Takes one PDF from choice to written copy, adding or removing its password. protect_pdf and
 * unlock_pdf share a path: take the busy guard, check the request and the source, ask for a
 * destination, clear any earlier hand-off, let the engine write, then record the output for
 * reveal_result. Only protect_pdf goes on to hand its password over, which save_password later
 * picks up. The order matters, since refusals come before the dialog and a cancelled dialog comes
 * before anything is changed. The choosing and inspecting commands only report on files.
 */
#include "commands/protection.hpp"

#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "commands/destination.hpp"
#include "pdf/security.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

void to_json(nlohmann::ordered_json& out, const OperationResult& result) {
    // An ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the reply.
    out = nlohmann::ordered_json::object();
    out["path"] = result.path;
    out["name"] = result.name;
    out["hasPassword"] = result.has_password;
}

Result<std::optional<pdf::PdfInfo>> choose_pdf(Core& core) {
    // Taken before the dialog opens and held through the inspection, so a busy refusal shows no
    // dialog.
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    auto chosen = core.platform().dialogs().open_file(locale::dialogs().choose_pdf_title,
                                                      {{"Document PDF", {"pdf"}}});
    if (!chosen) return std::nullopt;
    auto info = core.inspect(*chosen);
    if (!info) return fail(info.error());
    return std::optional<pdf::PdfInfo>(std::move(*info));
}

Result<std::vector<pdf::PdfInfo>> choose_pdfs(Core& core) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    auto chosen = core.platform().dialogs().open_files(locale::dialogs().choose_pdf_title,
                                                       {{"PDF", {"pdf"}}});
    std::vector<pdf::PdfInfo> infos;
    infos.reserve(chosen.size());
    // All or nothing: the first file that fails ends the call and the infos gathered so far are
    // dropped. A cancelled dialog gives no paths, so the loop is skipped and the list stays empty.
    for (const auto& path : chosen) {
        auto info = core.inspect(path);
        // The user chose several: the refusal says which one.
        if (!info) return fail(std::move(info.error()).for_file(path));
        infos.push_back(std::move(*info));
    }
    return infos;
}

Result<pdf::PdfInfo> inspect_pdf(Core& core, const fs::path& path) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    return core.inspect(path);
}

namespace {
// Builds the reply for a file already on disk. The mode decides hasPassword: true after add, false
// after remove.
Result<OperationResult> written(const fs::path& path, pdf::Protection mode) {
    auto text = filesystem::safe_path(path);
    if (!text) return fail(text.error());
    return OperationResult{std::move(*text), filesystem::file_name(path),
                           mode == pdf::Protection::add};
}
}  // namespace

Result<std::optional<OperationResult>> protect_pdf(Core& core, ProtectRequest request) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    // Comes after the busy guard, so a call refused as busy never announces itself as the
    // operation at work.
    core.begin_operation("protect_pdf", "{}");

    QVN_TRY(security::validate_password(request.password.view()));
    // The sizes are compared first, so the contents are only compared between buffers of equal
    // length.
    if (request.password.size() != request.confirmation.size() ||
        !secure::equal(request.password.view(), request.confirmation.view()))
        return fail(Code::PASSWORD_POLICY);
    // The second copy has served its purpose and is not kept through the dialog and the write.
    request.confirmation = secure::Buffer();
    // A generated password the user has not confirmed noting down would lock the file for good.
    if (request.generated && !request.acknowledged) return fail(Code::PASSWORD_POLICY);

    // An already protected source is refused here, before the user is asked for a name.
    auto info = core.engine.inspect(request.path);
    if (!info) return fail(info.error());
    if (info->is_protected) return fail(Code::ALREADY_PROTECTED);

    auto chosen = destination(core.platform().dialogs(), request.path, "protected.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    // Cancelling is not an error. Nothing has been written or cleared yet, so an earlier hand-off
    // is still pending.
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;
    core.platform().emit(std::string(DESTINATION_CHOSEN), "null");

    // A failed write must leave no hand-off behind.
    QVN_TRY(core.clear());
    QVN_TRY(core.engine.transform_with_permissions(
        request.path, output, request.password.view(), pdf::Protection::add, (*chosen)->overwrite,
        request.permissions.value_or(pdf::Permissions{})));
    auto result = written(output, pdf::Protection::add);
    if (!result) return fail(result.error());
    QVN_TRY(core.record_result(output));
    // The last use of the password, which is moved and not copied. No folder is given for a single
    // file, so save_password guards the folder that holds the output.
    QVN_TRY(core.hand_off(std::move(request.password), output, std::nullopt));
    return std::optional<OperationResult>(std::move(*result));
}

// Needs a protected source and its working password; one that is not protected ends as
// NOT_PROTECTED. The password is used for the check and the write, then goes away with the call,
// as nothing is handed off.
Result<std::optional<OperationResult>> unlock_pdf(Core& core, const fs::path& path,
                                                  secure::Buffer password) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    core.begin_operation("unlock_pdf", "{}");

    auto info = core.engine.inspect(path);
    if (!info) return fail(info.error());
    if (!info->is_protected) return fail(Code::NOT_PROTECTED);
    // A wrong password is found before any dialog opens.
    QVN_TRY(core.engine.check(path, password.view()));

    auto chosen = destination(core.platform().dialogs(), path, "unlocked.pdf", "pdf");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;
    const fs::path output = (*chosen)->path;
    core.platform().emit(std::string(DESTINATION_CHOSEN), "null");

    // Drops an earlier pending password once a destination is chosen. Since no new one follows,
    // nothing is pending after a successful unlock.
    QVN_TRY(core.clear());
    QVN_TRY(core.engine.transform_with_permissions(path, output, password.view(),
                                                   pdf::Protection::remove, (*chosen)->overwrite,
                                                   pdf::Permissions{}));
    QVN_TRY(core.record_result(output));
    auto result = written(output, pdf::Protection::remove);
    if (!result) return fail(result.error());
    return std::optional<OperationResult>(std::move(*result));
}

// ---- handlers ---------------------------------------------------------------------------

namespace handlers {

Result<Json> choose_pdf(Call& call) {
    return reply(commands::choose_pdf(call.core()));
}

Result<Json> choose_pdfs(Call& call) {
    return reply(commands::choose_pdfs(call.core()));
}

Result<Json> inspect_pdf(Call& call) {
    auto path = call.path("path");
    if (!call.complete()) return Json();
    return reply(commands::inspect_pdf(call.core(), path));
}

Result<Json> protect_pdf(Call& call) {
    ProtectRequest request;
    request.path = call.path("path");
    request.password = call.secret("password");
    request.confirmation = call.secret("confirmation");
    request.generated = call.boolean("generated");
    request.acknowledged = call.boolean("acknowledged");
    // Left empty when the page sends no permissions; protect_pdf then fills in the defaults.
    request.permissions = call.optional("permissions", security::read_permissions);
    // The request is built in full before this test, and a partly read one never reaches the typed
    // body.
    if (!call.complete()) return Json();
    return reply(commands::protect_pdf(call.core(), std::move(request)));
}

Result<Json> unlock_pdf(Call& call) {
    auto path = call.path("path");
    auto password = call.secret("password");
    if (!call.complete()) return Json();
    return reply(commands::unlock_pdf(call.core(), path, std::move(password)));
}

}  // namespace handlers

}  // namespace quorvane::commands
