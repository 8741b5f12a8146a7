/*
 * Binds the name of each served command to the thread it runs on and the handler that answers it.
 * The data is one constant table, built from the handlers that the included module headers
 * declare, and routes() lends it out as a read-only view. Nothing is registered at run time, so a
 * command is served only if it has a row here.
 */
#include "commands/routes.hpp"

#include "commands/batches.hpp"
#include "commands/clients.hpp"
#include "commands/library.hpp"
#include "commands/passwords.hpp"
#include "commands/protection.hpp"
#include "commands/settings.hpp"
#include "commands/tools.hpp"
#include "commands/workflow.hpp"

#include <array>

// Every command has one handler, `handlers::<command name>`, declared in the header of the
// module that holds its body and defined at the end of that module. A handler reads its
// command's arguments in the table's order, returns early while the call is incomplete, and
// then runs the typed body. To serve a command, write its handler there and put it here.
namespace quorvane::commands {

namespace {

// TASK is for work that may block. resume_session can wait 10 seconds, and save_password,
// protect_pdf and unlock_pdf sit behind a dialog, which would hold up the main thread. A command
// placed under MAIN must therefore return quickly, as set_locale and generate_password do.
constexpr Where MAIN = Where::main_thread;
constexpr Where TASK = Where::task;

// The element type and the length are deduced from the rows. The compiler checks that a handler
// exists, but not that the text beside it matches: a misspelt name still builds and leaves the
// command unreachable under its right one. Keep the name and the handler identical in each row.
const std::array TABLE = {
    Route{"set_locale", MAIN, handlers::set_locale},
    Route{"discard_password", MAIN, handlers::discard_password},
    Route{"generate_password", MAIN, handlers::generate_password},
    Route{"cancel_workflow", MAIN, handlers::cancel_workflow},
    Route{"copy_password", TASK, handlers::copy_password},
    Route{"reveal_result", TASK, handlers::reveal_result},
    Route{"save_password", TASK, handlers::save_password},
    Route{"resume_session", TASK, handlers::resume_session},
    Route{"save_pending_password_to_vault", TASK, handlers::save_pending_password_to_vault},
    Route{"choose_pdf", TASK, handlers::choose_pdf},
    Route{"choose_pdfs", TASK, handlers::choose_pdfs},
    Route{"inspect_pdf", TASK, handlers::inspect_pdf},
    Route{"protect_pdf", TASK, handlers::protect_pdf},
    Route{"unlock_pdf", TASK, handlers::unlock_pdf},
    Route{"batch_protect", TASK, handlers::batch_protect},
    Route{"batch_unlock", TASK, handlers::batch_unlock},
    Route{"split_pdf", TASK, handlers::split_pdf},
    Route{"organize_pdf", TASK, handlers::organize_pdf},
    Route{"compress_target", TASK, handlers::compress_target},
    Route{"mark_pdf", TASK, handlers::mark_pdf},
    Route{"pdf_metadata", TASK, handlers::pdf_metadata},
    Route{"preview_pdf", TASK, handlers::preview_pdf},
    Route{"fill_pdf", TASK, handlers::fill_pdf},
    Route{"images_pdf", TASK, handlers::images_pdf},
    Route{"ocr_status", TASK, handlers::ocr_status},
    Route{"take_opened_pdf", TASK, handlers::take_opened_pdf},
    Route{"local_documents", TASK, handlers::local_documents},
    Route{"remove_local_document", TASK, handlers::remove_local_document},
    Route{"export_local_document", TASK, handlers::export_local_document},
    Route{"share_document", TASK, handlers::share_document},
    Route{"scan_pdf", TASK, handlers::scan_pdf},
    Route{"app_platform", TASK, handlers::app_platform},
    Route{"client_passwords_load", TASK, handlers::client_passwords_load},
    Route{"client_passwords_check", TASK, handlers::client_passwords_check},
    Route{"client_passwords_reveal", TASK, handlers::client_passwords_reveal},
    Route{"client_passwords_generate", TASK, handlers::client_passwords_generate},
    Route{"client_passwords_clear", TASK, handlers::client_passwords_clear},
    Route{"client_passwords_export", TASK, handlers::client_passwords_export},
    Route{"client_passwords_template", TASK, handlers::client_passwords_template},
    Route{"batch_protect_clients", TASK, handlers::batch_protect_clients},
    Route{"batch_unlock_clients", TASK, handlers::batch_unlock_clients},
    Route{"vault_items", TASK, handlers::vault_items},
    Route{"vault_save", TASK, handlers::vault_save},
    Route{"vault_delete", TASK, handlers::vault_delete},
    Route{"vault_delete_many", TASK, handlers::vault_delete_many},
    Route{"stage_dossier_documents", TASK, handlers::stage_dossier_documents},
    Route{"run_workflow", TASK, handlers::run_workflow},
    Route{"reset_dossier", TASK, handlers::reset_dossier},
};
// Adding or removing a row stops the build until this number is changed with it, so a row cannot
// get lost unnoticed in an edit or a merge.
static_assert(TABLE.size() == 48);

}  // namespace

// The view points into TABLE, which lives as long as the program, so callers may keep it without
// copying.
std::span<const Route> routes() {
    return TABLE;
}

}  // namespace quorvane::commands
