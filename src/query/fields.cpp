// TKestrinQry: field descriptions, field access by position, name and field-named message, the
// blank record for an insert and the copy of the remaining records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "binding/column_facts.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "query/field_cache.hpp"
#include "query/field_text.hpp"

namespace kestrin {

namespace {

// The FieldInfo at `position` when it is between 1 and `limit`; null otherwise.
const Value* InfoAt(const Value& structure, const Value& position, std::int64_t limit) {
  const std::int64_t n = position.AsInt();
  if (!position.IsNumber() || n < 1 || n > limit ||
      static_cast<std::uint64_t>(n) > structure.Len()) {
    return nullptr;
  }
  return &structure[static_cast<std::size_t>(n - 1)];
}

// The value a new record starts with in a field, from its default text when it has one.
Value BlankValue(const Value& info) {
  const binding::ColumnFacts facts(info);
  const Value& default_text = facts.DefaultText();
  const bool has_default = default_text.IsText();
  const std::string_view text = default_text.View();
  const std::string_view letter = facts.TypeLetter().View();
  switch (letter.empty() ? 'U' : letter.front()) {
    case 'C': {
      const auto width = static_cast<std::size_t>(std::max<std::int64_t>(facts.Width().AsInt(), 0));
      const bool binary = facts.Has(binding::kBinaryFlag);
      return query::FitText(text, query::Measure(text, binary), width);
    }
    case 'M':
    case 'B':
      return "";
    case 'N':
    case 'I':
      return Number::Parse(text);
    case 'L':
      return has_default && text == "1";
    case 'D':
      return has_default ? SQLDATE2CLIP(default_text) : Value(Date());
    default:
      return {};
  }
}

// What a field records as assigned for `uValue`: the value as the caller gave it, a text
// trimmed as it is stored unless the field keeps its bytes (the escaping is the connection's,
// not the caller's).
Value AssignedAsGiven(const Value& uValue, bool keep_bytes) {
  return uValue.IsText() && !keep_bytes ? Value(TrimText(uValue.View())) : uValue;
}

}  // namespace

query::FieldCache& TKestrinQry::Fields() {
  // A caller may have replaced aStructure since the load.
  fields_->Ensure(aStructure, hResult.AsInt());
  return *fields_;
}

Value TKestrinQry::FieldName(Value nField) {
  if (const Value* info = InfoAt(aStructure, nField, nFCount.AsInt()))
    return binding::ColumnFacts(*info).Name();
  ReportInternal(InternalError::kFieldOutOfRange, "FieldName");
  return "";
}

Value TKestrinQry::FieldLen(Value cnField) {
  const Value* info =
      InfoAt(aStructure, FieldToNum(cnField), static_cast<std::int64_t>(aStructure.Len()));
  return info ? binding::ColumnFacts(*info).Width() : Value(0);
}

Value TKestrinQry::FieldDec(Value cnField) {
  const Value* info =
      InfoAt(aStructure, FieldToNum(cnField), static_cast<std::int64_t>(aStructure.Len()));
  return info ? binding::ColumnFacts(*info).Decimals() : Value(0);
}

Value TKestrinQry::FieldType(Value cnField) {
  const Value* info = InfoAt(aStructure, FieldToNum(cnField), nFCount.AsInt());
  return info ? binding::ColumnFacts(*info).TypeLetter() : Value("U");
}

Value TKestrinQry::FieldMySqlType(Value cnField) {
  const Value* info = InfoAt(aStructure, FieldToNum(cnField), nFCount.AsInt());
  return info ? binding::ColumnFacts(*info).TypeCode() : Value("U");
}

Value TKestrinQry::FCount() {
  return nFCount;
}

std::size_t TKestrinQry::ReadableField(const Value& cnField, std::string_view operation) {
  std::int64_t n = 0;
  if (cnField.IsText()) {
    n = FieldPos(cnField).AsInt();  // a name of no column is reported there
  } else if (cnField.IsNumber()) {
    n = cnField.AsInt();
  }
  if (n >= 1 && n <= nFCount.AsInt()) {
    // By position or by name, the key is the one the field's values were stored under.
    if (query::FieldSlot* field = Fields().Find(n);
        field && query::FieldCache::CurrentSlot(hRow.Map(), *field) != gates::HashSlots::kNoSlot) {
      return static_cast<std::size_t>(n);
    }
  } else if (!cnField.IsText()) {
    FieldName(cnField);  // reports the position out of range
  }
  ReportInternal(InternalError::kNoSuchField, operation);
  return 0;
}

Value TKestrinQry::FieldGet(Value cnField) {
  const std::size_t n = ReadableField(cnField, "FieldGet");
  if (n == 0) return {};
  return fields_->Get(fields_->at(n), hRow.Map());
}

Value TKestrinQry::FieldIsNull(Value cnField) {
  const std::size_t n = ReadableField(cnField, "FieldIsNull");
  return n != 0 && fields_->IsNull(fields_->at(n));
}

Value TKestrinQry::FieldRaw(Value cnField) {
  const std::size_t n = ReadableField(cnField, "FieldRaw");
  if (n == 0) return {};
  query::FieldSlot& field = fields_->at(n);
  return fields_->Raw(field, hRow.Map(), field.text && HoldsResult());
}

std::string_view TKestrinQry::FieldView(Value cnField) {
  const std::size_t n = ReadableField(cnField, "FieldView");
  return n != 0 ? fields_->View(fields_->at(n), hRow.Map(), HoldsResult()) : std::string_view();
}

query::FieldSlot* TKestrinQry::AssignableField(const Value& cnField, const Value& uValue) {
  const Value position = FieldToNum(cnField);
  const std::int64_t n = position.AsInt();
  query::FieldSlot* field =
      position.IsNumber() && n >= 1 && n <= nFCount.AsInt() ? Fields().Find(n) : nullptr;
  if (!field) return nullptr;
  const Value* current = query::FieldCache::Current(hRow.Map(), *field);
  const bool fits =
      !current || current->IsUndefined() || uValue.IsNull() || current->SameType(uValue);
  return fits ? field : nullptr;
}

Value TKestrinQry::FieldPut(Value cnField, Value uValue) {
  query::FieldSlot* field = AssignableField(cnField, uValue);
  if (!field) return {};
  const std::optional<Value> stored = StoredValue(uValue, "FieldPut", field->bytes);
  if (!stored) return {};
  query::FieldCache::Entry(hRow.Map(), field->key, field->row_slot) = *stored;
  fields_->NoteAssigned(*field, AssignedAsGiven(uValue, field->bytes));
  return *stored;
}

std::shared_ptr<TKestrinQry> TKestrinQry::GetBlankRow() {
  if (!IsSingleTable().AsBool()) {
    ReportInternal(InternalError::kBlankRowNotSingleTable, "GetBlankRow");
    return nullptr;
  }
  lAppend = true;
  const std::size_t count = aStructure.Len();
  for (std::size_t position = 1; position <= count; ++position) {
    SetData(position, BlankValue(aStructure[position - 1]));
  }
  return std::static_pointer_cast<TKestrinQry>(weak_from_this().lock());
}

Value TKestrinQry::FillArray(Value bBlock) {
  if (bBlock.IsUndefined()) bBlock = bOnFillArray;
  Value records = Value::MakeArray();
  if (nRecCount.AsInt() == 0) return records;
  const auto keep_alive = weak_from_this().lock();
  // Without a result set (never loaded, ended, even from within the callback) no move can reach
  // the end of file; and once the callback has loaded the query again (Refresh), the records
  // that follow are another result's, whose walk would start over at record 1 each time.
  const Value walked = hResult;
  while (HoldsResult() && !lEof.AsBool()) {
    Value record = Value::MakeArray();
    const std::int64_t count = nFCount.AsInt();
    for (std::int64_t position = 1; position <= count; ++position) {
      record.Append(FieldGet(position));
    }
    if (!bBlock.IsUndefined()) bBlock.Call({record});
    records.Append(record);
    if (!(hResult == walked)) break;
    Skip();
  }
  return records;
}

Value TKestrinQry::OnError(std::string_view message, Value uValue) {
  const bool assignment = message.starts_with('_');
  const std::string key = assignment ? AsciiLower(message) : query::KeyForName(AsciiLower(message));
  if (hRow.IsHash()) {
    if (const Value* held = hRow.Map().Find(key)) {
      if (uValue.IsUndefined()) return *held;
      // Unlike FieldPut there is no type check: any value is taken.
      query::FieldSlot* field = Fields().Holding(hRow.Map(), held);
      const bool keep_bytes = field && field->bytes;
      const std::optional<Value> stored = StoredValue(uValue, "OnError", keep_bytes);
      if (!stored) return {};
      hRow.Map().Set(key, *stored);
      if (field) fields_->NoteAssigned(*field, AssignedAsGiven(uValue, keep_bytes));
      return *stored;
    }
  }
  ErrorRecord record;
  record.SUBSYSTEM = "BASE";
  record.SUBCODE = assignment ? 1005 : 1004;
  record.SEVERITY = 2;
  record.DESCRIPTION = "Message not found";
  record.OPERATION = "TKESTRINQRY: " + key;
  RaiseError(record);
  return {};
}

Value TKestrinQry::Set(std::string_view field, Value uValue) {
  return OnError(query::KeyForName(field), uValue);
}

std::optional<Value> TKestrinQry::StoredValue(const Value& uValue, std::string_view operation,
                                              bool keep_bytes) {
  if (!uValue.IsText()) return uValue;
  const auto server = Server(operation);
  if (!server) return std::nullopt;
  return MYSQLESCAPE(keep_bytes ? uValue.View() : TrimText(uValue.View()), server->hMysql);
}

}  // namespace kestrin
