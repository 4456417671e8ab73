/*
 * An insertion-ordered map from string keys to values, with optional ASCII case folding and values
 * that can be made late. Entries sit in one sequence, and a separate index maps each key to its
 * slot there; changes that renumber slots or alter how keys match rebuild the index and draw a new
 * layout number. A slot may be deferred: a shared maker then produces its value on demand from a
 * stored tag. Operations that copy entries, shift slots or change key matching first make the
 * deferred values, because tags are tied to slot positions.
 */
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gates/hash_slots.hpp"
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
  std::size_t operator()(std::string_view key) const {
    // FNV-1a: its 64-bit offset basis and prime; fast on short keys such as column names.
    std::size_t h = 1469598103934665603ull;
    for (char c : key)
      h = (h ^ static_cast<unsigned char>(fold ? FoldAscii(c) : c)) * 1099511628211ull;
    return h;
  }
};

// Must fold exactly as KeyHash does: keys that compare equal have to hash alike, or look-ups would
// miss them.
struct KeyEqual {
  using is_transparent = void;
  bool fold;
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    if (!fold) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
  }
};

// Numbers start at 1, so the 0 a copy holds until its Reindex matches no layout handed out.
// Relaxed order is enough, as the numbers need to be distinct but order no other memory.
std::uint64_t NewLayout() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

struct Hash::Index {
  explicit Index(bool fold) : slots(16, KeyHash{fold}, KeyEqual{fold}) {}
  std::unordered_map<std::string, std::size_t, KeyHash, KeyEqual> slots;
};

Hash::Hash(bool case_insensitive)
    : case_insensitive_(case_insensitive),
      layout_(NewLayout()),
      index_(std::make_unique<Index>(case_insensitive)) {}

// A copy holds made values only.
Hash::Hash(const Hash& other)
    : case_insensitive_(other.case_insensitive_),
      layout_(0),
      entries_((other.MakeAllDeferred(), other.entries_)) {
  Reindex();
}

// The entries move with their layout and their deferred values; the emptied hash gets a new
// layout.
Hash::Hash(Hash&& other) noexcept
    : case_insensitive_(other.case_insensitive_),
      layout_(std::exchange(other.layout_, NewLayout())),
      entries_(std::move(other.entries_)),
      index_(std::move(other.index_)),
      deferred_(std::move(other.deferred_)),
      deferred_count_(std::exchange(other.deferred_count_, 0)),
      maker_(std::move(other.maker_)) {
  other.entries_.clear();
  other.deferred_.clear();
}

Hash& Hash::operator=(const Hash& other) {
  if (this != &other) {
    // Comes first, so a maker that throws leaves this hash as it was.
    other.MakeAllDeferred();
    case_insensitive_ = other.case_insensitive_;
    entries_ = other.entries_;
    deferred_.clear();
    deferred_count_ = 0;
    maker_.reset();
    Reindex();
  }
  return *this;
}

Hash& Hash::operator=(Hash&& other) noexcept {
  if (this != &other) {
    case_insensitive_ = other.case_insensitive_;
    // The source needs a number of its own, since its old one now describes the slots held here.
    layout_ = std::exchange(other.layout_, NewLayout());
    entries_ = std::move(other.entries_);
    index_ = std::move(other.index_);
    deferred_ = std::move(other.deferred_);
    deferred_count_ = std::exchange(other.deferred_count_, 0);
    maker_ = std::move(other.maker_);
    other.entries_.clear();
    other.deferred_.clear();
  }
  return *this;
}

Hash::~Hash() = default;

void Hash::SetCaseInsensitive(bool on) {
  if (on == case_insensitive_) return;
  // Keys that now match another one may lead a maker's user to other slots than it deferred.
  MakeAllDeferred();
  case_insensitive_ = on;
  Reindex();
}

// Colliding keys keep their entries. With "Id" in slot 0 and "ID" in slot 1, folding finds slot 0
// for both spellings; slot 1 is reachable by key again once folding is off or slot 0 is erased.
void Hash::Reindex() {
  layout_ = NewLayout();
  index_ = std::make_unique<Index>(case_insensitive_);
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) {
    index_->slots.emplace(entries_[slot].first, slot);  // the first of colliding keys wins
  }
}

