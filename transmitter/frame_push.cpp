// The frame push: reads the host's frame, fills the frame header, converts the rows, adds audio, publishes.
#include <atomic>
#include <cstring>
#include <exception>

#include "kwel/core/logger.h"
#include "kwel/network/server_zmq.h"
#include "transmitter/transmit_instance.h"
#include "transmitter/transmit_plugin.h"
#include "transmitter/video_formats.h"

namespace SDK {

namespace {

namespace kn = kwel::network;

// Sends the first frame of each push to the clients of one publisher shared by the process, then
// gives the host's frames back. PushVideo takes push_mutex, runs push_first_frame and disposes the
// frames whatever came of it. push_first_frame checks what the host reports before it touches a
// pixel, and borrows the publisher's buffer only when sizes, timing and audio fit. It then
// converts or copies the rows into that buffer and sends it with the audio. Having no client, or
// no free buffer, counts as success.
constexpr const char* k_publisher_id = "qel_transmit";
constexpr int k_audio_header_log_every = 300;
std::atomic<uint32_t> audioHeaderCounter{0};  // audio headers written by all instances, for the log

// Logs the reason at error level and answers the failure; the caller disposes the frames.
template <typename... Args>
tmResult fail(fmt::format_string<Args...> message, Args&&... args) {
    kwel::core::log()->error(message, std::forward<Args>(args)...);
    return tmResult_Failure;
}

// Creates the publisher on first use, under the lock so that two pushes cannot both create it. The
// reference is used after the lock is released, so the server must outlive any push under way.
kn::server_consumer& publisher() {
    std::lock_guard lock(g_server_mutex);
    if (!m_server.server) {
        m_server.server = std::make_unique<kn::server_zmq>(k_publisher_id, kn::server_zmq_type::ipc,
                                                           kn::server_zmq_client_tracking::tracking_off);
    }
    return *m_server.server;
}

// Host B, G, R, A rows to R, G, B, A rows of `row_length` bytes each.
void copy_rows_swapping_red_blue(const uint8_t* source, std::size_t row_bytes, uint8_t* target,
                                 std::size_t row_length, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* in = source + y * row_bytes;
        uint8_t* out = target + y * row_length;
        for (std::size_t i = 0; i < row_length / 4; ++i) {
            uint32_t pixel;
            // Copying through memcpy puts no alignment demand on the host's rows or on the target.
            std::memcpy(&pixel, in + 4 * i, 4);
            // Alpha and green stay in place while red and blue change ends. On a little-endian
            // machine the bytes 10 20 30 40 (hex) load as 0x40302010 and become 0x40102030, stored
            // as 30 20 10 40.
            pixel = (pixel & 0xFF00FF00u) | ((pixel >> 16) & 0xFFu) | ((pixel & 0xFFu) << 16);
            std::memcpy(out + 4 * i, &pixel, 4);
        }
    }
}

void copy_rows(const uint8_t* source, std::size_t row_bytes, uint8_t* target, std::size_t row_length,
               uint32_t rows) {
    // Rows without padding form one block. Otherwise only row_length bytes of each row are taken
    // and the padding is left behind, so row_bytes must not be smaller than row_length;
    // push_first_frame checks that.
    if (row_bytes == row_length) return (void)std::memcpy(target, source, row_length * rows);
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(target + y * row_length, source + y * row_bytes, row_length);
}

}  // namespace

tmResult TransmitInstance::PushVideo(const tmStdParms*, const tmInstance* instance, const tmPushVideo* push) {
    if (instance == nullptr || push == nullptr || push->inFrames == nullptr || push->inFrameCount == 0) {
        return fail("PushVideo called without a frame.");
    }
    tmResult result = tmResult_Failure;
    {
        // Held for the send only; the scope ends before the frames are disposed.
        std::lock_guard lock(push_mutex);
        // A standard exception becomes a failure code here, so it neither reaches the host nor
        // skips the disposal below.
        try {
            result = push_first_frame(instance, *push);
        } catch (const std::exception& e) {
            result = fail("PushVideo: frame not sent: {}", e.what());
        }
    }
    // The pixels have been copied into the payload by now, so nothing still reads the host's
    // buffer.
    dispose_frames(*push);
    return result;
}

// Goes through all the records although only the first is sent, because the host counts on getting
// each frame back. Records without a frame are passed over.
void TransmitInstance::dispose_frames(const tmPushVideo& push) const {
    for (uint64_t i = 0; i < push.inFrameCount; ++i) {
        if (push.inFrames[i].inFrame != nullptr) suites.ppix->Dispose(push.inFrames[i].inFrame);
    }
}

