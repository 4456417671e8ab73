// Accounts and privileges against the test server's real grant tables: the statements sent, what
// an account may do afterwards, and that a password never shows in the library's error texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/query.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"
#include "tests/support/session_modes.hpp"
#include "tests/support/statement_log.hpp"
#include "tests/support/test_server.hpp"

namespace kestrin {
namespace {

using testing::RunAdmin;
using Statements = std::vector<std::string>;

// One callback report, copied while the callback runs, so that a test can still examine it after
// the server object has moved on to another statement.
struct ReportedError {
  std::int64_t number = 0;
  bool internal = false;
  std::string extra;       // "" when the check had no extra text
  std::string error_text;  // the server object's ErrorTxt() while the callback ran
};

// A server object whose error callback records what it is given.
class RecordingServer {
 public:
  // New connects inside this constructor, and its callback may already run then. A refused login
  // is therefore recorded before the constructor returns, which is why tests can write login(user,
  // "wrong")->LastError() without sending a statement.
  RecordingServer(const std::string& user, const std::string& password,
                  const std::string& database) {
    const testing::TestServer config = testing::ConfiguredServer();
    // server_ is set before New is called, because the callback dereferences it to read
    // ErrorTxt().
    server_ = std::make_shared<TKestrinSrv>();
    server_->New(config.host, user, password, config.port, Value{}, database,
                 Value::Callback([this](const std::vector<Value>& args) {
                   // ErrorTxt() is captured here as well as the arguments, so that text visible
                   // during the callback alone is checked too. A callback given fewer than four
                   // arguments makes at() throw.
                   errors_.push_back({args.at(1).AsInt(), args.at(2).AsBool(), args.at(3).Text(),
                                      server_->ErrorTxt().Text()});
                   return Value{};
                 }));
  }
  // End() runs in the destructor body, while errors_ still exists, so a report made during closing
  // has a live vector to go to.
  ~RecordingServer() { server_->End(); }
  // The callback holds this object's address. A copy would share the connection but leave its own
  // errors_ empty, with reports still going to the first object.
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  // Through the fixture's pointer, (*server_)->X reaches the library's server object, while
  // server_->X reaches this recorder, whose Execute returns an error number instead of a Value.
  TKestrinSrv* operator->() const { return server_.get(); }
  const std::shared_ptr<TKestrinSrv>& object() const { return server_; }
  std::vector<ReportedError>& errors() { return errors_; }
  // The error number the last check reported, 0 when none was reported.
  std::int64_t LastError() const { return errors_.empty() ? 0 : errors_.back().number; }

  // The error number a statement without rows met, 0 when the server accepted it.
  std::int64_t Execute(const std::string& sql) {
    // Clearing first ties the returned number to this statement. Without it, an accepted statement
    // would return the error of an earlier one. Reports collected before the call are lost.
    errors_.clear();
    server_->Execute(sql);
    return LastError();
  }
  // The same for a statement that returns rows.
  std::int64_t Select(const std::string& sql) {
    errors_.clear();
    // The result is ended at once because the error number is what counts. The pointer is used
    // without a check, so Query has to return an object even for a refused SELECT, as the
    // privilege tests provoke.
    server_->Query(sql)->End();
    return LastError();
  }

 private:
  std::shared_ptr<TKestrinSrv> server_;
  std::vector<ReportedError> errors_;
};

// Escapes with the library's own VAL2ESCAPE and adds the surrounding quotes, so it serves both for
// building admin statements and for the literals expected in the library's statements.
std::string Quoted(const std::string& text) {
  return std::string("'").append(VAL2ESCAPE(text).View()).append("'");
}

// User and host are quoted separately with the @ outside the quotes: bob and % give 'bob'@'%'.
// Quoting them together would name a user called bob@%.
std::string AccountOf(const std::string& user, const std::string& host) {
  return Quoted(user) + "@" + Quoted(host);
}

// COUNT(*) yields one row with one column even when nothing matches, so both at(0) calls are in
// range and the text is "0" for a missing account.
bool AccountExists(const std::string& user, const std::string& host) {
  return RunAdmin("SELECT COUNT(*) FROM mysql.global_priv WHERE User = " + Quoted(user) +
                  " AND Host = " + Quoted(host))
             .at(0)
             .at(0) == "1";
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty: an empty text is found at each position and the loop
// would not end.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each test gets a scratch database with a one-row table t, a recording connection under the
// configured account, and lists of accounts and databases to remove. Accounts live outside the
// scratch database, so dropping that database does not remove them; they have to be tracked.
class Users : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTRIN_REQUIRE_SERVER();
    database_ = std::make_unique<testing::ScratchDatabase>();
    RunAdmin("CREATE TABLE t (n INT)", database_->name());
    RunAdmin("INSERT INTO t VALUES (1)", database_->name());
    const testing::TestServer config = testing::ConfiguredServer();
    host_ = config.host;
    server_ = std::make_unique<RecordingServer>(config.user, config.password, database_->name());
    // A fatal failure here leaves SetUp before the handle is used. GoogleTest then skips the test
    // body but still runs TearDown, which copes with members that were not set.
    ASSERT_FALSE((*server_)->lError.AsBool()) << "cannot connect to the test server";
    // The id is read once and Sent looks statements up by it. If the object reconnected during a
    // test, its later statements would run under another id and be missing from the result.
    connection_id_ = testing::ConnectionId((*server_)->hMysql);
  }
  void TearDown() override {
    // The connection under test is closed before the accounts and the databases it worked with are
    // dropped.
    server_.reset();
    for (const std::string& account : accounts_) {
      // A failed drop is turned into a test failure and the loop continues, so one stubborn
      // account does not keep the rest from being removed. IF EXISTS covers names that a test
      // tracked but did not create, or has already dropped or renamed.
      try {
        RunAdmin("DROP USER IF EXISTS " + account);
      } catch (const std::exception& error) {
        ADD_FAILURE() << "account " << account << " left behind: " << error.what();
      }
    }
    for (const std::string& name : databases_) RunAdmin("DROP DATABASE IF EXISTS " + name);
    database_.reset();
    // The case switch does not belong to the server object, so destroying that object does not
    // reset it. Setting it here protects the next test if this one ended with the switch on.
    K_SETCASESENSITIVE(false);
  }

