// OFX support layer image processor: runs one render on the host's GPU queue or in row slices on host
// threads.
#pragma once

#include "platform/ofx/support/image_effect.h"

namespace OFX {

class ImageProcessor {
public:
    explicit ImageProcessor(ImageEffect& effect);
    virtual ~ImageProcessor() = default;

    void setDstImg(Image* image) { _dstImg = image; }
    void setRenderWindow(OfxRectI window) { _renderWindow = window; }
    // The three enable flags always; each queue or stream only when its flag is set.
    void setGPURenderArgs(const RenderArguments& args);

    // Runs slice threadIndex of nThreads over the render window.
    virtual void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax);
    // Splits the window into slices and runs them on the host's threads (one slice runs here).
    virtual void multiThread(unsigned int nCPUs = 0);
    virtual void preProcess() {}
    virtual void processImagesOpenCL() {}
    virtual void processImagesCUDA();
    virtual void processImagesMetal() {}
    virtual void multiThreadProcessImages(OfxRectI procWindow);
    virtual void postProcess() {}
    // The dispatch: checks the window, then the first enabled path (OpenCL, CUDA, Metal) or the CPU slices.
    virtual void process();

    // Slices for a window on nCPUs processors: at least 1, at most one per 4096 pixels of the window.
    static unsigned int sliceCount(const OfxRectI& window, unsigned int nCPUs);
    // Rows y1 to y2 (exclusive) of slice index of count; empty when the slice has no rows.
    static OfxRectI sliceWindow(const OfxRectI& window, unsigned int index, unsigned int count);

protected:
    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{};
    bool _isEnabledOpenCLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    void* _pOpenCLCmdQ = nullptr;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
};

}  // namespace OFX