std::size_t Hash::Slot(std::string_view key) const {
  // A moved-from hash has no index and reads as empty until SlotFor or Reindex builds one.
  if (!index_) return kNoSlot;
  auto found = index_->slots.find(key);
  return found == index_->slots.end() ? kNoSlot : found->second;
}

Value* Hash::Find(std::string_view key) {
  std::size_t slot = Slot(key);
  return slot == kNoSlot ? nullptr : &gates::HashSlots::ValueAt(*this, slot);
}

const Value* Hash::Find(std::string_view key) const {
  std::size_t slot = Slot(key);
  return slot == kNoSlot ? nullptr : &gates::HashSlots::ValueAt(*this, slot);
}

// A missing key is added at the end with a default Value.
Value& Hash::operator[](std::string_view key) {
  return gates::HashSlots::ValueAt(*this, gates::HashSlots::SlotFor(*this, key));
}

bool Hash::Erase(std::string_view key) {
  std::size_t slot = Slot(key);
  if (slot == kNoSlot) return false;
  MakeAllDeferred();  // the slots after the erased one move
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(slot));
  Reindex();
  return true;
}

void Hash::Clear() {
  entries_.clear();
  deferred_.clear();
  deferred_count_ = 0;
  maker_.reset();
  Reindex();
}

void Hash::MakeDeferred(std::size_t slot) const {
  if (!gates::HashSlots::IsDeferred(*this, slot)) return;
  // Made before anything changes, so a maker that throws leaves the slot deferred.
  Value made = maker_->Make(deferred_[slot] - 1);
  entries_[slot].second = std::move(made);
  deferred_[slot] = 0;
  if (--deferred_count_ == 0) maker_.reset();
}

void Hash::MakeAllDeferred() const {
  // Stops as soon as the count reaches zero. If a maker throws, the slots already made stay made
  // and the rest stay deferred.
  for (std::size_t slot = 0; deferred_count_ != 0 && slot < deferred_.size(); ++slot) {
    MakeDeferred(slot);
  }
}

namespace gates {

std::size_t HashSlots::SlotFor(Hash& hash, std::string_view key) {
  const std::size_t slot = hash.Slot(key);
  if (slot != kNoSlot) return slot;
  // Must precede the append: Reindex would otherwise index the new entry itself.
  if (!hash.index_) hash.Reindex();
  hash.entries_.emplace_back(std::string(key), Value());
  hash.index_->slots.emplace(std::string(key), hash.entries_.size() - 1);
  return hash.entries_.size() - 1;
}

void HashSlots::Defer(Hash& hash, std::size_t slot, std::shared_ptr<SlotMaker> maker,
                      std::uint32_t tag) {
  // A hash holds one maker at a time, so values pending from another are made before it is
  // replaced.
  if (hash.maker_ != maker) {
    hash.MakeAllDeferred();
    hash.maker_ = std::move(maker);
  }
  if (hash.deferred_.size() < hash.entries_.size()) hash.deferred_.resize(hash.entries_.size(), 0);
  // Deferring a slot again replaces its tag without counting it twice.
  if (hash.deferred_[slot] == 0) ++hash.deferred_count_;
  // Stored one higher because 0 marks a slot that is not deferred: tag 0 is kept as 1, and
  // MakeDeferred subtracts it again.
  hash.deferred_[slot] = tag + 1;
}

// Drops a pending value without calling the maker, for a caller about to overwrite it. The
// reference shows whatever the entry held before, not the deferred value.
Value& HashSlots::Replace(Hash& hash, std::size_t slot) {
  if (IsDeferred(hash, slot)) {
    hash.deferred_[slot] = 0;
    if (--hash.deferred_count_ == 0) hash.maker_.reset();
  }
  return hash.entries_[slot].second;
}

}  // namespace gates

}  // namespace kestrin
