// The plug-in's single exporter of rendered frames to the remote viewer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kwel/network/transport.h"
#include "ofx/processing/processor_base.h"

// Export state of one source frame address. The downscaled frame itself is written straight into a
// buffer the publisher lends, so exports of one source only take turns here to go out in order.
struct RemoteContext {
    enum QualityMode : int32_t { Full = 0, Half = 1, Quarter = 2 };

    std::mutex mutex;  // held by one export from the lend through the send
};

class RemoteProcessor {
public:
    // Contexts kept at most; the least recently used one goes first, so a host that hands a new buffer for
    // every frame does not grow memory without end.
    static constexpr size_t k_max_contexts = 8;

    // Downscales the output (the colour-coded picture) by the quality into RGBA8 with rows flipped, straight
    // into a buffer the publisher lends, and sends it, unless the frame is a thumbnail; then, when the
    // viewer is connected, copies the clean source over the output. A refused lend drops the frame (the
    // publisher counts it); a failed downscale sends a black frame and its reason lands in error. A send
    // error of the publisher is raised.
    void process(qel::ProcessorBase& backend, void* queue, const float* source, float* output, uint32_t w,
                 uint32_t h, kwel::network::server_consumer& server, bool not_connected,
                 bool color_thumbnails, RemoteContext::QualityMode quality, double time, bool is_thumbnail,
                 char* error);
    // Drops every context.
    void release();
    size_t context_count();

    // The downscaled size for a quality; any unknown quality is full size.
    static void target_size(uint32_t w, uint32_t h, RemoteContext::QualityMode quality, uint32_t& target_w,
                            uint32_t& target_h);

private:
    std::shared_ptr<RemoteContext> context_for(const float* source);
    void export_frame(qel::ProcessorBase& backend, void* queue, const float* source, const float* output,
                      uint32_t w, uint32_t h, kwel::network::server_consumer& server,
                      RemoteContext::QualityMode quality, double time, char* error);

    struct entry {
        std::shared_ptr<RemoteContext> context;
        uint64_t last_use = 0;
    };
    std::mutex m_mutex;
    std::map<const float*, entry> m_contexts;
    uint64_t m_uses = 0;
};
