// The character length rules: the ones written out for the embedded library agree with the client
// library's own on every byte pair, and the sets left without one never put an ASCII byte inside a
// character. No server is needed.
#include "binding/session_reading.hpp"

#include <gtest/gtest.h>

#include <string>

#include "binding/client.hpp"

namespace kestrin::binding {
namespace {

TEST(SessionReading, WrittenRulesAgreeWithTheClientLibrary) {
  for (const char* charset : {"gbk", "sjis", "cp932", "big5"}) {
    const CharacterLengthRule written = AsciiTrailRuleOf(charset);
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(charset);
    ASSERT_NE(written, nullptr) << charset;
    ASSERT_NE(info, nullptr) << charset;
    EXPECT_EQ(CharacterLengthRuleOf(charset), info->mb_valid) << charset;
    for (int lead = 0; lead < 256; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        ASSERT_EQ(written(pair, pair + 2), info->mb_valid(pair, pair + 2))
            << charset << " " << lead << " " << trail;
      }
      const char lone[1] = {static_cast<char>(lead)};
      EXPECT_EQ(written(lone, lone + 1), 0u) << charset << " " << lead;
    }
  }
}

TEST(SessionReading, OtherMultiByteSetsNeverHoldAnAsciiByteAfterTheFirst) {
  for (const char* charset : {"utf8mb4", "utf8mb3", "euckr", "ujis", "eucjpms", "gb2312"}) {
    const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(charset);
    ASSERT_NE(info, nullptr) << charset;
    EXPECT_EQ(AsciiTrailRuleOf(charset), nullptr) << charset;
    for (int lead = 0x80; lead < 256; ++lead) {
      for (int ascii = 0; ascii < 0x80; ++ascii) {
        // The ASCII byte second, then bytes that would complete a longer character.
        const char bytes[4] = {static_cast<char>(lead), static_cast<char>(ascii),
                               static_cast<char>(0xA1), static_cast<char>(0xA1)};
        EXPECT_EQ(info->mb_valid(bytes, bytes + 4), 0u) << charset << " " << lead << " " << ascii;
      }
    }
  }
  EXPECT_EQ(CharacterLengthRuleOf("latin1"), nullptr);
  EXPECT_EQ(CharacterLengthRuleOf("no such set"), nullptr);
}

}  // namespace
}  // namespace kestrin::binding
