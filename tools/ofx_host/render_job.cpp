// tintara-ofxhost render: loads the bundle, connects raw input and output frames on the chosen path, sets the
// preset and renders; later frames follow at 24 frames per second, as in playback.
#include "tools/ofx_host/render_job.h"

#include <chrono>
#include <thread>

#include "kwel/fs/safe_file.h"
#include "qel/common/preset_text.h"
#include "tools/ofx_host/gpu_image_providers.h"
#include "tools/ofx_host/host.h"
#include "tools/ofx_host/plugin_start.h"
#include "tools/ofx_host/report.h"

namespace ofx_host {

namespace {

// Renders one raw picture through the plug-in and writes the result as packed rows. run_render
// picks an image provider and reads and checks the picture and preset before it loads the bundle,
// so bad input is reported without running any plug-in code. It then starts the plug-in, sets the
// preset, connects the Source and Output frames, renders at a steady pace, writes the output and
// unloads. Failures go through fail, which prints one line and yields the exit code. Messages are
// tracked by their index in the host's log, so each step reports just its own.
constexpr auto k_frame_interval = std::chrono::microseconds(1000000 / 24);

// Returns the exit code 1 so that a caller can print and leave in one statement, as in "return
// fail(error)".
int fail(const std::string& what) {
    std::fprintf(stderr, "tintara-ofxhost: %s\n", what.c_str());
    return 1;
}

// An action the plug-in did not accept, with the errors it posted from log entry `from` on.
int fail_action(const host& h, size_t from, const std::string& action, OfxStatus status) {
    return fail(action_failure(action, status, posted_errors(h, from)));
}

// The plug-in's messages from log entry `from` on; after a failed action its errors are left to the
// failure's own line.
void print_messages(const host& h, size_t from, bool failed) {
    // Works on its own copy of the log. When `from` equals the log's size, nothing new was posted
    // and the loop prints nothing.
    const std::vector<message_entry> log = h.messages();
    for (size_t i = from; i < log.size(); ++i) {
        if (failed && (log[i].type == kOfxMessageError || log[i].type == kOfxMessageFatal)) continue;
        std::fprintf(stderr, "tintara-ofxhost: %s %s: %s\n", log[i].kind.c_str(), log[i].type.c_str(),
                     log[i].text.c_str());
    }
}

// Reads a raw picture of exactly `needed` bytes; anything but a regular file of that size is refused
// before a byte is allocated for it.
bool read_raw_bytes(const std::string& file, uint64_t needed, std::string& bytes, std::string& error) {
    // The limit stops a file that is too large; a file that is too short is caught by the size
    // comparison below.
    kwel::fs::read_limits limits;
    limits.max_bytes = needed;
    std::string reason;
    if (!kwel::fs::read_regular_file(file, bytes, limits, &reason)) {
        error =
            "cannot read the input: " + reason + " (the picture needs " + std::to_string(needed) + " bytes)";
        return false;
    }
    // copy_rows takes row after row from these bytes without checking their length, so the size
    // has to be exact by the time this function returns true.
    if (bytes.size() != needed) {
        error = file + " holds " + std::to_string(bytes.size()) + " bytes, the picture needs " +
                std::to_string(needed);
        return false;
    }
    return true;
}

// The text of a preset file when the engine reads it as the plug-in would; a refused text would leave the
// plug-in on its default preset, which is no render of what was asked.
bool read_preset(const std::string& file, std::string& text, std::string& error) {
    // An empty text counts as a failure, so an empty preset never reaches the plug-in.
    std::string reason;
    text = qel::load_preset_file(file, reason);
    if (text.empty()) {
        error = "cannot read the preset: " + reason;
        return false;
    }
    // The parsed stops and settings are thrown away. Only the verdict matters here, and the
    // plug-in is given the text itself.
    std::vector<qel::indicator_data> stops;
    qel::tintara_settings settings;
    if (qel::deserialize(text, stops, settings)) return true;
    error = "--preset " + file +
            " is not a preset text the plug-in reads (\"tintara-tool preset export\" writes one)";
    return false;
}

// The file's rows are packed while the frame's rows may be padded, so the two sides advance by
// different steps. With 1600 packed bytes and a row_bytes of 1616, row 2 is read from offset 3200
// and written at offset 3232; the padding is not touched.
void copy_rows(const std::string& bytes, host_frame& frame) {
    const size_t row = static_cast<size_t>(frame.packed_row_bytes());
    const size_t rows = static_cast<size_t>(std::max(frame.bounds.y2 - frame.bounds.y1, 0));
    for (size_t y = 0; y < rows; ++y)
        std::copy_n(bytes.data() + y * row, row,
                    frame.pixels.data() + y * static_cast<size_t>(frame.row_bytes));
}

}  // namespace

// For an unknown word depth keeps its old value, so the caller must look at the result and not at
// the string.
bool depth_from_word(const std::string& word, std::string& depth) {
    if (word == "float")
        depth = kOfxBitDepthFloat;
    else if (word == "short")
        depth = kOfxBitDepthShort;
    else if (word == "byte")
        depth = kOfxBitDepthByte;
    else
        return false;
    return true;
}

bool components_from_word(const std::string& word, std::string& components) {
    if (word == "rgba")
        components = kOfxImageComponentRGBA;
    else if (word == "rgb")
        components = kOfxImageComponentRGB;
    else if (word == "alpha")
        components = kOfxImageComponentAlpha;
    else
        return false;
    return true;
}

// A GPU provider is constructed first and then asked whether it failed, so one that could not
// start is dropped here and its reason passed on in error. On success error is left alone.
std::shared_ptr<image_provider> provider_for_path(const std::string& path, std::string& error) {
    if (path == "cpu") return std::make_shared<cpu_image_provider>();
    if (path == "opencl") {
        auto provider = std::make_shared<opencl_image_provider>();
        if (provider->failure().empty()) return provider;
        error = provider->failure();
    } else if (path == "metal") {
        auto provider = std::make_shared<metal_image_provider>();
        if (provider->failure().empty()) return provider;
        error = provider->failure();
    } else {
        error = "unknown path " + path;
    }
    return nullptr;
}

// Bytes go into a temporary first, so the frame's pixels are unchanged when the file is refused.
bool read_raw(const std::string& file, host_frame& frame, std::string& error) {
    const uint64_t rows = static_cast<uint64_t>(std::max(frame.bounds.y2 - frame.bounds.y1, 0));
    std::string bytes;
    if (!read_raw_bytes(file, static_cast<uint64_t>(frame.packed_row_bytes()) * rows, bytes, error))
        return false;
    copy_rows(bytes, frame);
    return true;
}

// Drops the row padding, so the output file has the same layout as the input, whatever row_padding
// the job uses.
bool write_raw(const std::string& file, const host_frame& frame, std::string& error) {
    const size_t row = static_cast<size_t>(frame.packed_row_bytes());
    const size_t rows = static_cast<size_t>(std::max(frame.bounds.y2 - frame.bounds.y1, 0));
    std::string bytes;
    bytes.reserve(row * rows);
    for (size_t y = 0; y < rows; ++y)
        bytes.append(
            reinterpret_cast<const char*>(frame.pixels.data()) + y * static_cast<size_t>(frame.row_bytes),
            row);
    return kwel::fs::write_file_atomic(file, bytes, 0644, false, &error);
}

// The instance must already have clips named Source and Output. The picture is read before either
// clip is touched, so a refused file leaves the instance's clips as they were.
bool connect_source(effect& instance, const render_job& job, std::string& error) {
    const OfxRectI bounds{0, 0, job.width, job.height};
    auto source =
        std::make_shared<host_frame>(host_frame::make(bounds, job.depth, job.components, job.row_padding));
    if (!read_raw(job.input, *source, error)) return false;
    instance.find_clip("Source")->set_frame(source);
    instance.find_clip("Output")->set_frame(
        std::make_shared<host_frame>(host_frame::make(bounds, job.depth, job.components, job.row_padding)));
    return true;
}

int run_render(const render_job& job, FILE* out) {
    std::string error;
    host_options options;
    options.name = job.host_name;
    options.images = provider_for_path(job.path, error);
    if (!options.images) return fail("no " + job.path + " path: " + error);

    const OfxRectI bounds{0, 0, job.width, job.height};
    // A frame without pixels, used just to work out the size of a row. Float RGBA at 1920x1080 has
    // 30720 bytes a row and needs 33177600 in all; the product is taken in 64 bits so that large
    // pictures do not overflow an int.
    host_frame shape;
    shape.bounds = bounds;
    shape.depth = job.depth;
    shape.components = job.components;
    const uint64_t needed =
        static_cast<uint64_t>(shape.packed_row_bytes()) * static_cast<uint64_t>(job.height);
    std::string input;
    if (!read_raw_bytes(job.input, needed, input, error)) return fail(error);
    std::string preset_text;
    if (!job.preset.empty() && !read_preset(job.preset, preset_text, error)) return fail(error);
    auto source =
        std::make_shared<host_frame>(host_frame::make(bounds, job.depth, job.components, job.row_padding));
    auto output =
        std::make_shared<host_frame>(host_frame::make(bounds, job.depth, job.components, job.row_padding));
    copy_rows(input, *source);
    // The picture now lives in source, so the packed copy is let go before the plug-in is loaded.
    input = std::string();

    host h(options);
    if (!h.open_bundle(job.bundle, error)) return fail("--bundle " + job.bundle + ": " + error);
    effect* instance = nullptr;
    if (const std::string failure = start_plugin(h, kOfxImageEffectContextFilter, &instance);
        !failure.empty())
        return fail(failure);
    if (!job.preset.empty()) {
        // Taken before the action, so that a failure quotes the errors of this action and none
        // from the start.
        const size_t before = h.messages().size();
        if (OfxStatus s = h.set_param(*instance, "SerializedDataParam", preset_text); !accepted(s))
            return fail_action(h, before, "setting the preset", s);
    }
    instance->find_clip("Source")->set_frame(source);
    instance->find_clip("Output")->set_frame(output);
    size_t messages_seen = h.messages().size();
    // Each deadline is the previous one plus 41666 microseconds, not the end of the last frame
    // plus that. If frame 0 takes 60 ms, frame 1 starts at once and frame 2 still waits for 83.3
    // ms, so one slow frame does not delay the later ones.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < job.frames; ++i) {
        std::this_thread::sleep_until(next);
        next += k_frame_interval;
        const OfxStatus status = h.render(*instance, {static_cast<double>(i), bounds});
        print_messages(h, messages_seen, status != kOfxStatOK);
        // Stricter than accepted(): a reply of kOfxStatReplyDefault also counts as a failure here,
        // since the output would not hold a render.
        if (status != kOfxStatOK)
            return fail_action(h, messages_seen, "rendering frame " + std::to_string(i), status);
        messages_seen = h.messages().size();
    }
    // All frames go into the same output frame, so the file holds the last one.
    if (!write_raw(job.output, *output, error)) return fail(error);
    if (job.path == "cpu")
        std::fprintf(
            stderr,
            "tintara-ofxhost: on the cpu path the plug-in passes frames through unchanged; colour coding "
            "runs on the host's GPU queue (--path opencl or metal)\n");
    std::fprintf(out, "rendered %d frame%s of %dx%d %s %s on the %s path into %s\n", job.frames,
                 job.frames == 1 ? "" : "s", job.width, job.height, job.depth.c_str(), job.components.c_str(),
                 options.images->name(), job.output.c_str());
    // The report is flushed before the plug-in is unloaded, so it is not lost if unloading ends
    // the process. A refused unload still returns 1, although the picture has been written.
    std::fflush(out);
    const size_t before = h.messages().size();
    if (OfxStatus s = h.unload(); !accepted(s)) return fail_action(h, before, "unloading the plug-in", s);
    return 0;
}

}  // namespace ofx_host
