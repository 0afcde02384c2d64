#pragma once
// Command line of quorix_server. Secrets never come on the command line: they are read
// from files (Redis password, cluster token) or from standard input (admin commands).
#include <string>
#include <vector>

struct ServerOptions {
  std::string role;                 // manager, node, job; empty for an admin command
  std::vector<std::string> command; // admin words: user add NAME, apikey create USER, passwd client|worker
  std::string data_dir = "qrx-data";
  std::string redis;                // "unix:<path>" or "host:port"; default the data dir's socket
  std::string redis_password_file;
  std::string cluster_token_file;   // default <data dir>/cluster.token
  std::string bind = "127.0.0.1";
  int port = -1;                    // manager 61000, node any free port
  std::string tls_cert, tls_key;
  std::string tls_priorities;       // GnuTLS priorities; empty: TLS 1.2+ with forward secrecy
  std::string public_url;           // manager URL handed to clients
  std::string node_cafile;          // manager: certificates of nodes that serve HTTPS
  std::string node_id;
  int slots = 2;
  int threads_per_job = 0;
  long job_memory_mb = 0;           // address-space limit of a job process; 0: none
  int per_address_limit = 512;     // connections one client address may hold (several users behind one host)
  int sessions_per_account = 256;   // manager: sessions (queued or running jobs) one account may hold at once
  int token_lifetime = 8 * 3600;    // manager: seconds a login token lives
  // batches
  long long batch_upload_cap = 4LL << 30;   // manager: bytes of one stored object
  long long batch_user_quota = 64LL << 30;  // manager: bytes of all objects of one user
  long long batch_input_cap = 16LL << 30;   // node: inflated bytes of one batch's input
  std::string manager_url;                  // node: where it reaches the manager (batch inputs, results)
  std::string manager_cafile;               // node: certificate of a manager on HTTPS
  bool batch = false;                       // job role: run one batch in the job directory
  // node: how long a synchronous call waits for its reply before 204 (the reply then
  // waits for a collect); tests shorten it, nothing lengthens it past the default.
  int sync_hold_ms = 25000;
  // job role
  int call_fd = -1, msg_fd = -1;
  std::string job_dir, job_id;
};

// Parses argv; false with a message on a bad option.
bool options_parse(int argc, char** argv, ServerOptions* o, std::string* error);
// A node's manager URL: named, http:// or https://, and https:// wherever the node has
// TLS configured (its own certificate or the manager's). False with a message.
bool options_manager_url_valid(const ServerOptions& o, std::string* error);
// Reads the first line of a file (a secret); false when unreadable.
bool options_read_secret_file(const std::string& path, std::string* secret);
// Connects the store from the options (endpoint, password file). False with a message.
bool options_connect_store(const ServerOptions& o, std::string* error);
// What manager and node both need first: the cluster token (non-empty) and the store.
// False with a message.
bool options_open_cluster(const ServerOptions& o, std::string* token, std::string* error);
