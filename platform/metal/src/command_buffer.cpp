// Command buffers of the Metal stand-in: recording, commit, execution on the device thread, completion.
#include <Metal/Metal.hpp>

#include <thread>

#include "access.hpp"
#include "device_engine.hpp"
#include "log.hpp"

namespace MTL {

using mtl_cpu::log;

NS::String* CommandBufferErrorDomain() {
    static NS::String* const domain =
        NS::String::alloc()->init("MTLCommandBufferErrorDomain", NS::UTF8StringEncoding);
    return domain;
}

CommandBuffer::CommandBuffer(std::unique_ptr<mtl_cpu::CommandBufferState> state) : m_state(std::move(state)) {}

// Gives back what the state still holds. After a normal run execute has emptied references and
// complete has cleared holds_queue_slot, so those two steps matter for a buffer that was never
// committed. The queue is released only after its slot has been returned, because that call needs
// it alive.
CommandBuffer::~CommandBuffer() {
    mtl_cpu::CommandBufferState& s = *m_state;
    for (NS::Object* object : s.references) object->release();
    if (s.holds_queue_slot) s.queue->command_buffer_finished();
    if (s.error) s.error->release();
    if (s.label) s.label->release();
    s.queue->release();
    s.device->release();
}

Device* CommandBuffer::device() const { return m_state->device; }
CommandQueue* CommandBuffer::commandQueue() const { return m_state->queue; }
bool CommandBuffer::retainedReferences() const { return m_state->retained_references; }
NS::String* CommandBuffer::label() const { return m_state->label; }

void CommandBuffer::setLabel(const NS::String* label) {
    // The copy is made before the old label goes, so passing the buffer's own label() back in
    // still reads live text.
    NS::String* copy = label ? NS::String::alloc()->init(label->utf8String(), NS::UTF8StringEncoding) : nullptr;
    if (m_state->label) m_state->label->release();
    m_state->label = copy;
}

namespace {

bool can_encode(mtl_cpu::CommandBufferState& s, const char* operation) {
    std::lock_guard lock(s.mutex);
    if (s.status != CommandBufferStatusNotEnqueued) {
        log()->error("{}: the command buffer was already committed", operation);
        return false;
    }
    if (s.open_encoder) {
        log()->error("{}: another encoder of this command buffer is still open", operation);
        return false;
    }
    return true;
}

}  // namespace

BlitCommandEncoder* CommandBuffer::blitCommandEncoder() {
    if (!can_encode(*m_state, "MTL::CommandBuffer::blitCommandEncoder")) return nullptr;
    auto* encoder = new BlitCommandEncoder(this);
    m_state->open_encoder = encoder;
    return encoder->autorelease();
}

ComputeCommandEncoder* CommandBuffer::computeCommandEncoder() {
    if (!can_encode(*m_state, "MTL::CommandBuffer::computeCommandEncoder")) return nullptr;
    auto* encoder = new ComputeCommandEncoder(this);
    m_state->open_encoder = encoder;
    return encoder->autorelease();
}

void CommandBuffer::enqueue() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->status == CommandBufferStatusNotEnqueued) m_state->status = CommandBufferStatusEnqueued;
}

void CommandBuffer::commit() {
    mtl_cpu::CommandBufferState& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        if (s.status >= CommandBufferStatusCommitted) {
            log()->error("MTL::CommandBuffer::commit: the command buffer was already committed");
            return;
        }
        if (s.open_encoder) {
            log()->error("MTL::CommandBuffer::commit: committed with an encoder still open");
        }
        s.status = CommandBufferStatusCommitted;
    }
    mtl_cpu::QueueFaults& faults = mtl_cpu::CommandBufferAccess::faults(s.queue);
    {
        std::lock_guard lock(faults.mutex);
        // Each commit uses up one delay and one failure from the queue's budget: with delay_count
        // 2 and fail_count 1, the next two buffers are delayed and the first of them also fails. A
        // buffer that already has an injected code keeps it and leaves fail_count alone.
        if (faults.delay_count > 0) {
            --faults.delay_count;
            s.delay += faults.delay;
        }
        if (faults.fail_count > 0 && s.injected_code == CommandBufferErrorNone) {
            --faults.fail_count;
            s.injected_code = faults.fail_code;
            s.injected_text = faults.fail_text;
        }
    }
    retain();  // held by the device until its completion handlers have run
    // The reference must be taken before this call: the device and completion threads may finish
    // with the buffer and release it before submit returns.
    mtl_cpu::DeviceAccess::engine(s.device).submit(this);
}

void CommandBuffer::waitUntilScheduled() {
    std::unique_lock lock(m_state->mutex);
    // Returns at once for an uncommitted buffer, since nothing would end the wait until some other
    // thread commits.
    if (m_state->status < CommandBufferStatusCommitted) return;
    m_state->changed.wait(lock, [&] { return m_state->status >= CommandBufferStatusScheduled; });
}

void CommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(m_state->mutex);
    if (m_state->status < CommandBufferStatusCommitted) {
        log()->error("MTL::CommandBuffer::waitUntilCompleted: the command buffer was never committed");
        return;
    }
    // The comparison also lets Error through, which Metal orders after Completed, so a failed
    // buffer wakes its waiters too.
    m_state->changed.wait(lock, [&] { return m_state->status >= CommandBufferStatusCompleted; });
}

void CommandBuffer::addScheduledHandler(const CommandBufferHandler& handler) {
    std::lock_guard lock(m_state->mutex);
    // execute takes the whole list once, so a handler added after commit could miss its turn; it
    // is refused instead.
    if (m_state->status >= CommandBufferStatusCommitted) {
        log()->error("MTL::CommandBuffer::addScheduledHandler: the command buffer was already committed");
        return;
    }
    m_state->scheduled_handlers.push_back(handler);
}

