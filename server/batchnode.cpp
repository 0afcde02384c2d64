// Batch runs on a node (see batchnode.h).
#include "batchnode.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "batchstore.h"
#include "jobproc.h"
#include "log.h"
#include "store.h"

namespace {

// How often a run looks at its process and, less often, at its record.
constexpr int kWaitPollMs = 100;
constexpr double kRecordCheckSeconds = 0.5;
// Back-off of fetches and deliveries while the manager is away.
constexpr double kFirstBackoff = 0.5;
constexpr double kLongestBackoff = 5.0;
// A manager out of reach this long (a certificate the node cannot verify, a wrong URL)
// fails the batch rather than holding the slot for ever.
constexpr double kGiveUpSeconds = 600.0;
constexpr const char* kUnreachableText = "Compute Server manager unreachable from the node";
constexpr long kConnectSeconds = 5;
// Inflated bytes are written in windows of this size.
constexpr std::size_t kInflateWindow = 1 << 16;
// What a job process may say about its failure.
constexpr std::size_t kErrorTextMax = 511;
constexpr int kJobDiedCode = 10030;
constexpr const char* kJobDiedText = "Job process ended unexpectedly";
// The library's code of a file it cannot read: an input that is not gzip, cut short or gone.
constexpr int kFileReadCode = 10012;

BatchNodeConfig g_cfg;
std::atomic<bool> g_stop{false};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct BatchRun {
  std::string job, attempt, batch, dir;
  std::string key() const { return job + "-" + attempt; }
  std::atomic<bool> done{false};
  std::thread thread;
  double last_check = 0;
};

std::mutex g_mu;
// Runs by job and attempt: a job requeued while an old run of it has not yet noticed
// runs again beside it, in a directory of its own.
std::map<std::string, std::shared_ptr<BatchRun>> g_runs;
// Runs put aside under a key taken again; joined once done.
std::vector<std::shared_ptr<BatchRun>> g_retired;

// Sleeps the delay (doubling it up to the longest) unless the node stops; false then.
bool wait_store(double* delay, const std::atomic<bool>* also = nullptr) {
  double until = now_seconds() + *delay;
  *delay = std::min(*delay * 2, kLongestBackoff);
  while (now_seconds() < until) {
    if (g_stop || (also && *also)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
  return !g_stop && !(also && *also);
}

// The run's record is still its own, and the node is not stopping.
bool still_ours(BatchRun& r) {
  if (g_stop) return false;
  double now = now_seconds();
  if (now - r.last_check < kRecordCheckSeconds) return true;
  r.last_check = now;
  return batchstore_holds(r.job, r.attempt, g_cfg.node_id);
}

// Sleeps the back-off while the run stays ours; false when it did not.
bool back_off(BatchRun& r, double* delay) {
  double until = now_seconds() + *delay;
  *delay = std::min(*delay * 2, kLongestBackoff);
  while (now_seconds() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
    if (!still_ours(r)) return false;
  }
  return true;
}

// The node's own configuration names the manager: the cluster token goes nowhere a
// store writer could point it to.
std::string manager_url() { return g_cfg.manager_url; }

std::string run_query(const BatchRun& r) {
  return "?job=" + r.job + "&attempt=" + r.attempt + "&node=" + g_cfg.node_id;
}

// A transfer in progress ends when the node stops.
int stop_transfer(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_stop ? 1 : 0; }

CURL* manager_handle(const std::string& url, curl_slist** headers) {
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  *headers = curl_slist_append(nullptr, ("X-Quorix-Cluster-Token: " + g_cfg.cluster_token).c_str());
  *headers = curl_slist_append(*headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, *headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // A transfer that stalls for a minute is given up and tried again.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stop_transfer);
  if (!g_cfg.manager_cafile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, g_cfg.manager_cafile.c_str());
  return h;
}

// One input inflated into a file as it arrives, counted against the batch's cap.
struct Inflater {
  CURL* handle = nullptr;
  int fd = -1;
  z_stream z{};
  bool z_on = false;
  int status = 0;            // HTTP status, read at the first byte
  bool ended = false;        // a gzip member ended with no input left
  bool too_large = false;
  bool bad = false;          // not a gzip stream, or the file could not be written
  std::uint64_t* total = nullptr;  // inflated bytes of the whole batch so far

  ~Inflater() {
    if (z_on) inflateEnd(&z);
  }
  static std::size_t take(char* data, std::size_t size, std::size_t n, void* self) {
    auto* in = static_cast<Inflater*>(self);
    std::size_t bytes = size * n;
    if (in->status == 0) {
      long code = 0;
      curl_easy_getinfo(in->handle, CURLINFO_RESPONSE_CODE, &code);
      in->status = static_cast<int>(code);
    }
    if (in->status != 200) return bytes;  // an error text: not the input
    return in->feed(reinterpret_cast<unsigned char*>(data), bytes) ? bytes : 0;
  }
  bool feed(unsigned char* data, std::size_t n) {
    unsigned char out[kInflateWindow];
    z.next_in = data;
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0) {
      if (ended) {
        // Concatenated members make one gzip file.
        if (inflateReset(&z) != Z_OK) return fail_bad();
        ended = false;
      }
      z.next_out = out;
      z.avail_out = sizeof out;
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return fail_bad();
      std::size_t made = sizeof out - z.avail_out;
      *total += made;
      if (*total > g_cfg.input_cap) {
        too_large = true;
        return false;
      }
      if (made > 0 && !write_all(out, made)) return fail_bad();
      if (rc == Z_STREAM_END) ended = true;
      else if (made == 0 && rc == Z_BUF_ERROR) break;
    }
    // Output may still sit in the stream with all input taken.
    while (!ended) {
      z.next_out = out;
      z.avail_out = sizeof out;
      int rc = inflate(&z, Z_NO_FLUSH);
      std::size_t made = sizeof out - z.avail_out;
      if (made == 0) break;
      *total += made;
      if (*total > g_cfg.input_cap) {
        too_large = true;
        return false;
      }
      if (!write_all(out, made)) return fail_bad();
      if (rc == Z_STREAM_END) ended = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail_bad();
    }
    return true;
  }
  bool write_all(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  bool fail_bad() {
    bad = true;
    return false;
  }
};

enum class Outcome { Done, TooLarge, Unreadable, Missing, Lost, Unreachable };

// Fetches one input of the run into path, inflated; retried while the manager is away.
Outcome fetch(BatchRun& r, const std::string& sid, const std::string& path, std::uint64_t* total) {
  double delay = kFirstBackoff;
  const double give_up = now_seconds() + kGiveUpSeconds;
  const std::uint64_t before = *total;
  while (true) {
    if (!still_ours(r)) return Outcome::Lost;
    *total = before;
    std::string base = manager_url();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::Unreadable;
    Inflater in;
    in.fd = fd;
    in.total = total;
    in.z_on = inflateInit2(&in.z, 31) == Z_OK;
    curl_slist* headers = nullptr;
    std::string url = base + "/internal/v1/objects/" + sid + "/content" + run_query(r);
    CURL* h = base.empty() || !in.z_on ? nullptr : manager_handle(url, &headers);
    CURLcode rc = CURLE_FAILED_INIT;
    if (h) {
      in.handle = h;
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Inflater::take);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &in);
      rc = curl_easy_perform(h);
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      in.status = static_cast<int>(code);
      curl_easy_cleanup(h);
    }
    curl_slist_free_all(headers);
    bool closed = ::close(fd) == 0;
    if (in.too_large) return Outcome::TooLarge;
    if (in.bad) return Outcome::Unreadable;
    if (rc == CURLE_OK && in.status == 200) {
      if (!closed) return Outcome::Unreadable;
      return in.ended ? Outcome::Done : Outcome::Unreadable;
    }
    // The manager's word is checked against the store: a refusal while the record is
    // still this run's is tried again.
    if (rc == CURLE_OK && in.status == 409 && !batchstore_holds(r.job, r.attempt, g_cfg.node_id))
      return Outcome::Lost;
    if (rc == CURLE_OK && in.status == 404) return still_ours(r) ? Outcome::Missing : Outcome::Lost;
    srv_log("batch %s: fetch of an input failed (%s, status %d), trying again", r.batch.c_str(),
            curl_easy_strerror(rc), in.status);
    if (now_seconds() > give_up) return Outcome::Unreachable;
    if (!back_off(r, &delay)) return Outcome::Lost;
  }
}

size_t ignore_body(char*, size_t size, size_t n, void*) { return size * n; }

// Delivers the result; retried while the manager is away. Done, Lost (not ours, or the
// manager refused the holder) or TooLarge.
Outcome deliver(BatchRun& r, const std::string& path) {
  double delay = kFirstBackoff;
  const double give_up = now_seconds() + kGiveUpSeconds;
  while (true) {
    if (!still_ours(r)) return Outcome::Lost;
    std::string base = manager_url();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return Outcome::Unreadable;
    struct stat st {};
    ::fstat(fileno(f), &st);
    curl_slist* headers = nullptr;
    std::string url = base + "/internal/v1/batches/" + r.batch + "/result" + run_query(r);
    CURL* h = base.empty() ? nullptr : manager_handle(url, &headers);
    CURLcode rc = CURLE_FAILED_INIT;
    long code = 0;
    if (h) {
      headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READDATA, f);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, ignore_body);
      rc = curl_easy_perform(h);
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_cleanup(h);
    }
    curl_slist_free_all(headers);
    std::fclose(f);
    if (rc == CURLE_OK && code == 204) return Outcome::Done;
    if (rc == CURLE_OK && code == 409 && !batchstore_holds(r.job, r.attempt, g_cfg.node_id)) return Outcome::Lost;
    if (rc == CURLE_OK && code == 413) return Outcome::TooLarge;
    srv_log("batch %s: delivery of the result failed (%s, status %ld), trying again", r.batch.c_str(),
            curl_easy_strerror(rc), code);
    if (now_seconds() > give_up) return Outcome::Unreachable;
    if (!back_off(r, &delay)) return Outcome::Lost;
  }
}

