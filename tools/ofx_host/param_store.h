// Test OFX host: parameters of descriptors and instances, their values, every set recorded, and the suite.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ofx/api/ofx_param.h"
#include "tools/ofx_host/property_set.h"

namespace ofx_host {

class param_set;

class param : public registered<param> {
public:
    param(param_set& owner, std::string name, std::string type);
    OfxParamHandle handle() { return reinterpret_cast<OfxParamHandle>(this); }
    static param* from(OfxParamHandle handle) { return live_handles::find<param>(handle); }

    const std::string& name() const { return m_name; }
    const std::string& type() const { return m_type; }
    param_set& owner() { return m_owner; }
    property_set& props() { return m_props; }
    // How many values the parameter holds (0 for groups, pages and buttons).
    int value_count() const;
    bool holds_text() const;
    bool holds_ints() const;

    // The value as text: "a, b" for several numbers.
    std::string value_text() const;
    // Parses and stores a value given as text (integers clamped to the declared range); false if malformed.
    bool set_from_text(const std::string& text);
    // What set_from_text takes, for a user: "an integer from 1 to 64", "0 or 1", "a choice 0..2 (0 = A,
    // 1 = B, 2 = C)", "2 numbers separated by commas", "any text"; empty for parameters without a value.
    std::string accepted_values() const;
    // Copies the current value to a caller's buffer for the suite; the text stays valid on this thread
    // until its next string read.
    std::vector<int> ints() const;
    std::vector<double> doubles() const;
    std::string text() const;
    void set_ints(std::vector<int> values);
    void set_doubles(std::vector<double> values);
    void set_text(std::string value);
    // Takes the value from kOfxParamPropDefault.
    void reset_to_default();

private:
    param_set& m_owner;
    std::string m_name;
    std::string m_type;
    property_set m_props;
    mutable std::mutex m_mutex;
    std::vector<int> m_ints;
    std::vector<double> m_doubles;
    std::string m_text;
};

// One recorded value change: who set it ("plugin" or "user"), which parameter, the value as text.
struct param_change {
    std::string source;
    std::string name;
    std::string value;
};

class param_set : public registered<param_set> {
public:
    explicit param_set(bool is_instance) : m_is_instance(is_instance) {}
    OfxParamSetHandle handle() { return reinterpret_cast<OfxParamSetHandle>(this); }
    static param_set* from(OfxParamSetHandle handle) { return live_handles::find<param_set>(handle); }

    bool is_instance() const { return m_is_instance; }
    // The property set the suite reports for the set: the owning effect's.
    void set_properties(property_set* props) { m_props = props; }
    property_set* properties() const { return m_props; }

    param* define(const std::string& type, const std::string& name);
    param* find(const std::string& name);
    std::vector<param*> params();
    // Copies every parameter of a descriptor, with its properties, starting at its default.
    void instantiate_from(param_set& descriptor);

    // Value sets are recorded; the plug-in's own sets are queued for an instance-changed notice.
    void record(const std::string& source, const param& p);
    std::vector<param_change> history() const;
    std::vector<std::string> take_plugin_edits();

    static const OfxParameterSuiteV1 suite;

private:
    bool m_is_instance;
    property_set* m_props = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<param>> m_params;
    std::vector<param_change> m_history;
    std::vector<std::string> m_plugin_edits;
};

}  // namespace ofx_host
