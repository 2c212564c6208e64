// Stands in for ImPlot3D's context calls: the shell creates, selects and destroys one context per window;
// nothing here plots.
#pragma once

struct ImPlot3DContext;

namespace ImPlot3D {

ImPlot3DContext* CreateContext();
// Destroys the given context, or the current one when null.
void DestroyContext(ImPlot3DContext* context = nullptr);
ImPlot3DContext* GetCurrentContext();
void SetCurrentContext(ImPlot3DContext* context);

}  // namespace ImPlot3D
