// Test OFX host: parameter values, text conversion, change records and the parameter suite.
#include "tools/ofx_host/param_store.h"

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/ofx/api/ofx_param.h"

namespace ofx_host {

namespace {

// Keeps typed values for plug-in parameters and lets a plug-in define, read and set them through a
// table of C functions. The constructor turns a type name into default properties, using the shape
// table below, and reset_to_default copies the default into the stored value. Suite calls resolve
// a handle, then read_value or write_value moves the variable arguments; a successful write ends
// in record, which feeds the history and the queue of plug-in edits. Through the suite a
// descriptor set takes definitions and an instance set takes values, after instantiate_from has
// copied the descriptor. Where both mutexes are needed, the set's is taken before the parameter's.
struct type_shape {
    const char* type;
    int count;
    bool ints;
};

// Types without a row hold no numbers: is_text_type covers the text types, and groups, pages and
// push buttons have no value. The constructor, param_define and the value functions all take count
// and storage from here.
constexpr type_shape kShapes[] = {
    {kOfxParamTypeInteger, 1, true},   {kOfxParamTypeBoolean, 1, true},   {kOfxParamTypeChoice, 1, true},
    {kOfxParamTypeInteger2D, 2, true}, {kOfxParamTypeInteger3D, 3, true}, {kOfxParamTypeDouble, 1, false},
    {kOfxParamTypeDouble2D, 2, false}, {kOfxParamTypeDouble3D, 3, false}, {kOfxParamTypeRGB, 3, false},
    {kOfxParamTypeRGBA, 4, false},
};

const type_shape* shape_of(const std::string& type) {
    for (const type_shape& s : kShapes)
        if (type == s.type) return &s;
    return nullptr;
}

bool is_text_type(const std::string& type) {
    return type == kOfxParamTypeString || type == kOfxParamTypeCustom;
}

// Splits "a, b, c" or "a,b,c" into its parts.
std::vector<std::string> split_values(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    // A trailing comma adds no part, so "1,2," gives two, while "1,,2" gives three with an empty
    // one that the number parsers refuse. Empty text gives none.
    while (std::getline(stream, part, ',')) {
        // In a part of nothing but spaces the search gives npos and the whole part is erased; npos
        // + 1 on the next line then wraps to 0, a valid position in the empty string.
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        parts.push_back(part);
    }
    return parts;
}

bool parse_int(const std::string& text, int& value) {
    if (text.empty()) return false;
    // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The end check refuses "12x" as well as text without digits. The int range has its own test
    // because long can be wider: there 3000000000 parses without ERANGE.
    if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

bool parse_double(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

}  // namespace

param::param(param_set& owner, std::string name, std::string type)
    : m_owner(owner), m_name(std::move(name)), m_type(std::move(type)) {
    m_props.set_string(kOfxPropType, owner.is_instance() ? kOfxTypeParameterInstance : kOfxTypeParameter);
    m_props.set_string(kOfxPropName, m_name);
    m_props.set_string(kOfxPropLabel, m_name);
    m_props.set_string(kOfxParamPropType, m_type);
    m_props.set_string(kOfxParamPropScriptName, m_name);
    m_props.set_int(kOfxParamPropSecret, 0);
    m_props.set_int(kOfxParamPropEnabled, 1);
    if (const type_shape* shape = shape_of(m_type)) {
        m_props.set_int(kOfxParamPropAnimates, 1);
        m_props.set_int(kOfxParamPropEvaluateOnChange, 1);
        // The literal's type decides the property's type: filled(0) gives integers, filled(0.0)
        // doubles. With an integer default on a double parameter, get_double would fall back to
        // 0.0 and suite_set would refuse the plug-in's doubles.
        const auto filled = [&](auto value) { return std::vector<prop_value>(size_t(shape->count), value); };
        const bool choice_or_bool = m_type == kOfxParamTypeChoice || m_type == kOfxParamTypeBoolean;
        if (shape->ints) {
            m_props.set(kOfxParamPropDefault, filled(0));
            // Choices and Booleans get no range, because set_ints limits them by the option count
            // or to 0 and 1.
            if (!choice_or_bool) {
                m_props.set(kOfxParamPropMin, filled(INT_MIN));
                m_props.set(kOfxParamPropMax, filled(INT_MAX));
                m_props.set(kOfxParamPropDisplayMin, filled(INT_MIN));
                m_props.set(kOfxParamPropDisplayMax, filled(INT_MAX));
            }
        } else {
            m_props.set(kOfxParamPropDefault, filled(0.0));
            m_props.set(kOfxParamPropMin, filled(-1e308));
            m_props.set(kOfxParamPropMax, filled(1e308));
            m_props.set(kOfxParamPropDisplayMin, filled(-1e308));
            m_props.set(kOfxParamPropDisplayMax, filled(1e308));
        }
    } else if (is_text_type(m_type)) {
        m_props.set_int(kOfxParamPropAnimates, 0);
        m_props.set_int(kOfxParamPropEvaluateOnChange, 1);
        m_props.set_string(kOfxParamPropDefault, "");
    }
    // Must come last, since it reads the default from the properties set above.
    reset_to_default();
}

// Also the number of variable arguments read_value and write_value fetch, so it must match what a
// plug-in passes: 3 for RGB, 1 for text, 0 for a group.
int param::value_count() const {
    const type_shape* shape = shape_of(m_type);
    return shape ? shape->count : is_text_type(m_type) ? 1 : 0;
}
bool param::holds_text() const {
    return is_text_type(m_type);
}
bool param::holds_ints() const {
    const type_shape* shape = shape_of(m_type);
    return shape && shape->ints;
}

std::vector<int> param::ints() const {
    std::lock_guard lock(m_mutex);
    return m_ints;
}
std::vector<double> param::doubles() const {
    std::lock_guard lock(m_mutex);
    return m_doubles;
}
std::string param::text() const {
    std::lock_guard lock(m_mutex);
    return m_text;
}

// Integers stay inside the declared range, choices inside their options.
void param::set_ints(std::vector<int> values) {
    // Callers pass value_count() entries, because read_value later indexes that many without
    // checking the size.
    for (size_t i = 0; i < values.size(); ++i) {
        if (m_type == kOfxParamTypeChoice) {
            // With three options 5 becomes 2 and -1 becomes 0. With no options the upper bound is
            // held at 0, as std::clamp needs a low bound not above the high one.
            const int options = m_props.dimension(kOfxParamPropChoiceOption);
            values[i] = std::clamp(values[i], 0, std::max(options - 1, 0));
        } else if (m_type == kOfxParamTypeBoolean) {
            values[i] = values[i] != 0;
        } else if (m_props.has(kOfxParamPropMin)) {
            // A maximum declared below the minimum is replaced by the minimum, since std::clamp is
            // undefined for a reversed range: min 10 and max 5 turn 7 into 10.
            values[i] = std::clamp(values[i], m_props.get_int(kOfxParamPropMin, int(i)),
                                   std::max(m_props.get_int(kOfxParamPropMin, int(i)),
                                            m_props.get_int(kOfxParamPropMax, int(i))));
        }
    }
    std::lock_guard lock(m_mutex);
    m_ints = std::move(values);
}
// Doubles are stored as given; the declared minimum and maximum are not applied.
void param::set_doubles(std::vector<double> values) {
    std::lock_guard lock(m_mutex);
    m_doubles = std::move(values);
}
void param::set_text(std::string value) {
    std::lock_guard lock(m_mutex);
    m_text = std::move(value);
}

// Goes through the setters, so an integer default outside its range or options is clamped too.
// Components missing from the default property read as zero.
void param::reset_to_default() {
    const int count = value_count();
    if (holds_text()) {
        set_text(m_props.get_string(kOfxParamPropDefault));
    } else if (holds_ints()) {
        std::vector<int> values;
        for (int i = 0; i < count; ++i) values.push_back(m_props.get_int(kOfxParamPropDefault, i));
        set_ints(std::move(values));
    } else if (count > 0) {
        std::vector<double> values;
        for (int i = 0; i < count; ++i) values.push_back(m_props.get_double(kOfxParamPropDefault, i));
        set_doubles(std::move(values));
    }
}

std::string param::value_text() const {
    if (holds_text()) return text();
    std::string out;
    // A formatted number is never empty, so an empty string means no separator is due yet.
    const auto append = [&](auto v) { out += (out.empty() ? "" : ", ") + fmt::format("{}", v); };
    if (holds_ints())
        for (int v : ints()) append(v);
    else
        for (double v : doubles()) append(v);
    return out;
}

// Every part is parsed before anything is stored, so refused text leaves the old value in place.
// The change is not recorded here; that takes a separate call to record.
bool param::set_from_text(const std::string& text) {
    if (holds_text()) {
        set_text(text);
        return true;
    }
    const std::vector<std::string> parts = split_values(text);
    if (value_count() == 0 || static_cast<int>(parts.size()) != value_count()) return false;
    if (holds_ints()) {
        std::vector<int> values(parts.size());
        for (size_t i = 0; i < parts.size(); ++i)
            if (!parse_int(parts[i], values[i])) return false;
        // A choice out of range is refused here, where set_ints would clamp it: with three options
        // the text "3" returns false, but a plug-in setting 3 stores 2.
        if (m_type == kOfxParamTypeChoice &&
            (values[0] < 0 || values[0] >= m_props.dimension(kOfxParamPropChoiceOption)))
            return false;
        set_ints(std::move(values));
        return true;
    }
    std::vector<double> values(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parse_double(parts[i], values[i])) return false;
    set_doubles(std::move(values));
    return true;
}

std::string param::accepted_values() const {
    const int count = value_count();
    if (holds_text()) return "any text";
    // Choice and Boolean are tested before the integer case because holds_ints is true for them
    // too, and the constructor gives them no range to print.
    if (m_type == kOfxParamTypeChoice) {
        const int options = m_props.dimension(kOfxParamPropChoiceOption);
        std::string text = "a choice 0.." + std::to_string(std::max(options - 1, 0)) + " (";
        for (int i = 0; i < options; ++i)
            text += (i ? ", " : "") + std::to_string(i) + " = " +
                    m_props.get_string(kOfxParamPropChoiceOption, i);
        return text + ")";
    }
    if (m_type == kOfxParamTypeBoolean) return "0 or 1";
    if (count == 1 && holds_ints())
        return fmt::format("an integer from {} to {}", m_props.get_int(kOfxParamPropMin),
                           m_props.get_int(kOfxParamPropMax));
    if (count == 1) return "a number";
    if (count > 1)
        return fmt::format("{} {} separated by commas", count, holds_ints() ? "integers" : "numbers");
    return {};
}

// Returns null for a name already in the set. The parameter's constructor runs with m_mutex held,
// so it must not call a method of the set that locks. Holding parameters by unique_ptr keeps their
// addresses, which serve as handles, unchanged when the vector grows.
param* param_set::define(const std::string& type, const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (const auto& p : m_params)
        if (p->name() == name) return nullptr;
    m_params.push_back(std::make_unique<param>(*this, name, type));
    return m_params.back().get();
}

param* param_set::find(const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (const auto& p : m_params)
        if (p->name() == name) return p.get();
    return nullptr;
}

std::vector<param*> param_set::params() {
    std::lock_guard lock(m_mutex);
    std::vector<param*> out;
    for (const auto& p : m_params) out.push_back(p.get());
    return out;
}

// The descriptor's names must be new to this set, because define returns null for a duplicate and
// the result is used directly.
void param_set::instantiate_from(param_set& descriptor) {
    for (param* source : descriptor.params()) {
        param* copy = define(source->type(), source->name());
        copy->props().assign_from(source->props());
        // assign_from replaced all properties, including the type the constructor chose, so the
        // instance type is put back.
        copy->props().set_string(kOfxPropType, kOfxTypeParameterInstance);
        // The constructor's reset saw just the built-in default; this one uses the descriptor's
        // default, range and options.
        copy->reset_to_default();
    }
}

// Call it after the value is stored: it saves the text of the value as it then stands, after any
// clamping. value_text locks the parameter while the set is locked, so no parameter method may
// lock the set while holding its own mutex.
void param_set::record(const std::string& source, const param& p) {
    std::lock_guard lock(m_mutex);
    m_history.push_back({source, p.name(), p.value_text()});
    if (source == "plugin") m_plugin_edits.push_back(p.name());
}

std::vector<param_change> param_set::history() const {
    std::lock_guard lock(m_mutex);
    return m_history;
}

// The queue is handed over and emptied under one lock, so a later edit lands in the next batch. A
// parameter set twice is listed twice.
std::vector<std::string> param_set::take_plugin_edits() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_plugin_edits, {});
}

namespace {

// Writes the value through the caller's pointers.
OfxStatus read_value(param& p, va_list args) {
    const int count = p.value_count();
    if (count == 0) return kOfxStatErrUnsupported;
    if (p.holds_text()) {
        // The plug-in receives a bare pointer, so the text must outlive this call. One buffer per
        // thread keeps reads on other threads from replacing it, but the next string read on this
        // thread does, whichever parameter it is for.
        thread_local std::string t_text;
        t_text = p.text();
        const char** out = va_arg(args, const char**);
        if (!out) return kOfxStatErrValue;
        *out = t_text.c_str();
    } else if (p.holds_ints()) {
        const std::vector<int> values = p.ints();
        for (int i = 0; i < count; ++i) {
            int* out = va_arg(args, int*);
            if (!out) return kOfxStatErrValue;
            *out = values[size_t(i)];
        }
    } else {
        const std::vector<double> values = p.doubles();
        for (int i = 0; i < count; ++i) {
            double* out = va_arg(args, double*);
            if (!out) return kOfxStatErrValue;
            *out = values[size_t(i)];
        }
    }
    return kOfxStatOK;
}

// Takes the value from the caller's arguments and records the plug-in's set.
OfxStatus write_value(param& p, va_list args) {
    const int count = p.value_count();
    if (count == 0) return kOfxStatErrUnsupported;
    // Descriptor parameters are given defaults through their properties, so a value write on them
    // is refused.
    if (!p.owner().is_instance()) return kOfxStatErrBadHandle;
    if (p.holds_text()) {
        const char* text = va_arg(args, const char*);
        if (!text) return kOfxStatErrValue;
        p.set_text(text);
    } else if (p.holds_ints()) {
        std::vector<int> values;
        for (int i = 0; i < count; ++i) values.push_back(va_arg(args, int));
        p.set_ints(std::move(values));
    } else {
        std::vector<double> values;
        // A float passed as a variable argument arrives promoted to double, so this covers both.
        for (int i = 0; i < count; ++i) values.push_back(va_arg(args, double));
        p.set_doubles(std::move(values));
    }
    p.owner().record("plugin", p);
    return kOfxStatOK;
}

// Hands back the property set, not the parameter handle, so the plug-in can go on to fill in
// default, range or options. The type is checked here because define accepts any name.
OfxStatus param_define(OfxParamSetHandle set, const char* type, const char* name,
                       OfxPropertySetHandle* props) {
    param_set* ps = param_set::from(set);
    if (!ps || ps->is_instance()) return kOfxStatErrBadHandle;
    if (!type || !name) return kOfxStatErrValue;
    if (!shape_of(type) && !is_text_type(type) && std::string(type) != kOfxParamTypeGroup &&
        std::string(type) != kOfxParamTypePage && std::string(type) != kOfxParamTypePushButton)
        return kOfxStatErrUnknown;
    param* p = ps->define(type, name);
    if (!p) return kOfxStatErrExists;
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

// Serves descriptors and instances alike. Both outputs are optional, and a null name is reported
// like an unknown one.
OfxStatus param_get_handle(OfxParamSetHandle set, const char* name, OfxParamHandle* handle,
                           OfxPropertySetHandle* props) {
    param_set* ps = param_set::from(set);
    if (!ps) return kOfxStatErrBadHandle;
    param* p = name ? ps->find(name) : nullptr;
    if (!p) return kOfxStatErrUnknown;
    if (handle) *handle = p->handle();
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus param_set_get_property_set(OfxParamSetHandle set, OfxPropertySetHandle* props) {
    param_set* ps = param_set::from(set);
    if (!ps || !ps->properties()) return kOfxStatErrBadHandle;
    if (props) *props = ps->properties()->handle();
    return kOfxStatOK;
}

OfxStatus param_get_property_set(OfxParamHandle handle, OfxPropertySetHandle* props) {
    param* p = param::from(handle);
    if (!p) return kOfxStatErrBadHandle;
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus param_get_value(OfxParamHandle handle, ...) {
    param* p = param::from(handle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, handle);
    const OfxStatus status = read_value(*p, args);
    va_end(args);
    return status;
}

// The time does not affect the result, as there is one value for all times; it is the last named
// argument, which va_start needs.
OfxStatus param_get_value_at_time(OfxParamHandle handle, OfxTime time, ...) {
    param* p = param::from(handle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = read_value(*p, args);
    va_end(args);
    return status;
}

OfxStatus param_set_value(OfxParamHandle handle, ...) {
    param* p = param::from(handle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, handle);
    const OfxStatus status = write_value(*p, args);
    va_end(args);
    return status;
}

// Replaces the single stored value whatever the time, and adds no key.
OfxStatus param_set_value_at_time(OfxParamHandle handle, OfxTime time, ...) {
    param* p = param::from(handle);
    if (!p) return kOfxStatErrBadHandle;
    va_list args;
    va_start(args, time);
    const OfxStatus status = write_value(*p, args);
    va_end(args);
    return status;
}

// The host keeps no animation: no keys, no derivatives, no integrals.
OfxStatus param_get_derivative(OfxParamHandle, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus param_get_integral(OfxParamHandle, OfxTime, OfxTime, ...) {
    return kOfxStatErrUnsupported;
}
OfxStatus param_get_num_keys(OfxParamHandle handle, unsigned int* keys) {
    if (!param::from(handle)) return kOfxStatErrBadHandle;
    if (keys) *keys = 0;
    return kOfxStatOK;
}
// With no keys no index can be valid, so even a live handle gets an error.
OfxStatus param_get_key_time(OfxParamHandle handle, unsigned int, OfxTime*) {
    return param::from(handle) ? kOfxStatErrBadIndex : kOfxStatErrBadHandle;
}
OfxStatus param_get_key_index(OfxParamHandle handle, OfxTime, int, int* index) {
    if (!param::from(handle)) return kOfxStatErrBadHandle;
    if (index) *index = -1;
    return kOfxStatFailed;
}
OfxStatus param_delete_key(OfxParamHandle handle, OfxTime) {
    return param::from(handle) ? kOfxStatErrBadIndex : kOfxStatErrBadHandle;
}
OfxStatus param_delete_all_keys(OfxParamHandle handle) {
    return param::from(handle) ? kOfxStatOK : kOfxStatErrBadHandle;
}
OfxStatus param_copy(OfxParamHandle, OfxParamHandle, OfxTime, const OfxRangeD*) {
    return kOfxStatErrUnsupported;
}
// Begin and end just check the handle; sets made between them are recorded one by one.
OfxStatus param_edit_begin(OfxParamSetHandle set, const char*) {
    return param_set::from(set) ? kOfxStatOK : kOfxStatErrBadHandle;
}
OfxStatus param_edit_end(OfxParamSetHandle set) {
    return param_set::from(set) ? kOfxStatOK : kOfxStatErrBadHandle;
}

}  // namespace

// Entries are positional and must follow the struct's order. The compiler would not notice
// param_get_value and param_set_value swapped, since their signatures are the same.
const OfxParameterSuiteV1 param_set::suite = {
    param_define,        param_get_handle,        param_set_get_property_set, param_get_property_set,
    param_get_value,     param_get_value_at_time, param_get_derivative,       param_get_integral,
    param_set_value,     param_set_value_at_time, param_get_num_keys,         param_get_key_time,
    param_get_key_index, param_delete_key,        param_delete_all_keys,      param_copy,
    param_edit_begin,    param_edit_end,
};

}  // namespace ofx_host
