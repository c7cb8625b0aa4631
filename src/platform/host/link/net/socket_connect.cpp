/*
 * Turns a host and port into a connected, non-blocking TCP socket in two stages. resolve() runs
 * getaddrinfo on a detached helper thread and waits for it with a time limit; the two share a
 * Lookup guarded by its mutex. The addresses found feed a Connector, whose step() does not wait:
 * next() begins a connect and finish() looks at how it went, moving to the following address after
 * an error or a timeout. connect_within() drives step() in a loop and pauses in poll between
 * looks.
 */
#include "platform/host/link/net/socket_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace com1vask::host {
namespace {

// Keepalive timing: 15 s of silence, then 3 probes 5 s apart, so 15 + 3 * 5 = 30 s. The results
// are ignored, so an option the system refuses does not stop the connect.
void set_options(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  // A far end gone without a word is noticed within about half a minute.
  const int idle = 15, interval = 5, count = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace

namespace {

// One name lookup, shared by the caller and the helper thread that runs it; whichever
// leaves last frees it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int rc = 0;
  int error = 0;  // errno, for EAI_SYSTEM
  std::vector<SocketAddress> found;
};

void run_lookup(const std::shared_ptr<Lookup>& lookup, const std::string& host, const std::string& port) {
  // Signals are the main thread's to take.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type, or getaddrinfo would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY || rc == EAI_NODATA) {
    // AI_ADDRCONFIG hides ::1 and 127.0.0.1 on a machine with no other address: ask again.
    hints.ai_flags = 0;
    rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  }
  // Read before the vector and freeaddrinfo below can change errno; it has a meaning only when rc
  // is EAI_SYSTEM.
  const int error = errno;
  std::vector<SocketAddress> found;
  if (rc == 0) {
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
      // An entry larger than sockaddr_storage would overflow the copy below.
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      SocketAddress s;
      std::memcpy(&s.storage, a->ai_addr, a->ai_addrlen);
      s.length = a->ai_addrlen;
      found.push_back(s);
    }
    ::freeaddrinfo(list);
  }
  // Locked only now, after the slow lookup, and held while all results are stored, so a waiter
  // that sees done also sees the rest.
  std::lock_guard lock(lookup->mutex);
  lookup->rc = rc;
  lookup->error = error;
  lookup->found = std::move(found);
  lookup->done = true;
  lookup->done_cv.notify_all();
}

}  // namespace

std::string resolve(const NetAddress& address, std::vector<SocketAddress>& found,
                    std::chrono::milliseconds timeout) {
  auto lookup = std::make_shared<Lookup>();
  // std::thread copies the shared_ptr and both strings, so the helper refers to nothing of the
  // caller's and may outlive this call after a timeout.
  std::thread(run_lookup, lookup, address.host, address.port).detach();
  std::unique_lock lock(lookup->mutex);
  // The predicate covers a lookup that finished before the wait began, as well as spurious
  // wake-ups.
  if (!lookup->done_cv.wait_for(lock, timeout, [&] { return lookup->done; }))
    return "cannot find the host " + address.host + " (no answer from the name service within " +
           std::to_string(timeout.count() / 1000) + " s)";
  const int rc = lookup->rc;
  if (rc != 0) {
    const std::string why = rc == EAI_SYSTEM ? std::strerror(lookup->error) : ::gai_strerror(rc);
    if (rc == EAI_SERVICE) return "unknown port " + address.port + " (" + why + ")";
    return "cannot find the host " + address.host + " (" + why + ")";
  }
  found = std::move(lookup->found);
  if (found.empty()) return "cannot find the host " + address.host + " (no address)";
  return {};
}

Connector::Connector(std::vector<SocketAddress> addresses, platform::Clock& clock,
                     std::chrono::milliseconds per_address)
    : addresses_(std::move(addresses)), clock_(clock), per_address_(per_address) {}

// Begins a connect on the next usable address. It leaves state_ at connecting when one is under
// way, connected when the connect succeeded at once, and failed when the list is used up; error_
// then holds the last reason.
void Connector::next() {
  socket_ = UniqueFd();
  while (index_ < addresses_.size()) {
    // index_ moves on before the attempt, so an address is tried once, whatever its outcome.
    const SocketAddress& a = addresses_[index_++];
    UniqueFd fd(::socket(a.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
      error_ = std::strerror(errno);
      continue;
    }
    set_options(fd.get());
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) {
      socket_ = std::move(fd);
      state_ = State::connected;
      return;
    }
    // A connect interrupted by a signal carries on in the background, so EINTR is waited for just
    // like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR) {
      socket_ = std::move(fd);
      started_ = clock_.now();
      return;
    }
    error_ = std::strerror(errno);
  }
  state_ = State::failed;
}

// Whether the connect in progress has moved on: connected, or the next address begun.
bool Connector::finish() {
  pollfd p{socket_.get(), POLLOUT, 0};
  // Zero timeout: this only looks. Nothing to report yet means the address keeps its turn until
  // per_address_ has passed.
  if (::poll(&p, 1, 0) <= 0) {
    if (clock_.now() - started_ < std::chrono::nanoseconds(per_address_).count()) return false;
    const auto ms = per_address_.count();
    // Whole seconds are shown as such: 3000 gives "3 s", 1500 gives "1500 ms".
    error_ = "no answer within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
    next();
    return true;
  }
  // POLLOUT also comes up when a connect fails; SO_ERROR tells the two apart, 0 meaning connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    state_ = State::connected;
    return true;
  }
  error_ = std::strerror(error);
  next();
  return true;
}

Connector::State Connector::step() {
  if (state_ != State::connecting) return state_;
  if (!begun_) {
    begun_ = true;
    next();
  }
  // After finish() moves to another address, that one is looked at in the same step; the loop ends
  // when a connect is pending or the state is final.
  while (state_ == State::connecting && finish()) {
  }
  return state_;
}

// `timeout` applies to each address, so three silent ones at 3000 ms take about 9 s. The 100 ms
// poll limit brings control back to step(), which is where the clock is checked.
UniqueFd connect_within(const std::vector<SocketAddress>& addresses, platform::Clock& clock,
                        std::chrono::milliseconds timeout, std::string& error) {
  Connector connector(addresses, clock, timeout);
  for (;;) {
    const Connector::State state = connector.step();
    if (state == Connector::State::connected) return connector.take();
    if (state == Connector::State::failed) {
      error = connector.error();
      return {};
    }
    // Each address has its own time limit in the connector; this only waits for news.
    pollfd p{connector.fd(), POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
}

}  // namespace com1vask::host
