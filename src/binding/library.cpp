// Tested by tests/binding/embedded_test.cpp and embedded_failure_test.cpp.
#include "binding/library.hpp"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "binding/client.hpp"
#include "binding/handles.hpp"
#include "core/arguments.hpp"
#include "kestrin/native.hpp"

namespace kestrin::binding {

namespace {

// Per thread: the failure belongs to the thread whose call met it.
std::string& DetachedReason() {
  thread_local std::string reason;
  return reason;
}

// The thread that started the client library, which set up its per-thread state along with it.
std::atomic<std::thread::id>& StartingThread() {
  static std::atomic<std::thread::id> id;
  return id;
}

// The client library's state for one other thread: set up before the thread's first call, given
// back when the thread ends.
class ThreadRegistration {
 public:
  ThreadRegistration()
      : registered_(std::this_thread::get_id() != StartingThread().load() &&
                    mysql_thread_init() == 0) {}
  ~ThreadRegistration() {
    if (registered_) mysql_thread_end();
  }
  ThreadRegistration(const ThreadRegistration&) = delete;
  ThreadRegistration& operator=(const ThreadRegistration&) = delete;

 private:
  bool registered_;
};

#if KESTRIN_EMBEDDED

// Where the English error messages of the server live (installed by mariadb-server-core).
constexpr std::string_view kMessagesDirectory = "/usr/share/mysql";
constexpr std::string_view kProgramName = "kestrin";

// One text per element; an element that is not text counts as "".
std::vector<std::string> TextsOf(const Value& list) {
  std::vector<std::string> texts;
  if (!list.IsArray()) return texts;
  for (const Value& element : list.Elements()) texts.emplace_back(arguments::TextOrEmpty(element));
  return texts;
}

// The embedded server can start once per process: a second mysql_server_init, after
// mysql_server_end or after a failed start, crashes. So the state only moves forward.
enum class ServerState { kNotStarted, kRunning, kFailed, kEnded };

// An option's name with '_' read as '-', as the server reads it.
bool OptionGiven(const std::vector<std::string>& arguments, std::string_view name) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    std::string option = arguments[i].substr(0, arguments[i].find('='));
    for (char& c : option)
      if (c == '_') c = '-';
    if (option == name) return true;
  }
  return false;
}

class EmbeddedServer {
 public:
  EmbeddedServer() { PrepareHandleTables(); }
  EmbeddedServer(const EmbeddedServer&) = delete;
  EmbeddedServer& operator=(const EmbeddedServer&) = delete;
  ~EmbeddedServer() {
    ReleaseAllHandles();
    End();
    RemovePrivateDataDirectory();
  }

  ServerState state() const { return state_; }

  // Starts the server with the caller's options: the first is the program name; option files
  // are never read, and a private data directory and the English messages are supplied unless
  // the options name their own.
  bool Start(std::vector<std::string> options, std::vector<std::string> groups,
             bool private_server) {
    if (state_ != ServerState::kNotStarted) return state_ == ServerState::kRunning;
    if (options.empty()) options.emplace_back(kProgramName);
    arguments_ = {options.front(), "--no-defaults"};
    if (!OptionGiven(options, "--datadir")) {
      if (!MakePrivateDataDirectory()) return Fail("no private data directory could be made");
      arguments_.push_back("--datadir=" + private_data_directory_.string());
      private_server = true;
    }
    if (private_server) {
      // A throw-away data directory needs no transactional engine (skipping InnoDB keeps the
      // start fast and small), and it has no system tables to read grants, plugins and
      // functions from.
      arguments_.emplace_back("--skip-innodb");
      arguments_.emplace_back("--default-storage-engine=Aria");
      arguments_.emplace_back("--skip-grant-tables");
    }
    if (!OptionGiven(options, "--language") && !OptionGiven(options, "--lc-messages-dir"))
      arguments_.push_back("--lc-messages-dir=" + std::string(kMessagesDirectory));
    // New databases hold what the utf8mb4 connections send (the server's own default is latin1);
    // the caller's options come later and so may choose otherwise.
    arguments_.emplace_back("--character-set-server=utf8mb4");
    arguments_.insert(arguments_.end(), options.begin() + 1, options.end());
    groups_ = std::move(groups);

    for (std::string& argument : arguments_) argument_pointers_.push_back(argument.data());
    argument_pointers_.push_back(nullptr);
    for (std::string& group : groups_) group_pointers_.push_back(group.data());
    group_pointers_.push_back(nullptr);

    StartingThread() = std::this_thread::get_id();
    if (mysql_server_init(static_cast<int>(arguments_.size()), argument_pointers_.data(),
                          groups_.empty() ? nullptr : group_pointers_.data()) != 0)
      return Fail("the embedded server could not start (its messages are on standard error)");
    state_ = ServerState::kRunning;
    return true;
  }

  void End() {
    if (state_ != ServerState::kRunning) return;
    mysql_server_end();
    state_ = ServerState::kEnded;
  }

 private:
  bool Fail(std::string_view reason) {
    state_ = ServerState::kFailed;
    SetDetachedError(reason);
    return false;
  }

  bool MakePrivateDataDirectory() {
    std::error_code error;
    std::filesystem::path pattern = std::filesystem::temp_directory_path(error);
    if (error) pattern = "/tmp";
    std::string name = (pattern / "kestrin-embedded-XXXXXX").string();
    if (!mkdtemp(name.data())) return false;
    private_data_directory_ = name;
    return true;
  }

