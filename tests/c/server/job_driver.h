#pragma once
// A job process run in-process: job_main on a thread over two socket pairs, driven
// from the other ends by a client-style session with the library's own stream writer
// and reader, as a node would pass a client's calls on. The job directory is a fresh
// temporary directory, removed at the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quorix_c.h"
#include "remote/rpc.h"
#include "remote/rpccall.h"
#include "remote/session.h"
#include "remote/socket.h"
#include "server/job.h"

namespace jobtest {

class JobDriver {
 public:
  explicit JobDriver(int threads_cap = 0) {
    char tmpl[] = "/tmp/qrxjobXXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    int calls[2], msgs[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, calls), 0);
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, msgs), 0);
    JobOptions o;
    o.call_fd = calls[1];
    o.msg_fd = msgs[1];
    o.job_dir = dir_.c_str();
    o.threads_cap = threads_cap;
    o.job_id = "test-job";
    thread_ = std::thread([this, o] { exit_ = job_main(o); });
    EXPECT_EQ(QRXemptyenv(&env_), 0);
    EXPECT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env_), 0);
    EXPECT_EQ(session_create(env_, &s_), 0);
    EXPECT_EQ(sock_adopt(env_, calls[0], &s_->sock), 0);
    fd_ = calls[0];
    msg_fd_ = msgs[0];
    // The message socket is drained all along, so the job never waits on it.
    drain_ = std::thread([this] {
      char tmp[4096];
      for (;;) {
        const ssize_t n = ::read(msg_fd_, tmp, sizeof tmp);
        if (n <= 0) return;
        std::lock_guard<std::mutex> hold(msg_mutex_);
        msgs_.append(tmp, static_cast<std::size_t>(n));
      }
    });
  }
  ~JobDriver() {
    finish();
    if (msg_fd_ >= 0) close(msg_fd_);
    QRXfreeenv(env_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  JobDriver(const JobDriver&) = delete;
  JobDriver& operator=(const JobDriver&) = delete;

  // Closes the client's end and waits for the job: its exit status.
  int finish() {
    session_release(&s_);
    if (thread_.joinable()) thread_.join();
    if (drain_.joinable()) drain_.join();
    return exit_;
  }

  // Sends a call without awaiting a reply.
  int send(int routine, const RpcArgList& a) { return rpc_send_call(s_, kRpcStream, routine, nullptr, &a); }
  // Awaits the next reply (expected count, negative: any).
  int await(int expected) { return rpc_await_reply(s_, kRpcStream, expected, -1); }
  int call(int routine, const RpcArgList& a, int expected) {
    if (int rc = send(routine, a); rc != 0) return rc;
    return await(expected);
  }
  // Bytes written as they are (records a client library would never make).
  void raw(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close_write() { shutdown(fd_, SHUT_WR); }
  // Every byte the job writes until it closes (at most seconds of waiting for each piece).
  std::string read_all(double seconds) {
    std::string out;
    char tmp[65536];
    for (;;) {
      pollfd pf{fd_, POLLIN, 0};
      if (poll(&pf, 1, static_cast<int>(seconds * 1000)) <= 0) break;
      const ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) break;
      out.append(tmp, static_cast<std::size_t>(n));
    }
    return out;
  }

  int routine() const { return s_->last_routine; }
  int count() const { return s_->reply_count; }
  int type(int k) const { return s_->reply_type[k]; }
  std::int64_t elems(int k) const { return s_->reply_elems[k]; }
  int i(int k) const {
    EXPECT_LT(k, s_->reply_count);
    EXPECT_EQ(s_->reply_type[k], kRpcInt) << "slot " << k;
    return k < s_->reply_count && s_->reply_data[k] ? *static_cast<const int*>(s_->reply_data[k]) : -999999;
  }
  double d(int k) const {
    EXPECT_EQ(s_->reply_type[k], kRpcDouble) << "slot " << k;
    return s_->reply_data[k] ? *static_cast<const double*>(s_->reply_data[k]) : -1e300;
  }
  const char* s(int k) const { return s_->reply_data[k] ? static_cast<const char*>(s_->reply_data[k]) : ""; }
  template <class T>
  std::vector<T> arr(int k) const {
    const auto* p = static_cast<const T*>(s_->reply_data[k]);
    return p ? std::vector<T>(p, p + s_->reply_elems[k]) : std::vector<T>{};
  }

  // The texts of the message socket so far ("MSG,..." and "JOB,..."), in order.
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> hold(msg_mutex_);
    std::vector<std::string> out;
    std::string buf = msgs_;
    for (;;) {
      const auto comma = buf.find(',');
      if (comma == std::string::npos) break;
      const std::size_t len = std::stoul(buf.substr(0, comma));
      if (buf.size() < comma + 1 + len) break;
      out.push_back(buf.substr(comma + 1, len));
      buf.erase(0, comma + 1 + len);
    }
    return out;
  }

  QRXenv* env() const { return env_; }
  ClientSession* session() const { return s_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::thread thread_;
  int exit_ = -1;
  QRXenv* env_ = nullptr;
  ClientSession* s_ = nullptr;
  int fd_ = -1;
  int msg_fd_ = -1;
  std::thread drain_;
  std::mutex msg_mutex_;
  std::string msgs_;
};

}  // namespace jobtest
