// Tests of the Metal stand-in's queues and command buffers: order, threads, status, errors, limits.
#include <gtest/gtest.h>

#include <Metal/Metal.hpp>
#include <MetalCPU/testing.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/console_log_capture.h"
#include "tests/support/metal_test_support.h"

using namespace std::chrono_literals;

namespace {

class CommandBuffers : public testing::Test {
protected:
    // Both calls return an owned reference, which Ref takes over without retaining again; a buffer
    // wrapped the same way further down has a retain count of 1.
    void SetUp() override {
        m_device = Ref(MTL::CreateSystemDefaultDevice());
        m_queue = Ref(m_device->newCommandQueue());
    }

    // Completion records in the order the completion thread delivered them.
    struct Completions {
        // Guards order and threads, which the completion thread writes. Tests read them without
        // the lock once wait_for has seen all the completions they expect.
        std::mutex mutex;
        std::condition_variable done;
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        // Notifying under the lock matters because the object lives on the test's stack: the
        // waiter cannot return and destroy the condition variable while notify_all is still
        // running.
        void add(int n) {
            std::lock_guard lock(mutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
            done.notify_all();
        }
        // The predicate covers completions that arrived before the wait began, and the 10-second
        // bound turns a hang into a failure. A failed ASSERT leaves this helper, not the calling
        // test, which goes on to its own checks.
        void wait_for(size_t n) {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return order.size() >= n; }));
        }
    };

    // Declared first and so destroyed last, after the queue and device references are dropped. The
    // command buffers and encoders that tests hold as raw pointers are not owned by them and rely
    // on the pool staying open through the test.
    PoolScope m_pool;
    Ref<MTL::Device> m_device;
    Ref<MTL::CommandQueue> m_queue;
};

}  // namespace

TEST_F(CommandBuffers, CompleteInCommitOrderOnTheCompletionThreadWithGpuTimes) {
    Completions completions;
    std::vector<MTL::CommandBuffer*> buffers;
    for (int i = 0; i < 6; ++i) {
        MTL::CommandBuffer* cb = m_queue->commandBuffer();
        // A long first buffer must still not be overtaken by the short ones after it.
        if (i == 0) mtl_cpu::testing::delay_command_buffer(cb, 30ms);
        // The index is captured by value because the handler runs on another thread after the loop
        // has moved on.
        cb->addCompletedHandler([&completions, i](MTL::CommandBuffer* b) {
            EXPECT_EQ(b->status(), MTL::CommandBufferStatusCompleted);
            EXPECT_GT(b->GPUEndTime(), 0.0);
            EXPECT_GE(b->GPUEndTime(), b->GPUStartTime());
            completions.add(i);
        });
        buffers.push_back(cb);
    }
    // Committing starts after all six buffers have their handlers, so the short ones are queued
    // right behind the delayed one and would overtake it if order were not kept.
    for (MTL::CommandBuffer* cb : buffers) cb->commit();
    completions.wait_for(6);
    EXPECT_EQ(completions.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Three threads are told apart here: the test's own, the one that runs the work and the one
    // that delivers completions. Handlers must run on the last, so they may not touch test state
    // without a lock.
    const auto completion_thread = mtl_cpu::testing::completion_thread(m_device.get());
    for (auto id : completions.threads) {
        EXPECT_EQ(id, completion_thread);
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_NE(id, mtl_cpu::testing::device_thread(m_device.get()));
    }
    // The 30 ms delay counts as GPU time; 0.029 leaves a millisecond of slack for clock rounding.
    EXPECT_GE(buffers[0]->GPUEndTime() - buffers[0]->GPUStartTime(), 0.029);
    // The second buffer may not start before the first has ended, so buffers of one queue do not
    // overlap in time.
    EXPECT_LE(buffers[0]->GPUEndTime(), buffers[1]->GPUStartTime());
}

TEST_F(CommandBuffers, HandlersOfOneBufferRunInTheOrderAdded) {
    Completions completions;
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    for (int i = 0; i < 3; ++i)
        cb->addCompletedHandler([&completions, i](MTL::CommandBuffer*) { completions.add(i); });
    cb->commit();
    completions.wait_for(3);
    EXPECT_EQ(completions.order, (std::vector<int>{0, 1, 2}));
}

TEST_F(CommandBuffers, WaitUntilCompletedReturnsAfterTheWorkRan) {
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    mtl_cpu::testing::delay_command_buffer(cb, 20ms);
    // Creating a buffer does not put it in the queue; the status stays at not enqueued until
    // commit.
    EXPECT_EQ(cb->status(), MTL::CommandBufferStatusNotEnqueued);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), MTL::CommandBufferStatusCompleted);
    EXPECT_EQ(cb->error(), nullptr);
}

