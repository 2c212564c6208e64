// Checks the ABI of our OFX declarations: record layouts and suite slot order real hosts rely on.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "platform/ofx/api/ofx_image_effect.h"
#include "platform/ofx/api/ofx_thumbnail.h"

namespace {

constexpr size_t kPtr = sizeof(void*);

TEST(OfxApi, HostAndPluginRecordsHaveTheStandardLayout) {
    EXPECT_EQ(offsetof(OfxHost, host), 0u);
    EXPECT_EQ(offsetof(OfxHost, fetchSuite), kPtr);
    EXPECT_EQ(offsetof(OfxPlugin, pluginApi), 0u);
    EXPECT_EQ(offsetof(OfxPlugin, apiVersion), 8u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginIdentifier), 16u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginVersionMajor), 24u);
    EXPECT_EQ(offsetof(OfxPlugin, pluginVersionMinor), 28u);
    EXPECT_EQ(offsetof(OfxPlugin, setHost), 32u);
    EXPECT_EQ(offsetof(OfxPlugin, mainEntry), 40u);
    EXPECT_EQ(sizeof(OfxRectI), 16u);
    EXPECT_EQ(sizeof(OfxRectD), 32u);
    EXPECT_EQ(offsetof(OfxRectI, y2), 12u);
}

TEST(OfxApi, SuitesHaveTheirSlotsInStandardOrder) {
    EXPECT_EQ(sizeof(OfxPropertySuiteV1), 18 * kPtr);
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propSetInt), 3 * kPtr);
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetPointer), 8 * kPtr);
    EXPECT_EQ(offsetof(OfxPropertySuiteV1, propGetDimension), 17 * kPtr);
    EXPECT_EQ(sizeof(OfxImageEffectSuiteV1), 13 * kPtr);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, clipGetImage), 5 * kPtr);
    EXPECT_EQ(offsetof(OfxImageEffectSuiteV1, abort), 8 * kPtr);
    EXPECT_EQ(sizeof(OfxParameterSuiteV1), 18 * kPtr);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramGetValue), 4 * kPtr);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramSetValue), 8 * kPtr);
    EXPECT_EQ(offsetof(OfxParameterSuiteV1, paramEditEnd), 17 * kPtr);
    EXPECT_EQ(sizeof(OfxMessageSuiteV2), 3 * kPtr);
    EXPECT_EQ(offsetof(OfxMessageSuiteV2, message), offsetof(OfxMessageSuiteV1, message));
    EXPECT_EQ(sizeof(OfxMultiThreadSuiteV1), 9 * kPtr);
    EXPECT_EQ(offsetof(OfxMultiThreadSuiteV1, mutexCreate), 4 * kPtr);
    EXPECT_EQ(sizeof(OfxInteractSuiteV1), 3 * kPtr);
    EXPECT_EQ(sizeof(OfxMemorySuiteV1), 2 * kPtr);
}

// The values hosts match on, including the ones whose text differs from the macro's name.
TEST(OfxApi, StringsAndStatusesMatchTheStandard) {
    const std::pair<const char*, const char*> strings[] = {
        {kOfxImageEffectPluginApi, "OfxImageEffectPluginAPI"},
        {kOfxImageEffectActionDescribeInContext, "OfxImageEffectActionDescribeInContext"},
        {kOfxImageEffectPropSupportsMultipleClipDepths, "OfxImageEffectPropMultipleClipDepths"},
        {kOfxImageEffectPropProjectPixelAspectRatio, "OfxImageEffectPropPixelAspectRatio"},
        {kOfxImagePreMultiplied, "OfxImageAlphaPremultiplied"},
        {kOfxImageFieldNone, "OfxFieldNone"},
        {kOfxParamPropCustomInterpCallbackV1, "OfxParamPropCustomCallbackV1"},
        {kOfxPropKeySym, "kOfxPropKeySym"},
        {kOfxImageClipPropThumbnail, "kOfxImageClipPropThumbnail"},
        {kOfxImageEffectRenderFullySafe, "OfxImageEffectRenderFullySafe"},
        {kOfxImageEffectPropOpenCLCommandQueue, "OfxImageEffectPropOpenCLCommandQueue"},
        {kOfxImageEffectPropMetalCommandQueue, "OfxImageEffectPropMetalCommandQueue"},
        {kOfxImageEffectPropCudaStream, "OfxImageEffectPropCudaStream"},
        {kOfxChangeUserEdited, "OfxChangeUserEdited"},
        {kOfxMessageError, "OfxMessageError"},
    };
    for (const auto& [value, expected] : strings) EXPECT_STREQ(value, expected);
    EXPECT_EQ(kOfxStatFailed, 1);
    EXPECT_EQ(kOfxStatErrUnsupported, 5);
    EXPECT_EQ(kOfxStatErrBadHandle, 9);
    EXPECT_EQ(kOfxStatReplyDefault, 14);
    EXPECT_EQ(kOfxStatErrImageFormat, 1000);
    EXPECT_EQ(kOfxStatGPURenderFailed, 1002);
}

}  // namespace
