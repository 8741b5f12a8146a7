#include "commands/passwords.hpp"

#include "base/filesystem.hpp"
#include "commands/destination.hpp"
#include "pdf/security.hpp"

#include <sys/stat.h>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

Status discard_password(Core& core) {
    return core.clear();
}

Result<secure::Buffer> generate_password(std::size_t length) {
    return security::generate(length);
}

Status check_clipboard_delay(std::uint64_t seconds) {
    if (seconds == 0 || (seconds >= 10 && seconds <= 300)) return {};
    return fail(Code::CLIPBOARD);
}

namespace {
void clear_later(std::shared_ptr<platform::Services> platform, secure::Buffer password,
                 std::chrono::steady_clock::time_point deadline) {
    platform->clock().sleep_until(deadline);
    auto& clipboard = platform->clipboard();
    auto held = clipboard.text();
    if (!held) return;
    // Something the user copied meanwhile is theirs: leave it.
    if (held->size() == password.size() && secure::equal(held->view(), password.view()))
        (void)clipboard.clear();
}
}  // namespace

Status copy_password(const std::shared_ptr<platform::Services>& platform, secure::Buffer password,
                     std::uint64_t seconds) {
    QVN_TRY(check_clipboard_delay(seconds));
    if (!platform->clipboard().set_secret_text(password.view())) return fail(Code::CLIPBOARD);
    if (seconds == 0) return {};
    // The deadline is taken now, so the delay counts from the copy and not from when the
    // thread first runs.
    auto deadline = platform->clock().now() + std::chrono::seconds(seconds);
    std::thread(clear_later, platform, std::move(password), deadline).detach();
    return {};
}

Status reveal_result(Core& core) {
    fs::path path;
    {
        auto slot = core.last_result.lock();
        if (!slot) return fail(Code::PROCESS);
        if (!**slot) return fail(Code::NOT_FOUND);
        path = ***slot;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(Code::NOT_FOUND);
    return core.platform().reveal(path);
}

Result<std::optional<std::string>> save_password(Core& core) {
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    core.expire();

    secure::Buffer password;
    fs::path protected_path;
    std::string date;
    std::optional<fs::path> folder;
    {
        auto slot = core.pending.lock();
        if (!slot) return fail(Code::PROCESS);
        auto& secret = **slot;
        if (!secret) return fail(Code::EXPIRED);
        password = secret->password;
        protected_path = secret->path;
        date = secret->date;
        folder = secret->folder;
    }

    // The Secret stays pending while the dialog is open and on every failure below.
    auto chosen = destination(core.platform().dialogs(), protected_path, "password.txt", "txt");
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return std::nullopt;

    fs::path guarded = folder ? *folder : protected_path.parent_path();
    if (guarded.empty()) return fail(Code::PATH);
    auto inside = filesystem::inside_directory((*chosen)->path, guarded);
    if (!inside) return fail(inside.error());
    if (*inside) return fail(Code::BACKUP_LOCATION);

    QVN_TRY(filesystem::save_backup((*chosen)->path, folder ? *folder : protected_path,
                                    password.view(), date, (*chosen)->overwrite));
    QVN_TRY(core.clear());
    auto text = filesystem::safe_path((*chosen)->path);
    if (!text) return fail(text.error());
    return std::optional<std::string>(std::move(*text));
}

// ---- handlers ---------------------------------------------------------------------------

namespace handlers {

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

}  // namespace handlers

}  // namespace quorvane::commands
