// TKestrinQry: construction, loading, the decomposition of its statement into clauses, closing.
#include "kestrin/query.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gates/server_query.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"

namespace kestrin {

namespace {

enum class Clause { kSelect, kWhere, kGroup, kHaving, kLimit, kOrder, kFrom, kDesc, kAsc, kNone };

struct Keyword {
  std::string_view word;
  Clause clause;
  std::size_t skip;  // characters before the clause text: the keyword, "BY" and their blanks
};

// In this order: a piece's keyword is the first entry that begins with its first word.
constexpr std::array<Keyword, 9> kKeywords = {{{"SELECT", Clause::kSelect, 7},
                                               {"WHERE", Clause::kWhere, 6},
                                               {"GROUP", Clause::kGroup, 9},
                                               {"HAVING", Clause::kHaving, 7},
                                               {"LIMIT", Clause::kLimit, 6},
                                               {"ORDER", Clause::kOrder, 9},
                                               {"FROM", Clause::kFrom, 5},
                                               {"DESC", Clause::kDesc, 0},
                                               {"ASC", Clause::kAsc, 0}}};

bool IsKeyword(std::string_view word) {
  const std::string upper = AsciiUpper(word);
  for (const Keyword& keyword : kKeywords) {
    if (upper == keyword.word) return true;
  }
  return false;
}

const Keyword* KeywordOf(std::string_view piece) {
  const std::string first = AsciiUpper(piece.substr(0, piece.find(' ')));
  for (const Keyword& keyword : kKeywords) {
    if (keyword.word.starts_with(first)) return &keyword;
  }
  return nullptr;
}

// Cuts a statement into pieces, each (but the first) starting at a clause keyword. Words are
// separated by single blanks; a keyword inside a quoted literal, a backquoted name or parentheses
// belongs to the clause around it (a subquery, a text that says "from"), so it starts nothing.
std::vector<std::string_view> SplitClauses(std::string_view text) {
  std::vector<std::size_t> starts;
  char quote = 0;
  int depth = 0;
  bool word_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (word_start && quote == 0 && depth == 0) {
      const std::size_t end = text.find(' ', i);
      if (IsKeyword(text.substr(i, end == std::string_view::npos ? end : end - i))) {
        starts.push_back(i);
      }
    }
    word_start = c == ' ';
    if (quote != 0) {
      if (c == '\\' && quote != '`') {
        ++i;  // an escaped character never closes the literal
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  std::vector<std::string_view> pieces;
  std::size_t begin = 0;
  for (std::size_t start : starts) {
    if (start > 0) pieces.push_back(text.substr(begin, start - begin));
    begin = start;
  }
  if (!starts.empty() && starts.front() == 0) pieces.insert(pieces.begin(), std::string_view());
  pieces.push_back(text.substr(begin));
  return pieces;
}

}  // namespace

TKestrinQry::~TKestrinQry() {
  // A query dropped while it holds a result (never ended, or loaded again after End) frees it.
  if (HoldsResult()) MYSQLFREERESULT(hResult);
}

std::shared_ptr<TKestrinQry> TKestrinQry::New(Value cQuery,
                                              const std::shared_ptr<TKestrinSrv>& oServer) {
  if (!oServer) return nullptr;
  auto self = std::static_pointer_cast<TKestrinQry>(weak_from_this().lock());
  if (!self) throw Error("TKestrinQry::New: the object must be made with std::make_shared");
  this->oServer = oServer;
  this->cQuery = cQuery;
  nQryId = oServer->GetQueryId();
  oServer->AddQuery(self);
  nRecCount = 0;
  nRecNo = 0;
  nFCount = 0;
  aColumns = Value::MakeArray();
  aTables = Value::MakeArray();
  cWhere = "";
  cGroup = "";
  cHaving = "";
  cOrder = "";
  cLimit = "";
  aRow = Value::MakeArray();
  aOldRow = Value::MakeArray();
  lPagination = false;
  hRow = Value::MakeHash();
  hOldRow = Value::MakeHash();
  lEof = true;
  lBof = true;
  lAppend = false;
  if (!cQuery.IsUndefined()) LoadQuery();
  return self;
}

void TKestrinQry::LoadQuery(Value lBuildData) {
  const bool case_sensitive = K_SETCASESENSITIVE().AsBool();
  const auto keep_alive = weak_from_this().lock();  // the error check may end this query
  const auto server = Server("LoadQuery");
  if (!server || !server->SqlQuery(cQuery).AsBool()) return;
  if (lBuildData.IsUndefined() || lBuildData.AsBool()) BuildDatas();
  if (HoldsResult()) MYSQLFREERESULT(hResult);
  hResult = 0;
  hResult = MYSQLSTORERESULT(server->hMysql);
  if (!HoldsResult()) {
    if (MYSQLFIELDCOUNT(server->hMysql).AsInt() == 0) server->CheckError();
    return;
  }
  aStructure = MYSQLRESULTSTRUCTURE(hResult, case_sensitive);
  nRecCount = MYSQLNUMROWS(hResult);
  nRecNo = 1;
  nFCount = aStructure.Len();
  hRow.Map().SetCaseInsensitive(!case_sensitive);
  hOldRow.Map().SetCaseInsensitive(!case_sensitive);
  PrepareFields();
  for (std::size_t position = 1; position <= fields_->size(); ++position)
    SetData(position, Value());
  GetRow();
}

void TKestrinQry::BuildDatas(Value cQuery) {
  const Value text = cQuery.IsUndefined() ? this->cQuery : cQuery;
  std::string ext;
  bool order_taken = false;  // whether this parse took cOrder, so that a suffix belongs to it
  for (std::string_view piece : SplitClauses(TrimText(text.View()))) {
    const Keyword* keyword = KeywordOf(piece);
    if (!keyword) {
      ext += piece;
      continue;
    }
    const Value rest = TrimText(piece.substr(std::min(keyword->skip, piece.size())));
    switch (keyword->clause) {
      case Clause::kSelect:
        aColumns = ARRAYFROMSQLSTRING(rest);
        break;
      case Clause::kWhere:
        if (cWhere.IsEmpty()) cWhere = rest;
        break;
      case Clause::kGroup:
        if (cGroup.IsEmpty()) cGroup = rest;
        break;
      case Clause::kHaving:
        if (cHaving.IsEmpty()) cHaving = rest;
        break;
      case Clause::kLimit:
        // A limit of one row or none is how a single-record read is written; it is not kept as a
        // clause to rebuild from.
        if (cLimit.IsEmpty())
          cLimit = Number::Parse(rest.View()).AsDouble() <= 1 ? Value("") : rest;
        break;
      case Clause::kOrder:
        if (cOrder.IsEmpty()) {
          cOrder = rest;
          order_taken = true;
        }
        break;
      case Clause::kFrom:
        if (aTables.Len() == 0) aTables = ARRAYFROMSQLSTRING(rest);
        break;
      case Clause::kDesc:
      case Clause::kAsc:
        // An order kept from an earlier parse already carries its suffix.
        if (order_taken && !cOrder.IsEmpty()) {
          cOrder = cOrder.Text() + (keyword->clause == Clause::kDesc ? " DESC" : " ASC");
        }
        break;
      case Clause::kNone:
        break;
    }
  }
  cExt = ext;
}

Value TKestrinQry::BuildQuery(Value aColumns, Value aTables, Value cWhere, Value cGroup,
                              Value cHaving, Value cOrder, Value cLimit, Value cExt,
                              Value lWithRollup) {
  this->aColumns = aColumns;
  this->aTables = aTables;
  this->cWhere = cWhere;
  this->cGroup = cGroup;
  this->cHaving = cHaving;
  this->cOrder = cOrder;
  this->cLimit = cLimit;
  this->cExt = cExt;
  return BUILDQUERY(aColumns, aTables, cWhere, cGroup, cHaving, cOrder, cLimit, cExt, lWithRollup);
}

void TKestrinQry::End() {
  const auto keep_alive = weak_from_this().lock();  // the register may hold the last reference
  if (const auto server = oServer.lock()) server->CloseQuery(nQryId);
  // Outside the register (an earlier End, CloseAllQuery, a server that is gone) nobody else frees
  // what a later load stored.
  ReleaseResult();
}

Value TKestrinQry::IsSingleTable() {
  return aTables.IsArray() && aTables.Len() == 1;
}

Value TKestrinQry::IsCommand() {
  const bool no_tables = aTables.Len() == 0;
  return (IsSingleTable().AsBool() && aColumns.Len() == 0) || (no_tables && aColumns.Len() > 0);
}

void TKestrinQry::CheckError(Value nError) {
  const auto keep_alive = weak_from_this().lock();
  if (const auto server = Server("CheckError")) server->CheckError(nError);
}

Value TKestrinQry::SetWhere(Value uValue, Value lRefresh) {
  return SetNewFilter(1, uValue, lRefresh);
}

Value TKestrinQry::SetGroup(Value uValue, Value lRefresh) {
  return SetNewFilter(2, uValue, lRefresh);
}

Value TKestrinQry::SetHaving(Value uValue, Value lRefresh) {
  return SetNewFilter(3, uValue, lRefresh);
}

Value TKestrinQry::SetOrder(Value uValue, Value lRefresh) {
  return SetNewFilter(4, uValue, lRefresh);
}

Value TKestrinQry::SetLimit(Value uValue, Value lRefresh) {
  return SetNewFilter(5, uValue, lRefresh);
}

std::shared_ptr<TKestrinSrv> TKestrinQry::Server(std::string_view operation) {
  auto server = oServer.lock();
  if (!server) {
    ErrorRecord record;
    record.SUBSYSTEM = "TKESTRIN";
    record.SUBCODE = static_cast<int>(InternalError::kServerGone);
    record.DESCRIPTION = InternalErrorText(InternalError::kServerGone);
    record.OPERATION = "TKESTRINQRY: " + std::string(operation);
    RaiseError(record);
  }
  return server;
}

void TKestrinQry::ReportInternal(InternalError code, std::string_view operation) {
  const auto keep_alive = weak_from_this().lock();  // the error check may end this query
  if (const auto server = Server(operation)) gates::ServerQuery(*server).ReportInternal(code);
}

bool TKestrinQry::HoldsResult() const {
  return hResult.IsNumber() && !hResult.Num().IsZero();
}

void TKestrinQry::ReleaseResult() {
  if (!HoldsResult()) return;
  MYSQLFREERESULT(hResult);
  hResult = Value();
}

}  // namespace kestrin
