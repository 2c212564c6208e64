// The window's cards against a temporary root: states, install, update, removal, legacy question, theme.
#include "config/main_window.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "config/install_reason.h"
#include "config/plugin_card.h"
#include "config/theme.h"
#include "window_fixture.h"

using namespace config_test;

namespace {

class MainWindowTest : public InstallTest {
protected:
    void SetUp() override {
        qt_app();
        InstallTest::SetUp();
        qel::set_privileged_runner(nullptr);  // the real runner: the tests run as root, so it runs sh itself
        m_saved_home = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", scratch.c_str(), 1);
        carried = fs::path(resources_dir());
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
    static std::vector<bool> buttons(const PluginCard* c) {
        return {!c->install_button->isHidden(), !c->update_button->isHidden(), !c->remove_button->isHidden()};
    }

    fs::path carried;  // the window's own Resources folder (beside the test executable)
    std::string m_saved_home;
};

TEST_F(MainWindowTest, CardsShowEachRowsState) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    MainWindow window;
    ASSERT_EQ(window.cards.size(), 4);
    EXPECT_EQ(status(window.cards[0]), "Not installed");
    EXPECT_EQ(version(window.cards[0]), "v4.0.7");
    EXPECT_EQ(buttons(window.cards[0]), (std::vector<bool>{true, false, false}));
    // Not carried and not installed: nothing to install from this build; the button is there but disabled.
    EXPECT_EQ(status(window.cards[1]), "Not available in this build");
    EXPECT_EQ(version(window.cards[1]), "");
    EXPECT_EQ(buttons(window.cards[1]), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(window.cards[1]->install_button->isEnabled());
    EXPECT_TRUE(window.cards[0]->install_button->isEnabled());
    {
        message_box_answerer answer(QMessageBox::Ok);
        window.cards[1]->install_button->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(answer.seen.isEmpty()) << answer.seen.join(";").toStdString();
    }
    EXPECT_EQ(window.cards[0]->objectName(), "Card");
    EXPECT_EQ(window.cards[0]->install_button->objectName(), "Primary");
    EXPECT_EQ(window.cards[0]->remove_button->objectName(), "Danger");
}

// A failed install says why: the installer's logged errors, not a guess.
TEST_F(MainWindowTest, FailedInstallDialogSaysTheLoggedReason) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    // A file where the plug-in folder's parent should be: neither the link nor the privileged mkdir can
    // make the folder, even as root.
    fs::create_directories(root / "usr");
    std::ofstream(root / "usr/OFX") << "not a folder";
    MainWindow window;
    message_box_answerer answer(QMessageBox::Ok);
    window.cards[0]->install_button->click();
    ASSERT_EQ(answer.seen.size(), 1);
    // Each step's own error, in order: the link, the privileged retry, the outcome.
    const std::string seen = answer.seen[0].toStdString();
    const std::string destination = (root / "usr/OFX/Plugins/Tintara4.ofx.bundle").string();
    EXPECT_EQ(seen.rfind("Installation failed|Could not install the plugin:\n\nFilesystem error: "
                         "boost::filesystem::create_symlink: Not a directory: ",
                         0),
              0u)
        << seen;
    const std::string ending =
        "\nPrivileged command failed: exit status 1\n" + destination + " not installed";
    EXPECT_EQ(seen.substr(seen.size() - std::min(seen.size(), ending.size())), ending) << seen;
    EXPECT_EQ(status(window.cards[0]), "Not installed");
    EXPECT_EQ(qel::install_failure_text(""),
              "Could not install the plugin. You may need administrator rights, or the host application's "
              "plugin folder may be missing.");
}

TEST_F(MainWindowTest, InstallThenRemoveWithConfirmation) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    MainWindow window;
    window.cards[0]->install_button->click();
    EXPECT_EQ(status(window.cards[0]), "Installed");
    EXPECT_EQ(buttons(window.cards[0]), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(fs::is_symlink(root / "usr/OFX/Plugins/Tintara4.ofx.bundle"));
    {
        message_box_answerer answer(QMessageBox::No);
        window.cards[0]->remove_button->click();
        EXPECT_EQ(answer.seen, QStringList{"Remove plugin|Remove this Tintara plugin from your computer?"});
    }
    EXPECT_EQ(status(window.cards[0]), "Installed");
    EXPECT_TRUE(fs::is_symlink(root / "usr/OFX/Plugins/Tintara4.ofx.bundle"));
    {
        message_box_answerer answer(QMessageBox::Yes);
        window.cards[0]->remove_button->click();
    }
    EXPECT_EQ(status(window.cards[0]), "Not installed");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "usr/OFX/Plugins/Tintara4.ofx.bundle")));
}

TEST_F(MainWindowTest, DifferentInstalledVersionOffersAnUpdate) {
    make_bundle(carried, "Tintara4.ofx.bundle", "4.0.7\n");
    make_bundle(root / "usr/OFX/Plugins", "Tintara4.ofx.bundle", "4.0.10\n");
    make_bundle(carried, "TintaraTransmitter.bundle", "4.0.7\n");
    make_bundle(root / "Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore",
                "TintaraTransmitter.bundle", nullptr);
    MainWindow window;
    EXPECT_EQ(status(window.cards[0]), "Update available");
    EXPECT_EQ(version(window.cards[0]), "v4.0.10 \u2192 v4.0.7");
    EXPECT_EQ(buttons(window.cards[0]), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(version(window.cards[2]), "Update to v4.0.7");
    window.cards[0]->update_button->click();
    EXPECT_EQ(status(window.cards[0]), "Installed");
    EXPECT_EQ(version(window.cards[0]), "v4.0.7");
}

TEST_F(MainWindowTest, LegacyQuestionIsAskedOncePerWindow) {
    make_bundle(root / "usr/OFX/Plugins", "TintaraPluginCPU.ofx.bundle", nullptr);
    MainWindow window;
    message_box_answerer answer(QMessageBox::Yes);
    window.show();
    ASSERT_TRUE(wait_until([&] { return window.legacy_checked && !answer.seen.empty(); }));
    EXPECT_TRUE(answer.seen[0].startsWith("Old plugin found|An OpenFX plugin from Tintara 3 or older"));
    EXPECT_FALSE(fs::exists(root / "usr/OFX/Plugins/TintaraPluginCPU.ofx.bundle"));
    make_bundle(root / "usr/OFX/Plugins", "TintaraPluginCPU.ofx.bundle", nullptr);
    window.hide();
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(answer.seen.size(), 1);
}

TEST(Theme, PaletteSheetAndPrimaryButtonColour) {
    auto& app = qt_app();
    qel::theme::apply(app);
    EXPECT_EQ(app.styleSheet(), qel::theme::style_sheet());
    const auto p = app.palette();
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
    primary->setObjectName("Primary");
    auto* plain = new QPushButton("Remove", &host);
    plain->setObjectName("Danger");
    plain->move(0, 60);
    host.resize(200, 120);
    host.show();
    QApplication::processEvents();
    const QImage primary_image = primary->grab().toImage();
    const QImage plain_image = plain->grab().toImage();
    EXPECT_EQ(QColor(primary_image.pixel(8, primary_image.height() / 2)), QColor("#ff6a3d"));
    EXPECT_EQ(QColor(plain_image.pixel(8, plain_image.height() / 2)), QColor("#2f2f38"));
}

}  // namespace
