/*
 * Tests the byte-string helpers from base/text.h: prefix check, ASCII case-insensitive comparison,
 * in-place splitting into fields, parsing of signed, unsigned and floating-point numbers, and
 * base-36 formatting. Most tests run a table of labelled cases under SCOPED_TRACE, so a failure
 * names its row. The cases pin down the edges callers rely on: saturation instead of wraparound,
 * an empty or absent number reading as 0, and a decimal point the C locale cannot change.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct StartsWithCase {
  const char* label;
  const char* text;
  const char* prefix;
  bool expected;
};

// Bytes are compared as they are, so case and high bytes must match exactly; an empty prefix
// matches any text.
TEST(TextTest, StartsWith) {
  const StartsWithCase cases[] = {
      {"exact", "say", "say", true},
      {"prefix", "say hello", "say ", true},
      {"empty prefix", "anything", "", true},
      {"empty text", "", "a", false},
      {"text shorter than prefix", "sa", "say", false},
      {"case matters", "Say hello", "say", false},
      {"differs in the middle", "sax", "say", false},
      {"high bytes compared as bytes", "\xe9t\xe9", "\xe9t", true},
  };
  for (const StartsWithCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(startsWith(c.text, c.prefix), c.expected);
  }
}

// Only ASCII letters fold: "@" and "`" differ by the same bit as upper- and lower-case letters, so
// folding by that bit alone would wrongly equate them.
TEST(TextTest, EqualsIgnoringCase) {
  struct Case {
    const char* label;
    const char* a;
    const char* b;
    bool expected;
  } cases[] = {
      {"same", "menubounds", "menubounds", true},
      {"ASCII case differs", "MenuBounds", "menuBOUNDS", true},
      {"different length", "ding", "dings", false},
      {"different letter", "ding", "dong", false},
      {"empty", "", "", true},
      {"accented letters compare as bytes", "\xe9t\xe9", "\xc9T\xc9", false},
      {"non-letters are not folded", "@", "`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.expected);
  }
}

struct SplitCase {
  const char* label;
  const char* text;
  const char* separators;
  int maxFields;
  std::vector<std::string> expected;
};

// Runs of separators count as one and produce no empty fields. Once maxFields is reached, the last
// field keeps the rest of the text, separators included; a maxFields of 0 finds nothing.
TEST(TextTest, SplitFields) {
  const SplitCase cases[] = {
      {"plain", "a,b,c", ",", 10, {"a", "b", "c"}},
      {"run of separators is one", "a,,,b", ",", 10, {"a", "b"}},
      {"leading and trailing separators", ",,a,b,,", ",", 10, {"a", "b"}},
      {"only separators", ",,,", ",", 10, {}},
      {"empty text", "", ",", 10, {}},
      {"several separator bytes", "a b\tc", " \t", 10, {"a", "b", "c"}},
      {"last field keeps the rest", "a,b,c,,d", ",", 2, {"a", "b,c,,d"}},
      {"exactly max fields", "a,b", ",", 2, {"a", "b"}},
      {"last field keeps trailing separators", "a,b,", ",", 2, {"a", "b,"}},
      {"one field", "abc", ",", 1, {"abc"}},
      {"zero max", "a,b", ",", 0, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.label);
    // splitFields writes terminators into its input, so it gets a writable copy that includes the
    // final '\0'.
    std::vector<char> buffer(c.text, c.text + std::strlen(c.text) + 1);
    char* fields[16];
    // Every slot starts as the same marker pointer, so the check after the loop catches a write
    // past the fields counted.
    for (char*& f : fields) f = reinterpret_cast<char*>(0xcc);
    int count = splitFields(buffer.data(), c.separators, fields, c.maxFields);
    ASSERT_EQ(count, (int)c.expected.size());
    for (int i = 0; i < count; ++i) {
      // Fields point into the buffer itself; nothing is copied.
      EXPECT_GE(fields[i], buffer.data());
      EXPECT_LT(fields[i], buffer.data() + buffer.size());
      EXPECT_EQ(std::string(fields[i]), c.expected[i]) << "field " << i;
    }
    EXPECT_EQ(fields[count], reinterpret_cast<char*>(0xcc)) << "wrote past the fields found";
  }
}

// In "ab,,cd" the first comma becomes '\0', ending "ab", and the second field starts at index 4,
// past the whole run of commas.
TEST(TextTest, SplitFieldsWorksInPlace) {
  char text[] = "ab,,cd";
  char* fields[4];
  ASSERT_EQ(splitFields(text, ",", fields, 4), 2);
  EXPECT_EQ(fields[0], text);
  EXPECT_EQ(fields[1], text + 4);
  EXPECT_EQ(text[2], '\0');
}

struct IntCase {
  const char* label;
  const char* text;
  int expected;
};

// Leading white space comes first, then at most one sign directly before the digits; reading stops
// at the first non-digit. Values past the int range saturate to INT32_MAX or INT32_MIN instead of
// wrapping, however long the digit string.
TEST(TextTest, ParseInt) {
  const IntCase cases[] = {
      {"plain", "42", 42},
      {"negative", "-17", -17},
      {"plus sign", "+8", 8},
      {"leading white space", " \t\r\n12", 12},
      {"stops at other byte", "12abc", 12},
      {"stops at space", "3 4", 3},
      {"no digits", "abc", 0},
      {"empty", "", 0},
      {"sign alone", "-", 0},
      {"two signs", "--5", 0},
      {"space after sign", "- 5", 0},
      {"line end after number", "7\r\n", 7},
      {"largest", "2147483647", 2147483647},
      {"smallest", "-2147483648", INT32_MIN},
      {"saturates high", "2147483648", INT32_MAX},
      {"saturates low", "-2147483649", INT32_MIN},
      {"very long saturates", "99999999999999999999999999", INT32_MAX},
      {"leading zeros", "0007", 7},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseInt(c.text), c.expected);
  }
}

// The value is read as a 32-bit unsigned number and returned as int. A minus sign wraps, so
// "-4294967295" gives 2^32 - 4294967295 = 1, while any magnitude above 32 bits gives all ones
// (-1), whatever the sign.
TEST(TextTest, ParseUnsigned) {
  const IntCase cases[] = {
      {"plain", "3", 3},
      {"white space and plus", "  +12abc", 12},
      {"no digits", "x", 0},
      {"empty", "", 0},
      {"minus one wraps", "-1", -1},
      {"minus zero", "-0", 0},
      {"largest 32-bit", "4294967295", -1},
      {"above 32 bits saturates", "4294967296", -1},
      {"negative of largest", "-4294967295", 1},
      {"negative beyond 32 bits saturates", "-4294967296", -1},
      {"very long saturates", "123456789012345678901234567890", -1},
      {"2^31 reads as negative int", "2147483648", INT32_MIN},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseUnsigned(c.text), c.expected);
  }
}

struct FloatCase {
  const char* label;
  const char* text;
  double expected;
};

// Only '.' is a decimal point, and an exponent without digits is ignored ("2e" reads 2); overflow
// gives ±HUGE_VAL and underflow gives 0.
TEST(TextTest, ParseFloat) {
  const FloatCase cases[] = {
      {"plain", "0.5", 0.5},
      {"integer", "3", 3.0},
      {"no integer part", ".25", 0.25},
      {"no fraction digits", "2.", 2.0},
      {"negative", "-1.5", -1.5},
      {"plus sign", "+0.75", 0.75},
      {"leading white space", " \t0.125", 0.125},
      {"exponent", "1e3", 1000.0},
      {"negative exponent", "25E-2", 0.25},
      {"stops at other byte", "0.8\r\n", 0.8},
      {"comma is not a decimal point", "0,3", 0.0},
      {"incomplete exponent", "2e", 2.0},
      {"no number", "abc", 0.0},
      {"empty", "", 0.0},
      {"point alone", ".", 0.0},
      {"two signs", "+-1", 0.0},
      {"overflow", "1e999", HUGE_VAL},
      {"negative overflow", "-12.5e400", -HUGE_VAL},
      {"point then overflow", ".5e400", HUGE_VAL},
      {"underflow", "1e-999", 0.0},
      {"underflow with fraction", "0.001e-400", 0.0},
      {"infinity", "inf", HUGE_VAL},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parseFloat(c.text), c.expected);
  }
  // EXPECT_EQ cannot tell -0 from +0, so the sign bit is checked: a sign with no number after it
  // still reads as +0.
  EXPECT_FALSE(std::signbit(parseFloat("-x"))) << "no number reads as +0";
}

// The decimal point stays "." when the C locale is changed behind our back (a
// library sharing the runtime may call setlocale).
TEST(TextTest, ParseFloatIgnoresLocale) {
  // The first of these names that setlocale accepts is used, since systems spell the same locales
  // differently.
  const char* names[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8", "French", "fr_FR"};
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* found = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_NUMERIC, name)) {
      found = name;
      break;
    }
  // When every name fails, setlocale has left the locale unchanged, so skipping needs no restore.
  if (!found) GTEST_SKIP() << "no locale with a comma decimal point installed";
  double dot = parseFloat("0.3");
  double comma = parseFloat("0,3");
  // The saved locale is restored before any check, so the tests that follow run with it whatever
  // these results.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(dot, 0.3) << found;
  EXPECT_EQ(comma, 0.0) << found;
}

struct Base36Case {
  const char* label;
  uint64_t value;
  const char* expected;
};

// Digits run 0-9 then lowercase a-z; 36²·10 + 36·11 + 35 has the digits 10, 11 and 35, written
// "abz".
TEST(TextTest, ToBase36) {
  const Base36Case cases[] = {
      {"zero", 0, "0"},
      {"one digit", 35, "z"},
      {"two digits", 36, "10"},
      {"mixed", 36 * 36 * 10 + 36 * 11 + 35, "abz"},
      {"largest", UINT64_MAX, "3w5e11264sgsf"},
  };
  for (const Base36Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(toBase36(c.value), c.expected);
  }
}

}  // namespace
