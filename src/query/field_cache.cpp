// Tested by tests/query/record_test.cpp and tests/query/fields_test.cpp.
//
// A record move points at the row in the stored result and copies nothing: the row maps keep
// every field's slot deferred to the current record, and FieldGet, FieldRaw and FieldView read
// the row directly. A field's value is converted from its text when it is first read, from
// either row map or FieldGet, and all of them then share the converted value. A field never read
// is never converted, and no text is measured or padded before its padded form is asked for.
#include "query/field_cache.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "binding/column_facts.hpp"
#include "binding/rows.hpp"
#include "kestrin/sql.hpp"
#include "query/field_text.hpp"
#include "sql/literals.hpp"

namespace kestrin::query {

using gates::HashSlots;

namespace {

// Most column texts are plain ASCII, where characters and bytes agree; eight bytes are tested at
// a time.
bool IsAscii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// The text of an integer column: an optional minus and at most 18 digits, nothing else. Read
// directly; the general reading of a number is for everything else.
bool ReadPlainInteger(std::string_view text, std::int64_t& value) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 18) return false;
  std::int64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    magnitude = magnitude * 10 + (c - '0');
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

Value EmptyText(const FieldSlot& field) {
  return field.default_text.IsText() ? field.default_text : Value("");
}

Value DefaultNumber(const FieldSlot& field) {
  return field.default_text.IsText() ? Number::Parse(field.default_text.View())
                                     : Number::Integer(0);
}

Value DefaultDate(const FieldSlot& field) {
  return field.default_text.IsText() ? SQLDATE2CLIP(field.default_text) : Value(Date());
}

// Whether Verify gives `value` of a number, date or logical field as it is: a value of another
// type than text, and not the empty date.
bool KeepsTyped(const FieldSlot& field, const Value& value) {
  return field.typed && !value.IsUndefined() && !value.IsText() &&
         !(value.IsDate() && value.AsDate().IsEmpty());
}

// The value of a field from its column text.
Value Convert(const FieldSlot& field, std::string_view text) {
  switch (field.letter) {
    case 'C':
    case 'M':
    case 'T': {
      if (field.bytes) return Bytes(text);  // bytes are data, never padded
      if (IsBlankText(text)) return EmptyText(field);
      return FitText(text, Measure(text, field.binary), field.width);
    }
    case 'N':
      if (field.bit) return Number::Unsigned(BitValue(text));
      return Number::Parse(text);  // reads plain column texts directly
    case 'L': {
      if (field.bit) return BitValue(text) != 0;
      std::int64_t value = 0;
      return ReadPlainInteger(text, value) ? value != 0 : !Number::Parse(text).IsZero();
    }
    case 'D':
      return IsBlankText(text) ? DefaultDate(field) : Value(DateOfSqlText(text));
    default:
      return text;
  }
}

}  // namespace

TextMeasure Measure(std::string_view text, bool binary) {
  if (IsAscii(text)) return {text.size(), false};
  if (binary && !IsUtf8(text)) return {text.size(), true};
  return {Utf8Length(text), false};
}

Bytes FitText(std::string_view text, TextMeasure measure, std::size_t width) {
  if (measure.length < width) return Bytes(text, width - measure.length);
  if (measure.length == width) return Bytes(text);
  return Bytes(measure.in_bytes ? text.substr(0, width) : Utf8Prefix(text, width));
}

std::string KeyForName(std::string_view name) {
  std::string key;
  key.reserve(name.size() + 1);
  key += '_';
  key += name;
  return key;
}

// The current record of a query: the row it points at, or, once the query has left it or the
// stored result is about to be freed, a copy of that row's texts. Every value it makes is the
// current row's, so a source that still points may be moved to the next row only while nothing
// but the query's own row maps can make values from it.
class RecordSource final : public gates::SlotMaker {
 public:
  RecordSource(std::shared_ptr<const FieldSlots> fields, std::shared_ptr<const void> rows)
      : fields_(std::move(fields)), rows_(std::move(rows)) {}

  const std::shared_ptr<const FieldSlots>& fields() const { return fields_; }
  // Whether it points into the stored result whose rows `rows` keeps.
  bool PointsInto(const std::shared_ptr<const void>& rows) const {
    return rows_ != nullptr && rows_ == rows;
  }

