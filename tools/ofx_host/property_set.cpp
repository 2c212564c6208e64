// Test OFX host: property storage with OFX type and index rules, and the property suite functions.
#include "tools/ofx_host/property_set.h"

#include <fmt/format.h>

#include <algorithm>

namespace ofx_host {

namespace {

// Stores named lists of typed values and offers them to plug-ins through a table of C functions.
// Host code writes with set, which replaces a property and makes the new values its defaults;
// plug-in writes arrive at suite_set, which checks name, type and index and notes the order in
// which names were first set. The prop_ functions resolve the handle and mostly share set_one,
// set_n, get_one and get_n. One mutex guards both the map and the order list. A value's type is
// its variant index, so the prop_type enumerators must follow the order of the variant's
// alternatives.
prop_type type_of(const prop_value& value) {
    return static_cast<prop_type>(value.index());
}

}  // namespace

// std::scoped_lock takes both mutexes without deadlock even if two threads copy in opposite
// directions. The sets must be different objects, or one mutex would be locked twice. Defaults and
// the plug-in's name order are copied along with the values.
void property_set::assign_from(const property_set& other) {
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_props = other.m_props;
    m_plugin_order = other.m_plugin_order;
}

void property_set::set(const std::string& name, std::vector<prop_value> values) {
    std::lock_guard lock(m_mutex);
    // The first value decides the type and the others are taken to match it. An empty list has no
    // value to go by, so the known type for the name is used, or string if there is none.
    const prop_type type =
        values.empty() ? known_property_type(name).value_or(prop_type::string) : type_of(values[0]);
    // The values are stored twice, as current and as default, so that suite_reset can return to
    // them.
    m_props[name] = property{type, values, values};
}

// Takes no lock itself: callers hold m_mutex, or the map could change during the search.
const property_set::property* property_set::find(const std::string& name) const {
    auto found = m_props.find(name);
    return found == m_props.end() ? nullptr : &found->second;
}

bool property_set::has(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return find(name) != nullptr;
}

// A missing property and an empty one both give 0; has tells them apart.
int property_set::dimension(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const property* p = find(name);
    return p ? static_cast<int>(p->values.size()) : 0;
}

// Returns a copy, so the getters below can pick from it after the lock is released.
std::vector<prop_value> property_set::values(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    const property* p = find(name);
    return p ? p->values : std::vector<prop_value>{};
}

namespace {
// Types are not converted: get_int on a double property gives 0, the same as for a missing name or
// an index out of range.
template <class T>
T value_at(const std::vector<prop_value>& values, int index, T fallback) {
    if (index < 0 || index >= static_cast<int>(values.size())) return fallback;
    const T* v = std::get_if<T>(&values[static_cast<size_t>(index)]);
    return v ? *v : fallback;
}
}  // namespace

std::string property_set::get_string(const std::string& name, int index) const {
    return value_at<std::string>(values(name), index, {});
}
int property_set::get_int(const std::string& name, int index) const {
    return value_at(values(name), index, 0);
}
double property_set::get_double(const std::string& name, int index) const {
    return value_at(values(name), index, 0.0);
}
void* property_set::get_pointer(const std::string& name, int index) const {
    return value_at<void*>(values(name), index, nullptr);
}

std::vector<std::string> property_set::plugin_set_names() const {
    std::lock_guard lock(m_mutex);
    return m_plugin_order;
}

// Made for reading, not for parsing back: doubles keep six significant digits, so 0.1234567 shows
// as 0.123457, and pointers show just whether they are set.
std::string property_set::format(const std::string& name) const {
    std::string text;
    for (const prop_value& value : values(name)) {
        if (!text.empty()) text += ", ";
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, void*>)
                    text += v ? "<set>" : "<null>";
                else if constexpr (std::is_same_v<V, double>)
                    text += fmt::format("{:g}", v);
                else
                    text += fmt::format("{}", v);
            },
            value);
    }
    return text;
}

