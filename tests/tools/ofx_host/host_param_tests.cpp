// Checks the test host's parameter store: defaults, text edits, varargs values through the suite, records.
#include <gtest/gtest.h>

#include "platform/ofx/api/ofx_param.h"
#include "tools/ofx_host/param_store.h"

namespace {

using ofx_host::param;
using ofx_host::param_set;
// Drives the host's parameter store the way a plug-in does, through the C function tables, and
// then looks at the result through the store's own methods. The fixture defines five parameters on
// a descriptor, sets limits, defaults and options as properties, and builds an instance from it.
// Definitions belong to the descriptor and values to the instance, and a call on the wrong one is
// expected to be refused. Text edits play the user and suite calls the plug-in.
const OfxParameterSuiteV1& suite = param_set::suite;
const OfxPropertySuiteV1& props = ofx_host::property_set::suite;

// A descriptor with one parameter of each kind the plug-ins use, and its instance.
struct ParamFixture : ::testing::Test {
    param_set descriptor{false};
    param_set instance{true};

    // A failed ASSERT here leaves SetUp at once and GoogleTest then skips the test body, so no
    // test runs on half-defined parameters.
    void SetUp() override {
        OfxPropertySetHandle p = nullptr;
        ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeInteger, "size", &p), kOfxStatOK);
        props.propSetInt(p, kOfxParamPropDefault, 0, 64);
        props.propSetInt(p, kOfxParamPropMin, 0, 17);
        props.propSetInt(p, kOfxParamPropMax, 0, 64);
        ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeChoice, "quality", &p), kOfxStatOK);
        props.propSetInt(p, kOfxParamPropDefault, 0, 1);
        // Options go in at index 0, 1, 2 in that order, as the property sets refuse an index that
        // would leave a gap.
        for (int i = 0; i < 3; ++i) props.propSetString(p, kOfxParamPropChoiceOption, i, "option");
        ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeString, "text", &p), kOfxStatOK);
        ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeRGB, "colour", &p), kOfxStatOK);
        ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypePushButton, "button", &p), kOfxStatOK);
        instance.instantiate_from(descriptor);
    }
    OfxParamHandle handle(const char* name) {
        OfxParamHandle h = nullptr;
        EXPECT_EQ(suite.paramGetHandle(instance.handle(), name, &h, nullptr), kOfxStatOK);
        return h;
    }
};

TEST_F(ParamFixture, DefineRefusesDuplicatesUnknownTypesAndInstances) {
    EXPECT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeInteger, "size", nullptr),
              kOfxStatErrExists);
    EXPECT_EQ(suite.paramDefine(descriptor.handle(), "OfxParamTypeNothing", "x", nullptr),
              kOfxStatErrUnknown);
    EXPECT_EQ(suite.paramDefine(instance.handle(), kOfxParamTypeInteger, "late", nullptr),
              kOfxStatErrBadHandle);
    OfxParamHandle h = nullptr;
    EXPECT_EQ(suite.paramGetHandle(instance.handle(), "missing", &h, nullptr), kOfxStatErrUnknown);
}

TEST_F(ParamFixture, InstancesStartAtTheirDefaults) {
    // Each variable starts at something other than the expected default (0 against 64, "unset"
    // against "", 1 against 0), so a getter that returns OK without writing is caught.
    int size = 0, quality = 0;
    const char* text = "unset";
    double rgb[3] = {1, 1, 1};
    EXPECT_EQ(suite.paramGetValue(handle("size"), &size), kOfxStatOK);
    EXPECT_EQ(suite.paramGetValue(handle("quality"), &quality), kOfxStatOK);
    EXPECT_EQ(suite.paramGetValue(handle("text"), &text), kOfxStatOK);
    EXPECT_EQ(suite.paramGetValueAtTime(handle("colour"), 12.0, &rgb[0], &rgb[1], &rgb[2]), kOfxStatOK);
    EXPECT_EQ(size, 64);
    EXPECT_EQ(quality, 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0.0);
    EXPECT_EQ(suite.paramGetValue(handle("button"), &size), kOfxStatErrUnsupported);
}