  // A user name no other test (or parallel run) uses; the account under `host` is dropped at
  // the end of the test, as is the account of every name tracked with Track.
  std::string UniqueUser(const std::string& prefix = "ku") {
    // The process id separates parallel runs and the static counter separates calls within one
    // process. In process 4711 the first two calls with the default prefix give ku_4711_1 and
    // ku_4711_2.
    static std::atomic<int> made{0};
    return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  }
  // Creates nothing, it merely notes the account for TearDown. It returns the user name so that a
  // test can wrap UniqueUser() in it and have the cleanup arranged before the account exists.
  std::string Track(const std::string& user, const std::string& host) {
    accounts_.push_back(AccountOf(user, host));
    return user;
  }
  // Tracking comes before CREATE USER, so the cleanup is arranged even if a later step throws. The
  // account gets no password.
  void CreateAccount(const std::string& user, const std::string& host) {
    Track(user, host);
    RunAdmin("CREATE USER " + AccountOf(user, host));
  }
  const std::string& database() const { return database_->name(); }

  // Marks the statement log, runs the action and returns what the fixture's connection sent after
  // the mark. Work done on other connections is left out, and an empty result means that the
  // library sent nothing at all.
  Statements Sent(const std::function<void()>& action) const {
    const testing::StatementMark mark = testing::MarkStatements(connection_id_);
    action();
    return testing::StatementsOf(connection_id_, mark);
  }

  std::unique_ptr<RecordingServer> server_;
  std::string host_;
  std::vector<std::string> databases_;  // dropped at the end of the test

