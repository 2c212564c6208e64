// The Metal stand-in's umbrella header: a CPU implementation of the part of Metal this system calls.
//
// Implemented
//   - Devices: one default device (MTL::CreateSystemDefaultDevice), allocated-size accounting, registry id.
//   - Buffers and textures, reference-counted; storage modes Shared, Managed (didModifyRange and
//     synchronizeResource keep the two copies honest) and Private; 1-D, 2-D and 3-D textures with mipmaps;
//     textures over an IOSurface; the pixel formats of MetalCPU/pixel_formats.hpp.
//   - Command queues and buffers: run in commit order on a device thread; scheduled and completion handlers
//     on another thread; waitUntilCompleted; an encoding error fails the buffer with its reason.
//   - Blit encoder: buffer and texture copies, fillBuffer, synchronizeResource/Texture, generateMipmaps.
//   - Compute encoder: dispatchThreadgroups and dispatchThreads over functions of the registry.
//   - Render encoder: points, lines, line strips, triangles and strips, indexed or not; viewport, scissor,
//     cull mode, winding, fill or line fill; blending, depth and stencil; load actions Load, Clear and
//     DontCare; the top-left fill rule.
//   - Samplers: nearest and linear filters, mipmap filters, every address mode.
//   - Libraries from source text: the exact text is looked up in the registry of C++ functions
//     (MetalCPU/registry.hpp); an unknown text fails like a compile error.
//   - Presenting (MetalCPU/presenter.hpp, QuartzCore, MetalKit): a null presenter, a PNG dump and a window
//     presenter loaded on first use.
//
// Refused with a logged reason (never emulated)
//   - Memoryless storage, for buffers and textures.
//   - Multisampling: sample counts above 1 for textures and render pipelines.
//   - Texture arrays (an array length other than 1).
//   - Pixel formats outside the table, and textures above 16384 x 16384 x 2048.
//   - GPU capture (MTL::CaptureManager start fails with a reason).
//   - Shaders compiled from any text the registry does not hold.
#pragma once

#include <Foundation/Foundation.hpp>

#include "MTLBlitCommandEncoder.hpp"
#include "MTLBuffer.hpp"
#include "MTLCaptureManager.hpp"
#include "MTLCommandBuffer.hpp"
#include "MTLCommandQueue.hpp"
#include "MTLComputeCommandEncoder.hpp"
#include "MTLComputePipeline.hpp"
#include "MTLDepthStencil.hpp"
#include "MTLDevice.hpp"
#include "MTLDispatchData.hpp"
#include "MTLDrawable.hpp"
#include "MTLLibrary.hpp"
#include "MTLPixelFormat.hpp"
#include "MTLRenderCommandEncoder.hpp"
#include "MTLRenderPass.hpp"
#include "MTLRenderPipeline.hpp"
#include "MTLResource.hpp"
#include "MTLSampler.hpp"
#include "MTLTexture.hpp"
#include "MTLTypes.hpp"
