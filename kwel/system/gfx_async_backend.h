// The back end's encodings of the stock GPU tasks on already resolved records (null: encode nothing).
#pragma once

#include "kwel/system/gfx_async.h"
#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/texture.h"

namespace kwel::system {

void gfx_async_upload_task_backend(const gfx_async::upload_task& desc, const gfx_async::context& c,
                                   gfx_buffer_data* buffer, texture_data* texture);
void gfx_async_download_task_backend(const gfx_async::download_task& desc, const gfx_async::context& c,
                                     gfx_buffer_data* buffer, texture_data* texture);
void gfx_async_copy_task_backend(const gfx_async::copy_task& desc, const gfx_async::context& c,
                                 texture_data* source, texture_data* destination);

}  // namespace kwel::system
