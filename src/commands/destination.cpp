#include "commands/destination.hpp"

#include "base/filesystem.hpp"
#include "base/locale.hpp"
#include "base/text.hpp"
#include "commands/library.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace quorvane::commands {

// Marks that reorder what follows them: a name holding them shows another name than its own.
static constexpr bool is_bidi_control(char32_t cp) noexcept {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// A name handed over with the file can hold control characters (a newline, a tab), which no
// path the program writes may hold, and bidirectional ones: the suggestion goes without them,
// the rest as it was. With nothing left before its extension it would name a hidden file
// (".pdf_protected.pdf"): it becomes "document" with that extension.
static std::string without_controls(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        auto cp = text::next_code_point(name, pos);
        if (!cp)
            text::append_utf8(text::REPLACEMENT, out);
        else if (!text::is_control(*cp) && !is_bidi_control(*cp))
            text::append_utf8(*cp, out);
    }
    if (out.find_last_of('.') == 0 || out.empty()) out.insert(0, "document");
    return out;
}

errors::Result<std::optional<Destination>> destination(platform::Dialogs& dialogs,
                                                       const std::filesystem::path& source,
                                                       std::string_view suffix,
                                                       std::string_view extension) {
    // A copy the program keeps is offered under the name it came with, not its own.
    const auto received = received_name(source);
    const std::filesystem::path named = received ? std::filesystem::path(*received) : source;
    const std::string suggestion =
        filesystem::proposed_name(without_controls(named.filename().native()), suffix);
    const platform::FileFilter filter{std::string(extension), {std::string(extension)}};
    for (;;) {
        // Read afresh each turn: a change of language shows at the next dialog.
        auto texts = locale::dialogs();
        auto chosen = dialogs.save_file(texts.destination_title, suggestion, filter);
        if (!chosen) return std::nullopt;
        auto path = filesystem::extension(*chosen, extension);
        QVN_TRY(filesystem::ensure_destination(source, path));

        // A dangling link counts as something that would be replaced.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return Destination{path, filesystem::Overwrite::refuse};
            return errors::fail(errors::last_io_error());
        }

        switch (dialogs.ask(texts.replace_title, texts.replace_body)) {
            case platform::Answer::yes:
                return Destination{path, filesystem::Overwrite::replace};
            case platform::Answer::no:
                continue;
            default:
                return std::nullopt;
        }
    }
}

}  // namespace quorvane::commands
