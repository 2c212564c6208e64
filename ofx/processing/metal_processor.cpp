// The Metal back-end: compiles the kernels once per frame buffer and encodes them on the host's queue.
#include "ofx/processing/metal_processor.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/core/perf_timer.h"
#include "ofx/processing/kernel_code.h"
#include "ofx/processing/metal_kernel_registry.h"
#include "ofx/processing/metal_kernels.h"

namespace qel {

namespace {

// Runs colour coding, downscale and copy on the GPU, over frames that arrive as Metal buffers
// typed as float pointers. Each operation asks get_context for the context of its source frame,
// which is built on first use and holds the queue, the pipelines and reusable buffers, and then
// encodes one command buffer on that queue. Colour coding returns after commit and leaves its
// command buffer in tintara_in_flight for the next run to wait on; downscale and copy wait for
// their own. m_mutex guards the context map, run_lock the buffers of one context.
constexpr NS::UInteger k_table_bytes = 4096;

// Gives up one reference and nulls the caller's own pointer, so a second release does nothing and
// later tests see that the object is gone.
template <typename T>
void release_object(T*& object) {
    if (object) object->release();
    object = nullptr;
}

// Drains what one operation autoreleased; host threads need not have a pool of their own.
class autorelease_scope {
public:
    // Whatever is autoreleased from here on lives until the drain in the destructor. An object
    // that must outlast the scope has to be retained, as run_tintara does with its command buffer.
    autorelease_scope() : m_pool(NS::AutoreleasePool::alloc()->init()) {}
    ~autorelease_scope() { m_pool->drain(); }
    // A copy would drain the same pool a second time.
    autorelease_scope(const autorelease_scope&) = delete;
    autorelease_scope& operator=(const autorelease_scope&) = delete;

private:
    NS::AutoreleasePool* m_pool;
};

// The string is autoreleased, so the caller needs an autorelease_scope open and must not release
// it.
NS::String* ns_text(const char* text) {
    return NS::String::string(text, NS::UTF8StringEncoding);
}

// The pointer names a buffer object, not pixels. It may be bound to an encoder, but reading floats
// through it on the CPU would read the object itself.
MTL::Buffer* as_buffer(const float* frame) {
    return reinterpret_cast<MTL::Buffer*>(const_cast<float*>(frame));
}

// Writes the text into the error buffer (when given) and logs `logged` at error level.
void report(char* error, const std::string& text, const std::string& logged) {
    // Longer text is cut to fit with its terminator; the caller's buffer must hold
    // k_error_buffer_size bytes.
    if (error) std::snprintf(error, k_error_buffer_size, "%s", text.c_str());
    kwel::core::log()->error("{}", logged);
}

void report(char* error, const std::string& text) {
    report(error, text, text);
}

// A managed buffer holding a copy of the record, for one run.
template <typename T>
MTL::Buffer* record_buffer(MTL::Device* device, const T& record) {
    // The caller owns the returned buffer and must release it once it has been encoded.
    return device->newBuffer(&record, sizeof(T), MTL::ResourceStorageModeManaged);
}

// The table and strip buffers may be rewritten only once the colour coding that reads them has completed.
void wait_for_tintara_in_flight(MetalContext& context) {
    if (!context.tintara_in_flight) return;
    // Returns at once if the work is already done. The release then gives back the reference
    // run_tintara took after its commit.
    context.tintara_in_flight->waitUntilCompleted();
    release_object(context.tintara_in_flight);
}

}  // namespace

// A command buffer in flight keeps the buffers it uses alive by itself.
MetalContext::~MetalContext() {
    // A context whose set-up stopped half way ends here as well; members it never filled are null
    // and are skipped.
    release_object(tintara_in_flight);
    release_object(table);
    release_object(strip);
    release_object(d_frame);
    release_object(tintara_function);
    release_object(compact_function);
    release_object(tintara_pipeline);
    release_object(compact_pipeline);
    release_object(library);
    release_object(queue);
    release_object(device);
}

// Gives an empty string when there is no error or no description, and also when the description
// cannot be written in ASCII, for which cString returns null.
std::string metal_error_str(const NS::Error* error) {
    if (!error || !error->localizedDescription()) return {};
    const char* ascii = error->localizedDescription()->cString(NS::ASCIIStringEncoding);
    return ascii ? ascii : "";
}

std::shared_ptr<MetalContext> MetalProcessor::get_context(void* queue_handle, const float* buffer,
                                                          char* error) {
    // Held through the whole build, so two threads that bring the same new frame do not both
    // compile the kernels. Other frames wait meanwhile.
    std::lock_guard lock(m_mutex);
    // The source pointer is the key. On a hit queue_handle is not looked at, and the context keeps
    // the queue it was built with.
    if (auto found = m_contexts.find(buffer); found != m_contexts.end()) {
        found->second.last_use = ++m_uses;
        return found->second.context;
    }

    // Has to come before newLibrary below, which looks the functions up by the kernel text.
    register_metal_kernels();
    autorelease_scope pool;
    const auto log = kwel::core::log();
    log->debug("MetalProcessor::get_context +++");
    int stage = 0;
    log->debug("Step {}", stage);

    auto context = std::make_shared<MetalContext>();
    // The host's queue and its device are borrowed, so each is retained to balance the releases in
    // the destructor. The objects made in the other branch already belong to the context.
    if (auto* queue = static_cast<MTL::CommandQueue*>(queue_handle)) {
        context->queue = queue->retain();
        context->device = queue->device()->retain();
        log->debug("Step {}", ++stage);
    } else {
        context->device = MTL::CreateSystemDefaultDevice();
        if (!context->device) {
            report(error, "Metal is not supported on this device\n");
            return nullptr;
        }
        log->debug("Step {}", ++stage);
        // The argument allows one uncompleted command buffer on this queue, so asking for the next
        // one blocks until the previous has finished.
        context->queue = context->device->newCommandQueue(1);
        log->debug("Step {}", ++stage);
        if (!context->queue) {
            report(error, "Unable to reserve queue with max command buffer count\n");
            return nullptr;
        }
    }

    MTL::CompileOptions* options = MTL::CompileOptions::alloc()->init();
    options->setFastMathEnabled(true);
    log->debug("Step {}", ++stage);
    NS::Error* compile_error = nullptr;
    context->library = context->device->newLibrary(ns_text(MetalKernel_code), options, &compile_error);
    options->release();
    if (!context->library) {
        log->debug("Step {} error", ++stage);
        const std::string text =
            fmt::format("Failed to load metal library, {}", metal_error_str(compile_error));
        report(error, text);
        log->debug("Step {} returning nullptr", ++stage);
        return nullptr;
    }

    // Stores through references into the context, so a function whose pipeline then fails still
    // belongs to the context and is released with it.
    const auto make_pipeline = [&](const char* name, MTL::Function*& function,
                                   MTL::ComputePipelineState*& pipeline) {
        log->debug("Step {}", ++stage);
        function = context->library->newFunction(ns_text(name));
        if (!function) {
            const std::string reason = metal_error_str(compile_error);
            report(error, fmt::format("Failed to retrive {}: {}\n", name, reason),
                   fmt::format("Failed to retrive {}: {}", name, reason));
            return false;
        }
        log->debug("Step {}", ++stage);
        NS::Error* pipeline_error = nullptr;
        pipeline = context->device->newComputePipelineState(function, &pipeline_error);
        if (!pipeline) {
            const std::string reason = metal_error_str(pipeline_error);
            report(error, fmt::format("Unable to compile, {}\n", reason),
                   fmt::format("Unable to compile, {}", reason));
            return false;
        }
        return true;
    };
    // Nothing has been put into m_contexts yet, so a failed build is not remembered and the next
    // call for this frame tries again.
    if (!make_pipeline("TintaraKernel", context->tintara_function, context->tintara_pipeline) ||
        !make_pipeline("CompactKernel", context->compact_function, context->compact_pipeline)) {
        return nullptr;
    }
    log->debug("MetalProcessor::get_context ---");

    // Makes room before the insert, so the map does not grow past k_max_contexts. m_uses rises
    // with every lookup that succeeds, which makes the smallest last_use the context left unused
    // the longest.
    if (m_contexts.size() >= k_max_contexts) {
        auto oldest = m_contexts.begin();
        for (auto it = m_contexts.begin(); it != m_contexts.end(); ++it) {
            if (it->second.last_use < oldest->second.last_use) oldest = it;
        }
        // Drops only the map's reference. An operation still working with this context holds its
        // own shared_ptr and keeps it alive to the end.
        m_contexts.erase(oldest);
    }
    m_contexts[buffer] = {context, ++m_uses};
    return context;
}

// Returns once the work is committed, not when it is done, so the output may still be unwritten at
// that point. Errors the GPU meets later are not reported from here.
void MetalProcessor::run_tintara(void* queue, const TintaraRun& run, char* error) {
    const float* source = run.source;
    const int w = run.width, h = run.height;
    if (!source || !run.output || w <= 0 || h <= 0) return;
    const auto log = kwel::core::log();
    uint32_t elapsed = 0;
    {
        kwel::core::PerfTimerMs timer(elapsed);
        log->debug("MetalProcessor::run_display +++");
        const auto context = get_context(queue, source, error);
        if (!context) return;

        autorelease_scope pool;
        // get_context has already let go of m_mutex, so the two locks are not held together and a
        // long run on one frame does not block lookups for others.
        std::lock_guard lock(context->run_lock);
        wait_for_tintara_in_flight(*context);
        MTL::CommandBuffer* commands = context->queue->commandBuffer();
        commands->setLabel(ns_text("TintaraKernel"));

        // Only allocates. The entries are copied further down under upload_table, so the first run
        // that brings a table must set that flag too.
        if (run.table && !context->table) {
            log->debug("MetalProcessor::run_display copy the lut data to GPU...");
            context->table = context->device->newBuffer(k_table_bytes, MTL::ResourceStorageModeManaged);
            if (!context->table) return report(error, "Unable to allocate the lut buffer\n");
        }
        // Without a table there is nothing to colour-code with.
        if (!context->table) return;

        const int64_t strip_bytes = run.strip.bytes();
        const bool has_strip = strip_bytes > 0;
        if (has_strip) {
            log->debug("MetalProcessor::run_display copy the scale data to GPU...");
            const auto n = static_cast<NS::UInteger>(strip_bytes);
            // Only the byte count decides on reuse: at four bytes a pixel, 200 x 20 and 100 x 40
            // both take 16000 bytes and share the buffer, while the shape travels in the record.
            if (context->strip && context->strip->length() == n) {
                std::memcpy(context->strip->contents(), run.strip.pixels, n);
                // In managed storage the CPU and the GPU may each have a copy. Without this notice
                // the GPU could go on reading the old strip.
                context->strip->didModifyRange(NS::Range::Make(0, n));
            } else {
                release_object(context->strip);
                context->strip =
                    context->device->newBuffer(run.strip.pixels, n, MTL::ResourceStorageModeManaged);
                if (!context->strip) return report(error, "Unable to allocate the scale buffer\n");
            }
        }
        if (run.upload_table && run.table) {
            log->debug("MetalProcessor::run_display copy the lut data to GPU...");
            std::memcpy(context->table->contents(), run.table, k_table_bytes);
            context->table->didModifyRange(NS::Range::Make(0, k_table_bytes));
        }

        // Filled by position, so the order here must follow the fields of TintaraKernelValues.
        const TintaraKernelValues values{static_cast<uint32_t>(w),
                                         static_cast<uint32_t>(h),
                                         run.opacity,
                                         has_strip,
                                         run.strip.x,
                                         run.strip.y,
                                         run.strip.width,
                                         run.strip.height,
                                         run.mode};
        MTL::Buffer* values_buffer = record_buffer(context->device, values);
        if (!values_buffer) return report(error, "Unable to allocate the kernel values buffer\n");

        MTL::ComputeCommandEncoder* encoder = commands->computeCommandEncoder();
        encoder->setComputePipelineState(context->tintara_pipeline);
        const NS::UInteger width = context->tintara_pipeline->threadExecutionWidth();
        // Rounded up so that the right edge is covered: 1000 pixels at a width of 32 give 32
        // groups, or 1024 items, and the kernel returns early for the last 24.
        const NS::UInteger groups = (static_cast<NS::UInteger>(w) + width - 1) / width;
        log->debug("MetalProcessor::run_display setting the kernel params...");
        encoder->setBuffer(as_buffer(source), 0, 0);
        encoder->setBuffer(as_buffer(run.output), 0, 1);
        encoder->setBuffer(context->table, 0, 2);
        // May be null or a strip from an earlier run when this run has none; the scale flag in the
        // record then keeps the kernel from reading it.
        encoder->setBuffer(context->strip, 0, 3);
        encoder->setBuffer(values_buffer, 0, 4);
        encoder->dispatchThreadgroups(MTL::Size(groups, static_cast<NS::UInteger>(h), 1),
                                      MTL::Size(width, 1, 1));
        encoder->endEncoding();
        commands->commit();
        // The command buffer is autoreleased and would go with the pool at the end of this block;
        // this reference lets the next run wait on it.
        context->tintara_in_flight = commands->retain();
        // The command buffer keeps the record alive until it completes.
        values_buffer->release();
    }
    log->debug("MetalProcessor::run_display {}ms ---", elapsed);
}

// Unlike run_tintara this blocks until the GPU is done, because the result has to be copied into
// the caller's memory.
void MetalProcessor::run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small,
                                 int w_big, int h_big, char* error) {
    if (!source || !target) return;
    const auto log = kwel::core::log();
    uint32_t elapsed = 0;
    {
        kwel::core::PerfTimerMs timer(elapsed);
        log->debug("MetalProcessor::run_compact +++");
        const auto context = get_context(queue, source, error);
        if (!context) return;

        autorelease_scope pool;
        std::lock_guard lock(context->run_lock);
        MTL::CommandBuffer* commands = context->queue->commandBuffer();
        commands->setLabel(ns_text("CompactKernel"));
        // An empty target makes no buffer and runs nothing.
        if (w_small <= 0 || h_small <= 0 || w_big <= 0 || h_big <= 0) return;

        const auto target_bytes = static_cast<NS::UInteger>(w_small) * static_cast<NS::UInteger>(h_small) * 4;
        // Reused while the target size stays the same. If the allocation fails, d_frame is left
        // null, so the next call tries again even though the size was already noted.
        if (!context->d_frame || context->d_frame_width != w_small || context->d_frame_height != h_small) {
            context->d_frame_width = w_small;
            context->d_frame_height = h_small;
            if (context->d_frame)
                log->debug("MetalProcessor::run_compact releasing previously allocated d_frame");
            log->debug("MetalProcessor::run_compact allocating d_frame on GPU...");
            release_object(context->d_frame);
            context->d_frame = context->device->newBuffer(target_bytes, MTL::ResourceStorageModeManaged);
            if (!context->d_frame) return report(error, "Unable to allocate the d_frame\n");
        }

        const CompactKernelValues values{static_cast<uint32_t>(w_small), static_cast<uint32_t>(h_small),
                                         static_cast<uint32_t>(w_big), static_cast<uint32_t>(h_big)};
        MTL::Buffer* values_buffer = record_buffer(context->device, values);
        if (!values_buffer) return report(error, "Unable to allocate the kernel values buffer\n");

        MTL::ComputeCommandEncoder* encoder = commands->computeCommandEncoder();
        encoder->setComputePipelineState(context->compact_pipeline);
        const NS::UInteger width = context->compact_pipeline->threadExecutionWidth();
        // Rounded up as in run_tintara, here over the width of the target.
        const NS::UInteger groups = (static_cast<NS::UInteger>(w_small) + width - 1) / width;
        log->debug("MetalProcessor::run_compact setting up the kernel args... [{}x{}] -> [{}x{}]", w_big,
                   h_big, w_small, h_small);
        encoder->setBuffer(as_buffer(source), 0, 0);
        encoder->setBuffer(context->d_frame, 0, 1);
        encoder->setBuffer(values_buffer, 0, 2);
        log->debug(
            "MetalProcessor::run_compact dispatchThreadgroups threadGroups: [{}|{}|{}] threadGroupCount: "
            "[{}|{}|{}]",
            groups, h_small, 1, width, 1, 1);
        encoder->dispatchThreadgroups(MTL::Size(groups, static_cast<NS::UInteger>(h_small), 1),
                                      MTL::Size(width, 1, 1));
        encoder->endEncoding();
        values_buffer->release();

        MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
        // Brings the GPU's result into the CPU copy of the managed buffer. It must follow the
        // compute pass in the same command buffer, or contents() below would still show older
        // bytes.
        blit->synchronizeResource(context->d_frame);
        blit->endEncoding();

        uint32_t gpu = 0;
        {
            // The inner block ends the timer before its result is logged.
            kwel::core::PerfTimerMs gpu_timer(gpu);
            commands->commit();
            commands->waitUntilCompleted();
        }
        log->debug("MetalProcessor::run_compact GPU: {}ms", gpu);
        // A failed command buffer leaves d_frame stale: nothing of it goes to the target.
        if (commands->status() == MTL::CommandBufferStatusError) {
            const std::string reason = metal_error_str(commands->error());
            return report(error, fmt::format("CompactKernel command buffer failed, {}\n", reason),
                          fmt::format("CompactKernel command buffer failed, {}", reason));
        }

        log->debug("MetalProcessor::run_compact copying d_frame GPU memory back to CPU...");
        uint32_t download = 0;
        {
            kwel::core::PerfTimerMs download_timer(download);
            // Rows are packed without padding, so target must hold w_small * h_small * 4 bytes:
            // 518400 for 480 x 270.
            std::memcpy(target, context->d_frame->contents(), target_bytes);
        }
        log->debug("MetalProcessor::run_compact download: {}ms", download);
    }
    log->debug("MetalProcessor::run_compact {}ms ---", elapsed);
}

