// TKestrinQry: a SELECT whose whole result is held client-side and walked record by record.
//
// Threads: a query object belongs to the thread that uses its server object, and moves to
// another thread only with it (kestrin/server.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/object.hpp"
#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinSrv;
enum class InternalError;
namespace gates {
class QueryServer;
}

class TKestrinQry : public Object {
 public:
  TKestrinQry() = default;
  ~TKestrinQry() override;
  TKestrinQry(const TKestrinQry&) = delete;
  TKestrinQry& operator=(const TKestrinQry&) = delete;

  std::string_view ClassName() const override { return "TKESTRINQRY"; }

  // Data members, in declaration order.
  Value aColumns;
  Value aTables;
  Value aRow;
  Value aStructure;  // one FieldInfo per result column
  Value bBof;
  Value bEof;
  Value bOnFillArray;
  Value bOnChangePage;
  Value cBuild;
  Value cQuery;
  Value cWhere;
  Value cGroup;
  Value cHaving;
  Value cOrder;
  Value cLimit;
  Value cExt;
  Value hOldRow;  // the current record as loaded, under "_" + field name
  Value hResult;  // stored result handle, owned by this object (freed by End or a reload)
  Value hRow;     // the current record as changed by the caller
  Value lBof;
  Value lEof;
  Value lAppend;
  Value lPagination;
  Value nFCount;
  Value nRecCount;
  Value nRecNo;
  Value nQryId;
  Value nCurrentPage;
  Value nTotalRows;
  Value nPageStep;
  Value nMaxPages;
  Value nCurrentLimit;
  // The owning server object, not owned here: the server's register owns its queries. Once the
  // server object is gone every operation that needs it reports an error instead.
  std::weak_ptr<TKestrinSrv> oServer;

  // Construction and loading ------------------------------------------------------------------
  // Registers with `oServer` and, with a statement, loads it. Null when `oServer` is null.
  std::shared_ptr<TKestrinQry> New(Value cQuery, const std::shared_ptr<TKestrinSrv>& oServer);
  void LoadQuery(Value lBuildData = {});
  void BuildDatas(Value cQuery = {});
  Value BuildQuery(Value aColumns = {}, Value aTables = {}, Value cWhere = {}, Value cGroup = {},
                   Value cHaving = {}, Value cOrder = {}, Value cLimit = {}, Value cExt = {},
                   Value lWithRollup = {});
  void End();
  Value IsSingleTable();
  Value IsCommand();
  void CheckError(Value nError = {});
  Value SetWhere(Value uValue = {}, Value lRefresh = {});
  Value SetGroup(Value uValue = {}, Value lRefresh = {});
  Value SetHaving(Value uValue = {}, Value lRefresh = {});
  Value SetOrder(Value uValue = {}, Value lRefresh = {});
  Value SetLimit(Value uValue = {}, Value lRefresh = {});

  // Current record and navigation -------------------------------------------------------------
  Value GetRow(Value nRecord = {});
  Value GoTo(Value nRecord = {});
  Value GoTop();
  Value GoBottom();
  Value Skip(Value nSkip = {});
  Value Bof();
  Value Eof();
  Value RecNo();
  Value LastRec();
  Value RecCount();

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

  // Fields --------------------------------------------------------------------------------------
  Value FieldPos(Value cName = {});
  Value FieldName(Value nField = {});
  Value FieldLen(Value cnField = {});
  Value FieldDec(Value cnField = {});
  Value FieldType(Value cnField = {});
  Value FieldMySqlType(Value cnField = {});
  Value FCount();
  Value FieldGet(Value cnField = {});
  Value FieldPut(Value cnField = {}, Value uValue = {});
  /// Whether field `cnField` (a position counted from 1, or a name) of the current record is SQL
  /// NULL: as the server sent it, or after a FieldPut of Value::Null(); any other FieldPut makes
  /// it false. A position or name of no field is reported as FieldGet reports it (9011 or 9012,
  /// then 9013) and gives false.
  Value FieldIsNull(Value cnField = {});
  /// The exact current value of field `cnField`: Value::Null() for NULL; for text fields the text
  /// as the server sent it (its own length, trailing blanks kept, no padding, not escaped) or,
  /// after FieldPut, the text put, trimmed as FieldPut trims it but not escaped; numbers, dates
  /// and logicals as FieldGet converts them. A position or name of no field is reported as
  /// FieldGet reports it and gives an undefined value. The returned value is a copy, owned by the
  /// caller.
  Value FieldRaw(Value cnField = {});
  // The object itself, or null for a statement that is not over exactly one table.
  std::shared_ptr<TKestrinQry> GetBlankRow();
  Value FillArray(Value bBlock = {});