OfxStatus property_set::suite_set(const char* name, int index, prop_value value) {
    if (!name || index < 0) return !name ? kOfxStatErrUnknown : kOfxStatErrBadIndex;
    std::lock_guard lock(m_mutex);
    auto found = m_props.find(name);
    if (found == m_props.end()) {
        // The first write of a known name creates the property with no defaults, so a later
        // suite_reset leaves it without values.
        const std::optional<prop_type> type = known_property_type(name);
        if (!type) return kOfxStatErrUnknown;
        if (type_of(value) != *type) return kOfxStatErrValue;
        found = m_props.emplace(name, property{*type, {}, {}}).first;
    }
    property& p = found->second;
    if (type_of(value) != p.type) return kOfxStatErrValue;
    // An index equal to the size appends, so lists grow without gaps: with two values stored,
    // index 2 adds a third and index 3 is refused.
    if (index > static_cast<int>(p.values.size())) return kOfxStatErrBadIndex;
    if (index == static_cast<int>(p.values.size()))
        p.values.push_back(std::move(value));
    else
        p.values[static_cast<size_t>(index)] = std::move(value);
    // A name is listed once, at the place of its first successful write; suite_reset does not
    // remove it.
    if (std::find(m_plugin_order.begin(), m_plugin_order.end(), name) == m_plugin_order.end())
        m_plugin_order.emplace_back(name);
    return kOfxStatOK;
}

// The result points into the stored list and is used after the lock is released, so a later write,
// append or reset of the property can end its life. The type is checked before the index, so a
// read wrong in both reports the type.
OfxStatus property_set::suite_get(const char* name, int index, prop_type type,
                                  const prop_value*& value) const {
    if (!name) return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    const property* p = find(name);
    if (!p) return kOfxStatErrUnknown;
    if (p->type != type) return kOfxStatErrValue;
    if (index < 0 || index >= static_cast<int>(p->values.size())) return kOfxStatErrBadIndex;
    value = &p->values[static_cast<size_t>(index)];
    return kOfxStatOK;
}

OfxStatus property_set::suite_dimension(const char* name, int& count) const {
    if (!name) return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    const property* p = find(name);
    // A known property that was not set counts as having zero values, whereas suite_get reports it
    // as unknown.
    if (!p && !known_property_type(name)) return kOfxStatErrUnknown;
    count = p ? static_cast<int>(p->values.size()) : 0;
    return kOfxStatOK;
}

OfxStatus property_set::suite_reset(const char* name) {
    if (!name) return kOfxStatErrUnknown;
    std::lock_guard lock(m_mutex);
    auto found = m_props.find(name);
    // A known property that was not set has nothing to restore, which counts as success.
    if (found == m_props.end()) return known_property_type(name) ? kOfxStatOK : kOfxStatErrUnknown;
    found->second.values = found->second.defaults;
    return kOfxStatOK;
}

