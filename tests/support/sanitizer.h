/* VEXIL_ASAN is defined when the tests are built with AddressSanitizer (gcc or clang), whose
 * shadow memory makes address-space limits and giant allocations behave differently. */
#ifndef VEXIL_TESTS_SANITIZER_H
#define VEXIL_TESTS_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define VEXIL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXIL_ASAN 1
#endif
#endif

/* VEXIL_SHADOW_MEMORY is 1 under AddressSanitizer or ThreadSanitizer: their shadow memory cannot
 * live under an address-space limit at all (a child under RLIMIT_AS fails or hangs), else 0. */
#if defined(VEXIL_ASAN) || defined(__SANITIZE_THREAD__)
#define VEXIL_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VEXIL_SHADOW_MEMORY 1
#endif
#endif
#if !defined(VEXIL_SHADOW_MEMORY)
#define VEXIL_SHADOW_MEMORY 0
#endif

#endif
