// tintara-tool runtime-smoke: starts the runtime headless, runs frames of upload, convert pass (optionally
// the LUT pass of a .cube loaded on a worker) and download through the transfer threads, checks every
// downloaded frame against a CPU reference, and releases the runtime.
#include <unistd.h>
#include <Metal/Metal.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "kwel/fs/fs.h"
#include "kwel/system/headless_runtime.h"
#include "kwel/system/memory_pool.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"
#include "kwel/system/texture_transfers.h"

namespace {

using namespace kwel::system;
using tt = texture_transfers;

constexpr const char* k_usage = "runtime-smoke [--frames N] [--lut FILE.cube] [--size WxH]";

struct options {
    int frames = 120;
    int width = 256, height = 144;
    std::string lut;
};

// Frame-dependent RGBA8 test pattern.
std::vector<uint8_t> test_pattern(int w, int h, int frame) {
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = &p[(size_t(y) * w + x) * 4];
            // The casts wrap modulo 256, so x = 100 in frame 0 gives 300 - 256 = 44. Each channel
            // moves with the frame number by its own step, so a neighbouring frame delivered by
            // mistake shows up as mismatches.
            px[0] = uint8_t(x * 3 + frame * 7);
            px[1] = uint8_t(y * 5 + frame * 3);
            px[2] = uint8_t((x ^ y) + frame * 11);
            px[3] = 255;
        }
    return p;
}

// The tetrahedral LUT look-up of the LUT pass, on the LUT's RGBA float data (colour taken blue, green, red).
void tetrahedral(const float* lut, int n, const float c[3], float o[3]) {
    const int n1 = n - 1;
    // Index 0 is blue, 1 green and 2 red from here on, the reverse of the input colour, to match
    // the order of the table's axes.
    const float s[3] = {std::clamp(c[2], 0.0f, 1.0f) * n1, std::clamp(c[1], 0.0f, 1.0f) * n1,
                        std::clamp(c[0], 0.0f, 1.0f) * n1};
    int i0[3], i1[3];
    float f[3];
    for (int k = 0; k < 3; ++k) {
        i0[k] = static_cast<int>(std::floor(s[k]));
        // Keeps the upper neighbour inside the table. With 17 points a channel of 1.0 gives 16, so
        // both neighbours are 16 and the fraction is 0; 0.52 gives 8.32, so neighbours 8 and 9
        // with fraction 0.32.
        i1[k] = std::min(i0[k] + 1, n1);
        f[k] = s[k] - static_cast<float>(i0[k]);
    }
    // Red varies fastest and blue slowest; the factor 4 steps over RGBA floats.
    auto at = [&](int b, int g, int r) { return lut + ((size_t(b) * n + g) * n + r) * 4; };
    // All six cases share the lowest and the highest corner of the cell; a and b are the two
    // corners between them on the path that steps along the axis with the largest fraction first.
    const float *c000 = at(i0[0], i0[1], i0[2]), *c111 = at(i1[0], i1[1], i1[2]), *a, *b;
    float wa, wb, w0, w1;
    const float fx = f[0], fy = f[1], fz = f[2];
    // The weights are differences of the sorted fractions and add up to 1. With fx = 0.7, fy = 0.4
    // and fz = 0.1 they are 0.3, 0.3, 0.3 and 0.1, and the path steps blue, green, red. For equal
    // fractions the corner in question weighs 0, so the branch taken does not matter.
    if (fx > fy) {
        if (fy > fz) {
            w0 = 1 - fx, wa = fx - fy, wb = fy - fz, w1 = fz, a = at(i1[0], i0[1], i0[2]),
            b = at(i1[0], i1[1], i0[2]);
        } else if (fx > fz) {
            w0 = 1 - fx, wa = fx - fz, wb = fz - fy, w1 = fy, a = at(i1[0], i0[1], i0[2]),
            b = at(i1[0], i0[1], i1[2]);
        } else {
            w0 = 1 - fz, wa = fz - fx, wb = fx - fy, w1 = fy, a = at(i0[0], i0[1], i1[2]),
            b = at(i1[0], i0[1], i1[2]);
        }
    } else {
        // The mirrored cases, where green is at least blue. With fx = 0.1, fy = 0.4 and fz = 0.7
        // the path steps red, green, blue, again with weights 0.3, 0.3, 0.3 and 0.1.
        if (fz > fy) {
            w0 = 1 - fz, wa = fz - fy, wb = fy - fx, w1 = fx, a = at(i0[0], i0[1], i1[2]),
            b = at(i0[0], i1[1], i1[2]);
        } else if (fz > fx) {
            w0 = 1 - fy, wa = fy - fz, wb = fz - fx, w1 = fx, a = at(i0[0], i1[1], i0[2]),
            b = at(i0[0], i1[1], i1[2]);
        } else {
            w0 = 1 - fy, wa = fy - fx, wb = fx - fz, w1 = fz, a = at(i0[0], i1[1], i0[2]),
            b = at(i1[0], i1[1], i0[2]);
        }
    }
    // Only the three colour channels are mixed; the caller sets alpha itself.
    for (int k = 0; k < 3; ++k) o[k] = w0 * c000[k] + wa * a[k] + wb * b[k] + w1 * c111[k];
}

