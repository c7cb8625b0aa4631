/*
 * Serves the received byte stream to several programs over a Unix domain socket and collects what
 * they write back. Bytes given to add() wait in a queue per client, and flush() or pump() sends
 * them without blocking, so a slow reader holds up neither the line nor the other clients. A
 * client that falls a whole queue behind is cut off. In the other direction read_input() takes the
 * clients' bytes when the caller asks, and want_input() decides whether waiting input wakes the
 * host. Clients are only marked as cut, hung up or ended along the way; pump() removes them as its
 * last step.
 */
#include "platform/host/link/shared_socket.h"

#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace com1vask::host {
namespace {

// A queue whose written part is at least this is moved down, so it never outgrows its limit.
constexpr std::size_t kCompactAt = 256 * 1024;

std::string fail_line(const std::string& path, const std::string& reason) {
  return "com1vask: --socket unix:" + path + ": " + reason;
}

// The zeroed struct supplies the terminating NUL, so a path must be at least one byte shorter than
// sun_path: on Linux, with 108 bytes there, 107 fit and 108 are refused.
bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether a program accepts connections on the socket at `address`; the errno of the
// connect otherwise (ECONNREFUSED: nothing listens, the socket was left behind; EAGAIN: a
// program listens but its backlog is full, it does not answer). Never waits: a Unix
// socket's connect without blocking is settled at once.
int probe(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
}

std::string user_name(uid_t uid) {
  const passwd* user = ::getpwuid(uid);
  return user != nullptr ? std::string(user->pw_name) : std::to_string(uid);
}

std::string client_name(int number) { return "socket: client " + std::to_string(number); }

}  // namespace

// bind() fails on a path that already exists, so a leftover socket has to be removed first, and
// only once the checks show that nothing listens on it and that it is ours. From bind() on, each
// failure unlinks the file just made.
SharedSocket::Opened SharedSocket::open(const std::string& path, platform::Clock& clock) {
  sockaddr_un address{};
  if (!fill_address(path, address))
    return {nullptr, fail_line(path, "too long for a socket's name (at most " +
                                         std::to_string(sizeof address.sun_path - 1) + " bytes)")};
  struct stat st{};
  // lstat does not follow a symbolic link, so a link to a socket counts as "not a socket" and
  // stays. If this lstat fails, bind() finds and reports whatever is wrong with the path.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return {nullptr, fail_line(path, "exists and is not a socket; not replaced")};
    const int e = probe(address);
    if (e == 0)
      return {nullptr, fail_line(path, "a program is listening on it; not replaced (choose another path)")};
    if (e == EAGAIN)
      return {nullptr, fail_line(path, "the program listening on it does not answer (stopped?); not replaced "
                                       "(remove it if that program is gone, or choose another path)")};
    // For instance EACCES, when the file's mode does not let this user connect.
    if (e != ECONNREFUSED)
      return {nullptr, fail_line(path, std::string("cannot tell whether it is in use: ") + std::strerror(e) +
                                           "; not replaced")};
    // Left by a run that did not end: nothing listens on it. Only our own is removed (root
    // could remove anyone's).
    if (st.st_uid != ::geteuid())
      return {nullptr, fail_line(path, "a stale socket of another user (" + user_name(st.st_uid) +
                                           "); not removed (choose another path)")};
    if (::unlink(path.c_str()) != 0)
      return {nullptr, fail_line(path, errno_text("cannot remove the stale socket"))};
  }
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return {nullptr, fail_line(path, errno_text("cannot make a socket"))};
  // The umask decides the mode bind() gives the file: 0600 from the start, so no other
  // user can connect in between.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    return {nullptr, fail_line(path, errno_text("cannot make the socket"))};
  }
  // This second lstat records the device and inode of the file bind() made; the destructor
  // compares them before it unlinks.
  if (::lstat(path.c_str(), &st) != 0 || ::listen(listener.get(), static_cast<int>(kMaxClients)) != 0) {
    // Composed before the unlink, which may overwrite errno.
    const std::string reason = errno_text("cannot listen");
    ::unlink(path.c_str());
    return {nullptr, fail_line(path, reason)};
  }
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event listening{};
  listening.events = EPOLLIN;
  // The null pointer marks the listener's events; a client's events carry its Client instead.
  listening.data.ptr = nullptr;
  if (epoll.get() < 0 || ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &listening) != 0) {
    const std::string reason = errno_text("cannot watch the socket");
    ::unlink(path.c_str());
    return {nullptr, fail_line(path, reason)};
  }
  return {std::unique_ptr<SharedSocket>(
              new SharedSocket(std::move(listener), std::move(epoll), path, st.st_dev, st.st_ino, clock)),
          {}};
}

