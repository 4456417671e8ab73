#include "sql/select_clauses.hpp"

#include <vector>

#include "core/text.hpp"

namespace kestrin::sql {

namespace {

using Clause = SelectClauses::Clause;

struct Keyword {
  std::string_view word;
  Clause clause;
  bool by;  // followed by BY
};

constexpr std::array<Keyword, SelectClauses::kClauseCount> kKeywords = {
    {{"SELECT", Clause::kSelect, false},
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

TopLevel Scan(std::string_view text, const LexMode& mode) {
  TopLevel top;
  int depth = 0;
  bool seen_anything = false;
  for (Lexer lexer(text, mode); !lexer.AtEnd();) {
    const Token token = lexer.Next();
    switch (token.kind) {
      case TokenKind::kWhiteSpace:
      case TokenKind::kExecutableOpen:
      case TokenKind::kExecutableClose:
        continue;
      case TokenKind::kComment:
        if (depth == 0 && text[token.begin] != '/') top.line_comments.push_back(token.begin);
        continue;
      case TokenKind::kPunctuation:
        if (text[token.begin] == '(') {
          if (!seen_anything) top.parenthesis_first = true;
          ++depth;
        } else if (text[token.begin] == ')' && depth > 0) {
          --depth;
        }
        break;
      case TokenKind::kWord: {
        const bool qualified =
            token.begin > 0 && (text[token.begin - 1] == '.' || text[token.begin - 1] == '@');
        if (depth == 0 && !qualified) top.words.push_back({token.begin, token.end});
        break;
      }
      default:
        break;
    }
    seen_anything = true;
  }
  return top;
}

// The statement without what ends it: white space and semicolons.
std::string_view StatementBody(std::string_view text) {
  text = TrimWhiteSpace(text);
  while (!text.empty() && (text.back() == ';' || IsWhiteSpace(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

SelectClauses::SelectClauses(std::string_view statement, const LexMode& mode) {
  const std::string_view text = StatementBody(statement);
  const TopLevel top = Scan(text, mode);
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
  lead_ = TrimWhiteSpace(text.substr(0, starts.empty() ? text.size() : starts.front().begin));
  if (!starts.empty() && !lead_.empty()) lead_ += ' ';
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].begin : text.size();
    std::string clause(TrimWhiteSpace(text.substr(starts[i].body, end - starts[i].body)));
    // A line comment would swallow whatever the rebuild writes after the clause.
    for (std::size_t comment : top.line_comments) {
      if (comment >= starts[i].body && comment < end) {
        clause += '\n';
        break;
      }
    }
    std::optional<std::string>& slot = clauses_[starts[i].keyword];
    if (!slot) slot = std::move(clause);
  }
  const bool is_select = !starts.empty() && starts.front().keyword == 0 && lead_.empty();
  if (is_select && ordered && !compound) {
    shape_ = Shape::kClauses;
  } else if (is_select || top.parenthesis_first ||
             (!top.words.empty() && AsciiUpper(WordText(text, top.words[0])) == "WITH")) {
    shape_ = Shape::kWrapped;  // a SELECT all the same, but not one of plain clauses
  }
  // A derived table in the FROM clause is more than a list of tables.
  const std::optional<std::string>& from = Of(Clause::kFrom);
  if (shape_ == Shape::kClauses && from && from->find('(') != std::string::npos) {
    shape_ = Shape::kWrapped;
  }
  body_ = text;
  body_has_line_comment_ = !top.line_comments.empty();
}

}  // namespace kestrin::sql
