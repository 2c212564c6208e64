// The plug-in's overlay: empty, it draws nothing and takes no pen events.
#include "ofx/tintara_factory.h"

TintaraInteract::TintaraInteract(OfxInteract* handle, OFX::ImageEffect*) : OFX::OverlayInteract(handle) {}
TintaraInteract::~TintaraInteract() = default;
bool TintaraInteract::draw(const OFX::DrawArgs&) {
    return true;
}
bool TintaraInteract::penMotion(const OFX::PenArgs&) {
    return false;
}
bool TintaraInteract::penDown(const OFX::PenArgs&) {
    return false;
}
bool TintaraInteract::penUp(const OFX::PenArgs&) {
    return false;
}
