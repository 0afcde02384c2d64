#pragma once
// Job requests of a client session: asking the servers of a list (or the cluster
// manager) for a job, polling the queue, starting a queued job, killing a job and
// keeping it alive.
struct ClientSession;

// Longest job id a server may hand out; it becomes a path segment.
inline constexpr int kJobIdMax = 512;

struct JobSpec {
  int priority;
  int keepalive_timeout;
  int idle_timeout;
  const char* host;
  const char* user;
  const char* app;
  int pid;
  const char* group;
  int apitype;
  int parent;  // the job is a distributed worker of a parent
};

// The JSON job specification (escaped strings) into out (cap bytes). 0, or 10003
// "Job specification too long (%d)" in msg.
[[nodiscard]] int rpc_job_spec(const JobSpec* spec, char* out, int cap, char* msg) noexcept;
// Tries the servers in order; the first that answers 200 or 201 gives the job id and
// session id, and, unless queued (*queue_index >= 0), the server address.
[[nodiscard]] int rpc_request_job(int nservers, char** servers, ClientSession* s, const JobSpec* spec,
                                  char* address, int* queue_index) noexcept;
// Polls the queue: the address once the job may start, else the new queue index.
[[nodiscard]] int rpc_poll_queue(int nservers, char** servers, ClientSession* s, char* address,
                                 int* queue_index) noexcept;
[[nodiscard]] int rpc_start_queued_job(const char* address, ClientSession* s) noexcept;
// Kills the job on the first server that accepts. 0 or the last error.
int rpc_kill_job(int nservers, char** servers, ClientSession* s) noexcept;
// One keep-alive on the keep-alive handle, untracked. 0 or an error.
int rpc_send_keepalive(ClientSession* s) noexcept;
// True for a job id made only of [A-Za-z0-9._~-], 1 to 512 characters.
bool rpc_job_id_valid(const char* id) noexcept;

// Seconds between keep-alives for a job that the server ends after timeout seconds
// without contact: 10, or half the time-out when that is shorter, so a live client is
// heard at least twice per time-out.
double client_keepalive_period(int timeout) noexcept;
// Starts and stops the keep-alive thread of the session; timeout is the keep-alive
// time-out the job was requested with.
[[nodiscard]] int client_start_keepalive(ClientSession* s, int timeout) noexcept;
void client_end_keepalive(ClientSession* s) noexcept;
