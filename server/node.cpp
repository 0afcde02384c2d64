// The node: heartbeat, claims, job processes and the worker routes.
//
// Each job has a reader thread on its call socket that cuts the job's output into whole
// replies (or, after a file-writing call, into the records of the file) and queues them;
// HTTP handlers write calls into the socket and take queued replies. A job process that
// dies leaves a final reply 10030 for its open job routine, a text for the error fetch,
// and 503 for everything after.
//
// A job routine's final reply stays after a collect took it, until the client's next
// call: a collect with no call since gets it again, since the relay that carried it may
// have been lost with a manager restart. The open job routine is also noted in the job's
// record, so the manager can answer it should this node be lost.
//
// Each session job gets its own cluster token at start (workers.h): its process receives
// it, with the manager's URL, on its message socket, and the job's record keeps only its
// digest. When a job's process ends, or the job is dropped, its worker jobs end too.
//
// A node whose heartbeat lapsed long enough for the manager to release its jobs finds
// itself fenced when it comes back: it ends every job process and then registers anew.
#include "node.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "auth.h"
#include "batchnode.h"
#include "http.h"
#include "jobproc.h"
#include "json.h"
#include "log.h"
#include "reaper.h"
#include "store.h"
#include "wire.h"
#include "workers.h"

namespace {

// Heartbeat period and the life of a node's entry without one.
constexpr int kHeartbeatMs = 1000;
constexpr int kNodeTtlSeconds = 5;
// How often a node with a free slot looks at the queue.
constexpr int kClaimPollMs = 50;
// A synchronous call is answered within this time, else 204 and the reply waits for a collect.
constexpr double kSyncHoldSeconds = 25.0;
// A collect waits this long for a reply while a job routine runs (the client polls), else longer.
constexpr double kCollectJobHold = 0.5;
constexpr double kCollectIdleHold = 25.0;
// A job spec's keep-alive time-out is at least this (the client's own least ServerTimeout):
// a smaller one would end a job between two requests of a live client.
constexpr double kKeepAliveLeast = 1.0;
// Added to the time-out before a silent client's job is dropped: a keep-alive sent on
// time may still be on its way or waiting for a busy listener.
constexpr double kKeepAliveGrace = 2.0;
// How often a node makes sure each of its jobs still has its record (a kill or the
// manager's sweep may have removed it).
constexpr double kRecordCheckSeconds = 1.0;
// A failed start stays on record this long for the client's queue poll.
constexpr int kFailedRecordSeconds = 60;
// Life of a node's note of its last claim, which answers a claim request sent again.
constexpr int kClaimNoteSeconds = 24 * 3600;
// Wait between tries to release what an earlier run of the node held.
constexpr int kReleaseRetryMs = 250;
// How long the reason a session was ended stays for its client's next request.
constexpr int kEndedNoteSeconds = 600;
// Default keep-alive time-out of a job spec without one.
constexpr int kDefaultKeepAlive = 60;
// Final status of a job routine whose process died, and the text of the error fetch.
constexpr int kJobDiedStatus = 10030;
constexpr const char* kJobDiedText = "Job process ended unexpectedly";
// Error-text routine and the routine that ends a session.
constexpr int kRoutineErrorText = 15;
constexpr int kRoutineEnvFree = 2;
constexpr int kRoutineWriteFile = 10;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

struct NodeJob {
  std::string id;
  std::string attempt;  // the claim's attempt: fences every change the node makes to the record
  std::string dir;
  std::string token_digest;  // of the job's cluster token, recorded when it starts running
  pid_t pid = -1;
  int call_fd = -1;
  int msg_fd = -1;
  double keepalive = kDefaultKeepAlive;
  double idle = -1;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> replies;  // whole replies, as the client reads them
  bool dead = false;                // the call stream ended
  std::string final_kept;           // the last final reply, until the client's next call
  // Replies a collect handed out, numbered, kept until the client acknowledges them (a
  // later collect names that number) or makes its next call: a relay cut off mid-reply
  // then costs the client nothing, since its next collect gets the same replies again.
  std::string unacked;
  long long unacked_seq = 0;
  long long reply_seq = 0;          // number of the last collect that handed out replies
  bool open_noted = false;          // the record names an open job routine
  bool ended = false;               // the client ended the session (routine 2)
  std::atomic<bool> exited{false};  // the process was reaped (reaper and drop race)
  int open_job = 0;                 // routine id of the running job routine, 0 none
  bool expect_file = false;         // the next status-0 reply of routine 10 starts a file
  bool file_mode = false;           // the reader takes file records
  bool file_done = false;
  std::string file;                 // the file's records, end mark included
  double last_contact = 0;
  double last_call = 0;
  double last_record_check = 0;  // claim thread only
  int active = 0;                   // requests of this job in progress

  std::mutex write_mu;  // one call at a time into the socket; guards call_fd once running
  std::thread reader, msg_reader;
};

class Node {
 public:
  explicit Node(const ServerOptions& o) : o_(o) {}
  int run();

