// Small text helpers shared by every subsystem: in-place field splitting, number
// reading with the C library's forgiving rules, base 36, Windows-1252 checks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// True when `text` begins with every byte of `prefix` (case-sensitive).
bool startsWith(const char* text, const char* prefix);

// Splits `text` in place at any byte of `separators`: runs of separators count as
// one and leading separators are skipped, so no field is ever empty. Writes at
// most `maxFields` field starts into `fields` and returns how many were found.
// When more fields exist than `maxFields`, the last field keeps the rest of the
// text, separators included.
int splitFields(char* text, const char* separators, char** fields, int maxFields);

// Reads a decimal integer like atoi: leading white space, optional sign, digits;
// stops at the first other byte; no digits give 0. Saturates instead of overflowing.
int parseInt(const char* text);
// Reads an unsigned decimal integer like strtoul and returns its low 32 bits as int
// (so "-1" reads as -1 and "4294967295" as -1, as a 32-bit program sees them).
int parseUnsigned(const char* text);
// Reads a floating-point number like atof ("." as decimal point whatever the locale).
double parseFloat(const char* text);

// Writes `value` in base 36 (digits 0-9 then a-z, most significant first, "0" for zero).
std::string toBase36(uint64_t value);

// True when both texts are equal but for the case of the ASCII letters A-Z (bytes
// above 127 compare as they are, whatever the locale).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// A null text pointer read as an empty text.
inline const char* orEmpty(const char* text) { return text ? text : ""; }
