// Stand-in for Metal's small value types: origins, sizes and regions.
#pragma once

#include <Foundation/NSObject.hpp>

namespace MTL {

// Carries texel positions and extents by value, with no checks on range or overflow. A Region
// pairs an Origin with a Size and covers x up to, but not including, x + width, and likewise on
// the other axes.
struct Origin {
    NS::UInteger x = 0, y = 0, z = 0;
    Origin() = default;
    Origin(NS::UInteger x_, NS::UInteger y_, NS::UInteger z_) : x(x_), y(y_), z(z_) {}
    static Origin Make(NS::UInteger x, NS::UInteger y, NS::UInteger z) { return Origin(x, y, z); }
};

struct Size {
    NS::UInteger width = 0, height = 0, depth = 0;
    Size() = default;
    Size(NS::UInteger w, NS::UInteger h, NS::UInteger d) : width(w), height(h), depth(d) {}
    static Size Make(NS::UInteger w, NS::UInteger h, NS::UInteger d) { return Size(w, h, d); }
};

struct Region {
    Origin origin;
    Size size;
    Region() = default;
    // Depth is 1, not 0, so a 2-D region is one slice thick: 4 x 3 covers 12 texels. A default
    // Region has all sizes 0 and covers none.
    Region(NS::UInteger x, NS::UInteger y, NS::UInteger w, NS::UInteger h) : origin(x, y, 0), size(w, h, 1) {}
    Region(NS::UInteger x, NS::UInteger y, NS::UInteger z, NS::UInteger w, NS::UInteger h, NS::UInteger d)
        : origin(x, y, z), size(w, h, d) {}
    static Region Make2D(NS::UInteger x, NS::UInteger y, NS::UInteger w, NS::UInteger h) {
        return Region(x, y, w, h);
    }
    static Region Make3D(NS::UInteger x, NS::UInteger y, NS::UInteger z, NS::UInteger w, NS::UInteger h,
                         NS::UInteger d) {
        return Region(x, y, z, w, h, d);
    }
};

}  // namespace MTL
