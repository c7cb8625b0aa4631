// --socket unix:PATH: a second tap on the cable, for other programs (a script waiting for a
// prompt, a second viewer, a file sent while the terminal runs).
//
// A Unix stream socket at PATH, mode 0600 whatever the umask, there only while the run
// lasts: a file already at PATH is refused, except a socket of our own that nothing
// listens on (left by a run that did not end), which is replaced. Whether something
// listens is asked without waiting: a program that listens but does not answer (stopped,
// its backlog full) is refused at once. At most kMaxClients at once.
//
// Out: every byte the link receives (the same bytes as --capture) is queued for every
// client connected at that moment and written without blocking. A queue holds at most
// kQueueLimit; a client that lets it fill (it does not read) is cut off with a notice, and
// the others never wait for it.
// In: what clients write is read only when the caller asks for it (read_input), as far as
// the line takes it, so a client that writes faster than the line waits in its own
// socket buffer. While the caller wants no input, the clients' input does not wake it.
// A client that closes is read to its end first: nothing it wrote is lost.
//
// fd() is one descriptor (epoll) to wait on for POLLIN: a client connecting, writing
// (while input is wanted), taking more output, or hanging up. pump() does that work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/host/link/host_link.h"
#include "platform/host/link/wire_tap.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/text/notice_text.h"

namespace com1vask::host {

class SharedSocket final : public WireTap {
 public:
  static constexpr std::size_t kQueueLimit = 1024 * 1024;
  static constexpr std::size_t kMaxClients = 16;
  // What the end of the run waits at most for clients to take what is queued for them.
  static constexpr platform::Nanos kLastFlush = 100'000'000;

  struct Opened {
    std::unique_ptr<SharedSocket> socket;  // null on failure
    std::string error;                     // one line naming the socket and the reason
  };
  // Makes the socket at `path` (--socket unix:PATH).
  // `clock`: the host's (a test's own), for the last flush's bound.
  static Opened open(const std::string& path, platform::Clock& clock);
  // Writes out what waits for the clients (bounded by kLastFlush), closes them, and removes
  // PATH if it is still this socket.
  ~SharedSocket() override;
  SharedSocket(const SharedSocket&) = delete;
  SharedSocket& operator=(const SharedSocket&) = delete;

  int fd() const { return epoll_.get(); }
  const std::string& path() const { return path_; }
  std::size_t clients() const { return clients_.size(); }

  // A byte received from the device: queued for every client.
  void add(std::uint8_t byte) override;
  // Accepts new clients, writes out their queues, handles what the descriptors report.
  void pump();
  // Writes out the clients' queues (after bytes were added outside a pump).
  void flush();
  // Appends to `out` at most `max` bytes the clients wrote, the clients taken in turn so
  // that several writers share the line. Returns how many.
  std::size_t read_input(std::string& out, std::size_t max);
  // Whether a client's input should end a wait; off while the line takes nothing.
  void want_input(bool on);
  // Connects, disconnects and cut-offs, for the message line; empty when there is none.
  std::string take_notice() { return notice_.take(); }

 private:
  struct Client {
    UniqueFd fd;
    int number = 0;         // for the notices: the n-th to connect in this run
    std::string out;        // queued for it, from head on
    std::size_t head = 0;
    bool blocked = false;      // its socket took no more: waits for EPOLLOUT
    bool input_ended = false;  // it wrote its end (EOF read)
    bool hung_up = false;      // it closed: no more output to it, input read to its end
    bool cut = false;          // cut off: closed by us
    bool watched = false;      // registered with epoll (then a hang-up is reported)
    std::uint32_t events = 0;  // what epoll watches for besides
  };

  SharedSocket(UniqueFd listener, UniqueFd epoll, std::string path, dev_t dev, ino_t ino, platform::Clock& clock);
  void accept_clients();
  void write_out(Client& c);
  void watch(Client& c);  // brings epoll's interest in line with the client's state
  void hang_up(Client& c);
  void cut_off(Client& c);
  void drop_finished();  // removes the clients that are done, with their notice

  UniqueFd listener_;
  UniqueFd epoll_;
  std::string path_;
  dev_t dev_;  // the socket file PATH names, to remove only our own
  ino_t ino_;
  platform::Clock& clock_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::size_t next_reader_ = 0;  // where read_input starts, for fairness
  int connected_ = 0;           // clients so far
  bool want_input_ = true;
  NoticeText notice_;
};

}  // namespace com1vask::host
