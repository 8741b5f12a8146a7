/*
 * Runs commands by name through a dispatcher and turns the callback it replies on into a value a
 * test can wait for. A test first scripts the shared FakePlatform, then uses start() for a future
 * or call() for the finished Reply, and last looks at the platform, the Core or the temporary
 * folder. The dispatcher and the Core work on the same state, so what one command leaves behind is
 * there for the next.
 */
#pragma once

#include <algorithm>

#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "commands/routes.hpp"
#include "support/fake_platform.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace quorvane::testing {

// One reply as the shell would receive it.
struct Reply {
    bool ok = false;
    std::string json;
    std::thread::id thread;

    // Throws on text that is no JSON, so also on the empty Reply that call() returns after a
    // timeout.
    nlohmann::ordered_json value() const { return nlohmann::ordered_json::parse(json); }
    // The code of an error reply, empty otherwise.
    std::string code() const {
        if (ok) return "";
        auto v = value();
        return v.is_object() && v.contains("code") ? v["code"].get<std::string>() : "";
    }
};

inline constexpr const char* STRONG = "Correct-Horse-Battery-42";

// A dispatcher over a real engine and a scripted platform.
class Harness {
  public:
    explicit Harness(std::span<const commands::Route> table = commands::routes())
        : core(std::make_shared<commands::Core>(pdf::Engine(qpdf_program()), platform)),
          dispatcher(std::make_unique<commands::Dispatcher>(core, table)) {}

    TempDir dir;
    // Declared ahead of core because members are initialised in this order and the Core is built
    // from it.
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::shared_ptr<commands::Core> core;
    std::unique_ptr<commands::Dispatcher> dispatcher;

    // Lets go of the Core the way the application ends.
    void end() {
        // Only the harness's own references go; a Core that something else still holds lives on.
        // start(), call() and busy() must not be used afterwards, as they go through these
        // pointers.
        dispatcher.reset();
        core.reset();
    }

    std::future<Reply> start(const std::string& name, const std::string& args = "{}") {
        // Shared with the callback, so a reply that comes after call() has given up still finds
        // its promise.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        dispatcher->invoke(name, args, [promise](bool ok, std::string_view json) {
            promise->set_value(Reply{ok, std::string(json), std::this_thread::get_id()});
        });
        return future;
    }

    Reply call(const std::string& name, const std::string& args = "{}") {
        auto future = start(name, args);
        // A bounded wait makes a command that never replies fail its test instead of hanging the
        // run.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " gave no reply";
            return {};
        }
        return future.get();
    }

    bool busy() const { return core->busy.load(); }
};

inline std::string protect_args(const fs::path& path, const std::string& password = STRONG) {
    return nlohmann::json{{"path", path.string()},
                          {"password", password},
                          {"confirmation", password},
                          {"generated", false},
                          {"acknowledged", false}}
        .dump();
}

// The output paths of a batch reply.
inline std::vector<fs::path> paths_of(const Reply& r) {
    std::vector<fs::path> out;
    for (auto& p : r.value()) out.emplace_back(p.get<std::string>());
    return out;
}

// Names in a folder, hidden ones included, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

inline const platform::FileFilter PDF_FILTER{"pdf", {"pdf"}};
inline const platform::FileFilter TXT_FILTER{"txt", {"txt"}};

}  // namespace quorvane::testing
