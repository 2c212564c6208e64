// The test editor's suites, frames, threaded work and clock, with recording and fault injection.
#include "host.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>

namespace transmit_host {

namespace {

// Plays the editor for a loaded transmit plug-in and records what the plug-in does. The suite
// tables hold plain functions without a host argument, so these reach the live object through
// g_current, act out a fault if one is set, and otherwise read or change that host. A caller loads
// the library, calls its entry with the function table, then pushes frames or starts the clock.
// mutex_ guards the counters, frames, faults and work entries, and is not held while plug-in code
// is called.
host* g_current = nullptr;

const char* k_basic_suite = "basic-suite";

// The five suites by name, with the operation name that makes their acquisition fail.
struct suite_entry {
    const char* name;
    int32_t version;
    const char* operation;
    const void* table;
};

tmResult acquire_suite(const char* name, int32_t version, const void** suite) {
    return host::current().acquire_suite(name, version, suite);
}
tmResult release_suite(const char* name, int32_t version) {
    return host::current().release_suite(name, version);
}
tmBasicSuite g_basic_suite{&acquire_suite, &release_suite};

tmBasicSuite* get_basic_suite() {
    // A fault gives null whatever its kind, as this function has no result code to return.
    return host::current().fault(k_basic_suite) ? nullptr : &g_basic_suite;
}

tmResult ppix_dispose(PPixHand frame) {
    return host::current().dispose_frame(frame);
}

tmResult ppix_get_pixels(PPixHand frame, int32_t, char** pixels) {
    host& h = host::current();
    // A frame that is unknown or already disposed is refused before the fault is looked up.
    host_frame* found = h.find_frame(frame);
    if (found == nullptr || pixels == nullptr) return tmResult_Failure;
    if (auto kind = h.fault("get-pixels")) {
        // The other kind reports success with a null pointer, so the result code alone does not
        // tell the caller that there are pixels.
        if (*kind == fault_kind::code) return tmResult_Failure;
        *pixels = nullptr;
        return tmResult_Success;
    }
    *pixels = reinterpret_cast<char*>(found->pixels.get());
    return tmResult_Success;
}

tmResult ppix_get_bounds(PPixHand frame, prRect* bounds) {
    host& h = host::current();
    host_frame* found = h.find_frame(frame);
    if (found == nullptr || bounds == nullptr || h.fault("get-bounds")) return tmResult_Failure;
    *bounds = found->bounds;
    return tmResult_Success;
}

tmResult ppix_get_row_bytes(PPixHand frame, int32_t* row_bytes) {
    host& h = host::current();
    host_frame* found = h.find_frame(frame);
    if (found == nullptr || row_bytes == nullptr) return tmResult_Failure;
    // The other kind succeeds with a row size of 0, which a caller that divides or steps by it has
    // to catch.
    if (auto kind = h.fault("get-row-bytes")) {
        if (*kind == fault_kind::code) return tmResult_Failure;
        *row_bytes = 0;
        return tmResult_Success;
    }
    *row_bytes = found->row_bytes;
    return tmResult_Success;
}

tmResult ppix_get_pixel_aspect(PPixHand frame, uint32_t* numerator, uint32_t* denominator) {
    host& h = host::current();
    if (h.find_frame(frame) == nullptr || h.fault("get-pixel-aspect")) return tmResult_Failure;
    *numerator = 1;
    *denominator = 1;
    return tmResult_Success;
}

tmResult ppix_get_pixel_format(PPixHand frame, PrPixelFormat* format) {
    host& h = host::current();
    host_frame* found = h.find_frame(frame);
    if (found == nullptr || h.fault("get-pixel-format")) return tmResult_Failure;
    *format = found->format;
    return tmResult_Success;
}

const PPixSuite g_ppix_suite{&ppix_dispose,       &ppix_get_pixels,       &ppix_get_bounds,
                             &ppix_get_row_bytes, &ppix_get_pixel_aspect, &ppix_get_pixel_format};

tmResult next_audio_buffer(int32_t play_id, float**, float** out, uint32_t frames) {
    return host::current().next_audio_buffer(play_id, out, frames);
}
// The first three entries are null; the pull of the next buffer is the one that can be called.
const PlaymodAudioSuite g_audio_suite{{nullptr, nullptr, nullptr}, &next_audio_buffer};

// Height comes before width: a 1920 x 1080 sequence gives {0, 0, 1080, 1920}. The members take 16
// bits, so sizes must stay within 32767.
tmResult get_frame_rect(int32_t, prRect* rect) {
    host& h = host::current();
    if (rect == nullptr || h.fault("frame-rect")) return tmResult_Failure;
    *rect = {0, 0, static_cast<int16_t>(h.sequence_height()), static_cast<int16_t>(h.sequence_width())};
    return tmResult_Success;
}

tmResult get_frame_duration(int32_t, int64_t* ticks) {
    host& h = host::current();
    if (ticks == nullptr) return tmResult_Failure;
    if (auto kind = h.fault("frame-duration")) {
        if (*kind == fault_kind::code) return tmResult_Failure;
        *ticks = 0;
        return tmResult_Success;
    }
    *ticks = h.frame_duration();
    return tmResult_Success;
}
const SequenceInfoSuite g_sequence_info_suite{&get_frame_rect, nullptr, &get_frame_duration};

tmResult register_work(tmThreadedWorkCallback callback, void* context,
                       tmThreadedWorkRegistration* registration) {
    return host::current().register_work(callback, context, registration);
}
tmResult queue_work(tmThreadedWorkRegistration registration, int32_t instance_id) {
    return host::current().queue_work(registration, instance_id);
}
tmResult unregister_work(tmThreadedWorkRegistration registration) {
    return host::current().unregister_work(registration);
}
const ThreadedWorkSuite g_threaded_work_suite{&register_work, &queue_work, &unregister_work};

tmResult get_ticks_per_second(int64_t* ticks) {
    host& h = host::current();
    if (ticks == nullptr) return tmResult_Failure;
    if (auto kind = h.fault("ticks-per-second")) {
        if (*kind == fault_kind::code) return tmResult_Failure;
        *ticks = 0;
        return tmResult_Success;
    }
    *ticks = k_ticks_per_second;
    return tmResult_Success;
}
const TimeSuite g_time_suite{&get_ticks_per_second};

// The tables are shared between hosts; what differs from host to host is reached through
// host::current() at the time of the call.
const std::vector<suite_entry>& suites() {
    static const std::vector<suite_entry> entries = {
        {kPlaymodAudioSuiteName, kPlaymodAudioSuiteVersion, "acquire-audio", &g_audio_suite},
        {kPPixSuiteName, kPPixSuiteVersion, "acquire-ppix", &g_ppix_suite},
        {kSequenceInfoSuiteName, kSequenceInfoSuiteVersion, "acquire-sequence-info", &g_sequence_info_suite},
        {kThreadedWorkSuiteName, kThreadedWorkSuiteVersion, "acquire-threaded-work", &g_threaded_work_suite},
        {kTimeSuiteName, kTimeSuiteVersion, "acquire-time", &g_time_suite},
    };
    return entries;
}

// The context is recorded and not used to find the host, so a call with a wrong one is still
// counted and shows up in clock_contexts.
void host_clock_callback(void* context, int64_t elapsed_ticks) {
    host::current().clock_callback(context, elapsed_ticks);
}

}  // namespace

// The kinds each operation can act out; set_fault does not check against this table. Where code
// alone is listed, the function fails for whatever kind is set, as get-bounds does.
const std::map<std::string, std::set<fault_kind>>& fault_operations() {
    using enum fault_kind;
    static const std::map<std::string, std::set<fault_kind>> operations = {
        {"basic-suite", {null}},
        {"acquire-audio", {code, null}},
        {"acquire-ppix", {code, null}},
        {"acquire-sequence-info", {code, null}},
        {"acquire-threaded-work", {code, null}},
        {"acquire-time", {code, null}},
        {"get-pixels", {code, null}},
        {"get-row-bytes", {code, zero}},
        {"get-bounds", {code}},
        {"get-pixel-format", {code}},
        {"get-pixel-aspect", {code}},
        {"frame-rect", {code}},
        {"frame-duration", {code, zero}},
        {"ticks-per-second", {code, zero}},
        {"audio-buffer", {code}},
        {"register-work", {code, null}},
        {"queue-work", {code}},
    };
    return operations;
}

std::optional<fault_kind> parse_fault_kind(const std::string& text) {
    if (text == "code") return fault_kind::code;
    if (text == "null") return fault_kind::null;
    if (text == "zero") return fault_kind::zero;
    return std::nullopt;
}

// Hosts nest: the previous one is remembered here and put back by the destructor, so they must be
// destroyed in reverse order of creation.
host::host() : previous_(g_current) {
    g_current = this;
    // Bytes that nobody writes keep 0xAB and can be told from a written zero.
    std::memset(&plugin_info_, 0xAB, sizeof(plugin_info_));
    // From here a chain of pointers leads from std_parms_ to the basic suite. It points into this
    // object, which must therefore stay at its address.
    utility_.getBasicSuite = &get_basic_suite;
    host_suites_.utilFuncs = &utility_;
    std_parms_.piSuites = &host_suites_;
    instance_.inInstanceID = 7;
    instance_.inTimelineID = 11;
    instance_.inPlayID = 13;
    set_sequence(sequence_width_, sequence_height_, frame_duration_);
    set_audio(0, 48000.0f);
}

host::~host() {
    std::vector<std::thread> threads;
    {
        // The threads are moved out under the lock but joined without it, because a finishing
        // worker needs mutex_ to lower work_running.
        std::lock_guard lock(mutex_);
        threads.swap(work_threads_);
    }
    for (auto& thread : threads) thread.join();
    // Unloaded after the joins, since a worker may still be running the library's code. g_current
    // comes last, because such a worker may call the suites too.
    if (library_ != nullptr) dlclose(library_);
    g_current = previous_;
}

// Needs a live host: g_current is null before the first one is built.
host& host::current() {
    return *g_current;
}

namespace {

// The shared object of `path`: the path itself, or for a bundle folder NAME.bundle the
// Contents/Linux-x86-64/NAME.so inside it.
std::string plugin_binary(const std::string& path) {
    namespace fs = std::filesystem;
    // The error_code form does not throw; a path that does not exist is returned unchanged, and
    // load reports it.
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return path;
    const fs::path dir = fs::path(path).lexically_normal();
    // "out/Name.bundle/" ends in a separator and has no filename, so its parent "out/Name.bundle"
    // is taken; the stem then leads to Contents/Linux-x86-64/Name.so in that folder.
    const fs::path folder = dir.has_filename() ? dir : dir.parent_path();
    return (folder / "Contents" / "Linux-x86-64" / (folder.stem().string() + ".so")).string();
}

}  // namespace

bool host::load(const std::string& path, std::string& error) {
    const std::string binary = plugin_binary(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(binary, ec)) {
        error = binary == path ? path + " is not a plug-in file or bundle folder"
                               : path + " holds no Contents/Linux-x86-64/" +
                                     std::filesystem::path(binary).filename().string();
        return false;
    }
    // RTLD_NOW resolves the symbols here, so a missing function fails the load and not some later
    // call. RTLD_LOCAL keeps the plug-in's symbols away from libraries loaded after it.
    library_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* reason = dlerror();
        error = binary + " does not load" + (reason ? std::string(" (") + reason + ")" : std::string());
        return false;
    }
    entry_ = reinterpret_cast<xTransmitEntryFunc>(dlsym(library_, xTransmitEntryName));
    // The library stays open on this failure, and the destructor closes it.
    if (entry_ == nullptr) {
        error = binary + " is not a transmit plug-in (it has no " + xTransmitEntryName + ")";
        return false;
    }
    return true;
}

