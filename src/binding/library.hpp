// The client library's process-wide state: starting it (and, in the embedded build, its
// in-process server) before the first client call, and the error that handle 0 reports.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::binding {

// Makes sure the client library is started; false when it cannot be used in this process any
// more (its embedded server failed to start or has ended). Call before every client library
// call that may need it.
bool EnsureLibrary();

// Sets up the client library's state for the calling thread, once per thread once the library
// has started; it is given back when the thread ends. EnsureLibrary does this too.
void RegisterThread();

// Makes the calls that need no connection (mysql_escape_string) safe to use; false when they
// are not. Connector/C sets up its character sets only when it starts, while the embedded
// library has them from the beginning and must not start its server just for this.
bool PrepareConnectionlessCalls();

// The error number and text that handle 0 reports: "no connection", followed by the reason of
// the latest failure that left no connection behind.
unsigned DetachedErrorNumber();
std::string DetachedErrorText();
void SetDetachedError(std::string_view reason);

}  // namespace kestrin::binding
