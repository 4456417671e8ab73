/// @file
/// TKestrinQry: a SELECT whose whole result is held client-side and walked record by record.
///
/// Life: a query object is made through its server object (Query, SelectTable) or with
/// std::make_shared<TKestrinQry>() and New; the server's register shares it until End, CloseQuery,
/// CloseAllQuery or the server's End. It owns its stored result and frees it in End, on a reload,
/// or at the latest in its destructor; it refers to its server object without keeping it alive.
///
/// Threads: a query object belongs to the thread that uses its server object, and moves to
/// another thread only with it (kestrin/server.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kestrin/object.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinSrv;
enum class InternalError;
namespace gates {
class QueryServer;
}
namespace sql {
class SelectClauses;
}
namespace query {
class FieldCache;
struct FieldSlot;
}  // namespace query

/// A SELECT whose whole result is stored client-side and walked record by record: the current
/// record's fields are read and changed by position, by name or by a field-named message, and
/// written back with Save.
///
/// Life: made with std::make_shared<TKestrinQry>() and New, or by the server object's Query or
/// SelectTable. New registers the query with its server object, whose register then shares it;
/// the query refers to the server without owning it. The query owns its stored result (hResult):
/// End, a reload or the destructor frees it, and so do the server object's CloseQuery,
/// CloseAllQuery and End. A query whose server object is gone keeps its members but every
/// operation that needs the server reports InternalError::kServerGone through the process-wide
/// handler instead.
///
/// Errors: failures are reported through the server object's error check (see TKestrinSrv);
/// when the check returns, the method returns the failure value it names.
///
/// Threads: a query object belongs to the thread that uses its server object and moves to
/// another thread only with it.
class TKestrinQry : public Object {
 public:
  /// An unloaded object, all members undefined; New must come next.
  TKestrinQry();
  /// Frees a stored result still held (never ended, or loaded again after End). Never throws.
  ~TKestrinQry() override;
  TKestrinQry(const TKestrinQry&) = delete;             ///< Not copyable: owns a stored result.
  TKestrinQry& operator=(const TKestrinQry&) = delete;  ///< Not copyable: owns a stored result.

  /// "TKESTRINQRY".
  std::string_view ClassName() const override { return "TKESTRINQRY"; }

  /// @name Data members
  /// The statement and its clauses, the result's description, the current record in its row maps,
  /// the record position and paging, and the callbacks.
  ///@{

  Value aColumns;  ///< "A": the select-list items, one text each, as BuildDatas or BuildQuery set
  Value aTables;   ///< "A": the FROM-list items, one text each
  Value aRow;      ///< "A": kept for callers; the object itself never fills it
  /// "A": one FieldInfo per result column, in column order (see MYSQLRESULTSTRUCTURE); set by
  /// each load that yields a result set.
  Value aStructure;
  Value bBof;  ///< "B": called with the object by Skip when a move ends at beginning of file
  Value bEof;  ///< "B": called with the object by Skip when a move ends at end of file
  Value bOnFillArray;   ///< "B": FillArray's default per-record callback
  Value bOnChangePage;  ///< "B": called by NextPage (with false) and PrevPage (with true)
  Value cBuild;         ///< kept for callers; the object itself never uses it
  Value cQuery;         ///< "C": the statement LoadQuery runs
  Value cWhere;         ///< "C": the WHERE condition, without the keyword
  Value cGroup;         ///< "C": the GROUP BY list, without the keywords
  Value cHaving;        ///< "C": the HAVING condition, without the keyword
  Value cOrder;         ///< "C": the ORDER BY list, without the keywords, with " DESC" or " ASC"
  Value cLimit;         ///< "C": the LIMIT text, without the keyword
  Value cExt;           ///< "C": statement pieces of no clause, appended to a rebuilt statement
  /// "H": the current record as loaded, under "_" + the field name folded by K_LOWERCASE.
  Value hOldRow;
  /// "N": the stored result's handle, owned by this object (freed by End or a reload); 0 or
  /// undefined when it holds none. Valid until then: do not keep it.
  Value hResult;
  /// "H": the current record as loaded and then changed by FieldPut and field-named
  /// assignments, under the keys of hOldRow.
  Value hRow;
  Value lBof;           ///< "L": the last move went before the first record (or there is none)
  Value lEof;           ///< "L": the last move went past the last record (or there is none)
  Value lAppend;        ///< "L": the current record is a blank one from GetBlankRow, for Save
  Value lPagination;    ///< "L": paging is on (SetPages)
  Value nFCount;        ///< "N": the number of result columns
  Value nRecCount;      ///< "N": the number of records in the stored result
  Value nRecNo;         ///< "N": the current record number, from 1; 0 before the first load
  Value nQryId;         ///< "N": this query's identifier in its server object's register
  Value nCurrentPage;   ///< "N": paging: the current page, from 1
  Value nTotalRows;     ///< "N": paging: the rows of the whole statement at the last page move
  Value nPageStep;      ///< "N": paging: rows per page
  Value nMaxPages;      ///< "N": paging: the number of pages
  Value nCurrentLimit;  ///< "N": paging: the offset of the current page
  /// The owning server object, not owned here: the server's register owns its queries. Once the
  /// server object is gone every operation that needs it reports kServerGone instead.
  std::weak_ptr<TKestrinSrv> oServer;
  ///@}

