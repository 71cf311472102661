#include "platform/Random.h"

#include <gtest/gtest.h>

TEST(Random, FillsEveryByteAndDiffersBetweenCalls) {
  // 64 random bytes are all zero with probability 2^-512; two equal draws likewise.
  std::string a = platform::RandomBytes(64);
  std::string b = platform::RandomBytes(64);
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NE(a, std::string(64, '\0'));
  EXPECT_NE(a, b);
}
