// Error records, the process-wide handler, the protected block and the class test.
#include "kestrin/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrin/object.hpp"

namespace kestrin {
namespace {

// Installs a handler for one test and puts the previous one back.
class HandlerScope {
 public:
  explicit HandlerScope(ErrorHandler handler) : previous_(SetErrorHandler(std::move(handler))) {}
  // Runs on every way out of the test, and replaces whatever handler is in place by then, even one
  // that a handler put in while it ran.
  ~HandlerScope() { SetErrorHandler(std::move(previous_)); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  ErrorHandler previous_;
};

ErrorRecord MySqlRecord() {
  ErrorRecord record;
  record.SUBSYSTEM = "MYSQL";
  record.SUBCODE = 1146;
  // The trailing blank is kept in the message, which is why a file name added behind it reads " :
  // dump.sql".
  record.DESCRIPTION = "Table 'x.t' doesn't exist ";
  return record;
}

TEST(ErrorRecord, NewRecordHasTheDocumentedValues) {
  const ErrorRecord record;
  EXPECT_EQ(record.SUBSYSTEM, Value(""));
  EXPECT_EQ(record.SUBCODE, Value(0));
  // 2 makes the message begin with "Error"; the table in the next test gets "Warning" for 1 and
  // for a value that isn't a number.
  EXPECT_EQ(record.SEVERITY, Value(2));
  EXPECT_EQ(record.DESCRIPTION, Value(""));
  EXPECT_EQ(record.OPERATION, Value(""));
  EXPECT_EQ(record.FILENAME, Value(""));
  EXPECT_EQ(record.GENCODE, Value(0));
  EXPECT_EQ(record.OSCODE, Value(0));
  EXPECT_EQ(record.CANRETRY, Value(false));
  EXPECT_EQ(record.CANDEFAULT, Value(false));
}

TEST(ErrorMessage, IsBuiltFromTheRecordsFields) {
  struct Case {
    const char* name;
    void (*change)(ErrorRecord&);
    const char* message;
  } const cases[] = {
      {"server error", [](ErrorRecord&) {}, "Error MYSQL/1146  Table 'x.t' doesn't exist "},
      {"internal error",
       [](ErrorRecord& r) {
         r.SUBSYSTEM = "TKESTRIN";
         r.SUBCODE = 9006;
         r.DESCRIPTION = "Internal Error ";
       },
       "Error TKESTRIN/9006  Internal Error: The statement is empty"},
      {"internal error with an extra text",
       [](ErrorRecord& r) {
         // What follows "Internal Error " in the description moves behind the code's meaning, in
         // parentheses.
         r.SUBSYSTEM = "TKESTRIN";
         r.SUBCODE = 9052;
         r.DESCRIPTION = "Internal Error 2 placeholders, 1 values";
       },
       "Error TKESTRIN/9052  Internal Error: The statement's placeholders and the values given "
       "differ in number (2 placeholders, 1 values)"},
      {"internal code with a description of its own",
       [](ErrorRecord& r) {
         // This description doesn't begin with "Internal Error", so it is shown as it stands and
         // the meaning of 9027 does not appear.
         r.SUBSYSTEM = "TKESTRIN";
         r.SUBCODE = 9027;
         r.DESCRIPTION = "gone";
       },
       "Error TKESTRIN/9027  gone"},
      {"warning", [](ErrorRecord& r) { r.SEVERITY = 1; },
       "Warning MYSQL/1146  Table 'x.t' doesn't exist "},
      {"severity not a number", [](ErrorRecord& r) { r.SEVERITY = "2"; },
       "Warning MYSQL/1146  Table 'x.t' doesn't exist "},
      {"subsystem not text", [](ErrorRecord& r) { r.SUBSYSTEM = Value{}; },
       "Error ???"
       "/1146  Table 'x.t' doesn't exist "},
      {"subcode not a number", [](ErrorRecord& r) { r.SUBCODE = "1146"; },
       "Error MYSQL/???  Table 'x.t' doesn't exist "},
      {"description not text", [](ErrorRecord& r) { r.DESCRIPTION = Value{}; }, "Error MYSQL/1146"},
      {"operation",
       [](ErrorRecord& r) {
         r.SUBSYSTEM = "BASE";
         r.SUBCODE = 1132;
         r.DESCRIPTION = "Bound error";
         r.OPERATION = "array access";
       },
       "Error BASE/1132  Bound error: array access"},
      {"file name before operation",
       [](ErrorRecord& r) {
         // With both fields filled, only the file name is appended.
         r.OPERATION = "open";
         r.FILENAME = "dump.sql";
       },
       "Error MYSQL/1146  Table 'x.t' doesn't exist : dump.sql"},
      {"blank operation left out", [](ErrorRecord& r) { r.OPERATION = "  "; },
       "Error MYSQL/1146  Table 'x.t' doesn't exist "},
  };
  for (const Case& c : cases) {
    ErrorRecord record = MySqlRecord();
    c.change(record);
    EXPECT_EQ(ErrorMessage(record), c.message) << c.name;
  }
}

// Every code from the first to the last has its own meaning; numbers around the codes have none.
TEST(InternalError, EachCodeHasItsOwnMeaningAndOtherNumbersNone) {
  std::set<std::string_view> meanings;
  std::vector<int> codes;
  // The codes in this range must follow each other without a gap: a number with no meaning fails
  // the test.
  for (int code = static_cast<int>(InternalError::kSelectWithoutName);
       code <= static_cast<int>(InternalError::kServerGone); ++code) {
    codes.push_back(code);
  }
  // These lie outside the range above, since a code met twice would fail as a repeated meaning. A
  // new code beyond the range has to be added here to be checked.
  for (const InternalError later :
       {InternalError::kNotAnAccountList, InternalError::kNameBreaksLine,
        InternalError::kPlaceholderCount, InternalError::kStreamOpen,
        InternalError::kStreamWithoutRows, InternalError::kStreamNoSuchField,
        InternalError::kTransactionOpen, InternalError::kTransactionLost}) {
    codes.push_back(static_cast<int>(later));
  }
  for (const int code : codes) {
    const std::string_view meaning = InternalErrorText(static_cast<InternalError>(code));
    EXPECT_FALSE(meaning.empty()) << code;
    EXPECT_TRUE(meanings.insert(meaning).second) << code << " repeats " << meaning;
  }
  for (const int number : {0, 8999, 9999}) {
    EXPECT_EQ(InternalErrorText(static_cast<InternalError>(number)), "") << number;
  }
}

TEST(ErrorHandler, DefaultIsInstalledAtStart) {
  // Swapping in another handler is how the current one is obtained; the result is right only if
  // earlier tests in this process put theirs back.
  const ErrorHandler previous = SetErrorHandler([](ErrorRecord&) { return Value{}; });
  // target returns null unless the function holds exactly this pointer type, so a lambda around
  // the default handler would fail here.
  const auto* target = previous.target<Value (*)(ErrorRecord&)>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, &DefaultErrorHandler);
  SetErrorHandler(previous);
}

TEST(ErrorHandler, RaiseErrorHandsTheRecordToTheCurrentHandlerAndPassesItsResultBack) {
  std::vector<std::string> seen;
  const HandlerScope outer([&](ErrorRecord& record) {
    seen.push_back("outer " + record.SUBCODE.Num().Digits());
    return Value(true);
  });
  ErrorRecord record = MySqlRecord();
  EXPECT_EQ(RaiseError(record), Value(true));
  {
    const HandlerScope inner([&](ErrorRecord& r) {
      seen.push_back("inner " + r.SUBCODE.Num().Digits());
      // A handler may put another one in place while it runs.
      SetErrorHandler([&](ErrorRecord&) {
        seen.push_back("replacement");
        return Value{};
      });
      // The function still runs after its replacement was installed, so RaiseError must keep it
      // alive until it has returned.
      return Value("inner");
    });
    EXPECT_EQ(RaiseError(record), Value("inner"));
    EXPECT_EQ(RaiseError(record), Value{});
  }
  // The inner scope ended with the replacement in place and still put the outer handler back.
  RaiseError(record);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"outer 1146", "inner 1146", "replacement", "outer 1146"}));
}

