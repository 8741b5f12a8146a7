#include "app/shell.hpp"

#include "app/bridge.hpp"
#include "app/exit_guard.hpp"
#include "app/opened.hpp"
#include "app/qt_platform.hpp"
#include "app/ui_scheme.hpp"
#include "app/window.hpp"
#include "base/filesystem.hpp"
#include "base/secure.hpp"
#include "commands/core.hpp"
#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "commands/workflow.hpp"

#include <QApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QIcon>
#include <QLocalServer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace quorvane::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CONFIGURATION_STACK = 8 * 1024 * 1024;

struct Configuration {
    QString product = QStringLiteral("Quorvane");
    QString version = QStringLiteral("1.4.0");
    QString identifier = QString::fromLatin1(platform::APP_ID.data(),
                                             static_cast<qsizetype>(platform::APP_ID.size()));
    QString description = QStringLiteral("Protection PDF locale et confidentielle");
};

// The configuration is built on a thread with a large stack, as the framework's generated
// configuration needs; the main thread waits for it.
Configuration build_configuration() {
    struct Job {
        Configuration* out;
        bool done = false;
    };
    Configuration config;
    Job job{&config};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONFIGURATION_STACK);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        *j->out = Configuration{};
        j->done = true;
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &job) != 0) {
        std::fprintf(stderr, "cannot create the configuration thread with an 8 MiB stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (!job.done) {
        std::fprintf(stderr, "the generated configuration failed during its creation\n");
        std::_Exit(101);
    }
    return config;
}

// Chromium switches of the program, after those the environment gives. The web engine runs
// its GPU and network services inside the program, so nothing needs the zygote kept for
// children without a sandbox; such a child is started directly instead.
constexpr const char* ENGINE_SWITCHES[] = {"--no-unsandboxed-zygote"};

QByteArray engine_flags() {
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const char* option : ENGINE_SWITCHES) {
        if (!flags.isEmpty()) flags += ' ';
        flags += option;
    }
    return flags;
}

// Variables set for Qt and the web engine to read as they start, put back once read, so that
// the programs started later (a file manager, a browser) do not inherit them.
class StartEnvironment {
  public:
    void set(const char* name, const QByteArray& value) {
        std::optional<QByteArray> before;
        if (qEnvironmentVariableIsSet(name)) before = qgetenv(name);
        saved_.emplace_back(name, std::move(before));
        qputenv(name, value);
    }
    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
        saved_.clear();
    }

  private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Qt ends a start it cannot complete (no display, no platform plug-in) with a fatal message.
void fatal_start(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Impossible de démarrer Quorvane: %s\n",
                     message.toLocal8Bit().constData());
        std::_Exit(101);
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// Held by the running instance, beside the data it owns.
constexpr const char* INSTANCE_LOCK = "instance.lock";

QString instance_name() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString name = QStringLiteral("quorvane-%1").arg(::getuid());
    return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

// SIGTERM and SIGINT end the program as closing its window does, so the page's storage is
// written out; the handler only wakes the event loop.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
}

void quit_on_signals(QApplication& app, ExitGuard* guard) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [guard] {
        char byte;
        [[maybe_unused]] auto n = ::read(signal_pipe[0], &byte, 1);
        // A folder dialog still open answers as cancelled, so the run can end.
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        guard->end([] { QApplication::quit(); });
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The page asks in the interface's language: the folder screen of its run (and cancels it on
// yes), the page itself for any other command. A page that cannot answer (its process gone)
// does not keep the program from ending.
ExitGuard::Ask ask_page(QWebEnginePage* page, const commands::Core& core) {
    const QString question = commands::workflow_running(core)
                                 ? QStringLiteral("window.quorvaneConfirmEnd")
                                 : QStringLiteral("window.quorvaneConfirmTask");
    return [page, question](std::function<void(bool)> answer) {
        page->runJavaScript(QStringLiteral("typeof %1 === 'function' ? %1() : true").arg(question),
                            [answer = std::move(answer)](const QVariant& yes) {
                                answer(!yes.isValid() || yes.toBool());
                            });
    };
}

}  // namespace

