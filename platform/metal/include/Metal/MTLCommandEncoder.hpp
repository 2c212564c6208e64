// Stand-in for Metal's command-encoder base: records into one command buffer until endEncoding.
#pragma once

#include <Foundation/NSString.hpp>

namespace MTL {

class Device;
class CommandBuffer;

class CommandEncoder : public NS::Referencing<CommandEncoder> {
public:
    Device* device() const;
    NS::String* label() const { return m_label; }
    void setLabel(const NS::String* label);
    // Closes the encoder; later calls on it are refused with a log line.
    void endEncoding();
    void pushDebugGroup(const NS::String*) {}
    void popDebugGroup() {}
    void insertDebugSignpost(const NS::String*) {}

protected:
    explicit CommandEncoder(CommandBuffer* command_buffer);
    ~CommandEncoder() override;
    // The command buffer while the encoder is open; null (with a log line naming the call) after endEncoding.
    CommandBuffer* open_buffer(const char* operation) const;

private:
    CommandBuffer* m_command_buffer;
    NS::String* m_label = nullptr;
    bool m_ended = false;
};

}  // namespace MTL
