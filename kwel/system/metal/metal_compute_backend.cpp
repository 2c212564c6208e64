// Compute on Metal: kernels compiled through the shared library, function and pipeline caches, dispatch
// groups in one command buffer with argument binding by a kernel's binding table or by position, commit
// with GPU time and failure report, and compute buffers in shared or managed storage.
#include <Metal/Metal.hpp>

#include <cstring>
#include <string>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/metal/metal_cache.h"
#include "kwel/system/profiler.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

namespace {

// The string is autoreleased, so callers need an autorelease pool around its use and must not
// release it themselves.
NS::String* ns_text(const char* text) {
    return NS::String::string(text, NS::UTF8StringEncoding);
}

MTL::CommandBuffer* frame_command_buffer() {
    return render_system::ptr ? render_system::ptr->command_buffer : nullptr;
}

// Managed buffers have separate CPU and GPU copies: CPU writes must be announced with
// didModifyRange, and GPU writes must be synchronized before the CPU reads them. Shared buffers
// need neither step.
bool managed(const MTL::Buffer* buffer) {
    return buffer->storageMode() == MTL::StorageModeManaged;
}

// Drops one reference and clears the caller's pointer, so calling it again on the same field does
// nothing.
template <class T>
void release(T*& object) {
    if (object) object->release();
    object = nullptr;
}

// The pipeline state of a function, shared process-wide under the cache mutex.
MTL::ComputePipelineState* cached_pipeline(MTL::Device* device, MTL::Function* function,
                                           const std::string& function_key) {
    // The key is the length of the tag as four raw bytes, the tag itself and then the function's
    // key, so it is binary data and not printable text.
    std::string key;
    const uint32_t n = 7;
    key.append(reinterpret_cast<const char*>(&n), sizeof n);
    key.append("mtl_cps", 7);
    key.append(function_key);
    // Held while the pipeline is built as well, so two threads asking for the same function don't
    // build it twice; the second one finds it in the map.
    std::lock_guard lock(g_mtl_cache.mutex);
    if (auto it = g_mtl_cache.compute_pipelines.find(key); it != g_mtl_cache.compute_pipelines.end()) {
        ++g_mtl_cache.pipeline_hits;
        // The caller gets a reference of its own, on a hit as on a miss, and must release it. The
        // cache keeps a separate one.
        return it->second->retain();
    }
    ++g_mtl_cache.pipeline_misses;
    NS::Error* error = nullptr;
    MTL::ComputePipelineState* state = device ? device->newComputePipelineState(function, &error) : nullptr;
    if (error)
        kwel::core::log()->error("ComputePipelineState error: {}",
                                 error->localizedDescription()->utf8String());
    // The reference from newComputePipelineState goes to the caller and the extra retain to the
    // cache. A failure isn't stored, so a later call tries again.
    if (state) g_mtl_cache.compute_pipelines.emplace(key, state->retain());
    return state;
}

MTL::Texture* group_texture(resource_system& registry, const compute_dispatch_group_data& group,
                            uint32_t entry) {
    // The low 24 bits of an entry index the group's texture list: 0x01000003 means texture 3. The
    // upper bits let an entry for texture 0, such as 0x01000000, differ from the plain 0 that ends
    // a dispatch's list.
    const uint32_t index = entry & 0xFFFFFFu;
    if (index >= 16 || group.textures[index] == 0) return nullptr;
    return registry.get_texture_handle(texture{static_cast<resource_id>(group.textures[index])});
}

// A sampler is found through the texture it belongs to, so it takes the same entry as
// group_texture and gives null for a texture the registry doesn't know.
MTL::SamplerState* group_sampler(resource_system& registry, const compute_dispatch_group_data& group,
                                 uint32_t entry) {
    const uint32_t index = entry & 0xFFFFFFu;
    if (index >= 16 || group.textures[index] == 0) return nullptr;
    const texture_data* t =
        registry.get_texture_data(texture{static_cast<resource_id>(group.textures[index])});
    return t ? t->sampler : nullptr;
}

MTL::Buffer* compute_buffer_of(resource_system& registry, uint32_t handle) {
    const compute_buffer_data* slot = registry.get_compute_buffer_data(compute_buffer{handle});
    return slot ? slot->buffer : nullptr;
}

// Sampled textures and storage images draw on the same dispatch list, so the two kinds are counted
// together wherever a position is worked out.
bool texture_view_in_compute(const sg_shader_view& v) {
    return v.texture.stage == SG_SHADERSTAGE_COMPUTE || v.storage_image.stage == SG_SHADERSTAGE_COMPUTE;
}

// Matches the dispatch's lists to the kernel's table by order: the n-th compute view of a kind
// takes the n-th list entry and is bound at the Metal slot that the table names. Table entries of
// other stages don't use up a list entry.
void bind_by_table(resource_system& registry, MTL::ComputeCommandEncoder* encoder,
                   const compute_dispatch_group_data& group, const compute_dispatch_desc& desc,
                   const sg_shader_desc& table) {
    int next = 0;
    for (const sg_shader_view& v : table.views) {
        if (v.storage_buffer.stage != SG_SHADERSTAGE_COMPUTE) continue;
        // A handle of 0 ends the list, so an entry behind a 0 isn't bound.
        if (next >= 16 || desc.buffers[next] == 0) break;
        if (MTL::Buffer* b = compute_buffer_of(registry, desc.buffers[next]))
            encoder->setBuffer(b, 0, v.storage_buffer.msl_buffer_n);
        // Advances even when the handle no longer leads to a buffer, so the following buffers keep
        // their own slots.
        ++next;
    }
    next = 0;
    for (const sg_shader_view& v : table.views) {
        if (!texture_view_in_compute(v)) continue;
        if (next >= 16 || desc.textures[next] == 0) break;
        const NS::UInteger slot = v.texture.stage == SG_SHADERSTAGE_COMPUTE ? v.texture.msl_texture_n
                                                                            : v.storage_image.msl_texture_n;
        if (MTL::Texture* t = group_texture(registry, group, desc.textures[next]))
            encoder->setTexture(t, slot);
        ++next;
    }
    for (const sg_shader_texture_sampler_pair& pair : table.texture_sampler_pairs) {
        if (pair.stage != SG_SHADERSTAGE_COMPUTE || pair.view_slot >= SG_MAX_VIEW_BINDSLOTS ||
            pair.sampler_slot >= SG_MAX_SAMPLER_BINDSLOTS ||
            !texture_view_in_compute(table.views[pair.view_slot])) {
            continue;
        }
        // Turns the pair's view slot into a position in desc.textures by counting the compute
        // texture views before it. With views buffer, texture, storage image, texture, a pair on
        // view 3 has two before it and takes desc.textures[2].
        int position = 0;
        for (int i = 0; i < pair.view_slot; ++i) position += texture_view_in_compute(table.views[i]) ? 1 : 0;
        if (position >= 16 || desc.textures[position] == 0) continue;
        if (MTL::SamplerState* s = group_sampler(registry, group, desc.textures[position]))
            encoder->setSamplerState(s, table.samplers[pair.sampler_slot].msl_sampler_n);
    }
}

// Used when the kernel has no table: the position in the list is the Metal slot itself, and the
// first 0 ends each list. Samplers aren't set on this path.
void bind_by_position(resource_system& registry, MTL::ComputeCommandEncoder* encoder,
                      const compute_dispatch_group_data& group, const compute_dispatch_desc& desc) {
    for (NS::UInteger i = 0; i < 16 && desc.textures[i]; ++i)
        if (MTL::Texture* t = group_texture(registry, group, desc.textures[i])) encoder->setTexture(t, i);
    for (NS::UInteger i = 0; i < 16 && desc.buffers[i]; ++i)
        if (MTL::Buffer* b = compute_buffer_of(registry, desc.buffers[i])) encoder->setBuffer(b, 0, i);
}

}  // namespace