uint8_t unorm8(float v) {
    // Rounds to nearest like a store to an 8-bit normalized target: 0.5 gives 127.5 and so 128.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// The expected output: the pattern flipped vertically, then through the LUT when one was applied.
std::vector<uint8_t> expected_frame(const std::vector<uint8_t>& in, int w, int h, const float* lut,
                                    int lut_size) {
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Reads from the opposite row to match flip_y of the convert pass: at height 144
            // output row 0 takes input row 143.
            const uint8_t* s = &in[(size_t(h - 1 - y) * w + x) * 4];
            uint8_t* d = &out[(size_t(y) * w + x) * 4];
            // Without a LUT the bytes are copied untouched, which is why the caller can compare
            // with tolerance 0.
            if (!lut) {
                std::memcpy(d, s, 4);
                continue;
            }
            const float c[3] = {s[0] / 255.0f, s[1] / 255.0f, s[2] / 255.0f};
            float o[3];
            tetrahedral(lut, lut_size, c, o);
            d[0] = unorm8(o[0]), d[1] = unorm8(o[1]), d[2] = unorm8(o[2]), d[3] = 255;
        }
    return out;
}

// Pixels that differ by more than the tolerance in any channel.
int count_mismatches(const uint8_t* got, const std::vector<uint8_t>& want, int tolerance) {
    int bad = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
        for (size_t k = 0; k < 4; ++k) {
            // Both bytes are widened to int first, so that the difference can be negative. The
            // break then counts a pixel once however many channels are off. got must hold as many
            // bytes as want, which the caller checks beforehand.
            if (std::abs(int(got[i + k]) - int(want[i + k])) > tolerance) {
                ++bad;
                break;
            }
        }
    }
    return bad;
}

// Each call takes a texture from the pool that has to be released again; here the download's
// completion does that.
texture pooled_target(int w, int h) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.pixel_format = texture::RGBA8Unorm;
    d.render_target = true;
    d.double_buffered = false;
    d.pooled = true;
    d.label = "runtime-smoke target";
    return texture_pool::ptr->get_texture_async(d);
}

struct smoke_state {
    // Atomic because the upload's completion may run on the upload thread while the main thread
    // reads the count; the plain counters are changed only in the download completion, which is
    // asked to run on the main thread.
    std::atomic<int> uploads{0};
    int downloads = 0;  // main thread
    int mismatches = 0;
    int refused = 0;
};

bool parse(const tool::arguments& args, options& o, int& status) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // One test refuses both unknown names and a known name without a value, so args[++i] below
        // stays in range.
        if (i + 1 >= args.size() || (a != "--frames" && a != "--lut" && a != "--size")) {
            status = tool::usage_error("runtime-smoke: unknown or incomplete option \"" + a + "\"");
            return false;
        }
        const std::string& v = args[++i];
        if (a == "--frames") {
            const auto n = tool::parse_integer(v);
            if (!n || *n < 1 || *n > 100000) {
                status = tool::bad_value("--frames", "a number 1..100000", v);
                return false;
            }
            o.frames = int(*n);
        } else if (a == "--lut") {
            o.lut = v;
        } else {
            const auto x = v.find('x');
            // Text without an x leaves both numbers empty and ends in the same message as a bad
            // number. For 256x144 the parts are 256 and 144.
            const auto w = x == std::string::npos ? std::nullopt : tool::parse_integer(v.substr(0, x));
            const auto h = x == std::string::npos ? std::nullopt : tool::parse_integer(v.substr(x + 1));
            if (!w || !h || *w < 1 || *h < 1 || *w > 8192 || *h > 8192) {
                status = tool::bad_value("--size", "WxH with W and H 1..8192", v);
                return false;
            }
            o.width = int(*w), o.height = int(*h);
        }
    }
    return true;
}

