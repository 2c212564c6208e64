// Test OFX host: effect and clip property sets, image fetch and release, and the image effect suite.
#include "tools/ofx_host/effect.h"

#include <algorithm>

#include "platform/ofx/api/ofx_thumbnail.h"
#include "tools/ofx_host/host.h"

namespace ofx_host {

clip::clip(effect& owner, std::string name) : m_owner(owner), m_name(std::move(name)) {
    m_props.set_string(kOfxPropType, kOfxTypeClip);
    m_props.set_string(kOfxPropName, m_name);
}

void clip::set_frame(std::shared_ptr<host_frame> frame) {
    const std::string depth = frame ? frame->depth : kOfxBitDepthNone;
    const std::string components = frame ? frame->components : kOfxImageComponentNone;
    m_props.set_int(kOfxImageClipPropConnected, frame ? 1 : 0);
    m_props.set_string(kOfxImageEffectPropPixelDepth, depth);
    m_props.set_string(kOfxImageEffectPropComponents, components);
    m_props.set_string(kOfxImageClipPropUnmappedPixelDepth, depth);
    m_props.set_string(kOfxImageClipPropUnmappedComponents, components);
    std::lock_guard lock(m_mutex);
    m_frame = std::move(frame);
}

std::shared_ptr<host_frame> clip::frame() const {
    std::lock_guard lock(m_mutex);
    return m_frame;
}

void clip::set_thumbnail(std::optional<bool> thumbnail) {
    if (thumbnail)
        m_props.set_int(kOfxImageClipPropThumbnail, *thumbnail ? 1 : 0);
    else
        m_props.set(kOfxImageClipPropThumbnail, {});
}

effect::effect(host& owner, kind k, const std::string& context)
    : m_host(owner), m_kind(k), m_params(k == kind::instance) {
    m_params.set_properties(&m_props);
    m_props.set_string(kOfxPropType, k == kind::instance ? kOfxTypeImageEffectInstance : kOfxTypeImageEffect);
    if (!context.empty()) m_props.set_string(kOfxImageEffectPropContext, context);
}

effect::~effect() {
    release_leaked_images();
}

clip* effect::define_clip(const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_clips)
        if (c->name() == name) return nullptr;
    m_clips.push_back(std::make_unique<clip>(*this, name));
    return m_clips.back().get();
}

clip* effect::find_clip(const std::string& name) {
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_clips)
        if (c->name() == name) return c.get();
    return nullptr;
}

std::vector<clip*> effect::clips() {
    std::lock_guard lock(m_mutex);
    std::vector<clip*> out;
    for (const auto& c : m_clips) out.push_back(c.get());
    return out;
}

