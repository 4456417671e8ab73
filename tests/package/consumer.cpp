// Built by the package check against an installed Kestrin: it must compile with the installed
// headers alone and link with the installed libraries and their dependencies.
#include <iostream>
#include <kestrin/kestrin.hpp>

int main() {
  const kestrin::Value escaped = kestrin::VAL2ESCAPE("O'Brien");
  std::cout << kestrin::Version() << ' ' << KESTRIN_VERSION << ' ' << escaped.Text() << '\n';
  return std::string(kestrin::Version()) == KESTRIN_VERSION ? 0 : 1;
}