 private:
  std::unique_ptr<testing::ScratchDatabase> database_;
  std::vector<std::string> accounts_;
  long connection_id_ = 0;
};

// Follows one account through its life. Each stage checks the exact statement first and then its
// effect, by logging in again with a new connection, since the right text alone does not prove
// that the server applied it.
TEST_F(Users, AnAccountLivesThroughGrantRevokeRenameAndDrop) {
  const std::string user = Track(UniqueUser(), host_);
  // The quote inside the password makes the GRANT depend on escaping, and the login that follows
  // shows that the server stored the unescaped text.
  const std::string password = "Pa'ss " + std::to_string(::getpid());
  // Each call opens a new connection. That matters after a REVOKE, because the server applies
  // changed database privileges to a running session no earlier than its next USE.
  const auto login = [&](const std::string& name, const std::string& secret) {
    return std::make_unique<RecordingServer>(name, secret, database());
  };

  Value granted;
  // Sent returns the statements, so the call's own result leaves the lambda through `granted`. The
  // host argument is nil and becomes the object's host, and the list of privilege names arrives
  // joined and in lower case.
  EXPECT_EQ(Sent([&] {
              granted = (*server_)->AddUser(Value{}, user, password, database(), false,
                                            {"SELECT", "INSERT"});
            }),
            Statements{"GRANT select, insert ON " + database() + ".* TO " + AccountOf(user, host_) +
                       " IDENTIFIED BY " + Quoted(password)});
  EXPECT_TRUE(granted.AsBool());
  {
    auto session = login(user, password);
    ASSERT_EQ(session->LastError(), 0) << "the new account connects with its password";
    EXPECT_EQ(session->Select("SELECT n FROM t"), 0);
    EXPECT_EQ(session->Execute("INSERT INTO t VALUES (2)"), 0);
    // 1142 is the server's refusal of a command on a table, so the session itself is fine and just
    // this privilege is lacking. 1045, further down, means that the login failed.
    EXPECT_EQ(session->Execute("DELETE FROM t"), 1142) << "DELETE was not granted";
    // The grant covers the scratch database alone, so a table of another database is refused even
    // for SELECT, which the account does hold on its own database.
    EXPECT_EQ(session->Select("SELECT User FROM mysql.global_priv"), 1142);
  }
  EXPECT_EQ(login(user, "wrong")->LastError(), 1045);

  Value revoked;
  EXPECT_EQ(
      Sent([&] { revoked = (*server_)->RevokePrivileges(host_, user, database(), "INSERT"); }),
      Statements{"REVOKE INSERT ON " + database() + ".* FROM " + AccountOf(user, host_)});
  EXPECT_TRUE(revoked.AsBool());
  {
    auto session = login(user, password);
    ASSERT_EQ(session->LastError(), 0);
    EXPECT_EQ(session->Select("SELECT n FROM t"), 0);
    EXPECT_EQ(session->Execute("INSERT INTO t VALUES (3)"), 1142) << "INSERT was revoked";
  }

  const std::string renamed = Track(UniqueUser(), host_);
  Value renamed_ok;
  EXPECT_EQ(
      Sent([&] { renamed_ok = (*server_)->RenameUser(user, host_, renamed); }),
      Statements{"RENAME USER " + AccountOf(user, host_) + " TO " + AccountOf(renamed, host_)});
  EXPECT_TRUE(renamed_ok.AsBool());
  // The old name no longer logs in, while the new one does with the same password: renaming
  // carried the account's password over and left no second account behind.
  EXPECT_EQ(login(user, password)->LastError(), 1045);
  EXPECT_EQ(login(renamed, password)->LastError(), 0);

  Value dropped;
  EXPECT_EQ(Sent([&] { dropped = (*server_)->DropUser(AccountOf(renamed, host_)); }),
            Statements{"DROP USER " + AccountOf(renamed, host_)});
  EXPECT_TRUE(dropped.AsBool());
  EXPECT_EQ(login(renamed, password)->LastError(), 1045);
  EXPECT_FALSE(AccountExists(renamed, host_));
  // The refusals provoked above were met by the login sessions, which keep their own lists. This
  // list belongs to the administering connection, which must have met no error.
  EXPECT_TRUE(server_->errors().empty());
}

// Runs AddUser over a table of arguments and compares the single GRANT with a template. Invalid
// arguments must return false with nothing sent and nothing reported.
TEST_F(Users, AddUserBuildsOneGrant) {
  struct Case {
    const char* name;
    Value host;  // "{h}" stands for the server object's host
    std::string user;
    Value password;
    Value database;  // "{db}" stands for the test's database
    Value privileges;
    Value with;
    const char* statement;  // "" when nothing may be sent; {u} is the user as sent
    bool result;
  };
  // The cases share one unique stem and add a letter, so each works on its own account.
  const std::string prefix = UniqueUser();
  const Case cases[] = {
      {"only a user and a database",
       {},
       prefix + "a",
       {},
       "{db}",
       {},
       {},
       "GRANT ALL PRIVILEGES ON {db}.* TO '{u}'@'{h}'",
       true},
      {"privilege names are joined and folded",
       {},
       prefix + "b",
       {},
       "{db}",
       Value{"SELECT", "INSERT"},
       {},
       "GRANT select, insert ON {db}.* TO '{u}'@'{h}'",
       true},
      {"the password comes before the WITH clause",
       {},
       prefix + "c",
       "secret",
       "{db}",
       {},
       "GRANT OPTION",
       "GRANT ALL PRIVILEGES ON {db}.* TO '{u}'@'{h}' IDENTIFIED BY 'secret' WITH GRANT OPTION",
       true},
      {"names and database are trimmed, the password is kept as given", " {h} ",
       " " + prefix + "d ", " secret ", " {db} ", "SELECT", "  ",
       "GRANT SELECT ON {db}.* TO '{u}'@'{h}' IDENTIFIED BY ' secret '", true},
      {"the default database is every database",
       {},
       prefix + "e",
       {},
       {},
       "SELECT",
       {},
       "GRANT SELECT ON *.* TO '{u}'@'{h}'",
       true},
      {"quotes in user and host are escaped",
       "{h}'x",
       prefix + "'f",
       {},
       "{db}",
       "SELECT",
       {},
       "GRANT SELECT ON {db}.* TO '{u}'@'{h}\\'x'",
       true},
      {"an empty user sends nothing", {}, "", "secret", "{db}", {}, {}, "", false},
      {"a blank host sends nothing", "  ", prefix + "g", {}, "{db}", {}, {}, "", false},
      {"a blank database sends nothing", {}, prefix + "h", {}, " ", {}, {}, "", false},
  };
  for (const Case& c : cases) {
    // Placeholders are filled in texts only. A nil argument has to stay nil, because the library's
    // defaults for host and database are what those cases test.
    const auto filled = [&](const Value& value) {
      return value.IsText()
                 ? Value(Replaced(Replaced(value.Text(), "{db}", database()), "{h}", host_))
                 : value;
    };
    const Value host = filled(c.host);
    // Works out which account the library should address: the trimmed host, or the fixture's host
    // when the case gives none. For " {h} " the account is created without the blanks, as the
    // statement must name it.
    const std::string account_host(TrimText(host.IsText() ? host.View() : host_));
    const std::string account_user(TrimText(c.user));
    // The account is created beforehand because a GRANT without IDENTIFIED BY is refused for an
    // unknown account when the server runs with NO_AUTO_CREATE_USER. Cases that send nothing need
    // no account.
    if (!account_user.empty() && *c.statement != '\0') CreateAccount(account_user, account_host);
    Value result;
    const Statements sent = Sent([&] {
      result = (*server_)->AddUser(host, c.user, c.password, filled(c.database), false,
                                   c.privileges, c.with);
    });
    // The user is inserted in escaped form, but {h} is replaced by the plain host. The template
    // for the quoted host therefore writes the backslash itself: {h}\'x stands for the host
    // followed by an escaped quote and x.
    const std::string expected = Replaced(
        Replaced(Replaced(c.statement, "{u}", VAL2ESCAPE(account_user).Text()), "{db}", database()),
        "{h}", host_);
    // An empty template means an empty list of statements, not a list holding one empty statement.
    EXPECT_EQ(sent, expected.empty() ? Statements{} : Statements{expected}) << c.name;
    EXPECT_EQ(result.AsBool(), c.result) << c.name;
  }
  EXPECT_TRUE(server_->errors().empty());
  EXPECT_TRUE(AccountExists(prefix + "'f", host_ + "'x"));
}

TEST_F(Users, AddUserCreatesAMissingDatabaseOnlyWhenAsked) {
  const std::string missing = database() + "_new";
  // Registered before the call that creates it, so TearDown drops the database even if a check
  // fails in between.
  databases_.push_back(missing);
  const std::string user = Track(UniqueUser(), host_);
  const Statements sent = Sent([&] {
    EXPECT_TRUE((*server_)->AddUser(Value{}, user, "secret", missing, true, "SELECT").AsBool());
  });
  ASSERT_FALSE(sent.empty());
  // The GRANT has to be the last statement, after the database exists. What else precedes it is
  // left open: the test counts the CREATE DATABASE statements and does not compare the whole list.
  EXPECT_EQ(sent.back(), "GRANT SELECT ON " + missing + ".* TO " + AccountOf(user, host_) +
                             " IDENTIFIED BY 'secret'");
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& s) { return s.starts_with("CREATE DATABASE"); }),
            1);
  EXPECT_EQ(RunAdmin("SHOW DATABASES LIKE '" + missing + "'").size(), 1u);

  // The flag is on again, but the database exists this time, so the count must be zero: the flag
  // permits creation and does not force it.
  const Statements again = Sent([&] {
    EXPECT_TRUE((*server_)->AddUser(Value{}, user, "", database(), true, "SELECT").AsBool());
  });
  EXPECT_EQ(std::count_if(again.begin(), again.end(),
                          [](const std::string& s) { return s.starts_with("CREATE DATABASE"); }),
            0)
      << "the database exists";
  EXPECT_TRUE(server_->errors().empty());
}

