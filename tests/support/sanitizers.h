// Which sanitizer instruments the build: gcc says so with __SANITIZE_ADDRESS__ or __SANITIZE_THREAD__,
// clang with __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TINTARA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINTARA_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TINTARA_ADDRESS_SANITIZER
#define TINTARA_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TINTARA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TINTARA_THREAD_SANITIZER 1
#endif
#endif
#ifndef TINTARA_THREAD_SANITIZER
#define TINTARA_THREAD_SANITIZER 0
#endif