// Hands over table_, through which push and start_clock call the plug-in, so load must have
// succeeded before this call and this call must come before those two.
tmResult host::call_entry(int32_t load_flag) {
    return entry_(1, load_flag, nullptr, &table_);
}

// The values are kept twice: the host's own fields answer the sequence suite, and instance_
// carries them into plug-in calls. inVideoFrameRate receives the duration of a frame, not frames
// per second.
void host::set_sequence(int32_t width, int32_t height, int64_t frame_duration) {
    sequence_width_ = width;
    sequence_height_ = height;
    frame_duration_ = frame_duration;
    instance_.inVideoWidth = width;
    instance_.inVideoHeight = height;
    instance_.inVideoFrameRate = frame_duration;
}

void host::set_audio(int32_t channels, float sample_rate) {
    instance_.inHasAudio = channels > 0;
    instance_.inNumChannels = channels;
    instance_.inAudioSampleRate = sample_rate;
    instance_.inAudioSampleType = 1;
}

// A second fault for the same operation replaces the first, and a fault stays in force for later
// calls until clear_faults.
void host::set_fault(const std::string& operation, fault_kind kind) {
    std::lock_guard lock(mutex_);
    faults_[operation] = kind;
}

void host::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Takes mutex_ itself, so a caller must not hold it; that is why the host's methods ask for their
// fault before they lock.
std::optional<fault_kind> host::fault(std::string_view operation) const {
    std::lock_guard lock(mutex_);
    const auto found = faults_.find(operation);
    if (found == faults_.end()) return std::nullopt;
    return found->second;
}