void CommandBuffer::addCompletedHandler(const CommandBufferHandler& handler) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->status >= CommandBufferStatusCommitted) {
        log()->error("MTL::CommandBuffer::addCompletedHandler: the command buffer was already committed");
        return;
    }
    m_state->completed_handlers.push_back(handler);
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->status;
}

NS::Error* CommandBuffer::error() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->error;
}

double CommandBuffer::GPUStartTime() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->gpu_start;
}

double CommandBuffer::GPUEndTime() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->gpu_end;
}

}  // namespace MTL

namespace mtl_cpu {

MTL::CommandBuffer* CommandBufferAccess::make(std::unique_ptr<CommandBufferState> state) {
    return new MTL::CommandBuffer(std::move(state));
}

void CommandBufferAccess::record(MTL::CommandBuffer* buffer, Command command) {
    buffer->m_state->commands.push_back(std::move(command));
}

// Each call adds one reference that is later released once, so the same object may be kept many
// times. For a buffer made with unretained references it does nothing, and the caller must keep
// the resources alive until execution ends.
void CommandBufferAccess::keep(MTL::CommandBuffer* buffer, const NS::Object* object) {
    if (!object || !buffer->m_state->retained_references) return;
    auto* o = const_cast<NS::Object*>(object);
    buffer->m_state->references.push_back(o->retain());
}

void CommandBufferAccess::refuse(MTL::CommandBuffer* buffer, const std::string& message) {
    log()->error("{}", message);
    // Only the first message is kept; execute reports it as the buffer's error. Commands that were
    // recorded still run.
    if (buffer->m_state->encode_error.empty()) buffer->m_state->encode_error = message;
}

// Called on the device thread, one buffer at a time. An injected failure wins over everything and
// skips the commands; otherwise a command's failure is reported ahead of a refusal noted while
// encoding.
void CommandBufferAccess::execute(MTL::CommandBuffer* buffer, DeviceEngine& engine) {
    CommandBufferState& s = *buffer->m_state;
    std::vector<MTL::CommandBufferHandler> scheduled;
    {
        std::lock_guard lock(s.mutex);
        s.status = MTL::CommandBufferStatusScheduled;
        // The measured interval starts here, so it includes the scheduled handlers and any
        // injected delay.
        s.gpu_start = now_seconds();
        // The list is swapped out so the handlers can run without the mutex: a handler that calls
        // status() would otherwise lock it a second time.
        scheduled.swap(s.scheduled_handlers);
    }
    s.changed.notify_all();
    for (auto& handler : scheduled) handler(buffer);
    if (s.delay.count() > 0) std::this_thread::sleep_for(s.delay);

    Execution execution{engine, {}};
    NS::Integer code = MTL::CommandBufferErrorNone;
    std::string text;
    if (s.injected_code != MTL::CommandBufferErrorNone) {
        code = s.injected_code;
        text = s.injected_text;
    } else {
        for (Command& command : s.commands) {
            try {
                command(execution);
            } catch (const std::exception& e) {
                execution.error = std::string("GPU command failed: ") + e.what();
            }
            // The first failure ends the run; later commands are dropped unrun when the list is
            // cleared.
            if (!execution.error.empty()) break;
        }
        if (!execution.error.empty()) {
            code = MTL::CommandBufferErrorInternal;
            text = execution.error;
        } else if (!s.encode_error.empty()) {
            code = MTL::CommandBufferErrorInvalidResource;
            text = "encoding refused: " + s.encode_error;
        }
    }
    s.commands.clear();
    // The buffer's hold on its resources ends with its execution, before anyone can see it completed.
    for (NS::Object* object : s.references) object->release();
    // Emptied so the destructor does not release the same objects again.
    s.references.clear();

    // The pool catches the temporary objects of make_error on this thread; the retain keeps the
    // error past the drain and is matched by the release in the destructor.
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    NS::Error* error = code != MTL::CommandBufferErrorNone
                           ? make_error(MTL::CommandBufferErrorDomain(), code, text)->retain()
                           : nullptr;
    pool->drain();
    {
        std::lock_guard lock(s.mutex);
        s.gpu_end = now_seconds();
        s.error = error;
        s.status = error ? MTL::CommandBufferStatusError : MTL::CommandBufferStatusCompleted;
    }
    s.changed.notify_all();
}

// Last step of a committed buffer, on the completion thread. Handlers run one by one in the order
// they were added, each with its own pool, and one that throws a std::exception is logged without
// stopping the rest.
void CommandBufferAccess::complete(MTL::CommandBuffer* buffer) {
    CommandBufferState& s = *buffer->m_state;
    std::vector<MTL::CommandBufferHandler> handlers;
    {
        std::lock_guard lock(s.mutex);
        handlers.swap(s.completed_handlers);
    }
    for (auto& handler : handlers) {
        NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
        try {
            handler(buffer);
        } catch (const std::exception& e) {
            log()->error("MTL::CommandBuffer completion handler threw: {}", e.what());
        }
        pool->drain();
    }
    handlers.clear();
    if (s.holds_queue_slot) {
        // Cleared so the destructor does not return the slot a second time.
        s.holds_queue_slot = false;
        s.queue->command_buffer_finished();
    }
    // Balances the retain in commit. If it was the last reference, the destructor runs here on the
    // completion thread and may release the queue and device too.
    buffer->release();
}

}  // namespace mtl_cpu
