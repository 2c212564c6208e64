// Shader programs from the sokol-layout description: vertex and fragment functions through the caches.
#include <Metal/Metal.hpp>

#include <vector>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"

namespace kwel::system {

namespace {

// Compile options with fast math and the macro pairs as preprocessor macros (an odd last name is ignored).
MTL::CompileOptions* make_compile_options(const char* const* macros, int macro_count) {
    MTL::CompileOptions* options = MTL::CompileOptions::alloc()->init();
    options->setFastMathEnabled(true);
    if (macro_count > 0) {
        NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
        std::vector<const NS::Object*> names, values;
        // macro_count counts strings, not pairs, with names at even and values at odd positions.
        // For {"A", "1", "B"} the count is 3: i = 0 adds A=1, and i = 2 stops the loop because 3 <
        // 3 fails.
        for (int i = 0; i + 1 < macro_count; i += 2) {
            names.push_back(NS::String::string(macros[i], NS::UTF8StringEncoding));
            values.push_back(NS::String::string(macros[i + 1], NS::UTF8StringEncoding));
        }
        options->setPreprocessorMacros(NS::Dictionary::dictionary(values.data(), names.data(), names.size()));
        // The options object has its own copy of the dictionary by now, so draining the
        // autoreleased strings does not affect it.
        pool->drain();
    }
    return options;
}

// Takes the pointer by reference and clears it, so null is accepted and a second call on the same
// variable does nothing.
void release(auto*& object) {
    if (object) object->release();
    object = nullptr;
}

}  // namespace

// On success the state receives four references, two libraries and two functions, which the caller
// then owns. On failure it returns false and leaves the state unchanged.
bool create_shader_backend(shader_backend_create_state& state, const shader_desc& desc, const sg_shader_desc* sg,
                           int macro_count) {
    if (!sg) return false;
    MTL::CompileOptions* options = make_compile_options(desc.macros, macro_count);
    const sg_shader_function& vs = sg->vertex_func;
    const sg_shader_function& fs = sg->fragment_func;
    MTL::Library* vertex_library = nullptr;
    MTL::Library* fragment_library = nullptr;
    std::string vertex_key, fragment_key;
    bool ok = true;
    // Bytecode is preferred, but only when both stages have it, and the same holds for source. A
    // shader with bytecode for one stage and only source for the other matches neither branch and
    // fails.
    if (vs.bytecode.ptr && fs.bytecode.ptr) {
        vertex_library = cached_mtl_library_from_bytecode(vs.bytecode.ptr, vs.bytecode.size);
        fragment_library = cached_mtl_library_from_bytecode(fs.bytecode.ptr, fs.bytecode.size);
        // These must be the keys that the cached calls used internally, since the function cache
        // tells equal entry names apart by library key.
        vertex_key = make_mtl_library_key_bytecode(vs.bytecode.ptr, vs.bytecode.size);
        fragment_key = make_mtl_library_key_bytecode(fs.bytecode.ptr, fs.bytecode.size);
    } else if (vs.source && fs.source) {
        // Without macros the compiler gets null, meaning Metal's default options. The options
        // depend only on the macros, which is why the library key records the macros and no option
        // fields.
        const MTL::CompileOptions* used = macro_count > 0 ? options : nullptr;
        vertex_library = cached_mtl_library_from_source(vs.source, used, desc.macros, macro_count);
        fragment_library = cached_mtl_library_from_source(fs.source, used, desc.macros, macro_count);
        vertex_key = make_mtl_library_key_source(vs.source, desc.macros, macro_count);
        fragment_key = make_mtl_library_key_source(fs.source, desc.macros, macro_count);
    } else {
        ok = false;
    }

    MTL::Function* vertex_function = nullptr;
    MTL::Function* fragment_function = nullptr;
    if (ok && (!vertex_library || !fragment_library)) ok = false;  // the compile error is already logged
    if (ok) {
        vertex_function = cached_mtl_function(vertex_library, vertex_key, vs.entry);
        fragment_function = cached_mtl_function(fragment_library, fragment_key, fs.entry);
        if (!vertex_function) {
            kwel::core::log()->error("vertex shader entry function not found");
            ok = false;
        } else if (!fragment_function) {
            kwel::core::log()->error("fragment shader entry function not found");
            ok = false;
        }
    }
    if (ok) {
        state.vertex_library = vertex_library;
        state.fragment_library = fragment_library;
        state.vertex_function = vertex_function;
        state.fragment_function = fragment_function;
    } else {
        // One stage may have succeeded, so all four are released and nulls are skipped. This
        // returns only the references taken here; the cache keeps its own, so a library that did
        // compile is found again on the next attempt.
        release(vertex_function);
        release(fragment_function);
        release(vertex_library);
        release(fragment_library);
    }
    options->release();
    return ok;
}

// Moves the references from the state to the slot without retaining them, so from here on the slot
// alone must release them. Whatever the slot held is overwritten, so it has to be empty
// beforehand.
void init_shader_backend(shader_data& slot, const shader_backend_create_state& state) {
    slot.vertex_library = state.vertex_library;
    slot.vertex_function = state.vertex_function;
    slot.fragment_library = state.fragment_library;
    slot.fragment_function = state.fragment_function;
}

// Works on the one slot it is given. The objects stay alive in the cache, and because the pointers
// are cleared a repeated call has no effect.
void release_all_shaders_backend(shader_data& slot) {
    release(slot.vertex_function);
    release(slot.vertex_library);
    release(slot.fragment_function);
    release(slot.fragment_library);
}

}  // namespace kwel::system
