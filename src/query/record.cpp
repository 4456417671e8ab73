// TKestrinQry: the current record. A record move fetches one row of the stored result and hands
// it to the field cache (query/field_cache.hpp), which makes each field's value when it is first
// read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "binding/rows.hpp"
#include "core/arguments.hpp"
#include "kestrin/error.hpp"
#include "kestrin/query.hpp"
#include "kestrin/sql.hpp"
#include "query/field_cache.hpp"

namespace kestrin {

namespace {

// Assigning a logical member only when it changes spares a record move two value replacements.
void SetFlag(Value& flag, bool on) {
  if (!flag.IsLogical() || flag.AsBool() != on) flag = on;
}

}  // namespace

query::FieldCache& TKestrinQry::Fields() {
  // A caller may have replaced aStructure since the load.
  fields_->Ensure(aStructure, hResult.AsInt());
  return *fields_;
}

Value TKestrinQry::GetRow(Value nRecord) {
  return MoveTo(arguments::OmittedOr(nRecord, nRecNo).AsInt());
}

std::int64_t TKestrinQry::MoveTo(std::int64_t wanted) {
  if (!HoldsResult()) {
    nRecNo = 0;
    ReportInternal(InternalError::kNoResultSet, "GetRow");
    return 0;
  }
  const std::int64_t count = nRecCount.AsInt();
  std::int64_t record = wanted;
  if (count < 1 || wanted < 1) {
    record = 1;
  } else if (wanted > count) {
    record = count;
  }
  SetFlag(lBof, count < 1 || wanted < 1);
  SetFlag(lEof, count < 1 || wanted > count);
  nRecNo = record;
  const std::int64_t result = hResult.AsInt();
  const auto row = static_cast<std::uint64_t>(record - 1);
  char** cells = nullptr;
  std::size_t cell_count = 0;
  if (count > 0 && binding::FetchCells(result, row, cells, cell_count)) {
    Fields().Load(cells, cell_count, result, row, hRow.Map(), hOldRow.Map());
  }
  return record;
}

Value TKestrinQry::VerifyValue(Value nField, Value uValue) {
  const query::FieldSlot* field = nField.IsNumber() ? Fields().Find(nField.AsInt()) : nullptr;
  return field ? fields_->Verify(*field, uValue) : uValue;
}

void TKestrinQry::SetData(Value cnField, Value uValue) {
  const Value position = FieldToNum(cnField);
  if (query::FieldSlot* field = position.IsNumber() ? Fields().Find(position.AsInt()) : nullptr) {
    query::FieldCache::Entry(hRow.Map(), field->key, field->row_slot) = uValue;
    query::FieldCache::Entry(hOldRow.Map(), field->key, field->old_slot) = uValue;
    fields_->NoteSet(*field, uValue);
    return;
  }
  const std::string key = query::KeyForName(K_LOWERCASE(FieldName(position)).View());
  hRow.Map().Set(key, uValue);
  hOldRow.Map().Set(key, uValue);
}

Value TKestrinQry::FieldToNum(Value cnField) {
  return cnField.IsText() ? FieldPos(cnField) : cnField;
}

Value TKestrinQry::FieldPos(Value cName) {
  std::size_t position = 0;
  if (cName.IsText() && !IsBlankText(cName.View()) && aStructure.IsArray()) {
    const Value name = K_LOWERCASE(cName);
    const Value::Array& structure = aStructure.Elements();
    for (std::size_t i = 0; i < structure.size() && position == 0; ++i) {
      if (structure[i][0] == name) position = i + 1;
    }
  }
  if (position == 0) ReportInternal(InternalError::kNoFieldOfThatName, "FieldPos");
  return position;
}

}  // namespace kestrin
