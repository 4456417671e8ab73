// The statement the library is sending on this thread, so that an error handler can name it.
#pragma once

#include <string_view>

namespace kestrin {

// Makes `sql` this thread's statement in flight for as long as it lives (it must outlive the
// guard); the one before is back afterwards.
class StatementInFlight {
 public:
  explicit StatementInFlight(std::string_view sql);
  ~StatementInFlight();
  StatementInFlight(const StatementInFlight&) = delete;
  StatementInFlight& operator=(const StatementInFlight&) = delete;

  // The statement in flight on this thread; empty when none is.
  static std::string_view Current();

 private:
  std::string_view previous_;
};

}  // namespace kestrin
