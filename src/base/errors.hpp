#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::errors {

// Every failure the back end reports; the interface turns the code into a sentence.
#define QUORVANE_ERROR_CODES(X) \
    X(NOT_FOUND)                \
    X(ACCESS)                   \
    X(EXISTS)                   \
    X(DISK_FULL)                \
    X(WRITE)                    \
    X(PATH)                     \
    X(SAME_FILE)                \
    X(ENGINE)                   \
    X(PROCESS)                  \
    X(WRONG_PASSWORD)           \
    X(DAMAGED_PDF)              \
    X(INVALID_PDF)              \
    X(VERIFY)                   \
    X(CHANGED)                  \
    X(PAGE_RANGE)               \
    X(ALREADY_PROTECTED)        \
    X(NOT_PROTECTED)            \
    X(PASSWORD_FORMAT)          \
    X(PASSWORD_POLICY)          \
    X(RANDOM)                   \
    X(PDF_TOO_LARGE)            \
    X(PREVIEW_TOO_LARGE)        \
    X(FILL_PAGES_CHANGED)       \
    X(MARK_TEXT)                \
    X(MARK_OPTIONS)             \
    X(DOCUMENT_TEXT)            \
    X(DOCUMENT_OPTIONS)         \
    X(OCR_UNAVAILABLE)          \
    X(OCR_LANGUAGE)             \
    X(OCR_FAILED)               \
    X(CANCELLED)                \
    X(BUSY)                     \
    X(EXPIRED)                  \
    X(BACKUP_LOCATION)          \
    X(CLIPBOARD)                \
    X(MOBILE)                   \
    X(CLIENT_TABLE_SIZE)        \
    X(CLIENT_TABLE_COLUMNS)     \
    X(CLIENT_TABLE_EMPTY)       \
    X(CLIENT_TABLE_FORMAT)      \
    X(CLIENT_UNKNOWN)           \
    X(VAULT)                    \
    X(SECURE_STORAGE)           \
    X(DOSSIER_SIZE_LIMIT)       \
    X(NAME_TOO_LONG)            \
    X(UNREADABLE_PAGE)          \
    X(IO)

enum class Code {
#define QUORVANE_ENUM(name) name,
    QUORVANE_ERROR_CODES(QUORVANE_ENUM)
#undef QUORVANE_ENUM
};

std::string_view name(Code code) noexcept;
std::ostream& operator<<(std::ostream& out, Code code);

struct AppError {
    Code code;
    std::optional<std::string> file;
    // A text refused for a character it holds: which text (a field name such as "client")
    // and the first such character, as UTF-8.
    std::optional<std::string> field;
    std::optional<std::string> character;
    // The page of the document that could not be read, counted from 1.
    std::optional<std::uint32_t> page;
    // Why a limit was met, where one code covers limits of different kinds ("complex": a
    // document that would cost far more to read than its size suggests).
    std::optional<std::string> reason;

    AppError(Code c) : code(c) {}  // NOLINT: a code alone is an error
    AppError(Code c, std::string f) : code(c), file(std::move(f)) {}

    // Names the file only when no file is named yet, so the first failing file wins.
    AppError for_file(const std::filesystem::path& path) const&;
    AppError for_file(const std::filesystem::path& path) &&;
    // Names the field only when none is named yet: the innermost caller knows best.
    AppError in_field(std::string_view name) &&;

    bool operator==(const AppError&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AppError& error);

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(Code code) {
    return std::unexpected<AppError>(code);
}
inline std::unexpected<AppError> fail(AppError error) {
    return std::unexpected<AppError>(std::move(error));
}

// A text refused because of `character`, which the caller may then place in a field.
AppError refused(Code code, char32_t character);

// Operating-system error numbers and error codes map by kind.
AppError io_error(int errno_value);
AppError io_error(const std::error_code& ec);
// Shorthand for the current errno.
AppError last_io_error();

// The error reply of a command: {"code": ...} with "file", "field" and "character" only
// when they are named.
void to_json(nlohmann::ordered_json& out, const AppError& error);
std::string json_text(const AppError& error);

}  // namespace quorvane::errors

// Propagates a failure of an expression returning Result/Status.
#define QVN_TRY(expr)                                                            \
    do {                                                                         \
        auto&& qvn_try_result_ = (expr);                                         \
        if (!qvn_try_result_) return ::std::unexpected(qvn_try_result_.error()); \
    } while (0)
