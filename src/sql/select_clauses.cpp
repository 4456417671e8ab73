#include "sql/select_clauses.hpp"

#include <algorithm>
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

TopLevel TopLevelOf(std::string_view text, const LexMode& mode) {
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

// Where a clause keyword starts, and its text after it.
struct ClauseStart {
  Clause clause;
  std::size_t begin;  // where the keyword starts
  std::size_t body;   // where the clause's text starts, after the keyword (and BY)
};

// The clause keywords among a statement's top-level words, in the order written. GROUP and ORDER
// are keywords only with BY after them.
std::vector<ClauseStart> ClauseStarts(std::string_view text, const std::vector<Word>& words) {
  std::vector<ClauseStart> starts;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string upper = AsciiUpper(WordText(text, words[w]));
    const auto keyword = std::find_if(kKeywords.begin(), kKeywords.end(),
                                      [&](const Keyword& k) { return k.word == upper; });
    if (keyword == kKeywords.end()) continue;
    const std::size_t begin = words[w].begin;
    if (keyword->by) {
      if (w + 1 >= words.size() || AsciiUpper(WordText(text, words[w + 1])) != "BY") continue;
      ++w;
    }
    starts.push_back({keyword->clause, begin, words[w].end});
  }
  return starts;
}

// The text before the first clause keyword, and a blank to keep it apart from the clauses that
// follow it (all of a statement without one, and then no blank).
std::string Lead(std::string_view text, const std::vector<ClauseStart>& starts) {
  std::string lead(
      TrimWhiteSpace(text.substr(0, starts.empty() ? text.size() : starts.front().begin)));
  if (!starts.empty() && !lead.empty()) lead += ' ';
  return lead;
}

// The clause written from `body` up to `end`, trimmed. One that holds a line comment ends with a
// line break: the comment would swallow whatever the rebuild writes after the clause.
std::string ClauseText(std::string_view text, std::size_t body, std::size_t end,
                       const std::vector<std::size_t>& line_comments) {
  std::string clause(TrimWhiteSpace(text.substr(body, end - body)));
  if (std::any_of(line_comments.begin(), line_comments.end(),
                  [&](std::size_t comment) { return comment >= body && comment < end; })) {
    clause += '\n';
  }
  return clause;
}

// Whether every clause comes after the one before it in the order a SELECT must have them, none
// twice: only then does a rebuild from them keep the statement's meaning.
bool InClauseOrder(const std::vector<ClauseStart>& starts) {
  return std::adjacent_find(starts.begin(), starts.end(),
                            [](const ClauseStart& before, const ClauseStart& after) {
                              return after.clause <= before.clause;
                            }) == starts.end();
}

// A statement that opens with WITH: its SELECT reads the common table expressions before it.
bool OpensWithWith(std::string_view text, const TopLevel& top) {
  return !top.words.empty() && AsciiUpper(WordText(text, top.words.front())) == "WITH";
}

// Whether a SELECT is more than its clauses: parenthesised, after WITH, or holding a word of
// kCompoundWords.
bool IsCompound(std::string_view text, const TopLevel& top) {
  if (top.parenthesis_first || OpensWithWith(text, top)) return true;
  return std::any_of(top.words.begin(), top.words.end(), [&](Word word) {
    const std::string upper = AsciiUpper(WordText(text, word));
    return std::find(kCompoundWords.begin(), kCompoundWords.end(), upper) != kCompoundWords.end();
  });
}

// How a changed clause gets into the statement. `is_select`: it opens with its SELECT keyword;
// `from`: its FROM clause, where a derived table is more than a list of tables.
SelectClauses::Shape ShapeOf(std::string_view text, const TopLevel& top,
                             const std::vector<ClauseStart>& starts, bool is_select,
                             const std::optional<std::string>& from) {
  const bool derived_table = from && from->find('(') != std::string::npos;
  if (is_select && InClauseOrder(starts) && !IsCompound(text, top) && !derived_table) {
    return SelectClauses::Shape::kClauses;
  }
  // A SELECT all the same, but not one of plain clauses.
  if (is_select || top.parenthesis_first || OpensWithWith(text, top)) {
    return SelectClauses::Shape::kWrapped;
  }
  return SelectClauses::Shape::kOwnText;
}

}  // namespace

SelectClauses::SelectClauses(std::string_view statement, const LexMode& mode) {
  const std::string_view text = StatementBody(statement);
  const TopLevel top = TopLevelOf(text, mode);
  const std::vector<ClauseStart> starts = ClauseStarts(text, top.words);
  lead_ = Lead(text, starts);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1].begin : text.size();
    // A clause written twice is read from its first place.
    std::optional<std::string>& slot = clauses_[static_cast<std::size_t>(starts[i].clause)];
    if (!slot) slot = ClauseText(text, starts[i].body, end, top.line_comments);
  }
  const bool is_select =
      !starts.empty() && starts.front().clause == Clause::kSelect && lead_.empty();
  shape_ = ShapeOf(text, top, starts, is_select, Of(Clause::kFrom));
  body_ = text;
  body_has_line_comment_ = !top.line_comments.empty();
}

}  // namespace kestrin::sql