bool is_compute_available_backend() {
    return get_globals()->compute_enabled;
}

// Builds kernels in order until one has no entry name, so a gap in the list ends it. Each slot
// takes its own references to library, function and pipeline, which release_all_compute_backend
// gives back.
bool create_compute_backend(compute_data& slot, const compute_desc& desc, int macro_count) {
    MTL::Device* device = get_globals()->device;
    // Covers the autoreleased macro strings, their dictionary and error texts, as a worker thread
    // may have no pool of its own. It is drained on the single way out, so failures leave the loop
    // with break rather than return.
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    MTL::CompileOptions* options = MTL::CompileOptions::alloc()->init();
    options->setFastMathEnabled(true);
    if (macro_count > 0) {
        std::vector<const NS::Object*> keys, values;
        // Macros are name and value strings in turn, and macro_count counts strings, not pairs: a
        // count of 4 gives two macros. A last name without a value is left out.
        for (int i = 0; i + 1 < macro_count; i += 2) {
            keys.push_back(ns_text(desc.macros[i]));
            values.push_back(ns_text(desc.macros[i + 1]));
        }
        options->setPreprocessorMacros(NS::Dictionary::dictionary(values.data(), keys.data(), keys.size()));
    }
    // A kernel whose source is missing or does not compile, or whose pipeline cannot be made, fails the
    // whole build; an entry point the library lacks only leaves that kernel's slot empty.
    bool built = true;
    for (int i = 0; i < compute_max_kernels && built; ++i) {
        // A kernel with its own description takes entry point and source from there; the others
        // share desc.source and differ by entry name.
        const sg_shader_desc* own = i < compute_kernel_descs ? desc.kernel_descs[i] : nullptr;
        const char* entry = own ? own->compute_func.entry : desc.kernels[i];
        if (!entry) break;
        const char* source = own ? own->compute_func.source : desc.source;
        if (!source) {
            kwel::core::log()->error("Missing Metal source for kernel {}", entry);
            built = false;
            break;
        }
        MTL::Library* library = cached_mtl_library_from_source(source, options, desc.macros, macro_count);
        if (!library) {
            kwel::core::log()->error("Failed to compile Metal library for kernel {}", entry);
            built = false;
            break;
        }
        // Stored before the function is looked up, so the library reference is given back with the
        // slot even if a later step fails.
        slot.libraries[i] = library;
        const std::string library_key = make_mtl_library_key_source(source, desc.macros, macro_count);
        MTL::Function* function = cached_mtl_function(library, library_key, entry);
        if (!function) {
            kwel::core::log()->error("Could not load {} func!", entry);
            continue;
        }
        slot.functions[i] = function;
        slot.pipelines[i] = cached_pipeline(device, function, make_mtl_function_key(library_key, entry));
        // A missing pipeline ends the loop through its condition, and the cleanup below then drops
        // what earlier kernels had already stored.
        built = slot.pipelines[i] != nullptr;
        if (own) {
            const auto& t = own->mtl_threads_per_threadgroup;
            // Only a kernel description carries a thread count; for kernels taken from
            // desc.kernels this field is left as it was.
            slot.threads[i] = {t.x, t.y, t.z};
        }
    }
    options->release();
    pool->drain();
    if (!built) release_all_compute_backend(slot);
    return built;
}

