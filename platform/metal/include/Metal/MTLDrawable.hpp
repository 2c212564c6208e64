// Stand-in for Metal's drawable protocol: something a command buffer can present once its work has run.
#pragma once

#include <Foundation/NSObject.hpp>

namespace MTL {

class Drawable : public NS::Referencing<Drawable> {
public:
    // Shows the drawable now (called by the command buffer that presents it, on the device thread).
    virtual void present() = 0;

protected:
    Drawable() = default;
};

}  // namespace MTL