TEST_F(Users, RevokeTakesEveryPrivilegeByDefault) {
  const std::string user = UniqueUser();
  CreateAccount(user, host_);
  // The account is given everything first; otherwise SHOW GRANTS would look the same whether or
  // not the REVOKE had worked.
  RunAdmin("GRANT ALL PRIVILEGES ON *.* TO " + AccountOf(user, host_));
  Value revoked;
  // Three defaults meet here: a nil host becomes the object's host, a missing database becomes
  // *.*, and missing privileges become ALL PRIVILEGES. The blanks around the user are trimmed.
  EXPECT_EQ(Sent([&] { revoked = (*server_)->RevokePrivileges(Value{}, " " + user + " "); }),
            Statements{"REVOKE ALL PRIVILEGES ON *.* FROM " + AccountOf(user, host_)});
  EXPECT_TRUE(revoked.AsBool());
  // GRANT USAGE is how the server lists an account without privileges, so this one row shows that
  // nothing is left. The server prints account names in backticks, hence the exchange of the
  // quotes.
  EXPECT_EQ(
      RunAdmin("SHOW GRANTS FOR " + AccountOf(user, host_)),
      (testing::Rows{{"GRANT USAGE ON *.* TO " + Replaced(AccountOf(user, host_), "'", "`")}}));

  // An empty user or a blank host is turned down before anything is sent, and the check after this
  // one shows that no error is reported either: false is the sole sign.
  EXPECT_TRUE(Sent([&] {
                EXPECT_FALSE((*server_)->RevokePrivileges(Value{}, "").AsBool());
                EXPECT_FALSE((*server_)->RevokePrivileges(" ", user).AsBool());
              }).empty());
  EXPECT_TRUE(server_->errors().empty());
}

