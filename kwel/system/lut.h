// GPU look-up tables: the description of a LUT (a .cube file or an identity lattice) and its slot record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "kwel/system/handles.h"

namespace kwel::system {

struct lut_desc {
    // Kind of table; `none` accepts either kind and takes the file's.
    enum type : std::uint32_t { none = 0, lut_1d = 1, lut_3d = 2 };

    std::string path;  // empty: an identity lattice of `size` points
    std::string name;  // carried, not interpreted
    bool use_cache = true;
    bool async = false;                  // load on a task-manager worker
    std::function<void(lut)> on_loaded;  // on the worker after an asynchronous load, before it is ready
    bool create_texture = false;         // build the GPU texture once the data is loaded (main thread)
    bool nearest_filter = true;
    std::uint64_t size = 0;  // points per axis (3-D) or entries (1-D); set by the load for a file
    enum type type = lut_3d;
    bool half_float = false;  // RGBA16 float texture instead of RGBA32 float
};

// The enumeration by a name that the member `type` does not hide.
using lut_type = enum lut_desc::type;

// One slot of the LUT table.
struct lut_data : lut_desc {
    enum lut_state : std::int32_t { empty = 0, loading = 1, loaded = 2, ready = 3, failed = 4 };

    std::atomic<std::int32_t> state{empty};
    float* data = nullptr;  // RGBA floats, red fastest; malloc'd by the load, freed by the release
    ::kwel::system::texture texture;
    // Set when the LUT was released while its load or texture job was still running; the job then
    // releases it when it ends. Guarded by the registry's LUT mutex.
    bool release_requested = false;
};

}  // namespace kwel::system
