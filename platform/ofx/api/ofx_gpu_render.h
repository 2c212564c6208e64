/* OpenFX GPU render extension: OpenCL, CUDA and Metal render properties and GPU status codes. */
#ifndef TINTARA_PLATFORM_OFX_GPU_RENDER_H
#define TINTARA_PLATFORM_OFX_GPU_RENDER_H

#include "platform/ofx/api/ofx_image_effect.h"

/* Support flags are strings ("false", "true") on the plug-in and host descriptors. */
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
#define kOfxImageEffectPropCudaRenderSupported "OfxImageEffectPropCudaRenderSupported"
#define kOfxImageEffectPropCudaStreamSupported "OfxImageEffectPropCudaStreamSupported"
#define kOfxImageEffectPropMetalRenderSupported "OfxImageEffectPropMetalRenderSupported"

/* Render arguments: int enable flags; queues and streams as pointers (cl_command_queue, cudaStream_t,
   id<MTLCommandQueue>). With a flag set, every image's kOfxImagePropData is a device buffer of that API. */
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
#define kOfxImageEffectPropCudaEnabled "OfxImageEffectPropCudaEnabled"
#define kOfxImageEffectPropCudaStream "OfxImageEffectPropCudaStream"
#define kOfxImageEffectPropMetalEnabled "OfxImageEffectPropMetalEnabled"
#define kOfxImageEffectPropMetalCommandQueue "OfxImageEffectPropMetalCommandQueue"

#define kOfxStatGPUOutOfMemory ((int)1001)
#define kOfxStatGPURenderFailed ((int)1002)

#endif