  /// @name Construction and loading
  /// Making the statement from its parts, loading its result, and changing a clause.
  ///@{

  /// Takes the next query identifier, registers with `oServer`, resets the members (empty lists
  /// and clauses, empty row maps, lBof and lEof true) and, with a statement, loads it
  /// (LoadQuery). Returns this object, or null when `oServer` is null. REQUIRES: this object was
  /// made by std::make_shared (otherwise throws kestrin::Error).
  std::shared_ptr<TKestrinQry> New(Value cQuery, const std::shared_ptr<TKestrinSrv>& oServer);
  /// Runs cQuery through the server's SqlQuery, takes its clauses apart (BuildDatas) unless
  /// `lBuildData` is false, stores the new result in place of the old one, sets aStructure,
  /// nRecCount and nFCount and loads record 1. A failed statement is reported and the object
  /// keeps what it held; a statement without a result set leaves hResult 0. A read: when the
  /// connection is lost and replaced meanwhile, the statement runs once more on the new one.
  void LoadQuery(Value lBuildData = {});
  /// Takes the statement `cQuery` (cQuery of the object when undefined) apart into aColumns,
  /// aTables, cWhere, cGroup, cHaving, cOrder, cLimit and cExt. aColumns is always replaced; the
  /// other clauses only when they are empty. A LIMIT of one row or none is not kept.
  void BuildDatas(Value cQuery = {});
  /// Sets the clause members from the arguments and returns "C", the statement BUILDQUERY writes
  /// from them. Runs nothing.
  Value BuildQuery(Value aColumns = {}, Value aTables = {}, Value cWhere = {}, Value cGroup = {},
                   Value cHaving = {}, Value cOrder = {}, Value cLimit = {}, Value cExt = {},
                   Value lWithRollup = {});
  /// Leaves the server's register and frees the stored result. The object may be loaded again
  /// (it is then outside the register and frees its result itself).
  void End();
  /// "L": whether aTables holds exactly one table (what Save, Delete and GetBlankRow need).
  Value IsSingleTable();
  /// "L": whether the statement is a command: one table and no columns, or columns and no table.
  Value IsCommand();
  /// The server object's error check with `nError` (see TKestrinSrv::CheckError).
  void CheckError(Value nError = {});
  /// SetNewFilter(1, ...): replaces cWhere. Returns the previous one.
  Value SetWhere(Value uValue = {}, Value lRefresh = {});
  /// SetNewFilter(2, ...): replaces cGroup. Returns the previous one.
  Value SetGroup(Value uValue = {}, Value lRefresh = {});
  /// SetNewFilter(3, ...): replaces cHaving. Returns the previous one.
  Value SetHaving(Value uValue = {}, Value lRefresh = {});
  /// SetNewFilter(4, ...): replaces cOrder. Returns the previous one.
  Value SetOrder(Value uValue = {}, Value lRefresh = {});
  /// SetNewFilter(5, ...): replaces cLimit (a number is written in digits). Returns the previous
  /// one.
  Value SetLimit(Value uValue = {}, Value lRefresh = {});
  ///@}