  // Points at the 0-based `row` of the stored result `result`, whose cells are `cells` and whose
  // bytes `rows_` keeps in memory. Its lengths are taken when a text is first asked for.
  void Point(char** cells, std::size_t columns, std::int64_t result, std::uint64_t row) {
    cells_ = cells;
    columns_ = columns;
    result_ = result;
    row_ = row;
    lengths_known_ = false;
    if (made_.size() < columns) {
      made_.resize(columns);
      made_in_.resize(columns, 0);
    }
    ++record_;
  }

  // Copies the texts of the row it points at and lets the stored result go.
  void Detach() {
    if (!rows_) return;
    TakeLengths();
    std::size_t total = 0;
    for (std::size_t i = 0; i < columns_; ++i) total += cells_[i] ? lengths_[i] : 0;
    texts_.resize(total);
    own_cells_.assign(columns_, nullptr);
    std::size_t offset = 0;
    // An empty text still needs a cell that is not null.
    static char no_bytes = 0;
    for (std::size_t i = 0; i < columns_; ++i) {
      if (!cells_[i]) continue;
      std::memcpy(texts_.data() + offset, cells_[i], lengths_[i]);
      own_cells_[i] = lengths_[i] == 0 ? &no_bytes : texts_.data() + offset;
      offset += lengths_[i];
    }
    cells_ = own_cells_.data();
    rows_.reset();
  }

  Value Make(std::uint32_t column) override {
    if (made_in_[column] != record_) {
      made_[column] = Convert((*fields_)[column], Text(column));
      made_in_[column] = record_;
    }
    return made_[column];
  }

  // The text a read of `column` made in this record, if any: it has the field's width already.
  const Bytes& MadeText(std::uint32_t column) const {
    static const Bytes kNone;
    return column < made_.size() && made_in_[column] == record_ ? made_[column].TextBytes() : kNone;
  }

  std::string_view Text(std::uint32_t column) const {
    if (!cells_[column]) return {};
    if (!lengths_known_) TakeLengths();
    return {cells_[column], lengths_[column]};
  }
  bool IsNull(std::uint32_t column) const { return cells_[column] == nullptr; }

 private:
  void TakeLengths() const {
    lengths_.assign(columns_, 0);
    if (rows_) {
      if (const unsigned long* lengths = binding::RowLengths(rows_, result_, row_)) {
        std::copy_n(lengths, columns_, lengths_.begin());
      }
    }
    lengths_known_ = true;
  }

  std::shared_ptr<const FieldSlots> fields_;
  std::shared_ptr<const void> rows_;  // the stored result's rows, while it points into them
  char** cells_ = nullptr;            // the row's cells (null for NULL)
  std::size_t columns_ = 0;
  std::int64_t result_ = 0;  // the stored result's handle and the row's index in it
  std::uint64_t row_ = 0;
  // The lengths belong to the result's latest fetch: they are copied once asked for.
  mutable std::vector<unsigned long> lengths_;
  mutable bool lengths_known_ = false;
  // Values made from the row, per column; those of an earlier row are told by their stamp.
  std::uint64_t record_ = 0;
  std::vector<Value> made_;
  std::vector<std::uint64_t> made_in_;
  // The row's texts, once detached, and cells that point into them.
  std::string texts_;
  std::vector<char*> own_cells_;
};

FieldCache::FieldCache() = default;
FieldCache::~FieldCache() = default;

void FieldCache::Prepare(const Value& structure, std::int64_t result) {
  fields_ = std::make_shared<FieldSlots>();
  structure_ = structure;
  ++record_;  // the stamps of the fields made now start clean
  if (!structure.IsArray()) return;
  for (const Value& info : structure.Elements()) {
    const binding::ColumnFacts facts(info);
    FieldSlot field;
    field.key = KeyForName(K_LOWERCASE(facts.Name()).View());
    field.column = static_cast<std::uint32_t>(fields_->size());
    const std::string_view letter = facts.TypeLetter().View();
    field.letter = letter.empty() ? 'U' : letter.front();
    field.text = field.letter == 'C' || field.letter == 'M' || field.letter == 'T';
    field.typed = field.letter == 'N' || field.letter == 'L' || field.letter == 'D';
    field.width = static_cast<std::size_t>(
        std::max<std::int64_t>({facts.Width().AsInt(), facts.Longest().AsInt(), 0}));
    field.binary = facts.Has(binding::kBinaryFlag);
    field.default_text = facts.DefaultText();
    switch (binding::FormOfColumn(result, fields_->size())) {
      case binding::ColumnForm::kBit:
        field.bit = true;
        break;
      case binding::ColumnForm::kBinary:
        field.bytes = true;
        break;
      case binding::ColumnForm::kTemporal:
        field.temporal = true;
        break;
      case binding::ColumnForm::kFloating:
        field.floating = true;
        break;
      case binding::ColumnForm::kCharacter:
      case binding::ColumnForm::kNumber:
        break;
    }
    field.nullable = !facts.Has(binding::kNotNullFlag);
    fields_->push_back(std::move(field));
  }
}

