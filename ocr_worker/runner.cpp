/*
 * Answers two command lines: a status query that prints which recognition languages are installed,
 * and a recognition job that hands a source, an output and a language choice to pipeline::run.
 * Both go through the same check first: main settles the data folder, exports it to the
 * environment, then check_parts starts the tesseract program and filters its language list. The
 * job runs with a log handler attached, because the pipeline only warns about a page it left
 * without text, and main turns that warning into a failure status.
 */
#include "runner.hpp"

#include "base/process.hpp"
#include "pipeline.hpp"

#include <poppler-version.h>
#include <tesseract/baseapi.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace quorvane::runner {

namespace {

constexpr auto list_limit = std::chrono::seconds(10);

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through intact.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Walks PATH in order and returns the first regular file that may be executed; the file test
// matters because folders can pass X_OK too. An empty entry means the current folder, and an unset
// PATH behaves as one empty entry.
std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "";
    std::size_t start = 0;
    for (;;) {
        auto end = list.find(':', start);
        std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
        fs::path candidate = fs::path(entry.empty() ? "." : entry) / name;
        if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return std::nullopt;
        start = end + 1;
    }
}

// Standard output of a program, or nothing when it fails, cannot start or runs too long.
std::optional<std::string> capture(const fs::path& program, std::vector<std::string> args) {
    process::Command launch;
    launch.program = program;
    launch.args = std::move(args);
    // With input and error output on the null device, the child cannot wait for typing or stall on
    // an unread error pipe.
    launch.in = process::Stream::null;
    launch.out = process::Stream::pipe;
    launch.err = process::Stream::null;
    launch.own_group = true;
    auto child = process::spawn(launch);
    if (!child) return std::nullopt;
    // One deadline covers both reading the output and waiting for the exit, so the two together
    // stay within list_limit.
    auto deadline = std::chrono::steady_clock::now() + list_limit;
    std::string out;
    std::array<char, 4096> buf;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is cut to whole milliseconds, so less than 1 ms left already counts
        // as expired. A poll that times out comes back here, which keeps the kill in one place.
        if (left.count() <= 0) {
            child->kill();
            child->wait();
            return std::nullopt;
        }
        pollfd p{child->out(), POLLIN, 0};
        int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::nullopt;
        if (r == 0) continue;
        ssize_t n = ::read(child->out(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf.data(), std::size_t(n));
    }
    // Standard output closed: the program is ending; still bound the wait.
    for (;;) {
        // Two layers: an empty outer value means the wait itself failed, an empty inner one that
        // the child is still running.
        auto status = child->try_wait();
        if (!status) return std::nullopt;
        if (*status) return process::exit_code(**status) == 0 ? std::optional(out) : std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            child->kill();
            child->wait();
            return std::nullopt;
        }
        ::usleep(5000);
    }
}

// For a text of nothing but spaces, b stops at the end and e at the beginning, so b < e fails and
// the result is empty. The unsigned char parameter keeps isspace defined for bytes above 127.
std::string trimmed(const std::string& s) {
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto b = std::find_if_not(s.begin(), s.end(), space);
    auto e = std::find_if_not(s.rbegin(), s.rend(), space).base();
    return b < e ? std::string(b, e) : std::string();
}

// Keeps empty parts and always returns at least one: "fra+eng" gives "fra" and "eng", while "eng"
// comes back whole.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = s.find(sep, start);
        parts.push_back(s.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void FailOnSkippedRecognition::emit(const logging::Record& record) {
    // Compared with lowered text, so the phrases must be in lower case: "Too many pixels" matches
    // "too many pixels". Nothing here resets the flag, so one match marks the whole run.
    static constexpr std::array<std::string_view, 5> phrases = {
        "timed out", "timeout", "took too long", "too many pixels", "image too large"};
    auto text = lower(record.message);
    for (auto phrase : phrases)
        if (text.find(phrase) != std::string::npos) failed = true;
}

fs::path data_folder() {
    // A variable that is set but empty stands for the current folder. If the path cannot be made
    // absolute, it is used as given.
    if (const char* value = std::getenv("QVN_OCR_DATA")) {
        std::error_code ec;
        auto folder = fs::absolute(*value ? fs::path(value) : fs::path("."), ec);
        return ec ? fs::path(value) : folder;
    }
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path(".") : self.parent_path()) / "tessdata";
}

std::optional<std::vector<std::string>> check_parts(const fs::path& data) {
    // A missing data folder is accepted, leaving Tesseract to its own search; one that exists must
    // hold both config files.
    if (is_folder(data) &&
        !(is_file(data / "configs" / "hocr") && is_file(data / "configs" / "txt")))
        return std::nullopt;
    // Both components are linked in; their versions prove they load.
    if (!tesseract::TessBaseAPI::Version() || std::string(POPPLER_VERSION).empty())
        return std::nullopt;
    auto tesseract = find_on_path("tesseract");
    if (!tesseract) return std::nullopt;
    auto listing = capture(*tesseract, {"--list-langs"});
    if (!listing) return std::nullopt;
    std::vector<std::string> languages;
    std::istringstream lines(*listing);
    for (std::string line; std::getline(lines, line);) {
        line = trimmed(line);
        // Exact comparison drops headings and other languages from the listing. When neither
        // language is there the result is an empty list, which main treats differently from
        // nullopt.
        if ((line == "eng" || line == "fra") &&
            std::find(languages.begin(), languages.end(), line) == languages.end())
            languages.push_back(line);
    }
    return languages;
}

std::string status_answer(const std::vector<std::string>& languages) {
    std::string s = std::string("{\"available\": ") + (languages.empty() ? "false" : "true") +
                    ", \"languages\": [";
    for (std::size_t i = 0; i < languages.size(); ++i)
        s += (i ? ", \"" : "\"") + languages[i] + "\"";
    return s + "]}\n";
}

int main(const std::vector<std::string>& args) {
    auto data = data_folder();
    // Must come before check_parts, so that the variable is set when the tesseract program is
    // started to list its languages.
    if (is_folder(data)) ::setenv("TESSDATA_PREFIX", data.c_str(), 1);

    bool status = args.size() == 1 && args[0] == "--status";
    auto languages = check_parts(data);
    if (!languages) {
        // A status query succeeds even when parts are missing; the answer itself says so. For
        // other calls this check precedes the argument count, so a malformed call then returns 40
        // rather than 1.
        if (status) print(status_answer({}));
        return status ? 0 : unavailable;
    }
    if (status) {
        print(status_answer(*languages));
        return 0;
    }
    if (args.size() != 3) {
        std::fputs("usage: qvn-ocr --status | qvn-ocr SOURCE OUTPUT eng|fra|fra+eng\n", stderr);
        return usage;
    }
    const std::string& language = args[2];
    // Only these three spellings pass; "eng+fra" is refused. The split keeps the order, so
    // "fra+eng" gives French priority.
    if (language != "eng" && language != "fra" && language != "fra+eng") return bad_language;
    pipeline::Options options;
    options.languages = split(language, '+');
    for (const auto& l : options.languages)
        if (std::find(languages->begin(), languages->end(), l) == languages->end())
            return bad_language;
    if (is_folder(data)) options.tessdata = data;

    // Declared before the attachment, so the handler is destroyed after it.
    FailOnSkippedRecognition watcher;
    logging::Attached attached(watcher);
    int result;
    try {
        result = pipeline::run(args[0], args[1], options);
    } catch (...) {
        return recognition_failed;
    }
    // Any failure of the pipeline is 42: a raw result could read as 40, 41 or even 0.
    if (watcher.failed || result != 0) return recognition_failed;
    return 0;
}

}  // namespace quorvane::runner