 private:
  HttpResponse handle(HttpRequest& req);
  bool admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal);
  HttpResponse worker_put(const std::shared_ptr<NodeJob>& job, HttpRequest& req);
  HttpResponse worker_get(const std::shared_ptr<NodeJob>& job, HttpRequest& req);
  // One heartbeat; with lift_fence the fenced node's return (see kHeartbeatScript).
  Reply heartbeat(bool lift_fence);
  void heartbeat_loop();
  void claim_loop();
  void reap();
  bool spawn(const std::string& id, const std::string& attempt, std::shared_ptr<NodeJob>* out);
  bool record_is_ours(const NodeJob& job);
  void read_calls(std::shared_ptr<NodeJob> job);
  void read_messages(std::shared_ptr<NodeJob> job);
  void drop_job(const std::shared_ptr<NodeJob>& job, const char* why);
  void drop_all(const char* why);
  // A parent whose workers could not be ended (the store did not answer): tried again on
  // every reap until the store answers.
  void workers_retry_later(const std::string& id, const std::string& attempt);
  // Removes a dropped job's record, noting why its session ended; false when the store
  // did not answer (the release is then tried again on every reap: a store that was
  // away, or could not write, must not keep the record of a job that is gone).
  bool release_record(const std::string& id, const std::string& attempt, const std::string& why);
  void workers_retry();
  // Notes in the job's record which job routine is open (0: none), for the manager.
  void note_open(const NodeJob& job, int routine);
  int running_processes();
  std::shared_ptr<NodeJob> find(const std::string& id);

  const ServerOptions& o_;
  std::string id_;
  std::string url_;
  std::string token_;
  std::string self_exe_;
  HttpServer http_;
  std::mutex jobs_mu_;
  std::map<std::string, std::shared_ptr<NodeJob>> jobs_;
  std::mutex workers_mu_;
  std::set<std::pair<std::string, std::string>> workers_pending_;  // (job id, attempt)
  std::set<std::tuple<std::string, std::string, std::string>> releases_pending_;  // (job id, attempt, why)
  // The manager's certificate as an absolute path: job processes run in their own folders.
  std::string manager_cafile_;
  // Set while a fenced node ends its jobs: it claims nothing then.
  std::atomic<bool> fenced_{false};
  // Set by the first heartbeat that went through: a node claims only once it is
  // registered, or the manager would take the holder of the claim for lost.
  std::atomic<bool> registered_{false};
};

std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

std::shared_ptr<NodeJob> Node::find(const std::string& id) {
  std::lock_guard<std::mutex> g(jobs_mu_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

int Node::running_processes() {
  std::lock_guard<std::mutex> g(jobs_mu_);
  int n = 0;
  for (auto& [id, j] : jobs_)
    if (!j->exited) ++n;
  return n + batch_node_running();
}

// One heartbeat: the node's entry with its time to live, and its name among the
// registered nodes; refused (0) while the node stands fenced. With ARGV[6] 1 a fenced node
// that has ended its job processes lifts its fence and registers in the same step, so no
// claim can fall between the two.
const char* kHeartbeatScript = R"LUA(
if ARGV[6] == '1' then redis.call('DEL', KEYS[2])
elseif redis.call('EXISTS', KEYS[2]) == 1 then return 0 end
redis.call('HSET', KEYS[1], 'url', ARGV[2], 'slots', ARGV[3], 'free', ARGV[4])
redis.call('EXPIRE', KEYS[1], ARGV[5])
redis.call('SADD', KEYS[3], ARGV[1])
return 1
)LUA";

Reply Node::heartbeat(bool lift_fence) {
  int free_slots = o_.slots - running_processes();
  return store_cmd({"EVAL", kHeartbeatScript, "3", "qrx:node:" + id_, "qrx:fence:" + id_, "qrx:nodes", id_, url_,
                    std::to_string(o_.slots), std::to_string(free_slots), std::to_string(kNodeTtlSeconds),
                    lift_fence ? "1" : "0"});
}

void Node::heartbeat_loop() {
  while (!g_stop) {
    Reply r = heartbeat(false);
    if (r.ok() && r.get()->type == REDIS_REPLY_INTEGER && r.integer() == 0) {
      // The manager took this node for lost and released its jobs: none of its processes
      // may serve anyone now. End them all, then lift the fence and register anew; claims
      // wait until both are done.
      fenced_ = true;
      registered_ = false;
      srv_log("node %s was declared lost: ending its job processes", id_.c_str());
      drop_all("the node was declared lost");
      while (!g_stop) {
        Reply lift = heartbeat(true);
        if (lift.ok() && lift.integer() == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kClaimPollMs));
      }
      if (g_stop) break;
      srv_log("node %s registers anew", id_.c_str());
      registered_ = true;
      fenced_ = false;
    } else if (r.ok() && r.get()->type == REDIS_REPLY_INTEGER && r.integer() == 1) {
      registered_ = true;
    }
    for (int i = 0; i < kHeartbeatMs / 50 && !g_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Takes the first queued job: its id and the attempt that fences later state changes.
// Only a registered node (live entry, no fence) claims. The claim is noted under the
// request's token (ARGV[3]): a request whose answer was lost is sent again with the same
// token and gets the same job back, so no claim is left without its holder knowing.
const char* kClaimScript = R"LUA(
local note = redis.call('HMGET', KEYS[4], 'token', 'id', 'attempt')
if note[1] == ARGV[3] then return {note[2], note[3]} end
if redis.call('EXISTS', KEYS[2]) == 1 then return nil end
if redis.call('EXISTS', KEYS[3]) == 0 then return nil end
local id = redis.call('ZRANGE', KEYS[1], 0, 0)[1]
if not id then return nil end
redis.call('ZREM', KEYS[1], id)
local key = ARGV[2] .. id
if redis.call('EXISTS', key) == 0 then return nil end
local attempt = redis.call('HINCRBY', key, 'attempt', 1)
redis.call('HSET', key, 'state', 'claimed', 'node', ARGV[1])
redis.call('HSET', KEYS[4], 'token', ARGV[3], 'id', id, 'attempt', tostring(attempt))
redis.call('EXPIRE', KEYS[4], ARGV[4])
return {id, tostring(attempt)}
)LUA";

// Moves a claimed job on (running or failed) only while the claim is still ours: same
// attempt, same node, still claimed (a killed job has no record left to move). A running
// job's record gets the digest of its cluster token (ARGV[5]).
const char* kFenceScript = R"LUA(
if redis.call('HGET', KEYS[1], 'attempt') ~= ARGV[1] then return 0 end
if redis.call('HGET', KEYS[1], 'node') ~= ARGV[2] then return 0 end
if redis.call('HGET', KEYS[1], 'state') ~= 'claimed' then return 0 end
redis.call('HSET', KEYS[1], 'state', ARGV[3])
if ARGV[3] == 'failed' then
  redis.call('EXPIRE', KEYS[1], ARGV[4])
  -- A worker that never started leaves its parent's list (ARGV[6]: the job id).
  local parent = redis.call('HGET', KEYS[1], 'parent')
  if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[6]) end
end
if ARGV[3] == 'running' and ARGV[5] ~= '' then redis.call('HSET', KEYS[1], 'ctok', ARGV[5]) end
return 1
)LUA";

