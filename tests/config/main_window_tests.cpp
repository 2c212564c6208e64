// The window's cards against a temporary root: states, install, update, removal, legacy question, theme.
#include "config/main_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "config/install_lock.h"
#include "config/plugin_card.h"
#include "config/theme.h"
#include "tests/support/log_capture.h"
#include "window_fixture.h"

using namespace config_test;

namespace {

// Gives each test an empty Resources folder, a HOME inside the scratch folder and the real
// privileged runner. Tests fill `carried` and `root` before they open a MainWindow, then click its
// buttons and read the cards' labels.
class MainWindowTest : public InstallTest {
protected:
    void SetUp() override {
        // The application object has to exist before any widget is made.
        qt_app();
        InstallTest::SetUp();
        qel::set_privileged_runner(nullptr);  // the real runner: the tests run as root, so it runs sh itself
        m_saved_home = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", scratch.c_str(), 1);
        carried = fs::path(resources_dir());
        // This folder lies beside the executable, not in the scratch folder, so bundles carried by
        // one test would still be there for the next; it is emptied here and removed again in
        // TearDown.
        fs::remove_all(carried);
        fs::create_directories(carried);
    }
    void TearDown() override {
        fs::remove_all(carried);
        setenv("HOME", m_saved_home.c_str(), 1);
        InstallTest::TearDown();
    }
    static QString status(const PluginCard* c) { return c->status_label->text(); }
    static QString version(const PluginCard* c) { return c->version_label->text(); }
    // Which buttons the card offers, in the order install, update, remove: {false, true, true}
    // means update and remove. isHidden() is asked because most of these tests never show the
    // window, and isVisible() is false for every child of an unshown window.
    static std::vector<bool> buttons(const PluginCard* c) {
        return {!c->install_button->isHidden(), !c->update_button->isHidden(), !c->remove_button->isHidden()};
    }

    fs::path carried;  // the window's own Resources folder (beside the test executable)
    std::string m_saved_home;
};

// Dialogs are compared as one string, the title and the text joined by a bar.
const QString install_failed =
    "Installation failed|Could not install the plugin. You may need administrator rights, or the host "
    "application's plugin folder may be missing.";

// The texts a label of the window shows, found by object name.
QStringList texts_named(const QWidget& parent, const char* object_name) {
    QStringList texts;
    // The search goes through all descendants, so a card yields its own labels and the window
    // yields those of its cards as well.
    for (const auto* label : parent.findChildren<QLabel*>(object_name)) texts << label->text();
    return texts;
}

// Every card's title and host line, and the window's own texts, as they stand.
TEST_F(MainWindowTest, CardAndWindowTexts) {
    struct card_text {
        const char* title;
        const char* hosts;
    };
    // Listed in the order of window.cards, since the loop pairs the two by index.
    const card_text cards[] = {
        {"OpenFX", "DaVinci Resolve \u00b7 Nuke \u00b7 Vegas \u00b7 Scratch"},
        {"Premiere Pro / After Effects", "Adobe MediaCore plug-in"},
        {"Premiere Transmit", "Adobe Premiere Pro"},
        {"Photoshop / Affinity", "Adobe Photoshop \u00b7 Affinity Photo"},
    };
    MainWindow window;
    // Fatal, because the loop below indexes four cards.
    ASSERT_EQ(window.cards.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cards[i].title);
        const auto* card = window.cards[i];
        EXPECT_EQ(texts_named(*card, "CardTitle"), QStringList{QString::fromUtf8(cards[i].title)});
        EXPECT_EQ(texts_named(*card, "CardHosts"), QStringList{QString::fromUtf8(cards[i].hosts)});
        EXPECT_EQ(card->install_button->text(), "Install");
        EXPECT_EQ(card->update_button->text(), "Update");
        EXPECT_EQ(card->remove_button->text(), "Remove");
        EXPECT_EQ(card->objectName(), "Card");
        EXPECT_EQ(card->install_button->objectName(), "Primary");
        EXPECT_EQ(card->update_button->objectName(), "Primary");
        EXPECT_EQ(card->remove_button->objectName(), "Danger");
    }
    EXPECT_EQ(window.windowTitle(), "Tintara 4");
    EXPECT_EQ(texts_named(window, "Brand"), QStringList{"Tintara 4"});
    EXPECT_EQ(texts_named(window, "SectionLabel"), QStringList{"PLUGINS"});
    QStringList ghosts;
    for (const auto* button : window.findChildren<QPushButton*>("Ghost")) ghosts << button->text();
    // The order counts here: the two buttons are compared as a list, not as a set.
    EXPECT_EQ(ghosts, (QStringList{"Check for Updates", "Logs"}));
    EXPECT_TRUE(texts_named(window, "CardVersion").contains("v4.0.7"));
}

