/*
 * Runs an external OCR worker as a child process and turns its exit code and captured standard
 * output into results. Status queries and document runs both go through execute, which locates the
 * worker, builds its environment, starts it in its own process group and polls until it ends, is
 * cancelled or runs out of time. A status query then parses the output as JSON, while a document
 * run maps the exit code to an error and checks the PDF that was written. When a status query gets
 * no usable answer, a one-line diagnostic is left in a folder that only the user can write to.
 */
#include "pdf/ocr.hpp"

#include "base/filesystem.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace quorvane::ocr {

using errors::Code;
using errors::fail;

namespace {

constexpr std::size_t output_limit = 16384;
constexpr auto poll_interval = std::chrono::milliseconds(100);
constexpr const char* worker_name = "qvn-ocr";
constexpr const char* script_name = "qvn-ocr.sh";
// The interpreter that would run the script when no self-contained worker is shipped.
constexpr const char* interpreter_name = "sh";
constexpr const char* diagnostics_name = "qvn-ocr-status.txt";

bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Goes two levels up from the program: "/opt/app/bin/qpdf" gives "/opt/app", while "bin/qpdf"
// leaves nothing and becomes ".".
fs::path resources(const fs::path& qpdf) {
    auto r = qpdf.parent_path().parent_path();
    return r.empty() ? fs::path(".") : plain(r);
}

// An unnamed file for the worker's standard output, gone when closed.
errors::Result<int> anonymous_file() {
    std::error_code ec;
    auto dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // These errors can mean that O_TMPFILE is not supported here, so a named file is tried
    // instead. A missing folder also gets this far and is then reported by mkostemp.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)
        return fail(errors::last_io_error());
    std::string pattern = (dir / "qvn-ocr-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail(errors::last_io_error());
    ::unlink(pattern.c_str());
    return fd;
}

// Copies the current environment but holds back PATH and QVN_OCR_DATA, so that neither appears
// twice. With the script at "/app/ocr/qvn-ocr.sh" and PATH "/usr/bin", the worker gets
// QVN_OCR_DATA "/app/ocr/tessdata" and PATH "/app/ocr/native:/usr/bin".
std::vector<std::string> environment(const fs::path& script) {
    std::vector<std::string> env;
    std::optional<std::string> inherited_path;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        if (entry.starts_with("PATH=")) {
            inherited_path = std::string(entry.substr(5));
            continue;
        }
        if (entry.starts_with("QVN_OCR_DATA=")) continue;
        env.emplace_back(entry);
    }
    auto d = script.parent_path();
    if (d.empty()) d = ".";
    // An empty PATH is replaced rather than joined, because a trailing ":" would put the current
    // folder on the search list.
    std::optional<std::string> path = inherited_path;
    if (folder(d)) {
        env.push_back("QVN_OCR_DATA=" + (d / "tessdata").string());
        std::string native = (d / "native").string();
        // A folder whose name holds the separator cannot be put on the list.
        if (native.find(':') == std::string::npos)
            path = inherited_path && !inherited_path->empty() ? native + ":" + *inherited_path
                                                              : native;
    }
    if (path) env.push_back("PATH=" + *path);
    return env;
}

// SIGKILL to the worker's whole group, then to the worker, and reap it.
void stop(process::Child& child) {
    child.kill();
    child.wait();
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Status& status) {
    out = nlohmann::ordered_json::object();
    out["available"] = status.available;
    out["languages"] = status.languages;
}

// Extra keys are ignored, but a missing key, a wrong type or a single language that is not a
// string rejects the whole answer.
std::optional<Status> read_status(std::string_view text) {
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    auto available = value->find("available");
    auto languages = value->find("languages");
    if (available == value->end() || languages == value->end()) return std::nullopt;
    if (!available->is_boolean() || !languages->is_array()) return std::nullopt;
    Status s;
    s.available = available->get<bool>();
    for (const auto& l : *languages) {
        if (!l.is_string()) return std::nullopt;
        s.languages.push_back(l.get<std::string>());
    }
    return s;
}

fs::path plain(const fs::path& path) {
    const std::string& s = path.native();
    // Must come before the shorter prefix, which a UNC path also starts with: cutting four
    // characters there would leave "UNC\server\share", a relative path.
    if (s.starts_with(R"(\\?\UNC\)")) return path;
    if (s.starts_with(R"(\\?\)")) return fs::path(s.substr(4));
    return path;
}

Runtime runtime(const fs::path& qpdf) {
    auto ocr = resources(qpdf) / "ocr";
    Runtime rt;
    rt.script = ocr / script_name;
    // A value set here is final: there is no fallback, and execute answers OCR_UNAVAILABLE if it
    // does not name a regular file.
    if (const char* chosen = std::getenv("QVN_OCR_PYTHON"))
        rt.executable = plain(chosen);
    else if (auto worker = ocr / "runtime" / worker_name; regular(worker))
        rt.executable = worker;
    else
        rt.executable = ocr / "runtime" / interpreter_name;
    return rt;
}

// A result means only that the worker ended by itself; a nonzero exit code is still a result, and
// the caller must judge it.
errors::Result<Outcome> execute(const fs::path& qpdf, const std::vector<std::string>& args,
                                const std::atomic<bool>& cancel, std::chrono::seconds limit) {
    auto rt = runtime(qpdf);
    if (!regular(rt.executable) || !regular(rt.script)) return fail(Code::OCR_UNAVAILABLE);
    for (const auto& a : args)
        if (!text::valid_utf8(a) || text::has_control(a)) return fail(Code::PATH);

    auto file = anonymous_file();
    if (!file) return fail(file.error());
    filesystem::Descriptor output(*file);

    process::Command launch;
    launch.program = rt.executable;
    // Any program not named like the worker is treated as an interpreter and gets the script
    // first, as in "sh /app/ocr/qvn-ocr.sh --status".
    if (rt.executable.stem() != worker_name) launch.args.push_back(rt.script.string());
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.env = environment(rt.script);
    launch.in = process::Stream::null;
    launch.err = process::Stream::null;
    launch.own_group = true;
    // Shares one open file with output, so this descriptor can be closed after the spawn while
    // output stays open for reading.
    filesystem::Descriptor duplicate(::fcntl(output.get(), F_DUPFD_CLOEXEC, 0));
    if (duplicate.get() < 0) return fail(errors::last_io_error());
    launch.out_fd = duplicate.get();

    auto child = process::spawn(launch);
    duplicate.reset();
    if (!child) return fail(Code::OCR_UNAVAILABLE);

    auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        // The outer result tells whether the check worked; an empty inner value means the worker
        // is still running.
        auto ended = child->try_wait();
        if (!ended) {
            // Nothing may outlive the call: what the worker started goes with it.
            stop(*child);
            return fail(ended.error());
        }
        if (*ended) {
            status = **ended;
            break;
        }
        // Tested only after the exit check, so a worker that has already ended keeps its result
        // even if the flag was just set. The limit can be overrun by about one poll interval.
        if (cancel.load(std::memory_order_acquire) ||
            std::chrono::steady_clock::now() - start > limit) {
            stop(*child);
            // When the time is up and the flag is set as well, cancellation wins.
            return fail(cancel.load(std::memory_order_acquire) ? Code::CANCELLED
                                                               : Code::OCR_FAILED);
        }
        std::this_thread::sleep_for(poll_interval);
    }