// Reports the pipeline's thread execution width, the number of threads the GPU runs together, so a
// threadgroup width that is a multiple of it uses the hardware fully. A kernel without a pipeline
// gets 64.
uint32_t max_threads_per_threadgroup_x_backend(const compute_data* slot, int kernel) {
    const bool known = slot && kernel >= 0 && kernel < compute_max_kernels && slot->pipelines[kernel];
    return known ? static_cast<uint32_t>(slot->pipelines[kernel]->threadExecutionWidth()) : 64;
}

// The limit belongs to the compiled pipeline and can differ between kernels of one program, so ask
// for the kernel that will be dispatched. The product of the three threadgroup dimensions must not
// exceed it. Without a pipeline the answer is 512.
uint32_t max_total_threads_per_threadgroup_backend(const compute_data* slot, int kernel) {
    const bool known = slot && kernel >= 0 && kernel < compute_max_kernels && slot->pipelines[kernel];
    return known ? static_cast<uint32_t>(slot->pipelines[kernel]->maxTotalThreadsPerThreadgroup()) : 512;
}

// Picks the command buffer in a fixed order: the frame's if asked for, then the one given, then a
// new one from the queue.
void create_compute_group_backend(compute_dispatch_group_data& group,
                                  const compute_dispatch_group_desc& desc) {
    for (int i = 0; i < 16 && desc.textures[i]; ++i) group.textures[i] = desc.textures[i];
    MTL::CommandBuffer* cb = nullptr;
    if (desc.use_frame_command_buffer) {
        cb = frame_command_buffer();
    } else if (desc.command_buffer) {
        cb = desc.command_buffer;
    } else if (MTL::CommandQueue* queue = get_globals()->command_queue) {
        // Such a command buffer doesn't retain the resources it uses, so textures, buffers and
        // pipelines bound in this group must stay alive until the GPU has finished.
        cb = queue->commandBufferWithUnretainedReferences();
    }
    // The group holds its own reference: it outlives the autorelease pool that made the buffer.
    group.command_buffer = cb ? cb->retain() : nullptr;
    group.single_encoder = desc.single_encoder;
    if (desc.single_encoder) {
        // With a single encoder, the dispatches of the group share it until commit ends it. Metal
        // allows one open encoder per command buffer, so nothing else can be encoded into this
        // buffer in the meantime.
        MTL::CommandBuffer* on = cb ? cb : frame_command_buffer();
        group.encoder = on ? on->computeCommandEncoder() : nullptr;
        if (group.encoder) group.encoder->retain();
    }
}

