// A fixture for cases of the rule that root acts only through folders no other user may change: a folder
// of root's (mode 0755) per test, made fresh and removed afterwards; the test is skipped when not run as
// root.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class RootFolderTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the folder rule is root's; ownership cases need root";
        base = std::filesystem::path(testing::TempDir()) /
               ("root_folder_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        std::filesystem::permissions(base, static_cast<std::filesystem::perms>(0755));
    }
    void TearDown() override {
        std::error_code ec;
        if (!base.empty()) std::filesystem::remove_all(base, ec);
    }

    // The folder base/a/b for one layout of a table, made afresh with both folders root's and mode 0755.
    std::filesystem::path fresh_layout() const {
        const auto b = base / "a" / "b";
        std::filesystem::remove_all(b.parent_path());
        std::filesystem::create_directories(b);
        for (const auto& folder : {b.parent_path(), b})
            std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755));
        return b;
    }

    std::filesystem::path base;
};

}  // namespace test_support