// Removes a job's record only while it is still this node's attempt: a node that lost
// the job (a failed fence, a lapsed heartbeat) must not remove the record of its next
// holder, nor the record the manager answers a lost job's client from. A worker job
// leaves its parent's list (ARGV[3]: the job id).
const char* kDropScript = R"LUA(
if redis.call('HGET', KEYS[1], 'attempt') ~= ARGV[1] then return 0 end
if redis.call('HGET', KEYS[1], 'node') ~= ARGV[2] then return 0 end
if redis.call('HGET', KEYS[1], 'state') == 'lost' then return 0 end
local parent = redis.call('HGET', KEYS[1], 'parent')
redis.call('DEL', KEYS[1])
if parent then redis.call('SREM', 'qrx:workers:' .. parent, ARGV[3]) end
return 1
)LUA";

// Notes the open job routine in a running job's record of this attempt.
const char* kOpenScript = R"LUA(
if redis.call('HGET', KEYS[1], 'attempt') ~= ARGV[1] then return 0 end
if redis.call('HGET', KEYS[1], 'state') ~= 'running' then return 0 end
redis.call('HSET', KEYS[1], 'open', ARGV[2])
return 1
)LUA";

void Node::claim_loop() {
  // Claim tokens: unique to this run of the node, so a restart under the same id never
  // meets an old run's note.
  const std::string token_base = auth_random_hex(8) + ":";
  unsigned long long claims = 0;
  std::string token = token_base + "0";
  while (!g_stop) {
    reap();
    if (!registered_ || fenced_ || running_processes() >= o_.slots) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kClaimPollMs));
      continue;
    }
    Reply r = store_cmd({"EVAL", kClaimScript, "4", "qrx:queue", "qrx:fence:" + id_, "qrx:node:" + id_,
                         "qrx:claim:" + id_, id_, "qrx:job:", token, std::to_string(kClaimNoteSeconds)});
    // No answer: the claim may have been made, so the same token asks again. Any answer
    // (a job, none, an error) closes the request.
    if (r.get()) token = token_base + std::to_string(++claims);
    if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kClaimPollMs));
      continue;
    }
    std::string job_id(r.get()->element[0]->str, r.get()->element[0]->len);
    std::string attempt(r.get()->element[1]->str, r.get()->element[1]->len);
    if (batch_node_take(job_id, attempt, g_stop)) continue;
    std::shared_ptr<NodeJob> job;
    bool ok = spawn(job_id, attempt, &job);
    Reply f = store_cmd({"EVAL", kFenceScript, "1", "qrx:job:" + job_id, attempt, id_, ok ? "running" : "failed",
                         std::to_string(kFailedRecordSeconds), ok ? job->token_digest : "", job_id});
    if (ok && f.integer() != 1) {
      // The job was killed or taken over meanwhile.
      drop_job(job, "claim no longer valid");
    } else if (ok) {
      srv_log("job %s started (process %d)", job_id.c_str(), static_cast<int>(job->pid));
    } else {
      srv_log("job %s could not be started", job_id.c_str());
    }
  }
}