// A row whose bundle this application does not carry, and that is not installed, offers Install with the
// application's version; pressing it shows the install warning.
TEST_F(MainWindowTest, CardsShowEachRowsState) {
    // Only row 0 has a bundle to install. Rows 1 and 3 have none, yet must look the same until
    // Install is pressed.
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    MainWindow window;
    ASSERT_EQ(window.cards.size(), 4);
    for (const int row : {0, 1, 3}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(status(window.cards[row]), "Not installed");
        EXPECT_EQ(version(window.cards[row]), "v4.0.7");
        EXPECT_EQ(buttons(window.cards[row]), (std::vector<bool>{true, false, false}));
        EXPECT_TRUE(window.cards[row]->install_button->isEnabled());
    }
    // Must be in place before the click: the warning opens inside click(), which returns only once
    // the box is closed. That is also why the results can be checked straight after it.
    message_box_answerer answer(QMessageBox::Ok);
    LogCapture log;
    window.cards[1]->install_button->click();
    EXPECT_EQ(answer.seen, QStringList{install_failed});
    EXPECT_EQ(
        log.count("error No plugin to install at " + (fs::path(resources_dir()) / "Tintara.plugin").string()),
        1);
    // A failed install leaves the card as it was.
    EXPECT_EQ(status(window.cards[1]), "Not installed");
}