  /// @name Current record and navigation
  /// Moving the record pointer, the beginning- and end-of-file flags and range-for over the
  /// records.
  ///@{

  /// Loads record `nRecord` (the current one when undefined) into hRow and hOldRow. A number
  /// below 1 reaches record 1 with lBof true, one beyond the last reaches the last with lEof
  /// true. Returns "N", the record reached; 0 after reporting kNoResultSet (nRecNo is then 0).
  /// The move copies nothing: the record points at the row of the stored result, and values are
  /// made from it as fields are read. What the maps give is the same as if the whole row had been
  /// converted at once, also after End (the record then keeps a copy of its row's texts).
  Value GetRow(Value nRecord = {});
  /// GetRow(nRecord).
  Value GoTo(Value nRecord = {});
  /// GetRow(1).
  Value GoTop();
  /// GetRow of the last record.
  Value GoBottom();
  /// Moves `nSkip` records (1 when undefined; negative moves back) and, when the move ends at
  /// end or beginning of file, calls bEof or bBof with the object. A count beyond the integer range
  /// lands on the last or the first record. Returns "N", the number of records actually moved;
  /// without a result set it reports kNoResultSet as GetRow does.
  Value Skip(Value nSkip = {});
  Value Bof();                  ///< "L": lBof.
  Value Eof() { return lEof; }  ///< "L": lEof.
  Value RecNo();                ///< "N": nRecNo, the current record number.
  Value LastRec();              ///< "N": nRecCount, the number of records.
  Value RecCount();             ///< "N": the same as LastRec.

  /// An input iterator over the records, for `for (auto& record : *query)`. Dereferencing gives
  /// the query object itself with the iterator's record current (GoTo has made it so), so every
  /// field operation (FieldGet, FieldPut, Get, Set, Save, ...) works on that record inside the
  /// loop. Incrementing moves to the next record number; past RecCount() the iterator equals
  /// end(). The iterator refers to the query without owning it: valid while the query lives.
  class RecordIterator {
   public:
    using iterator_category = std::input_iterator_tag;  ///< a single pass
    using value_type = TKestrinQry;                     ///< the query object
    using difference_type = std::ptrdiff_t;             ///< as for any iterator
    using pointer = TKestrinQry*;                       ///< the query object, not owned
    using reference = TKestrinQry&;                     ///< the query object, not owned

    /// The end iterator.
    RecordIterator() = default;
    /// The query object, on this iterator's record. REQUIRES: not the end.
    reference operator*() const { return *query_; }
    /// The query object, on this iterator's record. REQUIRES: not the end.
    pointer operator->() const { return query_; }
    /// Goes to the next record (GoTo), or becomes the end after the last one.
    RecordIterator& operator++();
    /// As ++it; input iterators give no copy of the place they left.
    void operator++(int) { ++*this; }
    /// The record number this iterator stands on; 0 for the end.
    std::int64_t record() const { return record_; }
    /// Equal when on the same record of the same query, or both the end.
    friend bool operator==(const RecordIterator&, const RecordIterator&) = default;

   private:
    friend class TKestrinQry;
    RecordIterator(TKestrinQry* query, std::int64_t record);

    TKestrinQry* query_ = nullptr;
    std::int64_t record_ = 0;
  };
  /// Goes to record 1 and returns an iterator on it; end() when the query holds no records (then
  /// no record is moved to).
  RecordIterator begin();
  /// The iterator past the last record.
  RecordIterator end() { return {}; }
  ///@}

  /// @name Fields
  /// Field descriptions, and the current record's fields read and changed by position or name.
  ///@{

