// The back-end operations behind the render system's passes.
#pragma once

#include <functional>

#include "kwel/system/range.h"

namespace kwel::system {

// Declares the functions through which the render system's set-up, release, drawing and read-back
// reach the graphics back end. Forward declarations suffice because these types appear only by
// reference; range is passed by value and comes from its own header.
class geometry_builder;
class render_system;
struct render_pass_desc;
struct render_pass_geom_desc;
struct texture_data;

void render_init_backend(render_system& rs);
void render_release_backend(render_system& rs);
void render_pass_backend(render_system& rs, const render_pass_desc& desc);
void render_pass_geometry_backend(render_system& rs, const render_pass_geom_desc& desc,
                                  const geometry_builder& builder);
void download_texture_data_backend(render_system& rs, texture_data& slot, range destination,
                                   std::function<void(range)> done);

}  // namespace kwel::system
