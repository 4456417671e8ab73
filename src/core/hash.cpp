/*
 * Maps text keys to Values while keeping the entries in insertion order. The entries lie in one
 * sequence, and a separate index maps each key to its slot there. Appending leaves existing slots
 * alone; erasing, clearing, copying into a hash or changing its case mode rebuilds the index
 * through Reindex and takes a new layout number. A slot remembered together with its layout number
 * therefore still means the same key while that number is unchanged.
 */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "kestrin/value.hpp"

namespace kestrin {

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Hashing and equality that fold ASCII letters when the hash ignores case; they accept
// string_view keys so that a look-up never allocates.
struct KeyHash {
  using is_transparent = void;
  bool fold;
  // Folds exactly as KeyEqual does: keys that compare equal must have equal hashes, or look-ups
  // would miss them.
  std::size_t operator()(std::string_view key) const {
    std::size_t h = 1469598103934665603ull;
    // The cast to unsigned char keeps bytes above 127 from being sign-extended into the upper
    // bits.
    for (char c : key)
      h = (h ^ static_cast<unsigned char>(fold ? FoldAscii(c) : c)) * 1099511628211ull;
    return h;
  }
};

struct KeyEqual {
  using is_transparent = void;
  bool fold;
  bool operator()(std::string_view a, std::string_view b) const {
    // Also keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
  }
};

std::uint64_t NewLayout() {
  // Numbers start at 1 and are shared by all hashes, so two hashes never draw the same one.
  // Relaxed order is enough, because only uniqueness matters.
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct Hash::Index {
  // The case mode is fixed inside the two functors, so a change of mode needs a new Index.
  explicit Index(bool fold) : slots(16, KeyHash{fold}, KeyEqual{fold}) {}
  std::unordered_map<std::string, std::size_t, KeyHash, KeyEqual> slots;
};

Hash::Hash(bool case_insensitive)
    : case_insensitive_(case_insensitive),
      layout_(NewLayout()),
      index_(std::make_unique<Index>(case_insensitive)) {}

Hash::Hash(const Hash& other)
    : case_insensitive_(other.case_insensitive_), layout_(0), entries_(other.entries_) {
  // Replaces the 0 set above, so the copy does not pass for the original's layout.
  Reindex();
}

// The entries move with their layout; the emptied hash gets a new one.
Hash::Hash(Hash&& other) noexcept
    : case_insensitive_(other.case_insensitive_),
      layout_(std::exchange(other.layout_, NewLayout())),
      entries_(std::move(other.entries_)),
      index_(std::move(other.index_)) {
  // The index has moved away, so no entry may stay behind that a look-up could not find.
  other.entries_.clear();
}

Hash& Hash::operator=(const Hash& other) {
  if (this != &other) {
    case_insensitive_ = other.case_insensitive_;
    entries_ = other.entries_;
    Reindex();
  }
  return *this;
}

Hash& Hash::operator=(Hash&& other) noexcept {
  if (this != &other) {
    case_insensitive_ = other.case_insensitive_;
    layout_ = std::exchange(other.layout_, NewLayout());
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    other.entries_.clear();
  }
  return *this;
}

Hash::~Hash() = default;

void Hash::SetCaseInsensitive(bool on) {
  if (on == case_insensitive_) return;
  case_insensitive_ = on;
  // With "Name" and "NAME" both present, ignoring case leaves both entries in place but only the
  // first can be found; switching back makes both reachable again.
  Reindex();
}

void Hash::Reindex() {
  layout_ = NewLayout();
  index_ = std::make_unique<Index>(case_insensitive_);
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    index_->slots.emplace(entries_[slot].first, slot);  // the first of colliding keys wins
  }
}

std::size_t Hash::Slot(std::string_view key) const {
  // A moved-from hash has no index until SlotFor or another change builds one.
  if (!index_) return kNoSlot;
  auto found = index_->slots.find(key);
  return found == index_->slots.end() ? kNoSlot : found->second;
}

std::size_t Hash::SlotFor(std::string_view key) {
  std::size_t slot = Slot(key);
  if (slot != kNoSlot) return slot;
  if (!index_) Reindex();
  entries_.emplace_back(std::string(key), Value());
  index_->slots.emplace(std::string(key), entries_.size() - 1);
  return entries_.size() - 1;
}

// The pointer is for immediate use: adding or erasing a key may move the entries.
Value* Hash::Find(std::string_view key) {
  std::size_t slot = Slot(key);
  return slot == kNoSlot ? nullptr : &entries_[slot].second;
}

const Value* Hash::Find(std::string_view key) const {
  std::size_t slot = Slot(key);
  return slot == kNoSlot ? nullptr : &entries_[slot].second;
}

Value& Hash::operator[](std::string_view key) {
  return entries_[SlotFor(key)].second;
}

bool Hash::Erase(std::string_view key) {
  std::size_t slot = Slot(key);
  if (slot == kNoSlot) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(slot));
  // The entries behind the erased one move down a slot, so their index values are stale. This
  // makes each erase cost time in proportion to the whole hash.
  Reindex();
  return true;
}

void Hash::Clear() {
  entries_.clear();
  Reindex();
}

}  // namespace kestrin
