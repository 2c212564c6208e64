// ImPlot3D context stand-in: an empty object per context and the current one.
#include "platform/implot3d/implot3d.h"

struct ImPlot3DContext {
    int unused = 0;
};

namespace ImPlot3D {

namespace {
ImPlot3DContext* g_current = nullptr;
}

ImPlot3DContext* CreateContext() {
    auto* context = new ImPlot3DContext();
    if (!g_current) g_current = context;
    return context;
}

void DestroyContext(ImPlot3DContext* context) {
    if (!context) context = g_current;
    if (g_current == context) g_current = nullptr;
    delete context;
}

ImPlot3DContext* GetCurrentContext() {
    return g_current;
}

void SetCurrentContext(ImPlot3DContext* context) {
    g_current = context;
}

}  // namespace ImPlot3D