// Starts the job process in the run's directory; -1 when it cannot.
pid_t start_process(const BatchRun& r) {
  std::vector<std::string> args = {"quorix_server", "--role", "job", "--batch", "--job-dir", r.dir,
                                   "--job-id", r.job, "--threads-per-job", std::to_string(g_cfg.threads_per_job)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A bare environment: nothing of the node's passes into the job.
  std::string path_env = "PATH=/usr/bin:/bin";
  std::string home_env = "HOME=" + r.dir;
  char* envp[] = {path_env.data(), home_env.data(), nullptr};
  std::string out_file = r.dir + "/job.out";
  rlim_t mem = g_cfg.job_memory_mb > 0 ? static_cast<rlim_t>(g_cfg.job_memory_mb) << 20 : RLIM_INFINITY;
  long open_max = ::sysconf(_SC_OPEN_MAX);
  int fd_limit = open_max > 0 && open_max < (1L << 24) ? static_cast<int>(open_max) : (1 << 20);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid != 0) {
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
  }
  // Child: async-signal-safe calls only.
  job_child_confine(parent, mem);
  if (::chdir(r.dir.c_str()) != 0) ::_exit(127);
  int outfd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int nullfd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (outfd < 0 || nullfd < 0) ::_exit(127);
  outfd = ::fcntl(outfd, F_DUPFD_CLOEXEC, 3);
  nullfd = ::fcntl(nullfd, F_DUPFD_CLOEXEC, 3);
  if (outfd < 0 || nullfd < 0 || ::dup2(nullfd, 0) != 0 || ::dup2(outfd, 1) != 1 || ::dup2(outfd, 2) != 2)
    ::_exit(127);
  if (::close_range(3, ~0U, 0) != 0)
    for (int fd = 3; fd < fd_limit; ++fd) ::close(fd);
  ::execve(g_cfg.self_exe.c_str(), argv.data(), envp);
  ::_exit(127);
}

