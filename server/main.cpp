// quorix_server: the compute server's roles and its admin commands.
//
//   quorix_server --role manager [--port 61000] [--tls-cert F --tls-key F] ...
//   quorix_server --role node [--slots 2] [--threads-per-job N] ...
//   quorix_server --role job ...                (started by a node only)
//   quorix_server [--redis ...] user add NAME   (password from standard input)
//   quorix_server [--redis ...] user admin NAME (may end any job)
//   quorix_server [--redis ...] user revoke NAME (ends the user's login tokens)
//   quorix_server [--redis ...] apikey create USER
//   quorix_server [--redis ...] passwd client   (password from standard input)
//   quorix_server [--redis ...] passwd worker   (password from standard input)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "auth.h"
#include "jobproc.h"
#include "log.h"
#include "manager.h"
#include "node.h"
#include "options.h"
#include "store.h"
#include "tokens.h"
#include "wire.h"
#ifdef QRX_SERVER_HAS_JOB
#include "batchjob.h"
#include "job.h"
#endif

namespace {

int usage(const std::string& error) {
  std::fprintf(stderr, "quorix_server: %s\n", error.c_str());
  std::fprintf(stderr,
               "usage: quorix_server --role manager|node [options]\n"
               "       quorix_server [--redis ENDPOINT] user add|admin|revoke NAME | apikey create USER | passwd client|worker\n");
  return 2;
}

// A secret from standard input; refuses an empty one.
bool read_password(std::string* pw) {
  *pw = auth_read_secret(stdin);
  if (pw->empty()) {
    std::fprintf(stderr, "quorix_server: no password on standard input\n");
    return false;
  }
  return true;
}

int admin(const ServerOptions& o) {
  const auto& c = o.command;
  std::string error;
  if (!options_connect_store(o, &error)) {
    std::fprintf(stderr, "quorix_server: %s\n", error.c_str());
    return 1;
  }
  if (c.size() == 3 && c[0] == "user" && c[1] == "add") {
    std::string pw;
    if (!read_password(&pw)) return 1;
    std::string hash = auth_hash_password(pw);
    if (hash.empty() || !store_cmd({"HSET", "qrx:user:" + c[2], "pw", hash}).ok()) {
      std::fprintf(stderr, "quorix_server: unable to store user %s\n", c[2].c_str());
      return 1;
    }
    // A new password ends the sessions the old one opened.
    token_revoke_user(c[2]);
    std::printf("User %s added\n", c[2].c_str());
    return 0;
  }
  if (c.size() == 3 && c[0] == "user" && (c[1] == "admin" || c[1] == "revoke")) {
    if (store_cmd({"EXISTS", "qrx:user:" + c[2]}).integer() != 1) {
      std::fprintf(stderr, "quorix_server: no user %s\n", c[2].c_str());
      return 1;
    }
    if (c[1] == "admin") {
      if (!store_cmd({"HSET", "qrx:user:" + c[2], "admin", "1"}).ok()) {
        std::fprintf(stderr, "quorix_server: unable to store user %s\n", c[2].c_str());
        return 1;
      }
      std::printf("User %s is an administrator\n", c[2].c_str());
      return 0;
    }
    const int n = token_revoke_user(c[2]);
    if (n < 0) {
      std::fprintf(stderr, "quorix_server: unable to revoke the tokens of %s\n", c[2].c_str());
      return 1;
    }
    std::printf("%d login tokens of %s revoked\n", n, c[2].c_str());
    return 0;
  }
  if (c.size() == 3 && c[0] == "apikey" && c[1] == "create") {
    if (store_cmd({"EXISTS", "qrx:user:" + c[2]}).integer() != 1) {
      std::fprintf(stderr, "quorix_server: no user %s\n", c[2].c_str());
      return 1;
    }
    std::string id = auth_random_hex(18);
    std::string secret = auth_random_hex(32);
    if (!store_cmd({"HSET", "qrx:apikey:" + id, "user", c[2], "secret", auth_digest(secret)}).ok()) {
      std::fprintf(stderr, "quorix_server: unable to store the API key\n");
      return 1;
    }
    // Shown this once: only its digest is kept.
    std::printf("Access ID: %s\nSecret key: %s\n", id.c_str(), secret.c_str());
    return 0;
  }
  if (c.size() == 2 && c[0] == "passwd" && (c[1] == "client" || c[1] == "worker")) {
    // The worker password, once set, is the one distributed workers use instead of the
    // client password.
    const bool client = c[1] == "client";
    std::string pw;
    if (!read_password(&pw)) return 1;
    std::string hash = auth_hash_password(pw);
    if (hash.empty() || !store_cmd({"HSET", std::string("qrx:auth:") + c[1], "pw", hash}).ok()) {
      std::fprintf(stderr, "quorix_server: unable to store the %s password\n", c[1].c_str());
      return 1;
    }
    std::printf(client ? "Client password set\n" : "Worker password set\n");
    return 0;
  }
  return usage("unknown command");
}

#ifdef QRX_SERVER_HAS_JOB
// A session job's process takes the credentials of its worker jobs from the node, first
// thing on its message socket, into its own environment, where the library's distributed
// solves look for them. False when they did not come.
bool take_worker_credentials(const ServerOptions& o) {
  std::string text;
  JobWorkerCredentials cred;
  bool ok = o.msg_fd >= 0 && wire_read_counted(o.msg_fd, &text) && job_credentials_parse(text, &cred);
  if (ok) {
    ok = ::setenv("QRX_LOCAL_SERVER", cred.server.c_str(), 1) == 0 &&
         ::setenv("QRX_CLUSTER_PASSWORD", cred.password.c_str(), 1) == 0 &&
         (o.job_id.empty() || ::setenv("QRX_JOBID", o.job_id.c_str(), 1) == 0) &&
         (cred.cafile.empty() || ::setenv("QRX_CAFILE", cred.cafile.c_str(), 1) == 0);
  }
  std::fill(text.begin(), text.end(), '\0');
  std::fill(cred.password.begin(), cred.password.end(), '\0');
  return ok;
}
#endif

int job_role(const ServerOptions& o) {
#ifdef QRX_SERVER_HAS_JOB
  if (!o.batch && !take_worker_credentials(o)) {
    std::fprintf(stderr, "quorix_server: no worker credentials from the node\n");
    return kJobExitSetup;
  }
  JobOptions jo;
  jo.call_fd = o.call_fd;
  jo.msg_fd = o.msg_fd;
  jo.job_dir = o.job_dir.c_str();
  jo.threads_cap = o.threads_per_job;
  jo.job_id = o.job_id.empty() ? nullptr : o.job_id.c_str();
  if (o.batch) return batchjob_main(jo);
  return job_main(jo);
#else
  (void)o;
  std::fprintf(stderr, "quorix_server: this build has no job process\n");
  return 1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ServerOptions o;
  std::string error;
  if (!options_parse(argc, argv, &o, &error)) return usage(error);
  if (!auth_init()) {
    std::fprintf(stderr, "quorix_server: unable to start libsodium\n");
    return 1;
  }
  if (o.role == "job") return job_role(o);
  if (o.role == "manager") return manager_main(o);
  if (o.role == "node") return node_main(o);
  if (!o.role.empty()) return usage("unknown role " + o.role);
  if (o.command.empty()) return usage("no role and no command");
  return admin(o);
}
