// Tested by the installed-package check of scripts/test (tests/package/consumer.cpp).
#include "kestrin/version.hpp"

namespace kestrin {

// Compiled into the library, so it tells the library's version even to a program built against
// other headers.
const char* Version() noexcept {
  return KESTRIN_VERSION;
}

}  // namespace kestrin
