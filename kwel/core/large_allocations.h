// Keeps freed frame-sized blocks in the process instead of handing them back to the OS after each frame.
#pragma once

#include <cstddef>

namespace kwel::core {

// Makes malloc serve every block from its heap (never from a fresh mapping), keep up to
// k_kept_free_bytes of freed memory and give threads made afterwards the main heap, so that programs
// moving large frames don't page-fault through new memory per frame. Call once at start-up, before threads
// allocate: tintara-tool's publish and subscribe commands and the viewer's main; never from code that runs
// inside another program (the plug-ins), whose allocator is its host's. False (and a log line) if malloc
// refused a setting. The two functions below act only once it has succeeded.
bool keep_large_allocations();

// Gives the free heap back to the system when more than `kept_bytes` of it is free. Nothing happens unless
// the settings above were taken: another allocator (a sanitizer's) stands in for the heap then, and the
// heap it leaves unused is not safe to trim from several threads.
void trim_heap(std::size_t kept_bytes);

// Writes `bytes` at `data` from this process and through the kernel (a read of /dev/zero), so that neither
// the program nor the kernel's copies (a socket's send or receive) meet that memory for the first time
// later: where the kernel maps user memory apart (page-table isolation, some hypervisors), each of the two
// pays for its own first touch, here about 2 ms per MiB. False (and a log line) if the kernel's write failed.
bool touch_memory(void* data, std::size_t bytes);

// Touches `count` blocks of `bytes` (side by side, a thread each) and frees them, so that frames allocated
// afterwards find memory written already instead of page-faulting through new memory (the settings above
// keep the blocks). They are allocated one by one, as frames are, so that they fill what frames will take
// first: holes whose pages were given back, then the top of the heap.
void warm_heap(std::size_t bytes, std::size_t count);

}  // namespace kwel::core
