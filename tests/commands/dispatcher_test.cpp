/*
 * Sends command names with JSON argument texts to the command dispatcher and checks the reply, the
 * core's busy flag, the answering thread and the memory left afterwards. The earlier tests run the
 * default routes, while later ones give the harness small tables whose bodies throw, echo or
 * allocate. The locale and its dialog texts outlive a harness, so a test that changes them puts
 * English back before it ends. One test skips the dispatcher and uses the pool and its task helper
 * directly, with latches that force the order of events.
 */
#include "commands/dispatcher.hpp"

#include "base/locale.hpp"
#include "base/memory.hpp"
#include "commands/routes.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <stdexcept>

using namespace quorvane;
using quorvane::testing::Harness;
using quorvane::testing::Reply;
using Json = nlohmann::ordered_json;
using quorvane::testing::STRONG;

namespace {
// Gives an empty string when the reply is not a JSON string, such as {"code":"PATH"}, so a
// comparison with an expected message fails instead of throwing.
std::string text_of(const Reply& r) {
    auto v = r.value();
    return v.is_string() ? v.get<std::string>() : "";
}
}  // namespace

TEST(Dispatcher, ServesOnlyExactNamesOfTheTable) {
    Harness h;
    std::set<std::string_view> names;
    // The set merges equal names, so 48 counts distinct commands. Adding or removing a route means
    // changing this number.
    for (const auto& route : commands::routes()) names.insert(route.name);
    EXPECT_EQ(names.size(), 48u);

    // The first three differ from a real name by case or a trailing space, so the lookup may
    // neither fold case nor trim.
    for (const char* name : {"Protect_pdf", "PROTECT_PDF", "protect_pdf ", "open_pdf", ""}) {
        auto r = h.call(name, R"({"path":"/x.pdf"})");
        EXPECT_FALSE(r.ok) << name;
        // The name is echoed unchanged. For the empty name the expected text therefore has two
        // spaces in a row after "command".
        EXPECT_EQ(text_of(r), "command " + std::string(name) + " not found");
    }
}

TEST(Dispatcher, ArgumentErrorsNameKeyAndCommandAndRunNoBody) {
    Harness h;
    // A body that ran would answer "BUSY"; the flag must also be left alone.
    h.core->busy = true;
    // `key` is the argument that the message must name, which is the absent or malformed one and
    // not simply the first in the text.
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    };
    // The rows cover an absent key, a wrong type, an incomplete object, null, an array in place of
    // the object, text cut off before its last brace, a repeated key and unsuitable numbers. A
    // whole value written as 30.0 is still refused for an integer argument.
    const Case cases[] = {
        {"protect_pdf",
         R"({"path":"/a.pdf","password":"p","generated":false,"acknowledged":false})",
         "confirmation"},
        {"protect_pdf",
         R"({"path":"/a.pdf","password":"p","confirmation":"p","generated":"true","acknowledged":false})",
         "generated"},
        {"protect_pdf",
         R"({"path":"/a.pdf","password":"p","confirmation":"p","generated":false,"acknowledged":false,"permissions":{"print":true}})",
         "permissions"},
        {"protect_pdf", R"({"password":"p"})", "path"},
        {"unlock_pdf", R"({"path":"/a.pdf","password":7})", "password"},
        {"inspect_pdf", R"({"path":null})", "path"},
        {"inspect_pdf", R"(["/a.pdf"])", "path"},
        {"inspect_pdf", R"({"path":"/a.pdf")", "path"},
        {"inspect_pdf", R"({"path":"/a.pdf","path":"/b.pdf"})", "path"},
        {"copy_password", R"({"password":"p","seconds":30.0})", "seconds"},
        {"copy_password", R"({"password":"p","seconds":-1})", "seconds"},
        {"copy_password", R"({"password":"p","seconds":"30"})", "seconds"},
        {"generate_password", R"({"length":20.5})", "length"},
        {"set_locale", R"({"locale":"fr","dialogs":{"replace_title":"x"}})", "dialogs"},
    };
    for (const auto& c : cases) {
        auto r = h.call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args;
        auto text = text_of(r);
        // Searching for the key and the command leaves the rest of the wording free; the next test
        // compares whole messages.
        EXPECT_NE(text.find(c.key), std::string::npos) << text;
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
        EXPECT_TRUE(h.busy());
    }
    // The last row holds a valid "fr" beside a bad `dialogs`. English must still be current, so
    // set_locale may not apply one argument before all of them have been accepted.
    EXPECT_EQ(locale::current(), "en");
    h.core->busy = false;
}

