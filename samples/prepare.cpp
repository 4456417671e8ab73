// kestrin-demo-prepare: makes the demonstration's data directory for the embedded server.
//
//   kestrin-demo-prepare <data directory> <database> <SQL script>...
//
// Starts the embedded server on a new, empty data directory, creates the database and runs the
// scripts in it, in order. Any failure ends the program with status 1 and its message on
// standard error (through the library's default error handler); the directory is then
// incomplete, so callers prepare into a temporary name and rename it when this succeeds.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "embedded.hpp"
#include "kestrin/server.hpp"
#include "sql_script.hpp"

namespace {

bool ReadScript(const std::string& file_name, std::string& script) {
  std::ifstream file(file_name, std::ios::binary);
  if (!file) return false;
  script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// The database name goes into SQL as an identifier, so it may hold only letters, digits and "_".
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "0123456789_") == std::string_view::npos;
}

int Fail(const std::string& message) {
  std::cerr << "kestrin-demo-prepare: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: kestrin-demo-prepare <data directory> <database> <SQL script>...\n";
    return 2;
  }
  const std::string data_directory = argv[1];
  const std::string database = argv[2];
  if (!IsPlainName(database)) return Fail("the database name may hold only letters, digits and _");
  std::vector<std::string> scripts(argc - 3);
  for (int i = 3; i < argc; ++i)
    if (!ReadScript(argv[i], scripts[i - 3])) return Fail(std::string("cannot read ") + argv[i]);

  std::error_code error;
  std::filesystem::create_directories(data_directory, error);
  if (error) return Fail("cannot create " + data_directory + ": " + error.message());
  if (!std::filesystem::is_empty(data_directory, error) || error)
    return Fail(data_directory + " is not a new, empty directory");

  // Without an error callback every failure below ends the program through the default handler.
  const auto oServer = std::make_shared<kestrin::TKestrinSrv>()->Embedded(
      kestrin::Value(), demo::EmbeddedServerOptions(data_directory));
  oServer->Execute("CREATE DATABASE " + database);
  oServer->SelectDB(database);
  for (const std::string& script : scripts)
    for (const std::string& statement : demo::ScriptStatements(script)) oServer->Execute(statement);
  oServer->End();
  return 0;
}
