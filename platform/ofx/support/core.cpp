// OFX support layer core: property access through the host's suite, enum mappings, suite loading.
#include "platform/ofx/support/core.h"

#include <array>
#include <new>
#include <utility>

#include "platform/ofx/support/suites.h"

namespace OFX {

namespace Private {
// The suite pointers are shared by the whole support layer and stay null until loadSuites fills
// them; gHost must be set before that call. The property, effect and parameter suites are
// required, so code that runs after a successful load may use them without a test. The message,
// thread and interact suites may still be null and need a check first.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;
const OfxMessageSuiteV1* gMessageSuite = nullptr;
// Null on a host that offers only version 1 of the message suite; gMessageSuite can still be set
// then.
const OfxMessageSuiteV2* gMessageSuiteV2 = nullptr;
const OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
const OfxInteractSuiteV1* gInteractSuite = nullptr;
}  // namespace Private

namespace {

// Holds empty strings and false until loadSuites reaches its last lines. Callers of
// getImageEffectHostDescription get the address of this one object, so a pointer taken early sees
// the values once they are read.
ImageEffectHostDescription g_hostDescription;

// The host returns an untyped pointer, so nothing checks that T fits the name and version; the
// three must be changed together.
template <class T>
const T* fetch(const char* name, int version) {
    return static_cast<const T*>(Private::gHost->fetchSuite(Private::gHost->host, name, version));
}

// Raises the exception that matches a failed property call.
void propertyFailure(OfxStatus status, const char* name) {
    // These two types do not derive from Exception::Suite, so a caller can catch them apart from
    // other failures, as Clip::isThumbnail does. The price is that the status itself is lost.
    if (status == kOfxStatErrUnknown) throw Exception::PropertyUnknownToHost(name);
    if (status == kOfxStatErrValue) throw Exception::PropertyValueIllegalToHost(name);
    throw Exception::Suite(status, name);
}

// Runs one suite call and judges its status. A missing property suite counts as a failed call, so
// it raises or is ignored by the same throwOnFailure switch as a refusal by the host.
template <class Call>
void propCall(bool throwOnFailure, const char* name, Call&& call) {
    const OfxStatus status = Private::gPropSuite ? call(Private::gPropSuite) : kOfxStatErrMissingHostFeature;
    if (status != kOfxStatOK && throwOnFailure) propertyFailure(status, name);
}

}  // namespace

Exception::Suite::Suite(OfxStatus status, const std::string& what)
    : std::runtime_error(what.empty() ? "OFX suite status " + std::to_string(status) : what),
      m_status(status) {}

void throwSuiteStatusException(OfxStatus status) {
    if (status != kOfxStatOK) throw Exception::Suite(status);
}

const ImageEffectHostDescription* getImageEffectHostDescription() {
    return &g_hostDescription;
}

void PropertySet::propSetString(const char* name, const std::string& value, int index, bool throwOnFailure) {
    propCall(throwOnFailure, name,
             [&](auto* s) { return s->propSetString(m_handle, name, index, value.c_str()); });
}
void PropertySet::propSetInt(const char* name, int value, int index, bool throwOnFailure) {
    propCall(throwOnFailure, name, [&](auto* s) { return s->propSetInt(m_handle, name, index, value); });
}
void PropertySet::propSetDouble(const char* name, double value, int index, bool throwOnFailure) {
    propCall(throwOnFailure, name, [&](auto* s) { return s->propSetDouble(m_handle, name, index, value); });
}
void PropertySet::propSetPointer(const char* name, void* value, int index, bool throwOnFailure) {
    propCall(throwOnFailure, name, [&](auto* s) { return s->propSetPointer(m_handle, name, index, value); });
}

std::string PropertySet::propGetString(const char* name, int index, bool throwOnFailure) const {
    // Stays null when a failed call is ignored, and the result is then an empty string. Otherwise
    // the text is copied, so the caller does not depend on memory the host owns.
    char* value = nullptr;
    propCall(throwOnFailure, name, [&](auto* s) { return s->propGetString(m_handle, name, index, &value); });
    return value ? std::string(value) : std::string();
}
int PropertySet::propGetInt(const char* name, int index, bool throwOnFailure) const {
    // The starting value is what a caller gets when a failure is ignored, so with throwOnFailure
    // off a 0 can mean either a real zero or no answer.
    int value = 0;
    propCall(throwOnFailure, name, [&](auto* s) { return s->propGetInt(m_handle, name, index, &value); });
    return value;
}
double PropertySet::propGetDouble(const char* name, int index, bool throwOnFailure) const {
    double value = 0.0;
    propCall(throwOnFailure, name, [&](auto* s) { return s->propGetDouble(m_handle, name, index, &value); });
    return value;
}
void* PropertySet::propGetPointer(const char* name, int index, bool throwOnFailure) const {
    void* value = nullptr;
    propCall(throwOnFailure, name, [&](auto* s) { return s->propGetPointer(m_handle, name, index, &value); });
    return value;
}
int PropertySet::propGetDimension(const char* name, bool throwOnFailure) const {
    int count = 0;
    propCall(throwOnFailure, name, [&](auto* s) { return s->propGetDimension(m_handle, name, &count); });
    return count;
}
void PropertySet::propAppendString(const char* name, const std::string& value) {
    // Indices start at 0, so the current count is the first free index: with two values present,
    // the new one goes to index 2. If the count cannot be read, the call raises before anything is
    // written.
    propSetString(name, value, propGetDimension(name));
}

namespace {

// A value without a row gets the text of row 0, so the first row of a table passed here must be
// the neutral one. For example, eBitDepthCustom comes out as kOfxBitDepthNone.
template <class E, size_t N>
const char* toText(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [e, text] : table)
        if (e == value) return text;
    return table[0].second;
}
// Only an exact match counts. The caller chooses the fallback because the tables differ in what an
// unlisted text means.
template <class E, size_t N>
E fromText(const std::array<std::pair<E, const char*>, N>& table, const std::string& text, E fallback) {
    for (const auto& [e, name] : table)
        if (text == name) return e;
    return fallback;
}

// The array size must equal the number of rows in each of these tables. A larger size would add
// zeroed rows, and fromText would then compare a string with a null pointer.
constexpr std::array<std::pair<ContextEnum, const char*>, 7> kContexts{{
    {eContextNone, ""},
    {eContextGenerator, kOfxImageEffectContextGenerator},
    {eContextFilter, kOfxImageEffectContextFilter},
    {eContextTransition, kOfxImageEffectContextTransition},
    {eContextPaint, kOfxImageEffectContextPaint},
    {eContextGeneral, kOfxImageEffectContextGeneral},
    {eContextRetimer, kOfxImageEffectContextRetimer},
}};
// eBitDepthCustom has no row because it stands for any depth text that is not listed.
constexpr std::array<std::pair<BitDepthEnum, const char*>, 5> kDepths{{
    {eBitDepthNone, kOfxBitDepthNone},
    {eBitDepthUByte, kOfxBitDepthByte},
    {eBitDepthUShort, kOfxBitDepthShort},
    {eBitDepthHalf, kOfxBitDepthHalf},
    {eBitDepthFloat, kOfxBitDepthFloat},
}};
constexpr std::array<std::pair<PixelComponentEnum, const char*>, 4> kComponents{{
    {ePixelComponentNone, kOfxImageComponentNone},
    {ePixelComponentRGBA, kOfxImageComponentRGBA},
    {ePixelComponentRGB, kOfxImageComponentRGB},
    {ePixelComponentAlpha, kOfxImageComponentAlpha},
}};
constexpr std::array<std::pair<FieldEnum, const char*>, 6> kFields{{
    {eFieldNone, kOfxImageFieldNone},
    {eFieldBoth, kOfxImageFieldBoth},
    {eFieldLower, kOfxImageFieldLower},
    {eFieldUpper, kOfxImageFieldUpper},
    {eFieldSingle, kOfxImageFieldSingle},
    {eFieldDoubled, kOfxImageFieldDoubled},
}};
constexpr std::array<std::pair<InstanceChangeReason, const char*>, 3> kReasons{{
    {eChangeUserEdit, kOfxChangeUserEdited},
    {eChangePluginEdit, kOfxChangePluginEdited},
    {eChangeTime, kOfxChangeTime},
}};

}  // namespace

