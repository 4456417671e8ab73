/*
 * Checks a hash that keeps its keys in insertion order, matches them with or without regard to
 * letter case, and lets callers hold on to slot numbers through HashSlots. A layout number tells
 * such callers whether a kept slot still fits: it stays while keys are only added or overwritten
 * and changes when entries can move. The later tests defer a value to a maker: the first look at
 * it calls Make with the stored tag and keeps the result, and CountingMaker records the tags, so a
 * test can tell which values were made and how often.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gates/hash_slots.hpp"
#include "kestrin/value.hpp"

namespace kestrin {
namespace {

using gates::HashSlots;

TEST(HashTest, KeepsInsertionOrderAndOverwritesInPlace) {
  Hash hash;
  hash.Set("_b", 1);
  hash.Set("_a", 2);
  hash.Set("_b", 3);
  ASSERT_EQ(hash.size(), 2u);
  EXPECT_EQ(hash.begin()[0].first, "_b");
  EXPECT_EQ(hash.begin()[0].second, Value(3));
  EXPECT_EQ(hash.begin()[1].first, "_a");
}

TEST(HashTest, CaseSwitchDecidesWhetherKeysMatch) {
  Hash hash;
  hash.Set("_Score", 10);
  EXPECT_EQ(hash.Find("_score"), nullptr);
  hash.SetCaseInsensitive(true);
  ASSERT_NE(hash.Find("_SCORE"), nullptr);
  hash.Set("_score", 11);  // the existing key keeps its spelling
  EXPECT_EQ(hash.size(), 1u);
  EXPECT_EQ(hash.begin()->first, "_Score");
  EXPECT_EQ(*hash.Find("_score"), Value(11));
  hash.SetCaseInsensitive(false);
  EXPECT_EQ(hash.Find("_score"), nullptr);
}

TEST(HashTest, SlotsStayValidAcrossInsertionsAndCopiesAreIndependent) {
  Hash hash(true);
  // SlotFor adds the key when it is missing, with an undefined value, as the check on the
  // untouched original further down shows.
  std::size_t slot = HashSlots::SlotFor(hash, "_name");
  // The slot is a position, not an address, so it must survive the growth that a hundred more keys
  // bring.
  for (int i = 0; i < 100; ++i) hash.Set("_k" + std::to_string(i), i);
  EXPECT_EQ(HashSlots::Slot(hash, "_NAME"), slot);
  Hash copy = hash;
  copy.Set("_name", "changed");
  EXPECT_TRUE(HashSlots::ValueAt(hash, slot).IsUndefined());
  EXPECT_EQ(*copy.Find("_Name"), Value("changed"));
  EXPECT_TRUE(hash.Erase("_k0"));
  EXPECT_EQ(hash.Find("_k0"), nullptr);
  EXPECT_EQ(*hash.Find("_k99"), Value(99));
}

// A kept slot is trusted while the layout is the same, so every change that can move a key must
// change it, and no other hash may ever show the same number.
TEST(HashTest, LayoutChangesExactlyWhenKeptSlotsMayMove) {
  Hash hash;
  hash.Set("_a", 1);
  std::uint64_t layout = HashSlots::Layout(hash);
  hash.Set("_b", 2);
  hash.Set("_a", 3);
  EXPECT_EQ(HashSlots::Layout(hash), layout) << "adding and overwriting";
  Hash other;
  EXPECT_NE(HashSlots::Layout(other), layout);
  Hash copy = hash;
  // A copy holds the same entries in the same order but gets its own number, because from here on
  // the two can change separately.
  EXPECT_NE(HashSlots::Layout(copy), layout);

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
  for (const Change& change : changes) {
    Hash changed;
    changed.Set("_a", 1);
    changed.Set("_b", 2);
    const std::uint64_t before = HashSlots::Layout(changed);
    change.apply(changed);
    EXPECT_NE(HashSlots::Layout(changed), before) << change.name;
  }

  const std::uint64_t copy_layout = HashSlots::Layout(copy);
  Hash moved = std::move(copy);  // the entries keep their slots, the emptied hash does not
  EXPECT_EQ(HashSlots::Layout(moved), copy_layout);
  EXPECT_EQ(HashSlots::KeyAt(moved, 1), "_b");
  EXPECT_NE(HashSlots::Layout(copy), copy_layout);
  EXPECT_EQ(copy.size(), 0u);
}

// Makes the text "made <tag>" and counts what it made.
class CountingMaker final : public gates::SlotMaker {
 public:
  Value Make(std::uint32_t tag) override {
    made.push_back(tag);
    return "made " + std::to_string(tag);
  }
  std::vector<std::uint32_t> made;
};

// A hash with "_a" = 1 and "_b" = 2 whose "_a" is deferred to `maker` with tag 7.
Hash DeferredHash(const std::shared_ptr<CountingMaker>& maker) {
  Hash hash;
  hash.Set("_a", 1);
  hash.Set("_b", 2);
  // The 1 only gives the key a slot; a look that returns it instead of "made 7" has missed the
  // deferral. The hash shares ownership of the maker until no value is left to make.
  HashSlots::Defer(hash, HashSlots::Slot(hash, "_a"), maker, 7);
  return hash;
}

TEST(HashTest, DeferredValueIsMadeOnceOnEveryKindOfFirstLook) {
  struct Look {
    const char* name;
    Value (*read)(Hash& hash);
    // False for a read that empties the hash, which then has no "_a" to look up a second time.
    bool keeps_entries = true;
  };
  // "_a" was set first, so it is slot 0 in the entries that go by number.
  const Look looks[] = {
      {"Find", [](Hash& h) { return *h.Find("_a"); }},
      {"const Find", [](Hash& h) { return *std::as_const(h).Find("_a"); }},
      {"ValueAt", [](Hash& h) { return HashSlots::ValueAt(h, 0); }},
      {"const ValueAt", [](Hash& h) { return HashSlots::ValueAt(std::as_const(h), 0); }},
      {"operator[]", [](Hash& h) { return h["_a"]; }},
      {"iteration", [](Hash& h) { return std::as_const(h).begin()->second; }},
      {"copy", [](Hash& h) { return *Hash(h).Find("_a"); }},
      {"copy assignment",
       [](Hash& h) {
         // Copying makes the value in the source and not just in the copy: the original is read
         // again below and the count still stays at one.
         Hash copy;
         copy = h;
         return *copy.Find("_a");
       }},
      {"erase of another key",
       [](Hash& h) {
         h.Erase("_b");
         return HashSlots::ValueAt(h, 0);
       }},
      {"case switch",
       [](Hash& h) {
         h.SetCaseInsensitive(true);
         // A read that does not make: the switch has made it already.
         return HashSlots::Replace(h, 0);
       }},
      {"move", [](Hash& h) { return *Hash(std::move(h)).Find("_a"); }, false},
  };
  for (const Look& look : looks) {
    const auto maker = std::make_shared<CountingMaker>();
    Hash hash = DeferredHash(maker);
    EXPECT_TRUE(maker->made.empty()) << look.name;
    EXPECT_EQ(look.read(hash), Value("made 7")) << look.name;
    if (look.keeps_entries) {
      EXPECT_EQ(*hash.Find("_a"), Value("made 7")) << look.name;
    }
    EXPECT_EQ(maker->made, std::vector<std::uint32_t>{7}) << look.name << ": made once";
  }
}

TEST(HashTest, DeferredValueOverwrittenOrClearedIsNeverMade) {
  const auto maker = std::make_shared<CountingMaker>();
  Hash replaced = DeferredHash(maker);
  // Replace gives access to the slot without making its value and ends the deferral; Find would
  // call the maker first.
  HashSlots::Replace(replaced, HashSlots::Slot(replaced, "_a")) = 3;
  EXPECT_FALSE(HashSlots::IsDeferred(replaced, HashSlots::Slot(replaced, "_a")));
  EXPECT_EQ(HashSlots::DeferredTo(replaced), nullptr)
      << "nothing left to make: the maker is let go";
  EXPECT_EQ(*replaced.Find("_a"), Value(3));
  Hash cleared = DeferredHash(maker);
  cleared.Clear();
  cleared.Set("_a", 4);
  EXPECT_EQ(*cleared.Find("_a"), Value(4));
  EXPECT_TRUE(maker->made.empty());
  // Both hashes are still alive here, so a count of 1 shows that neither holds the maker any
  // longer.
  EXPECT_EQ(maker.use_count(), 1);
}

TEST(HashTest, DeferringToAnotherMakerMakesTheFirstOnesValues) {
  const auto first = std::make_shared<CountingMaker>();
  const auto second = std::make_shared<CountingMaker>();
  Hash hash = DeferredHash(first);
  // The same maker: the tag is replaced.
  HashSlots::Defer(hash, HashSlots::Slot(hash, "_a"), first, 8);
  HashSlots::Defer(hash, HashSlots::Slot(hash, "_b"), second, 9);
  // A hash keeps one maker at a time, so handing "_b" to the second forces "_a" to be made by the
  // first. Only 8 is recorded because it had replaced 7 before anything was made.
  EXPECT_EQ(first->made, std::vector<std::uint32_t>{8});
  EXPECT_EQ(HashSlots::DeferredTo(hash), second.get());
  EXPECT_EQ(*hash.Find("_a"), Value("made 8"));
  EXPECT_EQ(*hash.Find("_b"), Value("made 9"));
}

}  // namespace
}  // namespace kestrin
