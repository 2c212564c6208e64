// Registers the built-in programs' C++ functions with the Metal stand-in (once; later calls do nothing).
#pragma once

#include <MetalCPU/render.hpp>

namespace kwel::system::builtin {

void register_functions();

// Fragments of texture 0 at varyings (0, 1) times the colour in varyings 2 to 5: the geometry program's and
// the interface renderer's fragment stage.
void tinted_texture_span(const mtl_cpu::FragmentSpan& span, mtl_cpu::float4* out, uint8_t* keep);

}  // namespace kwel::system::builtin
