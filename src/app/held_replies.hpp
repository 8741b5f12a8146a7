#pragma once

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::app {

// A held text, or a slice of one, wiped when it goes. A long reply's own string is moved in
// rather than copied: each fresh copy of a 60 MB text costs as much as the rest of its way to
// the page. The slices of one text share its memory; each wipes its own bytes when cleared, and
// the last one to go wipes whatever is left.
class HeldText {
  public:
    HeldText() = default;
    explicit HeldText(std::string_view text);
    // For the long texts the bridge holds: a short one would leave its characters behind in
    // the moved-from string.
    explicit HeldText(std::string&& text);
    HeldText(HeldText&&) noexcept = default;
    HeldText& operator=(HeldText&& other) noexcept;
    ~HeldText() { clear(); }

    const char* data() const noexcept { return text_ ? text_->data() + offset_ : ""; }
    std::size_t size() const noexcept { return text_ ? size_ : 0; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    // Another holder of `size` bytes from `offset` of this text, sharing its memory.
    HeldText slice(std::size_t offset, std::size_t size) const;
    // Wipes the text (this slice's bytes) and gives its memory back.
    void clear() noexcept;

  private:
    friend class HeldReplies;
    // Lets go without wiping: for a holder whose slices hold the text from now on.
    void let_go() noexcept { text_.reset(); }

    std::shared_ptr<std::string> text_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

// Where a text of `size` bytes is cut into `count` slices of about equal size: the offsets of
// the slices' starts, the first 0. A cut never falls inside a UTF-8 sequence, so each slice
// decodes on its own; slices that would be empty are left out.
std::vector<std::size_t> slice_starts(std::string_view text, std::size_t count);

// Replies and events too large for the web channel wait here until the page fetches them
// from the application's scheme by their token. A token is 128 random bits, good for one
// fetch by the page's own origin; one not fetched within a minute is dropped. The bytes may
// hold passwords: they are wiped when served or dropped.
class HeldReplies {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Larger texts than this are held instead of crossing the channel.
    static constexpr std::size_t THRESHOLD = 1'000'000;
    static constexpr std::chrono::seconds LIFETIME{60};
    // Where the page fetches a held text: this path followed by the token.
    static constexpr char PATH[] = "/reply/";

    // `initiators`: the page's origin as the engine names the initiator of its requests.
    explicit HeldReplies(QStringList initiators, Clock clock = std::chrono::steady_clock::now);

    // Slices of at least this size are fetched side by side: the engine moves the body of one
    // fetch 64 KiB at a time, a round trip each, so one fetch alone is slower than the page.
    // Four at once was the fastest for a 60 MB reply (111 MB/s, against 69 for one); six or
    // more were slower again. A reply of a few megabytes gains little from it.
    static constexpr std::size_t SLICE = 5'000'000;
    static constexpr std::size_t MAX_SLICES = 4;

    // Takes the text and keeps it in slices of SLICE bytes or more (MAX_SLICES at most; a
    // shorter text is one slice), each with a token of its own: the tokens in the slices'
    // order, joined by commas. The page fetches them all and joins the texts in that order.
    // Nothing is kept, and the text is wiped, when any token could not be had.
    std::optional<std::string> hold_sliced(std::string&& text);
    // The same for a copy of the text.
    std::optional<std::string> hold(std::string_view text);

    // The text once, for a request whose initiator is one of the page's. A request from
    // anywhere else gets nothing and spends the token: the text is wiped.
    std::optional<HeldText> take(std::string_view token, const QUrl& initiator);

    // Wipes every text held for longer than the lifetime.
    void drop_expired();
    std::size_t held() const;

  private:
    // Both ways in end here: the slicing, the tokens and the store.
    std::optional<std::string> keep(HeldText whole);
    std::optional<std::string> new_token() const;

    struct Entry {
        HeldText text;
        std::chrono::steady_clock::time_point until;
    };

    QStringList initiators_;
    Clock clock_;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;
};

// A read-only device over a held text that wipes it once read to its end or closed.
class HeldBody final : public QIODevice {
  public:
    explicit HeldBody(HeldText text, QObject* parent = nullptr);
    ~HeldBody() override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;

  protected:
    qint64 readData(char* data, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    HeldText text_;
    qint64 size_;
};

}  // namespace quorvane::app
