// The server every benchmark runs on, named by the test command's environment variables.
#pragma once

#include <string>

namespace kestrin::bench {

// The server named by KESTRIN_TEST_HOST, KESTRIN_TEST_PORT, KESTRIN_TEST_USER and
// KESTRIN_TEST_PASSWORD (scripts/test-server prints them).
struct ServerSettings {
  std::string host;
  unsigned port = 0;
  std::string user;
  std::string password;
};
// Throws std::runtime_error naming what is missing.
ServerSettings SettingsFromEnvironment();

}  // namespace kestrin::bench
