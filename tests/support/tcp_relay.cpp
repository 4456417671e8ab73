/*
 * Relays loopback connections over blocking sockets, with one thread per direction. The acceptor
 * thread pairs each client it accepts with a new connection to the target port and starts two Pump
 * threads on the pair. A pump shuts its sockets down but leaves them open: the descriptors stay in
 * sockets_ until the destructor has joined the threads, so the system cannot reuse a number that a
 * pump still holds.
 */
#include "tests/support/tcp_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrin::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket listening on a free loopback port; sets `port`.
int Listen(int& port, int backlog) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel pick a free port; getsockname then overwrites the address with the one
  // chosen.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener >= 0) ::close(listener);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port = ntohs(address.sin_port);
  return listener;
}

// Copies from `from` to `to` until either side ends, then ends both directions.
void Pump(int from, int to) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
    // 0 means the peer has finished sending and -1 an error; either one ends the relay in both
    // directions.
    if (got <= 0) break;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
  }
  ::shutdown(from, SHUT_RDWR);
  ::shutdown(to, SHUT_RDWR);
}

}  // namespace

TcpRelay::TcpRelay(int target_port) : target_port_(target_port) {
  listener_ = Listen(port_, 64);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void TcpRelay::AcceptLoop() {
  for (;;) {
    const int client = ::accept(listener_, nullptr, nullptr);
    // A client can still get in between the setting of closing_ and the shutdown of the listener,
    // so a successful accept is checked too.
    if (client < 0 || closing_) {
      if (client >= 0) ::close(client);
      return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in target = Loopback(target_port_);
    // When the target cannot be reached, the client sees its connection accepted and then closed,
    // and the relay goes on accepting.
    if (server < 0 ||
        ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    const std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    sockets_.push_back(server);
    threads_.emplace_back(Pump, client, server);
    threads_.emplace_back(Pump, server, client);
  }
}

TcpRelay::~TcpRelay() {
  // Set before the shutdown, so that the acceptor finds it when it wakes. Once the acceptor is
  // joined nothing adds to sockets_ or threads_, which is why the loops below read them without
  // the mutex.
  closing_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
  acceptor_.join();
  ::close(listener_);
  // Wakes pumps blocked in recv or send; without it the joins could wait for as long as a peer
  // keeps its connection open.
  for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  for (std::thread& thread : threads_) thread.join();
  for (const int socket : sockets_) ::close(socket);
}

SilentPort::SilentPort() {
  listener_ = Listen(port_, 64);
}

SilentPort::~SilentPort() {
  ::close(listener_);
}

int ClosedPort() {
  int port = 0;
  const int listener = Listen(port, 1);
  ::close(listener);  // nothing listens there any more, and nothing else takes it at once
  return port;
}

}  // namespace kestrin::testing