// Encodes one dispatch and submits nothing; the GPU starts after the command buffer is committed.
// desc.kernel indexes the pipelines directly, so it must be in 0..compute_max_kernels - 1.
bool dispatch_compute_backend(resource_system& registry, compute_data& program,
                              compute_dispatch_group_data& group, const compute_dispatch_desc& desc,
                              const sg_shader_desc* kernel_desc) {
    MTL::ComputePipelineState* pipeline = program.pipelines[desc.kernel];
    if (!pipeline) return false;  // never dispatch without a pipeline state
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    MTL::ComputeCommandEncoder* encoder = group.encoder;
    // Without a single encoder each dispatch opens and ends its own, on the group's command buffer
    // or, if it has none, on the frame's.
    if (!group.single_encoder) {
        MTL::CommandBuffer* cb = group.command_buffer ? group.command_buffer : frame_command_buffer();
        encoder = cb ? cb->computeCommandEncoder() : nullptr;
    }
    if (!encoder) {
        pool->drain();
        return false;
    }
    if (program.label) encoder->setLabel(ns_text(program.label));
    // Pipeline, resources and threadgroup memory must be set before the dispatch call, which
    // captures the encoder's state at that point.
    encoder->setComputePipelineState(pipeline);
    if (kernel_desc) {
        bind_by_table(registry, encoder, group, desc, *kernel_desc);
    } else {
        bind_by_position(registry, encoder, group, desc);
    }
    for (NS::UInteger i = 0; i < 16 && desc.threadgroup_memory[i]; ++i) {
        const uint32_t length = static_cast<uint32_t>(desc.threadgroup_memory[i]);
        // Metal requires threadgroup memory lengths in multiples of 16, so the length is rounded
        // up: 20 becomes 32 and 16 stays 16.
        encoder->setThreadgroupMemoryLength((length + 15u) & ~15u, i);
    }
    // The first size counts threadgroups, not threads: 240 by 135 groups of 8 by 8 threads cover
    // 1920 by 1080.
    encoder->dispatchThreadgroups(MTL::Size(desc.threadgroups[0], desc.threadgroups[1], desc.threadgroups[2]),
                                  MTL::Size(desc.threads_per_threadgroup[0], desc.threads_per_threadgroup[1],
                                            desc.threads_per_threadgroup[2]));
    if (!group.single_encoder) encoder->endEncoding();
    pool->drain();
    return true;
}