int run_runtime_smoke(const tool::arguments& args) {
    options o;
    int status = 0;
    if (!parse(args, o, status)) return status;
    // The process id keeps runs at the same time from sharing a log file.
    const std::string log_path = kwel::fs::combine(
        kwel::fs::get_temp_dir(), "tintara-runtime-smoke-" + std::to_string(::getpid()) + ".log");
    system_desc desc;
    desc.log_path = log_path.c_str();
    // Held in an optional so that it can be destroyed before the end of the function, where the
    // device's memory is then checked.
    std::optional<headless_runtime> rt(std::in_place, desc);
    if (!rt->ok()) {
        std::fprintf(stderr, "tintara-tool: runtime-smoke: the runtime did not start (no Metal device)\n");
        return 1;
    }
    init_deferred();  // a second deferred start changes nothing
    // An own reference keeps the device usable after the runtime is gone; the release after the
    // memory check balances it.
    MTL::Device* device = rt->device()->retain();
    resource_system& registry = *resource_system::ptr;
    // The runtime may hold textures of its own, so the final check compares with this count
    // instead of with zero.
    const std::size_t baseline_textures = registry.texture_table().in_use().size();

    lut lut_handle;
    if (!o.lut.empty()) {
        lut_desc d;
        d.path = o.lut;
        // The load runs beside the frames, so the first frames may be drawn before the LUT is
        // ready.
        d.async = true;
        d.create_texture = true;
        d.type = lut_desc::lut_3d;
        lut_handle = registry.new_lut(d);
    }
    smoke_state state;
    const int w = o.width, h = o.height;
    for (int frame = 0; frame < o.frames; ++frame) {
        // Upload through the upload thread; the pattern stays alive until its completion ran.
        auto pixels = std::make_shared<std::vector<uint8_t>>(test_pattern(w, h, frame));
        std::atomic<uint32_t> uploaded{0};
        tt::texture_upload_desc u;
        u.desc.width = w;
        u.desc.height = h;
        u.desc.pixel_format = texture::RGBA8Unorm;
        u.desc.data = pixels->data();
        u.desc.data_size = pixels->size();
        u.desc.label = "runtime-smoke frame";
        // The count is raised before the id is stored, so once the main thread sees the id, this
        // upload is already counted.
        u.on_complete = [&](tt::texture_upload_result r) {
            ++state.uploads;
            uploaded = r.texture.id;
        };
        // Frames are run until the upload is accepted, and then until its id arrives; 0 means not
        // finished. A wait that gives up ends the loop, and the totals at the end then fail the
        // run.
        if (!rt->frame_until([&] { return tt::upload(u); }) ||
            !rt->frame_until([&] { return uploaded != 0; }))
            break;
        const texture source{uploaded.load()};

        // The frame's passes into pooled targets that the download's completion gives back.
        const bool lut_applied = !lut_handle.is_null() && registry.lut_ready(lut_handle);
        // The command buffer and other autoreleased Metal objects of this frame go when the pool
        // is drained, instead of piling up over the run.
        NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
        render_system::ptr->command_buffer = rt->queue()->commandBuffer();
        const texture converted = pooled_target(w, h);
        convert_pass_desc c;
        c.source = source;
        c.destination = converted;
        c.flip_y = true;
        render_system::ptr->convert_pass(c);
        texture result = converted, graded;
        // The pass is encoded even while the LUT is still loading. The reference is then just the
        // flipped pattern, so the pass is expected to hand the picture on unchanged.
        if (!lut_handle.is_null()) {
            graded = pooled_target(w, h);
            render_lut_pass_desc l;
            l.lut = lut_handle;
            l.source = converted;
            l.destination = graded;
            render_system::ptr->render_lut_pass(l);
            result = graded;
        }
        // The drawing is committed before the download of its result is requested, and the pointer
        // is cleared so that nothing more is encoded into the committed buffer.
        render_system::ptr->command_buffer->commit();
        render_system::ptr->command_buffer = nullptr;
        pool->drain();

        const lut_data* lut_slot =
            lut_applied ? &registry.lut_table().at(handle_index(lut_handle.id)) : nullptr;
        // Shared ownership, because the download may complete several iterations later, when this
        // frame's locals are gone.
        auto expected = std::make_shared<std::vector<uint8_t>>(expected_frame(
            *pixels, w, h, lut_slot ? lut_slot->data : nullptr, lut_slot ? int(lut_slot->size) : 0));
        tt::texture_download_desc d;
        d.texture = result;
        d.on_main_thread = true;
        // Everything belonging to the frame is captured by value; only state is a reference, and
        // it outlives the loop.
        d.on_complete = [&state, expected, source, converted, graded,
                         lut_applied](tt::texture_download_result r) {
            ++state.downloads;
            if (r.pixels.size != expected->size()) {
                // A wrong size makes the pixels incomparable, so the whole frame counts as bad:
                // 36864 pixels at 256 by 144.
                state.mismatches += int(expected->size() / 4);
            } else {
                // One step of difference is allowed after the LUT, where float rounding on the two
                // sides may differ; the plain flip must match exactly.
                state.mismatches += count_mismatches(static_cast<const uint8_t*>(r.pixels.ptr), *expected,
                                                     lut_applied ? 1 : 0);
            }
            // The receiver owns the downloaded memory and gives it back to the pool here, after
            // the comparison has read it.
            if (r.pixels.ptr) memory_pool::ptr->free(r.pixels);
            for (texture t : {source, converted, graded}) resource_system::ptr->release(t);
        };
        if (!rt->frame_until([&] { return tt::download(d); })) break;
        rt->end_frame();
    }
    // Downloads may still be on their way after the last frame. If the loop ended early the count
    // cannot reach the total, so drained is false.
    const bool drained = rt->frame_until([&] { return state.downloads == o.frames; });
    // A slow load is still given its time: the LUT counts as ready once it reaches its final state.
    if (!lut_handle.is_null()) {
        const lut_data& slot = registry.lut_table().at(handle_index(lut_handle.id));
        rt->frame_until([&] { return slot.state >= lut_data::ready; });
    }
    // Asked again after the wait, because a final state may also be a failed load.
    const bool lut_ready = !lut_handle.is_null() && registry.lut_ready(lut_handle);
    registry.release(lut_handle);
    // The LUT is released first, more frames run, and then the texture pool is emptied; the live
    // objects are counted only after all three, or objects still being let go would look like
    // leaks.
    for (int i = 0; i < 4; ++i) rt->end_frame();
    texture_pool::ptr->release();
    const bool no_live_textures = registry.texture_table().in_use().size() == baseline_textures &&
                                  registry.lut_table().in_use().empty();
    // The table counts are read before the runtime goes and the device total after it, so that
    // memory the runtime itself held does not count.
    rt.reset();
    const bool no_gpu_memory = device->currentAllocatedSize() == 0;
    device->release();
    // The word none covers both a run without --lut and a load that failed; the message on stderr
    // tells them apart.
    std::printf("frames=%d uploads=%d downloads=%d mismatches=%d lut=%s\n", o.frames, state.uploads.load(),
                state.downloads, state.mismatches, lut_ready ? "ready" : "none");
    if (!drained) std::fprintf(stderr, "tintara-tool: runtime-smoke: frames did not complete in time\n");
    if (!no_live_textures || !no_gpu_memory)
        std::fprintf(stderr, "tintara-tool: runtime-smoke: objects left alive after the frames\n");
    if (!o.lut.empty() && !lut_ready)
        std::fprintf(stderr, "tintara-tool: runtime-smoke: the LUT did not load\n");
    // Counts are compared as well as pixels, since a run that delivered no frames would also have
    // 0 mismatches.
    const bool ok = drained && state.uploads == o.frames && state.downloads == o.frames &&
                    state.mismatches == 0 && no_live_textures && no_gpu_memory &&
                    (o.lut.empty() || lut_ready);
    if (ok) {
        // The log is kept only for a failed run, whose message names it.
        kwel::fs::remove(log_path);
    } else {
        std::fprintf(stderr, "tintara-tool: runtime-smoke: the runtime's log is %s\n", log_path.c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace

TINTARA_TOOL_COMMAND(runtime_smoke, "runtime-smoke", k_usage, run_runtime_smoke, [] {
    return std::string(
        "Runs headless frames of upload, convert (and LUT) passes and download through the runtime and "
        "checks\n"
        "each against a CPU reference.\n"
        "  --frames N          1..100000 (default 120)\n"
        "  --lut FILE.cube     adds the LUT pass of that .cube file, loaded on a worker\n"
        "  --size WxH          W and H 1..8192 (default 256x144)\n");
});
