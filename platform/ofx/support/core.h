// OFX support layer core: enumerations, exceptions, the host description and the property-set wrapper.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "platform/ofx/api/ofx_image_effect.h"

namespace OFX {

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer
};
enum BitDepthEnum {
    eBitDepthNone,
    eBitDepthUByte,
    eBitDepthUShort,
    eBitDepthHalf,
    eBitDepthFloat,
    eBitDepthCustom
};
enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom
};
enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper, eFieldSingle, eFieldDoubled };
enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };
enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

namespace Message {
enum MessageTypeEnum {
    eMessageFatal,
    eMessageError,
    eMessageWarning,
    eMessageMessage,
    eMessageLog,
    eMessageQuestion
};
enum MessageReplyEnum { eMessageReplyOK, eMessageReplyYes, eMessageReplyNo, eMessageReplyFailed };
}  // namespace Message

namespace Exception {
// A suite call answered with an error status; the action returns that status to the host.
class Suite : public std::runtime_error {
public:
    explicit Suite(OfxStatus status, const std::string& what = {});
    OfxStatus status() const { return m_status; }

private:
    OfxStatus m_status;
};
// The host lacks a suite the plug-in cannot work without.
class HostInadequate : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A property the host does not know.
class PropertyUnknownToHost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A property value the host refused.
class PropertyValueIllegalToHost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A clip or parameter fetched under a name or kind the host does not hold.
class TypeRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
}  // namespace Exception

// Raises Exception::Suite with the status (after OK it does nothing).
void throwSuiteStatusException(OfxStatus status);

// What the support layer read about the host at Load.
struct ImageEffectHostDescription {
    std::string hostName;
    std::string hostLabel;
    bool supportsOverlays = false;
};
const ImageEffectHostDescription* getImageEffectHostDescription();

// Typed access to one host property set; failures raise unless the caller asks to ignore them.
class PropertySet {
public:
    PropertySet() = default;
    explicit PropertySet(OfxPropertySetHandle handle) : m_handle(handle) {}
    OfxPropertySetHandle propSetHandle() const { return m_handle; }

    void propSetString(const char* name, const std::string& value, int index = 0, bool throwOnFailure = true);
    void propSetInt(const char* name, int value, int index = 0, bool throwOnFailure = true);
    void propSetDouble(const char* name, double value, int index = 0, bool throwOnFailure = true);
    void propSetPointer(const char* name, void* value, int index = 0, bool throwOnFailure = true);

    std::string propGetString(const char* name, int index = 0, bool throwOnFailure = true) const;
    int propGetInt(const char* name, int index = 0, bool throwOnFailure = true) const;
    double propGetDouble(const char* name, int index = 0, bool throwOnFailure = true) const;
    void* propGetPointer(const char* name, int index = 0, bool throwOnFailure = true) const;
    int propGetDimension(const char* name, bool throwOnFailure = true) const;

    // Appends a value after the existing ones of a multi-dimensional string property.
    void propAppendString(const char* name, const std::string& value);

private:
    OfxPropertySetHandle m_handle = nullptr;
};

// Text forms of the enumerations as the API spells them, and back.
const char* mapContextEnumToString(ContextEnum context);
ContextEnum mapContextStringToEnum(const std::string& text);
const char* mapBitDepthEnumToString(BitDepthEnum depth);
BitDepthEnum mapBitDepthStringToEnum(const std::string& text);
const char* mapPixelComponentEnumToString(PixelComponentEnum components);
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& text);
FieldEnum mapFieldStringToEnum(const std::string& text);
InstanceChangeReason mapChangeReasonStringToEnum(const std::string& text);

}  // namespace OFX