void MetalProcessor::copy_in_out(void* queue, const float* source, float* output, int w, int h) {
    const auto log = kwel::core::log();
    log->debug("MetalProcessor::copy_in_out +++");
    if (!source || !output || w <= 0 || h <= 0) return;
    // This operation has no error parameter, so the text from get_context ends here and only the
    // log carries it.
    char scratch[k_error_buffer_size] = {};
    const auto context = get_context(queue, source, scratch);
    if (!context) return;

    autorelease_scope pool;
    // Uses the context's queue but none of its reusable buffers, and so does not take run_lock.
    MTL::CommandBuffer* commands = context->queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = commands->blitCommandEncoder();
    const auto bytes = static_cast<NS::UInteger>(w) * static_cast<NS::UInteger>(h) * 4 * sizeof(float);
    // Both buffers must hold 16 bytes a pixel from offset 0: 33177600 bytes for 1920 x 1080.
    blit->copyFromBuffer(as_buffer(source), 0, as_buffer(output), 0, bytes);
    blit->endEncoding();
    commands->commit();
    // After this the output is written and the caller may change the source again.
    commands->waitUntilCompleted();
    log->debug("MetalProcessor::copy_in_out ---");
}

// Drops the map's references. Operations still running finish on the context they hold, and a
// later call builds a new one, whose table must be uploaded again.
void MetalProcessor::release() {
    std::lock_guard lock(m_mutex);
    m_contexts.clear();
}

}  // namespace qel