const char* mapContextEnumToString(ContextEnum context) {
    return toText(kContexts, context);
}
ContextEnum mapContextStringToEnum(const std::string& text) {
    return fromText(kContexts, text, eContextNone);
}
const char* mapBitDepthEnumToString(BitDepthEnum depth) {
    return toText(kDepths, depth);
}
BitDepthEnum mapBitDepthStringToEnum(const std::string& text) {
    // Empty text means that no depth was given, while unlisted text means a depth this layer
    // cannot name; the two stay distinct for callers.
    return fromText(kDepths, text, text.empty() ? eBitDepthNone : eBitDepthCustom);
}
const char* mapPixelComponentEnumToString(PixelComponentEnum components) {
    return toText(kComponents, components);
}
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& text) {
    return fromText(kComponents, text, text.empty() ? ePixelComponentNone : ePixelComponentCustom);
}
FieldEnum mapFieldStringToEnum(const std::string& text) {
    return fromText(kFields, text, eFieldNone);
}
// A reason a host does not name as the user's edit is never taken for one: buttons act on user edits only.
InstanceChangeReason mapChangeReasonStringToEnum(const std::string& text) {
    return fromText(kReasons, text, eChangePluginEdit);
}

// Rethrows the exception in flight to sort it by type, so it may only be called while one is being
// handled; otherwise the bare throw ends the program.
OfxStatus Private::currentExceptionStatus() {
    try {
        throw;
    } catch (const Exception::Suite& e) {
        return e.status();
    } catch (const Exception::HostInadequate&) {
        return kOfxStatErrMissingHostFeature;
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        // The property exceptions and TypeRequest end here too, since none of the handlers above
        // matches them.
        return kOfxStatFailed;
    }
}