// A fault anywhere in the text is blamed on the argument that holds it, not on the first one
// the command reads.
TEST(Dispatcher, AFaultInTheTextNamesTheArgumentThatHoldsIt) {
    Harness h;
    h.core->busy = true;
    // Ends right after the `recipe` key, so each case using it appends the recipe's value and the
    // closing brace of the whole object.
    const std::string paths = R"({"paths":["/a.pdf"],"recipe":)";
    const std::string run = "invalid args `recipe` for command `run_workflow`: ";
    // A fault inside the recipe is reported with the inner field in front, as in "dossier:
    // duplicate field". The last case also lacks a recipe, yet the repeated `paths` is what must
    // be reported.
    const std::pair<std::string, std::string> cases[] = {
        {paths + R"({"merge":true,"merge":false}})", run + "duplicate field `merge`"},
        {paths + R"({"dossier":{"targetMb":1,"targetMb":2}}})",
         run + "dossier: duplicate field `targetMb`"},
        {paths + R"({"merge":tru}})", run + "merge: malformed JSON"},
        {R"({"paths":["/a.pdf"],"password":"","paths":[]})",
         "invalid args `paths` for command `run_workflow`: duplicate field `paths`"},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(text_of(h.call("run_workflow", args)), text);
    // The fault lies two arrays deep. The message names the top-level argument `batches` and the
    // repeated inner field, without any index.
    EXPECT_EQ(
        text_of(h.call("stage_dossier_documents",
                       R"({"recipe":{},"batches":[[{"path":"/a.pdf","path":"/b.pdf"}]]})")),
        "invalid args `batches` for command `stage_dossier_documents`: duplicate field `path`");
    EXPECT_TRUE(h.busy());
    h.core->busy = false;
}

TEST(Dispatcher, ReadsSixtyFourBitIntegersAndIgnoresArgumentsOfCommandsWithoutAny) {
    Harness h;
    // 2^40 seconds is read as a number and then refused by the body's own range check.
    auto r = h.call("copy_password", R"({"password":"p","seconds":1099511627776})");
    // 2^40 is 1099511627776, whose low 32 bits are all zero, so a 32-bit read would turn it into
    // 0. A code instead of an argument message shows that parsing accepted the number.
    EXPECT_EQ(r.code(), "CLIPBOARD");
    // This command takes no arguments, so its text is not even required to be JSON.
    EXPECT_TRUE(h.call("discard_password", "not json at all").ok);
}

TEST(Dispatcher, SmallCommandsAnswerOnTheCallingThread) {
    Harness h;
    // Replies are compared with this thread's id, so the commands in the table must answer inside
    // invoke() and not through the pool.
    auto here = std::this_thread::get_id();
    struct Case {
        const char* command;
        const char* args;
    };
    const Case cases[] = {
        {"discard_password", "{}"},
        {"generate_password", R"({"length":20})"},
        {"cancel_workflow", "{}"},
        {"set_locale", R"({"locale":"fr"})"},
    };
    for (const auto& c : cases) {
        bool answered = false;
        // The callback borrows locals of this loop, which is sound because the reply is expected
        // before invoke() returns. A later reply would show as `answered` still being false.
        h.dispatcher->invoke(c.command, c.args, [&](bool ok, std::string_view json) {
            answered = true;
            EXPECT_EQ(std::this_thread::get_id(), here);
            EXPECT_TRUE(ok) << c.command << " " << json;
            if (std::string_view(c.command) == "generate_password")
                EXPECT_EQ(Json::parse(json).get<std::string>().size(), 20u);
            else
                EXPECT_EQ(json, "null");
        });
        EXPECT_TRUE(answered) << c.command;
    }
    // Nothing was at work: nothing is left to stop a later command.
    EXPECT_FALSE(h.core->cancel);
    // The "fr" set by the last row stays in force after its command. English is then put back,
    // because other tests here expect it as the starting locale.
    EXPECT_EQ(locale::current(), "fr");
    locale::set_locale("en", std::nullopt);

    // A refusal by the body, here for a length of 8, comes back as a code. The line after it shows
    // that inspect_pdf replies from another thread even when the file does not exist.
    EXPECT_EQ(h.call("generate_password", R"({"length":8})").code(), "PASSWORD_POLICY");
    EXPECT_NE(h.call("inspect_pdf", R"({"path":"/nowhere.pdf"})").thread, here);
}

TEST(Dispatcher, ArgumentsNestedAsDeepAsTheParserAllowsAreAnsweredNormally) {
    Harness h;
    // 200,000 levels in a key that no command reads: the call's clean-up walks them all.
    const std::string deep = std::string(200'000, '[') + R"("x")" + std::string(200'000, ']');
    bool answered = false;
    // set_locale answers on the calling thread, so the nested value is parsed and released on this
    // thread's stack. One stack frame per level could exhaust it at this depth.
    h.dispatcher->invoke("set_locale", R"({"locale":"en","extra":)" + deep + "}",
                         [&](bool ok, std::string_view json) {
                             answered = true;
                             EXPECT_TRUE(ok);
                             EXPECT_EQ(json, "null");
                         });
    EXPECT_TRUE(answered);

    // On a worker, and as the value of a key that is read.
    EXPECT_EQ(h.call("inspect_pdf", R"({"path":"/nowhere.pdf","extra":)" + deep + "}").code(),
              "NOT_FOUND");
    // Here the nested array is itself the value of `path`. It has to be refused for its type, as a
    // sequence, which shows that the depth alone did not make the text invalid.
    auto r = h.call("inspect_pdf", R"({"path":)" + deep + "}");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(text_of(r).find("invalid type: sequence"), std::string::npos) << r.json;
}

TEST(Dispatcher, PathArgumentsHoldingANulAreRefusedBeforeAnyBody) {
    Harness h;
    h.platform->data_folder = h.dir / "data";
    // This file really exists, so a body that cut the path at the NUL would open it and could
    // succeed instead of failing.
    const auto good = (h.dir / "secret.pdf").string();
    quorvane::testing::make_pdf(good, 2);
    quorvane::testing::write_file(h.dir / "secret.bin",
                                  "client;password;file\nA;Xq7#mR2$vL9!pT4w;\n");
    // Each names an existing file up to its NUL, then something that passes the checks.
    const std::string bad = good + std::string("\0.pdf", 5);
    // The length 5 is needed: a string built from the bare literal would stop at its leading NUL
    // and be empty. It counts the NUL and the four characters of the extension.
    const std::string bad_table = (h.dir / "secret.bin").string() + std::string("\0.csv", 5);

    // Apart from the path the request is complete, so a missing field cannot be what causes the
    // refusal.
    const Json mark = {{"path", bad},   {"mode", "metadata"},   {"text", ""},
                       {"pages", ""},   {"position", "center"}, {"size", 40},
                       {"rotation", 0}, {"opacity", 1},         {"start", 1}};
    // Builds one document entry of a dossier. It serves both in a batch and in a recipe's document
    // list, which are two separate places for a path to hide.
    auto plan = [](const std::string& path) {
        return Json{{"path", path}, {"title", ""}, {"category", ""}, {"order", {1}}};
    };
    // The documents sit inside `dossier`, so a bad path given here lies several levels below the
    // argument that carries it.
    auto recipe = [](Json documents) {
        return Json{{"dossier", {{"documents", documents}}},
                    {"merge", false},
                    {"numbers", false},
                    {"watermark", ""},
                    {"compress", false},
                    {"protect", false}};
    };
    auto workflow = [](const std::string& path, Json r) {
        return Json{{"paths", {path}},
                    {"recipe", r},
                    {"password", ""},
                    {"test", false},
                    {"clientName", "A"}};
    };
    // Each row pairs a command with arguments holding a bad path: at the top level, second in a
    // list after a good one, inside `request`, in an item or batch, or in the recipe's dossier.
    // Where a good path comes along, a check that stopped at the first one would be noticed. A
    // command that gains a path argument needs a row here.
    const Json cases[][2] = {
        {"inspect_pdf", {{"path", bad}}},
        {"protect_pdf",
         {{"path", bad},
          {"password", STRONG},
          {"confirmation", STRONG},
          {"generated", false},
          {"acknowledged", false}}},
        {"unlock_pdf", {{"path", bad}, {"password", "x"}}},
        {"batch_protect",
         {{"paths", {good, bad}}, {"password", STRONG}, {"unique", false}, {"remember", false}}},
        {"batch_unlock", {{"items", {{{"path", bad}, {"password", "x"}}}}}},
        {"split_pdf", {{"path", bad}, {"ranges", {"1"}}}},
        {"organize_pdf",
         {{"request",
           {{"tool", "merge"},
            {"inputs", {good, bad}},
            {"pages", ""},
            {"angle", 0},
            {"quality", "lossless"}}}}},
        {"compress_target", {{"path", bad}, {"targetBytes", 1000}, {"quality", "lossless"}}},
        {"mark_pdf", {{"request", mark}}},
        {"pdf_metadata", {{"path", bad}}},
        {"preview_pdf", {{"path", bad}}},
        {"preview_pdf", {{"path", good}, {"request", mark}}},
        {"fill_pdf", {{"path", bad}, {"data", ""}, {"sourceHash", ""}}},
        {"export_local_document", {{"path", bad}}},
        {"remove_local_document", {{"path", bad}}},
        {"share_document", {{"path", bad}}},
        {"client_passwords_load", {{"paths", {bad}}, {"import", false}, {"unlock", false}}},
        {"client_passwords_load",
         {{"paths", {good}}, {"import", false}, {"unlock", false}, {"tablePath", bad_table}}},
        {"client_passwords_check", {{"path", bad}, {"client", "A"}}},
        {"batch_protect_clients",
         {{"assignments", {{{"path", bad}, {"client", "A"}}}},
          {"remember", false},
          {"summary", false}}},
        {"batch_unlock_clients", {{"assignments", {{{"path", bad}, {"client", "A"}}}}}},
        {"stage_dossier_documents",
         {{"batches", {{plan(bad)}}}, {"recipe", recipe(Json::array())}}},
        {"stage_dossier_documents", {{"batches", {{plan(good)}}}, {"recipe", recipe({plan(bad)})}}},
        {"run_workflow", workflow(bad, recipe(Json::array()))},
        {"run_workflow", workflow(good, recipe({plan(bad)}))},
    };
    for (const auto& [command, args] : cases) {
        auto r = h.call(command.get<std::string>(), args.dump());
        // The exact reply matters: a body that had run would have answered with its result or with
        // a code of its own.
        EXPECT_EQ(r.json, R"({"code":"PATH"})") << command << " " << args.dump();
        EXPECT_FALSE(h.busy());
    }
    // The same texts without the NUL reach the bodies.
    EXPECT_TRUE(h.call("inspect_pdf", Json{{"path", good}}.dump()).ok);
}

TEST(Dispatcher, SetLocaleKeepsTheTextsForTheNextDialog) {
    Harness h;
    // Starts from a full set of texts and changes one, so the title expected below can only come
    // from this call.
    auto texts = locale::Dialogs::built_in();
    texts.choose_pdf_title = "Choisir un PDF";
    Json dialogs = Json::object();
// The field list applies this macro to each dialog text, using the field's name as the JSON key.
// For example, `choose_pdf_title` gives dialogs["choose_pdf_title"]. A field added to the list is
// thus sent without touching this test.
#define QUORVANE_PUT(name) dialogs[#name] = texts.name;
    QUORVANE_DIALOG_FIELDS(QUORVANE_PUT)
#undef QUORVANE_PUT
    Json args{{"locale", "fr"}, {"dialogs", dialogs}};
    ASSERT_TRUE(h.call("set_locale", args.dump()).ok);

    // The script must be set before the command runs. It expects the changed title and answers
    // with no file, as when the user closes the dialog.
    h.platform->script.expect_open_file("Choisir un PDF", {{"Document PDF", {"pdf"}}},
                                        std::nullopt);
    auto r = h.call("choose_pdf");
    // Both the language and the texts are restored, since this call had replaced both.
    locale::set_locale("en", locale::Dialogs::built_in());
    EXPECT_TRUE(r.ok);
    // A dismissed dialog is a success with a null value, not an error.
    EXPECT_EQ(r.json, "null");
}

namespace {
// Borrows a real handler for a test table. A name that is not found gives null, which in a table
// means a command that is not served.
commands::Handler handler_of(std::string_view name) {
    for (const auto& route : commands::routes())
        if (route.name == name) return route.handler;
    return nullptr;
}

// The busy guard is a local that is alive when the exception leaves, so the flag must be cleared
// as the stack unwinds. The test checks this through h.busy().
errors::Result<commands::Json> explode(commands::Call& call) {
    auto busy = call.core().take_busy();
    throw std::runtime_error("failed mid-way");
}
// Throws while the lock on `pending` is held. The test expects a later command on the same core to
// reply PROCESS as well.
errors::Result<commands::Json> explode_holding_pending(commands::Call& call) {
    auto slot = call.core().pending.lock();
    throw std::runtime_error("failed mid-way");
}
// Runs on the calling thread, so an exception that was not caught in the dispatcher would come out
// of invoke() itself.
errors::Result<commands::Json> main_explode(commands::Call&) {
    throw std::runtime_error("failed");
}

// Reads its argument first and uses the text after complete() has accepted what was read.
errors::Result<commands::Json> echo(commands::Call& call) {
    auto text = call.text("text");
    if (!call.complete()) return commands::Json();
    return commands::Json(text);
}

// Filled during static initialisation because of handler_of(), so commands::routes() must be
// usable before main() runs.
const commands::Route TEST_ROUTES[] = {
    {"echo", commands::Where::task, echo},
    {"explode", commands::Where::task, explode},
    {"explode_holding_pending", commands::Where::task, explode_holding_pending},
    {"main_explode", commands::Where::main_thread, main_explode},
    {"discard_password", commands::Where::main_thread, handler_of("discard_password")},
    {"not_yet", commands::Where::task, nullptr},
};
}  // namespace

TEST(Dispatcher, ABodyThatStopsAbnormallyRepliesProcess) {
    Harness h(TEST_ROUTES);
    // One body throws on a worker and the other on the calling thread, and both must give the same
    // reply.
    for (const char* name : {"explode", "main_explode"}) {
        auto r = h.call(name);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.json, R"({"code":"PROCESS"})");
        EXPECT_FALSE(h.busy());
    }
    // The next command is served normally, until a lock of the Core is broken.
    EXPECT_TRUE(h.call("discard_password").ok);
    // A command whose body is not in the build is not served.
    EXPECT_EQ(text_of(h.call("not_yet")), "command not_yet not found");
    // This has to stay last: from here on the core's `pending` lock is broken and no normal reply
    // can be expected from a command that needs it.
    EXPECT_EQ(h.call("explode_holding_pending").json, R"({"code":"PROCESS"})");
    EXPECT_EQ(h.call("discard_password").json, R"({"code":"PROCESS"})");
}

TEST(Dispatcher, AStringReplyIsTheTextTheSerialiserGives) {
    Harness h(TEST_ROUTES);
    // About two million characters, and the tail adds `+`, `/` and `=`, so the text covers the
    // special characters of base64.
    const std::string base64 = std::string(2'000'000, 'J') + "VBERi0xLjcK+/9=";
    for (const std::string& text :
         {std::string(), base64, std::string(" ~!#$%&'()*+,-./:;<=>?@[]^_`{|}"),
          std::string("say \"hi\""), std::string("back\\slash"), std::string("line\nbreak\ttab\r"),
          std::string("\x01\x1f"), std::string("del\x7f"), std::string("caf\xc3\xa9"),
          base64 + "\xf0\x9f\x98\x80", base64 + "\""}) {
        // The reply must equal what dump() gives, byte for byte. In two of the long texts the
        // character that matters is the very last one, so a scan that stopped early would be
        // caught. A failure prints 40 characters, not megabytes.
        auto r = h.call("echo", Json{{"text", text}}.dump());
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.json, Json(text).dump()) << text.substr(0, 40);
    }
}

