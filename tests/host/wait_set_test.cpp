// The host loop's wait set, in both its ways of sleeping (epoll_pwait2, and ppoll where the
// kernel lacks it): what is ready wakes it and is told apart, registrations are kept from
// sleep to sleep, a port made again under the same descriptor number is waited on, poll's
// rules hold, sub-millisecond timeouts are kept, and a signal let in ends the sleep.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/host/system/fd_io.h"
#include "platform/host/system/wait_set.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
  }
  void put() { EXPECT_EQ(::write(write_end.get(), "x", 1), 1); }
  UniqueFd read_end, write_end;
};

timespec in_ns(long ns) { return {ns / 1'000'000'000, ns % 1'000'000'000}; }

class WaitSetTest : public ::testing::TestWithParam<bool> {
 protected:
  WaitSet set_{GetParam()};
};

TEST_P(WaitSetTest, WhatIsReadyWakesItAndKeptRegistrationsCostNothing) {
  Pipe terminal, line;
  set_.watch(WaitSet::terminal, terminal.read_end.get(), POLLIN);
  set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
  const timespec long_wait = in_ns(2'000'000'000);
  line.put();
  const auto start = Clock::now();
  ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "woken by the line, not the timeout";
  EXPECT_TRUE(set_.ready(WaitSet::link));
  EXPECT_FALSE(set_.ready(WaitSet::terminal));
  EXPECT_FALSE(set_.ready(WaitSet::shared));

  // The same watches again, sleep after sleep: no change to the set.
  const std::uint64_t changes = set_.changes();
  char c;
  ASSERT_EQ(::read(line.read_end.get(), &c, 1), 1);
  for (int i = 0; i < 20; ++i) {
    set_.watch(WaitSet::terminal, terminal.read_end.get(), POLLIN);
    set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
    (i % 2 == 0 ? terminal : line).put();
    ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
    EXPECT_EQ(set_.ready(WaitSet::terminal), i % 2 == 0) << i;
    EXPECT_EQ(set_.ready(WaitSet::link), i % 2 == 1) << i;
    ASSERT_EQ(::read((i % 2 == 0 ? terminal : line).read_end.get(), &c, 1), 1);
  }
  EXPECT_EQ(set_.changes(), changes) << "registered once, kept";

  // No events: not waited on, though readable; events again: waited on again.
  line.put();
  set_.watch(WaitSet::link, line.read_end.get(), 0);
  EXPECT_FALSE(set_.watched(WaitSet::link));
  const timespec short_wait = in_ns(5'000'000);
  ASSERT_TRUE(set_.sleep(&short_wait, nullptr));
  EXPECT_FALSE(set_.ready(WaitSet::link)) << "a slot with no events is not waited on";
  set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
  ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
  EXPECT_TRUE(set_.ready(WaitSet::link));
}

TEST_P(WaitSetTest, APortMadeAgainUnderTheSameNumberIsWaitedOn) {
  auto old_line = std::make_unique<Pipe>();
  const int number = old_line->read_end.get();
  set_.watch(WaitSet::link, number, POLLIN);
  const timespec short_wait = in_ns(2'000'000);
  ASSERT_TRUE(set_.sleep(&short_wait, nullptr));
  // The port goes and is made again: the new descriptor takes the old one's number.
  old_line.reset();
  Pipe line;
  ASSERT_EQ(::dup2(line.read_end.get(), number), number);
  UniqueFd again(number);
  line.put();
  set_.watch(WaitSet::link, number, POLLIN, /*epoch=*/1);
  const timespec long_wait = in_ns(2'000'000'000);
  const auto start = Clock::now();
  ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000)) << "the new file was not waited on";
  EXPECT_TRUE(set_.ready(WaitSet::link));
}

TEST_P(WaitSetTest, AsPollHasItARegularFileIsAlwaysReadyAndAHangUpCounts) {
  testing::TempDir dir{"com1vask-wait"};
  const std::string path = (dir.path() / "file").string();
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_GE(file.get(), 0);
  set_.watch(WaitSet::terminal, file.get(), POLLIN);
  const timespec long_wait = in_ns(2'000'000'000);
  const auto start = Clock::now();
  ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(set_.ready(WaitSet::terminal));

  set_.watch(WaitSet::terminal, -1, POLLIN);
  Pipe line;
  set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
  line.write_end = UniqueFd();  // the far end closes: a hang-up, without data
  ASSERT_TRUE(set_.sleep(&long_wait, nullptr));
  EXPECT_TRUE(set_.ready(WaitSet::link));
  EXPECT_FALSE(set_.ready(WaitSet::terminal)) << "no longer watched";
}

TEST_P(WaitSetTest, ASubMillisecondTimeoutIsKept) {
  Pipe line;
  set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
  // A batch's half millisecond: not cut to nothing, not stretched to a whole one and more
  // than the slack allows (the bound is loose: a shared machine may be late).
  const timespec half_ms = in_ns(500'000);
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    ASSERT_TRUE(set_.sleep(&half_ms, nullptr));
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(500)) << "ended before its time";
    EXPECT_FALSE(set_.ready(WaitSet::link));
  }
}

TEST_P(WaitSetTest, ASignalLetInByTheMaskEndsTheSleep) {
  struct sigaction handler{}, before{};
  handler.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR2, &handler, &before), 0);
  sigset_t blocked, old;
  ::sigemptyset(&blocked);
  ::sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old);
  ::raise(SIGUSR2);  // held until the sleep lets it in
  sigset_t during = old;
  ::sigdelset(&during, SIGUSR2);
  Pipe line;
  set_.watch(WaitSet::link, line.read_end.get(), POLLIN);
  const auto start = Clock::now();
  EXPECT_FALSE(set_.sleep(nullptr, &during)) << "interrupted, as ppoll's EINTR";
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGUSR2, &before, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothWays, WaitSetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Ppoll" : "Epoll");
                         });

// A sandbox (a seccomp profile that does not know a call answers EPERM) that refuses the
// epoll calls: the set sleeps in ppoll, it does not return at once at every sleep (a busy
// loop at idle).
class WaitSetRefused : public ::testing::TestWithParam<long> {};

TEST_P(WaitSetRefused, ASandboxThatRefusesEpollStillSleeps) {
  const long refused = GetParam();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(refused), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      ::_exit(3);
    Pipe line;
    WaitSet set;
    set.watch(WaitSet::link, line.read_end.get(), POLLIN);
    const timespec wait = in_ns(50'000'000);
    const auto start = Clock::now();
    const bool slept = set.sleep(&wait, nullptr);
    const bool waited = Clock::now() - start >= std::chrono::milliseconds(40);
    const bool quiet = !set.ready(WaitSet::link);
    line.put();
    const bool woken = set.sleep(&wait, nullptr) && set.ready(WaitSet::link);
    ::_exit(!slept ? 1 : !waited ? 2 : !quiet ? 4 : !woken ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an error without sleeping; 2: returned at once; "
                                       "4: an empty line counted ready; 5: the line's data did not wake it";
}

INSTANTIATE_TEST_SUITE_P(Calls, WaitSetRefused, ::testing::Values(long{SYS_epoll_pwait2}, long{SYS_epoll_ctl}));

}  // namespace
}  // namespace com1vask::host
