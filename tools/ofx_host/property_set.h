// Test OFX host: typed property sets behind every handle, and the property suite that reaches them.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ofx/api/ofx_property.h"
#include "tools/ofx_host/live_handles.h"

namespace ofx_host {

enum class prop_type { pointer, string, real, integer };
using prop_value = std::variant<void*, std::string, double, int>;

// The type of a property the API defines, or nothing for a name the host does not know.
std::optional<prop_type> known_property_type(const std::string& name);

class property_set : public registered<property_set> {
public:
    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static property_set* from(OfxPropertySetHandle handle) {
        return live_handles::find<property_set>(handle);
    }

    property_set() = default;
    property_set(const property_set&) = delete;
    property_set& operator=(const property_set&) = delete;
    // Copies every property of another set (a descriptor's into its instance).
    void assign_from(const property_set& other);

    // Host-side access. Setting through these marks the value as the host's default.
    void set(const std::string& name, std::vector<prop_value> values);
    void set_string(const std::string& name, const std::string& value) { set(name, {value}); }
    void set_int(const std::string& name, int value) { set(name, {value}); }
    void set_double(const std::string& name, double value) { set(name, {value}); }
    void set_pointer(const std::string& name, void* value) { set(name, {value}); }
    bool has(const std::string& name) const;
    int dimension(const std::string& name) const;
    std::string get_string(const std::string& name, int index = 0) const;
    int get_int(const std::string& name, int index = 0) const;
    double get_double(const std::string& name, int index = 0) const;
    void* get_pointer(const std::string& name, int index = 0) const;
    std::vector<prop_value> values(const std::string& name) const;

    // Names the plug-in set, in the order it first set them.
    std::vector<std::string> plugin_set_names() const;
    // The values as one line of text: "a, b, c"; pointers show as <set> or <null>.
    std::string format(const std::string& name) const;

    // Suite-side access: OFX status codes, type and index checks.
    OfxStatus suite_set(const char* name, int index, prop_value value);
    // Points value at the stored value, which stays valid until that property changes.
    OfxStatus suite_get(const char* name, int index, prop_type type, const prop_value*& value) const;
    OfxStatus suite_dimension(const char* name, int& count) const;
    OfxStatus suite_reset(const char* name);

    static const OfxPropertySuiteV1 suite;

    // The host object a set belongs to when the handle alone must lead back to it (an image).
    void* owner = nullptr;

private:
    struct property {
        prop_type type;
        std::vector<prop_value> values;
        std::vector<prop_value> defaults;
    };
    const property* find(const std::string& name) const;

    mutable std::mutex m_mutex;
    std::map<std::string, property> m_props;
    std::vector<std::string> m_plugin_order;
};

}  // namespace ofx_host