  // Field-named messages. `message` is the field name to read it, or "_" + the field name to
  // assign `uValue` to it; a message that names no field raises "Message not found".
  Value OnError(std::string_view message, Value uValue = {});
  Value Get(std::string_view field) { return OnError(field); }
  Value Set(std::string_view field, Value uValue);

  // Editing -------------------------------------------------------------------------------------
  void Save();
  Value Delete(Value lAll = {});
  Value Zap();
  Value MakePrimaryKeyWhere();
  Value BuildDataWhere();
  Value IsEqual(Value cField = {});

  // Paging, filter, refresh and seek ------------------------------------------------------------
  void SetPages(Value nStep = {});
  void NextPage(Value nSkip = {}, Value lRefresh = {});
  void PrevPage(Value nSkip = {}, Value lRefresh = {});
  Value SetNewFilter(Value nKind = {}, Value uValue = {}, Value lRefresh = {});
  Value Refresh(Value lBuildData = {});
  Value Seek(Value uValue = {}, Value cnField = {}, Value nStart = {}, Value nEnd = {},
             Value lSoft = {}, Value lGoTo = {});

 protected:
  Value aOldRow;  // kept for derived classes; the object itself does not use it

  // Methods used by the class itself (and by classes derived from it).
  Value VerifyValue(Value nField, Value uValue);
  void SetData(Value cnField, Value uValue);
  Value FieldToNum(Value cnField);

 private:
  friend class gates::QueryServer;  // the server's door in; see src/gates/query_server.hpp

