#include "commands/dispatcher.hpp"

#include "base/memory.hpp"
#include "commands/routes.hpp"

namespace quorvane::commands {

namespace {
// A string reply without a character JSON escapes (a document's Base64) is written as it is,
// in one copy: the general serialiser takes a long text a character at a time. Same text.
bool dump_plain_string(const Json& value, std::string& text) {
    if (!value.is_string()) return false;
    const auto& s = value.get_ref<const std::string&>();
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '"' || c == '\\') return false;
    }
    text.reserve(s.size() + 2);
    memory::prefer_huge_pages(text.data(), text.capacity());
    text.push_back('"');
    text.append(s);
    text.push_back('"');
    return true;
}

// A command's end, once what it held is gone, whichever way it leaves.
struct Ended {
    memory::Reclaimer& reclaimer;
    ~Ended() { reclaimer.end(); }
};

// Serialises, replies, and wipes what was serialised: replies carry passwords too. The reply
// of a body that began an operation is kept as its outcome first, for a page that replaced
// the one which asked.
void answer(Dispatcher::Reply& reply, Call& call, Result<Json> result,
            std::uint64_t operation = 0) {
    std::string text;
    bool ok = false;
    if (call.error()) {
        text = Json(*call.error()).dump();
    } else if (call.refusal()) {
        text = errors::json_text(*call.refusal());
    } else if (result) {
        if (!dump_plain_string(*result, text)) text = result->dump();
        ok = true;
        json::wipe_strings(*result);
    } else {
        text = errors::json_text(result.error());
    }
    if (operation) call.core().end_operation(operation, ok, text);
    reply(ok, text);
    secure::wipe(text);
}
}  // namespace

Call::Call(std::string_view command, std::string args_json, std::shared_ptr<Core> core)
    : command_(command), raw_(std::move(args_json)), core_(std::move(core)) {}

Call::~Call() {
    secure::wipe(raw_);
    if (args_) json::wipe_strings(*args_);
}

void Call::invalid(std::string_view key, const std::string& detail) {
    if (error_) return;
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

const json::Value* Call::find(std::string_view key, Key presence) {
    if (error_ || refusal_) return nullptr;
    if (!args_) {
        auto parsed = json::parse_located(raw_);
        secure::wipe(raw_);
        std::string().swap(raw_);  // a form's text can be 134 MB: give the memory back now
        // Blamed on the argument that holds the fault, whichever is read first.
        if (!parsed) {
            const auto& fault = parsed.error();
            return invalid(fault.key.empty() ? key : fault.key, fault.within + fault.message),
                   nullptr;
        }
        args_ = std::move(*parsed);
    }
    if (!args_->is_object())
        return invalid(key, json::invalid_type(*args_, "a map of arguments")), nullptr;
    auto it = args_->find(key);
    if (it == args_->end()) {
        if (presence == Key::required)
            error_ = "command " + command_ + " missing required key " + std::string(key);
        return nullptr;
    }
    return &*it;
}

std::string Call::text(std::string_view key) {
    return record(key, json::string);
}

secure::Buffer Call::secret(std::string_view key) {
    const json::Value* v = find(key, Key::required);
    if (!v) return {};
    if (!v->is_string()) return invalid(key, json::invalid_type(*v, "a string")), secure::Buffer();
    return secure::Buffer(v->get_ref<const std::string&>());
}

bool Call::boolean(std::string_view key) {
    return record(key, json::boolean);
}

std::uint64_t Call::u64(std::string_view key) {
    return record(key, json::u64);
}

std::size_t Call::size(std::string_view key) {
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "a 64-bit platform");
    return record(key, json::u64);
}

std::vector<std::string> Call::texts(std::string_view key) {
    return record(key, json::strings);
}

void Call::check_path(std::string_view path) {
    if (!error_ && !refusal_ && path.find('\0') != path.npos)
        refusal_ = errors::AppError(errors::Code::PATH);
}

std::string Call::path(std::string_view key) {
    auto p = text(key);
    check_path(p);
    return p;
}

std::vector<std::string> Call::paths(std::string_view key) {
    auto list = texts(key);
    check_paths(list, [](const std::string& p) -> std::string_view { return p; });
    return list;
}

std::optional<std::string> Call::optional_path(std::string_view key) {
    auto p = optional(key, json::string);
    if (p) check_path(*p);
    return p;
}

std::string unknown_command(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(std::shared_ptr<Core> core, std::span<const Route> table,
                       std::size_t workers)
    : core_(std::move(core)), table_(table.begin(), table.end()), pool_(workers) {}

Dispatcher::Dispatcher(std::shared_ptr<Core> core) : Dispatcher(std::move(core), routes()) {}

const Route* Dispatcher::route(std::string_view name) const {
    for (const auto& r : table_)
        if (r.name == name) return r.handler ? &r : nullptr;
    return nullptr;
}

void Dispatcher::invoke(std::string name, std::string args_json, Reply reply) {
    const Route* r = route(name);
    if (!r) {
        secure::wipe(args_json);
        auto text = Json(unknown_command(name)).dump();
        reply(false, text);
        return;
    }
    reclaimer_.begin();
    if (r->where == Where::main_thread) {
        Ended ended{reclaimer_};
        auto call = std::make_unique<Call>(r->name, std::move(args_json), core_);
        Result<Json> result = errors::fail(errors::Code::PROCESS);
        try {
            result = r->handler(*call);
        } catch (...) {
            result = errors::fail(errors::Code::PROCESS);
        }
        answer(reply, *call, std::move(result));
        return;
    }
    auto call = std::make_unique<Call>(r->name, std::move(args_json), core_);
    // The call and the reply travel together; `task` hands back "PROCESS" when the body
    // throws or never runs.
    struct Pending {
        std::unique_ptr<Call> call;
        Reply reply;
        std::uint64_t operation = 0;  // the operation the body began, if any
    };
    auto shared = std::make_shared<Pending>(Pending{std::move(call), std::move(reply)});
    Handler handler = r->handler;
    task(
        pool_,
        [handler, shared]() {
            OperationWatch watch(shared->operation);
            return handler(*shared->call);
        },
        [this, shared](Result<Json> result) {
            Ended ended{reclaimer_};
            answer(shared->reply, *shared->call, std::move(result), shared->operation);
            shared->call.reset();
        });
}

}  // namespace quorvane::commands