// Account names are case-sensitive, so they are sent as given whatever the case switch says.
TEST_F(Users, RenameUserSendsNamesAsGiven) {
  const std::string base = UniqueUser("Ku");
  struct Case {
    const char* name;
    bool case_sensitive;
    std::string old_user;
    std::string new_user;
    std::string sent_old;
    std::string sent_new;
  };
  const Case cases[] = {
      {.name = "mixed case, switch off",
       .case_sensitive = false,
       .old_user = base + "A",
       .new_user = base + "B",
       .sent_old = base + "A",
       .sent_new = base + "B"},
      {.name = "mixed case, switch on",
       .case_sensitive = true,
       .old_user = base + "C",
       .new_user = base + "D",
       .sent_old = base + "C",
       .sent_new = base + "D"},
      {.name = "quotes escaped",
       .case_sensitive = false,
       .old_user = base + "'E",
       .new_user = base + "'F",
       .sent_old = base + "'E",
       .sent_new = base + "'F"},
  };
  for (const Case& c : cases) {
    // The old account is created, while the new name is merely tracked: an existing account of
    // that name would make RENAME USER fail.
    CreateAccount(c.sent_old, "%");
    Track(c.sent_new, "%");
    // The switch is on for the library call alone and is turned off before the checks, so a failed
    // check cannot carry it into the next case.
    K_SETCASESENSITIVE(c.case_sensitive);
    Value result;
    const Statements sent =
        Sent([&] { result = (*server_)->RenameUser(" " + c.old_user + " ", "%", c.new_user); });
    K_SETCASESENSITIVE(false);
    EXPECT_EQ(sent, Statements{"RENAME USER " + AccountOf(c.sent_old, "%") + " TO " +
                               AccountOf(c.sent_new, "%")})
        << c.name;
    EXPECT_TRUE(result.AsBool()) << c.name;
    EXPECT_FALSE(AccountExists(c.sent_old, "%")) << c.name;
    EXPECT_TRUE(AccountExists(c.sent_new, "%")) << c.name;
  }
  EXPECT_TRUE(server_->errors().empty());

  // Unlike AddUser, RenameUser sends empty names on to the server. The refusal is thus the
  // server's own error and goes through the callback.
  Value result;
  EXPECT_EQ(Sent([&] { result = (*server_)->RenameUser(); }),
            Statements{"RENAME USER ''@'' TO ''@''"});
  EXPECT_FALSE(result.AsBool());
  EXPECT_EQ(server_->LastError(), 1396) << "the server knows no account ''@''";
}

TEST_F(Users, DropUserSendsTheAccountTextUnchanged) {
  const std::string user = UniqueUser("bob");
  CreateAccount(user, "%");
  Value dropped;
  EXPECT_EQ(Sent([&] { dropped = (*server_)->DropUser("'" + user + "'@'%'"); }),
            Statements{"DROP USER '" + user + "'@'%'"});
  EXPECT_TRUE(dropped.AsBool());
  EXPECT_FALSE(AccountExists(user, "%"));
  EXPECT_TRUE(server_->errors().empty());

  // The same text a second time: it is still a valid account, so it goes to the server, which
  // refuses it because the account is gone. The call returns false instead of throwing.
  EXPECT_FALSE((*server_)->DropUser("'" + user + "'@'%'").AsBool());
  EXPECT_EQ(server_->LastError(), 1396);
}

