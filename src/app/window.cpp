/*
 * Builds the main window around an embedded web page and keeps that page on the application's own
 * scheme and host. The graphics choice comes first, before the application object exists;
 * make_profile then prepares the storage, the scheme handler and the settings, and Window shows a
 * LockedPage that uses this profile. Page and back end talk through the Bridge, which is
 * registered on a web channel and attached before the first load. Drags and handed-over files
 * reach the page as bridge events, while a dead render process is answered with a fresh load. The
 * handed-over callback captures the window, so the destructor has to clear it.
 */
#include "app/window.hpp"

#include "app/bridge.hpp"
#include "app/opened.hpp"
#include "app/qt_platform.hpp"
#include "app/ui_scheme.hpp"
#include "base/locale.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeData>
#include <QQuickWindow>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <unistd.h>

#include <cstring>
#include <system_error>

namespace quorvane::app {

namespace {

// An unset variable (null) and one set to empty text both count as not given.
bool given(const char* value) {
    return value && *value;
}

// Any non-empty text other than "0" switches on, so "1" and "false" both give true.
bool enabled(const char* value) {
    return given(value) && std::strcmp(value, "0") != 0;
}

// A GPU this process may open: a DRM card or render node, or the proprietary driver's node.
bool usable_gpu_device(const std::filesystem::path& devices) {
    // A missing or unreadable folder sets `ec`, the loop ends and the answer is false, with no
    // exception. `wanted` sees the bare file name, such as "renderD128".
    auto openable_entry = [](const std::filesystem::path& folder, auto&& wanted) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // A node that exists but that this process may not both read and write is passed over,
            // and the search goes on.
            if (wanted(name) && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
        }
        return false;
    };
    return openable_entry(devices / "dri",
                          [](const std::string& name) {
                              return name.starts_with("card") || name.starts_with("renderD");
                          }) ||
           openable_entry(devices,
                          [](const std::string& name) { return name.starts_with("nvidia"); });
}

}  // namespace

Graphics choose_graphics(const std::filesystem::path& devices,
                         const std::function<const char*(const char*)>& env) {
#ifdef Q_OS_LINUX
    // Tested first, so a back end named by the user wins over LIBGL_ALWAYS_SOFTWARE and over what
    // the device folder holds.
    if (given(env("QT_QUICK_BACKEND")) || given(env("QMLSCENE_DEVICE"))) return Graphics::Default;
    if (enabled(env("LIBGL_ALWAYS_SOFTWARE"))) return Graphics::Software;
    return usable_gpu_device(devices) ? Graphics::Default : Graphics::Software;
#else
    (void)devices;
    (void)env;
    return Graphics::Default;
#endif
}

std::vector<std::pair<const char*, QByteArray>> apply_graphics(Graphics graphics) {
    if (graphics != Graphics::Software) return {};
    // Qt settles the scene graph's back end with the first Quick window, so the choice must be
    // made before one exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The web engine asks for a shared OpenGL context, which would load the rasteriser
    // anyway; its software path needs none.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, false);
    // The X11 plug-in would still load it when it starts, to offer OpenGL windows.
    return {{"QT_XCB_GL_INTEGRATION", QByteArrayLiteral("none")}};
}

QWebEngineProfile* make_profile(const QString& storage, const QString& cache,
                                std::shared_ptr<HeldReplies> held, QObject* parent) {
    // The name makes this a profile on disk; one built without a name is off the record and would
    // keep nothing.
    auto* profile = new QWebEngineProfile(QStringLiteral("quorvane"), parent);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(cache);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    // The handler is a child of the profile and is deleted with it. The scheme itself must have
    // been registered earlier by register_scheme.
    profile->installUrlSchemeHandler(SCHEME, new UiSchemeHandler(std::move(held), profile));
    // Connected on the profile, so it holds for each page that uses it, not just for a LockedPage.
    QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });

    QWebEngineSettings* s = profile->settings();
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    // The page's scheme counts as local, so this setting and the next decide what the page itself
    // may reach: neither remote addresses nor file: ones.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // A dropped file must not replace the interface; eventFilter reports the drop to the page
    // instead.
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    return profile;
}

LockedPage::LockedPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent) {
    // Each request is answered at once with a refusal, so no script is left waiting for a
    // permission.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
}

bool LockedPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return url.scheme() == QLatin1String(SCHEME) && url.host() == QLatin1String(HOST);
}

