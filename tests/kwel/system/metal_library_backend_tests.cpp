// Tests of the back end's device part: library and function caches, shaders, start, stop and queries.
#include <MetalCPU/registry.hpp>

#include <cstring>

#include "kwel/system/metal/metal_cache.h"
#include "tests/support/backend_fixture.h"

namespace ks = kwel::system;

namespace {

// These texts are no real shader code. They serve as keys under which the table below lists the
// functions of a library.
constexpr const char* k_vertex_source = "vertex stage test source";
constexpr const char* k_fragment_source = "fragment stage test source";
constexpr const char* k_both_source = "both stages test source";
constexpr const char* k_warning_source = "source with a compiler warning";

// An empty body is enough, since these tests create and look up functions but never draw with
// them.
std::shared_ptr<const mtl_cpu::FunctionBody> stage_body() {
    return std::make_shared<mtl_cpu::FunctionBody>();
}

// Ties each source text, or string of bytecode, to the entry points its library offers. The fourth
// entry also carries a compiler message, and the last one gives its length explicitly because it
// stands for bytes, not text.
const mtl_cpu::LibraryRegistration k_registrations[] = {
    {k_vertex_source, {{"main0", MTL::FunctionTypeVertex, stage_body()}}},
    {k_fragment_source, {{"main0", MTL::FunctionTypeFragment, stage_body()}}},
    {k_both_source,
     {{"main0", MTL::FunctionTypeVertex, stage_body()}, {"frag", MTL::FunctionTypeFragment, stage_body()}}},
    {k_warning_source,
     {{"main0", MTL::FunctionTypeVertex, stage_body()}},
     "program_source:1:2: warning: implicit conversion"},
    {std::string("\x01\x02\x03", 3), {{"main0", MTL::FunctionTypeVertex, stage_body()}}},
};

// Describes a shader built from source. The remaining fields are zeroed, so there is no bytecode
// unless a test adds it.
sg_shader_desc source_desc(const char* vs, const char* fs, const char* vs_entry = "main0",
                           const char* fs_entry = "main0") {
    sg_shader_desc d{};
    d.vertex_func.source = vs;
    d.vertex_func.entry = vs_entry;
    d.fragment_func.source = fs;
    d.fragment_func.entry = fs_entry;
    return d;
}

class LibraryCache : public MetalBackend {};

}  // namespace

TEST_F(LibraryCache, SourceKeyLayout) {
    const std::string key = ks::make_mtl_library_key_source("abc", nullptr, 0);
    ASSERT_EQ(key.size(), 38u);
    // The key starts with the tag's length as four little-endian bytes, the 11 characters of the
    // tag and a four-byte 1: 19 bytes. Then come the 8 bytes of the device pointer and 11 more for
    // the length of the source, the source and four zero bytes, 38 in all. The lengths are passed
    // to the strings because the literals contain zero bytes.
    std::string expected("\x0B\0\0\0mtl_lib_src\x01\0\0\0", 19);
    const auto device = reinterpret_cast<uintptr_t>(m_device.get());
    expected.append(reinterpret_cast<const char*>(&device), 8);
    expected.append(std::string("\x03\0\0\0abc\0\0\0\0", 11));
    EXPECT_EQ(key, expected);
    // A missing source and an empty one must not share a cache entry.
    EXPECT_NE(ks::make_mtl_library_key_source(nullptr, nullptr, 0),
              ks::make_mtl_library_key_source("", nullptr, 0));
    // Macros are passed as a flat list of names and values, and the count is that of the strings,
    // so two macros count as 4. The same macros in another order give another key.
    const char* ab[] = {"A", "1", "B", "2"};
    const char* ba[] = {"B", "2", "A", "1"};
    EXPECT_NE(ks::make_mtl_library_key_source("abc", ab, 4), ks::make_mtl_library_key_source("abc", ba, 4));
}

