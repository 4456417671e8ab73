/*
 * Fills a ServerSettings from four environment variables; the first one found unset, in the order
 * host, port, user, password, ends the call with an exception that names it.
 */
#include "bench_server.hpp"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace kestrin::bench {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // Only an unset variable is refused; an empty value passes.
  if (value == nullptr) {
    throw std::runtime_error(std::string(name) +
                             " is not set: start a server with scripts/test-server first");
  }
  return value;
}

}  // namespace

ServerSettings SettingsFromEnvironment() {
  ServerSettings settings;
  settings.host = Environment("KESTRIN_TEST_HOST");
  const std::string port = Environment("KESTRIN_TEST_PORT");
  std::from_chars(port.data(), port.data() + port.size(), settings.port);
  settings.user = Environment("KESTRIN_TEST_USER");
  settings.password = Environment("KESTRIN_TEST_PASSWORD");
  return settings;
}

}  // namespace kestrin::bench