bool Node::spawn(const std::string& id, const std::string& attempt, std::shared_ptr<NodeJob>* out) {
  auto job = std::make_shared<NodeJob>();
  job->id = id;
  job->attempt = attempt;
  auto spec = store_hgetall("qrx:job:" + id);
  if (spec.count("keepAliveTimeout")) job->keepalive = std::atof(spec["keepAliveTimeout"].c_str());
  if (spec.count("idleTimeout")) job->idle = std::atof(spec["idleTimeout"].c_str());
  // One directory per attempt: nodes may share a data directory, and a node that lost the
  // job removes its own attempt's directory, never the one of the job's next holder.
  job->dir = o_.data_dir + "/jobs/" + id + "." + attempt;
  std::error_code ec;
  std::filesystem::create_directories(o_.data_dir + "/jobs", ec);
  ::chmod((o_.data_dir + "/jobs").c_str(), 0700);
  if (::mkdir(job->dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  ::chmod(job->dir.c_str(), 0700);
  int cs[2], ms[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, cs) != 0) return false;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ms) != 0) {
    ::close(cs[0]);
    ::close(cs[1]);
    return false;
  }
  // Everything the child needs is made before fork: after it, only async-signal-safe calls.
  std::string threads = std::to_string(o_.threads_per_job);
  std::vector<std::string> args = {"quorix_server", "--role",    "job",         "--call-fd", "3", "--msg-fd",
                                   "4",             "--job-dir", job->dir,      "--job-id",  id,  "--threads-per-job",
                                   threads};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The job gets a bare environment: nothing of the node's (no secret can pass that way).
  std::string path_env = "PATH=/usr/bin:/bin";
  std::string home_env = "HOME=" + job->dir;
  char* envp[] = {path_env.data(), home_env.data(), nullptr};
  std::string out_file = job->dir + "/job.out";
  rlim_t mem = o_.job_memory_mb > 0 ? static_cast<rlim_t>(o_.job_memory_mb) << 20 : RLIM_INFINITY;
  // Highest descriptor the node may hold, for closing them all should close_range be missing.
  long open_max = ::sysconf(_SC_OPEN_MAX);
  int fd_limit = open_max > 0 && open_max < (1L << 24) ? static_cast<int>(open_max) : (1 << 20);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {cs[0], cs[1], ms[0], ms[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    job_child_confine(parent, mem);
    if (::chdir(job->dir.c_str()) != 0) ::_exit(127);
    // The sockets move above 4 first: either may sit on 0-4 (a node started with a closed
    // standard descriptor), where the dup2 calls below would overwrite it.
    int call_fd = ::fcntl(cs[1], F_DUPFD_CLOEXEC, 5);
    int msg_fd = ::fcntl(ms[1], F_DUPFD_CLOEXEC, 5);
    int outfd = ::fcntl(::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), F_DUPFD_CLOEXEC, 5);
    int nullfd = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD_CLOEXEC, 5);
    if (call_fd < 0 || msg_fd < 0 || outfd < 0 || nullfd < 0) ::_exit(127);
    if (::dup2(nullfd, 0) != 0 || ::dup2(outfd, 1) != 1 || ::dup2(outfd, 2) != 2 || ::dup2(call_fd, 3) != 3 ||
        ::dup2(msg_fd, 4) != 4)
      ::_exit(127);
    for (int fd = 0; fd <= 4; ++fd)
      if (::fcntl(fd, F_SETFD, 0) != 0) ::_exit(127);
    // Nothing else of the node passes into the job, whatever the descriptor's number.
    if (::close_range(5, ~0U, 0) != 0)
      for (int fd = 5; fd < fd_limit; ++fd) ::close(fd);
    ::execve(self_exe_.c_str(), argv.data(), envp);
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  ::close(cs[1]);
  ::close(ms[1]);
  job->pid = pid;
  job->call_fd = cs[0];
  job->msg_fd = ms[0];
  {
    // The process reads its credentials before it serves; the token stays nowhere else.
    JobWorkerCredentials cred{o_.manager_url, workers_new_token(), manager_cafile_};
    job->token_digest = auth_digest(cred.password);
    std::string text = job_credentials_text(cred);
    bool sent = write_all(job->msg_fd, text.data(), text.size());
    sodium_memzero(text.data(), text.size());
    sodium_memzero(cred.password.data(), cred.password.size());
    if (!sent) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(cs[0]);
      ::close(ms[0]);
      std::error_code rm;
      std::filesystem::remove_all(job->dir, rm);
      return false;
    }
  }
  job->last_contact = job->last_call = now_seconds();
  {
    std::lock_guard<std::mutex> g(jobs_mu_);
    jobs_[id] = job;
  }
  job->reader = std::thread(&Node::read_calls, this, job);
  job->msg_reader = std::thread(&Node::read_messages, this, job);
  *out = job;
  return true;
}

