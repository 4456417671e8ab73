/*
 * Runs a fixed tour of one query: it builds the SQL from table, column and condition values, opens
 * it on the given server, and prints structure, records and moves through the console functions.
 * The query object keeps a current record, so the order of the steps decides what each one prints.
 */
#include "demo.hpp"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "console.hpp"
#include "kestrin/query.hpp"
#include "kestrin/sql.hpp"

namespace demo {

using kestrin::TKestrinQry;
using kestrin::Value;

namespace {

// The heading is 87 characters long, the width of the rules drawn around the table.
constexpr std::string_view kStructureHeading =
    "NAME      TABLE     DEFAULT   TYPE      LENGTH    MAXLENGTH FLAGS     DECIMAL CLIP TYPE";
constexpr std::string_view kRecordHeading = "student_id  name        date    score    category";

// A date written month, day, year, separated by any non-digits; the year is taken as written.
kestrin::Date AmericanDate(std::string_view text) {
  // "09-23-2008" gives 9, 23 and 2008, which go to FromYmd as 2008, 9, 23. With fewer than three
  // numbers the result is a default Date.
  std::vector<int> parts;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end && parts.size() < 3) {
    if (*at < '0' || *at > '9') {
      ++at;
      continue;
    }
    int part = 0;
    // The pointer moves past the digits even when the number overflows, so the loop cannot stall;
    // such a part stays 0.
    at = std::from_chars(at, end, part).ptr;
    parts.push_back(part);
  }
  if (parts.size() < 3) return {};
  return kestrin::Date::FromYmd(parts[2], parts[0], parts[1]);
}

Value Rule(std::size_t width) {
  return std::string(width, '=');
}

void WriteStructure(const TKestrinQry& oQry) {
  // Cells are written at the current position and the line break follows each row, so the caller
  // must already have started an empty line.
  for (const Value& field_info : oQry.aStructure.Elements()) {
    for (const Value& element : field_info.Elements()) WRITEON(StructureCell(element));
    WRITELINE();
  }
}

void WriteRecordByMessages(TKestrinQry& oQry) {
  WRITELINE({oQry.Get("student_id"), oQry.Get("name"), oQry.Get("date"), oQry.Get("score"),
             oQry.Get("category")});
}

}  // namespace

void RunDemonstration(const std::shared_ptr<kestrin::TKestrinSrv>& oServer) {
  const Value aTables = {"grade_event", "score", "student"};
  // The order matters: FieldGet below reads student_id, name and score by their positions 1, 2 and
  // 4.
  const Value aColumns = {"student.student_id", "student.name", "grade_event.date", "score.score",
                          "grade_event.category"};
  const Value cWhere =
      "grade_event.date = " + kestrin::CLIPVALUE2SQL(AmericanDate("09-23-2008")).Text() +
      " and grade_event.event_id = score.event_id and score.student_id = "
      "student.student_id";
  const std::shared_ptr<TKestrinQry> oQry =
      std::make_shared<TKestrinQry>()->New(kestrin::BUILDQUERY(aColumns, aTables, cWhere), oServer);

  WRITELINE({kStructureHeading});
  WRITELINE({Rule(87)});
  WRITELINE();
  WriteStructure(*oQry);
  WRITELINE({Rule(87)});
  WRITELINE();
  WRITELINE({"WHERE"});
  WRITELINE({oQry->cWhere});
  WRITELINE();

  WriteRecordByMessages(*oQry);
  WRITELINE({oQry->FieldGet(1), oQry->FieldGet(2), oQry->FieldGet("date"), oQry->FieldGet(4),
             oQry->FieldGet("category")});
  WRITELINE();

  WRITELINE({oQry->GoTo(5), "GoTo 5"});
  WRITELINE({oQry->GoTop(), "GoTop()"});
  WRITELINE({oQry->GoBottom(), "GoBottom()"});
  // Counts back from the last record, where GoBottom has just moved.
  WRITELINE({oQry->Skip(-3), "Skip -3"});
  WRITELINE();

  // The moves above left the query on another record, so the listing has to return to the first
  // one.
  oQry->GoTop();
  WRITELINE({kRecordHeading});
  WRITELINE({Rule(51)});
  while (!oQry->Eof().AsBool()) {
    WriteRecordByMessages(*oQry);
    oQry->Skip();
  }
  WRITELINE({Rule(51)});
  WRITELINE();

  oServer->End();
}

}  // namespace demo