namespace {

property_set* props(OfxPropertySetHandle handle) {
    return property_set::from(handle);
}

template <class T>
OfxStatus set_one(OfxPropertySetHandle h, const char* name, int index, T value) {
    property_set* p = props(h);
    return p ? p->suite_set(name, index, prop_value(std::move(value))) : kOfxStatErrBadHandle;
}

// Stops at the first refusal, with the earlier values already stored. Existing values past the
// count stay: writing two into a property of three leaves the third as it was.
template <class T>
OfxStatus set_n(OfxPropertySetHandle h, const char* name, int count, const T* values) {
    if (!values && count > 0) return kOfxStatErrValue;
    for (int i = 0; i < count; ++i)
        if (const OfxStatus status = set_one(h, name, i, values[i]); status != kOfxStatOK) return status;
    return kOfxStatOK;
}

// Reads one value; strings come back as pointers into the set's storage.
template <class T, class Out>
OfxStatus get_one(OfxPropertySetHandle h, const char* name, int index, prop_type type, Out* out) {
    property_set* p = props(h);
    if (!p) return kOfxStatErrBadHandle;
    if (!out) return kOfxStatErrValue;
    const prop_value* value = nullptr;
    const OfxStatus status = p->suite_get(name, index, type, value);
    if (status != kOfxStatOK) return status;
    // The suite passes strings out as char*, hence the const_cast; the text still belongs to the
    // set, so the plug-in must not write through the pointer.
    if constexpr (std::is_same_v<T, std::string>)
        *out = const_cast<char*>(std::get<std::string>(*value).c_str());
    else
        *out = std::get<T>(*value);
    return kOfxStatOK;
}

// T is the stored type and Out the plug-in's; they differ for strings, std::string against char*,
// so T has to be named by the caller. On an error the outputs before it are already filled.
template <class T, class Out>
OfxStatus get_n(OfxPropertySetHandle h, const char* name, int count, prop_type type, Out* out) {
    if (!out && count > 0) return kOfxStatErrValue;
    for (int i = 0; i < count; ++i)
        if (const OfxStatus status = get_one<T>(h, name, i, type, &out[i]); status != kOfxStatOK)
            return status;
    return kOfxStatOK;
}

OfxStatus prop_set_pointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return set_one(h, n, i, v);
}
// The text is copied into a std::string, so the plug-in's buffer need not outlive the call. Null
// is refused first because a std::string cannot be built from it.
OfxStatus prop_set_string(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return v ? set_one(h, n, i, std::string(v)) : kOfxStatErrValue;
}
OfxStatus prop_set_double(OfxPropertySetHandle h, const char* n, int i, double v) {
    return set_one(h, n, i, v);
}
OfxStatus prop_set_int(OfxPropertySetHandle h, const char* n, int i, int v) {
    return set_one(h, n, i, v);
}
OfxStatus prop_set_pointer_n(OfxPropertySetHandle h, const char* n, int c, void* const* v) {
    return set_n(h, n, c, v);
}
// Does not use set_n, since the array holds char pointers while the set stores std::string. A null
// array with a positive count is refused at the first element.
OfxStatus prop_set_string_n(OfxPropertySetHandle h, const char* n, int c, const char* const* v) {
    for (int i = 0; i < c; ++i)
        if (const OfxStatus status = prop_set_string(h, n, i, v ? v[i] : nullptr); status != kOfxStatOK)
            return status;
    return kOfxStatOK;
}
OfxStatus prop_set_double_n(OfxPropertySetHandle h, const char* n, int c, const double* v) {
    return set_n(h, n, c, v);
}
OfxStatus prop_set_int_n(OfxPropertySetHandle h, const char* n, int c, const int* v) {
    return set_n(h, n, c, v);
}
OfxStatus prop_get_pointer(OfxPropertySetHandle h, const char* n, int i, void** v) {
    return get_one<void*>(h, n, i, prop_type::pointer, v);
}
OfxStatus prop_get_string(OfxPropertySetHandle h, const char* n, int i, char** v) {
    return get_one<std::string>(h, n, i, prop_type::string, v);
}
OfxStatus prop_get_double(OfxPropertySetHandle h, const char* n, int i, double* v) {
    return get_one<double>(h, n, i, prop_type::real, v);
}
OfxStatus prop_get_int(OfxPropertySetHandle h, const char* n, int i, int* v) {
    return get_one<int>(h, n, i, prop_type::integer, v);
}
OfxStatus prop_get_pointer_n(OfxPropertySetHandle h, const char* n, int c, void** v) {
    return get_n<void*>(h, n, c, prop_type::pointer, v);
}
OfxStatus prop_get_string_n(OfxPropertySetHandle h, const char* n, int c, char** v) {
    return get_n<std::string>(h, n, c, prop_type::string, v);
}
OfxStatus prop_get_double_n(OfxPropertySetHandle h, const char* n, int c, double* v) {
    return get_n<double>(h, n, c, prop_type::real, v);
}
OfxStatus prop_get_int_n(OfxPropertySetHandle h, const char* n, int c, int* v) {
    return get_n<int>(h, n, c, prop_type::integer, v);
}
OfxStatus prop_reset(OfxPropertySetHandle h, const char* n) {
    property_set* p = props(h);
    return p ? p->suite_reset(n) : kOfxStatErrBadHandle;
}
OfxStatus prop_get_dimension(OfxPropertySetHandle h, const char* n, int* count) {
    property_set* p = props(h);
    if (!p) return kOfxStatErrBadHandle;
    return count ? p->suite_dimension(n, *count) : kOfxStatErrValue;
}

}  // namespace

// Entries are positional and must follow the struct's order. The compiler would not notice
// prop_get_int swapped with prop_get_int_n, since index and count are both int; the same holds for
// the other getter pairs.
const OfxPropertySuiteV1 property_set::suite = {
    prop_set_pointer,  prop_set_string,   prop_set_double,    prop_set_int,      prop_set_pointer_n,
    prop_set_string_n, prop_set_double_n, prop_set_int_n,     prop_get_pointer,  prop_get_string,
    prop_get_double,   prop_get_int,      prop_get_pointer_n, prop_get_string_n, prop_get_double_n,
    prop_get_int_n,    prop_reset,        prop_get_dimension,
};

}  // namespace ofx_host
