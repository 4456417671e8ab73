// How the demonstration starts the embedded server on its prepared data directory.
#pragma once

#include <string_view>

#include "kestrin/value.hpp"

namespace demo {

// The options for TKestrinSrv::Embedded: the data directory (made absolute against the working
// directory); no InnoDB, so that a start is fast and the directory stays small (the sample
// database lives in Aria tables); and no system tables, which the directory does not have (the
// embedded server checks no privileges anyway). The library adds --no-defaults and the English
// messages.
kestrin::Value EmbeddedServerOptions(std::string_view data_directory);

}  // namespace demo
