// The interrupt handler (in a child process: the first interrupt stops the solve and
// prints its line, the second ends the process), its installation and restore in
// this process, callback polling through parent environments, and the processor
// topology reader on files made by the test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "envtest.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/cputopology.h"
#include "runtime/misc_limits.h"
#include "runtime/poll.h"
#include "model/signal.h"
#include "runtime/querycb.h"

namespace {

// ---------------------------------------------------------------- child process

// Reads one byte from fd within the time limit; 0 when none came.
char read_byte(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) != 1) return 0;
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

std::string read_all(int fd) {
  std::string s;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// The child: a model whose "solve" polls the limit check the way the solvers do.
// Reports 'R' once the handler is in place and 'S' when the solve has stopped with
// the interrupted status, then keeps running until something ends it.
[[noreturn]] void child(int out_fd, int status_fd) {
  ::dup2(out_fd, STDOUT_FILENO);
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  if (QRXemptyenv(&env) != 0 || QRXsetintparam(env, "OutputFlag", 0) != 0 || QRXstartenv(env) != 0 ||
      QRXnewmodel(env, &m, "c", 1, nullptr, nullptr, nullptr, nullptr, nullptr) != 0)
    ::_exit(10);
  if (QRXsetsignal(m) != 0) ::_exit(11);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  if (::write(status_fd, "R", 1) != 1) ::_exit(12);
  int status = 0;
  while ((status = misc_check_limits(m->Env, nullptr)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) ::_exit(13);
    ::usleep(1000);
  }
  if (status != kStatusInterrupted) ::_exit(14);
  if (::write(status_fd, "S", 1) != 1) ::_exit(15);
  while (std::chrono::steady_clock::now() < deadline) ::usleep(1000);
  ::_exit(16);  // the second interrupt never came
}

TEST(Interrupt, FirstStopsTheSolveAndPrintsSecondEndsTheProcess) {
  int out[2], st[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(st), 0);
  std::fflush(stdout);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(out[0]);
    ::close(st[0]);
    child(out[1], st[1]);
  }
  ::close(out[1]);
  ::close(st[1]);
  const char ready = read_byte(st[0], 10000);
  EXPECT_EQ(ready, 'R');
  char stopped = 0;
  if (ready == 'R') {
    ::kill(pid, SIGINT);
    stopped = read_byte(st[0], 10000);
    EXPECT_EQ(stopped, 'S');
  }
  ::kill(pid, stopped == 'S' ? SIGINT : SIGKILL);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(wstatus)) << "exit code " << (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
  if (WIFSIGNALED(wstatus)) {
    EXPECT_EQ(WTERMSIG(wstatus), SIGINT);
  }
  EXPECT_EQ(read_all(out[0]), "\nInterrupt request received\n");
  ::close(out[0]);
  ::close(st[0]);
}

// ---------------------------------------------------------------- in this process

void custom_handler(int) {}

// Saves the process's interrupt action, installs custom_handler, and puts the saved
// action back at the end.
struct SigintGuard {
  struct sigaction saved {};
  SigintGuard() {
    struct sigaction a {};
    a.sa_handler = custom_handler;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, &saved);
  }
  ~SigintGuard() { sigaction(SIGINT, &saved, nullptr); }
  static void (*current())(int) {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
  }
};