FieldSlot* FieldCache::Holding(Hash& row, const Value* held) {
  for (FieldSlot& field : *fields_) {
    if (Current(row, field) == held) return &field;
  }
  return nullptr;
}

inline bool FieldCache::StillDeferred(const Hash& map, const Deferral& deferral) const {
  return HashSlots::DeferredTo(map) == source_.get() && HashSlots::Layout(map) == deferral.layout &&
         HashSlots::DeferredCount(map) == deferral.count;
}

inline bool FieldCache::Walking(const Hash& current, const Hash& loaded, bool one_map) const {
  return source_ && source_.use_count() == (one_map ? 2 : 3) && source_->fields() == fields_ &&
         source_->PointsInto(rows_) && StillDeferred(current, row_deferral_) &&
         (one_map || StillDeferred(loaded, old_deferral_));
}

void FieldCache::DeferFields(Hash& map, bool current, Deferral& deferral) {
  for (FieldSlot& field : *fields_) {
    KeptSlot& kept = current ? field.row_slot : field.old_slot;
    HashSlots::Defer(map, SlotIndex(map, field.key, kept), source_, field.column);
  }
  deferral = {HashSlots::Layout(map), HashSlots::DeferredCount(map)};
}

void FieldCache::Load(char** cells, std::size_t count, std::int64_t result, std::uint64_t row,
                      Hash& current, Hash& loaded) {
  if (result != kept_result_ || !rows_) {
    rows_ = binding::KeepRows(result);
    kept_result_ = result;
  }
  // The source is moved to the next row only when nothing but these two maps can make values
  // from it, and every value they still have to make from it is a field's, in the slots that
  // this move defers again: then each of those values is to be the next row's. Otherwise the
  // maps get a new source, and the old one keeps its row for whoever still holds it.
  const bool one_map = &loaded == &current;
  if (Walking(current, loaded, one_map)) {
    source_->Point(cells, std::min(count, fields_->size()), result, row);
    loaded_in_ = ++record_;
    return;
  }
  bool same_source = source_ && source_->fields() == fields_ && source_->PointsInto(rows_);
  if (same_source) {
    const long own = 1 + (HashSlots::DeferredTo(current) == source_.get()) +
                     (!one_map && HashSlots::DeferredTo(loaded) == source_.get());
    const auto covered = [&](const Hash& map, const Deferral& deferral) {
      return HashSlots::DeferredTo(map) != source_.get() ||
             HashSlots::Layout(map) == deferral.layout;
    };
    same_source = source_.use_count() == own && covered(current, row_deferral_) &&
                  (one_map || covered(loaded, old_deferral_));
  }
  if (!same_source) {
    if (source_) source_->Detach();  // for the maps that still make values from it
    source_ = std::make_shared<RecordSource>(fields_, rows_);
  }
  source_->Point(cells, std::min(count, fields_->size()), result, row);
  ++record_;
  loaded_in_ = record_;
  if (!StillDeferred(current, row_deferral_)) DeferFields(current, true, row_deferral_);
  if (!one_map && !StillDeferred(loaded, old_deferral_)) DeferFields(loaded, false, old_deferral_);
}

void FieldCache::Detach() {
  if (source_) source_->Detach();
  rows_.reset();
  kept_result_ = 0;
}

bool FieldCache::LoadedNull(const FieldSlot& field) const {
  return FromRow(field) ? source_->IsNull(field.column) : field.set_null;
}

void FieldCache::NoteAssigned(FieldSlot& field, const Value& value) const {
  field.assigned_in = record_;
  field.assigned_null = value.IsNull();
  field.assigned_raw = value;
}