void Private::loadSuites() {
    if (!gHost || !gHost->fetchSuite) throw Exception::HostInadequate("no host");
    gPropSuite = fetch<OfxPropertySuiteV1>(kOfxPropertySuite, 1);
    gEffectSuite = fetch<OfxImageEffectSuiteV1>(kOfxImageEffectSuite, 1);
    gParamSuite = fetch<OfxParameterSuiteV1>(kOfxParameterSuite, 1);
    // Version 2 begins with the same message function as version 1, so its table can also serve
    // through the version 1 pointer. Version 1 is fetched only when version 2 is absent.
    gMessageSuiteV2 = fetch<OfxMessageSuiteV2>(kOfxMessageSuite, 2);
    gMessageSuite = gMessageSuiteV2 ? reinterpret_cast<const OfxMessageSuiteV1*>(gMessageSuiteV2)
                                    : fetch<OfxMessageSuiteV1>(kOfxMessageSuite, 1);
    gThreadSuite = fetch<OfxMultiThreadSuiteV1>(kOfxMultiThreadSuite, 1);
    gInteractSuite = fetch<OfxInteractSuiteV1>(kOfxInteractSuite, 1);
    // The exception text is the name of the missing suite, which shows what the host lacks.
    if (!gPropSuite) throw Exception::HostInadequate(kOfxPropertySuite);
    if (!gEffectSuite) throw Exception::HostInadequate(kOfxImageEffectSuite);
    if (!gParamSuite) throw Exception::HostInadequate(kOfxParameterSuite);

    // This must come after the property suite check, as the reads go through that suite. Failures
    // are ignored, so a host that leaves out one of these properties still loads.
    PropertySet host(gHost->host);
    g_hostDescription.hostName = host.propGetString(kOfxPropName, 0, false);
    g_hostDescription.hostLabel = host.propGetString(kOfxPropLabel, 0, false);
    g_hostDescription.supportsOverlays = host.propGetInt(kOfxImageEffectPropSupportsOverlays, 0, false) != 0;
}

}  // namespace OFX
