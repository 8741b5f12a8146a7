#include "app/held_replies.hpp"

#include "base/secure.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace quorvane::app {

HeldReplies::HeldReplies(QStringList initiators, Clock clock)
    : initiators_(std::move(initiators)), clock_(std::move(clock)) {}

HeldText& HeldText::operator=(HeldText&& other) noexcept {
    if (this != &other) {
        clear();
        text_ = std::move(other.text_);
    }
    return *this;
}

void HeldText::clear() noexcept {
    if (text_) secure::wipe(*text_);
    text_.reset();
}

std::optional<std::string> HeldReplies::hold(std::string_view text) {
    return keep(HeldText(text));
}

std::optional<std::string> HeldReplies::hold_moved(std::string&& text) {
    return keep(HeldText(std::move(text)));
}

std::optional<std::string> HeldReplies::keep(HeldText text) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : random) {
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0xf]);
    }
    Entry entry{std::move(text), clock_() + LIFETIME};
    std::lock_guard guard(lock_);
    entries_.insert_or_assign(token, std::move(entry));
    return token;
}

std::optional<HeldText> HeldReplies::take(std::string_view token, const QUrl& initiator) {
    std::lock_guard guard(lock_);
    auto found = entries_.find(std::string(token));
    if (found == entries_.end()) return std::nullopt;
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
    if (at >= static_cast<qint64>(text_.size())) return text_.empty() && at < size_ ? -1 : 0;
    const qint64 n = std::min(max, static_cast<qint64>(text_.size()) - at);
    std::memcpy(data, text_.data() + at, static_cast<std::size_t>(n));
    if (at + n == size_) text_.clear();  // served whole: nothing is read twice
    return n;
}

}  // namespace quorvane::app