SharedSocket::SharedSocket(UniqueFd listener, UniqueFd epoll, std::string path, dev_t dev, ino_t ino,
                           platform::Clock& clock)
    : listener_(std::move(listener)), epoll_(std::move(epoll)), path_(std::move(path)), dev_(dev), ino_(ino),
      clock_(clock) {}

SharedSocket::~SharedSocket() {
  // What was received is theirs: give the clients a bounded moment to take it.
  const platform::Nanos end = clock_.now() + kLastFlush;
  for (;;) {
    std::vector<pollfd> waiting;
    for (auto& c : clients_) {
      if (c->hung_up || c->cut) continue;
      write_out(*c);
      if (!c->hung_up && c->head < c->out.size()) waiting.push_back({c->fd.get(), POLLOUT, 0});
    }
    // Under a millisecond left rounds down to 0 and ends the loop, so poll() is never given a
    // negative timeout, which would wait without limit.
    const platform::Nanos left_ms = (end - clock_.now()) / 1'000'000;
    if (waiting.empty() || left_ms <= 0) break;
    ::poll(waiting.data(), waiting.size(), static_cast<int>(left_ms));
  }
  clients_.clear();
  listener_ = UniqueFd();
  // Only our own: another run may have replaced a socket it found stale.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

// Only queues; nothing is sent here. The limit applies to the unsent part, size minus head. A
// client cut off here stays in clients_ until drop_finished(), so the loop's iterators remain
// valid.
void SharedSocket::add(std::uint8_t byte) {
  for (auto& c : clients_) {
    if (c->hung_up || c->cut) continue;
    if (c->out.size() - c->head >= kQueueLimit) {
      cut_off(*c);
      continue;
    }
    c->out.push_back(static_cast<char>(byte));
  }
}

// A timeout of 0 makes this a look, not a wait. Events beyond the 32 are reported again at the
// next call, since epoll is level-triggered here. Accepting a client may move the vector's
// elements but not the Client objects they own, so the pointers in later events stay good; removal
// waits until all events are handled.
void SharedSocket::pump() {
  std::array<epoll_event, 32> events{};
  const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), 0);
  for (int i = 0; i < n; ++i) {
    const epoll_event& e = events[static_cast<std::size_t>(i)];
    if (e.data.ptr == nullptr) {
      accept_clients();
      continue;
    }
    Client& c = *static_cast<Client*>(e.data.ptr);
    // Input needs no action here: read_input() fetches it when the line has room.
    if ((e.events & EPOLLOUT) != 0) c.blocked = false;
    if ((e.events & (EPOLLHUP | EPOLLERR)) != 0) hang_up(c);
  }
  flush();
  drop_finished();
}

void SharedSocket::flush() {
  for (auto& c : clients_)
    if (!c->blocked && !c->hung_up && !c->cut && c->head < c->out.size()) write_out(*c);
}

void SharedSocket::accept_clients() {
  for (;;) {
    UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) notice_.add(errno_text("socket: cannot accept a client"));
      return;
    }
    // Even a client over the limit is accepted first: left in the backlog, it would keep the
    // listener readable and wake every wait.
    if (clients_.size() >= kMaxClients) {
      notice_.add("socket: a client refused (" + std::to_string(kMaxClients) + " connected)");
      continue;
    }
    auto c = std::make_unique<Client>();
    c->fd = std::move(fd);
    c->number = ++connected_;
    // Address space only: pages count once bytes wait in them.
    c->out.reserve(kQueueLimit);
    epoll_event e{};
    e.data.ptr = c.get();
    e.events = EPOLLIN;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c->fd.get(), &e) != 0) {
      notice_.add(errno_text("socket: cannot watch a client"));
      continue;
    }
    c->events = EPOLLIN;
    // Set only after the add succeeded, because watch() leaves an unwatched client alone. The
    // watch() below then drops EPOLLIN again if input is not wanted now.
    c->watched = true;
    notice_.add(client_name(c->number) + " connected");
    clients_.push_back(std::move(c));
    watch(*clients_.back());
  }
}