// Ends the encoding, hooks up the completion report and submits. The group must stay registered
// until the GPU is done; the handler then has it released, so callers use the handle afterwards
// only from the callback.
void commit_compute_backend(compute_dispatch_group handle,
                            std::function<void(compute_dispatch_group)> callback) {
    resource_system* registry = resource_system::ptr;
    compute_dispatch_group_data* group = registry ? registry->get_compute_group_data(handle) : nullptr;
    if (!group || !group->command_buffer) return;
    // Metal requires the encoder to be ended before its command buffer is committed. release also
    // clears the field, so the encoder isn't ended a second time.
    if (group->single_encoder && group->encoder) {
        group->encoder->endEncoding();
        release(group->encoder);
    }
    MTL::CommandBuffer* cb = group->command_buffer;
    // Must be added before the commit, as Metal accepts no handlers afterwards. It runs later on a
    // thread of Metal's choosing, so it captures the handle and looks the group up again instead
    // of keeping a pointer to it.
    cb->addCompletedHandler([handle, callback = std::move(callback)](MTL::CommandBuffer* done) {
        task_manager* tasks = task_manager::ptr;
        // Once the task manager has stopped, the runtime is shutting down: the handler leaves
        // before it touches the registry, and the callback isn't called.
        if (!tasks || !tasks->is_running()) return;
        log_gpu_task("compute", done->GPUStartTime(), done->GPUEndTime(), 0xFF71CC2E);
        resource_system* rs = resource_system::ptr;
        compute_dispatch_group_data* g = rs ? rs->get_compute_group_data(handle) : nullptr;
        if (!g) return;
        if (done->status() == MTL::CommandBufferStatusError) {
            NS::Error* error = done->error();
            const char* what = error ? error->localizedDescription()->utf8String() : "unknown";
            kwel::core::log()->error("Compute error: {} (error code: {}, domain: {})", what,
                                     error ? error->code() : 0,
                                     error && error->domain() ? error->domain()->utf8String() : "");
            kwel::core::log()->error("  Failed compute group ID: {}", handle.id);
            double allocated = 0, recommended = 0;
            // The memory figures are taken at the time of the failure, to show whether the GPU was
            // short of memory. The percentage falls back to 0 when no recommended size is known,
            // which avoids a division by zero.
            info_gpu_memory_backend(&allocated, &recommended);
            kwel::core::log()->error(
                "  GPU Memory at error: allocated={:.2f}MB, recommended={:.2f}MB, usage={:.1f}%",
                allocated / 1048576.0, recommended / 1048576.0,
                recommended > 0 ? allocated * 100.0 / recommended : 0.0);
            g->failed = true;
            g->error = what;
        }
        // Metal gives the times in seconds, so 0.0025 becomes 2.5 ms. Time, error and pending are
        // set before the callback, which can therefore read the final result from the group.
        g->gpu_time_ms = (done->GPUEndTime() - done->GPUStartTime()) * 1000.0;
        g->pending = 0;
        if (callback) callback(handle);
        // Queued after the callback has returned, so the group is still there while it runs. The
        // release itself is left to the main thread.
        tasks->enqueue_main_thread("", [handle] {
            if (resource_system::ptr) resource_system::ptr->enqueue_release(handle);
        });
    });
    // The frame's command buffer takes other work as well and is committed by its owner. The
    // handler added above still runs once that buffer completes.
    if (cb != frame_command_buffer()) cb->commit();
}

