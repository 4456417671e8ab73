// A server object on a scratch database of its own, for the query object's tests. What its error
// check reports is recorded instead of ending the test, and so is every record that reaches the
// process-wide error handler ("Message not found", a server object that is gone).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kestrin/kestrin.hpp"
#include "tests/support/server_fixture.hpp"

namespace kestrin::testing {

class QueryTest : public ServerFixture {
 protected:
  // What reached the error handler since the last call.
  std::vector<ErrorRecord> TakeRaised() { return raised_.Take(); }

 private:
  RecordedErrors raised_;
};

// A text of `count` blanks after `text`.
inline std::string Padded(std::string_view text, std::size_t count) {
  return std::string(text) + std::string(count, ' ');
}

}  // namespace kestrin::testing
