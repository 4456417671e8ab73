// TKestrinQry: construction, loading, the decomposition of its statement into clauses, closing.
#include "kestrin/query.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql_scan.hpp"
#include "core/text.hpp"
#include "gates/server_query.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "query/field_cache.hpp"

namespace kestrin {

namespace {

enum class Clause { kSelect, kFrom, kWhere, kGroup, kHaving, kOrder, kLimit };

struct Keyword {
  std::string_view word;
  Clause clause;
  bool by;  // followed by BY
};

// In the order a SELECT must have them.
constexpr std::array<Keyword, 7> kKeywords = {{{"SELECT", Clause::kSelect, false},
                                               {"FROM", Clause::kFrom, false},
                                               {"WHERE", Clause::kWhere, false},
                                               {"GROUP", Clause::kGroup, true},
                                               {"HAVING", Clause::kHaving, false},
                                               {"ORDER", Clause::kOrder, true},
                                               {"LIMIT", Clause::kLimit, false}}};

// Words after which a SELECT is more than its clauses: a rebuild from them would drop or misplace
// a part of it.
constexpr std::array<std::string_view, 9> kCompoundWords = {
    "UNION", "INTERSECT", "EXCEPT", "INTO", "PROCEDURE", "WINDOW", "FOR", "LOCK", "RETURNING"};

bool IsWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

struct Word {
  std::size_t begin;
  std::size_t end;
};

std::string_view WordText(std::string_view text, Word word) {
  return text.substr(word.begin, word.end - word.begin);
}

// What a statement holds outside quoted literals, quoted names, comments and parentheses: its
// words, and where its line comments start (a clause that holds one must end its line).
struct TopLevel {
  std::vector<Word> words;
  std::vector<std::size_t> line_comments;
  bool parenthesis_first = false;  // the statement starts with "("
};

TopLevel Scan(std::string_view text) {
  TopLevel top;
  int depth = 0;
  bool seen_anything = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = QuotedEnd(text, i);
    } else if (const std::size_t end = CommentEnd(text, i); end != i) {
      if (depth == 0 && c != '/') top.line_comments.push_back(i);
      i = end;
      continue;
    } else if (c == '(') {
      if (!seen_anything) top.parenthesis_first = true;
      ++depth;
      ++i;
    } else if (c == ')') {
      if (depth > 0) --depth;
      ++i;
    } else if (IsWordCharacter(c)) {
      std::size_t j = i;
      while (j < text.size() && IsWordCharacter(text[j])) ++j;
      const bool qualified = i > 0 && (text[i - 1] == '.' || text[i - 1] == '@');
      if (depth == 0 && !qualified) top.words.push_back({i, j});
      i = j;
    } else {
      ++i;
    }
    if (!IsSpace(c)) seen_anything = true;
  }
  return top;
}

