// OFX support layer parameters: the descriptors declared in DescribeInContext and the instances read later.
#pragma once

#include <string>

#include "platform/ofx/support/core.h"

namespace OFX {

class GroupParamDescriptor;

// Properties every parameter descriptor has.
class ParamDescriptor {
public:
    ParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    virtual ~ParamDescriptor() = default;
    const std::string& getName() const { return m_name; }
    PropertySet& getPropertySet() { return m_props; }

    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setScriptName(const std::string& name);
    void setHint(const std::string& hint);
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    // Secret on and enabled off (or the reverse) in one call.
    void setIsSecretAndDisabled(bool secretAndDisabled);
    void setParent(const GroupParamDescriptor& parent);

protected:
    std::string m_name;
    PropertySet m_props;
};

// Properties of parameters that hold a value.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setEvaluateOnChange(bool evaluate);
    void setAnimates(bool animates);
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

class PushButtonParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

class PageParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    // Appends the parameter to the page's children.
    void addChild(const ParamDescriptor& param);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int index);
    void appendOption(const std::string& option);
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(int value);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class StringParamDescriptor : public ValueParamDescriptor {
public:
    using ValueParamDescriptor::ValueParamDescriptor;
    void setDefault(const std::string& value);
};

// A parameter of an effect instance; suite failures raise Exception::Suite.
class Param {
public:
    Param(const std::string& name, OfxParamHandle handle, OfxPropertySetHandle props);
    virtual ~Param() = default;
    const std::string& getName() const { return m_name; }
    OfxParamHandle getHandle() const { return m_handle; }
    PropertySet& getPropertySet() { return m_props; }

protected:
    std::string m_name;
    OfxParamHandle m_handle;
    PropertySet m_props;
};

class StringParam : public Param {
public:
    using Param::Param;
    void getValue(std::string& value) const;
    void getValueAtTime(double time, std::string& value) const;
    void setValue(const std::string& value);
};

// Parameters whose value is one int: integers and choice indices.
class IntValueParam : public Param {
public:
    using Param::Param;
    void getValue(int& value) const;
    void getValueAtTime(double time, int& value) const;
    void setValue(int value);
};

class ChoiceParam : public IntValueParam {
public:
    using IntValueParam::IntValueParam;
};

class IntParam : public IntValueParam {
public:
    using IntValueParam::IntValueParam;
};

}  // namespace OFX
