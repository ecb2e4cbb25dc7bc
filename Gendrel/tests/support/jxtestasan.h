#ifndef JXTESTASAN_H
#define JXTESTASAN_H

// JX_TEST_ASAN in a build with AddressSanitizer: GCC says so by a macro, clang only through __has_feature. A test
// slot must not sit inside the check (moc cannot read it): the slot skips instead.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define JX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(JX_TEST_ASAN)
#define JX_TEST_ASAN 1
#endif

#endif
