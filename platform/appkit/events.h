// Event records of the AppKit-shaped model: precise scrolls with phases, pinch steps, drags of files, mouse
// presses. The window system here gives neither scroll phases nor pinches and files only at release, so
// handlers take these records, and tests inject them.
#pragma once

#include <CoreGraphics/CGColorSpace.hpp>

#include <string>
#include <vector>

namespace appkit {

class Window;

enum EventPhase : unsigned {
    EventPhaseNone = 0,
    EventPhaseBegan = 1,
    EventPhaseStationary = 2,
    EventPhaseChanged = 4,
    EventPhaseEnded = 8,
    EventPhaseCancelled = 16,
    EventPhaseMayBegin = 32,
};

enum EventSubtype : int { EventSubtypeMouseEvent = 0, EventSubtypeTouch = 3 };

struct ScrollEvent {
    Window* window = nullptr;    // null: the position is taken from the pointer on screen
    CGPoint locationInWindow{};  // points, y up from the bottom of the content
    double scrollingDeltaX = 0, scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;  // trackpads; a classic wheel has none
    unsigned phase = EventPhaseNone;
    unsigned momentumPhase = EventPhaseNone;
    int subtype = EventSubtypeMouseEvent;
};

enum GestureRecognizerState : int {
    GestureRecognizerStatePossible = 0,
    GestureRecognizerStateBegan = 1,
    GestureRecognizerStateChanged = 2,
    GestureRecognizerStateEnded = 3,
    GestureRecognizerStateCancelled = 4,
};

// One step of a pinch: the recogniser's running magnification since the gesture began.
struct MagnificationGesture {
    int state = GestureRecognizerStatePossible;
    double magnification = 0;
    CGPoint locationInView{};  // points, y up from the bottom of the view
};

// A drag over a view: the pasteboard's URLs (file URLs as "file://" text) and the pointer.
struct DraggingInfo {
    std::vector<std::string> urls;
    CGPoint draggingLocation{};  // in the window, y up from the bottom of the content
};

enum DragOperation : unsigned { DragOperationNone = 0, DragOperationCopy = 1 };

struct MouseEvent {
    CGPoint locationInWindow{};  // y up from the bottom of the content
    int clickCount = 1;
};

}  // namespace appkit
