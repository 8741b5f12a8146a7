// Qt's real dialogs, driven as a user would: type into the name field, press the button.
#include "app/qt_platform.hpp"
#include "base/locale.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using quorvane::app::QtDialogs;

namespace {

// Runs `act` on the modal dialog once it is shown; the dialog itself runs in `show`.
template <class Show>
auto with_dialog(const std::function<void(QWidget&)>& act, Show show) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
    return show();
}

QAbstractButton* accept_button(QWidget& dialog) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    if (!box) return nullptr;
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole ||
            box->buttonRole(b) == QDialogButtonBox::YesRole)
            return b;
    return nullptr;
}

// Types the name (none: keeps the suggestion) and presses Save; gives the dialog's folder.
fs::path type_and_save(QWidget& dialog, const std::optional<QString>& typed) {
    const fs::path folder =
        static_cast<QFileDialog&>(dialog).directory().absolutePath().toStdString();
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    EXPECT_NE(edit, nullptr);
    if (!edit) return folder;
    if (typed) {
        edit->setFocus();
        edit->selectAll();
        edit->insert(*typed);  // as typing does: the dialog's completion runs on each change
    }
    QAbstractButton* save = accept_button(dialog);
    EXPECT_NE(save, nullptr);
    if (!save) return folder;
    EXPECT_TRUE(save->isEnabled())
        << edit->text().toStdString() << " in " << folder << " " << save->text().toStdString();
    save->click();
    return folder;
}

class Dialogs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QDir::setCurrent(folder.path());  // no starting folder is set: the dialog opens here
        std::ofstream(dir() / "final.pdf") << "x";  // what the quoted part alone would name
    }
    void TearDown() override { QDir::setCurrent(QDir::tempPath()); }
    fs::path dir() const { return fs::path(folder.path().toStdString()); }

    QTemporaryDir folder;
    QtDialogs dialogs{[]() -> QWidget* { return nullptr; }};
};

}  // namespace

TEST_F(Dialogs, SaveTakesTheNameAsTheDialogShowsIt) {
    const std::string suggested = "Relev\xC3\xA9 d'\xC3\xA9t\xC3\xA9 \"final\"_protected.pdf";
    struct Case {
        std::optional<std::string> typed;  // none: the suggestion is kept
        std::string saved;
    } cases[] = {
        {std::nullopt, suggested},
        {"\"a\" \"b\".pdf", "\"a\" \"b\".pdf"},
        {"\"final\"", "\"final\""},
        {"l\xE2\x80\x99\xC3\xA9t\xC3\xA9 d'avant.pdf",
         "l\xE2\x80\x99\xC3\xA9t\xC3\xA9 d'avant.pdf"},
        {".cach\xC3\xA9.pdf", ".cach\xC3\xA9.pdf"},
        {"deux  espaces   ici.pdf", "deux  espaces   ici.pdf"},
        {"final.pdf", "final.pdf"},
    };
    for (const auto& c : cases) {
        std::optional<QString> typed;
        if (c.typed) typed = QString::fromStdString(*c.typed);
        fs::path shown;  // the folder the dialog showed: Qt may start in the last one visited
        auto chosen = with_dialog(
            [&](QWidget& d) { shown = type_and_save(d, typed); },
            [&] {
                return dialogs.save_file("Choose the destination", suggested, {"pdf", {"pdf"}});
            });
        ASSERT_TRUE(chosen.has_value()) << c.saved;
        EXPECT_EQ(*chosen, shown / c.saved);
    }
}

TEST_F(Dialogs, SaveGoesIntoATypedFolderAndCancelGivesNothing) {
    const fs::path vip = dir() / "Clients VIP";
    fs::create_directory(vip);
    auto chosen = with_dialog(
        [&vip](QWidget& d) {
            type_and_save(d, QString::fromStdString(vip.string()));
            // Still open, now inside the folder: a name typed there is saved there.
            QTimer::singleShot(50, &d, [&d] { type_and_save(d, QStringLiteral("offre.pdf")); });
        },
        [&] {
            return dialogs.save_file("Choose the destination", "x.pdf", {"pdf", {"pdf"}});
        });
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, vip / "offre.pdf");

    auto cancelled = with_dialog(
        [](QWidget& d) { static_cast<QDialog&>(d).reject(); },
        [&] {
            return dialogs.save_file("Choose the destination", "x.pdf", {"pdf", {"pdf"}});
        });
    EXPECT_FALSE(cancelled.has_value());
}

// The buttons Qt draws itself follow the interface's language, switched both ways.
TEST_F(Dialogs, ButtonsSpeakTheInterfaceLanguage) {
    struct Case {
        const char* language;
        QString yes, no, cancel, save;
    } cases[] = {
        {"fr", QStringLiteral("&Oui"), QStringLiteral("&Non"), QStringLiteral("Annuler"),
         QStringLiteral("&Enregistrer")},
        {"en", QStringLiteral("&Yes"), QStringLiteral("&No"), QStringLiteral("Cancel"),
         QStringLiteral("&Save")},
        {"fr", QStringLiteral("&Oui"), QStringLiteral("&Non"), QStringLiteral("Annuler"),
         QStringLiteral("&Enregistrer")},
    };
    for (const auto& c : cases) {
        quorvane::locale::set(c.language);
        QMap<QMessageBox::StandardButton, QString> seen;
        auto answer = with_dialog(
            [&](QWidget& d) {
                auto& box = static_cast<QMessageBox&>(d);
                for (auto b : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
                    if (QAbstractButton* button = box.button(b)) seen[b] = button->text();
                box.button(QMessageBox::No)->click();
            },
            [&] { return dialogs.ask("Replace the file?", "A file with this name exists."); });
        EXPECT_EQ(answer, quorvane::platform::Answer::no);
        EXPECT_EQ(seen.value(QMessageBox::Yes), c.yes) << c.language;
        EXPECT_EQ(seen.value(QMessageBox::No), c.no) << c.language;
        EXPECT_EQ(seen.value(QMessageBox::Cancel), c.cancel) << c.language;

        QString save_text;
        with_dialog(
            [&](QWidget& d) {
                if (QAbstractButton* b = accept_button(d)) save_text = b->text();
                static_cast<QDialog&>(d).reject();
            },
            [&] {
                return dialogs.save_file("t", "a.pdf", {"pdf", {"pdf"}});
            });
        EXPECT_EQ(save_text, c.save) << c.language;
    }
    quorvane::locale::set("en");
}

// The web view's file picker names its filter through Qt's texts, which have no French for it.
TEST_F(Dialogs, ThePagesFilePickerSpeaksTheInterfaceLanguage) {
    auto filter = [] {
        return QCoreApplication::translate("FilePickerController", "Accepted types (%1)");
    };
    for (const auto& [language, text] : {std::pair{"fr", QStringLiteral("Types acceptés (%1)")},
                                         std::pair{"en", QStringLiteral("Accepted types (%1)")},
                                         std::pair{"fr", QStringLiteral("Types acceptés (%1)")}}) {
        quorvane::app::use_qt_language(language);
        EXPECT_EQ(filter(), text) << language;
    }
    quorvane::app::use_qt_language("en");
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The dialog keeps its last folder in the user's Qt settings: those of this run alone.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORMTHEME", "");  // Qt's own widget dialogs, as on a plain desktop
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
