// TKestrinQry: the current record's fields by position and name, through the field cache
// (query/field_cache.hpp), which makes each field's value when it is first read.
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

// A text field name is not resolved here, so it finds no slot and the value comes back unchanged.
Value TKestrinQry::VerifyValue(Value nField, Value uValue) {
  const query::FieldSlot* field = nField.IsNumber() ? Fields().Find(nField.AsInt()) : nullptr;
  return field ? fields_->Verify(*field, uValue) : uValue;
}

// Writes the value to both hRow and hOldRow, so the two agree on this field afterwards.
void TKestrinQry::SetData(Value cnField, Value uValue) {
  const Value position = FieldToNum(cnField);
  if (query::FieldSlot* field = position.IsNumber() ? Fields().Find(position.AsInt()) : nullptr) {
    query::FieldCache::Entry(hRow.Map(), field->key, field->row_slot) = uValue;
    query::FieldCache::Entry(hOldRow.Map(), field->key, field->old_slot) = uValue;
    fields_->NoteSet(*field, uValue);
    return;
  }
  // Without a slot, the key comes from the lower-cased field name, and the field cache is not
  // notified.
  const std::string key = query::KeyForName(K_LOWERCASE(FieldName(position)).View());
  hRow.Map().Set(key, uValue);
  hOldRow.Map().Set(key, uValue);
}

// Only text is looked up; a position passes through with no range check.
Value TKestrinQry::FieldToNum(Value cnField) {
  return cnField.IsText() ? FieldPos(cnField) : cnField;
}

// Positions count from 1, so a match at index 2 returns 3, and the first of duplicate names wins.
Value TKestrinQry::FieldPos(Value cName) {
  std::size_t position = 0;
  if (cName.IsText() && !IsBlankText(cName.View()) && aStructure.IsArray()) {
    const Value name = K_LOWERCASE(cName);
    const Value::Array& structure = aStructure.Elements();
    for (std::size_t i = 0; i < structure.size() && position == 0; ++i) {
      if (structure[i][0] == name) position = i + 1;
    }
  }
  // A blank name, a missing structure and an unmatched name all end here, and 0 is still returned.
  if (position == 0) ReportInternal(InternalError::kNoFieldOfThatName, "FieldPos");
  return position;
}

}  // namespace kestrin
