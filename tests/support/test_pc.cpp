/*
 * Runs the fakes of an emulated PC on one shared FakeClock. Arrivals, keys and printer statuses
 * sit in queues ordered by time and come due when the clock reaches them, while what the program
 * sends is recorded with the time it happened. The fakes look at the clock with peek(), so
 * checking a queue or recording an event costs no emulated time. Besides the step of each now(),
 * time moves in the shell's run and in the host loop's idle and pace; the host loop also throws
 * once the limit is passed.
 */
#include "support/test_pc.h"

#include <algorithm>

#include "platform/machine/machine.h"
#include "platform/platform.h"

namespace com1vask::testing {

namespace {
constexpr Nanos day = 24LL * 3600 * sec;

// Inserts keeping the queue ordered by time, after anything due at the same moment.
template <typename T>
void insert_timed(std::deque<Timed<T>>& q, Timed<T> item) {
  if (q.empty() || q.back().at <= item.at) {  // a script in time order: appended
    q.push_back(item);
    return;
  }
  auto pos = std::upper_bound(q.begin(), q.end(), item.at,
                              [](Nanos at, const Timed<T>& x) { return at < x.at; });
  q.insert(pos, item);
}

template <typename T>
void record_change(std::vector<Timed<T>>& log, Nanos at, T value) {
  // The first call is logged whatever its value, so a log can begin with false; after that a
  // repeated level adds nothing.
  if (log.empty() || !(log.back().value == value)) log.push_back(Timed<T>{at, value});
}
}  // namespace

// ---- FakeClock ----

Nanos FakeClock::now() {
  const Nanos t = now_;
  now_ += step;
  ++reads;
  return t;
}

Nanos FakeClock::time_of_day(Nanos at) {
  // The remainder keeps the sign of its left side: with day_offset at -1 h, time 0 gives -1 h, and
  // adding a day makes it 23 h.
  Nanos t = (at + day_offset) % day;
  return t < 0 ? t + day : t;
}

// ---- ScriptedLink ----

void ScriptedLink::arrive(Nanos at, std::string_view bytes) {
  for (char c : bytes) arrive(at, machine::RxChar{static_cast<std::uint8_t>(c), 0});
}

void ScriptedLink::arrive(Nanos at, machine::RxChar c) {
  insert_timed(rx_, Timed<machine::RxChar>{at, c});
  if (at <= counted_by_) ++counted_;  // inserted among those counted
}

std::optional<Nanos> ScriptedLink::next_arrival() const {
  if (rx_.empty()) return std::nullopt;
  return rx_.front().at;
}

// Counts only characters still queued, since the receive calls lower the count as they pop. With
// arrivals at 10, 20 and 30 ms, arrived(20 ms) gives 2; a late arrive() at 15 ms makes it 3, and
// one receive() brings it back to 2.
std::size_t ScriptedLink::arrived(Nanos by) const {
  // The queue is in time order (insert_timed) and `by` mostly moves on: the count goes on
  // from the last one.
  if (by < counted_by_) counted_ = 0;
  counted_by_ = by;
  while (counted_ < rx_.size() && rx_[counted_].at <= by) ++counted_;
  return counted_;
}

void ScriptedLink::set_line(const machine::LineParams& params) { lines.push_back({clock_.peek(), params}); }

void ScriptedLink::set_outputs(bool dtr_on, bool rts_on) {
  record_change(dtr, clock_.peek(), dtr_on);
  record_change(rts, clock_.peek(), rts_on);
}

void ScriptedLink::set_break(bool on) { record_change(brk, clock_.peek(), on); }

void ScriptedLink::send(std::uint8_t value) {
  sent += static_cast<char>(value);
  sent_at.push_back({clock_.peek(), value});
}

std::optional<machine::RxChar> ScriptedLink::receive() {
  if (rx_.empty() || rx_.front().at > clock_.peek()) return std::nullopt;
  const machine::RxChar c = rx_.front().value;
  rx_.pop_front();
  if (counted_ > 0) --counted_;
  return c;
}

std::size_t ScriptedLink::receive_into(machine::RxChar* out, std::size_t max) {
  const Nanos now = clock_.peek();
  std::size_t n = 0;
  while (n < max && !rx_.empty() && rx_.front().at <= now) {
    out[n++] = rx_.front().value;
    rx_.pop_front();
  }
  // counted_ may be behind what was just popped, as arrived() need not have been asked; the min
  // keeps the unsigned count from wrapping below zero.
  counted_ -= std::min(counted_, n);
  return n;
}

// ---- ScriptedKeyboard ----

void ScriptedKeyboard::type(Nanos at, std::string_view bytes) {
  for (char c : bytes) insert_timed(keys_, Timed<std::uint8_t>{at, static_cast<std::uint8_t>(c)});
}

void ScriptedKeyboard::key(Nanos at, std::uint16_t code) {
  if (code < 256) {
    insert_timed(keys_, Timed<std::uint8_t>{at, static_cast<std::uint8_t>(code)});
  } else {
    // Both bytes carry the same time, and insert_timed puts the later insert behind, so the 0
    // comes first. F1, 0x3B00, becomes 0 then 0x3B; the low byte of such a code is dropped.
    insert_timed(keys_, Timed<std::uint8_t>{at, 0});
    insert_timed(keys_, Timed<std::uint8_t>{at, static_cast<std::uint8_t>(code >> 8)});
  }
}

std::optional<Nanos> ScriptedKeyboard::next_key() const {
  if (keys_.empty()) return std::nullopt;
  return keys_.front().at;
}

bool ScriptedKeyboard::has_byte() { return !keys_.empty() && keys_.front().at <= clock_.peek(); }

// Does not look at the time: a byte not yet due is handed out too, so ask has_byte() first. The 0
// for an empty queue looks the same as the start of an extended key.
std::uint8_t ScriptedKeyboard::take_byte() {
  if (keys_.empty()) return 0;
  const std::uint8_t b = keys_.front().value;
  keys_.pop_front();
  return b;
}

// ---- MemoryFiles ----

namespace {
class MemorySink : public platform::ByteSink {
 public:
  MemorySink(MemoryFiles& files, std::string name) : files_(files), name_(std::move(name)) {}
  bool write(std::string_view bytes) override {
    if (files_.disk_space) {
      // The space is shared by all files, and a write that does not fit leaves nothing behind.
      // With 10 bytes of space and 8 used, 2 more fit and 3 are refused whole.
      std::size_t used = 0;
      for (const auto& [n, content] : files_.files) used += content.size();
      if (used + bytes.size() > *files_.disk_space) return false;
    }
    files_.files[name_] += bytes;
    return true;
  }
  bool close() override {
    ++files_.closes;
    return true;
  }