struct ModelFix {
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  ModelFix() {
    env = envtest::started_env(nullptr);
    QRXsetintparam(env, "OutputFlag", 0);
    EXPECT_EQ(QRXnewmodel(env, &m, "s", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  ~ModelFix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
};

TEST(Interrupt, InstalledUntilRestoredAndTheApplicationsHandlerComesBack) {
  SigintGuard guard;
  ModelFix f;
  EXPECT_EQ(QRXsetsignal(nullptr), QRX_ERROR_NULL_ARGUMENT);
  ASSERT_EQ(QRXsetsignal(f.m), 0);
  EXPECT_EQ(SigintGuard::current(), &signal_sigint_handler);
  ASSERT_EQ(QRXsetsignal(f.m), 0);  // twice before the restore
  signal_restore(f.m);
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
  signal_restore(f.m);  // the flag is clear now: nothing happens
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
  // The optimize call puts it back when it returns, whatever its result.
  ASSERT_EQ(QRXsetsignal(f.m), 0);
  QRXoptimize(f.m);
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
  EXPECT_EQ(f.m->SignalInstalled, 0);
  // Freeing a model that still owns the signal puts the handler back too.
  ASSERT_EQ(QRXsetsignal(f.m), 0);
  QRXfreemodel(f.m);
  f.m = nullptr;
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
}

TEST(Interrupt, NoSignalsLeavesTheProcessAlone) {
  SigintGuard guard;
  ModelFix f;
  ASSERT_EQ(QRXsetintparam(QRXgetenv(f.m), "QUOR_PAR_NOSIGNALS", 1), 0);
  ASSERT_EQ(QRXsetsignal(f.m), 0);
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
  EXPECT_EQ(f.m->SignalInstalled, 0);
  // Installed while allowed, a restore under QUOR_PAR_NOSIGNALS 1 does nothing.
  ASSERT_EQ(QRXsetintparam(QRXgetenv(f.m), "QUOR_PAR_NOSIGNALS", 0), 0);
  ASSERT_EQ(QRXsetsignal(f.m), 0);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(f.m), "QUOR_PAR_NOSIGNALS", 1), 0);
  signal_restore(f.m);
  EXPECT_EQ(SigintGuard::current(), &signal_sigint_handler);
  ASSERT_EQ(QRXsetintparam(QRXgetenv(f.m), "QUOR_PAR_NOSIGNALS", 0), 0);
  signal_restore(f.m);
  EXPECT_EQ(SigintGuard::current(), &custom_handler);
}

// ---------------------------------------------------------------- polling

struct Calls {
  struct Call {
    QRXmodel* model;
    int where;
  };
  std::vector<Call> calls;
  static int cb(QRXmodel* model, void*, int where, void* usr) {
    static_cast<Calls*>(usr)->calls.push_back({model, where});
    return 0;
  }
};

TEST(Polling, SubModelCallbacksReachTheParentsUserAsPollingWithoutAModel) {
  ModelFix parent;
  ModelFix other;
  Calls calls;
  SolverEnv* penv = QRXgetenv(parent.m);
  ASSERT_EQ(QRXsetcallbackfuncenv(penv, Calls::cb, &calls), 0);
  QRXmodel* sub = nullptr;
  ASSERT_EQ(QRXnewmodel(parent.env, &sub, "sub", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(poll_forward_to_submodel(parent.m, sub), 0);
  EXPECT_EQ(sub->Env->UserCallback, &poll_forward_trampoline);
  EXPECT_EQ(sub->Env->PollFunc, nullptr);
  // A MIPSOL call of the sub-model's solve arrives as POLLING, with no model; the
  // pause keeps the forwarded poll out of the 1 ms skip window of the installation.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  querycb_invoke(sub->Env, nullptr, 4);
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].model, nullptr);
  EXPECT_EQ(calls.calls[0].where, QRX_CB_POLLING);
  // A sub-model with a callback of its own, or one sharing the parent's environment,
  // is left alone.
  Calls own;
  ASSERT_EQ(QRXsetcallbackfuncenv(QRXgetenv(other.m), Calls::cb, &own), 0);
  ASSERT_EQ(poll_forward_to_submodel(parent.m, other.m), 0);
  EXPECT_EQ(QRXgetenv(other.m)->UserCallback, &Calls::cb);
  SolverModel sharing{};
  sharing.Env = penv;
  ASSERT_EQ(poll_forward_to_submodel(parent.m, &sharing), 0);
  EXPECT_EQ(penv->UserCallback, &Calls::cb);
  QRXfreemodel(sub);
}

TEST(Polling, CapturedSlotAndSearchGate) {
  ModelFix f;
  Calls calls;
  SolverEnv* env = QRXgetenv(f.m);
  poll_callback(env, nullptr);  // neither a callback nor a slot: nothing
  ASSERT_EQ(QRXsetcallbackfuncenv(env, Calls::cb, &calls), 0);
  poll_capture_parent(f.m);
  EXPECT_EQ(env->PollFunc, &Calls::cb);
  EXPECT_EQ(env->PollData, &calls);
  // With the callback itself gone, the armed slot is still polled.
  env->UserCallback = nullptr;
  poll_callback(env, nullptr);
  ASSERT_EQ(calls.calls.size(), 1u);
  EXPECT_EQ(calls.calls[0].where, QRX_CB_POLLING);
  PollGate further{nullptr, 0};
  PollGate record{nullptr, 1};
  poll_callback(env, &record);  // no further record
  record.next = &further;
  poll_callback(env, &record);  // its flag is 0
  EXPECT_EQ(calls.calls.size(), 1u);
  further.active = 1;
  poll_callback(env, &record);
  EXPECT_EQ(calls.calls.size(), 2u);
  // Without a callback the capture empties the slot.
  poll_capture_parent(f.m);
  EXPECT_EQ(env->PollFunc, nullptr);
}

// ---------------------------------------------------------------- topology

struct TopoCase {
  const char* what;
  const char* online;
  std::vector<const char*> siblings;  // per processor from 0; NULL: no file
  int capacity;
  int code;
  std::vector<int> table;
};

class Topology : public ::testing::TestWithParam<TopoCase> {};

TEST_P(Topology, CoreTableFromSiblingLists) {
  const TopoCase& c = GetParam();
  envtest::ScratchDir dir;
  const std::string root = dir.path("cpu") + "/";
  std::filesystem::create_directories(root);
  envtest::write_text(root + "online", c.online);
  for (std::size_t k = 0; k < c.siblings.size(); ++k) {
    if (!c.siblings[k]) continue;
    const std::string topo = root + "cpu" + std::to_string(k) + "/topology";
    std::filesystem::create_directories(topo);
    envtest::write_text(topo + "/thread_siblings_list", c.siblings[k]);
  }
  std::vector<int> table(16, 99);
  int cap = c.capacity;
  EXPECT_EQ(cputopology_read_at(root.c_str(), &cap, table.data()), c.code) << c.what;
  if (c.code == QRX_ERROR_INDEX_OUT_OF_RANGE) {
    EXPECT_EQ(cap, 0);
  }
  if (c.code != 0) return;
  ASSERT_EQ(cap, static_cast<int>(c.table.size())) << c.what;
  for (std::size_t k = 0; k < c.table.size(); ++k) EXPECT_EQ(table[k], c.table[k]) << c.what << " cpu " << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Topology,
    ::testing::Values(
        TopoCase{"two cores, two threads each", "0-3\n", {"0,2\n", "1,3\n", "0,2\n", "1,3\n"}, 16, 0, {0, 1, 0, 1}},
        TopoCase{"ranges", "0-3\n", {"0-1\n", "0-1\n", "2-3\n", "2-3\n"}, 16, 0, {0, 0, 2, 2}},
        TopoCase{"offline below the range", "2-3\n", {nullptr, nullptr, "2\n", "3\n"}, 16, 0, {-1, -1, 2, 3}},
        TopoCase{"chains close", "0-2\n", {"0\n", "0,1\n", "1,2\n"}, 16, 0, {0, 0, 0}},
        TopoCase{"one processor", "0\n", {"0\n"}, 16, 0, {0}},
        TopoCase{"table too small", "0-3\n", {"0\n", "1\n", "2\n", "3\n"}, 3, QRX_ERROR_INDEX_OUT_OF_RANGE, {}},
        TopoCase{"stray character", "0-3x\n", {}, 16, QRX_ERROR_FILE_READ, {}},
        TopoCase{"list as online", "0,2\n", {}, 16, QRX_ERROR_FILE_READ, {}},
        TopoCase{"missing siblings", "0-1\n", {"0\n"}, 16, QRX_ERROR_FILE_READ, {}},
        TopoCase{"four siblings", "0-3\n", {"0,1,2,3\n", "1\n", "2\n", "3\n"}, 16, QRX_ERROR_FILE_READ, {}},
        TopoCase{"beyond 1023", "0-1024\n", {}, 16, QRX_ERROR_FILE_READ, {}}));

TEST(TopologyFiles, MissingRootIsAReadError) {
  int cap = 4, table[4];
  EXPECT_EQ(cputopology_read_at("/nonexistent-quorix-topology/", &cap, table), QRX_ERROR_FILE_READ);
}

}  // namespace
