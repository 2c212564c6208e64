// The update wrapper's calls in order, and a feed served over HTTP by a local Python server.
#include "config/auto_updater.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>
#include <regex>

#include "config/feed_reader.h"
#include "config/main_window.h"
#include "tests/support/child_process.h"
#include "window_fixture.h"

using namespace config_test;

namespace {

// Tests the update check at three depths: the order of calls made on an update framework, the
// version rules applied to feed text, and real HTTP answers from local servers. The recorder
// stands in for the framework and notes each call as text without using the network. The fixture
// points the home and configuration folders into the test's scratch folder, so a feed address
// stored through QSettings is the one the code under test reads.
class recording_updater : public qel::update_framework {
public:
    void set_feed_url(const QUrl& url) override { calls << "feed " + url.toString(); }
    void check_in_background() override { calls << "background"; }
    void check_interactively() override { calls << "interactive"; }
    QStringList calls;
};

class UpdaterTest : public InstallTest {
protected:
    // The base set-up has to come first because it creates the scratch path used below. The old
    // HOME is copied into a string since setenv may invalidate the pointer from getenv.
    void SetUp() override {
        qt_app();
        InstallTest::SetUp();
        m_saved_home = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", scratch.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch / ".config").c_str(), 1);
    }
    void TearDown() override {
        // A test may have installed an updater that lived on its own stack, so the shared pointer
        // is dropped before anything else can use it.
        qel::replace_shared_updater(nullptr);
        setenv("HOME", m_saved_home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        InstallTest::TearDown();
    }
    static void set_feed(const QString& address) {
        QSettings settings("Tintara", "TintaraConfig");
        settings.setValue("update_feed", address);
        // Writes the value out at once, so that a settings object made later reads the new
        // address.
        settings.sync();
    }
    std::string m_saved_home;
};

TEST_F(UpdaterTest, EveryCheckSetsTheFeedAgainThenChecks) {
    set_feed("http://127.0.0.1:9/feed.xml");
    recording_updater updater;
    qel::replace_shared_updater(&updater);
    // The start check and mode 0 run in the background, and mode 1 is interactive. Four valid
    // calls give eight entries, since each sets the feed first.
    start_update_check();
    check_for_updates(1);
    check_for_updates(1);
    check_for_updates(0);
    check_for_updates(2);  // unknown mode: nothing
    const QString feed = "feed http://127.0.0.1:9/feed.xml";
    EXPECT_EQ(updater.calls, (QStringList{feed, "background", feed, "interactive", feed, "interactive", feed,
                                          "background"}));
}

// Parts compare as numbers: 4.0.10 beats 4.0.9, although as text it would sort lower. A version
// with other characters, a broken document and an empty one all give an empty string.
TEST(FeedVersions, NewestValidVersionWins) {
    EXPECT_EQ(qel::newest_feed_version(
                  "<feed><item><version>4.0.9</version></item>"
                  "<item><version>4.0.10</version></item><item><version>4.0.8</version></item></feed>"),
              "4.0.10");
    EXPECT_EQ(qel::newest_feed_version("<feed><item><version>4.0.x; rm -rf /</version></item></feed>"), "");
    EXPECT_EQ(qel::newest_feed_version("<feed><version>5.0"), "");  // not well formed
    EXPECT_EQ(qel::newest_feed_version(""), "");
    EXPECT_TRUE(qel::is_newer_version("4.0.10", "4.0.7"));
    EXPECT_FALSE(qel::is_newer_version("4.0.7", "4.0.7"));
    // The second part decides here, 1 against 0. Below, 4.0 matches as far as it goes but lacks
    // the 7, so it is not newer.
    EXPECT_TRUE(qel::is_newer_version("4.1", "4.0.7"));
    EXPECT_FALSE(qel::is_newer_version("4.0", "4.0.7"));
}

TEST_F(UpdaterTest, FeedFromALocalServerShowsANewerVersionInTheWindow) {
    const auto site = scratch / "site";
    write(site / "feed.xml", "<?xml version=\"1.0\"?>\n<feed><item><version>4.0.9</version></item></feed>\n");
    // Port 0 lets the system pick a free port, and -u stops Python from holding back the line that
    // names it.
    test_support::child_process server({test_support::python(), "-u", "-m", "http.server", "0", "--bind",
                                        "127.0.0.1", "--directory", site.string()});
    const auto line = server.read_line();
    ASSERT_TRUE(line) << server.transcript();
    std::smatch port;
    // The match keeps iterators into the line, so the line has to outlive the use of port[1].
    ASSERT_TRUE(std::regex_search(*line, port, std::regex("port ([0-9]+)"))) << *line;
    set_feed(QString("http://127.0.0.1:%1/feed.xml").arg(QString::fromStdString(port[1])));

    MainWindow window;
    QString found;
    // The connection is made before the check starts so that the signal cannot be missed.
    QObject::connect(dynamic_cast<qel::feed_reader*>(&qel::shared_updater()),
                     &qel::feed_reader::newer_version_found,
                     [&found](const QString& version, bool) { found = version; });
    start_update_check();
    ASSERT_TRUE(wait_until([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found, "4.0.9");
    EXPECT_EQ(window.update_notice->text(), "v4.0.9 available");
    EXPECT_FALSE(window.update_notice->isHidden());
}

// The feed reader takes only a 200 answer for the feed: error pages and other statuses that list a newer
// version fail the check.
TEST_F(UpdaterTest, AnyStatusButOkFailsTheCheck) {
    // 203 is in the success range too, so it shows that a test for any 2xx status would not be
    // enough.
    for (const char* code : {"500", "404", "203"}) {
        SCOPED_TRACE(code);
        auto server = test_support::start_peer(
            "http_peer.py", {"status", code, "<feed><item><version>9.9.9</version></item></feed>"});
        const auto port = test_support::read_number(*server, "port ");
        ASSERT_TRUE(port);
        qel::feed_reader reader;
        reader.set_feed_url(QUrl(QString("http://127.0.0.1:%1/feed.xml").arg(*port)));
        QString failed;
        bool newer = false;
        QObject::connect(&reader, &qel::feed_reader::check_failed,
                         [&failed](const QString& reason, bool) { failed = reason; });
        QObject::connect(&reader, &qel::feed_reader::newer_version_found, [&newer] { newer = true; });
        reader.check_interactively();
        // Waiting for either signal lets a wrongly accepted feed end the wait at once and fail the
        // expectations below, instead of running into the time limit.
        ASSERT_TRUE(wait_until([&] { return !failed.isEmpty() || newer; }));
        EXPECT_FALSE(newer);
        EXPECT_FALSE(failed.isEmpty());
    }
}

}  // namespace