host_frame& host::make_frame(int32_t width, int32_t height, int32_t row_bytes, uint64_t n,
                             PrPixelFormat format) {
    auto frame = std::make_unique<host_frame>();
    frame->bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    frame->row_bytes = row_bytes;
    frame->format = format;
    // Both factors are widened first, so the product is not computed in 32 bits.
    const std::size_t size = static_cast<std::size_t>(height) * static_cast<std::size_t>(row_bytes);
    frame->pixels.reset(new uint8_t[size]);
    // Bytes the pattern does not reach keep 0xEE: with width 2 and row_bytes 12, each row has 8
    // pattern bytes and 4 of padding.
    std::memset(frame->pixels.get(), 0xEE, size);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = frame->pixels.get() + static_cast<std::size_t>(y) * row_bytes;
        // The second condition stops at the last whole pixel when row_bytes is smaller than 4 *
        // width.
        for (int32_t x = 0; x < width && (x + 1) * 4 <= row_bytes; ++x) {
            // n shifts this byte, so neighbouring values of n give different pictures. The cast
            // wraps: x = 254 with n = 3 gives 1.
            row[4 * x + 0] = static_cast<uint8_t>(x + n);
            row[4 * x + 1] = static_cast<uint8_t>(y);
            row[4 * x + 2] = static_cast<uint8_t>(x + y);
            row[4 * x + 3] = 255;
        }
    }
    std::lock_guard lock(mutex_);
    frame->id = next_frame_id_++;
    // Taken before the move, which leaves frame empty. The object's address doubles as its handle
    // and holds until release_frames erases the entry.
    host_frame& result = *frame;
    frames_[reinterpret_cast<PPixHand>(frame.get())] = std::move(frame);
    return result;
}

