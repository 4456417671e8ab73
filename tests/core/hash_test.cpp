/*
 * Checks the ordered Hash: entries are reached by key or by slot number, a switch decides whether
 * letter case counts, and a layout number tells the holder of a slot whether it may still be used.
 * The cases share no state, and the last one builds on the slot rules checked before it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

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
  // SlotFor adds the missing key with an undefined value, which the IsUndefined check below relies
  // on.
  std::size_t slot = hash.SlotFor("_name");
  for (int i = 0; i < 100; ++i) hash.Set("_k" + std::to_string(i), i);
  EXPECT_EQ(hash.Slot("_NAME"), slot);
  Hash copy = hash;
  copy.Set("_name", "changed");
  EXPECT_TRUE(hash.ValueAt(slot).IsUndefined());
  EXPECT_EQ(*copy.Find("_Name"), Value("changed"));
  // "_k0" sits directly behind "_name", so erasing it can shift the keys after it; "_k99" must
  // still lead to its own value.
  EXPECT_TRUE(hash.Erase("_k0"));
  EXPECT_EQ(hash.Find("_k0"), nullptr);
  EXPECT_EQ(*hash.Find("_k99"), Value(99));
}

// A kept slot is trusted while the layout is the same, so every change that can move a key must
// change it, and no other hash may ever show the same number.
TEST(HashTest, LayoutChangesExactlyWhenKeptSlotsMayMove) {
  Hash hash;
  hash.Set("_a", 1);
  std::uint64_t layout = hash.Layout();
  hash.Set("_b", 2);
  hash.Set("_a", 3);
  EXPECT_EQ(hash.Layout(), layout) << "adding and overwriting";
  Hash other;
  EXPECT_NE(other.Layout(), layout);
  Hash copy = hash;
  EXPECT_NE(copy.Layout(), layout);

  struct Change {
    const char* name;
    void (*apply)(Hash&);
  };
  const Change changes[] = {
      {"erase", [](Hash& h) { h.Erase("_a"); }},
      {"clear", [](Hash& h) { h.Clear(); }},
      {"case switch", [](Hash& h) { h.SetCaseInsensitive(true); }},
      {"copy assignment", [](Hash& h) { h = Hash(); }},
      {"move assignment",
       [](Hash& h) {
         Hash source;
         source.Set("_z", 1);
         h = std::move(source);
       }},
  };
  // A fresh hash for each change keeps one change from hiding behind the layout number left by
  // another.
  for (const Change& change : changes) {
    Hash changed;
    changed.Set("_a", 1);
    changed.Set("_b", 2);
    const std::uint64_t before = changed.Layout();
    change.apply(changed);
    EXPECT_NE(changed.Layout(), before) << change.name;
  }

  const std::uint64_t copy_layout = copy.Layout();
  Hash moved = std::move(copy);  // the entries keep their slots, the emptied hash does not
  EXPECT_EQ(moved.Layout(), copy_layout);
  EXPECT_EQ(moved.KeyAt(1), "_b");
  // Reading the moved-from hash is intended: it must be empty under a new layout, or a slot kept
  // for it would point at entries it gave away.
  EXPECT_NE(copy.Layout(), copy_layout);
  EXPECT_EQ(copy.size(), 0u);
}

}  // namespace
}  // namespace kestrin
