// OFX support layer image processor: the render dispatch and the row slicing over the host's threads.
#include "platform/ofx/support/image_processor.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "platform/ofx/support/suites.h"

namespace OFX {

namespace {

// Carries the processor into the host's thread function and the first exception out of it.
struct SliceRun {
    // Not owned: this is the processor whose multiThread call created the run.
    ImageProcessor* processor;
    std::mutex mutex;
    // Stays null unless a slice throws. Slices write it under the mutex, and multiThread reads it
    // once the host's call has returned.
    std::exception_ptr error;
};

// The host calls this through a C function pointer, so no exception may leave it. The first one is
// kept for multiThread to rethrow; later ones are dropped.
void runSlice(unsigned int threadIndex, unsigned int threadMax, void* arg) {
    auto* run = static_cast<SliceRun*>(arg);
    try {
        run->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard lock(run->mutex);
        if (!run->error) run->error = std::current_exception();
    }
}

bool isEmpty(const OfxRectI& r) {
    return r.x2 <= r.x1 || r.y2 <= r.y1;
}

// x2 and y2 are exclusive in both rectangles, so equal edges still count as inside.
bool contains(const OfxRectI& outer, const OfxRectI& inner) {
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

}  // namespace

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

void ImageProcessor::setGPURenderArgs(const RenderArguments& args) {
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    // A queue or stream pointer is taken only with its flag; otherwise the member keeps its
    // earlier value, so test the flag before using it.
    if (_isEnabledOpenCLRender) _pOpenCLCmdQ = args.pOpenCLCmdQ;
    if (_isEnabledCudaRender) _pCudaStream = args.pCudaStream;
    if (_isEnabledMetalRender) _pMetalCmdQ = args.pMetalCmdQ;
}

unsigned int ImageProcessor::sliceCount(const OfxRectI& window, unsigned int nCPUs) {
    // Slices are whole rows, and capping the width at 4096 keeps the limit from exceeding the row
    // count. A 1920 by 1080 window allows 2073600 / 4096 = 506 slices, so 16 processors get 16; a
    // 64 by 64 window gets one.
    const long long width = std::min<long long>(window.x2 - window.x1, 4096);
    const long long height = window.y2 - window.y1;
    const long long limit = std::max<long long>(width * height / 4096, 1);
    return static_cast<unsigned int>(std::clamp<long long>(nCPUs, 1, limit));
}

OfxRectI ImageProcessor::sliceWindow(const OfxRectI& window, unsigned int index, unsigned int count) {
    const long long height = window.y2 - window.y1;
    // Rounds up so the slices cover every row, with both ends clamped to the height. Ten rows in 4
    // slices give 3, 3, 3 and 1; five rows give 2, 2, 1 and an empty slice.
    const long long rows = (height + count - 1) / count;
    OfxRectI slice = window;
    slice.y1 = static_cast<int>(window.y1 + std::min(rows * index, height));
    slice.y2 = static_cast<int>(window.y1 + std::min(rows * (index + 1), height));
    return slice;
}

void ImageProcessor::multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) {
    const OfxRectI slice = sliceWindow(_renderWindow, threadIndex, threadMax);
    if (!isEmpty(slice)) multiThreadProcessImages(slice);
}

void ImageProcessor::multiThread(unsigned int nCPUs) {
    // Zero asks the host for its processor count; if it is still zero afterwards, sliceCount
    // raises it to one.
    if (nCPUs == 0 && Private::gThreadSuite) Private::gThreadSuite->multiThreadNumCPUs(&nCPUs);
    const unsigned int slices = sliceCount(_renderWindow, nCPUs);
    if (slices == 1 || !Private::gThreadSuite) {
        for (unsigned int i = 0; i < slices; ++i) multiThreadFunction(i, slices);
        return;
    }
    SliceRun run{this, {}, {}};
    // The run is on this stack frame, which works because the suite call returns only after all
    // slices have finished.
    throwSuiteStatusException(Private::gThreadSuite->multiThread(&runSlice, slices, &run));
    if (run.error) std::rethrow_exception(run.error);
}

void ImageProcessor::processImagesCUDA() {
    throwSuiteStatusException(kOfxStatErrUnsupported);
}

void ImageProcessor::multiThreadProcessImages(OfxRectI) {
    throwSuiteStatusException(kOfxStatErrUnsupported);
}

void ImageProcessor::process() {
    // A window that is empty or reaches outside the destination ends the render before preProcess.
    // Without a destination image nothing is checked here.
    if (_dstImg && (isEmpty(_renderWindow) || !contains(_dstImg->getBounds(), _renderWindow))) return;
    preProcess();
    if (_isEnabledOpenCLRender)
        processImagesOpenCL();
    else if (_isEnabledCudaRender)
        processImagesCUDA();
    else if (_isEnabledMetalRender)
        processImagesMetal();
    else
        multiThread();
    // Not reached when the chosen path throws.
    postProcess();
}

}  // namespace OFX
