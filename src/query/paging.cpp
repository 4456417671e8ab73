// Paging, filter, refresh and seek: the ways a query object changes or searches its result
// without a new object.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/arguments.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"

namespace kestrin {
namespace {

constexpr std::int64_t kDefaultPageStep = 100;

// A page step that is not a positive number would make every page empty (LIMIT n,0) and the
// page count a division by zero, so it stands for the default step.
std::int64_t PageStep(const Value& nStep) {
  const std::int64_t step = arguments::NumberOr(nStep);
  return step > 0 ? step : kDefaultPageStep;
}

std::string PageWindow(std::int64_t offset, std::int64_t count) {
  return std::to_string(offset) + "," + std::to_string(count);
}

// A timestamp column holds the server's text, so a search value for it is written by its own
// type (a text trimmed, a date as YYYY-MM-DD, which a soft search finds as the start of the
// day's timestamps); every other column renders the value by the column's letter.
Value SearchText(const Value& uValue, const Value& type_letter) {
  const bool timestamp = type_letter.IsText() && type_letter.View() == "T";
  return CLIPVALUE2SQL(uValue, timestamp ? Value{} : type_letter, false);
}

// The total is counted again before every page move, so pages follow rows added or removed
// since the last move.
void CountPages(TKestrinQry& query, TKestrinSrv& server) {
  const std::int64_t total =
      std::max<std::int64_t>(server.GetRowsFromQry(Value(query.shared_from_this())).AsInt(), 0);
  const std::int64_t step = PageStep(query.nPageStep);
  query.nTotalRows = total;
  query.nMaxPages = total / step + (total % step != 0 ? 1 : 0);
}

}  // namespace

void TKestrinQry::SetPages(Value nStep) {
  const std::int64_t step = PageStep(nStep);
  lPagination = true;
  nPageStep = step;
  nCurrentLimit = 0;
  nCurrentPage = 1;
  const std::shared_ptr<TKestrinSrv> server = Server("SetPages");
  if (!server) return;
  CountPages(*this, *server);
  SetLimit(PageWindow(0, step));
}

void TKestrinQry::NextPage(Value nSkip, Value lRefresh) {
  if (!lPagination.AsBool()) return;
  const std::shared_ptr<TKestrinSrv> server = Server("NextPage");
  if (!server) return;
  const std::int64_t skip = arguments::NumberOr(nSkip, 1);
  const bool refresh = arguments::LogicalOr(lRefresh, true);
  CountPages(*this, *server);
  const std::int64_t step = PageStep(nPageStep);
  if (nCurrentPage.AsInt() + skip < nMaxPages.AsInt()) {
    nCurrentLimit = nCurrentLimit.AsInt() + step * skip;
    nCurrentPage = nCurrentPage.AsInt() + skip;
  } else {
    // The last page always shows the last full window of rows, even where it overlaps the page
    // before it.
    nCurrentLimit = std::max<std::int64_t>(nTotalRows.AsInt() - step, 0);
    nCurrentPage = nMaxPages;
  }
  SetLimit(PageWindow(nCurrentLimit.AsInt(), step), refresh);
  if (refresh && bOnChangePage.IsCallback()) bOnChangePage.Call({false});
}

void TKestrinQry::PrevPage(Value nSkip, Value lRefresh) {
  if (!lPagination.AsBool()) return;
  const std::shared_ptr<TKestrinSrv> server = Server("PrevPage");
  if (!server) return;
  const std::int64_t skip = arguments::NumberOr(nSkip, 1);
  const bool refresh = arguments::LogicalOr(lRefresh, true);
  CountPages(*this, *server);
  const std::int64_t step = PageStep(nPageStep);
  if (nCurrentPage.AsInt() - skip > 0) {
    nCurrentLimit = std::max<std::int64_t>(nCurrentLimit.AsInt() - step * skip, 0);
    nCurrentPage = nCurrentPage.AsInt() - skip;
  } else {
    nCurrentLimit = 0;
    nCurrentPage = 1;
  }
  SetLimit(PageWindow(nCurrentLimit.AsInt(), step), refresh);
  if (refresh && bOnChangePage.IsCallback()) bOnChangePage.Call({true});
}

Value TKestrinQry::SetNewFilter(Value nKind, Value uValue, Value lRefresh) {
  Value* clause = nullptr;
  switch (arguments::NumberOr(nKind, 0)) {
    case 1:
      clause = &cWhere;
      break;
    case 2:
      clause = &cGroup;
      break;
    case 3:
      clause = &cHaving;
      break;
    case 4:
      clause = &cOrder;
      break;
    case 5:
      clause = &cLimit;
      break;
    default:
      return Value{};
  }
  Value previous = *clause;
  if (clause != &cLimit) {
    *clause = uValue;
  } else if (uValue.IsText()) {
    cLimit = uValue;
  } else if (uValue.IsNumber()) {
    cLimit = uValue.Num().Digits();
  }
  RebuildStatement();
  if (arguments::LogicalOr(lRefresh, true)) LoadQuery(false);
  return previous;
}

Value TKestrinQry::Refresh(Value lBuildData) {
  RebuildStatement();
  LoadQuery(arguments::LogicalOr(lBuildData, false));
  return cQuery;
}

Value TKestrinQry::Seek(Value uValue, Value cnField, Value nStart, Value nEnd, Value lSoft,
                        Value lGoTo) {
  const Value field = FieldToNum(cnField);
  const Value search = SearchText(uValue, FieldType(field));
  const std::int64_t found =
      MYSEEK(hResult, field, search, nStart, nEnd, arguments::LogicalOr(lSoft, false)).AsInt();
  if (found > 0) {
    if (arguments::LogicalOr(lGoTo, true)) GetRow(found);
    return found;
  }
  GoTo(nRecNo);
  return nRecNo;
}

}  // namespace kestrin
