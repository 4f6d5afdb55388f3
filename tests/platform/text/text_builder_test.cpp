// Texts built at a known end: decimal numbers exactly as printf's precision forms write
// them, and appends that cut exactly where TextAppend cuts, for every capacity.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/text/text.h"
#include "platform/text/text_builder.h"

namespace {

std::string Decimal(int64_t value, unsigned digits, bool plus) {
  char text[kDecimalTextLimit + 1] = {};
  size_t count = WriteDecimal(value, digits, plus, text);
  EXPECT_LE(count, kDecimalTextLimit);
  return std::string(text, count);
}

TEST(WriteDecimal, MatchesPrintfPrecisionForms) {
  const int64_t values[] = {0,        1,       -1,         7,          -7,        9,
                            10,       99,      100,        -100,       59,        1995,
                            INT32_MAX, INT32_MIN, INT64_MAX, INT64_MIN, 4294967295LL,
                            -35791394};
  for (int64_t value : values) {
    for (unsigned digits : {0u, 1u, 2u, 4u, 12u, 20u}) {
      for (bool plus : {false, true}) {
        SCOPED_TRACE(std::to_string(value) + " digits " + std::to_string(digits) +
                     (plus ? " with plus" : ""));
        char expected[64];
        // printf writes no digit for zero at precision 0; WriteDecimal always writes one.
        const int precision = digits == 0 ? 1 : static_cast<int>(digits);
        std::snprintf(expected, sizeof expected, plus ? "%+.*" PRId64 : "%.*" PRId64,
                      precision, value);
        EXPECT_EQ(Decimal(value, digits, plus), expected);
      }
    }
  }
  char text[kDecimalTextLimit] = {};
  EXPECT_EQ(std::string(text, WriteUnsignedDecimal(UINT64_MAX, 1, text)),
            "18446744073709551615");
  EXPECT_EQ(std::string(text, WriteUnsignedDecimal(5, 2, text)), "05");
  // Beyond 20 digits a number is never padded further: the buffer stays within its limit.
  EXPECT_EQ(Decimal(-3, 40, false), "-" + std::string(19, '0') + "3");
}

TEST(TextBuilder, CutsWhereTextAppendCuts) {
  const char* pieces[] = {"HTTP/1.0 ", "", "404", " ", "The requested URL was not found",
                          "\r\n", "x"};
  for (size_t capacity = 1; capacity <= 64; ++capacity) {
    SCOPED_TRACE(capacity);
    char expected[64] = "";
    char built[64];
    TextBuilder builder = StartText(built, capacity);
    for (const char* piece : pieces) {
      const bool appendFit = TextAppend(expected, capacity, piece);
      EXPECT_EQ(BuildAppend(builder, piece), appendFit);
      EXPECT_EQ(builder.length, std::strlen(built));
    }
    EXPECT_STREQ(built, expected);
    EXPECT_EQ(BuildAppendCharacter(builder, 'z'), TextAppend(expected, capacity, "z"));
    EXPECT_EQ(BuildAppendDecimal(builder, -42), TextAppend(expected, capacity, "-42"));
    EXPECT_EQ(BuildAppendCounted(builder, "ab\0cd", 5), TextAppend(expected, capacity, "ab"));
    EXPECT_STREQ(built, expected);
    EXPECT_EQ(BuildIsFull(builder), std::strlen(expected) + 1 == capacity);
  }
}

}  // namespace