// Null tells the engine that there is no window to load into, so a script or link that asks for
// one gets nothing.
QWebEnginePage* LockedPage::createWindow(WebWindowType) {
    return nullptr;
}

bool LockedPage::javaScriptConfirm(const QUrl&, const QString& message) {
    // A page shown in no view has no owner window; the question then opens as a box of its own.
    QWebEngineView* view = QWebEngineView::forPage(this);
    QWidget* owner = view ? view->window() : nullptr;
    return QMessageBox::question(owner, QStringLiteral("Quorvane"), message,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// The language is set before each picker opens, so a change made while the program runs reaches
// Qt's own texts too.
QStringList LockedPage::chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                                    const QStringList& accepted_types) {
    use_qt_language(locale::current());
    return QWebEnginePage::chooseFiles(mode, old_files, accepted_types);
}

// The members are built in the order of their declaration, which matters here: the view is the
// parent of the page, and the page the parent of the channel. The bridge is only borrowed.
Window::Window(QWebEngineProfile* profile, Bridge* bridge)
    : view_(new QWebEngineView(this)),
      page_(new LockedPage(profile, view_)),
      channel_(new QWebChannel(page_)),
      bridge_(bridge) {
    setWindowTitle(QStringLiteral("Quorvane"));
    resize(1100, 800);
    setMinimumSize(860, 680);
    view_->setPage(page_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    setCentralWidget(view_);

    // Object, channel and bridge must be in place before load() below, because the page's script
    // may look for the bridge as soon as it runs.
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_);
    bridge_->attach(page_);
    // Emitted for the first load and again for each reload, such as the one after a crash, so the
    // bridge learns that the previous page is gone.
    connect(page_, &QWebEnginePage::loadStarted, bridge_, &Bridge::page_replaced);
    // Every drag event of our widgets passes here first, before the view could open a file.
    qApp->installEventFilter(this);
    page_->load(QUrl(ORIGIN + QStringLiteral("/index.html")));
    // A page whose process ended (killed, out of memory on a hostile file) would stay a grey
    // area for good. The back end keeps its state and the opened-files queue, so a fresh page
    // picks up from there; its mark lets the page tell the user what happened.
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus) return;
                // The zero timer lets the signal handler return before the page is loaded again.
                // With the page as context, the call is dropped if the page is deleted first.
                QTimer::singleShot(0, page_, [page = page_] {
                    page->load(QUrl(ORIGIN + QStringLiteral("/index.html?restarted")));
                });
            });
    // A handed-over file: the window comes forward and the page takes it now, not at the
    // next focus change (which may never come while the window already has the focus).
    on_handed_over([this] {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
        bridge_->send_event(QStringLiteral("opened-files"), QStringLiteral("null"));
    });
}

// The callback set in the constructor captures `this`, so it must not outlive the window.
Window::~Window() {
    on_handed_over({});
}

void Window::closeEvent(QCloseEvent* event) {
    // Without a check the window simply closes.
    if (close_check_ && !close_check_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Web addresses and other non-local URLs are left out, so the list may be empty even when
// something is being dragged.
static QJsonArray local_paths(const QMimeData* data) {
    QJsonArray paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

bool Window::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter is installed on the whole application. Objects that are not widgets, and widgets
    // of other windows such as a message box, keep their normal handling.
    if (!widget || widget->window() != this) return QMainWindow::eventFilter(watched, event);
    // Gives the page compact JSON with sorted keys, for example
    // {"paths":["/tmp/a.pdf"],"type":"drop"}.
    auto report = [this](const char* type, const QJsonArray& paths) {
        QJsonObject o{{QStringLiteral("type"), QLatin1String(type)},
                      {QStringLiteral("paths"), paths}};
        bridge_->send_event(QStringLiteral("drag-drop"),
                            QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            report("enter", local_paths(e->mimeData()));
            // Qt sends no move or drop to a widget that has not accepted the enter event.
            e->acceptProposedAction();
            // True ends the event here, so the web view below does not get it.
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            report("over", local_paths(e->mimeData()));
            e->acceptProposedAction();
            return true;
        }
        case QEvent::DragLeave:
            // A leave event carries no data, hence the empty list.
            report("leave", {});
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            report("drop", local_paths(e->mimeData()));
            e->acceptProposedAction();
            return true;
        }
        default:
            return QMainWindow::eventFilter(watched, event);
    }
}

}  // namespace quorvane::app
