// Tested by tests/query/record_test.cpp and tests/query/fields_test.cpp.
//
// A record move keeps the row's column texts; each field's value is converted from its text when
// it is first read, from either row map, and both maps then share the converted value. A field
// never read is never converted, and no text is measured or padded before its padded form is
// asked for.
#include "query/field_cache.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// What SQLDATE2CLIP makes of a column text; the server writes dates as YYYY-MM-DD, read here
// without making a text value first.
Value ColumnDate(std::string_view text) {
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  const auto number = [&](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && digit(0) && digit(1) && digit(2) &&
      digit(3) && digit(5) && digit(6) && digit(8) && digit(9)) {
    return Date::FromYmd(number(0, 4), number(5, 2), number(8, 2));
  }
  return SQLDATE2CLIP(text);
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
      return IsBlankText(text) ? DefaultDate(field) : ColumnDate(text);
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

void FieldSlot::NoteAssigned(const Value& value) {
  assigned = true;
  raw_made = false;
  null = value.IsNull();
  assigned_raw = value;
}

// A copy of the row's texts, so that the values still to be made never depend on the stored
// result (a caller may free it, or move on) nor on the object (a caller may keep its maps).
class RecordSource final : public gates::SlotMaker {
 public:
  explicit RecordSource(std::shared_ptr<const FieldSlots> fields) : fields_(std::move(fields)) {}

  const std::shared_ptr<const FieldSlots>& fields() const { return fields_; }

  void Load(const binding::RowView& row, std::size_t columns) {
    texts_.clear();
    cells_.resize(columns);
    made_.assign(columns, Value());
    for (std::size_t i = 0; i < columns; ++i) {
      const std::string_view text = row[i];
      cells_[i] = {texts_.size(), text.size()};
      texts_ += text;
    }
  }

  Value Make(std::uint32_t column) override {
    Value& made = made_[column];
    if (made.IsUndefined()) made = Convert((*fields_)[column], Text(column));
    return made;
  }

  // The text a read of `column` made in this record, if any: it has the field's width already.
  const Bytes& MadeText(std::uint32_t column) const {
    static const Bytes kNone;
    return column < made_.size() ? made_[column].TextBytes() : kNone;
  }

  std::string_view Text(std::uint32_t column) const {
    const Cell& cell = cells_[column];
    return std::string_view(texts_).substr(cell.offset, cell.size);
  }

 private:
  struct Cell {
    std::size_t offset;
    std::size_t size;
  };

  std::shared_ptr<const FieldSlots> fields_;
  std::string texts_;        // the row's column texts, one after the other
  std::vector<Cell> cells_;  // where each column's text lies in `texts_`
  std::vector<Value> made_;  // undefined until read; no conversion gives undefined
};

FieldCache::FieldCache() = default;
FieldCache::~FieldCache() = default;

void FieldCache::Prepare(const Value& structure, std::int64_t result) {
  fields_ = std::make_shared<FieldSlots>();
  structure_ = structure;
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

void FieldCache::Load(const binding::RowView& row, Hash& current, Hash& loaded) {
  const std::size_t columns = std::min(row.size(), fields_->size());
  RecordSource& source = NextRecordSource(current, loaded);
  source.Load(row, columns);
  for (std::size_t i = 0; i < columns; ++i) {
    FieldSlot& field = (*fields_)[i];
    field.from_row = true;
    field.raw_made = false;
    field.loaded_null = field.null = row.IsNull(i);
    field.assigned = false;
    HashSlots::Defer(current, SlotIndex(current, field.key, field.row_slot), record_, field.column);
    HashSlots::Defer(loaded, SlotIndex(loaded, field.key, field.old_slot), record_, field.column);
  }
}

std::string_view FieldCache::Sent(const FieldSlot& field) const {
  return record_->Text(field.column);
}

RecordSource& FieldCache::NextRecordSource(const Hash& current, const Hash& loaded) {
  // Reloading the current source changes what its deferred slots make. That is right only when
  // every such slot is in one of the two maps and is deferred again by this move: no other map
  // holds the source, and the fields are the same, so their keys lead to the slots deferred last
  // (a map whose slots may have moved since has made or dropped its deferred values).
  if (record_ && record_->fields() == fields_) {
    const long own = 1 + (HashSlots::DeferredTo(current) == record_.get()) +
                     (&loaded != &current && HashSlots::DeferredTo(loaded) == record_.get());
    if (record_.use_count() == own) return *record_;
  }
  record_ = std::make_shared<RecordSource>(fields_);
  return *record_;
}

Value FieldCache::Verify(const FieldSlot& field, const Value& value) const {
  // What a record move stored comes back as it is. That is told by plain flags before any choice
  // by letter: fields are read in turn, their letters alternate, and such a choice (a jump
  // table) is predicted badly.
  if (field.text) {
    // It has the width already; looking at its bytes would write its padding.
    if (value.IsText() && !value.TextBytes().empty() && record_ && record_->fields() == fields_ &&
        value.TextBytes().SharesWith(record_->MadeText(field.column))) {
      return value;
    }
  } else if (field.typed && !value.IsUndefined() && !value.IsText() &&
             !(value.IsDate() && value.AsDate().IsEmpty())) {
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

Value FieldCache::Raw(FieldSlot& field, Hash& row, bool result_held) const {
  if (field.raw_made) return field.raw;  // a copy of the bytes: valid without the result
  if (field.null) return Value::Null();
  if (field.text) {
    if (field.assigned) return field.assigned_raw;
    // Once the result is released (End, a reconnect), the record counts by its converted values.
    if (field.from_row && result_held) {
      // Made once per record, so that reading it again costs a copy, as FieldGet does.
      field.raw = Sent(field);
      field.raw_made = true;
      return field.raw;
    }
  }
  return Verify(field, *Current(row, field));
}

}  // namespace kestrin::query
