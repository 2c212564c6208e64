// Checks the values of our OFX declarations that hosts match on; the record layouts and suite slot
// orders are checked at compile time in the headers themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ofx/api/ofx_gpu_render.h"
#include "platform/ofx/api/ofx_image_effect.h"
#include "platform/ofx/api/ofx_thumbnail.h"

namespace {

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
