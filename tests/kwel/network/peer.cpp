// Helpers of the network tests.
#include "peer.h"

#include <thread>

namespace network_test {

// Gives the network tests their surroundings: Python peers started from the source tree and read
// line by line, a polling wait, a captured process logger and a receive pool that can be run dry.
// The pool hands out the first free slot, records a copy of each finalized frame and keeps the
// slot taken until cancel or release_all frees it. One mutex guards its slots, frames and
// counters, so a test can query it while another thread receives.
std::string peer_script(const char* name) {
    return std::string(TINTARA_SOURCE_DIR) + "/tests/kwel/network/py/" + name;
}

std::unique_ptr<test_support::child_process> start_peer(const char* script,
                                                        const std::vector<std::string>& args) {
    std::vector<std::string> argv{test_support::python(), peer_script(script)};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<test_support::child_process>(argv);
}

// Lines that don't start with the prefix are consumed and lost, so read numbers in the order the
// peer prints them. With prefix "port ", the line "port 4242" gives 4242. Text that isn't a number
// makes std::stoi throw.
std::optional<int> read_number(test_support::child_process& child, const std::string& prefix) {
    while (const auto line = child.read_line()) {
        if (line->rfind(prefix, 0) == 0) return std::stoi(line->substr(prefix.size()));
    }
    return std::nullopt;
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The old logger is saved before the swap, so the destructor can put it back.
log_capture::log_capture()
    : stream_(std::make_shared<std::ostringstream>()), previous_(kwel::core::s_logger) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
    sink->set_pattern("%l %v");
    kwel::core::s_logger = std::make_shared<spdlog::logger>("capture", sink);
    kwel::core::s_logger->set_level(spdlog::level::trace);
}

log_capture::~log_capture() {
    kwel::core::s_logger = previous_;
}

std::string log_capture::text() const {
    kwel::core::s_logger->flush();
    return stream_->str();
}

std::vector<uint8_t> pattern(std::size_t size, uint64_t n) {
    std::vector<uint8_t> bytes(size);
    // The sum wraps at 256: byte 254 of frame 3 is 257 % 256 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i + n) % 256);
    return bytes;
}

holding_pool::holding_pool(int slots) : slots_(slots) {}

// On refusal it returns -1 and leaves the output pointers untouched. The pointers lead into the
// slot's own vectors and hold until that slot is requested again.
int holding_pool::request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                          std::size_t aux_bytes, bool) {
    std::lock_guard lock(mutex_);
    ++requests_;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto& slot = slots_[i];
        if (slot.taken) continue;
        slot.taken = true;
        slot.pixels.assign(pixel_bytes, 0);
        slot.audio.assign(aux_bytes, 0);
        *pixels = slot.pixels.data();
        if (aux != nullptr && aux_bytes != 0) *aux = slot.audio.data();
        return static_cast<int>(i);
    }
    ++refusals_;
    return -1;
}

// Copies the bytes, so that a later reuse of the slot can't change a recorded frame. The slot
// isn't freed here.
void holding_pool::finalize(int slot, const kwel::network::image_header& header) {
    std::lock_guard lock(mutex_);
    frame received;
    received.header.copy_from(header);
    received.pixels = slots_.at(slot).pixels;
    received.audio = slots_.at(slot).audio;
    frames_.push_back(std::move(received));
}

void holding_pool::cancel(int slot) {
    std::lock_guard lock(mutex_);
    ++cancels_;
    slots_.at(slot).taken = false;
}

// Frees slots still being filled as well as finalized ones, so call it when no receive is under
// way.
void holding_pool::release_all() {
    std::lock_guard lock(mutex_);
    for (auto& slot : slots_) slot.taken = false;
}

std::vector<holding_pool::frame> holding_pool::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int holding_pool::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int holding_pool::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

int holding_pool::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

}  // namespace network_test
