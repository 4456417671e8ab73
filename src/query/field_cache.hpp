// The query object's field cache: what a record move needs of each result column, worked out
// once per load, and the current record's column texts, from which both row maps make a field's
// value when it is first read. The query holds it behind a pointer, so none of it is in the public
// header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gates/hash_slots.hpp"
#include "kestrin/value.hpp"

namespace kestrin::query {

// "_" + the folded field name: the key of a field in hRow and hOldRow.
std::string KeyForName(std::string_view name);

// Where a field's value was found in a row map, and the map's layout then: callers may change
// the maps, so the slot is used only while the layout is the same.
struct KeptSlot {
  std::size_t slot = gates::HashSlots::kNoSlot;
  std::uint64_t layout = 0;  // no hash has layout 0
};

// What a record move needs of one result column: how its texts are converted, and where its
// value lives in hRow and hOldRow.
struct FieldSlot {
  std::string key;           // "_" + the folded field name
  std::uint32_t column = 0;  // counted from 0
  char letter = 'U';
  bool text = false;      // letter C, M or T
  bool typed = false;     // letter N, L or D: a value of another type than text is kept
  std::size_t width = 0;  // max(length, max length), in characters
  bool binary = false;    // BINARY flag: its texts that are not UTF-8 count bytes
  Value default_text;     // FieldInfo element 3
  KeptSlot row_slot;
  KeptSlot old_slot;
  // How its values are matched and written exactly.
  bool bit = false;       // a BIT column, sent as raw bytes
  bool bytes = false;     // binary character set: never trimmed or padded
  bool temporal = false;  // DATE, DATETIME, TIMESTAMP or TIME
  bool floating = false;  // FLOAT or DOUBLE
  bool nullable = true;   // no NOT NULL flag
  // What happened to the field in a record, each stamped with the record's number (see
  // FieldCache::record_): a stamp of another record means it did not happen in this one, so a
  // record move changes nothing here.
  std::uint64_t set_in = 0;       // SetData stored its loaded value (it did not come from a row)
  bool set_null = false;          // that value was NULL
  std::uint64_t assigned_in = 0;  // given a value (FieldPut, a field message, SetData)
  bool assigned_null = false;     // that value was NULL
  Value assigned_raw;             // that value, unescaped (texts trimmed as they are stored)
};
using FieldSlots = std::vector<FieldSlot>;

// The loaded record's column texts (field_cache.cpp).
class RecordSource;

class FieldCache {
 public:
  FieldCache();
  ~FieldCache();
  FieldCache(const FieldCache&) = delete;
  FieldCache& operator=(const FieldCache&) = delete;

  // Works the fields out for `structure` (the query's aStructure) of the stored result `result`.
  void Prepare(const Value& structure, std::int64_t result);
  // Prepare, unless the fields describe `structure` already: a caller may have replaced it.
  void Ensure(const Value& structure, std::int64_t result) {
    if (!(structure == structure_)) Prepare(structure, result);
  }
  std::size_t size() const { return fields_->size(); }
  // The field at `position` (from 1). REQUIRES: 1 <= position <= size().
  FieldSlot& at(std::size_t position) { return (*fields_)[position - 1]; }
  // The field at `position` (from 1); null when there is no such field.
  FieldSlot* Find(std::int64_t position) {
    if (position < 1 || static_cast<std::uint64_t>(position) > fields_->size()) return nullptr;
    return &at(static_cast<std::size_t>(position));
  }
  // The field whose value in `row` (hRow) is `held`, or null.
  FieldSlot* Holding(Hash& row, const Value* held);

  // Makes the 0-based `row` of the stored result `result`, whose `count` cells FetchCells gave,
  // the current record, whose values both row maps give from now on. Copies no text: the record
  // points at the row, which stays in memory as long as the record does.
  void Load(char** cells, std::size_t count, std::int64_t result, std::uint64_t row, Hash& current,
            Hash& loaded);
  // The stored result is about to be freed: the current record copies its texts, so that the
  // values still to be made from it never depend on the result.
  void Detach();

  // The field's state in the current record.
  // Its loaded value came from a row (Sent has it).
  bool FromRow(const FieldSlot& field) const {
    return loaded_in_ == record_ && field.set_in != record_;
  }
  // It was given a value since the record was loaded.
  bool Assigned(const FieldSlot& field) const { return field.assigned_in == record_; }
  // NULL as loaded.
  bool LoadedNull(const FieldSlot& field) const;
  // NULL now: as loaded, or since a NULL was assigned.
  bool IsNull(const FieldSlot& field) const {
    return Assigned(field) ? field.assigned_null : LoadedNull(field);
  }
  // Notes that `value` (unescaped; NULL for SQL NULL) was assigned to the field.
  void NoteAssigned(FieldSlot& field, const Value& value) const;
  // Notes that `value` was stored as the field's loaded value as well (SetData).
  void NoteSet(FieldSlot& field, const Value& value) const;