void Node::read_calls(std::shared_ptr<NodeJob> job) {
  StreamReader in(job->call_fd);
  while (true) {
    bool file_mode;
    {
      std::lock_guard<std::mutex> g(job->mu);
      file_mode = job->file_mode;
    }
    if (file_mode) {
      WireRecord rec;
      if (!in.read_record(&rec)) break;
      std::lock_guard<std::mutex> g(job->mu);
      job->file += rec.bytes;
      // The end mark of a file: one NUL byte.
      if (rec.type == 6 && rec.count == 1 && rec.length == 13 && rec.bytes.back() == '\0') {
        job->file_mode = false;
        job->file_done = true;
      }
      job->cv.notify_all();
      continue;
    }
    std::string reply;
    int routine = 0, nargs = 0;
    if (!in.read_reply(&reply, &routine, &nargs)) break;
    std::lock_guard<std::mutex> g(job->mu);
    if (routine == kRoutineWriteFile && job->expect_file) {
      job->expect_file = false;
      if (wire_reply_status(reply, nargs) == 0) {
        job->file_mode = true;
        job->file.clear();
        job->file_done = false;
      }
    }
    if (routine == job->open_job) {
      job->open_job = 0;
      job->final_kept = reply;
    }
    job->replies.push_back(std::move(reply));
    job->cv.notify_all();
  }
  std::lock_guard<std::mutex> g(job->mu);
  job->dead = true;
  if (!job->ended) {
    srv_log("job %s: job process ended unexpectedly", job->id.c_str());
    if (job->open_job != 0) {
      job->final_kept = wire_reply_int(job->open_job, kJobDiedStatus);
      job->replies.push_back(job->final_kept);
    }
    job->open_job = 0;
  }
  job->file_mode = false;
  job->cv.notify_all();
}

void Node::read_messages(std::shared_ptr<NodeJob> job) {
  std::string text;
  while (wire_read_counted(job->msg_fd, &text)) {
    // "JOB,begin" and "JOB,end" are not ordered with the replies on the call socket (a
    // fast job's begin can come after its final reply): whether a job routine is open
    // follows the call socket alone, set when its call is written and cleared by its
    // final reply.
    // Log lines of the environment stay in the job's own directory (job.out); they may
    // name the client's files and models, so the node does not copy them.
  }
}

void Node::drop_job(const std::shared_ptr<NodeJob>& job, const char* why) {
  {
    std::lock_guard<std::mutex> g(jobs_mu_);
    auto it = jobs_.find(job->id);
    if (it == jobs_.end() || it->second != job) return;
    jobs_.erase(it);
  }
  srv_log("job %s ended: %s", job->id.c_str(), why);
  // Dead first: a request past this point takes no new path into the socket.
  {
    std::lock_guard<std::mutex> g(job->mu);
    job->dead = true;
    job->cv.notify_all();
  }
  if (job->pid > 0 && !job->exited) {
    ::kill(-job->pid, SIGKILL);
    ::kill(job->pid, SIGKILL);
  }
  ::shutdown(job->call_fd, SHUT_RDWR);
  ::shutdown(job->msg_fd, SHUT_RDWR);
  if (job->reader.joinable()) job->reader.join();
  if (job->msg_reader.joinable()) job->msg_reader.join();
  if (job->pid > 0 && !job->exited) {
    ::waitpid(job->pid, nullptr, 0);
    job->exited = true;
  }
  // A writer that passed the dead check before it was set holds or waits for write_mu:
  // it finds the descriptor gone instead of writing into a number reused by another job.
  {
    std::lock_guard<std::mutex> w(job->write_mu);
    ::close(job->call_fd);
    job->call_fd = -1;
  }
  ::close(job->msg_fd);
  job->msg_fd = -1;
  {
    std::lock_guard<std::mutex> g(job->mu);
    job->cv.notify_all();
  }
  std::error_code ec;
  std::filesystem::remove_all(job->dir, ec);
  if (!release_record(job->id, job->attempt, why)) {
    std::lock_guard<std::mutex> g(workers_mu_);
    releases_pending_.insert({job->id, job->attempt, why});
  }
  if (workers_end(job->id, job->attempt) < 0) workers_retry_later(job->id, job->attempt);
}

bool Node::release_record(const std::string& id, const std::string& attempt, const std::string& why) {
  // A session ended for its client's silence (or by a kill) says so to the client's next
  // request, instead of leaving it a bare "not found".
  if (why != "no longer in use" &&
      !store_cmd({"SET", "qrx:ended:" + id, why, "EX", std::to_string(kEndedNoteSeconds)}).ok())
    return false;
  return store_cmd({"EVAL", kDropScript, "1", "qrx:job:" + id, attempt, id_, id}).ok();
}

void Node::workers_retry_later(const std::string& id, const std::string& attempt) {
  std::lock_guard<std::mutex> g(workers_mu_);
  workers_pending_.insert({id, attempt});
}

void Node::workers_retry() {
  std::set<std::pair<std::string, std::string>> pending;
  std::set<std::tuple<std::string, std::string, std::string>> releases;
  {
    std::lock_guard<std::mutex> g(workers_mu_);
    pending.swap(workers_pending_);
    releases.swap(releases_pending_);
  }
  for (auto& [id, attempt, why] : releases) {
    if (!release_record(id, attempt, why)) {
      std::lock_guard<std::mutex> g(workers_mu_);
      releases_pending_.insert({id, attempt, why});
    }
  }
  for (auto& [id, attempt] : pending)
    if (workers_end(id, attempt) < 0) workers_retry_later(id, attempt);
}