void release_compute_group_backend(compute_dispatch_group_data& group) {
    release(group.encoder);
    release(group.command_buffer);
}

// Drops the program's references only; the cache holds its own, so other programs built from the
// same source keep working. Safe to call on a partly built slot, as null fields are skipped.
void release_all_compute_backend(compute_data& slot) {
    for (int i = 0; i < compute_max_kernels; ++i) {
        // A pipeline is stored only after its function, so a kernel without a function has just
        // its library to give back.
        if (slot.functions[i]) {
            release(slot.functions[i]);
            release(slot.pipelines[i]);
        }
        release(slot.libraries[i]);
    }
}

void create_compute_buffer_backend(compute_buffer_data& slot, const compute_buffer_desc& desc) {
    MTL::Device* device = get_globals()->device;
    // Long enough for the requested size and the initial data alike.
    const uint64_t initial = desc.data ? desc.data_size : 0;
    // A size of 64 with 100 bytes of initial data gives a buffer of 100, so the copy below can't
    // run past its end.
    const uint64_t length = std::max(desc.size, initial);
    if (!device || length == 0) return;
    // With unified memory CPU and GPU use the same bytes. Otherwise the buffer is managed, and
    // each access from the CPU below has to keep the two copies in step.
    const MTL::ResourceOptions options =
        device->hasUnifiedMemory() ? MTL::ResourceStorageModeShared : MTL::ResourceStorageModeManaged;
    slot.buffer = device->newBuffer(length, options);
    if (!slot.buffer) return;
    slot.length = length;
    if (initial) {
        std::memcpy(slot.buffer->contents(), desc.data, initial);
        // Announces just the bytes that were written, so Metal needn't transfer the rest.
        if (managed(slot.buffer)) slot.buffer->didModifyRange(NS::Range::Make(0, initial));
    }
}

// offset + length must stay within slot.length. For managed storage the call blocks until the GPU
// has copied its version back. For shared storage it doesn't wait, so the work that fills the
// buffer must have completed before.
void read_compute_buffer_backend(compute_buffer_data& slot, void* destination, uint64_t length,
                                 uint64_t offset) {
    if (!slot.buffer) return;
    if (managed(slot.buffer)) {
        MTL::CommandQueue* queue = get_globals()->command_queue;
        if (queue) {
            NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
            MTL::CommandBuffer* cb = queue->commandBuffer();
            MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
            blit->synchronizeResource(slot.buffer);
            blit->endEncoding();
            // Command buffers of one queue run in the order they are committed, so the copy comes
            // after compute work committed to this queue earlier.
            cb->commit();
            cb->waitUntilCompleted();
            pool->drain();
        }
    }
    std::memcpy(destination, static_cast<const uint8_t*>(slot.buffer->contents()) + offset, length);
}

// Writes straight into the buffer's memory without waiting for the GPU, so no running dispatch may
// be using that range. offset + length must stay within slot.length.
void write_compute_buffer_backend(compute_buffer_data& slot, const void* source, uint64_t length,
                                  uint64_t offset) {
    if (!slot.buffer) return;
    std::memcpy(static_cast<uint8_t*>(slot.buffer->contents()) + offset, source, length);
    if (managed(slot.buffer)) slot.buffer->didModifyRange(NS::Range::Make(offset, length));
}

void clear_compute_buffer_backend(compute_buffer_data& slot) {
    if (!slot.buffer) return;
    // Clears the whole allocation, including any part beyond the initial data. It is done by the
    // CPU at once and isn't ordered with dispatches already encoded.
    std::memset(slot.buffer->contents(), 0, slot.buffer->length());
    if (managed(slot.buffer)) slot.buffer->didModifyRange(NS::Range::Make(0, slot.buffer->length()));
}

void release_all_compute_buffers_backend(compute_buffer_data& slot) {
    release(slot.buffer);
    slot.length = 0;
}

}  // namespace kwel::system
