// TKestrinSrv::Stream and the cursor it opens, over the native layer's unbuffered results.
#include "kestrin/stream.hpp"

#include <string>
#include <utility>

#include "binding/stream.hpp"
#include "core/statement_in_flight.hpp"
#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "server/operation_scope.hpp"
#include "sql/literals.hpp"

namespace kestrin {

// Runs a statement whose rows are fetched one at a time and gives the caller a cursor over them.
// Stream opens the result on the server's connection, and the cursor built from it reads the
// column structure once. Next then puts each row into one shared view, from which the field
// readers take their values, so Next must succeed before a field is read. The cursor holds its
// server weakly: once the server is gone, errors are no longer reported.
struct TKestrinStream::Row {
  binding::RowView view;
  std::string letters;  // each column's type letter, read once from the structure
};

std::unique_ptr<TKestrinStream> TKestrinSrv::Stream(Value cQuery, Value aArgs) {
  if (!aArgs.IsUndefined()) {
    cQuery = Filled(cQuery, aArgs);
    if (cQuery.IsUndefined()) return nullptr;
  }
  if (RefusedAfterLostTransaction()) return nullptr;
  // A view into cQuery, which therefore has to stay unchanged until the statement has been sent.
  const std::string_view sql = cQuery.View();
  const StatementInFlight in_flight(sql);
  // Kept for comparison, since the read below may replace hMysql.
  const Value connection = hMysql;
  // Opening a stream is a read: a connection found lost is replaced and the statement sent again.
  binding::StreamOpening opening = binding::StreamOpening::kFailed;
  RunRead(*this, nullptr, [&] {
    opening = binding::OpenStream(hMysql, sql);
    if (opening == binding::StreamOpening::kFailed) CheckError();
    // A statement without rows counts as done here, so it is not sent again; the switch below
    // reports it.
    return opening != binding::StreamOpening::kFailed;
  });
  switch (opening) {
    case binding::StreamOpening::kOpened:
      // The loss that was mended on the way is no failure of this call.
      if (hMysql != connection) lError = false;
      return std::unique_ptr<TKestrinStream>(
          new TKestrinStream(Self(), hMysql, K_SETCASESENSITIVE().AsBool()));
    case binding::StreamOpening::kNoResult:
      FailInternal(InternalError::kStreamWithoutRows, Value{}, cQuery);
      return nullptr;
    case binding::StreamOpening::kFailed:
      break;
  }
  return nullptr;
}

// Must run while the newly opened stream is still current on the connection, because its number
// and structure are read from there.
TKestrinStream::TKestrinStream(const std::shared_ptr<TKestrinSrv>& server, Value hMysql,
                               bool case_sensitive)
    : server_(server),
      hMysql_(std::move(hMysql)),
      number_(binding::OpenStreamNumber(hMysql_)),
      structure_(binding::StreamStructure(hMysql_, case_sensitive)),
      case_sensitive_(case_sensitive),
      row_(std::make_unique<Row>()) {
  for (const Value& info : structure_.Elements()) {
    const std::string_view letter = info[8].View();  // FieldInfo element 9
    // A column without a type letter is treated as text. One letter is added per column, so that a
    // column index also fits this string.
    row_->letters += letter.empty() ? 'C' : letter[0];
  }
}

TKestrinStream::~TKestrinStream() {
  try {
    Close();
  } catch (...) {
    // Closing reports nothing; this only keeps a destructor from ever throwing.
  }
}

// The connection may since have gone on to another stream, so having one open is not enough: its
// number must match the one noted at construction. Zero means that none was open then.
bool TKestrinStream::IsOpen() const {
  return number_ != 0 && binding::OpenStreamNumber(hMysql_) == number_;
}

void TKestrinStream::Close() {
  has_row_ = false;
  // Without the test this could close a later stream on the same connection.
  if (IsOpen()) binding::CloseStream(hMysql_);
}

bool TKestrinStream::Next() {
  has_row_ = IsOpen() && binding::NextStreamRow(hMysql_, row_->view);
  if (has_row_) {
    ++rows_read_;
    return true;
  }
  // At the end the stream is closed already; a failure left it open, with its error.
  if (!IsOpen()) return false;
  binding::CloseStream(hMysql_);
  if (const auto server = server_.lock()) server->CheckBrokenRead();
  return false;
}

Value TKestrinStream::FCount() const {
  return Value(static_cast<long long>(structure_.Len()));
}

// Positions count from 1: with three columns, 3 reads element 2, while 0, 4 or a value that is no
// number gives an empty text.
Value TKestrinStream::FieldName(Value nField) const {
  const std::int64_t position = nField.IsNumber() ? nField.AsInt() : 0;
  if (position < 1 || static_cast<std::size_t>(position) > structure_.Len()) return Value("");
  return structure_[static_cast<std::size_t>(position - 1)][0];
}

std::ptrdiff_t TKestrinStream::Column(const Value& cnField) const {
  std::ptrdiff_t column = -1;
  if (cnField.IsNumber()) {
    const std::int64_t position = cnField.AsInt();
    if (position >= 1 && static_cast<std::size_t>(position) <= structure_.Len())
      column = static_cast<std::ptrdiff_t>(position - 1);
  } else if (cnField.IsText()) {
    const std::string name = case_sensitive_ ? std::string(TrimText(cnField.View()))
                                             : AsciiLower(TrimText(cnField.View()));
    // Only the requested name is lowered here, so ignoring case relies on the structure having
    // been built with the same case_sensitive setting. Of columns with equal names, the first is
    // found.
    for (std::size_t k = 0; k < structure_.Len() && column < 0; ++k)
      if (structure_[k][0].View() == name) column = static_cast<std::ptrdiff_t>(k);
  }
  // Without a current row even a valid column is refused, which keeps the readers from touching a
  // stale view.
  if (column < 0 || !has_row_) {
    Report(InternalError::kStreamNoSuchField, has_row_ ? cnField : Value("no current row"));
    return -1;
  }
  return column;
}

char TKestrinStream::Letter(std::size_t column) const {
  return row_->letters[column];
}

void TKestrinStream::Report(InternalError code, const Value& extra) const {
  if (const auto server = server_.lock()) server->FailInternal(code, Value{}, extra);
}

// Converts by type letter: in an 'L' column "0" gives false and "2" gives true. NULL is tested
// first, so it never reaches the conversions.
Value TKestrinStream::FieldRaw(Value cnField) const {
  const std::ptrdiff_t column = Column(cnField);
  if (column < 0) return {};
  const auto index = static_cast<std::size_t>(column);
  if (row_->view.IsNull(index)) return Value::Null();
  const std::string_view text = row_->view[index];
  switch (Letter(index)) {
    case 'N':
      return Number::Parse(text);
    case 'D':
      return DateOfSqlText(text);
    case 'L':
      return !Number::Parse(text).IsZero();
    default:
      return text;
  }
}

// An empty view can also mean that the column was not found, which Column has then reported.
std::string_view TKestrinStream::FieldView(Value cnField) const {
  const std::ptrdiff_t column = Column(cnField);
  return column < 0 ? std::string_view() : row_->view[static_cast<std::size_t>(column)];
}

bool TKestrinStream::FieldIsNull(Value cnField) const {
  const std::ptrdiff_t column = Column(cnField);
  return column >= 0 && row_->view.IsNull(static_cast<std::size_t>(column));
}

// Like FieldRaw, but NULL becomes the empty value of the column's type, such as 0 for 'N'.
Value TKestrinStream::FieldGet(Value cnField) const {
  Value raw = FieldRaw(cnField);
  if (!raw.IsNull()) return raw;
  switch (Letter(static_cast<std::size_t>(Column(cnField)))) {
    case 'N':
      return 0;
    case 'D':
      return Date{};
    case 'L':
      return false;
    default:
      return "";
  }
}

}  // namespace kestrin