void FieldCache::NoteSet(FieldSlot& field, const Value& value) const {
  NoteAssigned(field, value);
  field.set_in = record_;
  field.set_null = value.IsNull();
}

std::string_view FieldCache::Sent(const FieldSlot& field) const {
  return source_->Text(field.column);
}

Value FieldCache::Verify(const FieldSlot& field, Value value) const {
  // What a record move stored comes back as it is. That is told by plain flags before any choice
  // by letter: fields are read in turn, their letters alternate, and such a choice (a jump
  // table) is predicted badly.
  if (field.text) {
    // It has the width already; looking at its bytes would write its padding.
    if (value.IsText() && !value.TextBytes().empty() && source_ && source_->fields() == fields_ &&
        value.TextBytes().SharesWith(source_->MadeText(field.column))) {
      return value;
    }
  } else if (KeepsTyped(field, value)) {
    return value;
  }
  // Values of a type the field does not expect (a date assigned to a number field) come back as
  // they are.
  switch (field.letter) {
    case 'L':
      if (value.IsUndefined()) {
        return field.default_text.IsText() && field.default_text.View() == "1";
      }
      return value.IsText() ? Value(!Number::Parse(value.View()).IsZero()) : value;
    case 'N':
      if (value.IsUndefined()) return DefaultNumber(field);
      return value.IsText() ? Value(Number::Parse(value.View())) : value;
    case 'D':
      if (IsBlankValue(value)) return DefaultDate(field);
      return value.IsText() ? SQLDATE2CLIP(value) : value;
    case 'C':
    case 'M':
    case 'T': {
      if (field.bytes && value.IsText()) return value;
      if (IsBlankValue(value)) return EmptyText(field);
      if (!value.IsText()) return value;
      const std::string_view text = value.View();
      const TextMeasure measure = Measure(text, field.binary);
      if (measure.length == field.width) return value;
      return FitText(text, measure, field.width);
    }
    default:
      return value;
  }
}

inline bool FieldCache::DeferredColumn(const Hash& row, FieldSlot& field,
                                       std::uint32_t& column) const {
  if (!source_ || HashSlots::DeferredTo(row) != source_.get()) return false;
  const std::size_t slot = CurrentSlot(row, field);
  if (slot == HashSlots::kNoSlot || !HashSlots::IsDeferred(row, slot)) return false;
  column = HashSlots::DeferredTag(row, slot);  // of the later column, when two share the key
  return true;
}

Value FieldCache::Get(FieldSlot& field, Hash& row) const {
  std::uint32_t column = 0;
  if (DeferredColumn(row, field, column)) {
    // A number, date or logical is converted straight from the row: unlike a text, no map needs
    // to share it.
    const FieldSlot& sent_by = (*fields_)[column];
    if (field.typed && sent_by.typed) {
      Value value = Convert(sent_by, source_->Text(column));
      return KeepsTyped(field, value) ? value : Verify(field, std::move(value));
    }
    return Verify(field, source_->Make(column));
  }
  return Verify(field, *Current(row, field));
}

Value FieldCache::Raw(FieldSlot& field, Hash& row, bool result_held) const {
  if (Assigned(field)) {
    if (field.assigned_null) return Value::Null();
    if (field.text) return field.assigned_raw;
  } else if (!FromRow(field)) {
    if (field.set_null) return Value::Null();
  } else if (source_->IsNull(field.column)) {
    return Value::Null();
  } else if (field.text && result_held) {
    // A copy of the bytes, the caller's alone: valid without the result. Once the result is
    // released (End, a reconnect), the record counts by its converted values.
    return Value(Bytes(source_->Text(field.column)));
  }
  return Get(field, row);
}

std::string_view FieldCache::View(FieldSlot& field, Hash& row, bool result_held) const {
  if (IsNull(field)) return {};
  if (Assigned(field)) return field.assigned_raw.View();
  if (FromRow(field) && result_held) {
    if (field.text) return Sent(field);
    // A number, date or logical still as loaded: the text it was read from.
    std::uint32_t column = 0;
    if (DeferredColumn(row, field, column)) return source_->Text(column);
    return *Current(row, field) == source_->Make(field.column) ? Sent(field) : std::string_view();
  }
  // The text the row map holds (FieldRaw's, converted), valid while the map holds it.
  const Value* held = Current(row, field);
  return field.text && held ? held->View() : std::string_view();
}

}  // namespace kestrin::query
