/*
 * Implements the platform's dialogs, clipboard, keychain, clock, folders and events with Qt.
 * Dialogs and clipboard calls go through on_main_thread, which blocks the caller until the work is
 * done and its result stored in the caller's variables. Keychain jobs run on a thread of their own
 * instead, one at a time. Events are queued to the main thread without waiting. Before a dialog
 * opens, Qt's own texts are switched to the interface's language.
 */
#include "app/qt_platform.hpp"

#include "app/bridge.hpp"
#include "base/locale.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>
#include <QUrl>

#include <qt6keychain/keychain.h>

#include <sys/stat.h>

#include <thread>

namespace quorvane::app {

using errors::Code;
using errors::fail;

// Runs the work in place when already on the main thread, since a blocking call queued to one's
// own thread would wait forever. From another thread the caller waits, so it must not hold a lock
// that the main thread needs in the meantime. Because of that wait the work may capture the
// caller's locals by reference.
void on_main_thread(const std::function<void()>& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

static QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

static fs::path to_path(const QString& s) {
    return fs::path(s.toStdString());
}

// Builds Qt's filter syntax: a filter named Images with the extensions png and jpg becomes "Images
// (*.png *.jpg)", and several filters are joined by ";;". The extensions are expected without
// their dot.
static QString filter_text(const std::vector<platform::FileFilter>& filters) {
    QStringList parts;
    for (const auto& f : filters) {
        QStringList patterns;
        for (const auto& e : f.extensions) patterns << QStringLiteral("*.") + qstr(e);
        parts << qstr(f.name) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    return parts.join(QStringLiteral(";;"));
}

static void follow_interface_language();

std::optional<fs::path> QtDialogs::open_file(const std::string& title,
                                             const std::vector<platform::FileFilter>& filters) {
    std::optional<fs::path> chosen;
    on_main_thread([&] {
        follow_interface_language();
        QString f =
            QFileDialog::getOpenFileName(parent_(), qstr(title), QString(), filter_text(filters));
        // An empty name means the user cancelled; the result then stays without a value.
        if (!f.isEmpty()) chosen = to_path(f);
    });
    return chosen;
}

std::vector<fs::path> QtDialogs::open_files(const std::string& title,
                                            const std::vector<platform::FileFilter>& filters) {
    std::vector<fs::path> chosen;
    on_main_thread([&] {
        follow_interface_language();
        // Cancelling gives an empty list, and so an empty result.
        for (const QString& f :
             QFileDialog::getOpenFileNames(parent_(), qstr(title), QString(), filter_text(filters)))
            chosen.push_back(to_path(f));
    });
    return chosen;
}

std::optional<fs::path> QtDialogs::choose_folder(const std::string& title) {
    std::optional<fs::path> chosen;
    on_main_thread([&] {
        follow_interface_language();
        QString f = QFileDialog::getExistingDirectory(parent_(), qstr(title));
        if (!f.isEmpty()) chosen = to_path(f);
    });
    return chosen;
}

namespace {

// Qt's own widget dialog reads double quotes in the name field as a list of names
// ("a" "b"), so a name holding quotes would be saved as the quoted part alone. A save
// dialog chooses one file: the name field is taken whole, as the user sees it.
class SaveDialog final : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    // Set only when a file has been accepted. save_file reads this instead of selectedFiles(),
    // which would take the quotes apart again.
    std::optional<fs::path> chosen;

    // Handles the widget dialog's name field itself: an empty name leaves the dialog open, a
    // folder is entered, and any other name is stored and closes the dialog.
    void accept() override {
        // Found by the object name Qt gives the field in its widget dialog. A missing or hidden
        // field means that another dialog is on screen.
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit || !edit->isVisible()) {  // a native dialog: it returns the name as shown
            const QStringList files = selectedFiles();
            if (!files.isEmpty()) chosen = to_path(files.first());
            QFileDialog::accept();
            return;
        }
        QString name = edit->text();
        if (name.isEmpty()) return;
        if (name == QLatin1String("~") || name.startsWith(QLatin1String("~/")))
            name = QDir::homePath() + name.mid(1);
        // A relative name counts from the folder the dialog shows, while an absolute one stands as
        // it is. With the home folder /home/u, "~/a.pdf" has already become /home/u/a.pdf, because
        // only the tilde was cut off.
        const QString path = QDir::cleanPath(directory().absoluteFilePath(name));
        if (QFileInfo(path).isDir()) {  // a folder typed or picked: Qt goes into it
            // Qt's accept would read the quotes in the folder's name as a list, so the folder is
            // entered by hand and the field emptied for the file name.
            if (name.contains(QLatin1Char('"'))) {
                setDirectory(path);
                edit->clear();
            } else {
                QFileDialog::accept();
            }
            return;
        }
        chosen = to_path(path);
        // Calls the grandparent's accept: QFileDialog's own would parse the name field once more.
        QDialog::accept();
    }
};

// The web view's file picker names its filter in a text Qt ships no French for.
class PickerTexts final : public QTranslator {
  public:
    // No file is ever loaded into this translator, and QTranslator would therefore report it as
    // empty; Qt has to see it as filled.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (qstrcmp(context, "FilePickerController") == 0 &&
            qstrcmp(source, "Accepted types (%1)") == 0)
            return QStringLiteral("Types acceptés (%1)");
        // A null string tells Qt that this translator has no text for the source, so it asks the
        // next one.
        return {};
    }
};