// Success means sent or deliberately dropped; failure means a check refused the frame. It does not
// dispose anything on any path, since PushVideo does that afterwards.
tmResult TransmitInstance::push_first_frame(const tmInstance* instance, const tmPushVideo& push) {
    const PPixSuite& ppix = *suites.ppix;
    const PPixHand frame = push.inFrames[0].inFrame;
    if (frame == nullptr) return fail("PushVideo: the first frame record holds no frame.");

    // What the host says about the frame.
    prRect bounds{};
    // The starting values here cover a call that writes nothing: a ratio of 1, an invalid format,
    // and empty bounds, which give 0 rows and fail the buffer size check.
    uint32_t aspect_numerator = 1, aspect_denominator = 1;
    PrPixelFormat format = PrPixelFormat_Invalid;
    ppix.GetBounds(frame, &bounds);
    ppix.GetPixelAspectRatio(frame, &aspect_numerator, &aspect_denominator);
    ppix.GetPixelFormat(frame, &format);

    // Each setting is read once, so a single frame is checked, described and converted with the
    // same values.
    const bool use_hdr = m_use_hdr;
    const bool use_10_bit = m_use_10_bit;
    const bool use_ycbcr = m_use_ycbcr;
    // The HDR conversion below reads three 16-bit words per pixel, a layout it can only expect
    // from this format.
    if (use_hdr && format != PrPixelFormat_RGB_444_12u_PQ)
        return fail("HDR requested but pixel format {} unsupported.", static_cast<int32_t>(format));

    char* pixels = nullptr;
    tmResult code = ppix.GetPixels(frame, kPPixAccess_ReadOnly, &pixels);
    // A success code with a null pointer is refused too.
    if (code != tmResult_Success || pixels == nullptr) return fail("Failed to get pixel buffer: {}", code);
    int32_t row_bytes = 0;
    code = ppix.GetRowBytes(frame, &row_bytes);
    // The stride is later cast to an unsigned size, where a negative value would turn into a huge
    // one.
    if (code != tmResult_Success || row_bytes <= 0) return fail("Failed to get row bytes: {}", code);
    // Widened before subtracting, so extreme bounds cannot overflow. Bounds with the bottom above
    // the top give a negative count, which the next check refuses.
    const int64_t frame_rows = static_cast<int64_t>(bounds.bottom) - bounds.top;
    if (frame_rows * row_bytes <= 0) return fail("Invalid frame buffer size: {}", frame_rows * row_bytes);

    // Timing; both values are divisors.
    int64_t sequence_frame_duration = 0;
    suites.sequence_info->GetFrameDuration(instance->inTimelineID, &sequence_frame_duration);
    // A duration the host did not supply is still 0 and stops here, ahead of the divisions.
    if (ticks_per_second <= 0 || sequence_frame_duration <= 0)
        return fail("Invalid timing: {} ticks per second, frame duration {} ticks", ticks_per_second,
                    sequence_frame_duration);
    // Whole division drops the fraction: 254016000000 / 8475667200 gives 29 for a 29.97 sequence,
    // and nearest_fps receives that 29.
    const int64_t whole_rate = ticks_per_second / sequence_frame_duration;
    // A time inside a frame belongs to that frame: at 10160640000 ticks per frame, time
    // 25401600000 is 2.5 frames in and gives 2.
    const int64_t frame_number = push.inTime / sequence_frame_duration;
    const uint16_t frame_width = static_cast<uint16_t>(std::abs(bounds.right - bounds.left));
    const uint16_t frame_height = static_cast<uint16_t>(std::abs(bounds.bottom - bounds.top));
    kwel::core::log()->debug(
        "PushVideo called for time {}, frame size: {} x {}, PAR: {}, pixel format: {}, rowBytes: {}.",
        static_cast<float>(push.inTime / ticks_per_second), frame_width, frame_height,
        aspect_denominator != 0
            ? static_cast<float>(aspect_numerator) / static_cast<float>(aspect_denominator)
            : 0.0f,
        format, row_bytes);

    // The publisher, made by the first frame of the process.
    kn::server_consumer& server = publisher();
    kn::image_header header;
    // Leaves before any buffer is borrowed or pixel converted. The checks above have already run,
    // so a bad frame is reported even with nobody connected.
    if (!server.has_clients()) return tmResult_Success;

    // Frames go out at the negotiated size.
    const video_mode negotiated = mode_snapshot();
    const uint32_t out_width = negotiated.out_width;
    const uint32_t out_height = negotiated.out_height;
    header.width = out_width;
    header.height = out_height;
    // A different size is only logged. Of a 1080-row frame sent at 720 rows, the first 720 go out;
    // frames with too few rows or too short a stride are refused by later checks.
    if (frame_width != out_width || frame_height != out_height) {
        kwel::core::log()->warn("Frame size mismatch: expected {}x{}, got {}x{}", out_width, out_height,
                                frame_width, frame_height);
    }
    if (frame_rows < out_height)  // the host's buffer ends after its own rows
        return fail("Frame has {} rows, fewer than the {} to send", frame_rows, out_height);

    // Rate and format.
    header.fps = nearest_fps(whole_rate);
    header.bytes_per_pixel = 4;
    // The wire format follows the three settings, not the host's pixel format; the host's format
    // decides the row layout further down.
    const wire_format wire = wire_format_for(use_hdr, use_10_bit, use_ycbcr);
    header.pixel_format = wire.pixel_format;
    header.source_pixel_format = wire.pixel_format;
    header.flags = wire.flags;
    header.signal.color_space = wire.color_space;
    header.signal.range = wire.range;

    // Audio description.
    const bool has_audio = instance->inHasAudio != 0;
    int32_t audio_frames = 0;
    if (has_audio) {
        const int32_t channels = instance->inNumChannels;
        // The unsigned comparison catches negative counts as well: -1 becomes 4294967295.
        if (static_cast<uint32_t>(channels) > static_cast<uint32_t>(k_max_audio_channels))
            return fail("Too many audio channels: {} > {}", channels, k_max_audio_channels);
        // Samples per channel for one frame: 10160640000 * 48000 / 254016000000 = 1920 at 25
        // frames per second. At 29.97 it is 1601.6, which the cast below cuts to 1601.
        const float frames = static_cast<float>(negotiated.frame_duration) * instance->inAudioSampleRate /
                             static_cast<float>(ticks_per_second);
        // Written as a negated range so that NaN is refused too, and checked before the cast,
        // which is undefined for values an int32_t cannot hold.
        if (!(frames >= 0.0f && frames <= static_cast<float>(clock->buffer_frames)))
            return fail("Audio frames {} exceeds buffer size {}", frames, clock->buffer_frames);
        audio_frames = static_cast<int32_t>(frames);
        header.freq = 48000;
        header.depth = 32;
        header.channels = channels;
        header.frames = audio_frames;
        // Four bytes per sample over all channels: 2 * 1920 * 4 = 15360.
        header.buf_size = static_cast<int32_t>(channels * audio_frames * 4);
        if (++audioHeaderCounter % k_audio_header_log_every == 0) {
            kwel::core::log()->debug(
                "Audio header: freq={}, channels={}, depth={}, frames={}, buf_size={}, sample_type={}",
                header.freq, header.channels, header.depth, header.frames, header.buf_size,
                instance->inAudioSampleType);
        }
    }

    // The frame number, as a float.
    header.frame_time = static_cast<double>(static_cast<float>(frame_number));

    // Row geometry from the host's format.
    const bool eight_bit_rgb =
        wire.pixel_format == kn::pixel_format::RGB8U && format == PrPixelFormat_BGRA_4444_8u;
    int32_t bytes_per_pixel = -1;
    std::size_t row_length = 0;
    std::size_t total = 0;
    if (format == PrPixelFormat_V210_422_10u) {
        // Six pixels take 16 bytes, and a partly filled group takes a full one: 1920 pixels give
        // 320 groups and 5120 bytes, 1280 give 214 groups and 3424 bytes.
        const std::size_t groups = (out_width + 5) / 6;
        row_length = groups * 16;
        total = out_height * row_length;
        kwel::core::log()->debug("V210 format: {} pixels, {} groups of 6, {} bytes per row", out_width,
                                 groups, row_length);
    } else {
        bytes_per_pixel = GetBytesPerPixel(format);
        row_length = static_cast<std::size_t>(bytes_per_pixel) * out_width;
        total = row_length * out_height;
        // A stride that divides evenly by the width but gives another pixel size overrides the
        // assumed one. With 1920 pixels at an assumed 4 bytes, a stride of 15360 gives 8, and the
        // row length grows from 7680 to 15360, except for 8-bit RGB.
        if (out_width != 0 && row_bytes % out_width == 0 &&
            row_bytes / static_cast<int64_t>(out_width) != bytes_per_pixel) {
            kwel::core::log()->warn("Host bytes-per-pixel {} differs from assumed {}; trusting host stride",
                                    row_bytes / static_cast<int64_t>(out_width), bytes_per_pixel);
            // 8-bit RGB rows keep the header's length; the stride only places them.
            if (!eight_bit_rgb) row_length = static_cast<std::size_t>(row_bytes);
        }
        kwel::core::log()->debug("Pixel format: {}, bytes per pixel: {}", format, bytes_per_pixel);
    }
    // Together with the row count check, this keeps the copies below inside the host's buffer.
    if (static_cast<std::size_t>(row_bytes) < row_length)
        return fail("Row bytes {} smaller than expected {}", row_bytes, row_length);
    kwel::core::log()->debug(
        "Video buffer info: {}x{}, {} bytes/pixel, {} bytes/row (source), {} bytes/row (buffer), {} total "
        "output",
        out_width, out_height, bytes_per_pixel, row_length, row_bytes, total);

    // Payload, written straight into a buffer that the publisher sends as it is. A publisher that takes
    // no more frames for now lends none: this frame is dropped.
    const auto* source = reinterpret_cast<const uint8_t*>(pixels);
    // HDR output is 4 bytes per pixel whatever the source row holds, so 1920 x 1080 needs 8294400
    // bytes. Other formats keep their source row length.
    const std::size_t payload_bytes =
        use_hdr ? std::size_t{out_width} * out_height * 4 : std::size_t{out_height} * row_length;
    kn::frame_buffer payload = server.frame_buffer_for(payload_bytes);
    if (!payload) return tmResult_Success;
    if (use_hdr) {
        const std::size_t row_words = row_length / 2;
        for (uint32_t y = 0; y < out_height; ++y) {
            const auto* row =
                reinterpret_cast<const uint16_t*>(source + static_cast<std::size_t>(y) * row_bytes);
            for (uint32_t x = 0; x < out_width; ++x) {
                // The pixel's third word must lie inside the row. A row of 11520 bytes has 5760
                // words, and pixel 1919 reads up to word 5759, which just fits.
                if (3 * static_cast<std::size_t>(x) + 2 >= row_words)
                    return fail("HDR conversion row overflow at pixel ({}, {})", x, y);
                uint16_t c[3];
                std::memcpy(c, row + 3 * static_cast<std::size_t>(x), sizeof(c));
                // Packs three 10-bit values from the top bit down and sets the two lowest bits.
                // Converted values 1, 2 and 3 give 0x0040200F; a value wider than 10 bits would
                // spill into its neighbour.
                const uint32_t word = static_cast<uint32_t>(convert_12bit_to_10bit(c[0])) << 22 |
                                      static_cast<uint32_t>(convert_12bit_to_10bit(c[1])) << 12 |
                                      static_cast<uint32_t>(convert_12bit_to_10bit(c[2])) << 2 | 3u;
                // The target rows are packed without padding, so the offset uses the output width
                // and not the host's stride.
                std::memcpy(payload.data() + (static_cast<std::size_t>(y) * out_width + x) * 4, &word, 4);
            }
        }
    } else {
        if (static_cast<std::size_t>(row_bytes) != row_length) {
            kwel::core::log()->debug("Row padding detected ({} vs {}), copying line by line", row_bytes,
                                     row_length);
        } else if (!eight_bit_rgb) {
            kwel::core::log()->debug("No row padding detected, sending buffer directly");
        }
        // Only this case reorders bytes; other formats are sent in the host's own order.
        if (eight_bit_rgb) {
            copy_rows_swapping_red_blue(source, static_cast<std::size_t>(row_bytes), payload.data(),
                                        row_length, out_height);
        } else {
            copy_rows(source, static_cast<std::size_t>(row_bytes), payload.data(), row_length, out_height);
        }
    }

    // Audio part and send.
    const uint8_t* audio = nullptr;
    std::size_t audio_bytes = 0;
    if (has_audio) {
        // Reached only once a payload buffer is held, so frames dropped earlier prepare no audio.
        // The samples are left in interleaved_audio, whose size decides how much is sent.
        PrepareAudioData(instance, audio_frames);
        audio_bytes = interleaved_audio.size() * sizeof(float);
        // With no samples the pointer stays null, matching the length of 0.
        if (audio_bytes != 0) audio = reinterpret_cast<const uint8_t*>(interleaved_audio.data());
        if (use_hdr && static_cast<int64_t>(audio_bytes) != header.buf_size)
            kwel::core::log()->error("Audio size mismatch: prepared={} header={}", audio_bytes,
                                     header.buf_size);
    }
    // The payload is moved away and must not be used afterwards. The audio pointer refers to
    // interleaved_audio, which push_mutex keeps another push on this object from refilling during
    // the call.
    server.send_frame(header, std::move(payload), audio, audio_bytes);
    return tmResult_Success;
}

}  // namespace SDK
