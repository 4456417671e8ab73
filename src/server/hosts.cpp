// TKestrinSrv on a list of hosts: the first usable one is connected to, and a reconnection moves
// on to the next.
#include <string>
#include <utility>

#include "binding/connection.hpp"
#include "kestrin/error.hpp"
#include "kestrin/native.hpp"
#include "kestrin/server.hpp"

namespace kestrin {

namespace {

// Connects a server object to the first host of a list that gives a usable connection. NewOnHosts
// checks the list, resets the object and calls ConnectToHosts, which tries the hosts in a circle
// from a given position. While it does so, current_host_, cHost and nPort follow the host being
// tried, so after a success they describe the connected one, and CurrentHost builds its text from
// them. When no host will do, the reasons are collected in no_usable_host_ for the error report.
constexpr long kDefaultPort = 3306;

// The caller's list as this object's own copy of {host, port} pairs; throws for any other shape.
Value CheckedHosts(const Value& aHosts) {
  if (!aHosts.IsArray() || aHosts.Len() == 0)
    throw Error("NewOnHosts: the hosts must be a non-empty array of {host, port} arrays");
  Value hosts = Value::MakeArray();
  for (const Value& host : aHosts.Elements()) {
    // The length is tested before host[0] is read, so an empty inner array is refused without
    // being indexed.
    const bool pair = host.IsArray() && (host.Len() == 1 || host.Len() == 2) && host[0].IsText();
    const Value port = pair && host.Len() == 2 ? host[1] : Value{};
    if (!pair || !(port.IsUndefined() || port.IsNumber()))
      throw Error("NewOnHosts: every host must be an array {host text, port number}");
    // A missing port and port 0 both mean the default: {"db1"} and {"db1", 0} are each stored as
    // {"db1", 3306}.
    const bool default_port = port.IsUndefined() || port.AsInt() == 0;
    hosts.Append(Value{host[0], default_port ? Value(kDefaultPort) : port});
  }
  return hosts;
}

}  // namespace

std::shared_ptr<TKestrinSrv> TKestrinSrv::NewOnHosts(Value aHosts, Value cUser, Value cPassword,
                                                     Value nFlags, Value cDBName, Value bOnError) {
  // Checked before End, so a malformed list throws while the present connection is still
  // untouched.
  Value hosts = CheckedHosts(aHosts);
  End();
  ResetForNew(std::move(cUser), std::move(cPassword), std::move(nFlags), std::move(cDBName),
              std::move(bOnError));
  this->aHosts = std::move(hosts);

  hMysql = ConnectToHosts(0);
  WatchConnection();
  if (hMysql.AsInt() <= 0) {
    FailInternal(InternalError::kNoUsableHost, Value{}, no_usable_host_);
    return Self();
  }
  FinishConnect();
  return Self();
}

Value TKestrinSrv::ConnectToHosts(std::size_t first) {
  const Value::Array hosts = aHosts.Elements();
  no_usable_host_.clear();
  std::string passed_over;
  for (std::size_t k = 0; k < hosts.size(); ++k) {
    // Wraps round the list, trying each position once: with three hosts and first = 2 the order is
    // 2, 0, 1.
    const std::size_t position = (first + k) % hosts.size();
    const Value& host = hosts[position];
    current_host_ = position;
    // Host and port must be set before Connect, which is given no arguments.
    cHost = host[0];
    nPort = host[1];
    Value handle = Connect();
    const Value error = MYSQLGETERRNO(handle);
    std::string reason;
    if (error.AsInt() != 0) {
      reason = error.Num().Digits() + " " + MYSQLERROR(handle).Text();
    } else {
      // Asked only of a connection without an error; an empty reason means the host can be used.
      reason = binding::NodeUnusable(handle);
    }
    if (reason.empty()) return handle;
    // The reason is already copied into text here, because the handle cannot be asked for its
    // error once it is closed.
    MYSQLCLOSE(handle);
    if (!passed_over.empty()) passed_over += "; ";
    passed_over += host[0].Text() + ":" + host[1].Num().Digits() + ": " + reason;
  }
  no_usable_host_ = "no usable host: " + passed_over;
  return Value(0);
}

Value TKestrinSrv::CurrentHost() {
  // Without a connection the result is empty, even though cHost may still hold the host tried
  // last.
  if (hMysql.AsInt() <= 0) return "";
  const Value port = nPort.IsNumber() && nPort.AsInt() != 0 ? nPort : Value(kDefaultPort);
  return cHost.Text() + ":" + port.Num().Digits();
}

}  // namespace kestrin