void Node::drop_all(const char* why) {
  std::vector<std::shared_ptr<NodeJob>> all;
  {
    std::lock_guard<std::mutex> g(jobs_mu_);
    for (auto& [id, j] : jobs_) all.push_back(j);
  }
  for (auto& j : all) drop_job(j, why);
}

void Node::note_open(const NodeJob& job, int routine) {
  store_cmd({"EVAL", kOpenScript, "1", "qrx:job:" + job.id, job.attempt, std::to_string(routine)});
}

bool Node::record_is_ours(const NodeJob& job) {
  Reply r = store_cmd({"HMGET", "qrx:job:" + job.id, "attempt", "node", "state"});
  // Only a clear answer ends a job: a store that is briefly unreachable does not.
  if (!r.ok() || r.get()->type != REDIS_REPLY_ARRAY || r.get()->elements != 3) return true;
  redisReply* a = r.get()->element[0];
  redisReply* n = r.get()->element[1];
  redisReply* st = r.get()->element[2];
  if (a->type != REDIS_REPLY_STRING || n->type != REDIS_REPLY_STRING) return false;
  // A job the manager marked lost has no client left here.
  if (st->type == REDIS_REPLY_STRING && std::string(st->str, st->len) == "lost") return false;
  return std::string(a->str, a->len) == job.attempt && std::string(n->str, n->len) == id_;
}

void Node::reap() {
  // Workers a store outage kept from ending with their parent end now.
  workers_retry();
  std::vector<std::shared_ptr<NodeJob>> all;
  {
    std::lock_guard<std::mutex> g(jobs_mu_);
    for (auto& [id, j] : jobs_) all.push_back(j);
  }
  double now = now_seconds();
  for (auto& j : all) {
    if (!j->exited) {
      int status = 0;
      if (::waitpid(j->pid, &status, WNOHANG) == j->pid) {
        j->exited = true;
        // The process group may hold children of the job; none outlives it.
        ::kill(-j->pid, SIGKILL);
        // Its token goes with it, and so do the workers it started.
        if (!workers_parent_exited(j->id, j->attempt)) workers_retry_later(j->id, j->attempt);
      }
    }
    if (now - j->last_record_check >= kRecordCheckSeconds) {
      j->last_record_check = now;
      // Killed, or taken from a node thought lost: the process has no client left.
      if (!record_is_ours(*j)) {
        drop_job(j, "its record was removed");
        continue;
      }
    }
    std::string why;
    {
      std::lock_guard<std::mutex> g(j->mu);
      if (j->active > 0) continue;
      // The client sends keep-alives at least twice per time-out it asked for.
      double limit = std::min(std::max(j->keepalive, kKeepAliveLeast), static_cast<double>(kKeepAliveMostSeconds)) +
                     kKeepAliveGrace;
      char text[96];
      if (now - j->last_contact > limit) {
        std::snprintf(text, sizeof text, "no contact from its client for %.0f s", limit);
        why = text;
      } else if (j->idle > 0 && now - j->last_call > j->idle) {
        std::snprintf(text, sizeof text, "idle for more than %.0f s", j->idle);
        why = text;
      } else if (j->ended && j->exited && j->replies.empty()) {
        why = "no longer in use";
      }
    }
    if (!why.empty()) drop_job(j, why.c_str());
  }
}

HttpResponse Node::worker_put(const std::shared_ptr<NodeJob>& job, HttpRequest& req) {
  WireCall call;
  std::string error;
  if (!wire_call_to_stream(reinterpret_cast<const unsigned char*>(req.body.data()), req.body.size(), &call, &error))
    return http_error(400, error);
  bool sync = req.query.count("sync") && req.query["sync"] == "true";
  const bool wait_request = node_is_wait_request(call.routine);
  std::unique_lock<std::mutex> lk(job->mu);
  job->last_call = now_seconds();
  // The client moved on: it has the last final reply, and every reply handed out.
  if (!wait_request) {
    job->final_kept.clear();
    job->unacked.clear();
  }
  if (job->dead) {
    if (job->ended) return sync ? http_error(410, "Session ended") : HttpResponse{};
    // The error fetch still learns why; nothing else can be served.
    if (call.routine == kRoutineErrorText) {
      std::string r = wire_reply_text(kRoutineErrorText, kJobDiedText);
      if (sync) {
        HttpResponse resp;
        resp.body = r;
        resp.content_type = "application/octet-stream";
        return resp;
      }
      job->replies.push_back(r);
      return HttpResponse{};
    }
    // A request the client's job wait sends on its own (terminate, lazy rows, ...) has no
    // reply: taking it lets the wait go on to the final reply that tells what happened.
    if (!sync && wait_request) return HttpResponse{};
    return http_error(503, kJobDiedText);
  }
  if (call.routine == kRoutineEnvFree) job->ended = true;
  if (call.routine == kRoutineWriteFile) job->expect_file = true;
  int note = -1;
  if (!sync && node_is_job_routine(call.routine)) {
    job->open_job = call.routine;
    job->open_noted = true;
    note = call.routine;
  } else if (job->open_noted && job->open_job == 0 && !wait_request) {
    job->open_noted = false;
    note = 0;
  }
  lk.unlock();
  // Noted before the call goes in: should this node be lost from here on, the manager
  // knows which routine to give the final reply.
  if (note >= 0) note_open(*job, note);
  bool sent = false;
  {
    std::lock_guard<std::mutex> w(job->write_mu);
    if (job->call_fd >= 0) sent = write_all(job->call_fd, call.stream.data(), call.stream.size());
  }
  lk.lock();
  if (!sent && !job->dead) job->cv.wait_for(lk, std::chrono::seconds(1), [&] { return job->dead; });
  HttpResponse resp;
  resp.content_type = "application/octet-stream";
  if (!sync) {
    if (!sent && !job->ended && !node_is_wait_request(call.routine)) return http_error(503, kJobDiedText);
    return resp;
  }
  double until = now_seconds() + std::min(kSyncHoldSeconds, o_.sync_hold_ms / 1000.0);
  while (job->replies.empty() && !job->dead && now_seconds() < until)
    job->cv.wait_for(lk, std::chrono::milliseconds(200));
  if (!job->replies.empty()) {
    resp.body = std::move(job->replies.front());
    job->replies.pop_front();
    return resp;
  }
  if (job->dead && !job->ended) {
    if (call.routine == kRoutineErrorText) {
      resp.body = wire_reply_text(kRoutineErrorText, kJobDiedText);
      return resp;
    }
    return http_error(503, kJobDiedText);
  }
  if (job->dead) return http_error(410, "Session ended");
  resp.status = 204;
  return resp;
}