// Gives up the frames whatever the plug-in answers, so the caller must not use them after this
// returns.
tmResult host::push(const std::vector<host_frame*>& frames, int64_t ticks) {
    std::vector<tmLabeledFrame> records(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        records[i].inFrame = reinterpret_cast<PPixHand>(frames[i]);
    tmPushVideo push{};
    push.inTime = ticks;
    // Points into records, which ends with this function, so the list is valid just for the length
    // of the call.
    push.inFrames = records.data();
    push.inFrameCount = records.size();
    {
        // Locked in a scope of its own: the plug-in may call the suites during PushVideo, and
        // those lock mutex_ again.
        std::lock_guard lock(mutex_);
        ++counts_.pushes;
    }
    const tmResult result = table_.PushVideo(&std_parms_, &instance_, &push);
    release_frames(frames);
    return result;
}

void host::release_frames(const std::vector<host_frame*>& frames) {
    std::lock_guard lock(mutex_);
    for (host_frame* frame : frames) {
        const auto found = frames_.find(reinterpret_cast<PPixHand>(frame));
        // Pointers that are no longer held are skipped, so a frame listed twice is counted and
        // freed once.
        if (found == frames_.end()) continue;
        if (found->second->disposes == 0) ++undisposed_;
        frames_.erase(found);
    }
}

tmResult host::start_clock(int32_t play_mode, void* context) {
    tmPlaybackClock clock{};
    clock.inClockCallback = &host_clock_callback;
    // Without a context the host's own address is passed, which gives the entries of
    // clock_contexts a known value to be compared with.
    clock.inCallbackContext = context != nullptr ? context : this;
    clock.inStartTime = 0;
    clock.inPlayMode = play_mode;
    return table_.StartPlaybackClock(&std_parms_, &instance_, &clock);
}

bool host::wait_for_clock_ticks(int64_t ticks, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Compares the sum over all clock callbacks, so ticks is a total and not an amount from now
    // on. False means that the deadline came first.
    return changed_.wait_until(lock, deadline, [&] { return counts_.elapsed_ticks >= ticks; });
}

bool host::wait_for_work_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_.work_running == 0; });
}

