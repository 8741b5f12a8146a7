#include "commands/routes.hpp"

#include "commands/batches.hpp"
#include "commands/clients.hpp"
#include "commands/library.hpp"
#include "base/locale.hpp"
#include "commands/passwords.hpp"
#include "commands/protection.hpp"
#include "commands/tools.hpp"
#include "pdf/security.hpp"

#include <array>

// Each handler reads its command's arguments in the table's order, returns early while the
// call is incomplete, and then runs the body. To serve a command, write its handler here and
// put it into the table.
namespace quorvane::commands {

namespace {

using errors::fail;

// ---- main thread ------------------------------------------------------------------------

Result<Json> set_locale(Call& call) {
    auto locale = call.text("locale");
    auto dialogs = call.optional("dialogs", locale::read_dialogs);
    if (!call.complete()) return Json();
    locale::set_locale(locale, std::move(dialogs));
    return Json();
}

Result<Json> discard_password(Call& call) {
    return reply(commands::discard_password(call.core()));
}

Result<Json> generate_password(Call& call) {
    auto length = call.size("length");
    if (!call.complete()) return Json();
    auto password = commands::generate_password(length);
    if (!password) return fail(password.error());
    return Json(password->str());
}

Result<Json> cancel_workflow(Call& call) {
    call.core().cancel.store(true, std::memory_order_release);
    return Json();
}

// ---- hand-off and clipboard -------------------------------------------------------------

Result<Json> copy_password(Call& call) {
    auto password = call.secret("password");
    auto seconds = call.u64("seconds");
    if (!call.complete()) return Json();
    return reply(
        commands::copy_password(call.core().shared_platform(), std::move(password), seconds));
}

Result<Json> reveal_result(Call& call) {
    return reply(commands::reveal_result(call.core()));
}

Result<Json> save_password(Call& call) {
    return reply(commands::save_password(call.core()));
}

// ---- single files -----------------------------------------------------------------------

Result<Json> choose_pdf(Call& call) {
    return reply(commands::choose_pdf(call.core()));
}

Result<Json> choose_pdfs(Call& call) {
    return reply(commands::choose_pdfs(call.core()));
}

Result<Json> inspect_pdf(Call& call) {
    auto path = call.text("path");
    if (!call.complete()) return Json();
    return reply(commands::inspect_pdf(call.core(), path));
}

Result<Json> protect_pdf(Call& call) {
    ProtectRequest request;
    request.path = call.text("path");
    request.password = call.secret("password");
    request.confirmation = call.secret("confirmation");
    request.generated = call.boolean("generated");
    request.acknowledged = call.boolean("acknowledged");
    request.permissions = call.optional("permissions", security::read_permissions);
    if (!call.complete()) return Json();
    return reply(commands::protect_pdf(call.core(), std::move(request)));
}

Result<Json> unlock_pdf(Call& call) {
    auto path = call.text("path");
    auto password = call.secret("password");
    if (!call.complete()) return Json();
    return reply(commands::unlock_pdf(call.core(), path, std::move(password)));
}

// ---- opened files, the library and the platform -----------------------------------------

Result<Json> take_opened_pdf(Call& call) { return reply(commands::take_opened_pdf(call.core())); }

Result<Json> local_documents(Call& call) { return reply(commands::local_documents(call.platform())); }

Result<Json> share_document(Call& call) {
    auto path = call.text("path");
    if (!call.complete()) return Json();
    return reply(commands::share_document(call.platform(), path));
}

Result<Json> export_local_document(Call& call) {
    auto path = call.text("path");
    if (!call.complete()) return Json();
    return reply(commands::export_local_document(call.platform(), path));
}

Result<Json> scan_pdf(Call&) { return fail(errors::Code::MOBILE); }

// The interface chooses its desktop layout by this answer.
Result<Json> app_platform(Call&) { return Json("macos"); }

constexpr Where MAIN = Where::main_thread;
constexpr Where TASK = Where::task;

const std::array TABLE = {
    Route{"set_locale", MAIN, set_locale},
    Route{"discard_password", MAIN, discard_password},
    Route{"generate_password", MAIN, generate_password},
    Route{"cancel_workflow", MAIN, cancel_workflow},
    Route{"copy_password", TASK, copy_password},
    Route{"reveal_result", TASK, reveal_result},
    Route{"save_password", TASK, save_password},
    Route{"save_pending_password_to_vault", TASK, serve_save_pending_password_to_vault},
    Route{"choose_pdf", TASK, choose_pdf},
    Route{"choose_pdfs", TASK, choose_pdfs},
    Route{"inspect_pdf", TASK, inspect_pdf},
    Route{"protect_pdf", TASK, protect_pdf},
    Route{"unlock_pdf", TASK, unlock_pdf},
    Route{"batch_protect", TASK, serve_batch_protect},
    Route{"batch_unlock", TASK, serve_batch_unlock},
    Route{"split_pdf", TASK, serve_split_pdf},
    Route{"organize_pdf", TASK, tool_calls::organize_pdf},
    Route{"compress_target", TASK, tool_calls::compress_target},
    Route{"mark_pdf", TASK, tool_calls::mark_pdf},
    Route{"pdf_metadata", TASK, tool_calls::pdf_metadata},
    Route{"preview_pdf", TASK, tool_calls::preview_pdf},
    Route{"fill_pdf", TASK, tool_calls::fill_pdf},
    Route{"images_pdf", TASK, tool_calls::images_pdf},
    Route{"ocr_status", TASK, tool_calls::ocr_status},
    Route{"take_opened_pdf", TASK, take_opened_pdf},
    Route{"local_documents", TASK, local_documents},
    Route{"export_local_document", TASK, export_local_document},
    Route{"share_document", TASK, share_document},
    Route{"scan_pdf", TASK, scan_pdf},
    Route{"app_platform", TASK, app_platform},
    Route{"client_passwords_load", TASK, serve_client_passwords_load},
    Route{"client_passwords_check", TASK, serve_client_passwords_check},
    Route{"client_passwords_reveal", TASK, serve_client_passwords_reveal},
    Route{"client_passwords_generate", TASK, serve_client_passwords_generate},
    Route{"client_passwords_clear", TASK, serve_client_passwords_clear},
    Route{"client_passwords_export", TASK, serve_client_passwords_export},
    Route{"client_passwords_template", TASK, serve_client_passwords_template},
    Route{"batch_protect_clients", TASK, serve_batch_protect_clients},
    Route{"batch_unlock_clients", TASK, serve_batch_unlock_clients},
    Route{"vault_items", TASK, serve_vault_items},
    Route{"vault_save", TASK, serve_vault_save},
    Route{"vault_delete", TASK, serve_vault_delete},
    Route{"vault_delete_many", TASK, serve_vault_delete_many},
    Route{"stage_dossier_documents", TASK, nullptr},
    Route{"run_workflow", TASK, nullptr},
    Route{"reset_dossier", TASK, nullptr},
};
static_assert(TABLE.size() == 46);

}  // namespace

std::span<const Route> routes() {
    return TABLE;
}

}  // namespace quorvane::commands
