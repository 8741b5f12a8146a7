/*
 * Covers what happens to a password around its hand-off: generating, copying, saving and
 * discarding it, and telling a new page what is still pending. The hand-off lives in core.pending,
 * behind a lock; save_password and resume_session read it there, and a successful save or a
 * discard clears it through core.clear. reveal_result reads a second locked slot,
 * core.last_result, while copy_password uses neither and works on the platform clipboard with a
 * detached thread. The handlers at the end take any arguments from the Call and run the typed body
 * of the same name.
 */
#include "commands/passwords.hpp"

#include "base/filesystem.hpp"
#include "commands/destination.hpp"
#include "pdf/security.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

namespace quorvane::commands {

using errors::Code;
using errors::fail;

Status discard_password(Core& core) {
    return core.clear();
}

Result<secure::Buffer> generate_password(std::size_t length) {
    return security::generate(length);
}

// 0 passes because it means no clearing at all; 10 and 300 are the accepted ends, so 9 and 301 are
// refused.
Status check_clipboard_delay(std::uint64_t seconds) {
    if (seconds == 0 || (seconds >= 10 && seconds <= 300)) return {};
    return fail(Code::CLIPBOARD);
}

namespace {
// Runs after copy_password has returned, so it takes its arguments by value: the shared pointer
// keeps the platform services alive through the sleep, and the buffer is what the clipboard is
// compared with.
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
    // Checked before the clipboard is touched, so a refused delay copies nothing.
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
        // The path is copied out in this block so that the lock is released before the disk and
        // the file manager are asked.
        auto slot = core.last_result.lock();
        if (!slot) return fail(Code::PROCESS);
        if (!**slot) return fail(Code::NOT_FOUND);
        path = ***slot;
    }
    struct stat st {};
    // The recorded file may have been moved or deleted since it was written.
    if (::stat(path.c_str(), &st) != 0) return fail(Code::NOT_FOUND);
    return core.platform().reveal(path);
}

Result<std::optional<std::string>> save_password(Core& core) {
    // Held until return, so the dialog and the write both happen under it.
    auto busy = core.take_busy();
    if (!busy) return fail(busy.error());
    core.expire();

    secure::Buffer password;
    fs::path protected_path;
    std::string date;
    std::optional<fs::path> folder;
    {
        // Everything needed is copied under the lock, which is then free while the dialog waits
        // for the user.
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

    // The text file must land outside the guarded folder. With a folder in the hand-off that is
    // the one; otherwise it is the parent of the protected file, so /docs/a.pdf guards /docs. A
    // bare file name has an empty parent and nothing to compare with, hence PATH.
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

namespace {
// A command's own account of itself, or of its reply; one that is not JSON (never so) is null.
Json parsed(const std::string& text) {
    // With exceptions turned off a parse error gives a discarded value, which is replaced by null
    // so that it can sit in a reply.
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json() : value;
}
}  // namespace

Result<Json> resume_session(Core& core, std::chrono::milliseconds wait) {
    Session session = core.take_session(std::min(wait, MAX_RESUME_WAIT));
    Json out = Json::object();
    // The three keys start as null, so the page finds each of them in a successful reply even when
    // there is nothing to report.
    out["running"] = nullptr;
    if (session.running) {
        Json running = Json::object();
        running["command"] = session.running->command;
        running["about"] = parsed(session.running->about);
        running["progress"] = nullptr;
        if (const auto& p = session.running->progress)
            running["progress"] =
                Json{{"index", p->index}, {"total", p->total}, {"stage", p->stage}};
        out["running"] = std::move(running);
    }
    out["ended"] = nullptr;
    if (session.ended) {
        auto& ended = *session.ended;
        out["ended"] = Json{{"command", ended.command},
                            {"about", parsed(ended.about)},
                            {"ok", ended.ok},
                            {"reply", parsed(ended.reply)}};
        // Wiped as soon as it is parsed, ahead of the failing returns below.
        secure::wipe(ended.reply);
    }
    out["pending"] = nullptr;
    {
        auto slot = core.pending.lock();
        if (!slot) return fail(Code::PROCESS);
        if (const auto& secret = **slot) {
            auto path = filesystem::safe_path(secret->path);
            if (!path) return fail(path.error());
            // A default Json is null, which is what the page gets for a hand-off without a folder.
            Json folder;
            if (secret->folder) {
                auto text = filesystem::safe_path(*secret->folder);
                if (!text) return fail(text.error());
                folder = std::move(*text);
            }
            // The cast drops fractions, so 1500.7 ms left is sent as 1500. A deadline already
            // passed gives a negative count, which the max below turns into 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                secret->expires - core.platform().clock().now());
            // The password crosses as `generate_password`'s does: the reply is wiped once sent.
            out["pending"] = Json{{"password", secret->password.str()},
                                  {"path", std::move(*path)},
                                  {"name", filesystem::file_name(secret->path)},
                                  {"folder", std::move(folder)},
                                  {"remainingMs", std::max<std::int64_t>(0, left.count())},
                                  {"saved", secret->saved}};
        }
    }
    return out;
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

Result<Json> resume_session(Call& call) {
    auto wait = call.u64("wait");
    if (!call.complete()) return Json();
    // Capped while still unsigned: a wait of 60000 becomes 10000, and a huge value cannot turn
    // negative when it is converted to the signed count of milliseconds.
    const auto most = static_cast<std::uint64_t>(MAX_RESUME_WAIT.count());
    return commands::resume_session(call.core(), std::chrono::milliseconds(std::min(wait, most)));
}

}  // namespace handlers

}  // namespace quorvane::commands