// A rejected GRANT whose server text quotes the statement, password included.
TEST_F(Users, APasswordNeverShowsInTheErrorReports) {
  const std::string password =
      "Unguessable-" + std::to_string(::getpid()) + "-password-of-40-chars";
  // A server message may quote just a piece of the statement, cut off inside the password.
  // Searching for the first eight characters, "Unguessa", finds such a piece, where a search for
  // the whole password would miss it.
  const std::string start_of_password = password.substr(0, 8);
  const auto carries_password = [&](const std::string& text) {
    return text.find(start_of_password) != std::string::npos;
  };
  struct Case {
    const char* name;
    Value privileges;
    Value with;
    const char* quoted;  // what the text must still say
  };
  // The server quotes the statement from the point of the error onwards. A wrong privilege name
  // puts the password inside the quoted part, while a wrong WITH clause lies behind it. Both must
  // keep the part that helps to find the mistake.
  const Case cases[] = {
      {.name = "error before the password",
       .privileges = "SELEKT",
       .with = {},
       .quoted = "near 'ON "},
      {.name = "error after the password",
       .privileges = "SELECT",
       .with = "BOGUS",
       .quoted = "near 'BOGUS'"},
  };
  for (const Case& c : cases) {
    const std::string user = Track(UniqueUser(), host_);
    server_->errors().clear();
    EXPECT_FALSE((*server_)
                     ->AddUser(Value{}, user, password, database(), false, c.privileges, c.with)
                     .AsBool())
        << c.name;
    ASSERT_EQ(server_->errors().size(), 1u) << c.name;
    const ReportedError& error = server_->errors().front();
    EXPECT_EQ(error.number, 1064) << c.name;
    EXPECT_FALSE(error.internal) << c.name;
    EXPECT_FALSE(carries_password(error.extra)) << c.name << ": " << error.extra;
    EXPECT_FALSE(carries_password(error.error_text)) << c.name << ": " << error.error_text;
    // Read again after the call, because the text kept by the object could differ from what it
    // returned while the callback ran.
    EXPECT_FALSE(carries_password((*server_)->ErrorTxt().Text())) << c.name;
    // The two texts are searched together, since the quoted part may stand in either. This keeps
    // the test from passing when hiding the password throws away the whole message.
    EXPECT_NE((error.error_text + error.extra).find(c.quoted), std::string::npos)
        << c.name << ": " << error.error_text << error.extra;
    EXPECT_TRUE((*server_)->lError.AsBool()) << c.name;
  }

  // Without an error callback the record reaches the process-wide handler.
  (*server_)->bOnError = Value{};
  std::vector<ErrorRecord> records;
  // The handler refers to the local `records`, so the previous handler is put back straight after
  // the call and before the ASSERT, which could leave the function with the reference still
  // installed.
  const ErrorHandler previous = SetErrorHandler([&](ErrorRecord& record) {
    records.push_back(record);
    return Value{};
  });
  const std::string user = Track(UniqueUser(), host_);
  const bool added =
      (*server_)->AddUser(Value{}, user, password, database(), false, "SELEKT").AsBool();
  SetErrorHandler(previous);
  EXPECT_FALSE(added);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].SUBSYSTEM.Text(), "MYSQL");
  EXPECT_EQ(records[0].SUBCODE.AsInt(), 1064);
  EXPECT_FALSE(carries_password(records[0].DESCRIPTION.Text())) << records[0].DESCRIPTION.Text();
  EXPECT_FALSE(carries_password(ErrorMessage(records[0]))) << ErrorMessage(records[0]);
  EXPECT_NE(records[0].DESCRIPTION.Text().find("IDENTIFIED BY <password hidden>"),
            std::string::npos);
}

// The password is the caller's secret exactly as given, in any quoting mode and character set:
// the account logs in with it, and a rejected GRANT never shows it.
TEST_F(Users, HostilePasswordsLogInAsGivenAndNeverShow) {
  // Each password starts with this text. Parts such as it's are too ordinary to search for,
  // whereas finding this one anywhere proves that the password showed.
  const std::string unique = "Unguessable-" + std::to_string(::getpid()) + "-";
  // The entries hold quotes, backslashes, comment openers and line breaks. In some multibyte
  // character sets a byte such as \xBF joins with the backslash that escaping puts before the
  // quote, so the quote would end the literal early.
  const std::string passwords[] = {
      " blanks around ", "it's",      "say \"hi\"",    "back\\slash", "a\\'b",
      "x' -- y",         "x' # y",    "x' /* y",       "`x`",         "\xBF' , x",
      "\x81' , x",       "\xA4' , x", "line\r\nbreak",
  };
  // The statement log shows each GRANT with the whole password literal hidden.
  std::vector<std::string> logged;
  (*server_)->SetStatementLog(
      [&logged](const StatementLogEntry& entry) { logged.push_back(entry.text); });
  // Statements other than GRANT just have to be free of the password; a GRANT must end with the
  // placeholder, since these calls pass no WITH clause. The list is emptied at the end so that the
  // next check sees its own statements. The ASSERT leaves this lambda, not the test.
  const auto expect_hidden_in_log = [&](const std::string& label) {
    ASSERT_FALSE(logged.empty()) << label;
    for (const std::string& text : logged) {
      EXPECT_EQ(text.find(unique), std::string::npos) << label << ": " << text;
      if (text.starts_with("GRANT")) {
        EXPECT_TRUE(text.ends_with("IDENTIFIED BY <password hidden>")) << label << ": " << text;
      }
    }
    logged.clear();
  };
  for (const testing::SessionMode& mode : testing::SessionModes()) {
    // An empty statement stands for the session as it is. The others change the connection under
    // test, which is used throughout, so the mode holds for the passwords tried after it.
    if (!mode.statement.empty()) {
      ASSERT_EQ(server_->Execute(mode.statement), 0) << mode.name;
    }
    for (std::size_t i = 0; i < std::size(passwords); ++i) {
      const std::string& hostile = passwords[i];
      const std::string password = unique + hostile;
      const std::string label = mode.name + ", password " + std::to_string(i);
      // A new account for each password and mode, so a login cannot succeed through a password set
      // in an earlier round.
      const std::string user = Track(UniqueUser(), host_);
      server_->errors().clear();
      logged.clear();
      EXPECT_TRUE(
          (*server_)->AddUser(Value{}, user, password, database(), false, "SELECT").AsBool())
          << label;
      expect_hidden_in_log(label + ", granted");
      {
        RecordingServer session(user, password, database());
        EXPECT_EQ(session.LastError(), 0) << label << ": logs in with the password as given";
      }
      // Applies to the first password, the one that ends in a blank. Trimming removes that last
      // blank, and the login must then fail, which shows that the server stored the blank.
      if (hostile != std::string(TrimText(hostile))) {
        RecordingServer session(user, std::string(TrimText(password)), database());
        EXPECT_EQ(session.LastError(), 1045) << label << ": not with the password trimmed";
      }

      const std::string refused = Track(UniqueUser(), host_);
      EXPECT_FALSE(
          (*server_)->AddUser(Value{}, refused, password, database(), false, "SELEKT").AsBool())
          << label;
      // The list was cleared before the successful grant, so exactly one entry also shows that the
      // grant itself reported nothing.
      ASSERT_EQ(server_->errors().size(), 1u) << label;
      const ReportedError& error = server_->errors().front();
      EXPECT_EQ(error.number, 1064) << label;
      for (const std::string& text :
           {error.extra, error.error_text, (*server_)->ErrorTxt().Text()}) {
        EXPECT_EQ(text.find(unique), std::string::npos) << label << ": " << text;
      }
      expect_hidden_in_log(label + ", refused");
    }
  }
  (*server_)->SetStatementLog({});
}

