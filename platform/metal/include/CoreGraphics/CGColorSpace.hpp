// Stand-in for the few CoreGraphics geometry types and named colour spaces that a Metal layer carries.
#pragma once

#include <string>

namespace CG {

using Float = double;

struct Point {
    Float x = 0, y = 0;
};
struct Size {
    Float width = 0, height = 0;
};
struct Rect {
    Point origin;
    Size size;
};

}  // namespace CG

using CGFloat = CG::Float;
using CGPoint = CG::Point;
using CGSize = CG::Size;
using CGRect = CG::Rect;

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    return CGRect{{x, y}, {w, h}};
}
inline CGSize CGSizeMake(CGFloat w, CGFloat h) {
    return CGSize{w, h};
}

// A named colour space; reference counted like CoreGraphics objects (create: one reference for the caller).
struct CGColorSpace;
using CGColorSpaceRef = CGColorSpace*;

extern const char* const kCGColorSpaceSRGB;
extern const char* const kCGColorSpaceITUR_709;
extern const char* const kCGColorSpaceDisplayP3;
extern const char* const kCGColorSpaceExtendedLinearSRGB;

CGColorSpaceRef CGColorSpaceCreateWithName(const char* name);
CGColorSpaceRef CGColorSpaceRetain(CGColorSpaceRef space);
void CGColorSpaceRelease(CGColorSpaceRef space);
// The name the space was created with (empty for null).
std::string CGColorSpaceGetName(CGColorSpaceRef space);