TEST(ProtectedBlock, RaisedErrorAbandonsTheBlockWithItsRecord) {
  int outside_calls = 0;
  const HandlerScope application([&](ErrorRecord&) {
    ++outside_calls;
    return Value{};
  });
  try {
    // While the guard lives, RaiseError throws AbandonedBlock instead of calling the application's
    // handler. Unwinding destroys the guard before the catch body runs, so the raise after the
    // block reaches the application again.
    const ProtectedBlockGuard guard;
    ErrorRecord record = MySqlRecord();
    RaiseError(record);
    ADD_FAILURE() << "the block went on after the error";
  } catch (const AbandonedBlock& abandoned) {
    // The raised record was local to the try block and is gone by now, so the exception has to
    // carry one of its own.
    EXPECT_EQ(abandoned.record().SUBCODE, Value(1146));
    EXPECT_STREQ(abandoned.what(), "Error MYSQL/1146  Table 'x.t' doesn't exist ");
  }
  ErrorRecord record = MySqlRecord();
  RaiseError(record);
  EXPECT_EQ(outside_calls, 1);
}

TEST(ProtectedBlock, RunProtectedTellsWhetherTheBodyRanToItsEnd) {
  int outside_calls = 0;
  const HandlerScope application([&](ErrorRecord&) {
    ++outside_calls;
    return Value{};
  });
  EXPECT_TRUE(RunProtected([] {}));
  EXPECT_FALSE(RunProtected([] {
    ErrorRecord record;
    RaiseError(record);
  }));
  // A thrown Error counts as an abandoned block too, although the body makes no call to
  // RaiseError.
  EXPECT_FALSE(RunProtected([] { throw Error("wrong argument"); }));
  // Nested blocks: the inner one is abandoned, the outer one goes on.
  bool outer_finished = false;
  EXPECT_TRUE(RunProtected([&] {
    EXPECT_FALSE(RunProtected([] {
      ErrorRecord record;
      RaiseError(record);
    }));
    outer_finished = true;
  }));
  EXPECT_TRUE(outer_finished);
  // Other exceptions pass through, and the handler is put back all the same.
  EXPECT_THROW(RunProtected([] { throw std::runtime_error("not ours"); }), std::runtime_error);
  ErrorRecord record;
  RaiseError(record);
  // Just the last raise is counted: those inside blocks stopped there, and the foreign exception
  // did not leave the block's handler in place.
  EXPECT_EQ(outside_calls, 1);
}

class Sample : public Object {
 public:
  // Upper case here, so that neither spelling asked for below matches letter by letter.
  std::string_view ClassName() const override { return "TSAMPLE"; }
};

TEST(ObjectRoot, ClassTestIgnoresLetterCase) {
  const auto object = std::make_shared<Sample>();
  EXPECT_TRUE(object->IsKindOf("TSample"));
  EXPECT_TRUE(object->IsKindOf("tsample"));
  // One letter short: the whole name has to agree, not just its beginning.
  EXPECT_FALSE(object->IsKindOf("TSampl"));
  EXPECT_FALSE(object->IsKindOf("TKestrinSrv"));
}

}  // namespace
}  // namespace kestrin