  /// "N": the position (from 1) of the field named `cName` (folded by K_LOWERCASE); 0 after
  /// reporting kNoFieldOfThatName.
  Value FieldPos(Value cName = {});
  /// "C": the name of field `nField` (from 1); "" after reporting kFieldOutOfRange.
  Value FieldName(Value nField = {});
  /// "N": the field's length (FieldInfo element 5), by position or name; 0 for no such field.
  Value FieldLen(Value cnField = {});
  /// "N": the field's decimals, by position or name; 0 for no such field.
  Value FieldDec(Value cnField = {});
  /// "C": the field's type letter, by position or name; "U" for no such field.
  Value FieldType(Value cnField = {});
  /// "N": the field's MySQL type code, by position or name; the text "U" for no such field.
  Value FieldMySqlType(Value cnField = {});
  /// "N": nFCount, the number of fields.
  Value FCount();
  /// The current record's value of the field, by position (from 1) or name, of the field's type:
  /// character texts padded (or cut) to the field's width, an empty or NULL value as the
  /// field's default or blank ("", 0, false, the empty date). The value is a copy, independent of
  /// later moves. Undefined after reporting kNoFieldOfThatName (a name), kFieldOutOfRange (a
  /// position) or kNoSuchField.
  Value FieldGet(Value cnField = {});
  /// Stores `uValue` as the field's current value in hRow (texts trimmed, except for a binary
  /// column's bytes, and escaped for the connection; Save writes them); Value::Null() makes the
  /// field SQL NULL. Returns the value stored; undefined, with nothing stored, when there is no
  /// such field (a name of none is reported), the value's type differs from the field's current
  /// one (Value::Null() fits every field), or the server object is gone (reported).
  Value FieldPut(Value cnField = {}, Value uValue = {});
  /// "L": whether field `cnField` (a position counted from 1, or a name) of the current record is
  /// SQL NULL: as the server sent it, or after a FieldPut of Value::Null(); any other FieldPut
  /// makes it false. False after reporting as FieldGet reports (kNoFieldOfThatName or
  /// kFieldOutOfRange, then kNoSuchField).
  Value FieldIsNull(Value cnField = {});
  /// The exact current value of field `cnField`: Value::Null() for NULL; for text fields the text
  /// as the server sent it (its own length, trailing blanks kept, no padding, not escaped) or,
  /// after FieldPut, the text put, trimmed as FieldPut trims it but not escaped; numbers, dates
  /// and logicals as FieldGet converts them. Undefined after reporting as FieldGet reports. The
  /// returned value is a copy, owned by the caller and independent of later moves.
  Value FieldRaw(Value cnField = {});
  /// The bytes of field `cnField` of the current record, by position (from 1) or name, without a
  /// copy: for a text field, the bytes of the text FieldRaw gives; for a number, date or logical
  /// that still holds its loaded value, the text the server sent for it (digits as strtoll or
  /// strtod read them, a date as YYYY-MM-DD); empty for NULL and for any other value. Reports as
  /// FieldGet reports (the view is then empty).
  ///
  /// The view points into the stored result or into the object: it is valid only until the next
  /// record move (GetRow, GoTo, Skip, ..., a reload by any method), FieldPut, field-named
  /// assignment or change of hRow, End, or the end of the object. Copy what must outlive that;
  /// FieldRaw gives such a copy.
  std::string_view FieldView(Value cnField = {});
  /// Makes the current record a blank one, each field at its default or blank value, for Save to
  /// insert (lAppend true). Returns the object itself; null after reporting
  /// kBlankRowNotSingleTable.
  std::shared_ptr<TKestrinQry> GetBlankRow();
  /// From the current record to the end of file: each record as an array of its FieldGet values,
  /// passed to `bBlock` (bOnFillArray when undefined). Returns "A", the arrays in order (empty
  /// without records); the object is then at end of file. The walk stops early when the callback
  /// ended the query or loaded it again (its records are then another result's).
  Value FillArray(Value bBlock = {});

