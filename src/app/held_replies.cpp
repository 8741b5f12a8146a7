/*
 * Keeps long texts in memory until the page collects them by token, and wipes their bytes
 * afterwards. HeldReplies::keep cuts a text into slices that share one string and stores each
 * under its own token; take removes an entry, and HeldBody serves its text to a reader. The
 * entries are reached only under lock_.
 */
#include "app/held_replies.hpp"

#include "base/secure.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace quorvane::app {

HeldReplies::HeldReplies(QStringList initiators, Clock clock)
    : initiators_(std::move(initiators)), clock_(std::move(clock)) {}

namespace {
// The memory of a held text: wiped, all of it, when its last holder goes.
std::shared_ptr<std::string> shared_text(std::string* text) {
    return std::shared_ptr<std::string>(text, [](std::string* t) {
        secure::wipe(*t);
        delete t;
    });
}
}  // namespace

// Made in place: a temporary string moved in would leave a short text's characters behind.
HeldText::HeldText(std::string_view text)
    : text_(shared_text(new std::string(text))), size_(text.size()) {}

// text_ is declared before size_ and so initialised first: the size is read from the string
// already moved in.
HeldText::HeldText(std::string&& text)
    : text_(shared_text(new std::string(std::move(text)))), size_(text_->size()) {}

HeldText& HeldText::operator=(HeldText&& other) noexcept {
    if (this != &other) {
        // Wipes the old bytes while they can still be reached; after the next line this holder has
        // lost them.
        clear();
        // The source is left without a pointer, so its size() reports 0 although its size_ keeps
        // the old number.
        text_ = std::move(other.text_);
        offset_ = other.offset_;
        size_ = other.size_;
    }
    return *this;
}

HeldText HeldText::slice(std::size_t offset, std::size_t size) const {
    HeldText part;
    if (!text_ || offset > size_) return part;
    part.text_ = text_;
    // Offsets count from this slice, not from the shared string: offset 10 in a slice that starts
    // at 100 is byte 110.
    part.offset_ = offset_ + offset;
    part.size_ = std::min(size, size_ - offset);
    return part;
}

void HeldText::clear() noexcept {
    // Only this slice's range is cleared, as other slices of the same string may still be waiting
    // to be fetched. Unlike memset, explicit_bzero is not dropped when nothing reads the memory
    // again.
    if (text_ && size_ > 0) ::explicit_bzero(text_->data() + offset_, size_);
    text_.reset();
    size_ = 0;
}

std::vector<std::size_t> slice_starts(std::string_view text, std::size_t count) {
    std::vector<std::size_t> starts{0};
    if (count < 2) return starts;
    for (std::size_t i = 1; i < count; ++i) {
        // Ten bytes in four slices are cut at 2, 5 and 7.
        std::size_t cut = text.size() * i / count;
        // A UTF-8 continuation byte (10xxxxxx) goes with the character before it.
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
        // Keeps the starts strictly rising and inside the text. A single three-byte character with
        // a count of 2 is first cut at 1, moves on to 3, its end, and so stays one slice.
        if (cut > starts.back() && cut < text.size()) starts.push_back(cut);
    }
    return starts;
}

std::optional<std::string> HeldReplies::hold(std::string_view text) {
    return keep(HeldText(text));
}

std::optional<std::string> HeldReplies::hold_sliced(std::string&& text) {
    return keep(HeldText(std::move(text)));
}

std::optional<std::string> HeldReplies::new_token() const {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0xf]);
    }
    return token;
}

std::optional<std::string> HeldReplies::keep(HeldText whole) {
    // The division rounds down: 12 MB gives 2 slices, 60 MB gives 12, limited to 4, and a short
    // text gives 0, raised to 1.
    const std::size_t count = std::clamp<std::size_t>(whole.size() / SLICE, 1, MAX_SLICES);
    std::vector<std::size_t> starts = slice_starts(whole.view(), count);
    std::vector<std::pair<std::string, HeldText>> slices;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] : whole.size();
        auto token = new_token();
        if (!token) return std::nullopt;  // `whole` and the slices made so far wipe it all
        slices.emplace_back(std::move(*token), whole.slice(starts[i], end - starts[i]));
    }
    // The slices alone hold the text from here.
    whole.let_go();
    std::string tokens;
    // One deadline for all slices of a text, taken once every token has been made.
    const auto until = clock_() + LIFETIME;
    std::lock_guard guard(lock_);
    for (auto& [token, slice] : slices) {
        if (!tokens.empty()) tokens.push_back(',');
        tokens += token;
        entries_.insert_or_assign(token, Entry{std::move(slice), until});
    }
    return tokens;
}

std::optional<HeldText> HeldReplies::take(std::string_view token, const QUrl& initiator) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(std::string(token));
    if (found == entries_.end()) return std::nullopt;
    // The entry leaves the map before the checks below, so a refused request spends its token too,
    // and the local entry wipes the text on return.
    Entry entry = std::move(found->second);
    entries_.erase(found);
    const bool own = !initiator.isEmpty() && initiators_.contains(initiator.toString());
    if (!own || entry.until <= clock_()) return std::nullopt;
    return std::move(entry.text);
}

void HeldReplies::drop_expired() {
    std::lock_guard guard(lock_);
    const auto now = clock_();
    std::erase_if(entries_, [now](const auto& item) { return item.second.until <= now; });
}

std::size_t HeldReplies::held() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

// size_ keeps the full length, because text_ reports 0 once it has been wiped.
HeldBody::HeldBody(HeldText text, QObject* parent)
    : QIODevice(parent), text_(std::move(text)), size_(static_cast<qint64>(text_.size())) {
    // Unbuffered: the device keeps no copy of its own of what it hands out.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

HeldBody::~HeldBody() {
    text_.clear();
}

void HeldBody::close() {
    text_.clear();
    QIODevice::close();
}

qint64 HeldBody::size() const {
    return size_;
}

qint64 HeldBody::readData(char* data, qint64 max) {
    const qint64 at = pos();
    // Gives 0 at the end, but -1 when the text was wiped before the reader had got that far.
    if (at >= static_cast<qint64>(text_.size())) return text_.empty() && at < size_ ? -1 : 0;
    const qint64 n = std::min(max, static_cast<qint64>(text_.size()) - at);
    std::memcpy(data, text_.data() + at, static_cast<std::size_t>(n));
    if (at + n == size_) text_.clear();  // served whole: nothing is read twice
    return n;
}

}  // namespace quorvane::app
