// Test fixtures for dialogs: a script file for TINTARA_DIALOG_SCRIPT and a scoped test provider.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kwel/core/dialog_provider.h"

// Writes the script lines to a file of its own and points TINTARA_DIALOG_SCRIPT at it while alive.
class ScopedDialogScript {
public:
    explicit ScopedDialogScript(const std::string& lines) {
        static std::atomic<int> counter{0};
        const char* tmp = std::getenv("TEST_TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/dialog_script_" + std::to_string(::getpid()) +
                 "_" + std::to_string(counter++) + ".txt";
        std::ofstream(m_path) << lines;
        ::setenv("TINTARA_DIALOG_SCRIPT", m_path.c_str(), 1);
    }
    ~ScopedDialogScript() {
        ::unsetenv("TINTARA_DIALOG_SCRIPT");
        std::remove(m_path.c_str());
    }
    ScopedDialogScript(const ScopedDialogScript&) = delete;
    ScopedDialogScript& operator=(const ScopedDialogScript&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Installs a provider for the lifetime of the object.
class ScopedDialogProvider {
public:
    explicit ScopedDialogProvider(kwel::core::dialog_provider::provider p) {
        kwel::core::dialog_provider::install(std::move(p));
    }
    ~ScopedDialogProvider() { kwel::core::dialog_provider::install(nullptr); }
    ScopedDialogProvider(const ScopedDialogProvider&) = delete;
    ScopedDialogProvider& operator=(const ScopedDialogProvider&) = delete;
};
