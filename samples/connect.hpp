// The start of the demonstration: its connection settings and the server object made from them.
#pragma once

#include <memory>

#include "kestrin/server.hpp"

namespace demo {

// Reads connect.ini from the working directory and connects with section "mysql": keys host,
// user, psw, port, dbname and flags. When the optional key "embedded" names a data directory, the
// embedded server is started on it instead (database dbname), and the other keys are unused.
//
// A missing section or key raises the bound error (BASE/1132) through the process-wide error
// handler. Any error while connecting makes it return null, silently.
std::shared_ptr<kestrin::TKestrinSrv> CONNECTTO();

}  // namespace demo