TEST_F(LibraryCache, BytecodeAndFunctionKeys) {
    const char bytes[] = {1, 2, 3};
    const std::string key = ks::make_mtl_library_key_bytecode(bytes, 3);
    EXPECT_EQ(key.size(), 4u + 10 + 4 + 8 + 8 + 3);
    EXPECT_EQ(key.substr(4, 10), "mtl_lib_bc");
    // With a null pointer the stated size of 3 is not used to read anything; just the three
    // content bytes are absent from the key.
    EXPECT_EQ(ks::make_mtl_library_key_bytecode(nullptr, 3).size(), 4u + 10 + 4 + 8 + 8);
    const std::string function = ks::make_mtl_function_key(key, "main0");
    // The function key contains the complete library key, so equal entry names from two libraries
    // stay apart.
    EXPECT_EQ(function, std::string("\x08\0\0\0mtl_func", 12) + key + std::string("\x05\0\0\0main0", 9));
}

TEST_F(LibraryCache, SameSourceSharesOneLibrary) {
    MTL::Library* first = ks::cached_mtl_library_from_source(k_vertex_source, nullptr, nullptr, 0);
    MTL::Library* second = ks::cached_mtl_library_from_source(k_vertex_source, nullptr, nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Each lookup returns a reference that the caller has to release, on top of the one the cache
    // keeps.
    EXPECT_EQ(first->retainCount(), 3u);  // the cache's and the two callers'
    EXPECT_EQ(ks::g_mtl_cache.library_misses, 1u);
    EXPECT_EQ(ks::g_mtl_cache.library_hits, 1u);
    const char* macros[] = {"MODE", "1"};
    // The same source with macros is a different library, so this lookup is a miss.
    MTL::Library* with_macros = ks::cached_mtl_library_from_source(k_vertex_source, nullptr, macros, 2);
    EXPECT_NE(with_macros, first);
    EXPECT_EQ(ks::g_mtl_cache.library_misses, 2u);
    first->release();
    second->release();
    with_macros->release();
}

TEST_F(LibraryCache, ShaderWithOneSourceForBothStagesCompilesOnce) {
    const sg_shader_desc desc = source_desc(k_both_source, k_both_source, "main0", "frag");
    ks::shader_desc shader;
    shader.sg_desc = &desc;
    ks::shader_backend_create_state state;
    // The vertex stage compiles the library and the fragment stage finds it in the cache: one
    // miss, one hit. The two entry names differ, so both function lookups are misses.
    ASSERT_TRUE(ks::create_shader_backend(state, shader, &desc, 0));
    EXPECT_EQ(state.vertex_library, state.fragment_library);
    EXPECT_EQ(ks::g_mtl_cache.library_misses, 1u);
    EXPECT_EQ(ks::g_mtl_cache.library_hits, 1u);
    EXPECT_EQ(ks::g_mtl_cache.function_misses, 2u);
    ks::shader_data slot;
    // The references gathered in the creation state pass to the slot here. Releasing the slot is
    // then enough, and it also clears its pointers.
    ks::init_shader_backend(slot, state);
    EXPECT_STREQ(slot.fragment_function->name()->utf8String(), "frag");
    ks::release_all_shaders_backend(slot);
    EXPECT_EQ(slot.vertex_library, nullptr);
    EXPECT_EQ(slot.fragment_function, nullptr);
}

TEST_F(LibraryCache, TwoShadersShareTheirLibrariesAndFunctions) {
    const sg_shader_desc desc = source_desc(k_vertex_source, k_fragment_source);
    ks::shader_desc shader;
    shader.sg_desc = &desc;
    ks::shader_backend_create_state a, b;
    ASSERT_TRUE(ks::create_shader_backend(a, shader, &desc, 0));
    // The second shader finds both of its functions in the cache, which gives the two hits below.
    ASSERT_TRUE(ks::create_shader_backend(b, shader, &desc, 0));
    EXPECT_EQ(a.vertex_function, b.vertex_function);
    EXPECT_EQ(ks::g_mtl_cache.function_hits, 2u);
    // One reference for the cache and one for each of the two creation states.
    EXPECT_EQ(a.vertex_function->retainCount(), 3u);
    ks::shader_data sa, sb;
    ks::init_shader_backend(sa, a);
    ks::init_shader_backend(sb, b);
    ks::release_all_shaders_backend(sa);
    ks::release_all_shaders_backend(sb);
}

TEST_F(LibraryCache, UnknownSourceIsACompileErrorAndNoShader) {
    const sg_shader_desc desc = source_desc("kernel nobody knows", k_fragment_source);
    ks::shader_desc shader;
    ks::shader_backend_create_state state;
    // The fragment source is valid and is compiled although the vertex source fails.
    EXPECT_FALSE(ks::create_shader_backend(state, shader, &desc, 0));
    EXPECT_TRUE(m_log->contains("error program_source:1:1: error: no implementation is registered"));
    EXPECT_EQ(state.vertex_library, nullptr);
    EXPECT_TRUE(ks::g_mtl_cache.libraries.size() == 1u) << "only the fragment library was made and cached";
}

TEST_F(LibraryCache, MissingEntriesAreReported) {
    // Here both libraries compile, and the error comes from looking up an entry name they do not
    // contain.
    const sg_shader_desc no_vertex = source_desc(k_vertex_source, k_fragment_source, "nope", "main0");
    const sg_shader_desc no_fragment = source_desc(k_vertex_source, k_fragment_source, "main0", "nope");
    ks::shader_desc shader;
    ks::shader_backend_create_state state;
    EXPECT_FALSE(ks::create_shader_backend(state, shader, &no_vertex, 0));
    EXPECT_TRUE(m_log->contains("vertex shader entry function not found"));
    EXPECT_FALSE(ks::create_shader_backend(state, shader, &no_fragment, 0));
    EXPECT_TRUE(m_log->contains("fragment shader entry function not found"));
}

TEST_F(LibraryCache, IncompleteDescriptionsFailSilently) {
    // The fragment stage has neither source nor bytecode, so neither path can complete the shader.
    sg_shader_desc desc = source_desc(k_vertex_source, nullptr);
    const char bytecode[] = {1, 2, 3};
    desc.vertex_func.bytecode = {bytecode, 3};  // bytecode for one stage only: the source path decides
    ks::shader_desc shader;
    ks::shader_backend_create_state state;
    // The failure should leave no message at all, so the test compares the number of log lines
    // before and after.
    const size_t lines = m_log->lines().size();
    EXPECT_FALSE(ks::create_shader_backend(state, shader, &desc, 0));
    EXPECT_EQ(m_log->lines().size(), lines);
}

TEST_F(LibraryCache, BytecodeShadersUseTheBytecodePath) {
    // The same three bytes as in the last entry of the registration table. Both stages use them,
    // so the second library lookup is a hit.
    const char bytecode[] = {1, 2, 3};
    sg_shader_desc desc{};
    desc.vertex_func = {nullptr, {bytecode, 3}, "main0", nullptr, nullptr};
    desc.fragment_func = {nullptr, {bytecode, 3}, "main0", nullptr, nullptr};
    ks::shader_desc shader;
    ks::shader_backend_create_state state;
    ASSERT_TRUE(ks::create_shader_backend(state, shader, &desc, 0));
    EXPECT_EQ(ks::g_mtl_cache.library_hits, 1u);
    ks::shader_data slot;
    ks::init_shader_backend(slot, state);
    ks::release_all_shaders_backend(slot);
}

TEST_F(LibraryCache, CompilerWarningsAreLoggedAsWarnings) {
    // Calls the compiler directly, without the cache, so the library has one owner: this test. A
    // warning must not turn the result into a failure.
    MTL::Library* library = ks::mtl_compile_library(k_warning_source, nullptr);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(m_log->contains("warning program_source:1:2: warning: implicit conversion"));
    library->release();
}

TEST_F(LibraryCache, ReleaseLogsTheRunsCountsAndStartsAgainFromZero) {
    MTL::Library* library = ks::cached_mtl_library_from_source(k_vertex_source, nullptr, nullptr, 0);
    library->release();
    library = ks::cached_mtl_library_from_source(k_vertex_source, nullptr, nullptr, 0);
    // There are now three references: the cache's, the one from the second lookup and this extra
    // one. After the release of the back end two must remain, which shows that the cache gave up
    // exactly its own.
    library->retain();  // watch the cache's reference go
    ks::system_release_backend();
    // The counts have to be written before they are reset, as the checks at the end find them at
    // zero.
    EXPECT_TRUE(
        m_log->contains("Metal backend cache stats: lib hits=1 misses=1, func hits=0 misses=0, "
                        "pipeline hits=0 misses=0"));
    EXPECT_EQ(library->retainCount(), 2u);
    library->release();
    library->release();
    EXPECT_TRUE(ks::g_mtl_cache.libraries.empty());
    EXPECT_EQ(ks::g_mtl_cache.library_hits + ks::g_mtl_cache.library_misses, 0u);
}

TEST_F(LibraryCache, GpuCaptureFailureIsLoggedAndStartUpGoesOn) {
    ks::system_desc desc;
    desc.metal_device = m_device.get();
    desc.command_queue = m_queue.get();
    // The capture cannot start on this device. The start-up must log that and still store the
    // device in the globals.
    desc.gpu_capture = true;
    ks::system_init_backend(desc);
    EXPECT_TRUE(m_log->contains("Failed to start Metal GPU capture: GPU capture is not supported"));
    EXPECT_EQ(ks::get_globals()->device, m_device.get());
}

TEST_F(LibraryCache, RendererAndMemoryQueries) {
    std::vector<std::pair<std::string, std::string>> info;
    ks::info_renderer_backend(info);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0], (std::pair<std::string, std::string>{"Vendor", "Unknown"}));
    EXPECT_EQ(info[1].second, m_device->name()->utf8String());
    EXPECT_EQ(info[2].second, "0x0000000100000A11");
    // Starts from -1, so a query that writes nothing fails the checks.
    double allocated = -1, recommended = -1;
    // One MiB held during the query gives a known lower bound for the allocated memory.
    Ref buffer(m_device->newBuffer(1 << 20, MTL::ResourceStorageModeShared));
    ks::info_gpu_memory_backend(&allocated, &recommended);
    EXPECT_GE(allocated, double(1 << 20));
    EXPECT_GT(recommended, 0.0);

    // Without a device the queries must still fill in all their fields, with "Unknown" and zeros.
    ks::get_globals()->device = nullptr;
    info.clear();
    ks::info_renderer_backend(info);
    EXPECT_EQ(info[0].second, "Unknown");
    EXPECT_EQ(info[1].second, "Unknown");
    EXPECT_EQ(info[2].second, "0x0000000000000000");
    ks::info_gpu_memory_backend(&allocated, &recommended);
    EXPECT_EQ(allocated, 0.0);
    EXPECT_EQ(recommended, 0.0);
    // The second output may be null when the caller wants just the first.
    ks::info_gpu_memory_backend(&allocated, nullptr);
    EXPECT_EQ(allocated, 0.0);
}

