#pragma once
// Invariant checks of the framework sources. With QN_SDK2_CHECKS=1 a failed condition is
// reported on one line of standard error with its text and the source place, and the
// process stops; with 0 nothing is evaluated.

#include <cstdio>
#include <cstdlib>

#if !defined(QN_SDK2_CHECKS) || !defined(QN_SDK2_VERSION)
#error "the framework is built through one of the qn_sdk2_<version>[_checked] targets"
#endif

#if QN_SDK2_CHECKS
[[noreturn]] inline void QNCheckFailed(const char* condition, const char* place) {
    std::fprintf(stderr, "%s: check failed: %s\n", place, condition);
    std::fflush(stderr);
    std::abort();
}
#define QN_CHECK(condition, place) ((condition) ? (void)0 : QNCheckFailed(#condition, place))
// For checks that name the module and the pin: the condition, then the message made from
// a printf format in parentheses, on the same line.
[[noreturn]] void QNCheckFailedFormat(const char* place, const char* condition, const char* format,
                                      ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
#else
#define QN_CHECK(condition, place) ((void)0)
#endif
