#include "commands/settings.hpp"

#include "base/locale.hpp"

namespace quorvane::commands::handlers {

Result<Json> set_locale(Call& call) {
    auto locale = call.text("locale");
    auto dialogs = call.optional("dialogs", locale::read_dialogs);
    if (!call.complete()) return Json();
    locale::set_locale(locale, std::move(dialogs));
    return Json();
}

Result<Json> cancel_workflow(Call& call) {
    call.core().cancel.store(true, std::memory_order_release);
    return Json();
}

}  // namespace quorvane::commands::handlers