// The translators of Qt's own texts (dialog buttons, the page's file picker) and the
// language they hold.
struct QtTexts {
    std::unique_ptr<QTranslator> translator;
    std::unique_ptr<QTranslator> picker;
    // Starts as English because no translator is installed at first.
    std::string language = "en";
};

QtTexts& qt_texts() {
    static QtTexts texts;
    return texts;
}

}  // namespace

// Replaces the installed translators when the language differs from the last one asked for, and
// otherwise returns at once, so calling it before each dialog costs little. It changes
// application-wide state without a lock; the dialogs call it on the main thread.
void use_qt_language(const std::string& language) {
    QtTexts& texts = qt_texts();
    if (texts.language == language) return;
    for (auto* installed : {&texts.translator, &texts.picker})
        if (*installed) {
            // Qt keeps only a plain pointer to an installed translator, so it is taken out before
            // the object is deleted.
            QCoreApplication::removeTranslator(installed->get());
            installed->reset();
        }
    // Noted before the file is loaded: a language without a translation file is not looked for
    // again at each dialog, and Qt's texts stay English.
    texts.language = language;
    if (language == "en") return;  // Qt's own texts are English
    if (language == "fr") {
        texts.picker = std::make_unique<PickerTexts>();
        QCoreApplication::installTranslator(texts.picker.get());
    }
    auto translator = std::make_unique<QTranslator>();
    // For "fr" this looks for qtbase_fr in Qt's translations folder. When it is missing, the
    // picker's translator installed above stays in use.
    if (!translator->load(QStringLiteral("qtbase_") + qstr(language),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    QCoreApplication::installTranslator(translator.get());
    // Moving the owner does not move the object, so the pointer Qt was given stays valid.
    texts.translator = std::move(translator);
}

// Every dialog speaks the interface's current language, also when it changed since the last.
static void follow_interface_language() {
    use_qt_language(locale::current());
}

std::optional<fs::path> QtDialogs::save_file(const std::string& title,
                                             const std::string& suggested_name,
                                             const platform::FileFilter& filter) {
    std::optional<fs::path> chosen;
    on_main_thread([&] {
        follow_interface_language();
        SaveDialog dialog(parent_(), qstr(title), QString(), filter_text({filter}));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The caller asks before replacing, so the dialog's own question is off.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // Puts the suggested name into the dialog, where the user can still change it.
        dialog.selectFile(qstr(suggested_name));
        // chosen can be empty even after an accepted dialog, when a native one reported no file.
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.chosen;
    });
    return chosen;
}

platform::Answer QtDialogs::ask(const std::string& title, const std::string& message) {
    // Stays cancel unless Yes or No is pressed, so closing the box never counts as a decision.
    platform::Answer answer = platform::Answer::cancel;
    on_main_thread([&] {
        follow_interface_language();
        auto pressed = QMessageBox::warning(
            parent_(), qstr(title), qstr(message),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
        if (pressed == QMessageBox::Yes)
            answer = platform::Answer::yes;
        else if (pressed == QMessageBox::No)
            answer = platform::Answer::no;
    });
    return answer;
}

bool QtDialogs::confirm(const std::string& title, const std::string& message) {
    // Only the OK button turns this true. OK is also the default button, so the Enter key
    // confirms, unlike in ask, where it cancels.
    bool ok = false;
    on_main_thread([&] {
        follow_interface_language();
        ok = QMessageBox::information(parent_(), qstr(title), qstr(message),
                                      QMessageBox::Ok | QMessageBox::Cancel,
                                      QMessageBox::Ok) == QMessageBox::Ok;
    });
    return ok;
}

// ---- clipboard ----------------------------------------------------------------------------

errors::Status QtClipboard::set_secret_text(std::string_view text) {
    bool ok = false;
    on_main_thread([&] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return;
        // Has no owner until setMimeData below, which hands it to the clipboard; it must not be
        // deleted here.
        auto* data = new QMimeData;
        data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        // Clipboard managers leave these out of their history.
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        data->setData(QStringLiteral("application/x-nspasteboard-concealed-type"),
                      QByteArrayLiteral("secret"));
        clipboard->setMimeData(data);
        ok = true;
    });
    if (!ok) return fail(Code::CLIPBOARD);
    return {};
}

std::optional<secure::Buffer> QtClipboard::text() {
    std::optional<secure::Buffer> out;
    on_main_thread([&] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard) return;
        const QMimeData* data = clipboard->mimeData();
        // Content without text, such as an image alone, gives no value, just as a missing
        // clipboard does.
        if (!data || !data->hasText()) return;
        QByteArray utf8 = data->text().toUtf8();
        out.emplace(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        // Overwrites the intermediate UTF-8 bytes once the buffer has been made from them.
        utf8.fill('\0');
    });
    return out;
}

errors::Status QtClipboard::clear() {
    bool ok = false;
    on_main_thread([&] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            ok = true;
        }
    });
    if (!ok) return fail(Code::CLIPBOARD);
    return {};
}

