// A SELECT taken apart into its clauses, as written, and whether it can be rebuilt from them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sql/lexer.hpp"

namespace kestrin::sql {

class SelectClauses {
 public:
  // In the order a SELECT must have them.
  enum class Clause : std::size_t { kSelect, kFrom, kWhere, kGroup, kHaving, kOrder, kLimit };
  static constexpr std::size_t kClauseCount = 7;

  // How a changed clause gets into the statement.
  enum class Shape {
    kClauses,  // a SELECT of plain clauses, in order: rebuilt from them
    kWrapped,  // a SELECT that is more (UNION, WITH, INTO, a derived table): its text, wrapped
    kOwnText,  // not a SELECT (SHOW, CALL, DELETE, ...): run as written
  };

  // No statement yet: no clauses and no text, so that a rebuild writes the clauses it is given
  // (what a query holds before it reads its first statement).
  SelectClauses() = default;
  // Takes `statement` apart as a session in `mode` reads it. Clause keywords count only outside
  // literals, quoted names, comments and parentheses, and not after "." or "@".
  explicit SelectClauses(std::string_view statement, const LexMode& mode = {});

  // The text of `clause` without its keyword and the white space around it, as written; a clause
  // holding a line comment ends with a line break, so that what follows it stays code. Empty
  // when the statement has none (the first one counts when it has several).
  const std::optional<std::string>& Of(Clause clause) const {
    return clauses_[static_cast<std::size_t>(clause)];
  }
  // The text before the first clause keyword and a blank (all of a statement without one, and
  // then no blank).
  const std::string& lead() const { return lead_; }
  Shape shape() const { return shape_; }
  // The statement without the white space and semicolons that end it.
  const std::string& body() const { return body_; }
  // The body holds a line comment at its top level: what is written after it needs a new line.
  bool body_has_line_comment() const { return body_has_line_comment_; }

 private:
  std::string lead_;
  std::array<std::optional<std::string>, kClauseCount> clauses_;
  Shape shape_ = Shape::kClauses;
  std::string body_;
  bool body_has_line_comment_ = false;
};

}  // namespace kestrin::sql
