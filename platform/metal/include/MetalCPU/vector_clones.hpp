// The attribute that gives block paths written with vector types a second build for AVX2.
#pragma once

// The AVX2 build is chosen at load time on processors that have it. Not in sanitizer builds: the load-time
// choice runs before a sanitizer's runtime has started.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TINTARA_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TINTARA_SANITIZED_BUILD 1
#endif
#endif
#if defined(__x86_64__) && !defined(TINTARA_SANITIZED_BUILD)
#define TINTARA_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define TINTARA_VECTOR_CLONES
#endif
