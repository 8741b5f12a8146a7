/*
 * Pairs files with clients and their passwords, taken from a CSV table the user picks and from the
 * entries remembered in the vault. load() reads the table, merges in the vault's entries, matches
 * each requested path to a client and leaves the entries in SESSION, where later calls look them
 * up by client name to check, reveal or regenerate a password. Names are compared in the form
 * normalize() gives, whatever their case, accents or punctuation. Passwords are held in
 * secure::Buffer; the preview sent back leaves them out, while the exported table contains them.
 */
#include "clients/client_passwords.hpp"

#include "base/filesystem.hpp"
#include "base/text.hpp"
#include "clients/vault.hpp"
#include "pdf/security.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>

namespace quorvane::client_passwords {

using errors::AppError;
using errors::Code;
using errors::fail;

// The entries and table name left by the last load(), shared by the calls below. Each takes the
// lock through lock_or(Code::BUSY), so a lock broken by an exception is reported as BUSY from then
// on.
sync::Guarded<Session> SESSION;

std::string_view status_text(MatchStatus status) {
    switch (status) {
        case MatchStatus::found:
            return "found";
        case MatchStatus::ambiguous:
            return "ambiguous";
        case MatchStatus::missing:
            break;
    }
    return "missing";
}

// ---- windows-1252 -----------------------------------------------------------------------

// 0x80 to 0x9F; the five bytes the code page leaves undefined stand for themselves.
static constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Appends to `out` as UTF-8. Each byte is one character, so no input can fail: 0x80 becomes
// U+20AC, and 0xE9 stays U+00E9.
void decode(std::string_view bytes, secure::Buffer& out) {
    // Two bytes per character cover all but the few that need three, such as U+20AC; for those the
    // buffer may grow again.
    out.reserve(out.size() + bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        char32_t cp = b >= 0x80 && b <= 0x9F ? CP1252_HIGH[b - 0x80] : b;
        text::append_utf8(cp, out);
    }
}

// ---- normalisation ----------------------------------------------------------------------

static char fold(char32_t cp) {
    // Only lower-case letters are listed, so the caller must lower the case first. The result is a
    // single letter even for a ligature (U+00E6 gives 'a', U+0153 gives 'o'), and 0 means that the
    // character has no folded form.
    if (cp >= 0xE0 && cp <= 0xE6) return 'a';
    if (cp == 0xE7) return 'c';
    if (cp >= 0xE8 && cp <= 0xEB) return 'e';
    if (cp >= 0xEC && cp <= 0xEF) return 'i';
    if (cp == 0xF1) return 'n';
    if ((cp >= 0xF2 && cp <= 0xF6) || cp == 0x153) return 'o';
    if (cp >= 0xF9 && cp <= 0xFC) return 'u';
    if (cp == 0xFD || cp == 0xFF) return 'y';
    return 0;
}

static bool alphanumeric(char32_t cp) {
    if (cp < 0x80)
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    auto c = static_cast<UChar32>(cp);
    // Beyond ASCII, a letter of any script or any character of the number categories counts, so
    // names in other alphabets are kept rather than turned into spaces.
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

static void put_normalized(char32_t cp, std::string& out) {
    // Combining accents are dropped without a space, so "e" then U+0301 ends up as "e", just as
    // the single character U+00E9 does through fold().
    if (cp >= 0x300 && cp <= 0x36F) return;
    if (char f = fold(cp)) {
        out.push_back(f);
    } else if (alphanumeric(cp)) {
        text::append_utf8(cp, out);
    } else if (!out.empty() && out.back() != ' ') {
        // A run of other characters gives one space, and none at the start; normalize() removes
        // the one that may be left at the end. contains_words() relies on this single spacing.
        out.push_back(' ');
    }
}

// Gives the key by which names are compared: lower case, without accents, words parted by single
// spaces. "Facture_Élan-2024" becomes "facture elan 2024". The result is empty when the name holds
// no letter or digit. An ill-formed byte sequence becomes U+FFFD, which then acts as a separator.
std::string normalize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        char32_t cp = text::next_code_point(s, pos).value_or(text::REPLACEMENT);
        if (cp < 0x80) {
            put_normalized(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp, out);
            continue;
        }
        // The full mapping, which may give several code points (U+0130 gives i and U+0307).
        UChar src[2];
        int32_t src_len = 0;
        U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
        UChar dst[8];
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale selects the root rules, so the result does not depend on the user's
        // language.
        int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
        if (U_FAILURE(status)) {
            // If the full mapping fails, for instance because it does not fit in `dst`, the
            // one-to-one mapping is used instead.
            put_normalized(static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))), out);
            continue;
        }
        // A lead surrogate before a trail makes one code point; a lone one stays as it is.
        for (int32_t i = 0; i < n; ++i) {
            char32_t c = dst[i];
            if (U16_IS_LEAD(dst[i]) && i + 1 < n && U16_IS_TRAIL(dst[i + 1]))
                c = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(dst[i], dst[i + 1])), ++i;
            put_normalized(c, out);
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Both arguments must already be normalized. The added spaces make the search match whole words
// only: "martin" is found in "facture martin 2024" but not in "facture martinez". An empty name
// matches nothing, as it would otherwise be searched for as two spaces.
bool contains_words(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    std::string haystack = " " + std::string(text) + " ";
    std::string needle = " " + std::string(name) + " ";
    return haystack.find(needle) != std::string::npos;
}

