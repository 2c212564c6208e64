// Fuzzes what a host tells the transmit plug-in about a sequence and its frames: sizes, row bytes, pixel
// format, audio, timing, the number of frame records and failing host operations.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

// Turns the input bytes into a made-up host session and drives the plug-in through it: the entry
// call, Startup, CreateInstance, QueryVideoMode, a push of up to three frames, DisposeInstance and
// Shutdown. Sequence, audio and faults are set between the entry call and Startup, so Startup
// already meets them. A failed Startup ends the run; a failed CreateInstance goes straight on to
// Shutdown.
extern "C" tmResult xTransmitEntry(int32_t, int32_t, void*, tmCallbackTable*);

namespace {

// Reads fixed-size values from the input, zeros once it runs out.
struct reader {
    const uint8_t* data;
    std::size_t size;
    template <typename T>
    T next() {
        T value{};
        // A value cut off by the end of the input keeps the bytes there are and zeros after them:
        // an int64_t with 3 bytes left gets 3 bytes and 5 zeros.
        const std::size_t n = std::min(sizeof(T), size);
        if (n == 0) return value;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

const PrPixelFormat k_formats[] = {PrPixelFormat_BGRA_4444_8u,   PrPixelFormat_VUYA_4444_8u,
                                   PrPixelFormat_RGB_444_10u,    PrPixelFormat_V210_422_10u,
                                   PrPixelFormat_RGB_444_12u_PQ, PrPixelFormat_BGRA_4444_32f,
                                   PrPixelFormat_Invalid};
const char* k_faults[] = {"get-pixels", "get-row-bytes",  "get-bounds",      "get-pixel-format",
                          "frame-rect", "frame-duration", "ticks-per-second"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The plug-in writes its log into the product folder of HOME: keep it out of the user's.
    static const bool home_set = [] {
        // mkdtemp writes the final name into this array, so it must be writable.
        static char home[] = "/tmp/tintara_transmit_fuzz_XXXXXX";
        return mkdtemp(home) != nullptr && setenv("HOME", home, 1) == 0;
    }();
    (void)home_set;
    // The order of the reads is the input layout, 34 bytes in all; a new read in the middle shifts
    // the meaning of saved inputs.
    reader in{data, size};
    // Signed and unclamped, so zero and negative sequence sizes occur.
    const int32_t sequence_width = in.next<int16_t>();
    const int32_t sequence_height = in.next<int16_t>();
    const int32_t frame_width = in.next<uint16_t>() % 2049;
    const int32_t frame_height = in.next<uint16_t>() % 2049;
    // Chosen apart from the frame width, so a row may be too short for its pixels.
    const int32_t row_bytes = in.next<uint16_t>() % 16385;
    const PrPixelFormat format = k_formats[in.next<uint8_t>() % std::size(k_formats)];
    const int32_t channels = in.next<int8_t>();
    const float sample_rate = in.next<float>();
    const int64_t frame_duration = in.next<int64_t>();
    const int records = in.next<uint8_t>() % 4;
    const uint8_t faults = in.next<uint8_t>();
    const int64_t time = in.next<int64_t>();

    transmit_host::host editor;
    editor.use_entry(&xTransmitEntry);
    editor.call_entry();
    editor.set_sequence(sequence_width, sequence_height, frame_duration);
    editor.set_audio(channels, sample_rate);
    // Bit i turns on fault i, with kind zero for even and code for odd indexes: 6 sets
    // get-row-bytes to code and get-bounds to zero.
    for (std::size_t i = 0; i < std::size(k_faults); ++i) {
        if (faults & (1u << i))
            editor.set_fault(k_faults[i],
                             i % 2 ? transmit_host::fault_kind::code : transmit_host::fault_kind::zero);
    }
    tmCallbackTable& table = editor.table();
    if (table.Startup(&editor.std_parms(), &editor.plugin_info()) != 0) return 0;
    if (table.CreateInstance(&editor.std_parms(), &editor.instance()) == 0) {
        tmVideoMode mode{};
        table.QueryVideoMode(&editor.std_parms(), &editor.instance(), 0, &mode);
        std::vector<transmit_host::host_frame*> frames;
        for (int i = 0; i < records; ++i)
            frames.push_back(&editor.make_frame(frame_width, frame_height, row_bytes, i, format));
        editor.push(frames, time);
        table.DisposeInstance(&editor.std_parms(), &editor.instance());
    }
    table.Shutdown(&editor.std_parms());
    return 0;
}
