// The demonstration run on a connected server object.
#pragma once

#include <memory>

#include "kestrin/server.hpp"

namespace demo {

// Opens the three-table query of the sample school database for the test of 23 September 2008,
// prints its column descriptions, its first record twice, four record moves and all records,
// then ends the server object. Errors go to the process-wide error handler.
void RunDemonstration(const std::shared_ptr<kestrin::TKestrinSrv>& oServer);

}  // namespace demo
