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

namespace quorvane::app {

// A held text, wiped when it goes. A long reply's own string is moved in rather than copied:
// each fresh copy of a 60 MB text costs as much as the rest of its way to the page.
class HeldText {
  public:
    HeldText() = default;
    explicit HeldText(std::string_view text) : text_(std::make_unique<std::string>(text)) {}
    // For the long texts the bridge holds: a short one would leave its characters behind in
    // the moved-from string.
    explicit HeldText(std::string&& text) : text_(std::make_unique<std::string>(std::move(text))) {}
    HeldText(HeldText&&) noexcept = default;
    HeldText& operator=(HeldText&& other) noexcept;
    ~HeldText() { clear(); }

    const char* data() const noexcept { return text_ ? text_->data() : ""; }
    std::size_t size() const noexcept { return text_ ? text_->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    std::string_view view() const noexcept { return {data(), size()}; }
    // Wipes the text and gives its memory back.
    void clear() noexcept;

  private:
    std::unique_ptr<std::string> text_;
};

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

    // Keeps the text; the token, or nothing when no random bytes could be had.
    std::optional<std::string> hold(std::string_view text);
    // The same without a copy: the text is taken, and wiped if no token could be had.
    std::optional<std::string> hold_moved(std::string&& text);

    // The text once, for a request whose initiator is one of the page's. A request from
    // anywhere else gets nothing and spends the token: the text is wiped.
    std::optional<HeldText> take(std::string_view token, const QUrl& initiator);

    // Wipes every text held for longer than the lifetime.
    void drop_expired();
    std::size_t held() const;

  private:
    std::optional<std::string> keep(HeldText text);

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