  // Where a field's value was found in a row map, and the map's layout then: callers may change
  // the maps, so the slot is used only while the layout is the same.
  struct KeptSlot {
    std::size_t slot = Hash::kNoSlot;
    std::uint64_t layout = 0;  // no hash has layout 0
  };
  // What a record move needs of one result column, worked out once per load: how its texts are
  // converted, and where its value lives in hRow and hOldRow.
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
    // The loaded value as the server sent it, when it came from a row (`from_row`): valid while
    // the result is held, since the bytes live in the stored result.
    std::string_view sent;
    bool from_row = false;
    Value raw;  // `sent` as a text, made by the first FieldRaw of the record
    bool raw_made = false;
    bool loaded_null = false;  // NULL as loaded
    bool null = false;         // NULL now: as loaded, or since a NULL was assigned
    bool assigned = false;     // given a value since the record was loaded
    Value assigned_raw;        // that value, unescaped (texts trimmed as they are stored)
  };
  using FieldSlots = std::vector<FieldSlot>;
  // The loaded record's column texts, from which both row maps make a field's value when it is
  // first read (defined in record.cpp).
  class RecordSource;

  // The server object, or null after reporting (as `operation`) that it is gone.
  std::shared_ptr<TKestrinSrv> Server(std::string_view operation);
  // Sets the server's internal error code and runs its error check. After a native call of the
  // operation failed, the connection's error is what the check reports.
  void ReportInternal(InternalError code, std::string_view operation,
                      bool after_failed_call = false);
  bool HoldsResult() const;
  // Frees the stored result, if there is one.
  void ReleaseResult();

  void PrepareFields();
  void EnsureFields();
  FieldSlot* SlotOf(std::int64_t position);  // null when there is no such field
  Value* Current(FieldSlot& field);          // the field's value in hRow, if it has one
  // The slot of the field's value in hRow, or Hash::kNoSlot; a deferred value stays unmade.
  std::size_t CurrentSlot(FieldSlot& field);
  // The slot of `key`, added when missing; `kept` is corrected when stale.
  static std::size_t SlotIndex(Hash& map, const std::string& key, KeptSlot& kept);
  // The entry under `key`, added when missing, for the caller to overwrite.
  static Value& SlotEntry(Hash& map, const std::string& key, KeptSlot& kept);
  // GetRow on a record number; returns the record reached.
  std::int64_t MoveTo(std::int64_t wanted);
  // The source the next record is loaded into: the current one when nothing but this object's
  // own row maps can still make values from it, else a new one.
  RecordSource& NextRecordSource(const Hash& current, const Hash& loaded);
  static Value Convert(const FieldSlot& field, std::string_view text);
  Value Verify(const FieldSlot& field, const Value& value);  // VerifyValue without copies
  static std::string KeyForName(std::string_view name);      // "_" + name
  static Value EmptyText(const FieldSlot& field);
  static Value DefaultNumber(const FieldSlot& field);
  static Value DefaultDate(const FieldSlot& field);
  // A text as FieldPut and field-named assignments store it: trimmed (unless `keep_bytes`),
  // escaped for the connection. Undefined when the server object is gone.
  Value StoredText(const Value& text, std::string_view operation, bool keep_bytes = false);
  // The field FieldGet, FieldRaw and FieldIsNull read, which has a value in hRow, or null after
  // reporting as FieldGet does (as `operation`). Its value is not made yet.
  FieldSlot* ReadableField(const Value& cnField, std::string_view operation);
  FieldSlot* FieldHolding(const Value* held);  // the field whose hRow entry is `held`, or null
  // Notes that `raw` (unescaped; NULL for SQL NULL) was assigned to the field.
  static void NoteAssigned(FieldSlot& field, const Value& raw);
  // The field's exact value: FieldRaw on a field found already.
  Value RawValue(FieldSlot& field);
  // `name` + `equals` + the loaded value of field `position` (from 1), or `name IS NULL`: a
  // condition that the loaded row meets exactly. `byte_exact` compares character data byte for
  // byte instead of by the column's collation (for conditions not made of unique keys).
  std::string MatchLoaded(std::size_t position, std::string_view equals, bool byte_exact,
                          const Value& hMysql);
  // The literal Save writes for field `position` (from 1), whose current value is `current`.
  std::string SaveLiteral(std::size_t position, const Value& current, const Value& hMysql);

  // Shared with the record sources, which convert by them. A new structure gets a new list, so a
  // source's conversions never change under it.
  std::shared_ptr<FieldSlots> fields_ = std::make_shared<FieldSlots>();
  Value fields_structure_;                // the aStructure that `fields_` describes
  std::shared_ptr<RecordSource> record_;  // the current record's texts, once a record is loaded

  // How a changed clause gets into the statement.
  enum class Rebuild : std::uint8_t {
    kClauses,  // a SELECT of plain clauses: rebuilt from them
    kWrapped,  // a SELECT that is more (UNION, a derived table): its text, wrapped
    kOwnText   // not a SELECT (SHOW, CALL, ...): run as written
  };
  struct Decomposition;
  // The statement the clause members make, with `columns` for its select list when not empty.
  std::string Rebuilt(std::string_view columns, bool with_limit);
  // cQuery rebuilt from the clause members (SetWhere, Refresh, ...); returns it.
  Value RebuildStatement();
  // The statement that counts the rows of the statement without its LIMIT, rebuilt as Refresh
  // rebuilds it with COUNT(*) for its columns; "" when it is not a SELECT. Runs nothing.
  Value CountStatement();

  Rebuild rebuild_ = Rebuild::kClauses;
  std::string own_text_;     // the parsed statement as written, without what ends it
  std::string select_text_;  // its select list and FROM clause as written
  std::string from_text_;
  Value parsed_columns_;  // aColumns and aTables as the parse made them; a caller may replace them
  Value parsed_tables_;
  std::string rebuilt_;  // the last statement rebuilt from the members
};

}  // namespace kestrin