// ---- matching ---------------------------------------------------------------------------

static std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name rather than an extension: "a.b.pdf" gives "a.b", but
    // ".csv" stays whole.
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

static bool has_long_word_in(std::string_view client, std::string_view stem) {
    std::size_t begin = 0;
    while (begin <= client.size()) {
        auto end = client.find(' ', begin);
        if (end == std::string_view::npos) end = client.size();
        auto word = client.substr(begin, end - begin);
        // The minimum is counted in code points, not bytes, so that short words such as "de" or
        // "sa" do not link a file to a client.
        if (text::code_points(word) >= 3 && contains_words(stem, word)) return true;
        begin = end + 1;
    }
    return false;
}

// Tries three steps, from the surest to the weakest: the file name given in the table, the
// client's whole name within the file's stem, then any long word of the client's name. The
// positions returned index `entries`, so they hold only while that vector is unchanged.
FileMatch match_file(std::string_view name, const std::vector<Entry>& entries) {
    std::string key = normalize(name);
    std::vector<std::size_t> by_file;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].file && normalize(*entries[i].file) == key) by_file.push_back(i);
    // A file named by several rows settles nothing here, and the client names are tried instead.
    if (by_file.size() == 1) return {MatchStatus::found, by_file};

    std::string stem = normalize(stem_of(name));
    std::vector<std::string> clients;
    clients.reserve(entries.size());
    for (const auto& e : entries) clients.push_back(normalize(e.client));

    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (contains_words(stem, clients[i])) whole.push_back(i);
    if (whole.size() == 1) return {MatchStatus::found, whole};
    if (!whole.empty()) {
        // With several whole names in the stem, the longest wins if it contains all the others.
        // For "dupont martin 2024", the clients "dupont" and "dupont martin" give "dupont martin".
        // The clients "dupont" and "martin" stay ambiguous, as neither contains the other.
        std::size_t best = whole.front();
        for (auto i : whole)
            if (clients[i].size() >= clients[best].size()) best = i;
        bool covers = std::all_of(whole.begin(), whole.end(), [&](std::size_t i) {
            return i == best || contains_words(clients[best], clients[i]);
        });
        if (covers) return {MatchStatus::found, {best}};
        return {MatchStatus::ambiguous, whole};
    }

    std::vector<std::size_t> parts;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (has_long_word_in(clients[i], stem)) parts.push_back(i);
    // A shared word alone is never enough to pick a client.
    if (!parts.empty()) return {MatchStatus::ambiguous, parts};
    return {MatchStatus::missing, {}};
}

// Normalizes both sides, so the caller may pass the name as it was displayed. The position is
// valid only while `entries` is unchanged, which for the session means while its lock is held.
Result<std::size_t> find(const std::vector<Entry>& entries, std::string_view name) {
    std::string key = normalize(name);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (normalize(entries[i].client) == key) return i;
    return fail(Code::CLIENT_UNKNOWN);
}

