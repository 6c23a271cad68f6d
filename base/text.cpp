/*
 * Implements the text helpers with hand-written loops instead of the C library's locale-dependent
 * routines. The integer readers follow atoi and strtoul but saturate. The float reader wraps
 * std::from_chars and rebuilds strtod's results for overflow and underflow. splitFields cuts a
 * buffer in place by writing terminators into it.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <climits>

bool startsWith(const char* text, const char* prefix) {
  // An empty prefix always matches; a shorter text fails at its terminator, which never equals a
  // non-zero prefix byte.
  while (*prefix) {
    if (*text != *prefix) return false;
    ++text;
    ++prefix;
  }
  return true;
}

int splitFields(char* text, const char* separators, char** fields, int maxFields) {
  int count = 0;
  char* p = text;
  while (count < maxFields) {
    while (*p && std::strchr(separators, *p)) ++p;
    if (!*p) break;
    fields[count++] = p;
    // Stopping here leaves the last field unterminated, so it runs to the end of the text,
    // separators included.
    if (count == maxFields) break;
    while (*p && !std::strchr(separators, *p)) ++p;
    if (!*p) break;
    *p++ = '\0';
  }
  return count;
}

static bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int parseInt(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Digits beyond INT_MAX + 1 are still consumed but no longer added, so long long cannot
    // overflow. INT_MAX + 1 itself is kept, so "-2147483648" reads exactly as INT_MIN.
    if (value <= (long long)INT_MAX + 1) value = value * 10 + (*p - '0');
    ++p;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

int parseUnsigned(const char* text) {
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  bool overflow = false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (uint64_t)(*p - '0');
    // Once the value has passed 32 bits the flag stays set; the 64-bit value may then wrap on very
    // long inputs, but it is no longer used.
    if (value > UINT32_MAX) overflow = true;
    ++p;
  }
  uint32_t result = overflow ? UINT32_MAX : (uint32_t)value;
  // Negation is modulo 2^32, as in strtoul: "-1" gives 4294967295, which the cast returns as -1.
  // An overflowed negative stays at UINT32_MAX.
  if (negative && !overflow) result = 0u - result;
  return (int)result;
}

// For a number too large or too small for a double: whether its decimal magnitude
// is above 1 (then it reads as infinity, as strtod gives) or not (then as 0).
static bool magnitudeAboveOne(const char* p, const char* end) {
  long long magnitude = 0;
  while (p < end && *p == '0') ++p;
  if (p < end && *p >= '1' && *p <= '9') {
    while (p < end && *p >= '0' && *p <= '9') ++magnitude, ++p;
  } else if (p < end && *p == '.') {
    ++p;
    while (p < end && *p == '0') --magnitude, ++p;
  }
  while (p < end && *p != 'e' && *p != 'E') ++p;
  if (p < end) {
    ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long exponent = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      // Exponent digits stop adding up past a billion, so a very long exponent cannot overflow.
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
      ++p;
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude > 0;
}

double parseFloat(const char* text) {
  // from_chars ignores the C runtime's locale, which a library sharing the
  // runtime may change (strtod would then want "," for the decimal point).
  const char* p = text;
  while (isSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // A second sign, as in "+-1", is not a number; from_chars would otherwise accept the '-'.
  if (*p == '+' || *p == '-') return 0.0;
  double value = 0.0;
  std::from_chars_result result = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range)
    value = magnitudeAboveOne(p, result.ptr) ? HUGE_VAL : 0.0;
  else if (result.ec != std::errc())
    return 0.0;
  return negative ? -value : value;
}

std::string toBase36(uint64_t value) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buffer[16];
  int n = 0;
  do {
    // Digits come out least significant first and are reversed below; 2^64 - 1 needs 13 base-36
    // digits, within the 16 places.
    buffer[n++] = digits[value % 36];
    value /= 36;
  } while (value);
  std::string text;
  while (n) text += buffer[--n];
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
