// A second address for one server: a loopback port whose connections are relayed to the server's
// port, so that a host list can name the same server twice and a test can tell which entry a
// connection went through. Also a port that accepts connections and never answers, as a hung
// host does.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrin::testing {

class TcpRelay {
 public:
  // Listens on a free loopback port and relays every connection to 127.0.0.1:`target_port`.
  explicit TcpRelay(int target_port);
  // Closes the port and every relayed connection, and waits for the relay's threads.
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }

 private:
  void AcceptLoop();

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  std::mutex mutex_;
  std::vector<int> sockets_;  // every relayed connection's two ends, closed on destruction
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A loopback port that completes every TCP handshake (the kernel's backlog) but never accepts,
// so a client waits for a greeting that does not come. Closed on destruction.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// A loopback port on which nothing listens (connections are refused at once).
int ClosedPort();

}  // namespace kestrin::testing