// On a shared name the table's entry wins and keeps its place; new vault entries follow in their
// own order. Names already added are compared too, so a client repeated in `remembered` comes in
// once.
std::vector<Entry> merge(std::vector<Entry> table, std::vector<Entry> remembered) {
    std::vector<std::string> names;
    names.reserve(table.size() + remembered.size());
    for (const auto& e : table) names.push_back(normalize(e.client));
    for (auto& e : remembered) {
        auto name = normalize(e.client);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        names.push_back(std::move(name));
        table.push_back(std::move(e));
    }
    return table;  // the vault entries left in `remembered` are wiped with it
}

// ---- the table reader -------------------------------------------------------------------

namespace {

// Counts in the first line only, as the passwords further down may hold any of these characters.
// "Nom;Mot de passe;Fichier" has two semicolons and no comma or tab, so ';' is chosen.
char choose_delimiter(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto semicolons = std::count(line.begin(), line.end(), ';');
    auto commas = std::count(line.begin(), line.end(), ',');
    auto tabs = std::count(line.begin(), line.end(), '\t');
    // On equal counts the later of semicolon, comma, tab wins.
    char best = ';';
    auto most = semicolons;
    if (commas >= most) best = ',', most = commas;
    if (tabs >= most) best = '\t';
    return best;
}

// Records of the table's CSV dialect, cells in wiped buffers.
class Reader {
  public:
    Reader(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    // False at the end; "CLIENT_TABLE_COLUMNS" for a quoted field that never closes, which
    // would otherwise swallow the rest of the table into one cell.
    Result<bool> next(std::vector<secure::Buffer>& cells) {
        // Destroying the previous record's cells wipes them, so a password does not outlive its
        // row here unless the caller copied it.
        cells.clear();
        while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
        // Blank lines were skipped just before, so a record returned has at least one cell and an
        // empty line is never one.
        if (pos_ >= text_.size()) return false;
        cells.emplace_back();
        bool field_start = true;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            // A quote opens a quoted field only as the first character; later in a plain cell it
            // is an ordinary character, so ab"c is read as it stands.
            if (field_start && c == '"') {
                ++pos_;
                if (!quoted(cells.back())) return fail(Code::CLIENT_TABLE_COLUMNS);
                // Text after the closing quote is appended to the same cell: "ab"c gives abc.
                field_start = false;
                continue;
            }
            field_start = false;
            if (c == delimiter_) {
                ++pos_;
                cells.emplace_back();
                field_start = true;
            } else if (c == '\r' || c == '\n') {
                ++pos_;
                // CR LF is taken as one line end; a lone CR or a lone LF ends the record as well.
                if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
                return true;
            } else {
                cells.back().push_back(c);
                ++pos_;
            }
        }
        // The last record needs no line end.
        return true;
    }

  private:
    // Starts just after the opening quote and leaves pos_ after the closing one. A doubled quote
    // stands for one, and delimiters and line ends are kept as text: "a"";b" gives a";b.
    bool quoted(secure::Buffer& cell) {
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c != '"') {
                cell.push_back(c);
            } else if (pos_ < text_.size() && text_[pos_] == '"') {
                cell.push_back('"');
                ++pos_;
            } else {
                return true;
            }
        }
        return false;
    }

    std::string_view text_;
    char delimiter_;
    std::size_t pos_ = 0;
};

// These lists are compared with normalized headers, so entries must be in that form: lower case,
// no accents, single spaces.
constexpr std::array<std::string_view, 5> CLIENT_HEADERS = {"nom", "name", "client", "clients",
                                                            "customer"};
constexpr std::array<std::string_view, 4> PASSWORD_HEADERS = {"mdp", "password", "passwords",
                                                              "mot de passe"};
constexpr std::array<std::string_view, 5> FILE_HEADERS = {"file", "fichier", "filename",
                                                          "file name", "nom du fichier"};

// The leftmost matching column wins, whatever the order of the accepted names.
template <std::size_t N>
std::optional<std::size_t> column(const std::vector<std::string>& header,
                                  const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (std::find(names.begin(), names.end(), header[i]) != names.end()) return i;
    return std::nullopt;
}

// A record shorter than the header gives an empty cell instead of an index out of range.
std::string_view cell(const std::vector<secure::Buffer>& cells, std::size_t i) {
    return i < cells.size() ? cells[i].view() : std::string_view();
}

