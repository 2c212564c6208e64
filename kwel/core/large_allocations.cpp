// malloc settings for programs that allocate and free frame-sized blocks at frame rate.
#include "kwel/core/large_allocations.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "kwel/core/logger.h"

namespace kwel::core {

namespace {

// Freed memory kept before malloc trims its heap: a few 7680x4320 float frames.
constexpr int k_kept_free_bytes = 1 << 30;

// Set once malloc took every setting: the process allocates from glibc's heap, kept as above.
std::atomic<bool> g_heap_kept{false};

}  // namespace

bool keep_large_allocations() {
    // glibc caps the mmap threshold at 32 MiB, below an 8K frame, so mappings are turned off instead.
    // A thread's own arena grows in heaps of at most 64 MiB and maps anything larger afresh on every
    // allocation (the messaging library's I/O thread allocates each received frame), so threads made
    // from now on share the main heap.
    const struct {
        int option;
        int value;
        const char* name;
    } settings[] = {{M_MMAP_MAX, 0, "M_MMAP_MAX"},
                    {M_TRIM_THRESHOLD, k_kept_free_bytes, "M_TRIM_THRESHOLD"},
                    {M_ARENA_MAX, 1, "M_ARENA_MAX"}};
    for (const auto& setting : settings) {
        if (mallopt(setting.option, setting.value) != 1) {
            log()->error("keep_large_allocations: malloc refused {}", setting.name);
            return false;
        }
    }
    g_heap_kept = true;
    return true;
}

void trim_heap(std::size_t kept_bytes) {
    if (g_heap_kept && mallinfo2().fordblks > kept_bytes) malloc_trim(0);
}

bool touch_memory(void* data, std::size_t bytes) {
    auto* const at = static_cast<char*>(data);
    std::size_t written = 0;
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    while (zero >= 0 && written < bytes) {
        const ssize_t n = ::read(zero, at + written, bytes - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const int error = errno;
    if (zero >= 0) ::close(zero);
    std::memset(data, 1, bytes);  // and from this process
    if (written == bytes) return true;
    log()->error("touch_memory: the kernel wrote {} of {} bytes ({})", written, bytes, std::strerror(error));
    return false;
}

void warm_heap(std::size_t bytes, std::size_t count) {
    if (!g_heap_kept) return;  // without the settings the blocks would go back to the system when freed
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        void* block = std::malloc(bytes);
        if (!block) break;
        blocks.push_back(block);
    }
    // A thread per block: first touches run side by side (six 33 MB blocks: 200 ms here, against 760 ms
    // one after another). Without a thread, the block is touched here.
    std::vector<std::thread> touching;
    for (void* block : blocks) {
        try {
            touching.emplace_back([block, bytes] { touch_memory(block, bytes); });
        } catch (const std::system_error&) {
            touch_memory(block, bytes);
        }
    }
    for (std::thread& thread : touching) thread.join();
    for (void* block : blocks) std::free(block);
}

}  // namespace kwel::core
