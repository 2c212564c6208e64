// Named colour spaces of the CoreGraphics stand-in.
#include <CoreGraphics/CGColorSpace.hpp>

#include <atomic>

// A name with a reference count, which starts at 1 for the creator.
struct CGColorSpace {
    std::string name;
    std::atomic<int> references{1};
};

const char* const kCGColorSpaceSRGB = "kCGColorSpaceSRGB";
const char* const kCGColorSpaceITUR_709 = "kCGColorSpaceITUR_709";
const char* const kCGColorSpaceDisplayP3 = "kCGColorSpaceDisplayP3";
const char* const kCGColorSpaceExtendedLinearSRGB = "kCGColorSpaceExtendedLinearSRGB";

// Any non-null name is accepted, not just the constants above. The caller owns the result and must
// release it.
CGColorSpaceRef CGColorSpaceCreateWithName(const char* name) {
    if (!name) return nullptr;
    auto* space = new CGColorSpace;
    space->name = name;
    return space;
}

CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space) {
    if (space) ++space->references;
    return space;
}

void CGColorSpaceRelease(CGColorSpaceRef space) {
    // The atomic decrement yields the new count, so exactly one caller sees 0 and deletes.
    if (space && --space->references == 0) delete space;
}

std::string CGColorSpaceGetName(CGColorSpaceRef space) {
    return space ? space->name : std::string();
}