TEST(GpuVendor, FirstMatchDecides) {
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("Apple M2 Max"), "Apple");
    // The name matches two vendors, and AMD is tested before Intel.
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("Radeon Pro with Intel inside"), "AMD");
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("Intel Iris"), "Intel");
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("Quadro RTX"), "NVIDIA");
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("Software renderer"), "Unknown");
    // The match is case-sensitive, so the lower-case name is not recognised.
    EXPECT_STREQ(ks::gpu_vendor_from_device_name("apple"), "Unknown");
    EXPECT_STREQ(ks::gpu_vendor_from_device_name(nullptr), "Unknown");
}

TEST_F(LibraryCache, FrameCallbacksAreFiledUnderTheCurrentCommandBuffer) {
    m_render->on_frame_complete([] {});  // no frame yet: filed under the null buffer
    MTL::CommandBuffer* frame = m_queue->commandBuffer();
    // The test sets the current command buffer itself, in place of a running frame. Callbacks
    // registered from here on are filed under it.
    m_render->command_buffer = frame;
    int order = 0;
    // Each callback appends a digit, so running in order of registration gives 12 and the reverse
    // would give 21.
    m_render->on_frame_complete([&order] { order = order * 10 + 1; });
    m_render->on_frame_complete([&order] { order = order * 10 + 2; });
    ASSERT_EQ(m_render->frame_callbacks.count(nullptr), 1u);
    ASSERT_EQ(m_render->frame_callbacks[frame].size(), 2u);
    // The callbacks are run by hand here; the command buffer is never committed.
    for (auto& callback : m_render->frame_callbacks[frame]) callback();
    EXPECT_EQ(order, 12);
    // Once the task manager has been stopped, a new callback is dropped and the list for this
    // buffer keeps its two entries.
    m_tasks.stop();
    m_render->on_frame_complete([] {});
    EXPECT_EQ(m_render->frame_callbacks[frame].size(), 2u) << "a stopping task manager takes no callbacks";
    // Clears the pointer so that the renderer does not go into the teardown with this test's
    // buffer as its current one.
    m_render->command_buffer = nullptr;
}
