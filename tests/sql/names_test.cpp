// The identifier case switch and the folding of names.
#include <gtest/gtest.h>

#include "kestrin/error.hpp"
#include "kestrin/sql.hpp"
#include "tests/support/server_support.hpp"

namespace kestrin {
namespace {

using testing::CaseSwitch;

// Checks the switch that decides whether names keep their letter case, and K_LOWERCASE, which
// obeys it. K_SETCASESENSITIVE answers with the setting from before the call and changes it only
// for a logical argument. The setting outlives a single call, so tests that need it on hold a
// CaseSwitch for their scope.
TEST(CaseSwitch, IsOffAtStartAndReportsThePreviousSetting) {
  // Every test puts the switch back, so it is as the process started.
  EXPECT_FALSE(K_SETCASESENSITIVE().AsBool());
  // Turning the switch on still answers false, the old setting; the next call turns it off and
  // answers true.
  EXPECT_FALSE(K_SETCASESENSITIVE(true).AsBool());
  EXPECT_TRUE(K_SETCASESENSITIVE(false).AsBool());
  EXPECT_FALSE(K_SETCASESENSITIVE().AsBool());
}

TEST(CaseSwitch, ArgumentsThatAreNotLogicalOnlyReport) {
  const CaseSwitch on(true);
  for (const Value& argument : {Value{}, Value(0), Value(1), Value("false"), Value{false, true}}) {
    EXPECT_TRUE(K_SETCASESENSITIVE(argument).AsBool()) << "type " << argument.Type();
    // Asked again because the call above reports the old setting even if it had changed it.
    EXPECT_TRUE(K_SETCASESENSITIVE().AsBool()) << "type " << argument.Type();
  }
}

TEST(LowerCase, TrimsAndFoldsOnlyWhileTheSwitchIsOff) {
  struct Case {
    const char* name;
    const char* input;
    const char* folded;      // switch off
    const char* as_written;  // switch on
  } const cases[] = {
      {"plain", "Student", "student", "Student"},
      {"leading tab, trailing blanks", "\tStudent  ", "student", "Student"},
      {"trailing tab stays", " Student\t", "student\t", "Student\t"},
      {"inner blanks stay", "Grade Event", "grade event", "Grade Event"},
      {"only ASCII letters fold", "\xC3\x84PFEL_1", "\xC3\x84pfel_1", "\xC3\x84PFEL_1"},
      {"blank", "   ", "", ""},
  };
  for (const bool sensitive : {false, true}) {
    // Lives for one pass of the outer loop, so all rows run under the same setting.
    const CaseSwitch setting(sensitive);
    for (const Case& c : cases) {
      const Value result = K_LOWERCASE(c.input);
      EXPECT_EQ(result.Type(), 'C') << c.name;
      // Trimming does not depend on the switch. It takes blanks from both ends but a tab only from
      // the front: " Student\t" keeps its tab.
      EXPECT_EQ(result.Text(), sensitive ? c.as_written : c.folded)
          << c.name << (sensitive ? " (switch on)" : " (switch off)");
    }
  }
}

TEST(LowerCase, NameThatIsNotTextIsAProgrammingError) {
  // The braces in the last value matter: Value{"a"} is not the text "a", so it has to throw like
  // the number and the logical.
  for (const Value& name : {Value{}, Value(7), Value(true), Value{"a"}}) {
    EXPECT_THROW(K_LOWERCASE(name), Error) << "type " << name.Type();
  }
}

}  // namespace
}  // namespace kestrin
