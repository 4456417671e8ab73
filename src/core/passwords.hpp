// Statement texts made safe to show: the passwords they carry are replaced.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// `sql` with each quoted literal that is a password replaced by "<password hidden>": the literal
// after IDENTIFIED BY [PASSWORD], after USING, inside PASSWORD(...) or OLD_PASSWORD(...), after
// "=" following PASSWORD or MASTER_PASSWORD, and the new password of SET PASSWORD. Keywords match
// in any letter case; literals, quoted names and comments are read as the server reads them.
std::string HidePasswords(std::string_view sql);

}  // namespace kestrin
