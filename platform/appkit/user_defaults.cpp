// User defaults read from and written to one text file of the product folder.
#include "platform/appkit/user_defaults.h"

#include <sstream>

#include "kwel/core/app_data.h"
#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/fs/safe_file.h"

namespace appkit {

UserDefaults& UserDefaults::standardUserDefaults() {
    static UserDefaults defaults;
    return defaults;
}

UserDefaults::UserDefaults()
    : m_path(kwel::fs::combine(kwel::core::utils::get_app_data_dir(false), "Tintara", "user_defaults.txt")) {}

std::map<std::string, std::string> UserDefaults::read() const {
    std::map<std::string, std::string> values;
    std::string text;
    kwel::fs::read_limits limits;
    // The size limit is 1 << 20 bytes, which is 1 MiB.
    limits.max_bytes = 1 << 20;
    // A file that cannot be read counts as having no values.
    if (!kwel::fs::read_regular_file(m_path, text, limits)) return values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Lines without '=' or with an empty key are skipped. The split is at the first '=', so
        // "a=b=c" gives key "a" and value "b=c". When a key repeats, the last line wins.
        if (eq == std::string::npos || eq == 0) continue;
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    const auto values = read();
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    // These characters would not survive the file format: key "a=b" with value "c" would be read
    // back as key "a" with value "b=c", and a newline would start another line.
    if (key.empty() || key.find_first_of("=\n") != std::string::npos ||
        value.find('\n') != std::string::npos) {
        kwel::core::log()->warn("UserDefaults::setString: refused key '{}'", key);
        return false;
    }
    // Read again just before writing, so keys that other programs have added since are carried
    // over. The map writes the keys in sorted order.
    auto values = read();
    values[key] = value;
    std::string text;
    for (const auto& [k, v] : values) text += k + "=" + v + "\n";
    kwel::fs::create_directories(kwel::fs::parent_path(m_path));
    return kwel::fs::write_file_atomic(m_path, text);
}

}  // namespace appkit
