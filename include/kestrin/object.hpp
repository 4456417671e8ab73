// The root of the library's objects.
//
// Threads: an object belongs to one thread at a time (see kestrin/server.hpp).
#pragma once

#include <memory>
#include <string_view>

namespace kestrin {

// Objects are always owned through std::shared_ptr; a Value of type "O" shares one.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  // The class name in upper case, for example "TKESTRINSRV".
  virtual std::string_view ClassName() const = 0;
  // Whether this object is of the named class or derives from it; letter case does not matter.
  virtual bool IsKindOf(std::string_view class_name) const;
};

}  // namespace kestrin
