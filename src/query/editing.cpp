// Writing the current record back: UPDATE of the row it was read from, INSERT of a blank record
// prepared by GetBlankRow, DELETE of the row or of the whole table, and the conditions that pick
// the row out.
#include <cstddef>
#include <string>
#include <string_view>

#include "binding/column_facts.hpp"
#include "binding/outcome.hpp"
#include "gates/server_query.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "query/field_cache.hpp"
#include "query/field_text.hpp"
#include "sql/identifier.hpp"
#include "sql/literals.hpp"

namespace kestrin {
namespace {

const Value::Array& StructureOf(const Value& aStructure) {
  static const Value::Array kNoFields;
  return aStructure.IsArray() ? aStructure.Elements() : kNoFields;
}

// The value under `key`, undefined when the map has none.
Value Entry(const Value& row, const std::string& key) {
  const Value* value = row.Map().Find(key);
  return value ? *value : Value{};
}

bool IsTextLetter(const Value& letter) {
  return letter == Value("C") || letter == Value("M") || letter == Value("T");
}

// The literal Save writes for `field` of `query`, described by `info`, whose current value is
// `current`.
std::string SaveLiteral(const TKestrinQry& query, const query::FieldCache& fields,
                        const query::FieldSlot& field, const Value& info, const Value& current,
                        const Value& hMysql) {
  if (fields.IsNull(field)) return "NULL";
  // The server refuses '' for a temporal column in strict mode.
  if (field.temporal && IsBlankValue(current)) return field.nullable ? "NULL" : "DEFAULT";
  if (!IsTextLetter(binding::ColumnFacts(info).TypeLetter()))
    return EscapedLiteral(current, hMysql);
  if (field.bytes) {
    return fields.Assigned(field) || !fields.FromRow(field) ? HexLiteral(field.assigned_raw.View())
                                                            : HexLiteral(fields.Sent(field));
  }
  // Text goes out as stored, not padded or cut to the field's width. What the caller stored was
  // escaped when it was stored; loaded text still needs it.
  const Value stored = Entry(query.hRow, field.key);
  if (!(stored == Entry(query.hOldRow, field.key))) return CLIPVALUE2SQL(stored).Text();
  return EscapedLiteral(stored, hMysql);
}

// `name` + `equals` + the loaded value of `field` of `query`, described by `info`, or
// `name IS NULL`: a condition that the loaded row meets exactly. `result_held` tells whether the
// result the row was loaded from is still held. `byte_exact` compares character data byte for
// byte instead of by the column's collation (for conditions not made of unique keys).
std::string MatchLoaded(const TKestrinQry& query, const query::FieldCache& fields,
                        const query::FieldSlot& field, const Value& info, bool result_held,
                        std::string_view equals, bool byte_exact, const Value& hMysql) {
  const std::string name =
      SqlName(binding::ColumnFacts(info).Name().View(), SessionCharacterLength(hMysql));
  if (fields.LoadedNull(field)) return name + " IS NULL";
  const std::string is = name + std::string(equals);
  const Value loaded = Entry(query.hOldRow, field.key);
  // Once the result is released (End, a reconnect), the record counts by its converted values.
  if (!fields.FromRow(field) || !result_held) return is + EscapedLiteral(loaded, hMysql);
  const std::string_view sent = fields.Sent(field);
  if (field.bit) return is + std::to_string(query::BitValue(sent));
  if (field.bytes) return is + HexLiteral(sent);
  // The text of a FLOAT or DOUBLE may not read back as the stored value, but the server writes
  // the stored value as that same text again.
  if (field.floating) {
    std::string cast = "CAST(";
    cast += name;
    cast += " AS CHAR)";
    cast += equals;
    cast += '\'';
    cast += sent;
    cast += '\'';
    return cast;
  }
  if (field.letter == 'N' || field.letter == 'L') return is + std::string(sent);
  // Quoted as sent: a text literal would be trimmed.
  std::string quoted = "'";
  quoted += MYSQLESCAPE(Value(sent), hMysql).View();
  quoted += '\'';
  // A collation may take other texts for equal: other letter case, trailing blanks.
  if (byte_exact && !field.temporal) return is + "_utf8mb4" + quoted + " COLLATE utf8mb4_nopad_bin";
  return is + quoted;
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
  std::string statement = (append ? "INSERT INTO " : "UPDATE ") +
                          gates::ServerQuery(*server).ObjectName(aTables[0]) + " SET ";
  bool written = false;
  // Without a current record an update could only meet some other row.
  if (append || LastRec().AsInt() > 0) {
    query::FieldCache& fields = Fields();
    const Value::Array& structure = StructureOf(aStructure);
    for (std::size_t position = 1; position <= structure.size(); ++position) {
      const Value& info = structure[position - 1];
      const Value& name = binding::ColumnFacts(info).Name();
      const Value current = FieldGet(name);
      const query::FieldSlot& field = fields.at(position);
      const bool null = fields.IsNull(field);
      const bool same_null = null == fields.LoadedNull(field);
      if (!append && same_null && (null || current == Entry(hOldRow, field.key))) {
        continue;
      }
      if (IsNoSqlNumber(current)) {
        ReportInternal(InternalError::kNoSqlNumber, "Save");
        return;
      }
      statement += SqlName(name.View(), SessionCharacterLength(server->hMysql)) + "=" +
                   SaveLiteral(*this, fields, field, info, current, server->hMysql) + ",";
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
  // A lost connection leaves this object's changes in place: the caller hears of the loss and
  // may save again.
  const OperationScope write = gates::ServerQuery(*server).Write(*this);
  if (!server->SqlQuery(statement).AsBool()) return;
  if (!append && binding::MatchedRows(server->hMysql.AsInt()) == 0) {
    ReportInternal(InternalError::kRowNotFound,
                   "Save");  // the edit stays in the object, for another try
    return;
  }
  LoadQuery();
}

Value TKestrinQry::Delete(Value lAll) {
  const std::shared_ptr<TKestrinSrv> server = Server("Delete");
  if (!server) return false;
  if (!IsSingleTable().AsBool()) {
    ReportInternal(InternalError::kDeleteNotSingleTable, "Delete");
    return false;
  }
  const bool all = lAll.AsBool();
  bool sent = false;
  bool deleted = false;
  // Without a current record any row deleted would be another one: nothing is sent.
  if (all || LastRec().AsInt() > 0) {
    const std::string statement =
        "DELETE FROM " + aTables[0].Text() + (all ? "" : WhereCurrentRow(*this));
    sent = true;
    const OperationScope write = gates::ServerQuery(*server).Write(*this);
    deleted = server->SqlQuery(statement).AsBool();
    if (deleted && !all && binding::MatchedRows(server->hMysql.AsInt()) == 0) {
      ReportInternal(InternalError::kRowNotFound, "Delete");
      return false;
    }
  }
  if (deleted) {
    LoadQuery();
    return true;
  }
  ReportInternal(InternalError::kDeleteFailed, "Delete", sent);
  return false;
}

Value TKestrinQry::Zap() {
  return Delete(true);
}

Value TKestrinQry::MakePrimaryKeyWhere() {
  if (LastRec().AsInt() == 0) return "";
  const std::shared_ptr<TKestrinSrv> server = Server("MakePrimaryKeyWhere");
  if (!server) return "";
  query::FieldCache& fields = Fields();
  std::string condition;
  // Columns of a non-unique index narrow a primary-key condition but cannot identify a row.
  bool has_primary_key = false;
  const Value::Array& structure = StructureOf(aStructure);
  for (std::size_t position = 1; position <= structure.size(); ++position) {
    const Value& info = structure[position - 1];
    const binding::ColumnFacts facts(info);
    const bool primary_key = facts.Has(binding::kPrimaryKeyFlag);
    if (!primary_key && !facts.Has(binding::kMultipleKeyFlag)) continue;
    has_primary_key = has_primary_key || primary_key;
    condition += MatchLoaded(*this, fields, fields.at(position), info, HoldsResult(), "=", false,
                             server->hMysql) +
                 " AND ";
  }
  if (!has_primary_key) return "";
  condition.resize(condition.size() - 5);
  return condition;
}

Value TKestrinQry::BuildDataWhere() {
  const std::shared_ptr<TKestrinSrv> server = Server("BuildDataWhere");
  if (!server) return "";
  query::FieldCache& fields = Fields();
  std::string condition;
  for (std::size_t position = 1; position <= fields.size(); ++position) {
    condition += MatchLoaded(*this, fields, fields.at(position), aStructure[position - 1],
                             HoldsResult(), " = ", true, server->hMysql) +
                 " AND ";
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
