// Stress test: several threads create, upload, copy, dispatch, commit and release at once on one queue.
#include <MetalCPU/registry.hpp>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kwel/system/metal/metal_cache.h"
#include "tests/support/backend_fixture.h"

namespace ks = kwel::system;

namespace {

// Several threads share one device, queue and library cache, and each round pushes a byte pattern
// through two texture slots and a compute kernel. The pixels go from the source slot to its clone,
// then to a buffer, and the kernel writes every byte inverted for comparison with the CPU's own
// inversion. Workers only add to two atomic counters, which the main thread checks after joining
// them. The same source string is passed to the kernel registration and to the library look-up, so
// change it in one place only.
constexpr const char* k_invert_source = "kernel void invert_bytes(...) /* stress kernel */";

const mtl_cpu::LibraryRegistration k_invert(
    k_invert_source,
    {mtl_cpu::kernel("invert_bytes", mtl_cpu::per_thread_kernel([](const mtl_cpu::ThreadContext& t) {
                         auto in = t.arguments->buffers[0].as<const uint8_t>();
                         auto out = t.arguments->buffers[1].as<uint8_t>();
                         const uint32_t i = t.thread_position_in_grid.x;
                         // The operand of ~ is promoted to int, so the cast takes the low byte
                         // back: 3 becomes -4, stored as 252.
                         if (i < in.size() && i < out.size()) out[i] = static_cast<uint8_t>(~in[i]);
                     }))});

class Stress : public MetalBackend {};

}  // namespace

TEST_F(Stress, ThreadsCreateUploadCommitAndReleaseConcurrently) {
    constexpr int threads = 6, rounds = 25;
    std::atomic<int> failures{0}, completions{0};
    auto worker = [&](int id) {
        for (int round = 0; round < rounds; ++round) {
            PoolScope pool;
            const int w = 8 + (id + round) % 24, h = 4 + round % 9;
            std::vector<uint8_t> pixels(size_t(w) * h * 4);
            // The shift by id and round makes a thread's pixels differ at every index from those
            // of its other rounds, so leftover bytes show up.
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 3 + id + round);

            // Texture slots through the back end: create with pixels, update in place, clone, read back.
            ks::texture_desc desc;
            desc.width = w;
            desc.height = h;
            desc.data = pixels.data();
            desc.data_size = pixels.size();
            desc.double_buffered = round % 2 == 0;
            ks::texture_data source, copy;
            source.desc = desc;
            ks::create_texture_backend(source, 0);
            // With two textures, index 1 is the one creation left without pixels, so the later
            // comparison passes only if the update reached it.
            source.active_index = desc.double_buffered ? 1 : 0;
            ks::update_texture_backend(source, desc);
            copy.desc = desc;
            // The copy starts without pixels, so whatever is read from it later must have come
            // through the clone.
            copy.desc.data = nullptr;
            copy.desc.data_size = 0;
            ks::create_texture_backend(copy, 0);
            ks::clone_texture_backend(source, copy, {});

            // The same pixels through a compute kernel and back, on the shared queue.
            MTL::Library* library = ks::cached_mtl_library_from_source(k_invert_source, nullptr, nullptr, 0);
            MTL::Function* function = ks::cached_mtl_function(
                library, ks::make_mtl_library_key_source(k_invert_source, nullptr, 0), "invert_bytes");
            NS::Error* error = nullptr;
            MTL::ComputePipelineState* pipeline = m_device->newComputePipelineState(function, &error);
            MTL::Buffer* readback = m_device->newBuffer(pixels.size(), MTL::ResourceStorageModeShared);
            MTL::Buffer* inverted = m_device->newBuffer(pixels.size(), MTL::ResourceStorageModeManaged);
            MTL::CommandBuffer* cb = m_queue->commandBuffer();
            MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
            blit->copyFromTexture(ks::get_texture_handle_backend(copy), 0, 0, MTL::Origin(0, 0, 0),
                                  MTL::Size(w, h, 1), readback, 0, w * 4, w * 4 * h);
            blit->endEncoding();
            MTL::ComputeCommandEncoder* compute = cb->computeCommandEncoder();
            compute->setComputePipelineState(pipeline);
            compute->setBuffer(readback, 0, 0);
            compute->setBuffer(inverted, 0, 1);
            // One thread handles one byte. The grid need not be a multiple of 64: a 9x5 image has
            // 180 bytes, giving two full groups and one of 52.
            compute->dispatchThreads(MTL::Size(pixels.size(), 1, 1), MTL::Size(64, 1, 1));
            compute->endEncoding();
            blit = cb->blitCommandEncoder();
            // The output buffer is managed, so the GPU's writes must be synchronized before
            // contents() shows them to the CPU.
            blit->synchronizeResource(inverted);
            blit->endEncoding();
            cb->addCompletedHandler([&completions](MTL::CommandBuffer*) { ++completions; });
            // Release everything the command buffer uses before it runs: its references must keep them.
            pipeline->release();
            function->release();
            library->release();
            readback->release();
            cb->commit();
            // The command buffer may still be running here, but it reads only the copy, which is
            // kept until after the wait.
            ks::release_texture_resources_backend(source);
            cb->waitUntilCompleted();
            const auto* out = static_cast<const uint8_t*>(inverted->contents());
            for (size_t i = 0; i < pixels.size(); ++i) {
                if (out[i] != static_cast<uint8_t>(~pixels[i])) {
                    ++failures;
                    break;
                }
            }
            if (cb->status() != MTL::CommandBufferStatusCompleted) ++failures;
            inverted->release();
            ks::release_texture_resources_backend(copy);
        }
    };
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(worker, i);
    for (auto& t : pool) t.join();
    EXPECT_EQ(failures, 0);
    // Handlers may still be outstanding after the joins, and they refer to a local counter, so
    // this polls for up to 400 x 5 ms = 2 s until all 6 x 25 = 150 have run.
    for (int i = 0; i < 400 && completions < threads * rounds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(completions, threads * rounds);
    EXPECT_EQ(ks::g_mtl_cache.library_misses, 1u) << "concurrent look-ups compile once";
}
