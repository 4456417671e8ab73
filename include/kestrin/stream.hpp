/// @file
/// TKestrinStream: a forward-only cursor over a result read row by row as the server sends it,
/// for results bigger than memory.
///
/// Life: TKestrinSrv::Stream (or TKestrinStmt::Stream, for a prepared statement's result) opens it
/// and hands it to the caller, who owns it (std::unique_ptr); it refers to its server object
/// without keeping it alive. Closing or destroying it reads the
/// rows not read yet away, after which the connection takes statements again. While it is open,
/// every other call on that connection that would send to the server is refused with
/// InternalError::kStreamOpen (9053) and the text "a streamed result is open on this connection:
/// read it to the end or close it first". Memory does not grow with the number of rows: only the
/// current row is held.
///
/// Threads: a stream belongs to the thread of its server object and moves to another thread only
/// with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kestrin/value.hpp"

namespace kestrin {

class TKestrinSrv;
enum class InternalError;

/// A forward-only cursor over an unbuffered result, made by TKestrinSrv::Stream or
/// TKestrinStmt::Stream.
///
/// Life: owned by the caller; the connection it is open on refuses other statements until Next
/// returns false, Close runs or the stream is destroyed. Values it returns are copies, owned by
/// the caller and valid after the stream is gone.
///
/// Threads: used by the thread of its server object only.
class TKestrinStream {
 public:
  /// Closes the stream (see Close). Never throws.
  ~TKestrinStream();
  TKestrinStream(const TKestrinStream&) = delete;             ///< Not copyable: holds a result.
  TKestrinStream& operator=(const TKestrinStream&) = delete;  ///< Not copyable: holds a result.

  /// Moves to the next row; the first call moves to the first. Returns true when there is one;
  /// false at the end, after Close, and on a failure while reading, which is reported through the
  /// server object's error check (a lost connection included). Returning false closes the
  /// stream, so the connection takes statements again. No row is current before the first call
  /// or after false. Once the stream has ended, calls on it never touch a stream opened later on
  /// the same connection.
  bool Next();
  /// Ends the stream: the rows not read yet are read away (this takes as long as receiving
  /// them) and the connection takes statements again. Does nothing once the stream has ended,
  /// also when another stream has been opened on the connection since.
  void Close();
  /// Whether the stream is still open on its connection.
  bool IsOpen() const;
  /// Rows that Next has moved to so far, also after the stream was closed.
  std::uint64_t RowsRead() const { return rows_read_; }

  /// "N": the number of columns.
  Value FCount() const;
  /// "C": the name of column `nField` (1-based), folded as the query object folds field names; ""
  /// for a position outside 1..FCount(). Reports nothing.
  Value FieldName(Value nField) const;
  /// The exact value of a column of the current row, by position (1-based) or by name:
  /// Value::Null() for SQL NULL, a number for a numeric column (letter N, all digits kept), a
  /// date for a date column, a logical for letter L, otherwise the column's bytes as they came
  /// (not padded, not escaped). Undefined, after reporting kStreamNoSuchField, for a field that
  /// does not exist or when no row is current. REQUIRES for a value: the last Next returned true.
  Value FieldRaw(Value cnField) const;
  /// The bytes of a column of the current row, by position (1-based) or by name, without a copy:
  /// the text the server sent (digits for a number, YYYY-MM-DD for a date), empty for SQL NULL.
  /// Empty, after reporting as FieldRaw reports, for a field that does not exist or when no row
  /// is current. Valid only until the next Next or Close, or the end of the stream.
  std::string_view FieldView(Value cnField) const;
  /// Whether a column of the current row is SQL NULL; false, after reporting kStreamNoSuchField,
  /// for a field that does not exist or when no row is current.
  bool FieldIsNull(Value cnField) const;
  /// FieldRaw, with SQL NULL given as the blank value of the column's type ("", 0, the empty
  /// date, false) the way the query object's FieldGet gives it. Texts are not padded. Reports as
  /// FieldRaw does.
  Value FieldGet(Value cnField) const;
  /// "A": the column descriptions, one FieldInfo per column as MYSQLRESULTSTRUCTURE gives them.
  /// The reference is valid while the stream lives; the array is shared by copies of it.
  const Value& Structure() const { return structure_; }

 private:
  friend class TKestrinSrv;
  friend class TKestrinStmt;
  TKestrinStream(const std::shared_ptr<TKestrinSrv>& server, Value hMysql, bool case_sensitive);

  // The 0-based column a field names, or -1 after reporting that it names none.
  std::ptrdiff_t Column(const Value& cnField) const;
  void Report(InternalError code, const Value& extra) const;
  char Letter(std::size_t column) const;  // the column's type letter

  std::weak_ptr<TKestrinSrv> server_;  // not owned: the stream never keeps its server alive
  Value hMysql_;                       // the connection the stream is open on
  std::uint64_t number_ = 0;           // which of the connection's streams this one is
  Value structure_;
  bool case_sensitive_ = false;
  bool has_row_ = false;
  std::uint64_t rows_read_ = 0;
  struct Row;
  std::unique_ptr<Row> row_;  // the current row's view
};

}  // namespace kestrin
