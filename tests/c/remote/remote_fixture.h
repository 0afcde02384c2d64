#pragma once
// Shared pieces of the remote transport tests: an environment with a captured log and
// a counted allocator holding one session, the loopback test server run as a child
// process (started and stopped by the test that uses it), environment variables set
// for one scope, and a run of this test program in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorix_c.h"
#include "remote/session.h"
#include "runtime/malloc.h"

extern char** environ;

namespace remotetest {

// Sets (or with NULL removes) an environment variable until the end of the scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// No proxy, no CGI marker: requests go straight to 127.0.0.1.
struct NoProxy {
  EnvVar a{"HTTP_PROXY", nullptr}, b{"http_proxy", nullptr}, c{"HTTPS_PROXY", nullptr}, d{"https_proxy", nullptr},
      e{"ALL_PROXY", nullptr}, f{"all_proxy", nullptr}, g{"REQUEST_METHOD", nullptr};
};

// A started environment whose log lines are captured, with its byte count on, and a
// session of it; everything is checked released at the end.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(env_, testlog::LogLines::callback, &log_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetdblparam(env_, "MemLimit", 1e6), 0);  // turns the byte count on
    ASSERT_EQ(QRXstartenv(env_), 0);
    bytes0_ = malloc_bytes_in_use(env_);
    ASSERT_EQ(session_create(env_, &s_), 0);
  }
  void TearDown() override {
    session_release(&s_);
    EXPECT_EQ(malloc_bytes_in_use(env_), bytes0_);
    QRXfreeenv(env_);
  }
  SolverEnv* env_ = nullptr;
  ClientSession* s_ = nullptr;
  testlog::LogLines log_;
  std::int64_t bytes0_ = 0;
  NoProxy no_proxy_;
};

inline std::string python() {
  const char* p = std::getenv("PYTHON");
  return p && p[0] ? p : "/usr/bin/python3";
}

// Runs argv with the given extra environment; stdin and stdout are pipes to us when
// the pointers are given, stderr is captured into out_err's pipe when given.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* to_child,
                   int* from_child, int* err_child) {
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (to_child) {
    if (pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  }
  if (from_child) {
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  }
  if (err_child) {
    if (pipe2(err, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  if (to_child) {
    close(in[0]);
    *to_child = in[1];
  }
  if (from_child) {
    close(out[1]);
    *from_child = out[0];
  }
  if (err_child) {
    close(err[1]);
    *err_child = err[0];
  }
  return pid;
}

// One line from fd, waiting at most seconds; "" on end or time-out.
inline std::string read_line(int fd, double seconds) {
  std::string line;
  char c;
  for (;;) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, static_cast<int>(seconds * 1000)) <= 0) return line;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// The loopback server of tests/c/remote/loopback_server.py, listening on 127.0.0.1.
class Loopback {
 public:
  explicit Loopback(bool tls) {
    std::vector<std::string> argv{python(), std::string(QRX_TEST_DATA_DIR) + "/../c/remote/loopback_server.py"};
    if (tls) argv.emplace_back("--tls");
    pid_ = spawn(argv, {}, &in_, &out_, nullptr);
    const std::string hello = read_line(out_, 30);
    const auto port = hello.find("\"port\": ");
    if (pid_ > 0 && port != std::string::npos) port_ = std::atoi(hello.c_str() + port + 8);
    const auto ca = hello.find("\"cafile\": \"");
    if (ca != std::string::npos) {
      const auto start = ca + 11;
      cafile_ = hello.substr(start, hello.find('"', start) - start);
    }
  }
  ~Loopback() {
    if (pid_ <= 0) return;
    send("{\"cmd\": \"stop\"}");
    close(in_);
    int status = 0;
    for (int k = 0; k < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++k) usleep(50000);
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    close(out_);
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int port() const { return port_; }
  const std::string& cafile() const { return cafile_; }
  std::string url(bool tls) const { return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  // Queues answers (a JSON array) for method, path and a query part.
  void script(const char* method, const std::string& path, const char* query, std::string answers) {
    for (char& c : answers)
      if (c == '\n') c = ' ';  // one command per line
    send("{\"cmd\": \"script\", \"method\": \"" + std::string(method) + "\", \"path\": \"" + path +
         "\", \"query\": \"" + query + "\", \"answers\": " + answers + "}");
    EXPECT_EQ(read_line(out_, 30), "{\"ok\": true}");
  }
  // Switches the echo-solve mode on, solving with the shared library at lib.
  void echo(const std::string& lib) {
    send("{\"cmd\": \"echo\", \"lib\": \"" + lib + "\"}");
    EXPECT_EQ(read_line(out_, 30), "{\"ok\": true}");
  }
  // Every request so far, decoded, as one JSON text.
  std::string log() {
    send("{\"cmd\": \"log\"}");
    return read_line(out_, 30);
  }

 private:
  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) ADD_FAILURE() << "server input closed";
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  std::string cafile_;
};

// Runs one test of this program in a child process with extra environment variables;
// its exit status and what it wrote on stdout and stderr.
struct ChildRun {
  int status = -1;
  std::string out, err;
};
inline ChildRun run_child(const std::string& filter, const std::vector<std::string>& env) {
  ChildRun r;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return r;
  self[n] = '\0';
  std::vector<std::string> e = env;
  e.emplace_back("QRX_REMOTE_CHILD=1");
  int out = -1, err = -1;
  const pid_t pid = spawn({self, "--gtest_filter=" + filter}, e, nullptr, &out, &err);
  if (pid <= 0) return r;
  // Both pipes are drained together, so a child that writes much to one never blocks.
  pollfd pf[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* dest[2] = {&r.out, &r.err};
  int open_pipes = 2;
  while (open_pipes > 0 && poll(pf, 2, 120000) > 0) {
    for (int k = 0; k < 2; ++k) {
      if (pf[k].fd < 0 || !(pf[k].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t got = read(pf[k].fd, buf, sizeof buf);
      if (got > 0) {
        dest[k]->append(buf, static_cast<std::size_t>(got));
      } else {
        pf[k].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(out);
  close(err);
  return r;
}

}  // namespace remotetest
