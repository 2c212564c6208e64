// Test fixture that points HOME at a fresh temporary folder for the duration of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// A derived fixture that overrides SetUp or TearDown must call these too, or HOME is not switched
// or restored.
class TempHome : public testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) m_saved = home;
        m_home = std::filesystem::path(testing::TempDir()) /
                 ("home_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // TearDown leaves the folder on disk, so an earlier run's files are cleared here.
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        setenv("HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        if (m_saved)
            setenv("HOME", m_saved->c_str(), 1);
        else
            unsetenv("HOME");
    }
    // Only builds the path; SetUp creates nothing below m_home.
    std::filesystem::path product_folder() const {
        return m_home / "Library" / "Application Support" / "Tintara";
    }

    std::filesystem::path m_home;
    // Empty when HOME was unset, which differs from set to "".
    std::optional<std::string> m_saved;
};
