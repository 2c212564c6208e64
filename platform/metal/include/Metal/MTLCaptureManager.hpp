// Stand-in for Metal's GPU capture manager; GPU capture is not supported here and says so.
#pragma once

#include <Foundation/NSError.hpp>

namespace MTL {

// Lets capture code build and run while no capture ever starts. A caller fills a descriptor and
// passes it to the manager, which reports every destination as unsupported and refuses the start
// with an error.
enum CaptureDestination : NS::Integer { CaptureDestinationDeveloperTools = 1, CaptureDestinationGPUTraceDocument = 2 };

enum CaptureError : NS::Integer {
    CaptureErrorNotSupported = 1,
    CaptureErrorAlreadyCapturing = 2,
    CaptureErrorInvalidDescriptor = 3,
};

NS::String* CaptureErrorDomain();

class CaptureDescriptor : public NS::Referencing<CaptureDescriptor> {
public:
    static CaptureDescriptor* alloc();
    CaptureDescriptor* init();
    void setCaptureObject(NS::Object* object) { m_capture_object = object; }
    NS::Object* captureObject() const { return m_capture_object; }
    void setDestination(CaptureDestination destination) { m_destination = destination; }
    CaptureDestination destination() const { return m_destination; }

private:
    CaptureDescriptor() = default;
    // Held as a plain pointer: the setter takes no reference, so the caller must keep the object
    // alive while the descriptor is in use.
    NS::Object* m_capture_object = nullptr;
    CaptureDestination m_destination = CaptureDestinationDeveloperTools;
};

class CaptureManager : public NS::Referencing<CaptureManager> {
public:
    static CaptureManager* sharedCaptureManager();
    bool supportsDestination(CaptureDestination) const { return false; }
    // Always false with a CaptureErrorNotSupported error.
    bool startCapture(const CaptureDescriptor* descriptor, NS::Error** error);
    // Nothing to undo, since a capture never starts; isCapturing is constantly false for the same
    // reason.
    void stopCapture() {}
    bool isCapturing() const { return false; }

private:
    CaptureManager() = default;
};

}  // namespace MTL
