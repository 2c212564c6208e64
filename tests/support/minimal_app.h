// An application that, like the system's own, overrides only the shell's required operations: for tests of
// the application interface's defaults and of code that needs an application without a window.
#pragma once

#include "kwel/app/app.h"

namespace test_support {

class minimal_app : public kwel::app {
public:
    bool on_entry() override { return true; }
    void on_exit() override {}
    bool init() override { return true; }
    void draw() override {}
    void shutdown() override {}
};

}  // namespace test_support