// Every dialog of the window with its title and text as they stand. Failures name no path and no reason;
// the log keeps the reasons.
TEST_F(MainWindowTest, DialogTexts) {
    // One scenario: the state before the window opens, the action on it, and the exact dialogs and
    // log line that must follow. `seen` is compared whole, so an extra or missing dialog fails the
    // case.
    struct dialog_case {
        const char* what;
        bool installed;  // the OpenFX bundle is installed when the window opens
        std::function<void(MainWindow&)> act;
        QMessageBox::StandardButton answer;  // to a question; a warning is answered Ok
        QStringList seen;
        std::string logged;  // a line the log keeps, or empty
    };
    const fs::path ofx_dir = root / "usr/OFX/Plugins";
    const std::string ofx_dest = (ofx_dir / "Tintara4.ofx.bundle").string();
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    // The 0.1 s is the lock wait of 100 ms set before the loop; change both together.
    const std::string busy =
        "error Another installer is still working on " + ofx_dest + "; gave up after 0.1 s";
    const QString remove_question = "Remove plugin|Remove this Tintara plugin from your computer?";
    const dialog_case cases[] = {
        {"install where the folder cannot be made", false,
         [&](MainWindow& window) {
             fs::create_directories(root / "usr");
             // A regular file stands where the path needs a folder, which gives the "Not a
             // directory" in the expected log line.
             std::ofstream(root / "usr/OFX") << "not a folder";
             window.cards[0]->install_button->click();
             // Left in place, the file would make create_directories fail in the next case.
             fs::remove(root / "usr/OFX");
         },
         QMessageBox::Ok, QStringList{install_failed},
         "error Lock file " + qel::lock_path(ofx_dest) + " refused (Not a directory); " + ofx_dest +
             " not changed"},
        {"install while another installer works on the bundle", false,
         [&](MainWindow& window) {
             // The loop has just removed this folder, so it is made again before the lock is
             // taken.
             fs::create_directories(ofx_dir);
             // Held through the click and released when the lambda returns, so later cases find
             // the bundle unlocked.
             const held_lock other(ofx_dest);
             window.cards[0]->install_button->click();
         },
         QMessageBox::Ok, QStringList{install_failed}, busy},
        {"removal answered No", true, [&](MainWindow& window) { window.cards[0]->remove_button->click(); },
         QMessageBox::No, QStringList{remove_question}, ""},
        {"removal while another installer works on the bundle", true,
         [&](MainWindow& window) {
             const held_lock other(ofx_dest);
             window.cards[0]->remove_button->click();
         },
         QMessageBox::Yes, QStringList{remove_question, "Removal failed|Could not remove the plugin."}, busy},
        {"legacy bundle found, its removal refused", false,
         [&](MainWindow& window) {
             // The window is already open but never shown, so the legacy check is called directly
             // below.
             make_bundle(ofx_dir, "TintaraPluginCPU.ofx.bundle", nullptr);
             auto owned = std::make_unique<recording_runner>(root.string(), scratch.string());
             // Set before the move, after which `owned` is null.
             owned->refuse = true;
             qel::set_privileged_runner(std::move(owned));
             // Begins after the old bundle is made and ends with the lambda, so only the check
             // runs under it.
             const as_nobody nobody;
             window.check_legacy_ofx();
         },
         QMessageBox::Yes,
         QStringList{
             "Old plugin found|An OpenFX plugin from Tintara 3 or older is still installed. It can show "
             "up as a duplicate Tintara in DaVinci Resolve and other hosts.\n\nRemove the old plugin "
             "now?",
             "Removal failed|Could not remove the old Tintara plugin. You may need administrator rights."},
         "error Privileged command failed: User canceled."},
    };
    // Short, because two of the cases wait for a lock that is not released until they give up.
    qel::set_install_lock_wait(std::chrono::milliseconds(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order matters: the folder is cleared of the previous case, the bundle is put in if
        // wanted and the real runner is restored, all before the window opens and reads its state.
        fs::remove_all(ofx_dir);
        if (c.installed) make_bundle(ofx_dir, "Tintara4.ofx.bundle", "4.0.7\n");
        qel::set_privileged_runner(nullptr);
        MainWindow window;
        // Index 2 is the Remove button, offered only for an installed bundle. This confirms the
        // starting state before the action relies on it.
        ASSERT_EQ(buttons(window.cards[0])[2], c.installed);
        // Created after the window, so the count below covers the action and not the opening.
        LogCapture log;
        {
            message_box_answerer answer(c.answer);
            c.act(window);
            EXPECT_EQ(answer.seen, c.seen);
        }
        if (!c.logged.empty()) {
            EXPECT_EQ(log.count(c.logged), 1) << log.text();
        }
    }
}

TEST_F(MainWindowTest, InstallThenRemoveWithConfirmation) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    MainWindow window;
    // No answerer is set up, as a successful install is expected to open no dialog.
    window.cards[0]->install_button->click();
    EXPECT_EQ(status(window.cards[0]), "Installed");
    EXPECT_EQ(buttons(window.cards[0]), (std::vector<bool>{false, false, true}));
    // The install is a link, not a copy of the carried bundle.
    EXPECT_TRUE(fs::is_symlink(root / "usr/OFX/Plugins/Tintara4.ofx.bundle"));
    {
        message_box_answerer answer(QMessageBox::No);
        window.cards[0]->remove_button->click();
        EXPECT_EQ(answer.seen, QStringList{"Remove plugin|Remove this Tintara plugin from your computer?"});
    }
    // Answering No must leave both the card and the link on disk untouched.
    EXPECT_EQ(status(window.cards[0]), "Installed");
    EXPECT_TRUE(fs::is_symlink(root / "usr/OFX/Plugins/Tintara4.ofx.bundle"));
    {
        message_box_answerer answer(QMessageBox::Yes);
        window.cards[0]->remove_button->click();
    }
    EXPECT_EQ(status(window.cards[0]), "Not installed");
    // symlink_status looks at the link itself. Plain exists() follows it, and would report a link
    // left dangling as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "usr/OFX/Plugins/Tintara4.ofx.bundle")));
}