Result<std::vector<Entry>> parse_text(std::string_view text) {
    Reader reader(text, choose_delimiter(text));
    std::vector<secure::Buffer> cells;
    auto more = reader.next(cells);
    if (!more) return fail(more.error());

    std::vector<std::string> header;
    for (const auto& c : cells) header.push_back(normalize(text::trim(c.view())));
    auto client_col = column(header, CLIENT_HEADERS);
    auto password_col = column(header, PASSWORD_HEADERS);
    auto file_col = column(header, FILE_HEADERS);
    // An empty table also ends here, since its header has no columns.
    if (!client_col || !password_col) return fail(Code::CLIENT_TABLE_COLUMNS);

    // Slots in reading order; a repeated client retires its earlier slot.
    std::vector<Entry> slots;
    std::vector<bool> live;
    std::unordered_map<std::string, std::size_t> by_name;
    std::size_t count = 0;
    for (;;) {
        more = reader.next(cells);
        if (!more) return fail(more.error());
        if (!*more) break;
        auto client = text::trim(cell(cells, *client_col));
        if (client.empty()) continue;
        if (client.size() > MAX_CLIENT_BYTES) return fail(Code::CLIENT_TABLE_COLUMNS);
        auto key = normalize(client);
        // The last row of a repeated client wins and takes its later place in the order. The
        // earlier slot is only marked, as removing it would shift the positions held in by_name,
        // but its password is wiped at once.
        if (auto it = by_name.find(key); it != by_name.end()) {
            live[it->second] = false;
            slots[it->second].password = secure::Buffer();
            --count;
        }
        // Counts live clients, not rows, and comes after the decrement, so a repeated client is
        // still accepted when the table is full.
        if (count == MAX_CLIENTS) return fail(Code::CLIENT_TABLE_SIZE);
        Entry entry;
        entry.client = std::string(client);
        // The password is not trimmed, unlike the client and file cells: spaces at its ends are
        // part of it.
        entry.password = secure::Buffer(cell(cells, *password_col));
        if (file_col) {
            auto file = text::trim(cell(cells, *file_col));
            if (!file.empty()) entry.file = std::string(file);
        }
        by_name[std::move(key)] = slots.size();
        slots.push_back(std::move(entry));
        live.push_back(true);
        ++count;
    }
    if (count == 0) return fail(Code::CLIENT_TABLE_EMPTY);
    std::vector<Entry> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (live[i]) entries.push_back(std::move(slots[i]));
    return entries;
}

}  // namespace

// Accepts UTF-8 with or without a byte order mark, and otherwise reads all the bytes as
// windows-1252. A single ill-formed sequence decides for the whole table: "é" stored as E9 before
// a ';' is not UTF-8, so decode() turns it into U+00E9.
Result<std::vector<Entry>> parse_table(std::string_view bytes) {
    if (bytes.size() > MAX_TABLE_BYTES) return fail(Code::CLIENT_TABLE_SIZE);
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (text::valid_utf8(bytes)) return parse_text(bytes);
    secure::Buffer decoded;  // wiped on every way out
    decode(bytes, decoded);
    return parse_text(decoded.view());
}

static bool table_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".csv" || ext == ".txt";
}

Result<Table> read_table(const fs::path& path) {
    // The extension is checked before the file is opened, in either case of its ASCII letters.
    if (!table_extension(path)) return fail(AppError(Code::CLIENT_TABLE_FORMAT).for_file(path));
    // Non-blocking, so that opening a pipe with no writer does not wait.
    filesystem::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) return fail(errors::last_io_error());
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the checks concern the very file that
    // is read below.
    if (::fstat(file.get(), &st) != 0) return fail(errors::last_io_error());
    if (!S_ISREG(st.st_mode)) return fail(AppError(Code::CLIENT_TABLE_FORMAT).for_file(path));
    if (static_cast<std::uintmax_t>(st.st_size) > MAX_TABLE_BYTES)
        return fail(Code::CLIENT_TABLE_SIZE);

    secure::Buffer bytes;
    // Room for the whole file at its present size, so that the buffer need not grow and copy the
    // passwords again.
    bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char chunk[16384];
    while (bytes.size() <= MAX_TABLE_BYTES) {
        // Reads at most one byte past the limit. The size seen by fstat may be out of date if the
        // file is still growing, and that extra byte is what reveals it after the loop.
        std::size_t want = std::min(sizeof chunk, MAX_TABLE_BYTES + 1 - bytes.size());
        ssize_t n = ::read(file.get(), chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the cleanse, so that no later call can change errno.
            int e = errno;
            OPENSSL_cleanse(chunk, sizeof chunk);
            return fail(errors::io_error(e));
        }
        if (n == 0) break;
        bytes.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    }
    OPENSSL_cleanse(chunk, sizeof chunk);
    if (bytes.size() > MAX_TABLE_BYTES) return fail(Code::CLIENT_TABLE_SIZE);

    auto entries = parse_table(bytes.view());
    if (!entries) return fail(std::move(entries.error()).for_file(path));
    return Table{std::move(*entries), filesystem::file_name(path)};
}

