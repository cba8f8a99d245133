/* Debugger print, bounded formatting and halt. */
#ifndef QXKAL_KAL_DIAG_H
#define QXKAL_KAL_DIAG_H

#include "qxkal/kal_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints one zero-terminated text to the kernel log. */
void nQXKAL100_printToDebugger(const char* text);
/* Formats into buffer (at most size bytes with the terminating zero). Returns the characters
 * written, or -1 when the text did not fit and was cut. */
int32_t nQXKAL100_vsnPrintf(char* buffer, size_t size, const char* format, va_list arguments);
/* Stops the system. Does not return on a real kernel. */
void nQXKAL250_halt(const char* component, const char* file, int32_t line, const char* message);

#ifdef __cplusplus
}
#endif

#endif
