/*
 * Builds the argument list for the embedded server, making the directory path absolute and free of
 * "." and ".." parts.
 */
#include "embedded.hpp"

#include <filesystem>
#include <string>

namespace demo {

kestrin::Value EmbeddedServerOptions(std::string_view data_directory) {
  const std::string absolute =
      std::filesystem::absolute(data_directory).lexically_normal().string();
  return {"kestrin-demo", "--datadir=" + absolute, "--skip-innodb", "--default-storage-engine=Aria",
          "--skip-grant-tables"};
}

}  // namespace demo
