/// @file
/// The root of the library's objects.
///
/// Life: objects are made with std::make_shared and owned through std::shared_ptr; a Value of type
/// "O" shares one.
///
/// Threads: an object belongs to one thread at a time (see kestrin/server.hpp).
#pragma once

#include <memory>
#include <string_view>

/// Everything public of Kestrin: the server and query objects, the dynamic Value, the error model,
/// the native layer over the MariaDB/MySQL C client library and the SQL writers.
/// `#include <kestrin/kestrin.hpp>` brings it all.
namespace kestrin {

/// The root of the library's objects (TKestrinSrv, TKestrinQry).
///
/// Objects are always made and owned through std::shared_ptr (std::make_shared); a Value of type
/// "O" shares one. An object belongs to one thread at a time.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;

  /// The class name in upper case, for example "TKESTRINSRV". The view is static.
  virtual std::string_view ClassName() const = 0;
  /// Whether `class_name` is ClassName() in any letter case. A derived class that should also
  /// answer for its bases overrides it.
  virtual bool IsKindOf(std::string_view class_name) const;
};

}  // namespace kestrin