void host::note_instance_disposed() {
    std::lock_guard lock(mutex_);
    instance_disposed_ = true;
}

host_counts host::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

std::vector<std::chrono::steady_clock::time_point> host::clock_callback_times() const {
    std::lock_guard lock(mutex_);
    return callback_times_;
}

std::vector<void*> host::clock_contexts() const {
    std::lock_guard lock(mutex_);
    return callback_contexts_;
}

std::vector<std::string> host::suite_log() const {
    std::lock_guard lock(mutex_);
    return suite_log_;
}

int host::unreleased_suites() const {
    std::lock_guard lock(mutex_);
    int held = 0;
    // Two acquires and one release of the same name leave 1.
    for (const auto& [name, count] : held_suites_) held += count;
    return held;
}

tmResult host::acquire_suite(const char* name, int32_t version, const void** suite) {
    if (name == nullptr || suite == nullptr) return tmResult_Failure;
    for (const suite_entry& entry : suites()) {
        // A known name with another version also ends in the unknown case below.
        if (std::strcmp(entry.name, name) != 0 || entry.version != version) continue;
        const auto kind = fault(entry.operation);
        std::lock_guard lock(mutex_);
        suite_log_.push_back(std::string("acquire ") + name + " " + std::to_string(version));
        // A refused acquire is logged but not held. A null one reports success and counts as held,
        // so it still needs a release.
        if (kind == fault_kind::code) return tmResult_Failure;
        *suite = kind == fault_kind::null ? nullptr : entry.table;
        ++held_suites_[name];
        return tmResult_Success;
    }
    std::lock_guard lock(mutex_);
    suite_log_.push_back(std::string("acquire unknown ") + name + " " + std::to_string(version));
    return tmResult_Failure;
}

tmResult host::release_suite(const char* name, int32_t version) {
    std::lock_guard lock(mutex_);
    suite_log_.push_back(std::string("release ") + name + " " + std::to_string(version));
    // Holds are counted by name, and the version just goes into the log. A name not seen before
    // starts at 0 and is refused, so the count does not drop below 0.
    int& held = held_suites_[name];
    if (held == 0) return tmResult_Failure;
    --held;
    return tmResult_Success;
}

host_frame* host::find_frame(PPixHand frame) {
    std::lock_guard lock(mutex_);
    const auto found = frames_.find(frame);
    // A disposed frame stays in frames_ until release_frames but is treated as unknown, so a suite
    // call after the dispose gets a failure code and no freed memory is touched.
    if (found == frames_.end() || found->second->disposes != 0) return nullptr;
    return found->second.get();
}

tmResult host::dispose_frame(PPixHand frame) {
    std::lock_guard lock(mutex_);
    const auto found = frames_.find(frame);
    // A second dispose is counted as bad and leaves disposes at 1, so release_frames can read that
    // field as a yes or no.
    if (found == frames_.end() || found->second->disposes != 0) {
        ++counts_.bad_disposes;
        return tmResult_Failure;
    }
    ++found->second->disposes;
    ++counts_.disposes;
    return tmResult_Success;
}

