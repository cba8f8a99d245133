// Small text and memory routines used across the driver.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace nQX9713K000::nQXAPAL000 {

// Bounded formatting through the kernel layer: characters written, or -1 when the text was cut.
int32_t snPrintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t vsnPrintf(char* buffer, size_t size, const char* format, va_list arguments);

// Digits of value in base (2..36), most significant first, upper case; returns the terminating zero.
char* utoa(char* buffer, uint64_t value, uint32_t base);
// Exactly digitCount digits, leading zeros included; returns the terminating zero.
char* utoaFixed(char* buffer, uint64_t value, uint32_t digitCount, uint32_t base);
// "0x" and digits for base 16, digits for base 10, "<base>#" and digits otherwise.
char* utoaPrefixed(char* buffer, uint64_t value, uint32_t base);
// Parses an unsigned number; see the source for the exact (lenient) rules.
unsigned long strtoul(const char* text, uint32_t base);

void* memMove(void* destination, const void* source, size_t count);
void* memCpy(void* destination, const void* source, size_t count);
void* memSet(void* buffer, int value, size_t count);
int memCmp(const void* a, const void* b, size_t count);
size_t strLen(const char* text);

// Helpers for the driver's own fixed-size texts.
int strCmp(const char* a, const char* b);
// Copies at most size-1 characters and always terminates (size > 0); returns the length copied.
size_t strCopy(char* destination, const char* source, size_t size);

} // namespace nQX9713K000::nQXAPAL000