// DROP USER carries the caller's account text: only one account or a list of them is sent.
TEST_F(Users, DropUserRefusesATextThatIsNoAccountList) {
  const std::string first = UniqueUser("bob");
  const std::string second = UniqueUser("bob");
  CreateAccount(first, "%");
  CreateAccount(second, "%");
  // One of the texts below carries a second statement that would drop this table. The count at the
  // end works only if the table is still there.
  RunAdmin("CREATE TABLE canary (n INT)", database());
  // The texts are, in order: a second statement, words after the account, an open quote, an @
  // without host, a quote escaped so that the name runs on to the next quote and leaves a stray %
  // behind, nothing at all, and a comment.
  for (const std::string& text :
       std::vector<std::string>{"'" + first + "'@'%'; DROP TABLE canary", "'" + first + "' OR 1",
                                "'" + first, "'" + first + "'@", "'a\\'@'%'", "", "x -- y"}) {
    server_->errors().clear();
    EXPECT_TRUE(Sent([&] { EXPECT_FALSE((*server_)->DropUser(text).AsBool()) << text; }).empty())
        << text;
    ASSERT_EQ(server_->errors().size(), 1u) << text;
    // The number comes with the internal flag set: the library refuses the text itself, in keeping
    // with the empty list of sent statements.
    EXPECT_EQ(server_->errors().front().number, 9048) << text;
    EXPECT_TRUE(server_->errors().front().internal) << text;
  }
  EXPECT_TRUE(AccountExists(first, "%"));
  // The counterpart to the refusals: blanks around the entries and a mixture of quoted and bare
  // names are accepted. The bare name has no host, which the server takes as %, the host under
  // which the second account was created.
  EXPECT_TRUE((*server_)->DropUser(" '" + first + "'@'%' , " + second).AsBool());
  EXPECT_FALSE(AccountExists(first, "%"));
  EXPECT_FALSE(AccountExists(second, "%"));
  EXPECT_EQ(RunAdmin("SELECT COUNT(*) FROM canary", database()), (testing::Rows{{"0"}}));
}