tmResult host::next_audio_buffer(int32_t, float** out, uint32_t frames) {
    // Asked before the position moves, so a failed pull leaves no gap in the tone.
    if (fault("audio-buffer")) return tmResult_Failure;
    std::unique_lock lock(mutex_);
    const uint64_t start = audio_position_;
    // Reserves the samples under the lock, and the tone is computed after unlocking. Each pull
    // starts where the one before ended, so the wave runs on without a jump.
    audio_position_ += frames;
    ++counts_.audio_pulls;
    const int channels = instance_.inNumChannels;
    const double rate = instance_.inAudioSampleRate;
    lock.unlock();
    // A 1 kHz tone, channel k at amplitude (k + 1) / 64.
    for (int k = 0; k < channels; ++k) {
        const double amplitude = (k + 1) / 64.0;
        for (uint32_t i = 0; i < frames; ++i) {
            // At 48000 Hz sample 12 is a quarter period (1000 * 12 / 48000 = 0.25), so channel 0
            // peaks there at 1/64 and channel 1 at 2/64.
            out[k][i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                                static_cast<double>(start + i) / rate));
        }
    }
    return tmResult_Success;
}

tmResult host::register_work(tmThreadedWorkCallback callback, void* context,
                             tmThreadedWorkRegistration* registration) {
    if (registration == nullptr) return tmResult_Failure;
    if (auto kind = fault("register-work")) {
        if (*kind == fault_kind::code) return tmResult_Failure;
        *registration = nullptr;
        return tmResult_Success;
    }
    std::lock_guard lock(mutex_);
    // The handle is a number and not an address. Entries stay in works_ after unregister_work, so
    // an old handle is still found and then refused.
    const uint64_t id = ++next_work_;
    works_[id] = work{callback, context, true};
    ++counts_.work_registered;
    *registration = reinterpret_cast<tmThreadedWorkRegistration>(id);
    return tmResult_Success;
}

tmResult host::queue_work(tmThreadedWorkRegistration registration, int32_t instance_id) {
    if (fault("queue-work")) return tmResult_Failure;
    std::lock_guard lock(mutex_);
    const auto found = works_.find(reinterpret_cast<uint64_t>(registration));
    if (found == works_.end() || !found->second.registered) return tmResult_Failure;
    ++counts_.work_queued;
    // Copied so that the thread does not read works_, which other calls may change meanwhile.
    const work job = found->second;
    ++counts_.work_running;  // counted from the queue, so a wait for idle cannot miss a starting run
    counts_.max_work_running = std::max(counts_.max_work_running, counts_.work_running);
    work_threads_.emplace_back([this, job, instance_id] {
        // Runs without mutex_, so the callback can use the suites. Each queued run has a thread of
        // its own, so runs may overlap.
        job.callback(job.context, instance_id, 0);
        std::lock_guard done(mutex_);
        --counts_.work_running;
        changed_.notify_all();
    });
    return tmResult_Success;
}

tmResult host::unregister_work(tmThreadedWorkRegistration registration) {
    std::lock_guard lock(mutex_);
    const auto found = works_.find(reinterpret_cast<uint64_t>(registration));
    if (found == works_.end() || !found->second.registered) return tmResult_Failure;
    found->second.registered = false;  // like an editor, a run in progress is not waited for
    ++counts_.work_unregistered;
    return tmResult_Success;
}

void host::clock_callback(void* context, int64_t elapsed_ticks) {
    std::lock_guard lock(mutex_);
    ++counts_.clock_callbacks;
    if (instance_disposed_) ++counts_.callbacks_after_dispose;
    // Added before the notify, so wait_for_clock_ticks sees the new total when it wakes.
    counts_.elapsed_ticks += elapsed_ticks;
    callback_times_.push_back(std::chrono::steady_clock::now());
    callback_contexts_.push_back(context);
    changed_.notify_all();
}

}  // namespace transmit_host
