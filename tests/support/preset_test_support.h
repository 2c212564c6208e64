// Shared by the preset and LUT tests: a per-test folder, engine snapshots and the refused-import check.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"
#include "tests/support/log_capture.h"

// A fresh temporary folder for each test.
class TempDirTest : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::path(testing::TempDir()) /
                (std::string(info->test_suite_name()) + "_" + info->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(m_dir / name) << text;
        return path(name);
    }
    std::string read(const std::string& name) const {
        std::stringstream text;
        text << std::ifstream(m_dir / name).rdbuf();
        return text.str();
    }

    std::filesystem::path m_dir;
};

// Everything an import may change: both lists and the whole record.
inline std::string snapshot(const qel::tintara& engine, const qel::tintara_settings& s) {
    qel::tintara_settings sdr = s, hdr = s;
    sdr.mode = 0;
    hdr.mode = 1;
    return fmt::format("mode {}\n", s.mode) + qel::serialize(engine.indicators, sdr) +
           qel::serialize(engine.indicators_hdr, hdr);
}

struct refused_case {
    const char* name;
    std::string text;
    const char* reason;  // part of the logged reason
};

// Imports each text into an engine holding a non-default preset and expects a refusal that changes
// nothing and logs one error line that starts with `log_prefix` and names the reason.
template <typename Import>
void expect_refusals(const std::vector<refused_case>& cases, const std::string& log_prefix, Import import) {
    for (const auto& c : cases) {
        qel::tintara engine;
        engine.load_legacy_preset(6);
        qel::tintara_settings settings;
        settings.opacity = 0.5f;
        settings.mode = 2;
        const auto before = snapshot(engine, settings);
        LogCapture log;
        EXPECT_FALSE(import(engine, c.text, settings)) << c.name;
        EXPECT_EQ(snapshot(engine, settings), before) << c.name;
        std::vector<std::string> errors;
        for (const auto& line : log.lines())
            if (line.rfind("error ", 0) == 0) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].rfind("error " + log_prefix, 0), 0u) << c.name << ": " << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << c.name << ": " << errors[0];
    }
}