TEST_F(ParamFixture, UserTextEditsAreCheckedAndClamped) {
    struct Case {
        const char* name;
        const char* text;
        bool accepted;
        const char* value;
    };
    // The rows share one instance and run in order, so a refused edit must leave the value of the
    // row before: size goes 20, 17 (3 raised to the minimum), 64 (1000 lowered to the maximum),
    // and stays 64 after "12x" and "". Choices are not clamped: 3 is past the last option, 2, and
    // is refused.
    const Case cases[] = {
        {"size", "20", true, "20"},
        {"size", "3", true, "17"},
        {"size", "1000", true, "64"},
        {"size", "12x", false, "64"},
        {"size", "", false, "64"},
        {"quality", "2", true, "2"},
        {"quality", "3", false, "2"},
        {"quality", "-1", false, "2"},
        {"colour", "0.5, 1, 0", true, "0.5, 1, 0"},
        {"colour", "0.5, 1", false, "0.5, 1, 0"},
        {"text", "{\"a\": 1}", true, "{\"a\": 1}"},
    };
    for (const Case& c : cases) {
        param* p = instance.find(c.name);
        EXPECT_EQ(p->set_from_text(c.text), c.accepted) << c.name << " " << c.text;
        EXPECT_EQ(p->value_text(), c.value) << c.name << " " << c.text;
    }
}

// What a refused edit tells the user each parameter takes.
TEST_F(ParamFixture, AcceptedValuesNameTheRangeOrTheOptions) {
    OfxPropertySetHandle p = nullptr;
    ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeBoolean, "flag", &p), kOfxStatOK);
    ASSERT_EQ(suite.paramDefine(descriptor.handle(), kOfxParamTypeDouble, "gain", &p), kOfxStatOK);
    props.propSetString(descriptor.find("quality")->props().handle(), kOfxParamPropChoiceOption, 0, "Low");
    // SetUp built its instance before flag and gain were defined, so a new one is made from the
    // extended descriptor.
    param_set fresh{true};
    fresh.instantiate_from(descriptor);
    const std::pair<const char*, const char*> cases[] = {
        {"size", "an integer from 17 to 64"},
        {"quality", "a choice 0..2 (0 = Low, 1 = option, 2 = option)"},
        {"flag", "0 or 1"},
        {"gain", "a number"},
        {"colour", "3 numbers separated by commas"},
        {"text", "any text"},
        {"button", ""},
    };
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ(fresh.find(name)->accepted_values(), accepted) << name;
}

TEST_F(ParamFixture, PluginSetsAreRecordedAndQueuedForNotice) {
    EXPECT_EQ(suite.paramSetValue(handle("text"), "first"), kOfxStatOK);
    // The values travel as varargs without conversion to the parameter's type, so the type written
    // here must be the one the parameter reads: int for size, double for each colour component.
    EXPECT_EQ(suite.paramSetValue(handle("size"), 30), kOfxStatOK);
    EXPECT_EQ(suite.paramSetValueAtTime(handle("colour"), 5.0, 0.25, 0.5, 0.75), kOfxStatOK);
    // The cast makes the argument a const char*, the type a string parameter reads. The refused
    // call must leave no history entry and no queued name.
    EXPECT_EQ(suite.paramSetValue(handle("text"), static_cast<const char*>(nullptr)), kOfxStatErrValue);
    instance.record("user", *instance.find("quality"));
    const auto history = instance.history();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[0].source, "plugin");
    EXPECT_EQ(history[0].value, "first");
    EXPECT_EQ(history[2].value, "0.25, 0.5, 0.75");
    EXPECT_EQ(history[3].source, "user");
    // Taking the edits empties the queue, hence the empty second answer. The user's record of
    // quality is in the history but not among these names.
    EXPECT_EQ(instance.take_plugin_edits(), (std::vector<std::string>{"text", "size", "colour"}));
    EXPECT_TRUE(instance.take_plugin_edits().empty());
    OfxParamHandle desc = nullptr;
    suite.paramGetHandle(descriptor.handle(), "size", &desc, nullptr);
    EXPECT_EQ(suite.paramSetValue(desc, 3), kOfxStatErrBadHandle);
}

}  // namespace