TEST(Task, WorkDroppedBeforeItRanRepliesProcess) {
    // Both latches and the promise are declared outside the inner block, because tasks use them
    // while the pool is being destroyed.
    std::latch started(1), release(1);
    std::promise<errors::Result<commands::Json>> dropped;
    {
        // With a single worker, the first body occupies it and the second task has to stay in the
        // queue.
        commands::Pool pool(1);
        commands::task(
            pool,
            [&]() -> errors::Result<commands::Json> {
                started.count_down();
                release.wait();
                return commands::Json(1);
            },
            [](errors::Result<commands::Json>) {});
        // Waits until the first body is really running. Otherwise the pool could end with both
        // tasks still queued.
        started.wait();
        commands::task(
            pool, []() -> errors::Result<commands::Json> { return commands::Json(2); },
            [&](errors::Result<commands::Json> r) {
                // This reply is what frees the first body. The pool must therefore drop its queue
                // before it waits for its worker, or the block would never end.
                dropped.set_value(std::move(r));
                release.count_down();  // the pool's end waits for the running body
            });
    }
    auto r = dropped.get_future().get();
    // A value of 2 here would mean that the dropped body had run after all.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, errors::Code::PROCESS);
}

namespace {
constexpr std::size_t MB = 1u << 20;
// The latch is made with this count and as many commands are started, so the pool needs at least
// this many free workers; with fewer, the bodies would wait forever.
constexpr int HOLDERS = 8;
// Each holder runs at once on a worker of its own, so each allocates in an arena of its own.
std::unique_ptr<std::latch> all_holding;

// As a preview does: a file's bytes, their text form, and that text as the reply.
errors::Result<commands::Json> hold_large(commands::Call&) {
    // Each command holds 12 + 16 = 28 MB, so eight of them hold 224 MB together. That is well over
    // the 100 MB the test allows, so memory kept back would show.
    std::string bytes(12 * MB, 'b');
    std::string text(16 * MB, 't');
    bytes.assign(bytes.size(), 'c');
    all_holding->arrive_and_wait();
    return commands::Json(std::move(text));
}

// As a document read in process does: a graph of small objects, and one small thing kept
// past the command (a cache's entry) made after them, above the space they free.
std::mutex kept_mutex;
// Nothing clears this list: it grows by eight strings a round and is shared by the workers, hence
// the mutex.
std::vector<std::string> kept;
errors::Result<commands::Json> hold_small(commands::Call&) {
    // 300,000 strings of 80 characters are 24 million bytes of text per command, before the
    // allocator's overhead. At 80 characters a string is too long for inline storage and takes a
    // heap block of its own.
    std::vector<std::string> objects(300'000);
    for (auto& object : objects) object.assign(80, 'o');
    {
        // The inner block releases the mutex before the latch. A body waiting there with the mutex
        // held would keep the others from arriving.
        std::lock_guard guard(kept_mutex);
        kept.emplace_back(80, 'k');
    }
    all_holding->arrive_and_wait();
    return commands::Json(objects.size());
}

const commands::Route HOLDING_ROUTES[] = {{"hold_large", commands::Where::task, hold_large},
                                          {"hold_small", commands::Where::task, hold_small}};
}  // namespace

// The pool's workers outlive their commands, and what a command freed must not stay with the
// worker that ran it: the process comes back near its idle size after each round.
TEST(Dispatcher, WhatACommandTookGoesBackOnceItReplied) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory in quarantine by design";
#endif
    for (const char* command : {"hold_large", "hold_small"}) {
        // A new harness for each command means a new pool, so the idle size is measured before its
        // workers have run anything.
        Harness h(HOLDING_ROUTES);
        const std::size_t idle = memory::resident();
        ASSERT_GT(idle, 0u);
        // The first round's large blocks are mapped on their own; freeing them teaches the
        // allocator to keep blocks of that size in its arenas.
        for (int round = 0; round < 3; ++round) {
            // A latch cannot be reset, so each round needs a new one. Replacing it is sound
            // because the replies of the round before have all been collected.
            all_holding = std::make_unique<std::latch>(HOLDERS);
            std::vector<std::future<Reply>> replies;
            for (int i = 0; i < HOLDERS; ++i) replies.push_back(h.start(command));
            for (auto& reply : replies) {
                // The time limit turns a command that never replies into a failure here, instead
                // of an endless wait in get().
                ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
                EXPECT_TRUE(reply.get().ok);
            }
            // The workers give memory back just after they reply.
            std::size_t now = memory::resident();
            // Polls for at most 100 times 50 ms, about five seconds, and stops as soon as the size
            // is within the limit.
            for (int wait = 0; wait < 100 && now > idle + 100 * MB; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                now = memory::resident();
            }
            // The message is built when the check fails, and then `now` is above `idle`, so the
            // unsigned subtraction cannot wrap.
            EXPECT_LE(now, idle + 100 * MB)
                << command << ", round " << round << ": " << (now - idle) / MB << " MB above idle";
        }
    }
}