// The statement without what ends it: blanks and semicolons.
std::string_view StatementBody(std::string_view text) {
  text = TrimSpace(text);
  while (!text.empty() && (text.back() == ';' || IsSpace(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

// A statement taken apart: its clause texts as written, and whether it can be rebuilt from them.
struct TKestrinQry::Decomposition {
  // Text before the first clause keyword (all of a statement without one).
  std::string lead;
  std::array<std::optional<std::string>, kKeywords.size()> clauses;
  Rebuild rebuild = Rebuild::kOwnText;
  std::string body;  // the statement without the blanks and semicolons that end it
  bool body_has_line_comment = false;

  explicit Decomposition(std::string_view statement) {
    const std::string_view text = StatementBody(statement);
    const TopLevel top = Scan(text);
    struct Start {
      std::size_t keyword;  // index into kKeywords
      std::size_t begin;    // where the keyword starts
      std::size_t body;     // where its clause text starts
    };
    std::vector<Start> starts;
    bool compound = top.parenthesis_first;
    for (std::size_t w = 0; w < top.words.size(); ++w) {
      const std::string upper = AsciiUpper(WordText(text, top.words[w]));
      if (w == 0 && upper == "WITH") compound = true;
      for (std::string_view word : kCompoundWords) {
        if (upper == word) compound = true;
      }
      for (std::size_t k = 0; k < kKeywords.size(); ++k) {
        if (upper != kKeywords[k].word) continue;
        const std::size_t begin = top.words[w].begin;
        if (kKeywords[k].by) {
          if (w + 1 >= top.words.size() || AsciiUpper(WordText(text, top.words[w + 1])) != "BY") {
            break;
          }
          ++w;
        }
        starts.push_back({k, begin, top.words[w].end});
        break;
      }
    }
    bool ordered = true;
    for (std::size_t i = 1; i < starts.size(); ++i) {
      if (starts[i].keyword <= starts[i - 1].keyword) ordered = false;
    }
    lead = TrimSpace(text.substr(0, starts.empty() ? text.size() : starts.front().begin));
    if (!starts.empty() && !lead.empty()) lead += ' ';
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1].begin : text.size();
      std::string clause(TrimSpace(text.substr(starts[i].body, end - starts[i].body)));
      // A line comment would swallow whatever the rebuild writes after the clause.
      for (std::size_t comment : top.line_comments) {
        if (comment >= starts[i].body && comment < end) {
          clause += '\n';
          break;
        }
      }
      std::optional<std::string>& slot = clauses[starts[i].keyword];
      if (!slot) slot = std::move(clause);
    }
    const bool is_select = !starts.empty() && starts.front().keyword == 0 && lead.empty();
    if (is_select && ordered && !compound) {
      rebuild = Rebuild::kClauses;
    } else if (is_select || top.parenthesis_first ||
               (!top.words.empty() && AsciiUpper(WordText(text, top.words[0])) == "WITH")) {
      rebuild = Rebuild::kWrapped;  // a SELECT all the same, but not one of plain clauses
    }
    // A derived table in the FROM clause is more than a list of tables.
    const std::optional<std::string>& from = Of(Clause::kFrom);
    if (rebuild == Rebuild::kClauses && from && from->find('(') != std::string::npos) {
      rebuild = Rebuild::kWrapped;
    }
    body = text;
    body_has_line_comment = !top.line_comments.empty();
  }

  const std::optional<std::string>& Of(Clause clause) const {
    return clauses[static_cast<std::size_t>(clause)];
  }
};

TKestrinQry::TKestrinQry() : fields_(std::make_unique<query::FieldCache>()) {}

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
  const Value text = cQuery.IsUndefined() ? this->cQuery : cQuery;
  // A statement this object rebuilt says nothing new, and a wrapped one would be wrapped again.
  if (!rebuilt_.empty() && text.View() == rebuilt_) return;
  const Decomposition parts(text.View());
  rebuild_ = parts.rebuild;
  own_text_ = parts.body;
  if (parts.body_has_line_comment) own_text_ += '\n';
  rebuilt_.clear();
  parsed_columns_ = Value{};
  parsed_tables_ = Value{};
  if (rebuild_ == Rebuild::kWrapped) {
    // Its own clauses stay in its text; the members hold only what is added around it.
    aColumns = Value::MakeArray();
    aTables = Value::MakeArray();
    cExt = "";
    return;
  }
  const auto fill = [](Value& member, const std::optional<std::string>& clause) {
    if (clause && member.IsEmpty()) member = *clause;
  };
  if (const auto& select = parts.Of(Clause::kSelect)) {
    aColumns = ARRAYFROMSQLSTRING(*select);
    parsed_columns_ = aColumns;
    select_text_ = *select;
  }
  if (const auto& from = parts.Of(Clause::kFrom); from && aTables.Len() == 0) {
    aTables = ARRAYFROMSQLSTRING(*from);
    parsed_tables_ = aTables;
    from_text_ = *from;
  }
  fill(cWhere, parts.Of(Clause::kWhere));
  fill(cGroup, parts.Of(Clause::kGroup));
  fill(cHaving, parts.Of(Clause::kHaving));
  fill(cOrder, parts.Of(Clause::kOrder));
  fill(cLimit, parts.Of(Clause::kLimit));
  cExt = parts.lead;
}

std::string TKestrinQry::Rebuilt(std::string_view columns, bool with_limit) {
  if (rebuild_ == Rebuild::kOwnText && !own_text_.empty()) return own_text_;
  std::string clauses;
  const auto add = [&](std::string_view keyword, const Value& clause) {
    if (clause.IsText() && !IsBlankText(clause.View())) {
      clauses += keyword;
      clauses += clause.View();
    }
  };
  add(" WHERE ", cWhere);
  add(" GROUP BY ", cGroup);
  add(" HAVING ", cHaving);
  add(" ORDER BY ", cOrder);
  if (with_limit) add(" LIMIT ", cLimit);
  std::string statement = "SELECT ";
  if (rebuild_ == Rebuild::kWrapped) {
    if (clauses.empty() && columns.empty()) return own_text_;
    statement += columns.empty() ? "*" : columns;
    statement += " FROM (";
    statement += own_text_;
    statement += ") AS k";
    return statement + clauses;
  }
  // Lists the caller replaced since the parse are written from their elements.
  const auto list = [](const Value& member, const Value& parsed, const std::string& text) {
    if (member.IsArray() && member == parsed) return text;
    return member.IsArray() ? SQLSTRINGFROMARRAY(member).Text() : std::string();
  };
  std::string select(columns);
  if (select.empty()) select = list(aColumns, parsed_columns_, select_text_);
  const std::string from = list(aTables, parsed_tables_, from_text_);
  statement += select.empty() ? "*" : select;
  if (!from.empty()) statement += " FROM " + from;
  return statement + clauses + cExt.Text();
}

Value TKestrinQry::CountStatement() {
  if (rebuild_ == Rebuild::kOwnText && !own_text_.empty()) return "";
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

bool TKestrinQry::HoldsResult() const {
  return hResult.IsNumber() && !hResult.Num().IsZero();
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
