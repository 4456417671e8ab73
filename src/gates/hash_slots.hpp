// The narrow door into a hash's slots: the only friend of Hash, passing on to the library's own
// hot paths (the query's record moves) the positions of entries, the hash's layout and the values
// deferred to a maker, which the public map interface keeps to itself. Tested by
// tests/core/hash_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kestrin/value.hpp"

namespace kestrin::gates {

// Makes values that a hash holds before they are made: a slot may be given a maker and a tag
// instead of a value, and the value is made from them when the slot is first looked at.
class SlotMaker {
 public:
  // The value for `tag`. Called at most once for each slot deferred to this maker.
  virtual Value Make(std::uint32_t tag) = 0;

 protected:
  ~SlotMaker() = default;
};

class HashSlots {
 public:
  // The slot of no entry.
  static constexpr std::size_t kNoSlot = Hash::kNoSlot;

  // Changes whenever a kept slot may stop holding its key (an erase, a clear, a switch of the
  // case matching, an assignment of another hash). No two hashes share a number, so while it is
  // the number seen when the slot was found, the slot holds that key, without a compare.
  static std::uint64_t Layout(const Hash& hash) { return hash.layout_; }
  // The position of the entry under `key`, or kNoSlot. Positions stay valid until an entry is
  // erased (see Layout), so a caller that looks a key up often may keep its slot.
  static std::size_t Slot(const Hash& hash, std::string_view key) { return hash.Slot(key); }
  // The position of the entry under `key`, added as undefined when missing.
  static std::size_t SlotFor(Hash& hash, std::string_view key);
  // The key at `slot`. REQUIRES: `slot` is a valid position.
  static const std::string& KeyAt(const Hash& hash, std::size_t slot) {
    return hash.entries_[slot].first;
  }
  // The value at `slot`, made first when it is still to be made. REQUIRES: `slot` is a valid
  // position.
  static Value& ValueAt(Hash& hash, std::size_t slot) {
    if (hash.deferred_count_ != 0) hash.MakeDeferred(slot);
    return hash.entries_[slot].second;
  }
  static const Value& ValueAt(const Hash& hash, std::size_t slot) {
    if (hash.deferred_count_ != 0) hash.MakeDeferred(slot);
    return hash.entries_[slot].second;
  }

  // Defers `slot`'s value to `maker`: the value `maker` makes for `tag` is made when the slot is
  // first looked at (found, read, iterated, copied), and takes the slot's place then; a slot that
  // is overwritten first (Replace) or cleared is never made. Whatever may move slots (an erase, a
  // switch of the case matching) makes every deferred value first. The hash shares `maker` while
  // it has a slot to make; it defers to one maker at a time, so slots deferred to another one are
  // made first.
  static void Defer(Hash& hash, std::size_t slot, std::shared_ptr<SlotMaker> maker,
                    std::uint32_t tag);
  // The maker the hash has slots to make for; null when it has none.
  static const SlotMaker* DeferredTo(const Hash& hash) { return hash.maker_.get(); }
  // The number of slots still to be made.
  static std::size_t DeferredCount(const Hash& hash) { return hash.deferred_count_; }
  // The tag the value of `slot` is to be made for. REQUIRES: IsDeferred(hash, slot).
  static std::uint32_t DeferredTag(const Hash& hash, std::size_t slot) {
    return hash.deferred_[slot] - 1;
  }
  // Whether the value of `slot` is still to be made.
  static bool IsDeferred(const Hash& hash, std::size_t slot) {
    return slot < hash.deferred_.size() && hash.deferred_[slot] != 0;
  }
  // The value at `slot`, for the caller to overwrite: a value still to be made is not made.
  static Value& Replace(Hash& hash, std::size_t slot);
};

}  // namespace kestrin::gates
