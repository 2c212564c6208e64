// Checks the test host's property sets through the property suite: types, indices, unknown names, handles.
#include <gtest/gtest.h>

#include <string>

#include "platform/ofx/api/ofx_image_effect.h"
#include "tools/ofx_host/param_store.h"
#include "tools/ofx_host/property_set.h"

namespace {

using ofx_host::property_set;
// Calls the property suite as a plug-in would and checks the status of the calls, then reads the
// set back through the suite or the class's own getters. Names have a fixed type, values are added
// without gaps, and values set by the host are the defaults that a reset returns to. The last test
// gives the suite handles that are no property set, and null arguments.
const OfxPropertySuiteV1& suite = property_set::suite;

TEST(HostProperties, KnownPropertiesTakeValuesOfTheirTypeOnly) {
    property_set props;
    OfxPropertySetHandle h = props.handle();
    EXPECT_EQ(suite.propSetString(h, kOfxPropLabel, 0, "Label"), kOfxStatOK);
    EXPECT_EQ(suite.propSetInt(h, kOfxPropLabel, 0, 3), kOfxStatErrValue);
    EXPECT_EQ(suite.propSetDouble(h, kOfxImageClipPropIsMask, 0, 1.0), kOfxStatErrValue);
    EXPECT_EQ(suite.propSetInt(h, "OfxPropNoSuchThing", 0, 1), kOfxStatErrUnknown);
    char* text = nullptr;
    EXPECT_EQ(suite.propGetString(h, kOfxPropLabel, 0, &text), kOfxStatOK);
    EXPECT_STREQ(text, "Label");
    int value = 0;
    EXPECT_EQ(suite.propGetInt(h, kOfxPropLabel, 0, &value), kOfxStatErrValue);
    // A known name that was never set on this set is answered as unknown by a getter, unlike
    // propGetDimension, which reports 0 values.
    EXPECT_EQ(suite.propGetInt(h, kOfxImageClipPropIsMask, 0, &value), kOfxStatErrUnknown);
}

TEST(HostProperties, MultiDimensionalValuesGrowOneIndexAtATime) {
    property_set props;
    OfxPropertySetHandle h = props.handle();
    // Starts at -1 so that the expected 0 must have been written by the call.
    int count = -1;
    EXPECT_EQ(suite.propGetDimension(h, kOfxImageEffectPropSupportedContexts, &count), kOfxStatOK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(suite.propSetString(h, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter),
              kOfxStatOK);
    // One value is held, so index 1 is the next free one and index 2 would leave a gap. The count
    // of 2 further down shows that the refused write stored nothing.
    EXPECT_EQ(suite.propSetString(h, kOfxImageEffectPropSupportedContexts, 2, kOfxImageEffectContextPaint),
              kOfxStatErrBadIndex);
    EXPECT_EQ(suite.propSetString(h, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextPaint),
              kOfxStatOK);
    EXPECT_EQ(suite.propGetDimension(h, kOfxImageEffectPropSupportedContexts, &count), kOfxStatOK);
    EXPECT_EQ(count, 2);
    char* values[2] = {};
    EXPECT_EQ(suite.propGetStringN(h, kOfxImageEffectPropSupportedContexts, 2, values), kOfxStatOK);
    EXPECT_STREQ(values[1], kOfxImageEffectContextPaint);
    // Two values are held and the array has two slots, so the refusal must come before a third
    // pointer is written.
    EXPECT_EQ(suite.propGetStringN(h, kOfxImageEffectPropSupportedContexts, 3, values), kOfxStatErrBadIndex);
    const int window[4] = {1, 2, 3, 4};
    EXPECT_EQ(suite.propSetIntN(h, kOfxImageEffectPropRenderWindow, 4, window), kOfxStatOK);
    EXPECT_EQ(props.format(kOfxImageEffectPropRenderWindow), "1, 2, 3, 4");
}

TEST(HostProperties, PluginSetsAreRecordedInOrderAndResetRestoresHostDefaults) {
    property_set props;
    props.set_int(kOfxImageEffectPropSupportsTiles, 1);
    OfxPropertySetHandle h = props.handle();
    suite.propSetString(h, kOfxPropLabel, 0, "A");
    suite.propSetInt(h, kOfxImageEffectPropSupportsTiles, 0, 0);
    suite.propSetString(h, kOfxPropLabel, 0, "B");
    // Each name is listed once, at its first set by the plug-in: the second set of the label
    // changes the value to B but not the list. The host's own set_int is not what puts a name
    // here.
    EXPECT_EQ(props.plugin_set_names(),
              (std::vector<std::string>{kOfxPropLabel, kOfxImageEffectPropSupportsTiles}));
    EXPECT_EQ(props.get_string(kOfxPropLabel), "B");
    EXPECT_EQ(suite.propReset(h, kOfxImageEffectPropSupportsTiles), kOfxStatOK);
    EXPECT_EQ(props.get_int(kOfxImageEffectPropSupportsTiles), 1);
}

TEST(HostProperties, ForeignHandlesAndNullArgumentsAreRefused) {
    int not_a_set = 0;
    auto* bogus = reinterpret_cast<OfxPropertySetHandle>(&not_a_set);
    int value = 0;
    EXPECT_EQ(suite.propSetInt(bogus, kOfxImageClipPropIsMask, 0, 1), kOfxStatErrBadHandle);
    EXPECT_EQ(suite.propGetInt(bogus, kOfxImageClipPropIsMask, 0, &value), kOfxStatErrBadHandle);
    ofx_host::param_set params(false);  // a live host object of another kind
    EXPECT_EQ(suite.propGetInt(reinterpret_cast<OfxPropertySetHandle>(params.handle()),
                               kOfxImageClipPropIsMask, 0, &value),
              kOfxStatErrBadHandle);
    property_set props;
    EXPECT_EQ(suite.propSetString(props.handle(), kOfxPropLabel, 0, nullptr), kOfxStatErrValue);
    // The property was never set, yet the answer is about the null pointer, so that check comes
    // before the lookup.
    EXPECT_EQ(suite.propGetInt(props.handle(), kOfxImageClipPropIsMask, 0, nullptr), kOfxStatErrValue);
    EXPECT_EQ(suite.propSetInt(props.handle(), kOfxImageClipPropIsMask, -1, 1), kOfxStatErrBadIndex);
}

}  // namespace
