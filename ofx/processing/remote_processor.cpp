// Remote frame export: downscale, frame header and send of a rendered frame, then the clean source copy.
#include "ofx/processing/remote_processor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kwel/network/image_header.h"

namespace {

kwel::network::image_header exported_header(uint32_t width, uint32_t height, double time) {
    // The defaults carry RGB8U, Rec. 709 full range, no flags, no audio and the reserved markers.
    kwel::network::image_header header;
    header.width = width;
    header.height = height;
    header.bytes_per_pixel = 4;
    header.fps = kwel::network::fps::fps_24;
    header.frame_time = time;
    return header;
}

}  // namespace

void RemoteProcessor::target_size(uint32_t w, uint32_t h, RemoteContext::QualityMode quality,
                                  uint32_t& target_w, uint32_t& target_h) {
    const int shift = quality == RemoteContext::Half ? 1 : quality == RemoteContext::Quarter ? 2 : 0;
    // A side never shrinks to 0: tiny frames still go out, at least one pixel wide and high.
    target_w = std::max<uint32_t>(w >> shift, 1);
    target_h = std::max<uint32_t>(h >> shift, 1);
}

std::shared_ptr<RemoteContext> RemoteProcessor::context_for(const float* source) {
    std::lock_guard lock(m_mutex);
    auto found = m_contexts.find(source);
    if (found == m_contexts.end()) {
        if (m_contexts.size() >= k_max_contexts) {
            // An export still working on the evicted context keeps it alive through its own reference.
            m_contexts.erase(std::min_element(
                m_contexts.begin(), m_contexts.end(),
                [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; }));
        }
        found = m_contexts.emplace(source, entry{std::make_shared<RemoteContext>(), 0}).first;
    }
    found->second.last_use = ++m_uses;
    return found->second.context;
}

void RemoteProcessor::process(qel::ProcessorBase& backend, void* queue, const float* source, float* output,
                              uint32_t w, uint32_t h, kwel::network::server_consumer& server,
                              bool not_connected, bool color_thumbnails, RemoteContext::QualityMode quality,
                              double time, bool is_thumbnail, char* error) {
    if (!source || !output || w == 0 || h == 0) return;
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    if (!color_thumbnails && is_thumbnail) {
        backend.copy_in_out(queue, source, output, width, height);
        return;
    }
    if (!is_thumbnail) export_frame(backend, queue, source, output, w, h, server, quality, time, error);
    if (!not_connected) backend.copy_in_out(queue, source, output, width, height);
}

void RemoteProcessor::export_frame(qel::ProcessorBase& backend, void* queue, const float* source,
                                   const float* output, uint32_t w, uint32_t h,
                                   kwel::network::server_consumer& server, RemoteContext::QualityMode quality,
                                   double time, char* error) {
    uint32_t target_w = 0;
    uint32_t target_h = 0;
    target_size(w, h, quality, target_w, target_h);
    const std::shared_ptr<RemoteContext> context = context_for(source);
    std::lock_guard lock(context->mutex);
    kwel::network::frame_buffer pixels =
        server.frame_buffer_for(static_cast<size_t>(target_w) * static_cast<size_t>(target_h) * 4);
    if (!pixels) return;  // the publisher takes no more frames for now; it counted the drop
    // A downscale reports failure only through its error line; a fresh one tells this call's apart from
    // an earlier line the caller has not reported yet.
    char compact_error[qel::k_error_buffer_size] = {};
    backend.run_compact(queue, output, pixels.data(), static_cast<int>(target_w), static_cast<int>(target_h),
                        static_cast<int>(w), static_cast<int>(h), compact_error);
    if (compact_error[0] != '\0') {
        if (error) std::memcpy(error, compact_error, sizeof(compact_error));
        // A failed downscale still sends, so that the viewer keeps receiving frames; a lent buffer holds
        // no earlier frame of this source, so the frame goes out black rather than with whatever it held.
        std::memset(pixels.data(), 0, pixels.size());
    }
    server.send_frame(exported_header(target_w, target_h, time), std::move(pixels), nullptr, 0);
}

void RemoteProcessor::release() {
    std::lock_guard lock(m_mutex);
    m_contexts.clear();
}

size_t RemoteProcessor::context_count() {
    std::lock_guard lock(m_mutex);
    return m_contexts.size();
}
