// Sets or clears one environment variable for the lifetime of the object, then restores what was there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class env_override {
public:
    // `value` null clears the variable.
    env_override(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    env_override(const char* name, const std::string& value) : env_override(name, value.c_str()) {}
    ~env_override() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    env_override(const env_override&) = delete;
    env_override& operator=(const env_override&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace test_support
