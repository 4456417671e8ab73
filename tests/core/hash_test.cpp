#include <gtest/gtest.h>

#include "kestrin/value.hpp"

namespace kestrin {
namespace {

TEST(HashTest, KeepsInsertionOrderAndOverwritesInPlace) {
  Hash hash;
  hash.Set("_b", 1);
  hash.Set("_a", 2);
  hash.Set("_b", 3);
  ASSERT_EQ(hash.size(), 2u);
  EXPECT_EQ(hash.KeyAt(0), "_b");
  EXPECT_EQ(hash.ValueAt(0), Value(3));
  EXPECT_EQ(hash.KeyAt(1), "_a");
}

TEST(HashTest, CaseSwitchDecidesWhetherKeysMatch) {
  Hash hash;
  hash.Set("_Score", 10);
  EXPECT_EQ(hash.Find("_score"), nullptr);
  hash.SetCaseInsensitive(true);
  ASSERT_NE(hash.Find("_SCORE"), nullptr);
  hash.Set("_score", 11);  // the existing key keeps its spelling
  EXPECT_EQ(hash.size(), 1u);
  EXPECT_EQ(hash.KeyAt(0), "_Score");
  EXPECT_EQ(*hash.Find("_score"), Value(11));
  hash.SetCaseInsensitive(false);
  EXPECT_EQ(hash.Find("_score"), nullptr);
}

TEST(HashTest, SlotsStayValidAcrossInsertionsAndCopiesAreIndependent) {
  Hash hash(true);
  std::size_t slot = hash.SlotFor("_name");
  for (int i = 0; i < 100; ++i) hash.Set("_k" + std::to_string(i), i);
  EXPECT_EQ(hash.Slot("_NAME"), slot);
  Hash copy = hash;
  copy.Set("_name", "changed");
  EXPECT_TRUE(hash.ValueAt(slot).IsUndefined());
  EXPECT_EQ(*copy.Find("_Name"), Value("changed"));
  EXPECT_TRUE(hash.Erase("_k0"));
  EXPECT_EQ(hash.Find("_k0"), nullptr);
  EXPECT_EQ(*hash.Find("_k99"), Value(99));
}

}  // namespace
}  // namespace kestrin
