// Stand-in for Metal's sampler descriptors and sampler states.
#pragma once

#include <Foundation/NSString.hpp>

namespace MTL {

// Describes how textures are sampled and freezes that description into a state object. Callers set
// filters, address modes and level-of-detail limits on a descriptor, which writes them into a
// plain description struct, and a device then builds a sampler state from it. The state has its
// own description, so the descriptor can be changed and reused for the next sampler.
// ResourceAccess is the friend through which code outside these classes can reach the state's
// copy.
class Device;

enum SamplerMinMagFilter : NS::UInteger { SamplerMinMagFilterNearest = 0, SamplerMinMagFilterLinear = 1 };
// Chooses how mipmap levels are used: NotMipmapped stays on one level, Nearest picks the closest
// level and Linear blends the two around the computed level.
enum SamplerMipFilter : NS::UInteger {
    SamplerMipFilterNotMipmapped = 0,
    SamplerMipFilterNearest = 1,
    SamplerMipFilterLinear = 2,
};
// Decides what a coordinate outside the texture reads. For a normalised 1.25, Repeat wraps to
// 0.25, MirrorRepeat reflects to 0.75 and ClampToEdge uses the last texel.
enum SamplerAddressMode : NS::UInteger {
    SamplerAddressModeClampToEdge = 0,
    SamplerAddressModeMirrorClampToEdge = 1,
    SamplerAddressModeRepeat = 2,
    SamplerAddressModeMirrorRepeat = 3,
    SamplerAddressModeClampToZero = 4,
    SamplerAddressModeClampToBorderColor = 5,
};
enum SamplerBorderColor : NS::UInteger {
    SamplerBorderColorTransparentBlack = 0,
    SamplerBorderColorOpaqueBlack = 1,
    SamplerBorderColorOpaqueWhite = 2,
};

}  // namespace MTL

namespace mtl_cpu {

struct ResourceAccess;

// What a sampler state was made with; the stand-in's sampling code reads it.
struct SamplerDescription {
    MTL::SamplerMinMagFilter min_filter = MTL::SamplerMinMagFilterNearest;
    MTL::SamplerMinMagFilter mag_filter = MTL::SamplerMinMagFilterNearest;
    MTL::SamplerMipFilter mip_filter = MTL::SamplerMipFilterNotMipmapped;
    // The names s, t and r are the width, height and depth axes of the texture, each with its own
    // mode.
    MTL::SamplerAddressMode s = MTL::SamplerAddressModeClampToEdge;
    MTL::SamplerAddressMode t = MTL::SamplerAddressModeClampToEdge;
    MTL::SamplerAddressMode r = MTL::SamplerAddressModeClampToEdge;
    // Takes effect only on an axis whose mode is ClampToBorderColor.
    MTL::SamplerBorderColor border = MTL::SamplerBorderColorTransparentBlack;
    float lod_min = 0.0f;
    // The largest finite float, so by default there is no practical upper limit on the level of
    // detail.
    float lod_max = 3.402823466e+38f;
    NS::UInteger max_anisotropy = 1;
    // When true, coordinates run from 0 to 1 across the texture; when false they are in texels, so
    // the middle of a 256-wide texture is 128 instead of 0.5.
    bool normalized = true;
};

}  // namespace mtl_cpu

namespace MTL {

class SamplerDescriptor : public NS::Referencing<SamplerDescriptor> {
public:
    static SamplerDescriptor* alloc();
    SamplerDescriptor* init();

    void setMinFilter(SamplerMinMagFilter f) { m_d.min_filter = f; }
    SamplerMinMagFilter minFilter() const { return m_d.min_filter; }
    void setMagFilter(SamplerMinMagFilter f) { m_d.mag_filter = f; }
    SamplerMinMagFilter magFilter() const { return m_d.mag_filter; }
    void setMipFilter(SamplerMipFilter f) { m_d.mip_filter = f; }
    SamplerMipFilter mipFilter() const { return m_d.mip_filter; }
    void setSAddressMode(SamplerAddressMode m) { m_d.s = m; }
    SamplerAddressMode sAddressMode() const { return m_d.s; }
    void setTAddressMode(SamplerAddressMode m) { m_d.t = m; }
    SamplerAddressMode tAddressMode() const { return m_d.t; }
    void setRAddressMode(SamplerAddressMode m) { m_d.r = m; }
    SamplerAddressMode rAddressMode() const { return m_d.r; }
    void setBorderColor(SamplerBorderColor c) { m_d.border = c; }
    SamplerBorderColor borderColor() const { return m_d.border; }
    void setLodMinClamp(float v) { m_d.lod_min = v; }
    float lodMinClamp() const { return m_d.lod_min; }
    void setLodMaxClamp(float v) { m_d.lod_max = v; }
    float lodMaxClamp() const { return m_d.lod_max; }
    void setMaxAnisotropy(NS::UInteger v) { m_d.max_anisotropy = v; }
    NS::UInteger maxAnisotropy() const { return m_d.max_anisotropy; }
    void setNormalizedCoordinates(bool v) { m_d.normalized = v; }
    bool normalizedCoordinates() const { return m_d.normalized; }
    void setLabel(const NS::String* label);
    NS::String* label() const { return m_label; }

private:
    SamplerDescriptor() = default;
    ~SamplerDescriptor() override;
    mtl_cpu::SamplerDescription m_d;
    NS::String* m_label = nullptr;
    // Lets the state's constructor read the whole description at once; no public accessor returns
    // it.
    friend class SamplerState;
};

class SamplerState : public NS::Referencing<SamplerState> {
public:
    Device* device() const { return m_device; }
    NS::String* label() const { return m_label; }

private:
    friend class Device;
    friend struct mtl_cpu::ResourceAccess;
    SamplerState(Device* device, const SamplerDescriptor* descriptor);
    ~SamplerState() override;
    Device* m_device;
    NS::String* m_label = nullptr;
    // Held by value, so it remains valid after the descriptor has been released.
    mtl_cpu::SamplerDescription m_description;
};

}  // namespace MTL