HttpResponse Node::worker_get(const std::shared_ptr<NodeJob>& job, HttpRequest& req) {
  HttpResponse resp;
  resp.content_type = "application/octet-stream";
  std::unique_lock<std::mutex> lk(job->mu);
  if (req.query.count("stream")) {
    // The file of the last write: held until its end mark arrived, while one is on its way
    // and its records keep coming (a sync hold without one ends the wait); with none
    // expected the request ends at once.
    double until = now_seconds() + kSyncHoldSeconds;
    std::size_t seen = job->file.size();
    while (!job->file_done && !job->dead && !g_stop && (job->expect_file || job->file_mode)) {
      double left = until - now_seconds();
      if (left <= 0) break;
      job->cv.wait_for(lk, std::chrono::duration<double>(std::min(left, 0.5)));
      job->last_contact = now_seconds();
      if (job->file.size() != seen) {
        seen = job->file.size();
        until = now_seconds() + kSyncHoldSeconds;
      }
    }
    if (!job->file_done && job->dead && !job->ended) return http_error(503, kJobDiedText);
    // An empty answer would leave the client an empty file taken for a whole one.
    if (!job->file_done && (job->expect_file || job->file_mode))
      return http_error(504, "The file did not arrive in time");
    if (!job->file_done) {
      resp.status = 204;
      return resp;
    }
    resp.body = std::move(job->file);
    job->file.clear();
    job->file_done = false;
    return resp;
  }
  if (!req.query.count("all")) return http_error(400, "Unknown worker request");
  // A client that numbers what it received: the replies of a collect it did not get whole
  // go again, under the same number; once it names that number they are gone.
  const std::string ack_text = req.header("x-quorix-reply-ack");
  const bool acks = !ack_text.empty();
  if (acks) {
    const long long ack = std::strtoll(ack_text.c_str(), nullptr, 10);
    if (!job->unacked.empty() && ack < job->unacked_seq) {
      resp.body = job->unacked;
      resp.headers.push_back({"X-Quorix-Reply-Seq", std::to_string(job->unacked_seq)});
      return resp;
    }
    job->unacked.clear();
  } else if (job->replies.empty() && job->open_job == 0 && !job->final_kept.empty()) {
    // No call since the final reply went out: its relay may have been lost, so it goes again.
    resp.body = job->final_kept;
    return resp;
  }
  double hold = job->open_job != 0 ? kCollectJobHold : kCollectIdleHold;
  double until = now_seconds() + hold;
  while (job->replies.empty() && !job->dead && !g_stop) {
    double left = until - now_seconds();
    if (left <= 0) break;
    job->cv.wait_for(lk, std::chrono::duration<double>(std::min(left, 0.2)));
    // A job routine that begins during a long hold shortens it.
    if (job->open_job != 0) until = std::min(until, now_seconds() + kCollectJobHold);
  }
  if (!job->replies.empty()) {
    for (auto& r : job->replies) resp.body += r;
    job->replies.clear();
    if (acks) {
      job->unacked = resp.body;
      job->unacked_seq = ++job->reply_seq;
      resp.headers.push_back({"X-Quorix-Reply-Seq", std::to_string(job->unacked_seq)});
    }
    return resp;
  }
  if (job->dead && !job->ended) return http_error(503, kJobDiedText);
  resp.status = 204;
  return resp;
}

bool Node::admit(HttpRequest& req, std::uint64_t* limit, HttpResponse* refusal) {
  // Only the manager holds the cluster token: nobody else gets a body read at all.
  if (!auth_equal(req.header("x-quorix-cluster-token"), token_)) {
    *refusal = http_error(401, "Authentication failed");
    return false;
  }
  *limit = req.method == "PUT" ? kWireMaxPayload + 4096 : kJsonMaxBytes;
  return true;
}

