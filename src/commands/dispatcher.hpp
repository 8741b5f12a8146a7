#pragma once

#include "base/json.hpp"
#include "base/memory.hpp"
#include "base/secure.hpp"
#include "commands/core.hpp"
#include "commands/task.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The one entry of every command the web interface sends.
namespace quorvane::commands {

// The arguments of one call, read strictly and one key at a time in the command table's
// order. The first missing or mistyped key makes the call an argument error naming that key
// and the command; later reads give empty values and the handler must then run no body.
class Call {
  public:
    Call(std::string_view command, std::string args_json, std::shared_ptr<Core> core);
    // Wipes every text of the arguments: passwords arrive among them.
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    std::string text(std::string_view key);
    secure::Buffer secret(std::string_view key);
    bool boolean(std::string_view key);
    std::uint64_t u64(std::string_view key);
    std::size_t size(std::string_view key);
    std::vector<std::string> texts(std::string_view key);

    // Texts that name files. A NUL byte would end the name early where the system reads it,
    // so one anywhere in a path refuses the whole call with "PATH" before any body runs.
    std::string path(std::string_view key);
    std::vector<std::string> paths(std::string_view key);
    std::optional<std::string> optional_path(std::string_view key);
    // The same check for the paths inside a record that its owner's reader has read.
    void check_path(std::string_view path);
    template <class Range, class Projection>
    void check_paths(const Range& records, Projection path_of) {
        for (const auto& record : records) check_path(path_of(record));
    }

    // A record read by the reader of the type's owner.
    template <class Reader>
    auto record(std::string_view key, Reader read) ->
        typename decltype(read(std::declval<const json::Value&>()))::value_type {
        using T = typename decltype(read(std::declval<const json::Value&>()))::value_type;
        const json::Value* v = find(key, Key::required);
        if (!v) return T{};
        auto r = read(*v);
        if (!r) return invalid(key, r.error()), T{};
        return std::move(*r);
    }
    // None when the key is missing or null.
    template <class Reader>
    auto optional(std::string_view key, Reader read)
        -> std::optional<typename decltype(read(std::declval<const json::Value&>()))::value_type> {
        const json::Value* v = find(key, Key::optional);
        if (!v || v->is_null()) return std::nullopt;
        auto r = read(*v);
        if (!r) return invalid(key, r.error()), std::nullopt;
        return std::move(*r);
    }

    // True while every argument read so far was there, of its type, and acceptable.
    bool complete() const { return !error_ && !refusal_; }
    const std::optional<std::string>& error() const { return error_; }
    // An argument refused before any body ran; the call's reply.
    const std::optional<errors::AppError>& refusal() const { return refusal_; }
    std::string_view command() const { return command_; }

    Core& core() { return *core_; }
    const std::shared_ptr<Core>& shared_core() const { return core_; }
    platform::Services& platform() { return core_->platform(); }

  private:
    // A required key that is missing makes the call incomplete.
    enum class Key { required, optional };
    const json::Value* find(std::string_view key, Key presence);
    void invalid(std::string_view key, const std::string& detail);

    std::string command_;
    std::string raw_;
    std::optional<json::Value> args_;
    std::optional<std::string> error_;
    std::optional<errors::AppError> refusal_;
    std::shared_ptr<Core> core_;
};

// Reads a call's arguments and runs its body. When the call is left incomplete the
// dispatcher answers the argument error, whatever the handler returned.
using Handler = Result<Json> (*)(Call&);

enum class Where { main_thread, task };

struct Route {
    std::string_view name;
    Where where;
    Handler handler;  // null: the command's body is not part of this build, so it is not served
};

class Dispatcher {
  public:
    // ok, then the reply's JSON: the result, or on failure the error object, or the
    // framework's text error as a JSON string. May be called from a pool worker. The text
    // may be taken (a long reply is then not copied); what is left of it is wiped after.
    using Reply = std::move_only_function<void(bool ok, std::string& json)>;

    Dispatcher(std::shared_ptr<Core> core, std::span<const Route> table,
               std::size_t workers = Pool::DEFAULT_WORKERS);
    explicit Dispatcher(std::shared_ptr<Core> core);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Called on the main thread. The small commands reply before this returns; every other
    // command replies from the pool, and this returns at once.
    void invoke(std::string name, std::string args_json, Reply reply);

  private:
    const Route* route(std::string_view name) const;

    std::shared_ptr<Core> core_;
    std::vector<Route> table_;
    // Each command's memory goes back once it has replied; made before the workers start.
    memory::Reclaimer reclaimer_;
    Pool pool_;  // last: its workers are joined before the rest goes
};

// A body's result as the reply: nothing and an absent value (a cancelled dialog) are null.
inline Result<Json> reply(Status s) {
    if (!s) return std::unexpected(s.error());
    return Json();
}
template <class T>
Result<Json> reply(Result<T> r) {
    if (!r) return std::unexpected(r.error());
    return Json(std::move(*r));
}
template <class T>
Result<Json> reply(Result<std::optional<T>> r) {
    if (!r) return std::unexpected(r.error());
    if (!*r) return Json();
    return Json(std::move(**r));
}

// The framework's text errors.
std::string unknown_command(std::string_view name);

}  // namespace quorvane::commands