bool RunEvents::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FileOpen) {
        auto* open = static_cast<QFileOpenEvent*>(event);
        hand_over(opened_paths({open->url()}));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

errors::Result<std::shared_ptr<commands::Core>> setup_application(
    const fs::path& executable_dir, std::shared_ptr<platform::Services> services) {
    auto resources = quorvane::filesystem::canonical(executable_dir / ".." / "Resources");
    if (!resources) return std::unexpected(resources.error());
    auto core = std::make_shared<commands::Core>(pdf::Engine(*resources / "engine" / "qpdf"),
                                                 std::move(services));
    commands::recover_after_crash(core->platform());
    commands::start_expiry(core).detach();
    return core;
}

// Everything the command bodies may still reach from a pool worker when the window closes.
// It is never released: the process ends without waiting for running work.
struct BackEnd {
    std::shared_ptr<QtServices> services;
    std::shared_ptr<commands::Core> core;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    Bridge* bridge = nullptr;
};

static int serve(QApplication& app, TestBuild test, const QStringList& arguments,
                 StartEnvironment& start) {
    auto* back = new BackEnd;
    Window* window = nullptr;
    back->services = std::make_shared<QtServices>(std::move(test.dialogs),
                                                  [&window]() -> QWidget* { return window; });
    auto data = back->services->data_dir();
    auto cache = back->services->cache_dir();
    if (!data || !cache) {
        std::fprintf(stderr, "Impossible de démarrer Quorvane: no application data folder\n");
        return 101;
    }

    // Decided before anything slow starts, so that a later start waits for the socket only
    // while this one gets there.
    const auto paths = argument_paths(arguments, QDir::currentPath());
    Claim instance = claim_instance(*data / INSTANCE_LOCK, instance_name(), paths);
    if (instance.start == Start::handed_over) return 0;
    if (instance.start == Start::unanswered) {
        std::fprintf(stderr,
                     "Impossible de démarrer Quorvane: another instance holds its data folder and "
                     "does not answer\n");
        return 101;
    }
    QLocalServer instances;
    listen_for_later_starts(instances, instance_name(), hand_over);
    auto held = std::make_shared<HeldReplies>(PAGE_INITIATORS);
    QWebEngineProfile* profile =
        make_profile(QString::fromStdString((*data / "webengine").string()),
                     QString::fromStdString((*cache / "webengine").string()), held, &app);
    // The first profile started the web engine, which has read its switches.
    start.restore();
    // Only once the engine has started its sandbox's first process, which maps its own user
    // namespace before it execs: not dumpable, a process cannot write that map. Nothing of
    // the user's has reached memory yet.
    (void)secure::not_dumpable();

    back->bridge = new Bridge(
        [back](std::string name, std::string args, Bridge::Reply reply) {
            back->dispatcher->invoke(std::move(name), std::move(args), std::move(reply));
        },
        ORIGIN, held, &app);
    back->services->set_bridge(back->bridge);

    auto core =
        setup_application(QCoreApplication::applicationDirPath().toStdString(), back->services);
    if (!core) {
        std::fprintf(stderr, "the setup step failed: %s\n",
                     std::string(errors::name(core.error().code)).c_str());
        return 1;
    }
    back->core = *core;
    back->dispatcher = std::make_unique<commands::Dispatcher>(back->core);
    commands::queue_opened(paths);

    RunEvents events;
    app.installEventFilter(&events);
    window = new Window(profile, back->bridge);
    auto* guard = new ExitGuard(back->core, &app);
    window->set_close_check([guard, window, core = back->core] {
        return guard->may_end(ask_page(window->page(), *core), [window] { window->close(); });
    });
    if (test.on_window) test.on_window(*window);
    window->show();

    quit_on_signals(app, guard);
    int status = app.exec();
    // The shared state is never released, so the staged copies of documents go here.
    commands::release_staging(*back->core);
    // The page and its profile go before the application, whose own shutdown then lets the
    // web view write out what the page stored (its settings).
    delete window;
    delete profile;
    return status;
}

int run(int argc, char** argv, TestBuild test) {
    // Before any password reaches memory; every child (the web engine's, qpdf) inherits it.
    (void)secure::no_core_files();
    const Configuration config = build_configuration();
    register_scheme();
    StartEnvironment start;
    for (const auto& [name, value] : apply_graphics(
             choose_graphics("/dev", [](const char* name) { return std::getenv(name); })))
        if (!qEnvironmentVariableIsSet(name)) start.set(name, value);
    start.set("QTWEBENGINE_CHROMIUM_FLAGS", engine_flags());
    int status;
    {
        qInstallMessageHandler(fatal_start);
        QApplication app(argc, argv);
        qInstallMessageHandler(nullptr);
        QApplication::setApplicationName(config.product);
        QApplication::setApplicationVersion(config.version);
        QApplication::setDesktopFileName(config.identifier);
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/icon.png")));

        const QStringList arguments = QApplication::arguments().mid(1);
        status = serve(app, std::move(test), arguments, start);
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace quorvane::app
