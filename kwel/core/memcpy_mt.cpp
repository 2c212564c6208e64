// Parallel and streaming copies. The block copy aligns the destination first (non-temporal stores need
// 16-byte alignment), loads unaligned, fences its stores and copies the short tail, so no byte is lost.
#include "kwel/core/memcpy_mt.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"

namespace kwel::core {

// Splits a copy into parts by part_offset, runs each part as a std::async task held in g_tp, and
// returns only when all parts are done. memcpy_mt and memcpy_mt_sse2 choose between one copy on
// the calling thread and copy_in_parts, which takes the per-part routine as a function pointer.
// The pool's mutex is held from launch to the last wait, so split copies from different threads
// run one after another.
AsyncPool g_tp("kwel::core::utils");

AsyncPool::~AsyncPool() {
    if (!futures.empty()) log()->error("AsyncPool::~AsyncPool() not empty!");
}

// 10 bytes in 4 parts start at 0, 2, 4 and 6, and index 4 gives 10, so the last part takes the
// remainder. The index test comes first, which also keeps zero parts from dividing.
uint64_t part_offset(uint64_t length, uint32_t parts, uint32_t index) {
    return index >= parts ? length : index * (length / parts);
}

void memcpy_sse2(uint8_t* destination, const uint8_t* source, uint64_t length) {
    // An address 5 past a 16-byte boundary gives a head of 11; an aligned one gives 16 % 16 = 0.
    const uint64_t head =
        std::min<uint64_t>(length, (16 - reinterpret_cast<uintptr_t>(destination) % 16) % 16);
    std::memcpy(destination, source, head);
    destination += head;
    source += head;
    length -= head;

    const uint64_t blocks = length / 128;
    for (uint64_t b = 0; b < blocks; ++b) {
        _mm_prefetch(reinterpret_cast<const char*>(source + 256), _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char*>(source + 320), _MM_HINT_NTA);
        const auto* in = reinterpret_cast<const __m128i*>(source);
        auto* out = reinterpret_cast<__m128i*>(destination);
        const __m128i r0 = _mm_loadu_si128(in + 0), r1 = _mm_loadu_si128(in + 1);
        const __m128i r2 = _mm_loadu_si128(in + 2), r3 = _mm_loadu_si128(in + 3);
        const __m128i r4 = _mm_loadu_si128(in + 4), r5 = _mm_loadu_si128(in + 5);
        const __m128i r6 = _mm_loadu_si128(in + 6), r7 = _mm_loadu_si128(in + 7);
        _mm_stream_si128(out + 0, r0);
        _mm_stream_si128(out + 1, r1);
        _mm_stream_si128(out + 2, r2);
        _mm_stream_si128(out + 3, r3);
        _mm_stream_si128(out + 4, r4);
        _mm_stream_si128(out + 5, r5);
        _mm_stream_si128(out + 6, r6);
        _mm_stream_si128(out + 7, r7);
        source += 128;
        destination += 128;
    }
    _mm_sfence();  // streamed stores become visible before the caller (or a waiting thread) goes on
    // length still counts everything after the head: 289 bytes are 2 blocks and a tail of 33.
    std::memcpy(destination, source, length % 128);
}

void memcpy_movsd(uint8_t* destination, const uint8_t* source, uint64_t length) {
    uint64_t dwords = length / 4;
    uint64_t bytes = length % 4;
    asm volatile("rep movsl" : "+D"(destination), "+S"(source), "+c"(dwords) : : "memory");
    // The first move leaves both pointers just past the last dword, so this one continues there.
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(bytes) : : "memory");
}

namespace {

using copy_fn = void (*)(uint8_t*, const uint8_t*, uint64_t);

// Copies the parts on their own threads through the pool and waits for all of them; the first exception
// of a part is raised after every part has finished.
void copy_in_parts(uint8_t* destination, const uint8_t* source, uint64_t length, uint32_t parts,
                   const char* thread_name, copy_fn copy) {
    std::lock_guard lock(g_tp.mutex);
    std::exception_ptr failure;
    try {
        for (uint32_t i = 0; i < parts; ++i) {
            const uint64_t begin = part_offset(length, parts, i), end = part_offset(length, parts, i + 1);
            // Captured by value, since begin and end change with each turn of the loop while the
            // task runs.
            g_tp.futures.push_back(std::async(std::launch::async, [=] {
                utils::set_thread_name(thread_name);
                copy(destination + begin, source + begin, end - begin);
            }));
        }
    } catch (...) {
        // Parts already launched still use the caller's buffers, so a failed launch must not leave
        // before the waits below.
        failure = std::current_exception();
    }
    for (auto& future : g_tp.futures) {
        try {
            future.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    // get() has used up these futures; left here, they would make the next call's get() throw.
    g_tp.futures.clear();
    if (failure) std::rethrow_exception(failure);
}

// Gives std::memcpy the signature that copy_fn needs.
void plain_copy(uint8_t* destination, const uint8_t* source, uint64_t length) {
    std::memcpy(destination, source, length);
}

}  // namespace

void utils::memcpy_mt(uint8_t* destination, const uint8_t* source, uint64_t length, uint32_t threads) {
    // hardware_concurrency() may return 0 when unknown, hence the minimum of 1.
    const uint32_t t = std::min(threads, std::max(1u, std::thread::hardware_concurrency()));
    if (length <= k_memcpy_mt_serial_limit || t <= 1) {
        std::memcpy(destination, source, length);
        return;
    }
    copy_in_parts(destination, source, length, std::min(t, 4u), "memcpy_mt::worker", plain_copy);
}

void utils::memcpy_mt_sse2(uint8_t* destination, const uint8_t* source, uint64_t length, uint32_t threads) {
    if (threads < 2) {
        memcpy_sse2(destination, source, length);
        return;
    }
    copy_in_parts(destination, source, length, std::min(threads, 4u), "memcpy_mt_sse2::worker", memcpy_sse2);
}

}  // namespace kwel::core