// ---- written files ----------------------------------------------------------------------

static constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Quotes the cell whatever it holds and doubles the quotes inside: a"b gives "a""b", and =1+1
// gives "'=1+1".
static void recap_cell(std::string_view cell, std::string& out) {
    out.push_back('"');
    // A leading sign or at sign would make a spreadsheet evaluate the cell.
    if (!cell.empty() && (cell[0] == '-' || cell[0] == '=' || cell[0] == '+' || cell[0] == '@'))
        out.push_back('\'');
    for (char c : cell) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string recap(std::string_view header,
                  const std::vector<std::pair<std::string, std::string>>& rows) {
    // The byte order mark lets a spreadsheet recognise the file as UTF-8. The header is written as
    // given, so it must already be a line of cells parted by ';', like the rows.
    std::string out(BOM);
    out.append(header);
    out.push_back('\n');
    for (const auto& [first, second] : rows) {
        recap_cell(first, out);
        out.push_back(';');
        recap_cell(second, out);
        out.push_back('\n');
    }
    return out;
}

static std::string_view trim_end(std::string_view s) {
    auto trimmed = text::trim(s);
    if (trimmed.empty()) return {};
    // trim() returns a view into `s`, so the pointer difference counts the leading spaces, which
    // are kept. For "  ab " it is 2, and adding the trimmed length 2 leaves "  ab".
    return s.substr(0, static_cast<std::size_t>(trimmed.data() - s.data()) + trimmed.size());
}

static void csv_record(const std::vector<std::string_view>& cells, char delimiter,
                       secure::Buffer& out) {
    if (cells.size() == 1 && cells[0].empty()) {
        // Written as a pair of quotes, because Reader would skip an empty line instead of
        // returning a record.
        out.append("\"\"\n");
        return;
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out.push_back(delimiter);
        auto c = cells[i];
        // Quotes only when the cell holds the delimiter, a quote or a line end. No apostrophe is
        // added as in recap_cell(), since it would become part of the password when the table is
        // read back.
        bool quote = c.find_first_of(std::string{delimiter, '"', '\r', '\n'}) != c.npos;
        if (!quote) {
            out.append(c);
            continue;
        }
        out.push_back('"');
        for (char ch : c) {
            if (ch == '"') out.push_back('"');
            out.push_back(ch);
        }
        out.push_back('"');
    }
    out.push_back('\n');
}

// The header decides the delimiter for the whole file. The columns are fixed as client, password
// and file, so the header must name them in that order. The result holds passwords in clear, hence
// the secure::Buffer.
Result<secure::Buffer> export_table(const std::vector<Entry>& entries, std::string_view header) {
    char delimiter = header.find(';') != header.npos ? ';' : ',';
    secure::Buffer out;
    out.append(BOM);
    std::vector<std::string_view> cells;
    // A line end left on the header would otherwise become part of its last cell and force quotes
    // around it.
    auto head = trim_end(header);
    for (std::size_t begin = 0;;) {
        auto end = head.find(delimiter, begin);
        cells.push_back(head.substr(begin, end == head.npos ? head.npos : end - begin));
        if (end == head.npos) break;
        begin = end + 1;
    }
    csv_record(cells, delimiter, out);
    for (const auto& e : entries) {
        // An entry that is only remembered stays in the vault; one given a new password in this
        // session is written out.
        if (e.remembered && !e.generated) continue;
        csv_record({e.client, e.password.view(), e.file ? std::string_view(*e.file) : ""},
                   delimiter, out);
    }
    return out;
}

std::string template_text(const locale::Dialogs& texts) {
    return std::string(BOM) + texts.client_template;
}

// The name up to its last dot, unless that dot is its first character.
static std::string name_stem(std::string_view name) {
    return std::string(stem_of(name));
}

std::string export_name(const std::optional<std::string>& table, const locale::Dialogs& texts) {
    std::string stem = table ? name_stem(*table) : "";
    // Without a loaded table the template's name is the base. With "clients.csv" loaded, the stem
    // is "clients", followed by a dash, the translated suffix and ".csv".
    if (stem.empty()) stem = name_stem(texts.client_template_name);
    return filesystem::fitted_name("", stem, "-" + texts.client_export_suffix + ".csv");
}

fs::path forced_csv(const fs::path& chosen) {
    return filesystem::extension(chosen, "csv");
}

// The bytes go to a temporary file, which is closed before the commit puts it at `path`. Each step
// returns on failure, so the commit is reached only after a complete write.
Status write_file(const fs::path& path, std::string_view bytes) {
    auto temp = filesystem::temporary(path);
    if (!temp) return fail(temp.error());
    QVN_TRY(temp->write(bytes));  // a failure removes the temporary file with `temp`
    auto closed = filesystem::finish_writing(std::move(*temp));
    if (!closed) return fail(closed.error());
    return filesystem::commit_closed(std::move(*closed), path, filesystem::Overwrite::replace);
}

// ---- the loaded table -------------------------------------------------------------------

void to_json(nlohmann::ordered_json& out, const ClientInfo& info) {
    out = nlohmann::ordered_json::object();
    out["name"] = info.name;
    out["weak"] = info.weak;
    out["remembered"] = info.remembered;
    out["generated"] = info.generated;
}

void to_json(nlohmann::ordered_json& out, const RowPreview& row) {
    out = nlohmann::ordered_json::object();
    out["path"] = row.path;
    out["name"] = row.name;
    out["status"] = status_text(row.status);
    // The key is written even without a client, as null, so the reader of the reply finds the same
    // keys in each row.
    out["client"] = row.client ? nlohmann::ordered_json(*row.client) : nullptr;
    out["candidates"] = row.candidates;
    out["refused"] = row.refused;
}

void to_json(nlohmann::ordered_json& out, const Preview& preview) {
    out = nlohmann::ordered_json::object();
    out["table"] = preview.table ? nlohmann::ordered_json(*preview.table) : nullptr;
    out["clients"] = preview.clients;
    out["rows"] = preview.rows;
}

static bool ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Draws whole passwords until one starts with an ASCII letter or digit. A leading '=', '+', '-' or
// '@' would make a spreadsheet evaluate the cell, and the export writes passwords unchanged.
// Drawing again, rather than replacing the first character, leaves the rest of the password as
// generated.
Result<secure::Buffer> spreadsheet_safe_password() {
    for (;;) {
        auto password = security::generate(20);
        if (!password) return fail(password.error());
        if (ascii_alphanumeric(password->view()[0])) return std::move(*password);
    }
}

static Preview preview_of(const std::vector<Entry>& entries, std::optional<std::string> table,
                          const LoadRequest& request, const pdf::Engine& engine) {
    Preview preview;
    preview.table = std::move(table);
    // The password itself is not copied into the preview, only whether validate_password() turns
    // it down.
    for (const auto& e : entries)
        preview.clients.push_back(
            {e.client, !security::validate_password(e.password.view()), e.remembered, e.generated});
    for (const auto& path : request.paths) {
        RowPreview row;
        row.path = path;
        row.name = filesystem::file_name(path);
        auto match = match_file(row.name, entries);
        row.status = match.status;
        if (match.status == MatchStatus::found) {
            const auto& entry = entries[match.positions.front()];
            row.client = entry.client;
            if (request.unlock) {
                auto checked = engine.check(path, entry.password.view());
                // Only a wrong password counts as refused; a file that cannot be checked for
                // another reason leaves the flag unset here.
                row.refused = !checked && checked.error().code == Code::WRONG_PASSWORD;
            }
        } else if (match.status == MatchStatus::ambiguous) {
            for (auto i : match.positions) row.candidates.push_back(entries[i].client);
        }
        preview.rows.push_back(std::move(row));
    }
    return preview;
}

// With a source, its table replaces the one in the session; without one, the session's entries are
// used again for the new paths. The vault's entries are merged in either way.
Result<Preview> load(const LoadRequest& request, const std::optional<fs::path>& source,
                     const pdf::Engine& engine, const vault::Home& vault) {
    if (request.paths.empty() || request.paths.size() > MAX_PATHS) return fail(Code::PAGE_RANGE);

    std::optional<Table> table;
    if (source) {
        auto read = read_table(*source);
        if (!read) return fail(read.error());
        table = std::move(*read);
    }

    // Read before the session is touched, so that a failure of the table or the vault leaves the
    // loaded entries in place.
    auto remembered = vault::client_entries(vault);
    if (!remembered) return fail(remembered.error());

    std::vector<Entry> entries;
    std::optional<std::string> name;
    if (table) {
        entries = std::move(table->entries);
        name = std::move(table->name);
    } else {
        auto session = SESSION.lock_or(Code::BUSY);
        if (!session) return fail(session.error());
        // Moved out so that the lock is not held while preview_of() checks files, which may be
        // slow. The session has no entries until the end of this function puts them back.
        entries = std::exchange((*session)->entries, {});
        name = std::exchange((*session)->table, std::nullopt);
        // Unchanged vault entries are read again from the vault just now.
        std::erase_if(entries, [](const Entry& e) { return e.remembered && !e.generated; });
    }
    // The session's entries come first, so a password newly generated for a remembered client wins
    // over the vault's older one.
    entries = merge(std::move(entries), std::move(*remembered));
    // Matched after the merge, so that clients known only to the vault are candidates too.
    auto preview = preview_of(entries, name, request, engine);

    auto session = SESSION.lock_or(Code::BUSY);
    if (!session) return fail(session.error());
    (*session)->entries = std::move(entries);
    (*session)->table = std::move(name);
    return preview;
}

Result<bool> client_passwords_check(const std::string& path, const std::string& client,
                                    const pdf::Engine& engine) {
    auto info = engine.inspect(path);
    if (!info) return fail(info.error());
    if (!info->is_protected) return fail(Code::NOT_PROTECTED);
    // A copy, so that the lock can be released before the engine opens the file; it is wiped on
    // return.
    secure::Buffer password;
    {
        auto session = SESSION.lock_or(Code::BUSY);
        if (!session) return fail(session.error());
        auto found = find((*session)->entries, client);
        if (!found) return fail(found.error());
        password = (*session)->entries[*found].password;
    }
    auto checked = engine.check(path, password.view());
    // False only when the engine reports a wrong password; any other failure of the check still
    // gives true.
    return checked || checked.error().code != Code::WRONG_PASSWORD;
}

Status client_passwords_clear() {
    // Replacing the session destroys its entries, whose buffers wipe the passwords. The vault is
    // not touched.
    auto session = SESSION.lock_or(Code::BUSY);
    if (!session) return fail(session.error());
    **session = Session{};
    return {};
}

Result<secure::Buffer> client_passwords_reveal(const std::string& client) {
    auto session = SESSION.lock_or(Code::BUSY);
    if (!session) return fail(session.error());
    auto found = find((*session)->entries, client);
    if (!found) return fail(found.error());
    // Returns a copy, made while the lock is still held; the session keeps its own.
    return (*session)->entries[*found].password;
}

Status client_passwords_generate(const std::string& client) {
    auto session = SESSION.lock_or(Code::BUSY);
    if (!session) return fail(session.error());
    auto found = find((*session)->entries, client);
    if (!found) return fail(found.error());
    // Drawn before the entry is changed, so that a failure leaves the old password in place.
    auto password = spreadsheet_safe_password();
    if (!password) return fail(password.error());
    auto& entry = (*session)->entries[*found];
    entry.password = std::move(*password);
    // This flag makes load() keep the entry and export_table() write it, even for a remembered
    // client. The new password exists only in the session until it is exported or saved elsewhere.
    entry.generated = true;
    return {};
}

}  // namespace quorvane::client_passwords