  /// Field-named messages. `message` is the field name to read the field's hRow value, or "_" +
  /// the field name to store `uValue` there (texts trimmed, except for a binary column's bytes,
  /// and escaped; any type taken); names match as the row maps do. Returns the value read or
  /// stored. A message that names no field raises "Message not found" (SUBSYSTEM "BASE", 1004 to
  /// read, 1005 to assign) through the process-wide handler and returns undefined when the handler
  /// returns.
  Value OnError(std::string_view message, Value uValue = {});
  /// OnError(field): the field's value in hRow as it is (as loaded, or as last stored), without
  /// FieldGet's conversion to the field's type.
  Value Get(std::string_view field) { return OnError(field); }
  /// OnError("_" + field, uValue): stores the value and returns it.
  Value Set(std::string_view field, Value uValue);
  ///@}

  /// @name Editing
  /// Writing the current record back: UPDATE, INSERT of a blank record, DELETE, and the conditions
  /// that find the row.
  ///@{

  /// Writes the current record back and reloads on success: after GetBlankRow an INSERT of every
  /// field, otherwise an UPDATE of the changed fields (a change to or from NULL included) of the
  /// row it was read from, picked out by MakePrimaryKeyWhere, or else by BuildDataWhere with
  /// LIMIT 1. Each value is written exactly: NULL, a binary column's bytes as a hexadecimal
  /// literal, a blank temporal value as NULL (DEFAULT for a NOT NULL column). Reports
  /// kSaveNotSingleTable, kNothingToSave (nothing changed, or no current record), kNoSqlNumber
  /// (a NaN or infinite number; nothing sent), kRowNotFound (the UPDATE matched no row) or the
  /// server's error; after a failure the changes stay in the object, for another try. A write: a
  /// connection lost meanwhile is reported and the statement is not sent again.
  void Save();
  /// Deletes the current record's row, picked out as Save picks it, or every row of the table when
  /// `lAll` is true, and reloads. "L": true on success; false after reporting
  /// kDeleteNotSingleTable, kRowNotFound (the DELETE matched no row) or kDeleteFailed (the
  /// statement failed, or there is no current record and nothing was sent).
  Value Delete(Value lAll = {});
  /// Delete(true): every row of the table.
  Value Zap();
  /// "C": the condition "col=value AND ..." over the loaded values of the primary-key and other
  /// indexed columns, which the loaded row meets exactly: values as the server sent them (BIT as
  /// its number, binary bytes as a hexadecimal literal, FLOAT and DOUBLE by their text), a NULL
  /// as "col IS NULL". "" when the result has no primary key or no records, or the server object
  /// is gone (reported).
  Value MakePrimaryKeyWhere();
  /// "C": the condition "col = value AND ..." over every field's loaded value, written as
  /// MakePrimaryKeyWhere writes them, character data compared byte for byte (not by the column's
  /// collation); "" without fields, or when the server object is gone (reported).
  Value BuildDataWhere();
  /// "L": whether the field's current value equals its loaded one. `cField` is the row-map key
  /// without its "_". Throws kestrin::Error when it is not a text or names no entry.
  Value IsEqual(Value cField = {});
  ///@}

  /// @name Paging, filter, refresh and seek
  /// Loading the result a page at a time, a new filter, loading again, and finding a value.
  ///@{

  /// Turns paging on with `nStep` rows per page (100 when not a positive number), counts the
  /// pages and loads page 1.
  void SetPages(Value nStep = {});
  /// Moves `nSkip` pages on (1 when undefined), the last page showing the last full window of
  /// rows; reloads and calls bOnChangePage with false unless `lRefresh` is false. Does nothing
  /// unless paging is on.
  void NextPage(Value nSkip = {}, Value lRefresh = {});
  /// Moves `nSkip` pages back (1 when undefined), never before page 1; reloads and calls
  /// bOnChangePage with true unless `lRefresh` is false. Does nothing unless paging is on.
  void PrevPage(Value nSkip = {}, Value lRefresh = {});
  /// Replaces clause `nKind` (1 WHERE, 2 GROUP BY, 3 HAVING, 4 ORDER BY, 5 LIMIT) with `uValue`,
  /// rebuilds cQuery and, unless `lRefresh` is false, loads it. Returns the previous clause;
  /// undefined, changing nothing, for another kind.
  Value SetNewFilter(Value nKind = {}, Value uValue = {}, Value lRefresh = {});
  /// Rebuilds cQuery from the clause members and loads it, taking it apart again only when
  /// `lBuildData` is true. Returns "C", the statement.
  Value Refresh(Value lBuildData = {});
  /// Searches records `nStart`..`nEnd` of the stored result for `uValue` in field `cnField` (see
  /// MYSEEK; `lSoft` for a prefix match). Returns "N": the record found, made current unless
  /// `lGoTo` is false; otherwise the current record number, reloaded.
  Value Seek(Value uValue = {}, Value cnField = {}, Value nStart = {}, Value nEnd = {},
             Value lSoft = {}, Value lGoTo = {});
  ///@}

