// Tests of the viewer's connections without a window: with "shared_mem" set in the configuration every
// network connection fails with the "Connection Error" message that names its source.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "qel/common/config_utils.h"
#include "remote/main_view.h"
#include "tests/support/home_fixture.h"

namespace {

using qel::ConnectDevice;

class Connections : public TempHome {};

TEST_F(Connections, SharedMemoryFailsEachNetworkSourceWithItsMessage) {
    // The folder is made before the save and the flag is read back with an ASSERT, so the
    // connection attempts below run only once the stored configuration is known to carry
    // shared_mem.
    std::filesystem::create_directories(product_folder());
    qel::OfxConfig config;
    config.shared_mem = true;
    qel::ConfigUtils::save_tintara_ofx_config(config);
    ASSERT_TRUE(qel::ConfigUtils::read_tintara_ofx_config().shared_mem);

    const struct {
        ConnectDevice source;
        std::string text;
    } rows[] = {
        {ConnectDevice::Ofx,
         "Could not connect to the OpenFX plugin.\n\nPlease make sure DaVinci Resolve is running and Kwel "
         "Dovrel "
         "plugin is applied in at least one node."},
        {ConnectDevice::Transmitter,
         "Could not connect to the Transmitter plugin.\n\nPlease make sure Premiere Pro / After Effects is "
         "running and Tintara Transmitter plugin is enabled in the playback options."},
    };
    // One view serves both rows, so its error queue grows and nothing here empties it: the OpenFX
    // message is still at index 0 when the Transmitter one arrives at index 1.
    qel::MainView view;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        view.connect(rows[i].source);
        // A failed attempt leaves the device at None, so the second row starts from the same state
        // as the first.
        EXPECT_EQ(view.device, ConnectDevice::None) << rows[i].text;
        EXPECT_FALSE(view.client) << "no subscriber is made";
        EXPECT_FALSE(view.presets_enabled);
        // An ASSERT, because the lines below index entry i and would read past the end if
        // connect() had queued nothing.
        ASSERT_EQ(view.error_messages.size(), i + 1);
        EXPECT_EQ(view.error_messages[i].title, "Connection Error");
        EXPECT_EQ(view.error_messages[i].text, rows[i].text);
        EXPECT_FALSE(view.error_messages[i].on_close) << "the message has no close action";
    }
}

}  // namespace
