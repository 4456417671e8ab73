// Table and database names as a server object's statements write them.
#include <string>

#include "binding/connection.hpp"
#include "kestrin/error.hpp"
#include "kestrin/server.hpp"
#include "kestrin/sql.hpp"

namespace kestrin {

std::string TKestrinSrv::ObjectName(const Value& cName) const {
  // Folding would name another table (or none) where the server tells names apart by case.
  if (binding::NamesCaseSensitive(hMysql)) {
    if (!cName.IsText()) throw Error("a table or database name must be text");
    return std::string(TrimText(cName.View()));
  }
  return K_LOWERCASE(cName).Text();
}

}  // namespace kestrin