// ---- keychain -----------------------------------------------------------------------------

QtKeychainStore::QtKeychainStore() : thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(QStringLiteral("keychain"));
    // Work invoked with this object as its context runs on the thread it lives on. It has no
    // parent, because Qt does not move an object that has one to another thread.
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    // Deletes the context as its thread ends, which is why the destructor does not delete it.
    QObject::connect(thread_.get(), &QThread::finished, context_, &QObject::deleteLater);
    thread_->start();
}

QtKeychainStore::~QtKeychainStore() {
    // quit ends the thread's event loop, and wait then holds until the thread has stopped: a
    // QThread must not be destroyed while it runs.
    thread_->quit();
    thread_->wait();
}

namespace {
// Starts the job on the keychain thread and waits there until it has finished.
void run_job(QObject* context, const std::function<QKeychain::Job*()>& make,
             const std::function<void(QKeychain::Job&)>& done) {
    // Both callbacks run on the keychain thread while the caller is blocked, so they may use the
    // caller's locals. Calling this from the keychain thread itself would deadlock.
    QMetaObject::invokeMethod(
        context,
        [&] {
            QKeychain::Job* job = make();
            // The job has to outlive its finished signal, as done still reads its error and data;
            // it is deleted by hand afterwards.
            job->setAutoDelete(false);
            // Without a secure store the job fails instead of falling back to plain text storage.
            job->setInsecureFallback(false);
            // The job needs this thread's events to make progress, so a nested loop keeps them
            // coming until it has finished.
            QEventLoop loop;
            QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
            job->start();
            loop.exec();
            done(*job);
            delete job;
        },
        Qt::BlockingQueuedConnection);
}
}  // namespace

