// kestrin-demo: the demonstration of the Kestrin library on the sample school database. Takes no
// arguments; reads its connection settings from connect.ini in the working directory.
#include "connect.hpp"
#include "demo.hpp"
#include "kestrin/sql.hpp"

namespace {

void MAIN() {
  // Names go into SQL as written.
  kestrin::K_SETCASESENSITIVE(true);
  const auto oServer = demo::CONNECTTO();
  if (!oServer) return;
  demo::RunDemonstration(oServer);
}

}  // namespace

int main() {
  MAIN();
  return 0;
}