  // The loaded value of `field` as the server sent it. REQUIRES: FromRow(field), `field` one of
  // this cache's fields. Valid until the next Load or Detach.
  std::string_view Sent(const FieldSlot& field) const;
  // The value as FieldGet gives it: what a record move stored comes back as it is; any other is
  // converted to the field's type, padded, or replaced by the field's blank value.
  Value Verify(const FieldSlot& field, Value value) const;
  // FieldGet of the field, which has a value in `row` (hRow).
  Value Get(FieldSlot& field, Hash& row) const;
  // FieldRaw of the field, which has a value in `row` (hRow); `result_held` tells whether the
  // result the record was loaded from is still held (asked for text fields only). A text read as
  // sent never makes the field's converted (padded) value.
  Value Raw(FieldSlot& field, Hash& row, bool result_held) const;
  // FieldView of the field, which has a value in `row` (hRow); as Raw for `result_held`.
  std::string_view View(FieldSlot& field, Hash& row, bool result_held) const;

  // The slot of the field's value in `row` (hRow), or gates::HashSlots::kNoSlot; a deferred
  // value stays unmade.
  static std::size_t CurrentSlot(const Hash& row, FieldSlot& field) {
    KeptSlot& kept = field.row_slot;
    if (kept.layout != gates::HashSlots::Layout(row)) {
      kept.slot = gates::HashSlots::Slot(row, field.key);
      // A missing key may be added later without a change of layout: it is looked up again.
      kept.layout = kept.slot == gates::HashSlots::kNoSlot ? 0 : gates::HashSlots::Layout(row);
    }
    return kept.slot;
  }
  // The field's value in `row` (hRow), if it has one.
  static Value* Current(Hash& row, FieldSlot& field) {
    const std::size_t slot = CurrentSlot(row, field);
    return slot == gates::HashSlots::kNoSlot ? nullptr : &gates::HashSlots::ValueAt(row, slot);
  }
  // The entry under `key`, added when missing, for the caller to overwrite; `kept` is corrected
  // when stale.
  static Value& Entry(Hash& map, const std::string& key, KeptSlot& kept) {
    return gates::HashSlots::Replace(map, SlotIndex(map, key, kept));
  }

 private:
  // The slot of `key`, added when missing; `kept` is corrected when stale.
  static std::size_t SlotIndex(Hash& map, const std::string& key, KeptSlot& kept) {
    if (kept.layout != gates::HashSlots::Layout(map)) {
      kept.slot = gates::HashSlots::SlotFor(map, key);
      kept.layout = gates::HashSlots::Layout(map);
    }
    return kept.slot;
  }
  // What a row map was last given to make from the current record: while the map still defers
  // as many slots to it, in the same layout, every field's slot is still deferred to it, and a
  // move only points the record at the next row.
  struct Deferral {
    std::uint64_t layout = 0;
    std::size_t count = 0;
  };
  // Whether every field's slot of `map` is still deferred to the current record.
  bool StillDeferred(const Hash& map, const Deferral& deferral) const;
  // Whether a move only has to point the record at the next row: nothing but the row maps
  // (`current` hRow, `loaded` hOldRow, the same map when `one_map`) shares the record, it points
  // into the kept rows, and each map still defers every field's slot to it.
  bool Walking(const Hash& current, const Hash& loaded, bool one_map) const;
  // Defers every field's slot of `map` to the current record.
  void DeferFields(Hash& map, bool current, Deferral& deferral);
  // Whether the slot of `field` in `row` (hRow) is still deferred to the current record, and then
  // the column whose value it is to be made from (`column`): the value is then made from the
  // record directly, without making the map's slot.
  bool DeferredColumn(const Hash& row, FieldSlot& field, std::uint32_t& column) const;

  // Shared with the record sources, which convert by them. A new structure gets a new list, so a
  // source's conversions never change under it.
  std::shared_ptr<FieldSlots> fields_ = std::make_shared<FieldSlots>();
  Value structure_;                       // the aStructure that `fields_` describes
  std::shared_ptr<RecordSource> source_;  // the current record's texts, once a record is loaded
  std::int64_t kept_result_ = 0;          // the result whose rows `rows_` keeps
  std::shared_ptr<const void> rows_;      // keeps that result's rows in memory
  // Each Load and each Prepare counts a new record; FieldSlot's stamps name them.
  std::uint64_t record_ = 1;
  std::uint64_t loaded_in_ = 0;  // the record a row was loaded into (the current one, or none)
  Deferral row_deferral_;
  Deferral old_deferral_;
};

}  // namespace kestrin::query