errors::Result<std::optional<secure::Buffer>> QtKeychainStore::get(const std::string& service,
                                                                   const std::string& account) {
    // Begins as a success without a value, which is what a missing entry returns; other failures
    // become SECURE_STORAGE, so a caller can tell "nothing stored" from "could not read".
    errors::Result<std::optional<secure::Buffer>> result = std::optional<secure::Buffer>();
    // Without the lock, the nested loop in run_job could start another caller's job inside this
    // one's wait, and this call could not return before that job had ended.
    std::lock_guard serial(one_at_a_time_);
    run_job(
        context_,
        [&] {
            auto* job = new QKeychain::ReadPasswordJob(qstr(service));
            job->setKey(qstr(account));
            return job;
        },
        [&](QKeychain::Job& job) {
            if (job.error() == QKeychain::EntryNotFound) return;
            if (job.error() != QKeychain::NoError) {
                result = fail(Code::SECURE_STORAGE);
                return;
            }
            // The cast holds because the callback above made a job of just this type. The bytes
            // are overwritten once the buffer has been built.
            QByteArray bytes = static_cast<QKeychain::ReadPasswordJob&>(job).binaryData();
            result = std::optional<secure::Buffer>(secure::Buffer(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
            bytes.fill('\0');
        });
    return result;
}

errors::Status QtKeychainStore::set(const std::string& service, const std::string& account,
                                    std::string_view secret) {
    errors::Status result;
    QByteArray bytes(secret.data(), static_cast<qsizetype>(secret.size()));
    // The same lock as in get, so reads and writes do not overlap either.
    std::lock_guard serial(one_at_a_time_);
    run_job(
        context_,
        [&] {
            auto* job = new QKeychain::WritePasswordJob(qstr(service));
            job->setKey(qstr(account));
            job->setBinaryData(bytes);
            return job;
        },
        [&](QKeychain::Job& job) {
            if (job.error() != QKeychain::NoError) result = fail(Code::SECURE_STORAGE);
        });
    // run_job has returned, so the job has finished with the secret and been deleted.
    bytes.fill('\0');
    return result;
}

// ---- clock, folders, reveal, events ------------------------------------------------------

std::chrono::steady_clock::time_point SystemClock::now() {
    // The steady clock does not jump when the system time is changed, so deadlines measured with
    // it hold; wall_now gives the calendar time.
    return std::chrono::steady_clock::now();
}
std::time_t SystemClock::wall_now() {
    return std::time(nullptr);
}
void SystemClock::sleep_until(std::chrono::steady_clock::time_point deadline) {
    std::this_thread::sleep_until(deadline);
}

// Dialogs passed in, such as scripted ones, take the place of Qt's, and the parent callback then
// goes unused.
QtServices::QtServices(std::unique_ptr<platform::Dialogs> dialogs, std::function<QWidget*()> parent)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtDialogs>(std::move(parent))) {}

void QtServices::set_bridge(Bridge* bridge) {
    bridge_ = bridge;
}

// Finds or creates the program's folder below a standard location. The generic locations used by
// the callers hold no program name, so APP_ID is added here.
static errors::Result<fs::path> app_folder(QStandardPaths::StandardLocation where) {
    QString base = QStandardPaths::writableLocation(where);
    if (base.isEmpty()) return fail(Code::NOT_FOUND);
    fs::path folder = to_path(base) / std::string(platform::APP_ID);
    std::error_code ec;
    // A folder that already exists is no error, and its mode is set again on every call.
    fs::create_directories(folder, ec);
    if (ec) return fail(errors::io_error(ec));
    ::chmod(folder.c_str(), 0700);  // vault and documents are the user's alone
    return folder;
}

errors::Result<fs::path> QtServices::data_dir() {
    return app_folder(QStandardPaths::GenericDataLocation);
}

errors::Result<fs::path> QtServices::cache_dir() {
    return app_folder(QStandardPaths::GenericCacheLocation);
}

// Asks the desktop's file manager over D-Bus to show the file itself, and otherwise opens the
// folder that contains it. Fails with ACCESS only when neither works.
errors::Status QtServices::reveal(const fs::path& path) {
    const QString file = QString::fromStdString(path.string());
    bool shown = false;
    on_main_thread([&] {
        QDBusInterface manager(QStringLiteral("org.freedesktop.FileManager1"),
                               QStringLiteral("/org/freedesktop/FileManager1"),
                               QStringLiteral("org.freedesktop.FileManager1"),
                               QDBusConnection::sessionBus());
        if (manager.isValid()) {
            QDBusReply<void> reply =
                manager.call(QStringLiteral("ShowItems"),
                             QStringList{QUrl::fromLocalFile(file).toString()}, QString());
            // An error reply counts as not shown, so a file manager that lacks the method still
            // leads to the fallback.
            shown = reply.isValid();
        }
        if (!shown)
            shown = QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(path.parent_path().string())));
    });
    if (!shown) return fail(Code::ACCESS);
    return {};
}

// May be called from a worker thread: it queues the event and returns without waiting for
// delivery. The name and payload are captured by value, since the caller's strings may be gone by
// the time the main thread gets to them.
void QtServices::emit(const std::string& event, const std::string& json_payload) {
    QPointer<Bridge> bridge = bridge_;
    QString name = qstr(event), payload = qstr(json_payload);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [bridge, name, payload] {
            // Checked on the main thread at the moment of delivery: an event that outlives its
            // bridge is dropped.
            if (bridge) bridge->send_event(name, payload);
        },
        Qt::QueuedConnection);
}

}  // namespace quorvane::app
