// Writing the current record back: UPDATE of the row it was read from, INSERT of a blank record
// prepared by GetBlankRow, DELETE of the row or of the whole table, and the conditions that pick
// the row out.
#include <cstddef>
#include <string>

#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "sql/field_info.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

constexpr int kPrimaryKeyFlag = 2;
constexpr int kMultipleKeyFlag = 8;

const Value::Array& Fields(const Value& aStructure) {
  static const Value::Array kNoFields;
  return aStructure.IsArray() ? aStructure.Elements() : kNoFields;
}

bool HasFlag(const Value& info, int flag) {
  return MYAND(info[kInfoFlags], flag).AsInt() == flag;
}

// The value under `key`, undefined when the map has none.
Value Entry(const Value& row, const std::string& key) {
  const Value* value = row.Map().Find(key);
  return value ? *value : Value{};
}

bool IsTextLetter(const Value& letter) {
  return letter == Value("C") || letter == Value("M") || letter == Value("T");
}

// " WHERE " and the condition that picks the current row out. A condition built from the loaded
// values may match duplicates of the row as well, so it is held to one row.
std::string WhereCurrentRow(TKestrinQry& query) {
  const Value key_condition = query.MakePrimaryKeyWhere();
  if (key_condition.Len() > 0) return " WHERE " + key_condition.Text();
  return " WHERE " + query.BuildDataWhere().Text() + " LIMIT 1";
}

}  // namespace

void TKestrinQry::Save() {
  const std::shared_ptr<TKestrinSrv> server = Server("Save");
  if (!server) return;
  if (!IsSingleTable().AsBool()) {
    ReportInternal(InternalError::kSaveNotSingleTable, "Save");
    return;
  }
  const bool append = lAppend.AsBool();
  std::string statement =
      (append ? "INSERT INTO " : "UPDATE ") + AsciiLower(aTables[0].View()) + " SET ";
  bool written = false;
  // Without a current record an update could only meet some other row.
  if (append || LastRec().AsInt() > 0) {
    for (const Value& info : Fields(aStructure)) {
      const Value& name = info[kInfoName];
      const std::string key = KeyForName(K_LOWERCASE(name).View());
      const Value current = FieldGet(name);
      const Value loaded = Entry(hOldRow, key);
      if (!append && current == loaded) continue;
      const Value stored = Entry(hRow, key);
      // Text goes out as stored, not padded or cut to the field's width. What the caller stored
      // was escaped when it was stored; loaded text still needs it.
      const Value& value = IsTextLetter(info[kInfoTypeLetter]) ? stored : current;
      const bool stored_by_caller = !(stored == loaded);
      statement +=
          SqlName(name.View()) + "=" +
          (stored_by_caller ? CLIPVALUE2SQL(value).Text() : EscapedLiteral(value, server->hMysql)) +
          ",";
      written = true;
    }
  }
  if (!written) {
    ReportInternal(InternalError::kNothingToSave, "Save");
    return;
  }
  statement.pop_back();
  if (!append) statement += WhereCurrentRow(*this);
  // Cleared before the statement runs, so that an error handler that abandons the call leaves
  // the object out of append mode too.
  lAppend = false;
  if (server->SqlQuery(statement).AsBool()) LoadQuery();
}

Value TKestrinQry::Delete(Value lAll) {
  const std::shared_ptr<TKestrinSrv> server = Server("Delete");
  if (!server) return false;
  if (!IsSingleTable().AsBool()) {
    ReportInternal(InternalError::kDeleteNotSingleTable, "Delete");
    return false;
  }
  const bool all = lAll.AsBool();
  bool deleted = false;
  // Without a current record any row deleted would be another one: nothing is sent.
  if (all || LastRec().AsInt() > 0) {
    const std::string statement =
        "DELETE FROM " + aTables[0].Text() + (all ? "" : WhereCurrentRow(*this));
    deleted = server->SqlQuery(statement).AsBool();
  }
  if (deleted) {
    LoadQuery();
    return true;
  }
  ReportInternal(InternalError::kDeleteFailed, "Delete");
  return false;
}

Value TKestrinQry::Zap() {
  return Delete(true);
}

Value TKestrinQry::MakePrimaryKeyWhere() {
  if (LastRec().AsInt() == 0) return "";
  const std::shared_ptr<TKestrinSrv> server = Server("MakePrimaryKeyWhere");
  if (!server) return "";
  std::string condition;
  // Columns of a non-unique index narrow a primary-key condition but cannot identify a row.
  bool has_primary_key = false;
  for (const Value& info : Fields(aStructure)) {
    const bool primary_key = HasFlag(info, kPrimaryKeyFlag);
    if (!primary_key && !HasFlag(info, kMultipleKeyFlag)) continue;
    has_primary_key = has_primary_key || primary_key;
    const Value loaded = Entry(hOldRow, KeyForName(K_LOWERCASE(info[kInfoName]).View()));
    // A timestamp is held as its text and is compared as one.
    Value letter = info[kInfoTypeLetter];
    if (letter == Value("T") && !loaded.IsNumber()) letter = Value{};
    condition += SqlName(info[kInfoName].View()) + "=" +
                 EscapedLiteral(loaded, server->hMysql, letter) + " AND ";
  }
  if (!has_primary_key) return "";
  condition.resize(condition.size() - 5);
  return condition;
}

Value TKestrinQry::BuildDataWhere() {
  const std::shared_ptr<TKestrinSrv> server = Server("BuildDataWhere");
  if (!server) return "";
  std::string condition;
  for (const Value& info : Fields(aStructure)) {
    const Value loaded = Entry(hOldRow, KeyForName(K_LOWERCASE(info[kInfoName]).View()));
    condition +=
        SqlName(info[kInfoName].View()) + " = " + EscapedLiteral(loaded, server->hMysql) + " AND ";
  }
  if (!condition.empty()) condition.resize(condition.size() - 5);
  return condition;
}

Value TKestrinQry::IsEqual(Value cField) {
  if (!cField.IsText()) throw Error("IsEqual: the field name must be text");
  const std::string key = std::string(1, '_').append(cField.View());
  const Value* current = hRow.Map().Find(key);
  const Value* loaded = hOldRow.Map().Find(key);
  if (current == nullptr || loaded == nullptr) {
    throw Error("IsEqual: no field named " + cField.Text());
  }
  return *current == *loaded;
}

}  // namespace kestrin
