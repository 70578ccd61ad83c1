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

#endif
