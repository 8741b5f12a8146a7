/*
 * Turns failures into one error type and that type into text or JSON. Operating-system errors
 * enter through the io_error functions, which map numbers to codes, and callers may then add a
 * file or field. The stream operators, to_json and json_text all take the code's text from name(),
 * so it reads alike in each of them.
 */
#include "base/errors.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ostream>

namespace quorvane::errors {

std::string_view name(Code code) noexcept {
    switch (code) {
// The macro writes one case per listed code, so a code added to the list gets its name without a
// change here: NOT_FOUND returns "NOT_FOUND".
#define QUORVANE_NAME(n) \
    case Code::n:        \
        return #n;
        QUORVANE_ERROR_CODES(QUORVANE_NAME)
#undef QUORVANE_NAME
    }
    // Reached only by a value outside the enumeration.
    return "PROCESS";
}

std::ostream& operator<<(std::ostream& out, Code code) {
    return out << name(code);
}

std::ostream& operator<<(std::ostream& out, const AppError& error) {
    out << name(error.code);
    if (error.file) out << " (" << *error.file << ")";
    // One of the two is enough to print the pair; a field "client" without a character reads "
    // [client: ]".
    if (error.field || error.character)
        out << " [" << error.field.value_or("") << ": " << error.character.value_or("") << "]";
    if (error.page) out << " (page " << *error.page << ")";
    return out;
}

static std::optional<std::string> file_name_of(const std::filesystem::path& path) {
    auto last = path.filename();
    // A path that ends in a slash has no last part, so the error stays without a file name.
    if (last.empty()) return std::nullopt;
    return text::lossy_utf8(last.native());
}

// Works on a copy through the overload below, which keeps the first-name-wins rule in one place.
AppError AppError::for_file(const std::filesystem::path& path) const& {
    AppError copy = *this;
    return std::move(copy).for_file(path);
}

AppError AppError::for_file(const std::filesystem::path& path) && {
    if (!file) file = file_name_of(path);
    return std::move(*this);
}

AppError AppError::in_field(std::string_view name) && {
    if (!field) field = std::string(name);
    return std::move(*this);
}

AppError refused(Code code, char32_t character) {
    AppError error(code);
    error.character.emplace();
    text::append_utf8(character, *error.character);
    return error;
}

AppError io_error(int e) {
    switch (e) {
        case ENOENT:
            return Code::NOT_FOUND;
        case EACCES:
        case EPERM:
            return Code::ACCESS;
        case EEXIST:
            return Code::EXISTS;
        case ENOSPC:
            return Code::DISK_FULL;
        case ENAMETOOLONG:
            return Code::NAME_TOO_LONG;
        // Numbers without a kind of their own, such as EIO, become WRITE.
        default:
            return Code::WRITE;
    }
}

AppError io_error(const std::error_code& ec) {
    // Only in these two categories is the value an errno; a 2 from some other category must not
    // turn into NOT_FOUND.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return io_error(ec.value());
    return Code::WRITE;
}

// Call it straight after the failed call, before anything else can change errno.
AppError last_io_error() {
    return io_error(errno);
}

void to_json(nlohmann::ordered_json& out, const AppError& error) {
    // Drops whatever `out` held. The ordered type keeps the members as inserted, so "code" comes
    // first.
    out = nlohmann::ordered_json::object();
    out["code"] = std::string(name(error.code));
    if (error.file) out["file"] = *error.file;
    if (error.field) out["field"] = *error.field;
    if (error.character) out["character"] = *error.character;
    if (error.page) out["page"] = *error.page;
    if (error.reason) out["reason"] = *error.reason;
}

std::string json_text(const AppError& error) {
    try {
        nlohmann::ordered_json j;
        to_json(j, error);
        return j.dump();
    } catch (const std::exception& e) {
        // dump() throws on text that is not valid UTF-8; the reply is then a JSON string with the
        // message, not an object.
        return nlohmann::json(std::string(e.what())).dump();
    }
}

}  // namespace quorvane::errors
