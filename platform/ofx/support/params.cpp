// OFX support layer parameters: descriptor properties and value access through the parameter suite.
#include "platform/ofx/support/params.h"

#include "platform/ofx/support/suites.h"

namespace OFX {

using Private::gParamSuite;

// Wraps the property set that belongs to this parameter; the setters below write straight into it
// and keep no copy of the values.
ParamDescriptor::ParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : m_name(name), m_props(props) {}

void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                const std::string& longLabel) {
    m_props.propSetString(kOfxPropLabel, label);
    m_props.propSetString(kOfxPropShortLabel, shortLabel);
    m_props.propSetString(kOfxPropLongLabel, longLabel);
}
void ParamDescriptor::setScriptName(const std::string& name) {
    m_props.propSetString(kOfxParamPropScriptName, name);
}
void ParamDescriptor::setHint(const std::string& hint) {
    m_props.propSetString(kOfxParamPropHint, hint);
}
void ParamDescriptor::setIsSecret(bool secret) {
    // Flags go to the host as the integers 0 and 1, since OFX properties have no boolean type.
    m_props.propSetInt(kOfxParamPropSecret, secret ? 1 : 0);
}
void ParamDescriptor::setEnabled(bool enabled) {
    m_props.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0);
}
// Writes two opposite flags: true gives secret 1 and enabled 0, false gives secret 0 and enabled
// 1. A false therefore also enables a parameter that was disabled separately.
void ParamDescriptor::setIsSecretAndDisabled(bool secretAndDisabled) {
    setIsSecret(secretAndDisabled);
    setEnabled(!secretAndDisabled);
}
// The link is the group's name, stored on the child, so no pointer to the parent descriptor is
// kept.
void ParamDescriptor::setParent(const GroupParamDescriptor& parent) {
    m_props.propSetString(kOfxParamPropParent, parent.getName());
}

void ValueParamDescriptor::setEvaluateOnChange(bool evaluate) {
    m_props.propSetInt(kOfxParamPropEvaluateOnChange, evaluate ? 1 : 0);
}
void ValueParamDescriptor::setAnimates(bool animates) {
    m_props.propSetInt(kOfxParamPropAnimates, animates ? 1 : 0);
}

// Here the link is stored on the page, the reverse of setParent: each call adds one more child
// name to the page's list.
void PageParamDescriptor::addChild(const ParamDescriptor& param) {
    m_props.propAppendString(kOfxParamPropPageChild, param.getName());
}

// The index counts from zero in the order of the appendOption calls, so with three options 2
// selects the last. It is not checked against the options here.
void ChoiceParamDescriptor::setDefault(int index) {
    m_props.propSetInt(kOfxParamPropDefault, index);
}
void ChoiceParamDescriptor::appendOption(const std::string& option) {
    m_props.propAppendString(kOfxParamPropChoiceOption, option);
}

void IntParamDescriptor::setDefault(int value) {
    m_props.propSetInt(kOfxParamPropDefault, value);
}
// These are the limits on the value itself, while setDisplayRange sets the span the host's control
// shows. Neither checks that min is below max.
void IntParamDescriptor::setRange(int min, int max) {
    m_props.propSetInt(kOfxParamPropMin, min);
    m_props.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max) {
    m_props.propSetInt(kOfxParamPropDisplayMin, min);
    m_props.propSetInt(kOfxParamPropDisplayMax, max);
}

void StringParamDescriptor::setDefault(const std::string& value) {
    m_props.propSetString(kOfxParamPropDefault, value);
}

Param::Param(const std::string& name, OfxParamHandle handle, OfxPropertySetHandle props)
    : m_name(name), m_handle(handle), m_props(props) {}

void StringParam::getValue(std::string& value) const {
    // The suite function is variadic, so the compiler cannot check the argument: a string
    // parameter needs the address of a const char*. The text belongs to the host and is copied at
    // once; a null becomes an empty string.
    const char* text = nullptr;
    throwSuiteStatusException(gParamSuite->paramGetValue(m_handle, &text));
    value = text ? text : "";
}
void StringParam::getValueAtTime(double time, std::string& value) const {
    const char* text = nullptr;
    throwSuiteStatusException(gParamSuite->paramGetValueAtTime(m_handle, time, &text));
    value = text ? text : "";
}
void StringParam::setValue(const std::string& value) {
    // A std::string cannot go through the variadic call, hence c_str(); text after an embedded
    // null character is lost.
    throwSuiteStatusException(gParamSuite->paramSetValue(m_handle, value.c_str()));
}

void IntValueParam::getValue(int& value) const {
    // The host writes straight into the caller's int, whose address must be passed as an int*
    // because the call is variadic.
    throwSuiteStatusException(gParamSuite->paramGetValue(m_handle, &value));
}
void IntValueParam::getValueAtTime(double time, int& value) const {
    throwSuiteStatusException(gParamSuite->paramGetValueAtTime(m_handle, time, &value));
}
void IntValueParam::setValue(int value) {
    // Setting passes the int itself, whereas the getters pass its address.
    throwSuiteStatusException(gParamSuite->paramSetValue(m_handle, value));
}

}  // namespace OFX