TEST_F(CommandBuffers, InjectedErrorsFailTheNextBuffersWithAnNSError) {
    // The fault is a count kept on the queue: with 2, the first two buffers fail and the third
    // completes normally.
    mtl_cpu::testing::fail_next_command_buffers(m_queue.get(), 2, MTL::CommandBufferErrorPageFault,
                                                "page fault");
    std::vector<MTL::CommandBuffer*> buffers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(m_queue->commandBuffer());
        buffers.back()->commit();
    }
    // Waiting for the last buffer is enough, because buffers of a queue complete in commit order
    // and the two failed ones are settled by then.
    buffers.back()->waitUntilCompleted();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(buffers[i]->status(), MTL::CommandBufferStatusError);
        ASSERT_NE(buffers[i]->error(), nullptr);
        EXPECT_EQ(buffers[i]->error()->code(), MTL::CommandBufferErrorPageFault);
        EXPECT_STREQ(buffers[i]->error()->domain()->utf8String(), "MTLCommandBufferErrorDomain");
        EXPECT_STREQ(buffers[i]->error()->localizedDescription()->utf8String(), "page fault");
    }
    EXPECT_EQ(buffers[2]->status(), MTL::CommandBufferStatusCompleted);
}

TEST_F(CommandBuffers, RefusedCopiesWriteNothingAndFailTheBuffer) {
    ConsoleLogCapture log;
    Ref small(m_device->newBuffer(16, MTL::ResourceStorageModeShared));
    Ref large(m_device->newBuffer(64, MTL::ResourceStorageModeShared));
    // A known pattern in the destination makes a stray write visible. Both copies aim at offset 0,
    // so the first byte would show one.
    std::memset(small->contents(), 0x11, 16);
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
    // The 64 bytes fit the source but not the 16-byte destination.
    blit->copyFromBuffer(large.get(), 0, small.get(), 0, 64);
    // The destination has room for 8 bytes, but reading from 60 would end at 68, past the 64-byte
    // source.
    blit->copyFromBuffer(large.get(), 60, small.get(), 0, 8);
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(log.contains("copyFromBuffer: bytes 0+64 outside the buffer of 16 bytes"));
    EXPECT_TRUE(log.contains("copyFromBuffer: bytes 60+8 outside the buffer of 64 bytes"));
    EXPECT_EQ(cb->status(), MTL::CommandBufferStatusError);
    EXPECT_EQ(static_cast<uint8_t*>(small->contents())[0], 0x11);
}

TEST_F(CommandBuffers, BufferToTextureCopiesCheckTheSourceSpan) {
    ConsoleLogCapture log;
    Ref texture(m_device->newTexture(
        MTL::TextureDescriptor::texture2DDescriptor(MTL::PixelFormatRGBA8Unorm, 8, 8, false)));
    // One row short on purpose: 8 rows of 32 bytes need 256 bytes, while 8 * 7 * 4 gives 224.
    Ref short_buffer(m_device->newBuffer(8 * 7 * 4, MTL::ResourceStorageModeShared));
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
    blit->copyFromBuffer(short_buffer.get(), 0, 32, 256, MTL::Size(8, 8, 1), texture.get(), 0, 0,
                         MTL::Origin(0, 0, 0));
    // The source is large enough this time, 2 * 32 = 64 bytes. The box is what fails: two rows
    // from y = 7 end at 9 in a texture 8 high.
    blit->copyFromBuffer(short_buffer.get(), 0, 32, 256, MTL::Size(8, 2, 1), texture.get(), 0, 0,
                         MTL::Origin(0, 7, 0));
    blit->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(log.contains("bytes 0+256 outside the buffer of 224 bytes"));
    EXPECT_TRUE(log.contains("box (0, 7, 0) + (8, 2, 1) outside level 0 of 8x8x1"));
}

TEST_F(CommandBuffers, OneEncoderAtATimeAndNoneAfterCommit) {
    ConsoleLogCapture log;
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::BlitCommandEncoder* first = cb->blitCommandEncoder();
    // While the blit encoder is open, a request for another encoder gives null, so callers must
    // end one before asking for the next.
    EXPECT_EQ(cb->computeCommandEncoder(), nullptr);
    first->endEncoding();
    cb->commit();
    EXPECT_EQ(cb->blitCommandEncoder(), nullptr);
    // The second commit is reported in the log and must not disturb the first, as the wait at the
    // end still returns.
    cb->commit();
    EXPECT_TRUE(log.contains("another encoder of this command buffer is still open"));
    EXPECT_TRUE(log.contains("commit: the command buffer was already committed"));
    cb->waitUntilCompleted();
}