 private:
  MemoryFiles& files_;
  std::string name_;
};
}  // namespace

std::unique_ptr<platform::ByteSink> MemoryFiles::open(std::string_view name, std::string_view mode) {
  const std::string key(name);
  // A refused open is not counted and leaves existing content alone, even in mode "w".
  if (auto it = refuse.find(key); it != refuse.end() && it->second) return nullptr;
  ++opens;
  if (mode.find('w') != std::string_view::npos) {
    files[key].clear();
  } else {
    files[key];  // "a": created when missing, kept otherwise
  }
  // The sink keeps a reference to this object, which must outlive it.
  return std::make_unique<MemorySink>(*this, key);
}

// ---- FakeShell ----

int FakeShell::run(std::string_view command, const std::function<void()>& keep_going) {
  commands.emplace_back(command);
  // The end is fixed before the loop, so time that keep_going itself uses counts towards the
  // child's duration. The last advance is cut to end there: 2.5 ms with a 1 ms poll moves by 1, 1
  // and 0.5 ms if keep_going takes none.
  const Nanos end = clock_.peek() + duration;
  while (clock_.peek() < end) {
    clock_.advance(std::min<Nanos>(poll, end - clock_.peek()));
    keep_going();
  }
  return status;
}

// ---- FakePrinterPort ----

std::uint8_t FakePrinterPort::status() {
  ++reads;
  std::uint8_t value = 0xFF;
  for (const auto& s : script_) {
    if (s.at <= clock_.peek()) value = s.value;
  }
  return value;
}

void FakePrinterPort::set(Nanos at, std::uint8_t value) {
  // A value set for a time already in the script goes behind the older one, and status() keeps the
  // last match, so set(0, v) overrides the initial 0x90.
  auto pos = std::upper_bound(script_.begin(), script_.end(), at,
                              [](Nanos t, const Timed<std::uint8_t>& x) { return t < x.at; });
  script_.insert(pos, Timed<std::uint8_t>{at, value});
}

// ---- FakeHostLoop ----

namespace {
void check_limit(const FakeClock& clock) {
  if (clock.peek() > clock.limit) {
    throw TestTimeLimit("emulated time ran past the test's limit");
  }
}
}  // namespace

void FakeHostLoop::pump() {
  ++pumps;
  check_limit(clock_);
}

bool FakeHostLoop::input_waiting() {
  const auto a = link_.next_arrival();
  return a && *a <= clock_.peek();
}

std::size_t FakeHostLoop::input_held() {
  return reports_reads ? link_.arrived(clock_.peek()) : 0;
}

void FakeHostLoop::idle(Nanos deadline, bool link_wakes) {
  ++idles;
  last_idle_at = clock_.peek();
  last_deadline = deadline;
  last_flowing = !link_wakes;
  Nanos target = std::min(deadline, clock_.peek() + longest_sleep);
  // Lateness is added before the scripted events are looked at, so it delays a deadline but not a
  // key or an arrival. A target close to machine::never is left as it is, so the sum cannot run
  // past it.
  if (target < machine::never - idle_lateness) target += idle_lateness;
  // Only events still to come shorten the jump: one already due that the machine has not
  // taken yet (a byte held back by pacing, a key nobody reads) is no reason to wake early.
  const Nanos now = clock_.peek();
  if (auto k = keys_.next_key(); k && *k > now) target = std::min(target, *k);
  if (auto a = link_.next_arrival(); a && *a > now && link_wakes) target = std::min(target, *a);
  clock_.advance_to(target);
  check_limit(clock_);
}

// Unlike idle(), goes straight to the deadline: neither scripted events nor longest_sleep cut it
// short.
void FakeHostLoop::pace(Nanos deadline) {
  clock_.advance_to(deadline);
  check_limit(clock_);
}

// ---- TestPc ----

TestPc::TestPc(TestPcOptions options) {
  platform::Services services{clock, loop, console, keyboard, files, shell, link,
                              options.printer ? &printer : nullptr};
  pc_ = std::make_unique<platform::Pc>(services, platform::PcConfig{options.baud_base, options.pace});
  binding_ = std::make_unique<platform::PcBinding>(*pc_);
}

TestPc::~TestPc() {
  // The binding was made from *pc_, so it goes first; the services the Pc was given are members
  // and are still alive here.
  binding_.reset();
  pc_.reset();
}

machine::Machine& TestPc::machine() { return pc_->machine(); }

void program_com1_line(std::uint16_t divisor) {
  // With bit 7 (DLAB) set, 3F8h and 3F9h are the divisor's low and high bytes. 300 bps is 115200 /
  // 300 = 384, written as 80h and 01h; the closing 03h clears DLAB and selects 8N1.
  outportb(0x3FB, 0x80);
  outportb(0x3F8, static_cast<unsigned char>(divisor & 0xFF));
  outportb(0x3F9, static_cast<unsigned char>(divisor >> 8));
  outportb(0x3FB, 0x03);
}

// The handler is in place before any interrupt can come. The line is set first because 3F9h is the
// interrupt enable register only with DLAB clear. 0Bh is DTR + RTS + OUT2 (1 + 2 + 8), and the
// mask is read back so that only bit 4 changes.
void open_com1_receive(std::uint16_t divisor, void (*handler)()) {
  setvect(0x0C, handler);
  program_com1_line(divisor);
  outportb(0x3FA, 0x07);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  outportb(0x21, inportb(0x21) & ~0x10);
}

// The loop only peeks, so it relies on kbhit() to move the clock.
void spin(TestPc& t, Nanos d) {
  const Nanos end = t.clock.peek() + d;
  while (t.clock.peek() < end) kbhit();
}

}  // namespace com1vask::testing
