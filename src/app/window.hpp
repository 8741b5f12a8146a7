#pragma once

#include <QMainWindow>
#include <QWebEnginePage>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;
class QWebChannel;

namespace quorvane::app {

class Bridge;
class HeldReplies;

// The page may only ever show the application's own origin: no other navigation, no new
// windows, no permissions, no downloads.
class LockedPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    explicit LockedPage(QWebEngineProfile* profile, QObject* parent = nullptr);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The page's own question under the program's name, not the web view's "Javascript
    // Confirm - <address>"; the question itself comes in the interface's language.
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    // The page's file picker, with Qt's texts in the interface's language.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                            const QStringList& accepted_types) override;
};

// The window "main": the web view with the embedded interface. Files dropped on it are
// reported to the page as events instead of being opened by the view.
class Window final : public QMainWindow {
    Q_OBJECT
  public:
    Window(QWebEngineProfile* profile, Bridge* bridge);
    ~Window() override;
    LockedPage* page() const { return page_; }
    // Asked before the window closes; false keeps it open (the check closes it later itself).
    void set_close_check(std::function<bool()> check) { close_check_ = std::move(check); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    QWebEngineView* view_;
    LockedPage* page_;
    QWebChannel* channel_;
    Bridge* bridge_;
    std::function<bool()> close_check_;
};

// A profile of our own with persistent storage, so the settings survive a restart. Its
// scheme also serves the bridge's held replies.
QWebEngineProfile* make_profile(const QString& storage, const QString& cache,
                                std::shared_ptr<HeldReplies> held, QObject* parent);

// How the window is drawn. Where the only OpenGL there is would be a software rasteriser
// (no GPU device, as on a virtual display), loading it costs tens of megabytes and draws no
// faster than Qt Quick's and Chromium's own software paths, which then take over.
enum class Graphics { Default, Software };

// `devices` is the device folder, `env` reads one environment variable (null when unset).
// An explicit choice of Qt Quick's back end is left alone.
Graphics choose_graphics(const std::filesystem::path& devices,
                         const std::function<const char*(const char*)>& env);

// Before the application object exists. Gives the environment variables Qt must find as it
// starts; the caller sets those not set already, and puts them back once they are read.
std::vector<std::pair<const char*, QByteArray>> apply_graphics(Graphics graphics);

}  // namespace quorvane::app