    Outcome outcome;
    outcome.code = process::exit_code(status);
    outcome.out.resize(output_limit);
    std::size_t got = 0;
    while (got < output_limit) {
        // The worker's writes moved the file offset shared through the duplicate, so a plain read
        // would start at the end; pread names its own offset.
        ssize_t n = ::pread(output.get(), outcome.out.data() + got, output_limit - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errors::last_io_error());
        if (n == 0) break;
        got += std::size_t(n);
    }
    outcome.out.resize(got);
    return outcome;
}

fs::path diagnostics_folder() {
    // Owned by us, a real folder (not a link), and nobody else may add a name to it.
    auto own = [](const fs::path& p) {
        struct stat st {};
        // lstat does not follow a link, so a link fails the folder test. Mode 0755 passes and 0775
        // does not.
        return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir && fs::path(runtime_dir).is_absolute() && own(runtime_dir)) return runtime_dir;

    // A relative value counts as unset. The mkdir results are ignored because the folders usually
    // exist already; the final ownership test on the application folder decides.
    fs::path cache;
    const char* xdg_cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg_cache && fs::path(xdg_cache).is_absolute())
        cache = xdg_cache;
    else if (home && fs::path(home).is_absolute())
        cache = fs::path(home) / ".cache";
    else
        return {};
    ::mkdir(cache.c_str(), 0700);
    auto app = cache / "com.quorvane.app";
    ::mkdir(app.c_str(), 0700);
    return own(app) ? app : fs::path();
}

// Never reports an error: a failed run, a nonzero exit or an unreadable answer all give the
// default, unavailable with no languages. Writing the diagnostic is best effort.
Status status(const pdf::Engine& engine, const Options& options) {
    std::atomic<bool> never{false};
    auto run = execute(engine.program(), {"--status"}, never, options.status_limit);
    if (run && run->code == 0)
        if (auto answer = read_status(run->out)) return *answer;

    auto dir = options.diagnostics.empty() ? diagnostics_folder() : options.diagnostics;
    if (!dir.empty()) {
        auto rt = runtime(engine.program());
        // Gives, for example, "no answer | engine=/app/ocr/runtime/qvn-ocr (true) |
        // runner=/app/ocr/qvn-ocr.sh (false)" when only the script is missing.
        std::string line = "no answer | engine=" + text::lossy_utf8(rt.executable.native()) + " (" +
                           (regular(rt.executable) ? "true" : "false") +
                           ") | runner=" + text::lossy_utf8(rt.script.native()) + " (" +
                           (regular(rt.script) ? "true" : "false") + ")\n";
        // A new owner-only file renamed over the old: a link planted at the name is replaced,
        // never followed.
        auto destination = dir / diagnostics_name;
        if (auto file = filesystem::temporary(destination)) {
            if (file->write(line))
                (void)filesystem::commit(std::move(*file), destination,
                                         filesystem::Overwrite::replace);
        }
    }
    return Status{};
}

errors::Status transform(const pdf::Engine& engine, const fs::path& source, const fs::path& output,
                         std::string_view language, const std::atomic<bool>& cancel,
                         const Options& options) {
    auto run = execute(engine.program(), {source.string(), output.string(), std::string(language)},
                       cancel, options.document_limit);
    if (!run) return fail(run.error());
    // A worker ended by a signal has code -1 and falls to the default case.
    switch (run->code) {
        case 0:
            break;
        case 40:
            return fail(Code::OCR_UNAVAILABLE);
        case 41:
            return fail(Code::OCR_LANGUAGE);
        default:
            return fail(Code::OCR_FAILED);
    }
    // Exit code 0 is not enough: the output must pass the engine's check and keep the page count,
    // so 12 pages in and 11 out gives VERIFY.
    QVN_TRY(engine.check(output, ""));
    auto before = engine.inspect(source);
    if (!before) return fail(before.error());
    auto after = engine.inspect(output);
    if (!after) return fail(after.error());
    if (before->pages != after->pages) return fail(Code::VERIFY);
    return {};
}

}  // namespace quorvane::ocr