TEST_F(MainWindowTest, DifferentInstalledVersionOffersAnUpdate) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    // The installed number is the higher one, and the card still offers v4.0.10 → v4.0.7: an
    // update here leads to the carried version, even when that is older.
    make_bundle(root / "usr/OFX/Plugins", "Tintara4.ofx.bundle", "4.0.10\n");
    make_bundle(carried, "TintaraTransmitter.bundle", "4.0.7\n");
    // This installed bundle is given no version, so its card names only the target, "Update to
    // v4.0.7", with nothing before an arrow.
    make_bundle(root / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore",
                "TintaraTransmitter.bundle", nullptr);
    MainWindow window;
    EXPECT_EQ(status(window.cards[0]), "Update available");
    EXPECT_EQ(version(window.cards[0]), "v4.0.10 \u2192 v4.0.7");
    EXPECT_EQ(buttons(window.cards[0]), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(version(window.cards[2]), "Update to v4.0.7");
    window.cards[0]->update_button->click();
    EXPECT_EQ(status(window.cards[0]), "Installed");
    // Once the versions agree, the arrow goes and a single version remains.
    EXPECT_EQ(version(window.cards[0]), "v4.0.7");
}

TEST_F(MainWindowTest, LegacyQuestionIsAskedOncePerWindow) {
    make_bundle(root / "usr/OFX/Plugins", "TintaraPluginCPU.ofx.bundle", nullptr);
    MainWindow window;
    // Set up before show(), since the question can appear as soon as events run.
    message_box_answerer answer(QMessageBox::Yes);
    window.show();
    // The check does not finish inside show(), so the test waits both for the flag and for the
    // question to have been answered.
    ASSERT_TRUE(wait_until([&] { return window.legacy_checked && !answer.seen.empty(); }));
    EXPECT_TRUE(answer.seen[0].startsWith("Old plugin found|An OpenFX plugin from Tintara 3 or older"));
    EXPECT_FALSE(fs::exists(root / "usr/OFX/Plugins/TintaraPluginCPU.ofx.bundle"));
    // The old bundle is put back so that a second check would have something to ask about; without
    // it, silence after the next show() would prove nothing.
    make_bundle(root / "usr/OFX/Plugins", "TintaraPluginCPU.ofx.bundle", nullptr);
    window.hide();
    window.show();
    // Gives a check queued by the second show() the chance to run before the questions are
    // counted.
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(answer.seen.size(), 1);
}

TEST(Theme, PaletteSheetAndPrimaryButtonColour) {
    auto& app = qt_app();
    qel::theme::apply(app);
    EXPECT_EQ(app.styleSheet(), qel::theme::style_sheet());
    const auto p = app.palette();
    // The colours are read group by group because a palette keeps separate ones for active,
    // inactive and disabled widgets: disabled text turns grey while the window colour stays the
    // same.
    EXPECT_EQ(p.color(QPalette::Active, QPalette::Window), QColor("#1b1b1f"));
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::Highlight), QColor("#ff6a3d"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor("#6a6a73"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), QColor("#6a6a73"));
    EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Window), QColor("#1b1b1f"));
    EXPECT_TRUE(qel::theme::style_sheet().contains(
        "QPushButton#Danger:hover { background: #3a2626; color: #ff8f8f; }"));

    // The sheet reaches real widgets: a Primary button is drawn orange, a plain one grey.
    QWidget host;
    auto* primary = new QPushButton("Install", &host);
    // The sheet selects by object name (#Primary, #Danger), so the name, not the class or the
    // label, decides a button's colour.
    primary->setObjectName("Primary");
    auto* plain = new QPushButton("Remove", &host);
    plain->setObjectName("Danger");
    // Both buttons start at the top left corner; moving this one down keeps them from overlapping.
    plain->move(0, 60);
    host.resize(200, 120);
    host.show();
    // Lets the show take effect before the buttons are grabbed.
    QApplication::processEvents();
    const QImage primary_image = primary->grab().toImage();
    const QImage plain_image = plain->grab().toImage();
    // Sampled near the left edge at half height, where the button's fill is expected rather than
    // its label.
    EXPECT_EQ(QColor(primary_image.pixel(8, primary_image.height() / 2)), QColor("#ff6a3d"));
    // Danger has its reddish background only under the pointer; at rest it has this grey.
    EXPECT_EQ(QColor(plain_image.pixel(8, plain_image.height() / 2)), QColor("#2f2f38"));
}

}  // namespace