void kill_process(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// What the job process left when it failed: "<code>\n<message>".
void read_failure(const std::string& path, int* code, std::string* text) {
  *code = kJobDiedCode;
  *text = kJobDiedText;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return;
  char buf[kErrorTextMax + 64] = "";
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  char* nl = std::strchr(buf, '\n');
  int c = std::atoi(buf);
  if (!nl || c <= 0) return;
  *code = c;
  std::string msg(nl + 1);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  *text = msg.substr(0, kErrorTextMax);
}

// Fails the batch; a store that does not answer is asked again until it does (or the
// node stops, when the record stays for the requeue).
void fail(BatchRun& r, int code, const std::string& text) {
  double delay = kFirstBackoff;
  while (true) {
    StoreAnswer a = batchstore_fail(r.job, r.attempt, g_cfg.node_id, code, text);
    if (a == StoreAnswer::Done) srv_log("batch %s failed: %d", r.batch.c_str(), code);
    if (a != StoreAnswer::Unavailable) return;
    srv_log("batch %s: the store does not answer, failing again", r.batch.c_str());
    if (!wait_store(&delay)) return;
  }
}

// Moves the claim to running and reads its batch; false when the claim is gone.
bool start_run(BatchRun& r) {
  double delay = kFirstBackoff;
  while (true) {
    StoreAnswer a = batchstore_start(r.job, r.attempt, g_cfg.node_id);
    if (a == StoreAnswer::NotHeld) return false;
    if (a == StoreAnswer::Done) break;
    if (!wait_store(&delay)) return false;
  }
  delay = kFirstBackoff;
  while (true) {
    Reply b = store_cmd({"HGET", "qrx:job:" + r.job, "batch"});
    if (b.ok()) {
      if (b.is_nil()) return false;
      r.batch = b.str();
      return batch_id_valid(r.batch);
    }
    if (!wait_store(&delay)) return false;
  }
}

void run_batch(std::shared_ptr<BatchRun> run) {
  BatchRun& r = *run;
  std::error_code ec;
  auto finish = [&] {
    std::filesystem::remove_all(r.dir, ec);
    r.done = true;
  };
  if (!start_run(r)) {
    srv_log("batch job %s: claim no longer valid", r.job.c_str());
    r.done = true;
    return;
  }
  srv_log("batch %s: job %s started (attempt %s)", r.batch.c_str(), r.job.c_str(), r.attempt.c_str());
  std::filesystem::create_directories(g_cfg.data_dir + "/jobs", ec);
  ::chmod((g_cfg.data_dir + "/jobs").c_str(), 0700);
  r.dir = g_cfg.data_dir + "/jobs/" + r.key();
  if (::mkdir(r.dir.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(r, kJobDiedCode, "Unable to make the job directory");
    r.done = true;
    return;
  }
  // The inputs under names of the node's choosing: the first of each kind by name.
  auto objects = store_hgetall("qrx:batch:" + r.batch + ":objects");
  std::uint64_t total = 0;
  for (const auto& [suffix, local] : std::vector<std::pair<std::string, std::string>>{
           {".mps.gz", "model.mps"}, {".prm.gz", "model.prm"}, {".attr.gz", "model.attr"}}) {
    for (const auto& [name, sid] : objects) {
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      Outcome o = batch_id_valid(sid) ? fetch(r, sid, r.dir + "/" + local, &total) : Outcome::Missing;
      if (o == Outcome::Lost) return finish();
      if (o == Outcome::Unreachable) {
        fail(r, kBatchNodeLostCode, kUnreachableText);
        return finish();
      }
      if (o == Outcome::TooLarge) {
        fail(r, kBatchInputTooLargeCode, kBatchInputTooLargeText);
        return finish();
      }
      if (o != Outcome::Done) {
        fail(r, kFileReadCode, "Unable to read batch input '" + name + "'");
        return finish();
      }
      break;
    }
  }
  pid_t pid = start_process(r);
  if (pid < 0) {
    fail(r, kJobDiedCode, "Unable to start a job process");
    return finish();
  }
  int status = 0;
  while (true) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (!still_ours(r)) {
      // Aborted, taken over, or the node stops: the process has nobody to report to.
      kill_process(pid);
      srv_log("batch %s: job %s ended: its record is no longer this run's", r.batch.c_str(), r.job.c_str());
      return finish();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
  }
  ::kill(-pid, SIGKILL);  // nothing of the job's group outlives it
  std::string result = r.dir + "/" + kBatchResultName;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::access(result.c_str(), R_OK) == 0) {
    Outcome o = deliver(r, result);
    if (o == Outcome::TooLarge) fail(r, kJobDiedCode, "Batch result exceeds the size limit");
    else if (o == Outcome::Unreadable) fail(r, kJobDiedCode, kJobDiedText);
    else if (o == Outcome::Unreachable) fail(r, kBatchNodeLostCode, kUnreachableText);
    return finish();
  }
  int code = 0;
  std::string text;
  read_failure(r.dir + "/error.txt", &code, &text);
  if (g_stop) return finish();
  fail(r, code, text);
  finish();
}

// Joins the threads of finished runs.
void collect_finished() {
  std::vector<std::shared_ptr<BatchRun>> done;
  {
    std::lock_guard<std::mutex> g(g_mu);
    for (auto it = g_retired.begin(); it != g_retired.end();) {
      if ((*it)->done) {
        done.push_back(*it);
        it = g_retired.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = g_runs.begin(); it != g_runs.end();) {
      if (it->second->done) {
        done.push_back(it->second);
        it = g_runs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : done)
    if (r->thread.joinable()) r->thread.join();
}

}  // namespace

void batch_node_init(const BatchNodeConfig& config) {
  g_cfg = config;
  while (!g_cfg.manager_url.empty() && g_cfg.manager_url.back() == '/') g_cfg.manager_url.pop_back();
  // Before any run thread makes a handle: the global set-up is not thread-safe.
  curl_global_init(CURL_GLOBAL_ALL);
  // A node that starts holds no run: batch jobs recorded as this node's (a restart under
  // the same id before its heartbeat lapsed) run again elsewhere.
  if (int n = batch_requeue_node_jobs(g_cfg.node_id); n > 0)
    srv_log("%d batch jobs of an earlier run of this node requeued", n);
}

bool batch_node_take(const std::string& job, const std::string& attempt, const std::atomic<bool>& stopping) {
  collect_finished();
  // A store that does not answer tells nothing of the job's kind: asked again, never
  // taken for a session job. A node stopping meanwhile leaves the claim for the requeue.
  double delay = kFirstBackoff;
  std::string kind;
  while (true) {
    Reply k = store_cmd({"HGET", "qrx:job:" + job, "kind"});
    if (k.ok()) {
      if (!k.is_nil()) kind = k.str();
      break;
    }
    if (!wait_store(&delay, &stopping)) return true;
  }
  if (kind != "batch") return false;
  auto run = std::make_shared<BatchRun>();
  run->job = job;
  run->attempt = attempt;
  std::lock_guard<std::mutex> g(g_mu);
  auto& slot = g_runs[run->key()];
  if (slot) g_retired.push_back(slot);
  slot = run;
  run->thread = std::thread(run_batch, run);
  return true;
}

int batch_node_running() {
  std::lock_guard<std::mutex> g(g_mu);
  int n = 0;
  for (auto& [id, r] : g_runs)
    if (!r->done) ++n;
  for (auto& r : g_retired)
    if (!r->done) ++n;
  return n;
}

void batch_node_stop() {
  g_stop = true;
  std::vector<std::shared_ptr<BatchRun>> all;
  {
    std::lock_guard<std::mutex> g(g_mu);
    for (auto& [id, r] : g_runs) all.push_back(r);
    all.insert(all.end(), g_retired.begin(), g_retired.end());
    g_runs.clear();
    g_retired.clear();
  }
  for (auto& r : all)
    if (r->thread.joinable()) r->thread.join();
}
