// TKestrinQry: construction, loading, the clause members from its statement, closing.
#include "kestrin/query.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "core/text.hpp"
#include "gates/server_query.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "query/field_cache.hpp"
#include "sql/lexer.hpp"
#include "sql/select_clauses.hpp"
#include "sql/session_mode.hpp"

namespace kestrin {

namespace {

using Clause = sql::SelectClauses::Clause;
using Shape = sql::SelectClauses::Shape;

// The parsed statement as written, on a line of its own end when it holds a line comment: what
// is written after it (the parenthesis that wraps it) stays code.
std::string OwnText(const sql::SelectClauses& parsed) {
  std::string text = parsed.body();
  if (parsed.body_has_line_comment()) text += '\n';
  return text;
}

// Whether `text` ends inside a line comment ("#", or "--" and a blank or control character):
// the next clause must start on a line of its own.
bool EndsInLineComment(std::string_view text) {
  sql::Token last{sql::TokenKind::kWhiteSpace, 0, 0};
  for (sql::Lexer lexer(text, sql::LexMode{}); !lexer.AtEnd();) last = lexer.Next();
  const std::string_view comment = last.Text(text);
  return last.kind == sql::TokenKind::kComment && last.end == text.size() &&
         !comment.starts_with("/*") && !comment.ends_with('\n');
}

// Appends `keyword` and `clause` to `statement`, separated from what is there by a blank, but
// written against a "--" that ends it (a blank would make the keyword a comment) and on a line
// of its own after a line comment.
void AppendClause(std::string& statement, std::string_view keyword, std::string_view clause) {
  if (EndsInLineComment(statement)) {
    statement += '\n';
  } else if (!statement.ends_with("--")) {
    statement += ' ';
  }
  statement += keyword;
  statement += clause;
}

// Whether a select list makes fewer rows than its tables give: DISTINCT, or a call of an
// aggregate function outside quotes and comments (one row for all, without GROUP BY).
bool CollapsesRows(std::string_view select_list) {
  static constexpr std::array<std::string_view, 17> kAggregates = {
      "avg", "bit_and", "bit_or",   "bit_xor",  "count",        "group_concat",
      "max", "min",     "std",      "stddev",   "stddev_pop",   "stddev_samp",
      "sum", "var_pop", "var_samp", "variance", "json_arrayagg"};
  sql::Lexer lexer(select_list, sql::LexMode{});
  sql::Token token{sql::TokenKind::kWhiteSpace, 0, 0};
  std::string previous_word;
  for (bool first = true; lexer.NextSignificant(token); first = false) {
    const std::string_view text = token.Text(select_list);
    if (token.kind == sql::TokenKind::kPunctuation && text == "(" &&
        std::find(kAggregates.begin(), kAggregates.end(), previous_word) != kAggregates.end()) {
      return true;
    }
    previous_word = token.kind == sql::TokenKind::kWord ? AsciiLower(text) : std::string();
    if (first && (previous_word == "distinct" || previous_word == "distinctrow")) return true;
  }
  return false;
}

}  // namespace

TKestrinQry::TKestrinQry()
    : fields_(std::make_unique<query::FieldCache>()),
      parsed_(std::make_unique<sql::SelectClauses>()) {}

TKestrinQry::~TKestrinQry() {
  // A query dropped while it holds a result (never ended, or loaded again after End) frees it.
  ReleaseResult();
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
  if (!server) return;
  // The statement and its whole result are one read: run again when a lost connection was
  // replaced meanwhile. Rows that did not all arrive are a failure too, and until the rows are
  // in, the object keeps its previous result.
  Value stored;
  const bool loaded = gates::ServerQuery(*server).Read(*this, [&] {
    if (!server->SqlQuery(cQuery).AsBool()) return false;
    stored = MYSQLSTORERESULT(server->hMysql);
    if (stored.AsInt() != 0 || MYSQLGETERRNO(server->hMysql).AsInt() == 0) return true;
    server->CheckError();
    return false;
  });
  if (!loaded) return;
  if (lBuildData.IsUndefined() || lBuildData.AsBool()) BuildDatas();
  ReleaseResult();
  hResult = stored;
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
  fields_->Prepare(aStructure, hResult.AsInt());
  for (std::size_t position = 1; position <= fields_->size(); ++position)
    SetData(position, Value());
  GetRow();
}

void TKestrinQry::BuildDatas(Value cQuery) {
  const Value text = arguments::OmittedOr(cQuery, this->cQuery);
  // A statement this object rebuilt says nothing new, and a wrapped one would be wrapped again.
  if (!rebuilt_.empty() && text.View() == rebuilt_) return;
  const auto server = oServer.lock();
  *parsed_ = sql::SelectClauses(
      text.View(), server ? sql::SessionLexMode(server->hMysql, text.View()) : sql::LexMode{});
  rebuilt_.clear();
  parsed_columns_ = Value{};
  parsed_tables_ = Value{};
  if (parsed_->shape() == Shape::kWrapped) {
    // Its own clauses stay in its text; the members hold only what is added around it.
    aColumns = Value::MakeArray();
    aTables = Value::MakeArray();
    cExt = "";
    return;
  }
  const auto fill = [](Value& member, const std::optional<std::string>& clause) {
    if (clause && member.IsEmpty()) member = *clause;
  };
  if (const auto& select = parsed_->Of(Clause::kSelect)) {
    aColumns = ARRAYFROMSQLSTRING(*select);
    parsed_columns_ = aColumns;
  }
  if (const auto& from = parsed_->Of(Clause::kFrom); from && aTables.Len() == 0) {
    aTables = ARRAYFROMSQLSTRING(*from);
    parsed_tables_ = aTables;
  }
  fill(cWhere, parsed_->Of(Clause::kWhere));
  fill(cGroup, parsed_->Of(Clause::kGroup));
  fill(cHaving, parsed_->Of(Clause::kHaving));
  fill(cOrder, parsed_->Of(Clause::kOrder));
  fill(cLimit, parsed_->Of(Clause::kLimit));
  cExt = parsed_->lead();
}

std::string TKestrinQry::Rebuilt(std::string_view columns, bool with_limit) {
  const Shape shape = parsed_->shape();
  if (shape == Shape::kOwnText && !parsed_->body().empty()) return OwnText(*parsed_);
  std::string statement = "SELECT ";
  // Lists the caller replaced since the parse are written from their elements.
  const auto list = [&](const Value& member, const Value& parsed, Clause clause) {
    if (member.IsArray() && member == parsed) return parsed_->Of(clause).value_or("");
    return member.IsArray() ? SQLSTRINGFROMARRAY(member).Text() : std::string();
  };
  if (shape == Shape::kWrapped) {
    statement += columns.empty() ? "*" : columns;
    std::string derived("(");
    derived.append(OwnText(*parsed_)).append(") AS k");
    AppendClause(statement, "FROM ", derived);
  } else {
    std::string select(columns);
    if (select.empty()) select = list(aColumns, parsed_columns_, Clause::kSelect);
    statement += select.empty() ? "*" : select;
    const std::string from = list(aTables, parsed_tables_, Clause::kFrom);
    if (!from.empty()) AppendClause(statement, "FROM ", from);
  }
  const std::size_t before_clauses = statement.size();
  const auto add = [&](std::string_view keyword, const Value& clause) {
    if (clause.IsText() && !IsBlankText(clause.View()))
      AppendClause(statement, keyword, clause.View());
  };
  add("WHERE ", cWhere);
  add("GROUP BY ", cGroup);
  add("HAVING ", cHaving);
  add("ORDER BY ", cOrder);
  if (with_limit) add("LIMIT ", cLimit);
  if (shape == Shape::kWrapped) {
    return statement.size() == before_clauses && columns.empty() ? OwnText(*parsed_) : statement;
  }
  return statement + cExt.Text();
}

Value TKestrinQry::CountStatement() {
  const Shape shape = parsed_->shape();
  if (shape == Shape::kOwnText && !parsed_->body().empty()) return "";
  const std::string select_list = aColumns.IsArray() && aColumns == parsed_columns_
                                      ? parsed_->Of(Clause::kSelect).value_or("")
                                      : SQLSTRINGFROMARRAY(aColumns).Text();
  // Its rows are groups, distinct values or one row of aggregates: COUNT(*) in place of the
  // select list would count the rows of its tables instead.
  if (shape == Shape::kClauses &&
      (!IsBlankText(cGroup.View()) || !IsBlankText(cHaving.View()) || CollapsesRows(select_list))) {
    return "SELECT COUNT(*) FROM (" + Rebuilt({}, false) + ") AS k";
  }
  return Rebuilt(K_LOWERCASE("COUNT(*)").View(), false);
}

Value TKestrinQry::RebuildStatement() {
  cQuery = Rebuilt({}, true);
  rebuilt_ = cQuery.Text();
  return cQuery;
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

void TKestrinQry::ReportInternal(InternalError code, std::string_view operation,
                                 bool after_failed_call) {
  const auto keep_alive = weak_from_this().lock();  // the error check may end this query
  if (const auto server = Server(operation)) {
    gates::ServerQuery(*server).ReportInternal(code, after_failed_call);
  }
}

void TKestrinQry::ReleaseResult() {
  // The row maps may outlive the result (a caller may keep them): the record they make values
  // from copies its row first. Also when a native call freed the handle already.
  fields_->Detach();
  if (!HoldsResult()) return;
  MYSQLFREERESULT(hResult);
  hResult = Value();
}

}  // namespace kestrin
