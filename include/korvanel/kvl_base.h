/*
 * Lets one set of declarations serve C and C++ callers, giving exports unmangled names and default
 * visibility.
 */
#ifndef KORVANEL_KVL_BASE_H
#define KORVANEL_KVL_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KVL_EXTERN_C extern "C"
/* Leaves a brace open, so KVL_END_DECLS must follow. */
#define KVL_BEGIN_DECLS extern "C" {
#define KVL_END_DECLS }
#else
#define KVL_EXTERN_C
#define KVL_BEGIN_DECLS
#define KVL_END_DECLS
#endif

/* Marks a function of the exported interface. */
#define KVL_API KVL_EXTERN_C __attribute__((visibility("default")))

#if defined(__GNUC__)
/* Positions count from 1: f(int code, const char *fmt, ...) takes KVL_PRINTF(2, 3). */
#define KVL_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#define KVL_NORETURN __attribute__((noreturn))
#else
#define KVL_PRINTF(fmt_index, first_arg)
#define KVL_NORETURN
#endif

#endif
