// The shader-description record of the sokol graphics library (layout with resource views), as a plain
// record: per stage a function, vertex attributes, uniform blocks, 32 resource views, 12 samplers, 32
// texture-sampler pairs.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Plain C records, with no functions, that together describe one shader. sg_shader_desc is the
// root and embeds the other records by value, directly or through one another, in fixed arrays
// sized by the constants here, so a slot number is an array index and changing a constant changes
// the record's layout. Strings and bytecode are held by pointer, so their memory belongs to
// whoever fills the record.
enum {
    SG_MAX_VERTEX_ATTRIBUTES = 16,
    SG_MAX_UNIFORMBLOCK_BINDSLOTS = 8,
    SG_MAX_UNIFORMBLOCK_MEMBERS = 16,
    SG_MAX_VIEW_BINDSLOTS = 32,
    SG_MAX_SAMPLER_BINDSLOTS = 12,
    SG_MAX_TEXTURE_SAMPLER_PAIRS = 32,
};

// NONE is zero, so a zero-filled entry counts as unused. The last value needs 31 bits and so keeps
// the enum from shrinking below 32 bits.
typedef enum sg_shader_stage {
    SG_SHADERSTAGE_NONE = 0,
    SG_SHADERSTAGE_VERTEX = 1,
    SG_SHADERSTAGE_FRAGMENT = 2,
    SG_SHADERSTAGE_COMPUTE = 3,
    _SG_SHADERSTAGE_FORCE_U32 = 0x7FFFFFFF
} sg_shader_stage;

// A view of memory owned elsewhere; size counts bytes.
typedef struct sg_range {
    const void* ptr;
    size_t size;
} sg_range;

// Source text or bytecode and the entry name of one stage.
typedef struct sg_shader_function {
    const char* source;
    sg_range bytecode;
    const char* entry;
    const char* d3d11_target;
    const char* d3d11_filepath;
} sg_shader_function;

// HLSL splits a semantic into name and index: TEXCOORD1 is hlsl_sem_name "TEXCOORD" with
// hlsl_sem_index 1.
typedef struct sg_shader_vertex_attr {
    int32_t base_type;
    const char* glsl_name;
    const char* hlsl_sem_name;
    uint8_t hlsl_sem_index;
} sg_shader_vertex_attr;

typedef struct sg_glsl_shader_uniform {
    int32_t type;
    uint16_t array_count;
    const char* glsl_name;
} sg_glsl_shader_uniform;

// Each shading language numbers its bindings separately, so one block carries a number per
// backend. GLSL has none here; its members are described one by one in glsl_uniforms.
typedef struct sg_shader_uniform_block {
    sg_shader_stage stage;
    uint32_t size;
    uint8_t hlsl_register_b_n;
    uint8_t msl_buffer_n;
    uint8_t wgsl_group0_binding_n;
    uint8_t spirv_set0_binding_n;
    int32_t layout;
    sg_glsl_shader_uniform glsl_uniforms[SG_MAX_UNIFORMBLOCK_MEMBERS];
} sg_shader_uniform_block;

// The three parts of a resource view; the part whose stage is not NONE is the one in use.
typedef struct sg_shader_texture_view {
    sg_shader_stage stage;
    int32_t image_type;
    int32_t sample_type;
    bool multisampled;
    uint8_t hlsl_register_t_n;
    uint8_t msl_texture_n;
    uint8_t wgsl_group1_binding_n;
    uint8_t spirv_set1_binding_n;
} sg_shader_texture_view;

// HLSL binds a read-only buffer to a t register and a writable one to a u register, so readonly
// decides which of the two numbers counts.
typedef struct sg_shader_storage_buffer_view {
    sg_shader_stage stage;
    bool readonly;
    uint8_t hlsl_register_t_n;
    uint8_t hlsl_register_u_n;
    uint8_t msl_buffer_n;
    uint8_t wgsl_group1_binding_n;
    uint8_t spirv_set1_binding_n;
    uint8_t glsl_binding_n;
} sg_shader_storage_buffer_view;

typedef struct sg_shader_storage_image_view {
    sg_shader_stage stage;
    int32_t image_type;
    int32_t access_format;
    bool writeonly;
    uint8_t hlsl_register_u_n;
    uint8_t msl_texture_n;
    uint8_t wgsl_group1_binding_n;
    uint8_t spirv_set1_binding_n;
    uint8_t glsl_binding_n;
} sg_shader_storage_image_view;

// The parts lie side by side, not in a union, so the unused ones must keep stage NONE.
typedef struct sg_shader_view {
    sg_shader_texture_view texture;
    sg_shader_storage_buffer_view storage_buffer;
    sg_shader_storage_image_view storage_image;
} sg_shader_view;

typedef struct sg_shader_sampler {
    sg_shader_stage stage;
    int32_t sampler_type;
    uint8_t hlsl_register_s_n;
    uint8_t msl_sampler_n;
    uint8_t wgsl_group1_binding_n;
    uint8_t spirv_set1_binding_n;
} sg_shader_sampler;

// The slots index views and samplers of the same description: view_slot 3 with sampler_slot 1
// joins views[3] and samplers[1] under the one combined sampler that GLSL knows as glsl_name.
typedef struct sg_shader_texture_sampler_pair {
    sg_shader_stage stage;
    uint8_t view_slot;
    uint8_t sampler_slot;
    const char* glsl_name;
} sg_shader_texture_sampler_pair;

// Metal takes this size from the dispatch call, not from the shader source, so it has to travel
// with the description.
typedef struct sg_mtl_shader_threads_per_threadgroup {
    int32_t x, y, z;
} sg_mtl_shader_threads_per_threadgroup;

typedef struct sg_shader_desc {
    // Both canaries must stay zero; another value tells the library that the record was not
    // zero-initialised.
    uint32_t _start_canary;
    sg_shader_function vertex_func;
    sg_shader_function fragment_func;
    sg_shader_function compute_func;
    sg_shader_vertex_attr attrs[SG_MAX_VERTEX_ATTRIBUTES];
    sg_shader_uniform_block uniform_blocks[SG_MAX_UNIFORMBLOCK_BINDSLOTS];
    sg_shader_view views[SG_MAX_VIEW_BINDSLOTS];
    sg_shader_sampler samplers[SG_MAX_SAMPLER_BINDSLOTS];
    sg_shader_texture_sampler_pair texture_sampler_pairs[SG_MAX_TEXTURE_SAMPLER_PAIRS];
    sg_mtl_shader_threads_per_threadgroup mtl_threads_per_threadgroup;
    const char* label;
    uint32_t _end_canary;
} sg_shader_desc;

#ifdef __cplusplus
}
#endif
