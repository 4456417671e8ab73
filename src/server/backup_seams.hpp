// Replaceable pieces under Backup, so that a test can fix the time in the dump's footer and make
// writing the dump fail without a real clock or a real full disk.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>

namespace kestrin::backup {

// The local date and time of day written in the default footer.
using LocalTimeSource = std::function<std::tm()>;
// Writes like POSIX write(2): the number of bytes written, or -1 with errno set.
using WriteCall = std::function<long(int fd, const void* data, std::size_t size)>;

// Each installs its argument (an empty function puts the real one back) and returns the one it
// replaces.
LocalTimeSource ReplaceLocalTimeSource(LocalTimeSource source);
WriteCall ReplaceWriteCall(WriteCall call);

}  // namespace kestrin::backup