// A bare word is an account name, never a keyword of the server's: CURRENT_USER, from an account
// allowed to drop users, must not drop that caller's own account.
TEST_F(Users, DropUserQuotesBareNamesAndTakesIfExists) {
  const std::string bare = UniqueUser("bob");
  // Two accounts share the name and differ in host. The first case drops the one at localhost and
  // the second, naming no host, the one at %, so the order of these cases does not matter but both
  // accounts must exist.
  CreateAccount(bare, "%");
  CreateAccount(bare, "localhost");
  const std::string gone = UniqueUser("gone");
  struct Case {
    const char* name;
    std::string text;
    std::string sent;
    bool dropped;
  } const cases[] = {
      {"bare user and bare host", bare + "@localhost", "DROP USER '" + bare + "'@'localhost'",
       true},
      {"bare user", bare, "DROP USER '" + bare + "'", true},
      {"IF EXISTS, missing account", "IF EXISTS '" + gone + "'@'%'",
       "DROP USER IF EXISTS '" + gone + "'@'%'", true},
      {"if exists in lower case, list", " if  exists " + gone + ", '" + gone + "'@'x'",
       "DROP USER IF EXISTS '" + gone + "', '" + gone + "'@'x'", true},
  };
  for (const Case& c : cases) {
    server_->errors().clear();
    Value dropped;
    EXPECT_EQ(Sent([&] { dropped = (*server_)->DropUser(c.text); }), Statements{c.sent}) << c.name;
    EXPECT_EQ(dropped, Value(c.dropped)) << c.name;
    EXPECT_TRUE(server_->errors().empty()) << c.name;
  }
  EXPECT_FALSE(AccountExists(bare, "%"));
  EXPECT_FALSE(AccountExists(bare, "localhost"));
  // IF EXISTS with no account behind it, with a semicolon or with NOT, and a name followed by
  // parentheses are no account lists, so they are refused without being sent.
  for (const std::string text : {"IF EXISTS", "IF EXISTS;", "IF NOT EXISTS x", "CURRENT_USER()"}) {
    server_->errors().clear();
    EXPECT_TRUE(Sent([&] { EXPECT_FALSE((*server_)->DropUser(text).AsBool()) << text; }).empty())
        << text;
    EXPECT_EQ(server_->LastError(), 9048) << text;
  }

  const std::string caller = UniqueUser("kc");
  CreateAccount(caller, "%");
  // DROP USER needs the CREATE USER privilege. Without this grant the call below would fail for
  // lack of rights and say nothing about how the word is read.
  RunAdmin("GRANT CREATE USER ON *.* TO " + AccountOf(caller, "%"));
  const testing::TestServer configured = testing::ConfiguredServer();
  std::vector<std::int64_t> reported;
  const auto as_caller = std::make_shared<TKestrinSrv>()->New(
      configured.host, caller, "", configured.port, Value{}, Value{},
      Value::Callback([&](const std::vector<Value>& args) {
        reported.push_back(args.at(1).AsInt());
        return Value{};
      }));
  ASSERT_FALSE(as_caller->lError.AsBool()) << as_caller->ErrorTxt().Text();
  EXPECT_FALSE(as_caller->DropUser("CURRENT_USER").AsBool());
  // The server looked for an account with that literal name and found none. Read as the keyword,
  // the word would have matched the caller's account and the drop would have succeeded.
  EXPECT_EQ(reported, std::vector<std::int64_t>{1396}) << "no account is named CURRENT_USER";
  as_caller->End();
  EXPECT_TRUE(AccountExists(caller, "%"));
}

TEST_F(Users, GetPrivilegesFiltersTheServersListByContext) {
  // The expected lists are taken from the server's own answer, so the test does not depend on
  // which privileges a given server version offers.
  const testing::Rows listed = RunAdmin("SHOW PRIVILEGES");
  ASSERT_FALSE(listed.empty());
  // Column 1 holds the context and column 0 the privilege. Both are put in upper case, and the
  // server's order is kept, because the lists are later compared element by element.
  const auto expected = [&](const std::function<bool(const std::string&)>& taken) {
    std::vector<std::string> names;
    for (const testing::Row& row : listed) {
      if (taken(AsciiUpper(row.at(1)))) names.push_back(AsciiUpper(row.at(0)));
    }
    return names;
  };
  // Looks for the word inside the context, since one privilege can have several contexts:
  // "Databases,Tables" in upper case contains TABLE and so counts for choice 3.
  const auto has = [](const char* word) {
    return [word](const std::string& context) { return context.find(word) != std::string::npos; };
  };
  struct Case {
    const char* name;
    Value context;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {.name = "1: administration", .context = 1, .names = expected(has("ADMIN"))},
      {.name = "2: all but the server's",
       .context = 2,
       .names = expected(std::not_fn(has("SERVER")))},
      {.name = "default: as 2", .context = {}, .names = expected(std::not_fn(has("SERVER")))},
      {.name = "3: tables", .context = 3, .names = expected(has("TABLE"))},
      {.name = "4: every privilege", .context = 4, .names = expected([](const std::string&) {
                                                     return true;
                                                   })},
      {.name = "5: none", .context = 5, .names = {}},
      {.name = "0: none", .context = 0, .names = {}},
  };
  // The number of registered queries before the calls. If GetPrivileges left its query open, the
  // count would be higher after the first case.
  const std::size_t registered = (*server_)->aQueries.Len();
  std::size_t longest = 0;
  // Measured over the whole list, not the filtered one: names are padded to the column's width
  // even when the longest privilege is not among those returned.
  for (const testing::Row& row : listed) longest = std::max(longest, row.at(0).size());
  for (const Case& c : cases) {
    const Value privileges = (*server_)->GetPrivileges(c.context);
    ASSERT_TRUE(privileges.IsArray()) << c.name;
    std::vector<std::string> names;
    for (const Value& name : privileges.Elements()) {
      const std::string text = name.Text();
      EXPECT_GE(text.size(), longest) << c.name << ": padded to the column's width";
      // Compares each name with the first, so all in one result have the same width. The index is
      // used inside the loop alone, so an empty result is not indexed.
      EXPECT_EQ(text.size(), privileges[0].Len()) << c.name;
      names.emplace_back(TrimText(text));
    }
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ((*server_)->aQueries.Len(), registered) << c.name << ": the query was ended";
  }
  EXPECT_TRUE(server_->errors().empty());
}

}  // namespace
}  // namespace kestrin
