// OFX support layer interacts: the effect overlay base class, its action arguments and its descriptor.
#pragma once

#include <string>

#include "platform/ofx/support/core.h"

namespace OFX {

class ImageEffect;

struct RGBColourD {
    double r, g, b;
};

struct InteractArgs {
    double time = 0.0;
    OfxPointD renderScale{1.0, 1.0};
};
struct DrawArgs : InteractArgs {
    OfxPointD pixelScale{1.0, 1.0};
    RGBColourD backgroundColour{0.0, 0.0, 0.0};
};
struct PenArgs : DrawArgs {
    OfxPointD penPosition{0.0, 0.0};
    OfxPointI penViewportPosition{0, 0};
    double penPressure = 0.0;
};
struct KeyArgs : InteractArgs {
    int keySymbol = 0;
    std::string keyString;
};
struct FocusArgs : DrawArgs {};

// One interact instance the host opened. Each event answers true when the interact used it.
class Interact {
public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact();
    OfxInteractHandle getHandle() const { return m_interactHandle; }
    PropertySet& getProperties() { return m_props; }

    virtual bool draw(const DrawArgs& args);
    virtual bool penMotion(const PenArgs& args);
    virtual bool penDown(const PenArgs& args);
    virtual bool penUp(const PenArgs& args);
    virtual bool keyDown(const KeyArgs& args);
    virtual bool keyUp(const KeyArgs& args);
    virtual bool keyRepeat(const KeyArgs& args);
    virtual void gainFocus(const FocusArgs& args);
    virtual void loseFocus(const FocusArgs& args);

    // Asks the host to draw the interact again.
    void requestRedraw() const;

protected:
    OfxInteractHandle m_interactHandle;
    PropertySet m_props;
    ImageEffect* m_effect;  // the effect the interact belongs to, null when the host names none
};

// An interact drawn over the effect's viewer; registers with its effect so redrawOverlays reaches it.
class OverlayInteract : public Interact {
public:
    explicit OverlayInteract(OfxInteractHandle handle);
    ~OverlayInteract() override;
};

// Tells the host how to reach an effect's overlay: an entry point and a factory of instances.
class EffectOverlayDescriptor {
public:
    virtual ~EffectOverlayDescriptor() = default;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
    virtual OverlayInteract* createInstance(OfxInteractHandle handle, ImageEffect* effect) = 0;
};

namespace Private {
OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            EffectOverlayDescriptor& descriptor);
}

// The usual overlay descriptor: one entry point per DESC type, creating INSTANCE(handle, effect).
template <class DESC, class INSTANCE>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor {
public:
    OfxPluginEntryPoint* getMainEntry() override { return &overlayMain; }
    OverlayInteract* createInstance(OfxInteractHandle handle, ImageEffect* effect) override {
        return new INSTANCE(handle, effect);
    }

private:
    static OfxStatus overlayMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                 OfxPropertySetHandle) {
        static DESC s_descriptor;
        return Private::interactMainEntry(action, handle, inArgs, s_descriptor);
    }
};

}  // namespace OFX