  void RemovePrivateDataDirectory() {
    if (private_data_directory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(private_data_directory_, ignored);
  }

  ServerState state_ = ServerState::kNotStarted;
  std::filesystem::path private_data_directory_;
  // The server keeps pointers into these while it runs, so they live as long as the process.
  std::vector<std::string> arguments_;
  std::vector<std::string> groups_;
  std::vector<char*> argument_pointers_;
  std::vector<char*> group_pointers_;
};

EmbeddedServer& embedded_server() {
  static EmbeddedServer server;
  return server;
}

// Held while the embedded server's state is read or changed: threads may connect at once.
std::mutex& EmbeddedServerMutex() {
  static std::mutex mutex;
  return mutex;
}

// Whether the server runs; starts it with `options` when nothing has tried to yet.
bool ServerRunning(std::vector<std::string> options, std::vector<std::string> groups,
                   bool private_server) {
  const std::lock_guard lock(EmbeddedServerMutex());
  EmbeddedServer& server = embedded_server();
  switch (server.state()) {
    case ServerState::kNotStarted:
      return server.Start(std::move(options), std::move(groups), private_server);
    case ServerState::kRunning:
      return true;
    case ServerState::kFailed:
      SetDetachedError(
          "the embedded server failed to start and cannot start again in this process");
      return false;
    case ServerState::kEnded:
      SetDetachedError("the embedded server has ended and cannot start again in this process");
      return false;
  }
  return false;
}

#else

// Connector/C starts itself on the first mysql_init; starting it here keeps the two builds alike.
struct ClientLibrary {
  ClientLibrary() : started(StartLibrary()) { PrepareHandleTables(); }
  ClientLibrary(const ClientLibrary&) = delete;
  ClientLibrary& operator=(const ClientLibrary&) = delete;
  ~ClientLibrary() {
    ReleaseAllHandles();
    if (started) mysql_library_end();
  }
  static bool StartLibrary() {
    StartingThread() = std::this_thread::get_id();
    return mysql_library_init(0, nullptr, nullptr) == 0;
  }
  bool started;
};

#endif

}  // namespace

bool EnsureLibrary() {
#if KESTRIN_EMBEDDED
  const bool running = ServerRunning({}, {}, true);
#else
  static ClientLibrary library;  // started once, by the first thread to get here
  if (!library.started) SetDetachedError("the client library could not start");
  const bool running = library.started;
#endif
  if (running) RegisterThread();
  return running;
}

void RegisterThread() {
  // Before the library has started there is nothing to set up (and the library would refuse).
  if (StartingThread().load() == std::thread::id()) return;
  thread_local ThreadRegistration registration;
}

bool PrepareConnectionlessCalls() {
#if KESTRIN_EMBEDDED
  return true;
#else
  return EnsureLibrary();
#endif
}

unsigned DetachedErrorNumber() {
  return CR_UNKNOWN_ERROR;
}

std::string DetachedErrorText() {
  const std::string& reason = DetachedReason();
  return reason.empty() ? std::string("no connection") : "no connection: " + reason;
}

void SetDetachedError(std::string_view reason) {
  DetachedReason() = reason;
}

}  // namespace kestrin::binding

namespace kestrin {

using namespace binding;

Value MYSQLEMBEDDED([[maybe_unused]] Value cDBName, [[maybe_unused]] Value aOptions,
                    [[maybe_unused]] Value aGroups) {
#if KESTRIN_EMBEDDED
  if (!ServerRunning(TextsOf(aOptions), TextsOf(aGroups), false)) return Value(0);
  RegisterThread();

  ConnectionOwner mysql(mysql_init(nullptr));
  if (!mysql) {
    SetDetachedError("the client library could not make a connection object");
    return Value(0);
  }
  mysql_options(mysql.get(), MYSQL_OPT_USE_EMBEDDED_CONNECTION, nullptr);
  mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The database is chosen after connecting: a failed embedded connect loses its error text
  // (the library only prints it), while choosing it afterwards keeps it. Like the client
  // library, an empty name (or no text at all) chooses none.
  const bool names_database = cDBName.IsText() && cDBName.Len() > 0;
  LiveConnection connection;
  connection.mysql = std::move(mysql);
  connection.embedded = true;
  const bool connected = mysql_real_connect(connection.mysql.get(), nullptr, nullptr, nullptr,
                                            nullptr, 0, nullptr, 0) &&
                         (!names_database || connection.SelectDatabase(cDBName.View()) == 0);
  connection.names_case_sensitive = connected && ReadNamesCaseSensitive(connection.mysql.get());
  if (!connected) {
    const std::string error = mysql_error(connection.mysql.get());
    SetDetachedError("the embedded server refused the connection" +
                     (error.empty() ? std::string() : ": " + error));
    connection.mysql.reset();
    // Ending the server under a live connection would break that connection.
    const std::lock_guard lock(EmbeddedServerMutex());
    if (LiveConnectionCount() == 0) embedded_server().End();
    return Value(0);
  }
  SetDetachedError("");
  return AddConnection(std::move(connection));
#else
  SetDetachedError("this build of Kestrin has no embedded server (link kestrin::embedded)");
  return Value(0);
#endif
}

}  // namespace kestrin
