/*
 * Passes the page's locale and optional dialog texts to the locale module, once the call's
 * arguments are complete.
 */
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

}  // namespace quorvane::commands::handlers
