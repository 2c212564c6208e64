// OFX support layer interacts: overlay instances and the entry point that routes interact actions to them.
#include "platform/ofx/support/interact.h"

#include <cstring>

#include "platform/ofx/support/image_effect.h"
#include "platform/ofx/support/suites.h"

namespace OFX {

using Private::gInteractSuite;

namespace {

// Throws when the host offers no interact suite, so neither an Interact nor any action that needs
// the properties gets past this point without it.
OfxPropertySetHandle interactProperties(OfxInteractHandle handle) {
    OfxPropertySetHandle props = nullptr;
    if (!gInteractSuite) throw Exception::HostInadequate(kOfxInteractSuite);
    throwSuiteStatusException(gInteractSuite->interactGetPropertySet(handle, &props));
    return props;
}

// The effect behind an effect handle: the support layer keeps it in the instance data.
ImageEffect* effectOf(void* effectHandle) {
    // Null is a valid answer here: an interact may exist without an effect, and OverlayInteract
    // tests for that before registering.
    if (!effectHandle) return nullptr;
    OfxPropertySetHandle props = nullptr;
    if (Private::gEffectSuite->getPropertySet(static_cast<OfxImageEffectHandle>(effectHandle), &props) !=
        kOfxStatOK)
        return nullptr;
    // The cast from void* holds only if the stored pointer was an ImageEffect*, not a pointer to
    // some derived class.
    return static_cast<ImageEffect*>(PropertySet(props).propGetPointer(kOfxPropInstanceData, 0, false));
}

void readInteractArgs(const PropertySet& in, InteractArgs& args) {
    args.time = in.propGetDouble(kOfxPropTime, 0, false);
    args.renderScale = {in.propGetDouble(kOfxImageEffectPropRenderScale, 0, false),
                        in.propGetDouble(kOfxImageEffectPropRenderScale, 1, false)};
}
// The readers build on each other like the argument structs: this fills the InteractArgs part
// first, and the pen and focus events reuse it for their DrawArgs part.
void readDrawArgs(const PropertySet& in, DrawArgs& args) {
    readInteractArgs(in, args);
    args.pixelScale = {in.propGetDouble(kOfxInteractPropPixelScale, 0, false),
                       in.propGetDouble(kOfxInteractPropPixelScale, 1, false)};
    args.backgroundColour = {in.propGetDouble(kOfxInteractPropBackgroundColour, 0, false),
                             in.propGetDouble(kOfxInteractPropBackgroundColour, 1, false),
                             in.propGetDouble(kOfxInteractPropBackgroundColour, 2, false)};
}
PenArgs readPenArgs(const PropertySet& in) {
    PenArgs args;
    readDrawArgs(in, args);
    args.penPosition = {in.propGetDouble(kOfxInteractPropPenPosition, 0, false),
                        in.propGetDouble(kOfxInteractPropPenPosition, 1, false)};
    // The viewport position is read as integers, unlike the pen position above, which is read as
    // doubles.
    args.penViewportPosition = {in.propGetInt(kOfxInteractPropPenViewportPosition, 0, false),
                                in.propGetInt(kOfxInteractPropPenViewportPosition, 1, false)};
    args.penPressure = in.propGetDouble(kOfxInteractPropPenPressure, 0, false);
    return args;
}
KeyArgs readKeyArgs(const PropertySet& in) {
    KeyArgs args;
    readInteractArgs(in, args);
    args.keySymbol = in.propGetInt(kOfxPropKeySym, 0, false);
    // Stored in a std::string, so the arguments hold their own text while the handler runs.
    args.keyString = in.propGetString(kOfxPropKeyString, 0, false);
    return args;
}

// Turns a handler's answer into the host's terms: OK means the interact used the event, while the
// default reply leaves the host free to handle it itself.
OfxStatus trapped(bool used) {
    return used ? kOfxStatOK : kOfxStatReplyDefault;
}

}  // namespace

// The initialisers depend on the members' declaration order: m_effect is looked up through
// m_props, so m_props must stay declared before it.
Interact::Interact(OfxInteractHandle handle)
    : m_interactHandle(handle),
      m_props(interactProperties(handle)),
      m_effect(effectOf(m_props.propGetPointer(kOfxPropEffectInstance, 0, false))) {}
Interact::~Interact() = default;

// This and the following event defaults return false, which interactMainEntry reports as the
// default reply; a subclass overrides just the events it wants.
bool Interact::draw(const DrawArgs&) {
    return false;
}
bool Interact::penMotion(const PenArgs&) {
    return false;
}
bool Interact::penDown(const PenArgs&) {
    return false;
}
bool Interact::penUp(const PenArgs&) {
    return false;
}
bool Interact::keyDown(const KeyArgs&) {
    return false;
}
bool Interact::keyUp(const KeyArgs&) {
    return false;
}
bool Interact::keyRepeat(const KeyArgs&) {
    return false;
}
void Interact::gainFocus(const FocusArgs&) {}
void Interact::loseFocus(const FocusArgs&) {}
void Interact::requestRedraw() const {
    if (gInteractSuite) gInteractSuite->interactRedraw(m_interactHandle);
}

// Registration stores a plain pointer in the effect, so the destructor has to take it out again
// before the overlay's memory goes away.
OverlayInteract::OverlayInteract(OfxInteractHandle handle) : Interact(handle) {
    if (m_effect) m_effect->addOverlay(this);
}
OverlayInteract::~OverlayInteract() {
    if (m_effect) m_effect->removeOverlay(this);
}

// Routes one host action to its overlay. The overlay is kept in the interact's instance data:
// create stores it, the other instance actions read it back, and destroy clears and deletes it.
OfxStatus Private::interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                     EffectOverlayDescriptor& descriptor) {
    try {
        auto* interactHandle = static_cast<OfxInteractHandle>(const_cast<void*>(handle));
        // Answered before the properties are fetched, since describing needs neither an instance
        // nor the interact suite.
        if (std::strcmp(action, kOfxActionDescribe) == 0) return kOfxStatOK;
        PropertySet props(interactProperties(interactHandle));
        if (std::strcmp(action, kOfxActionCreateInstance) == 0) {
            ImageEffect* effect = effectOf(props.propGetPointer(kOfxPropEffectInstance, 0, false));
            // createInstance returns an OverlayInteract*, and exactly that type must go into the
            // property, because the later actions cast the void* straight back to it.
            props.propSetPointer(kOfxPropInstanceData, descriptor.createInstance(interactHandle, effect));
            return kOfxStatOK;
        }
        auto* overlay = static_cast<OverlayInteract*>(props.propGetPointer(kOfxPropInstanceData, 0, false));
        // Any action other than describe and create needs an existing instance; without one the
        // handle is refused.
        if (!overlay) return kOfxStatErrBadHandle;
        if (std::strcmp(action, kOfxActionDestroyInstance) == 0) {
            // Cleared before the delete so the host's property does not keep pointing at a
            // destroyed overlay.
            props.propSetPointer(kOfxPropInstanceData, nullptr);
            delete overlay;
            return kOfxStatOK;
        }
        // Wrapped only now because the actions handled above do not use inArgs.
        const PropertySet in(inArgs);
        if (std::strcmp(action, kOfxInteractActionDraw) == 0) {
            DrawArgs args;
            readDrawArgs(in, args);
            return trapped(overlay->draw(args));
        }
        if (std::strcmp(action, kOfxInteractActionPenMotion) == 0)
            return trapped(overlay->penMotion(readPenArgs(in)));
        if (std::strcmp(action, kOfxInteractActionPenDown) == 0)
            return trapped(overlay->penDown(readPenArgs(in)));
        if (std::strcmp(action, kOfxInteractActionPenUp) == 0)
            return trapped(overlay->penUp(readPenArgs(in)));
        if (std::strcmp(action, kOfxInteractActionKeyDown) == 0)
            return trapped(overlay->keyDown(readKeyArgs(in)));
        if (std::strcmp(action, kOfxInteractActionKeyUp) == 0)
            return trapped(overlay->keyUp(readKeyArgs(in)));
        if (std::strcmp(action, kOfxInteractActionKeyRepeat) == 0)
            return trapped(overlay->keyRepeat(readKeyArgs(in)));
        // Both focus actions take the same arguments, so they share one branch, and the flag picks
        // the handler. The handlers return nothing, so the reply is OK either way.
        const bool gain = std::strcmp(action, kOfxInteractActionGainFocus) == 0;
        if (gain || std::strcmp(action, kOfxInteractActionLoseFocus) == 0) {
            FocusArgs args;
            readDrawArgs(in, args);
            gain ? overlay->gainFocus(args) : overlay->loseFocus(args);
            return kOfxStatOK;
        }
        // An action not listed here is left to the host.
        return kOfxStatReplyDefault;
    } catch (...) {
        // The host calls in through a C entry point, so every exception, including one from an
        // overlay's handler, is turned into a status here.
        return currentExceptionStatus();
    }
}

}  // namespace OFX