TEST_F(CommandBuffers, RetainedReferencesKeepResourcesAliveUntilCompletion) {
    MTL::Buffer* from = m_device->newBuffer(64, MTL::ResourceStorageModeShared);
    MTL::Buffer* to = m_device->newBuffer(64, MTL::ResourceStorageModeShared);
    std::memset(from->contents(), 0x42, 64);
    to->retain();  // to inspect after the command buffer let go
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    // The delay keeps the copy pending while the test gives up its own references, so the
    // resources must be kept alive by the command buffer.
    mtl_cpu::testing::delay_command_buffer(cb, 20ms);
    MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
    blit->copyFromBuffer(from, 0, to, 0, 64);
    blit->endEncoding();
    // One reference is the test's and one was taken by the command buffer when the copy was
    // encoded, before any commit.
    EXPECT_EQ(from->retainCount(), 2u);
    cb->commit();
    from->release();  // the command buffer still holds it
    to->release();
    cb->waitUntilCompleted();
    // The last byte is checked because it shows that the copy reached the end of the 64 bytes.
    EXPECT_EQ(static_cast<uint8_t*>(to->contents())[63], 0x42);
    to->release();
}

TEST_F(CommandBuffers, UnretainedBuffersTakeNoReferences) {
    Ref buffer(m_device->newBuffer(64, MTL::ResourceStorageModeShared));
    MTL::CommandBuffer* cb = m_queue->commandBufferWithUnretainedReferences();
    EXPECT_FALSE(cb->retainedReferences());
    MTL::BlitCommandEncoder* blit = cb->blitCommandEncoder();
    blit->fillBuffer(buffer.get(), NS::Range::Make(0, 64), 9);
    blit->endEncoding();
    // The count stays at 1 after encoding, so the caller has to keep the buffer alive until
    // completion; here the Ref outlives the wait.
    EXPECT_EQ(buffer->retainCount(), 1u);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_EQ(static_cast<uint8_t*>(buffer->contents())[10], 9);
}

TEST_F(CommandBuffers, QueueLimitBlocksUntilABufferCompletes) {
    // With a limit of 1, the queue has no room for a second command buffer until the first
    // completes.
    Ref queue(m_device->newCommandQueue(1));
    MTL::CommandBuffer* first = queue->commandBuffer();
    mtl_cpu::testing::delay_command_buffer(first, 30ms);
    first->commit();
    const auto start = std::chrono::steady_clock::now();
    MTL::CommandBuffer* second = queue->commandBuffer();  // waits for the first
    EXPECT_EQ(first->status(), MTL::CommandBufferStatusCompleted);
    // The clock starts after the commit, when part of the 30 ms delay may already have passed, so
    // the check asks for 20.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    second->commit();
    second->waitUntilCompleted();
}

TEST_F(CommandBuffers, QueueCreationFaultAndMissingDevice) {
    mtl_cpu::testing::set_queue_creation_fails(m_device.get(), true);
    EXPECT_EQ(m_device->newCommandQueue(1), nullptr);
    // Both faults are switched off again because the device is shared: a later call returns the
    // same pointer, and a fault left on would reach other tests.
    mtl_cpu::testing::set_queue_creation_fails(m_device.get(), false);
    mtl_cpu::testing::set_device_available(false);
    EXPECT_EQ(MTL::CreateSystemDefaultDevice(), nullptr);
    mtl_cpu::testing::set_device_available(true);
    Ref again(MTL::CreateSystemDefaultDevice());
    EXPECT_EQ(again.get(), m_device.get());
}

TEST_F(CommandBuffers, CaptureIsRefusedWithAnError) {
    MTL::CaptureDescriptor* capture = MTL::CaptureDescriptor::alloc()->init();
    capture->setCaptureObject(m_device.get());
    capture->setDestination(MTL::CaptureDestinationGPUTraceDocument);
    NS::Error* error = nullptr;
    EXPECT_FALSE(MTL::CaptureManager::sharedCaptureManager()->startCapture(capture, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), MTL::CaptureErrorNotSupported);
    // The descriptor came from alloc and init, so the test owns it and must release it.
    capture->release();
}