HttpResponse Node::handle(HttpRequest& req) {
  if (!auth_equal(req.header("x-quorix-cluster-token"), token_)) return http_error(401, "Authentication failed");
  // Routes: /api/v1/jobs/<id>/{worker,keepalive,queue} and DELETE /api/v1/jobs/<id>.
  const std::string prefix = "/api/v1/jobs/";
  if (req.path.rfind(prefix, 0) != 0) return http_error(404, "Not found");
  std::string rest = req.path.substr(prefix.size());
  auto slash = rest.find('/');
  std::string id = rest.substr(0, slash);
  std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
  auto job = find(id);
  if (!job) return http_error(404, "Job " + quote_id(id) + " not found");
  if (req.method == "DELETE" && what.empty()) {
    drop_job(job, "killed");
    return http_json(200, "{}");
  }
  struct Active {
    NodeJob* j;
    explicit Active(NodeJob* jj) : j(jj) {
      std::lock_guard<std::mutex> g(j->mu);
      ++j->active;
      j->last_contact = now_seconds();
    }
    ~Active() {
      std::lock_guard<std::mutex> g(j->mu);
      --j->active;
      j->last_contact = now_seconds();
    }
  } active(job.get());
  if (what == "keepalive" && req.method == "POST") return http_json(200, "{}");
  if (what == "queue" && req.method == "POST") return http_json(200, "{}");
  if (what == "worker" && req.method == "PUT") return worker_put(job, req);
  if (what == "worker" && req.method == "GET") return worker_get(job, req);
  return http_error(404, "Not found");
}

int Node::run() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    srv_log("cannot locate the server executable");
    return 1;
  }
  self_exe_.assign(exe, static_cast<std::size_t>(n));
  std::string error;
  if (!options_manager_url_valid(o_, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  if (!options_open_cluster(o_, &token_, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  id_ = o_.node_id.empty() ? auth_random_hex(16) : o_.node_id;
  if (!o_.manager_cafile.empty()) {
    std::error_code ec;
    std::filesystem::path ca = std::filesystem::absolute(o_.manager_cafile, ec);
    if (ec) {
      srv_log("cannot resolve --manager-cafile %s: %s", o_.manager_cafile.c_str(), ec.message().c_str());
      return 1;
    }
    manager_cafile_ = ca.string();
  }
  BatchNodeConfig bc;
  bc.manager_url = o_.manager_url;
  bc.node_id = id_;
  bc.cluster_token = token_;
  bc.data_dir = o_.data_dir;
  bc.self_exe = self_exe_;
  bc.manager_cafile = manager_cafile_;
  bc.threads_per_job = o_.threads_per_job;
  bc.job_memory_mb = o_.job_memory_mb;
  bc.input_cap = static_cast<std::uint64_t>(o_.batch_input_cap);
  batch_node_init(bc);
  // Whatever an earlier run under this id still holds is released before this run
  // listens, heartbeats or claims: its jobs are lost or requeued, never served by a
  // process that knows nothing of them. Redis may be away: the release waits for it.
  while (!reaper_release_restarted_node(id_)) {
    if (g_stop) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kReleaseRetryMs));
  }
  HttpOptions ho;
  ho.bind = o_.bind;
  ho.port = o_.port < 0 ? 0 : o_.port;
  ho.tls_cert_file = o_.tls_cert;
  ho.tls_key_file = o_.tls_key;
  ho.tls_priorities = o_.tls_priorities;
  ho.per_address_limit = o_.per_address_limit * 4;  // the manager relays every client
  auto admit = [this](HttpRequest& r, std::uint64_t* limit, HttpResponse* refusal) {
    return this->admit(r, limit, refusal);
  };
  if (!http_.start(ho, [this](HttpRequest& r) { return handle(r); }, admit, &error)) {
    srv_log("%s", error.c_str());
    return 1;
  }
  url_ = std::string(o_.tls_cert.empty() ? "http://" : "https://") + o_.bind + ":" + std::to_string(http_.port());
  srv_log("node %s listening on %s with %d slots", id_.c_str(), url_.c_str(), o_.slots);
  std::thread hb(&Node::heartbeat_loop, this);
  std::thread claims(&Node::claim_loop, this);
  claims.join();
  batch_node_stop();
  hb.join();
  http_.stop();
  drop_all("node stopped");
  // Leaves only after its jobs are gone: the manager takes a registered node whose entry
  // is missing for lost.
  store_cmd({"DEL", "qrx:node:" + id_});
  store_cmd({"SREM", "qrx:nodes", id_});
  store_cmd({"DEL", "qrx:claim:" + id_});
  srv_log("node %s stopped", id_.c_str());
  return 0;
}

}  // namespace

bool node_is_wait_request(int routine) {
  switch (routine) {
    case 30: case 31: case 62: case 64: case 76: case 77: return true;
    default: return false;
  }
}

bool node_is_job_routine(int routine) {
  switch (routine) {
    case 4: case 6: case 9: case 11: case 12: case 33: case 39: return true;
    default: return false;
  }
}

int node_main(const ServerOptions& o) {
  srv_enter_role("node", on_signal);
  Node node(o);
  return node.run();
}