void SharedSocket::write_out(Client& c) {
  while (c.head < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(c.fd.get(), c.out.data() + c.head, c.out.size() - c.head, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.head += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c.blocked = true;
      watch(c);
      break;
    }
    hang_up(c);  // it closed: EPIPE, ECONNRESET
    return;
  }
  if (c.head == c.out.size()) {
    c.out.clear();
    c.head = 0;
  } else if (c.head >= kCompactAt) {
    // With 700,000 bytes queued and 300,000 of them sent, the 400,000 unsent move to the front and
    // head returns to 0.
    c.out.erase(0, c.head);
    c.head = 0;
  }
}

// Ends only the output side. What the client wrote before closing may still be unread, so it stays
// in the list until input_ended is set too, here or in read_input().
void SharedSocket::hang_up(Client& c) {
  if (c.hung_up) return;
  c.hung_up = true;
  c.out.clear();
  c.head = 0;
  // Nothing waits to be read: its end is there now.
  char byte;
  // MSG_PEEK leaves a waiting byte in place for read_input(); a result of 0 means end of stream.
  if (::recv(c.fd.get(), &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0) c.input_ended = true;
  watch(c);
}

// Clients take turns, beginning after the last one that gave bytes, at most 4096 bytes each per
// call. With three clients and next_reader_ at 2 the order is 2, 0, 1; if only client 2 had bytes,
// next_reader_ becomes 3 and the modulo starts the next call at 0. The modulo also covers a list
// that has shrunk meanwhile.
std::size_t SharedSocket::read_input(std::string& out, std::size_t max) {
  std::size_t got = 0;
  const std::size_t count = clients_.size();
  for (std::size_t k = 0; k < count && got < max; ++k) {
    const std::size_t at = (next_reader_ + k) % count;
    Client& c = *clients_[at];
    if (c.input_ended || c.cut) continue;
    char buffer[4096];
    const ReadResult r = read_available(c.fd.get(), buffer, std::min(sizeof buffer, max - got));
    out.append(buffer, r.count);
    got += r.count;
    if (r.count > 0) next_reader_ = at + 1;
    // Its end, or an error (it reset): what it wrote before is taken all the same.
    if (r.end == ReadEnd::closed || r.end == ReadEnd::failed) {
      // A client that shut down only its writing side keeps receiving. watch() stops asking for
      // EPOLLIN, as a socket at its end stays readable and would wake every wait.
      c.input_ended = true;
      if (r.end == ReadEnd::failed) hang_up(c);
      watch(c);
    }
  }
  return got;
}

// While off, clients' bytes stay in their sockets and no longer wake the host, which holds back a
// fast writer. An unchanged value costs no system call, so it can be set at every pump.
void SharedSocket::want_input(bool on) {
  if (on == want_input_) return;
  want_input_ = on;
  for (auto& c : clients_) watch(*c);
}

void SharedSocket::watch(Client& c) {
  if (!c.watched) return;
  epoll_event e{};
  e.data.ptr = &c;
  // A client that closed is no longer watched: its hang-up would wake every wait.
  if (c.hung_up || c.cut) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c.fd.get(), &e);
    c.watched = false;
    return;
  }
  std::uint32_t wanted = 0;
  if (want_input_ && !c.input_ended) wanted |= EPOLLIN;
  if (c.blocked && c.head < c.out.size()) wanted |= EPOLLOUT;
  // events mirrors what epoll was last asked for, which saves a call when nothing changed.
  if (wanted == c.events) return;
  e.events = wanted;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
  c.events = wanted;
}

void SharedSocket::cut_off(Client& c) {
  c.cut = true;
  notice_.add(client_name(c.number) + " cut off: " + std::to_string(kQueueLimit / (1024 * 1024)) +
              " MiB waited unread");
  c.out.clear();
  c.out.shrink_to_fit();
  c.head = 0;
  watch(c);
}

void SharedSocket::drop_finished() {
  std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
    // Its notice was given by cut_off(), and its unread input goes with it.
    if (c->cut) return true;
    if (!c->hung_up || !c->input_ended) return false;
    notice_.add(client_name(c->number) + " disconnected");
    return true;
  });
}

}  // namespace com1vask::host
