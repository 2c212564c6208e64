// Registers the built-in programs' C++ functions with the Metal stand-in (once; later calls do nothing).
#pragma once

#include <MetalCPU/render.hpp>

#include <string>

namespace kwel::system::builtin {

void register_functions();

// The full-target quad's vertex stage: position and texture coordinate of each vertex from buffer 1 (four
// floats a vertex), clip y negated; two varyings. Every program drawn over the render system's quad uses it.
void quad_vertex(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out);

// The fragment function `name` of texture 0 at varyings (0, 1) times the colour in varyings 2 to 5: the
// geometry program's and the interface renderer's fragment stage. Its texel form writes opaque spans of
// 8-bit textures straight into 8-bit targets, also where the draw blends straight alpha over them.
mtl_cpu::FunctionDefinition tinted_texture_fragment(std::string name);

}  // namespace kwel::system::builtin