void effect::instantiate_from(effect& descriptor) {
    const std::string context = m_props.get_string(kOfxImageEffectPropContext);
    m_props.assign_from(descriptor.props());
    m_props.set_string(kOfxPropType, kOfxTypeImageEffectInstance);
    m_props.set_string(kOfxImageEffectPropContext, context);
    m_props.set_pointer(kOfxPropInstanceData, nullptr);
    m_props.set_pointer(kOfxImageEffectPropPluginHandle, descriptor.handle());
    m_props.set_int(kOfxPropIsInteractive, 1);
    m_props.set(kOfxImageEffectPropProjectSize, {1920.0, 1080.0});
    m_props.set(kOfxImageEffectPropProjectExtent, {1920.0, 1080.0});
    m_props.set(kOfxImageEffectPropProjectOffset, {0.0, 0.0});
    m_props.set_double(kOfxImageEffectPropProjectPixelAspectRatio, 1.0);
    m_props.set_double(kOfxImageEffectPropFrameRate, 25.0);
    m_props.set_double(kOfxImageEffectInstancePropEffectDuration, 100.0);
    m_props.set_int(kOfxImageEffectInstancePropSequentialRender, 0);
    for (clip* source : descriptor.clips()) {
        clip* c = define_clip(source->name());
        c->props().assign_from(source->props());
        c->props().set_double(kOfxImagePropPixelAspectRatio, 1.0);
        c->props().set_double(kOfxImageEffectPropFrameRate, 25.0);
        c->props().set(kOfxImageEffectPropFrameRange, {0.0, 100.0});
        c->props().set_string(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
        c->props().set_string(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
        c->props().set_int(kOfxImageClipPropContinuousSamples, 0);
        c->set_frame(nullptr);
    }
    m_params.instantiate_from(descriptor.params());
}

image* effect::fetch_image(clip& source, double time) {
    std::shared_ptr<host_frame> frame = source.frame();
    if (!frame) return nullptr;
    auto img = std::make_unique<image>(*this);
    img->frame = frame;
    img->data = m_host.images().attach(*frame);
    property_set& p = img->props;
    const OfxRectI& b = frame->bounds;
    p.set_string(kOfxPropType, kOfxTypeImage);
    p.set_pointer(kOfxImagePropData, img->data);
    p.set(kOfxImagePropBounds, {b.x1, b.y1, b.x2, b.y2});
    p.set(kOfxImagePropRegionOfDefinition, {b.x1, b.y1, b.x2, b.y2});
    p.set_int(kOfxImagePropRowBytes, frame->row_bytes);
    p.set_string(kOfxImageEffectPropPixelDepth, frame->depth);
    p.set_string(kOfxImageEffectPropComponents, frame->components);
    p.set_string(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    p.set(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    p.set_double(kOfxImagePropPixelAspectRatio, 1.0);
    p.set_string(kOfxImagePropField, frame->field);
    p.set_string(kOfxImagePropUniqueIdentifier, source.name() + "@" + std::to_string(time));
    std::lock_guard lock(m_mutex);
    m_images.push_back(std::move(img));
    return m_images.back().get();
}

bool effect::release_image(image* img) {
    std::unique_ptr<image> released;
    {
        std::lock_guard lock(m_mutex);
        auto found =
            std::find_if(m_images.begin(), m_images.end(), [&](const auto& i) { return i.get() == img; });
        if (found == m_images.end()) return false;
        released = std::move(*found);
        m_images.erase(found);
    }
    m_host.images().detach(*released->frame, released->data);
    return true;
}

size_t effect::release_leaked_images() {
    std::vector<image*> left;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& i : m_images) left.push_back(i.get());
    }
    for (image* img : left) release_image(img);
    m_leaked += left.size();
    return left.size();
}

namespace {

effect* effect_of(OfxImageEffectHandle handle) {
    return effect::from(handle);
}

OfxStatus get_property_set(OfxImageEffectHandle handle, OfxPropertySetHandle* props) {
    effect* e = effect_of(handle);
    if (!e || !props) return kOfxStatErrBadHandle;
    *props = e->props().handle();
    return kOfxStatOK;
}

OfxStatus get_param_set(OfxImageEffectHandle handle, OfxParamSetHandle* params) {
    effect* e = effect_of(handle);
    if (!e || !params) return kOfxStatErrBadHandle;
    *params = e->params().handle();
    return kOfxStatOK;
}

OfxStatus clip_define(OfxImageEffectHandle handle, const char* name, OfxPropertySetHandle* props) {
    effect* e = effect_of(handle);
    if (!e || e->what() != effect::kind::context_descriptor) return kOfxStatErrBadHandle;
    if (!name) return kOfxStatErrValue;
    clip* c = e->define_clip(name);
    if (!c) return kOfxStatErrExists;
    if (props) *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clip_get_handle(OfxImageEffectHandle handle, const char* name, OfxImageClipHandle* out,
                          OfxPropertySetHandle* props) {
    effect* e = effect_of(handle);
    if (!e || e->what() != effect::kind::instance) return kOfxStatErrBadHandle;
    clip* c = name ? e->find_clip(name) : nullptr;
    if (!c) return kOfxStatErrUnknown;
    if (out) *out = c->handle();
    if (props) *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clip_get_property_set(OfxImageClipHandle handle, OfxPropertySetHandle* props) {
    clip* c = clip::from(handle);
    if (!c || !props) return kOfxStatErrBadHandle;
    *props = c->props().handle();
    return kOfxStatOK;
}

OfxStatus clip_get_image(OfxImageClipHandle handle, OfxTime time, const OfxRectD*,
                         OfxPropertySetHandle* out) {
    clip* c = clip::from(handle);
    if (!c || !out || c->owner().what() != effect::kind::instance) return kOfxStatErrBadHandle;
    image* img = c->owner().fetch_image(*c, time);
    if (!img) return kOfxStatFailed;
    *out = img->props.handle();
    return kOfxStatOK;
}

OfxStatus clip_release_image(OfxPropertySetHandle handle) {
    property_set* props = property_set::from(handle);
    image* img = props ? live_handles::find<image>(props->owner) : nullptr;
    if (!img) return kOfxStatErrBadHandle;
    return img->owner.release_image(img) ? kOfxStatOK : kOfxStatErrBadHandle;
}

OfxStatus clip_get_rod(OfxImageClipHandle handle, OfxTime, OfxRectD* bounds) {
    clip* c = clip::from(handle);
    if (!c || !bounds) return kOfxStatErrBadHandle;
    const std::shared_ptr<host_frame> frame = c->frame();
    const OfxRectI b = frame ? frame->bounds : OfxRectI{};
    *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return kOfxStatOK;
}

int abort_render(OfxImageEffectHandle handle) {
    effect* e = effect_of(handle);
    return e && e->abort_requested ? 1 : 0;
}

struct image_memory : registered<image_memory> {
    std::vector<unsigned char> bytes;
    int locks = 0;
};

OfxStatus memory_alloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* out) {
    if (!out) return kOfxStatErrBadHandle;
    try {
        auto* block = new image_memory;
        block->bytes.resize(bytes);
        *out = reinterpret_cast<OfxImageMemoryHandle>(block);
        return kOfxStatOK;
    } catch (const std::bad_alloc&) {
        *out = nullptr;
        return kOfxStatErrMemory;
    }
}
OfxStatus memory_free(OfxImageMemoryHandle handle) {
    image_memory* block = live_handles::find<image_memory>(handle);
    if (!block) return kOfxStatErrBadHandle;
    delete block;
    return kOfxStatOK;
}
OfxStatus memory_lock(OfxImageMemoryHandle handle, void** ptr) {
    image_memory* block = live_handles::find<image_memory>(handle);
    if (!block || !ptr) {
        if (ptr) *ptr = nullptr;
        return kOfxStatErrBadHandle;
    }
    ++block->locks;
    *ptr = block->bytes.data();
    return kOfxStatOK;
}
OfxStatus memory_unlock(OfxImageMemoryHandle handle) {
    image_memory* block = live_handles::find<image_memory>(handle);
    if (!block) return kOfxStatErrBadHandle;
    block->locks = std::max(block->locks - 1, 0);
    return kOfxStatOK;
}

}  // namespace

const OfxImageEffectSuiteV1 effect::suite = {
    get_property_set, get_param_set,      clip_define,   clip_get_handle, clip_get_property_set,
    clip_get_image,   clip_release_image, clip_get_rod,  abort_render,    memory_alloc,
    memory_free,      memory_lock,        memory_unlock,
};

}  // namespace ofx_host
