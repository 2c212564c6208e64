// User defaults of the AppKit-shaped model: "key=value" lines in "user_defaults.txt" of the product folder.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace appkit {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();
    // Reads the file again on every call: other programs may change it.
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool setString(const std::string& key, const std::string& value);
    // The file's path (tests point it elsewhere).
    void setPath(std::string path) { m_path = std::move(path); }
    const std::string& path() const { return m_path; }

private:
    UserDefaults();
    std::map<std::string, std::string> read() const;
    std::string m_path;
};

}  // namespace appkit