 protected:
  Value aOldRow;  ///< Kept for derived classes; the object itself does not use it.

  // Methods used by the class itself (and by classes derived from it).
  /// The value as FieldGet gives it for field `nField` (by position): converted to the field's
  /// type, padded, or replaced by the blank value. Unchanged for no such field.
  Value VerifyValue(Value nField, Value uValue);
  /// Stores `uValue` in both row maps for the field (by position or name), as a load does.
  void SetData(Value cnField, Value uValue);
  /// The position of a field name (FieldPos, which reports a name of none); any other value
  /// unchanged.
  Value FieldToNum(Value cnField);

 private:
  friend class gates::QueryServer;  // the server's door in; see src/gates/query_server.hpp

  // The server object, or null after reporting (as `operation`) that it is gone.
  std::shared_ptr<TKestrinSrv> Server(std::string_view operation);
  // Sets the server's internal error code and runs its error check. After a native call of the
  // operation failed, the connection's error is what the check reports.
  void ReportInternal(InternalError code, std::string_view operation,
                      bool after_failed_call = false);
  // Whether hResult holds a handle (handles are never 0).
  bool HoldsResult() const { return hResult.IsNumber() && !hResult.Num().IsZero(); }
  // Frees the stored result, if there is one.
  void ReleaseResult();

  // The field cache, made to describe aStructure as it is now.
  query::FieldCache& Fields();
  // GetRow on a record number; returns the record reached.
  std::int64_t MoveTo(std::int64_t wanted);
  // A value as FieldPut and field-named assignments store it: a text trimmed (unless
  // `keep_bytes`) and escaped for the connection, any other value as given. Nothing when a text
  // meets a server object that is gone (reported as `operation`).
  std::optional<Value> StoredValue(const Value& uValue, std::string_view operation,
                                   bool keep_bytes);
  // The field FieldPut assigns for `cnField`: a position of the result whose current value is
  // unset, or of the type of `uValue` (NULL fits every field). Null when there is none.
  query::FieldSlot* AssignableField(const Value& cnField, const Value& uValue);
  // The position (from 1) of the field FieldGet, FieldRaw and FieldIsNull read, which has a value
  // in hRow (not made yet); 0 after reporting as FieldGet does (as `operation`).
  std::size_t ReadableField(const Value& cnField, std::string_view operation);

  // What a record move needs of each result column, and the current record's texts
  // (src/query/field_cache.hpp).
  std::unique_ptr<query::FieldCache> fields_;

  // The statement the clause members make, with `columns` for its select list when not empty.
  std::string Rebuilt(std::string_view columns, bool with_limit);
  // cQuery rebuilt from the clause members (SetWhere, Refresh, ...); returns it.
  Value RebuildStatement();
  // The statement that counts the rows of the statement without its LIMIT, rebuilt as Refresh
  // rebuilds it with COUNT(*) for its columns; "" when it is not a SELECT. Runs nothing.
  Value CountStatement();

  // The statement BuildDatas last took apart (src/sql/select_clauses.hpp): the clauses the
  // members were filled from, and how a changed clause gets back into the statement. Never null.
  std::unique_ptr<sql::SelectClauses> parsed_;
  Value parsed_columns_;  // aColumns and aTables as the parse made them; a caller may replace them
  Value parsed_tables_;
  std::string rebuilt_;  // the last statement rebuilt from the members
};

}  // namespace kestrin
