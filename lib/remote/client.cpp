// The compute-server client as environments see it, while no remote service is
// built in: connections are refused as unsupported and no session ever exists.
#include "remote/client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quorix_c.h"
#include "remote/cscurl.h"
#include "remote/socket.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/param.h"

int client_not_available(SolverEnv* env) noexcept {
  errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Remote services are not available in this build");
  return QRX_ERROR_NOT_SUPPORTED;
}

int client_connect(SolverEnv* env, SolverEnv* /*parent*/) noexcept {
  // Certificate checks are on unless the user turned them off; a connection made
  // without them always says so.
  if (param_int<param_row("CSTLSInsecure")>(env) != 0 || cscurl_insecure_from_env())
    log_printf(env, "Warning: TLS certificate validation is disabled for this connection (insecure mode)\n");
  return client_not_available(env);
}

int cloud_start_env(SolverEnv* env) noexcept { return client_connect(env, nullptr); }

void client_disconnect(SolverEnv* /*env*/) noexcept {}

void client_stop_keepalive(SolverEnv* /*env*/, RemoteSession* /*session*/) noexcept {}

int rpc_stop_cluster_job(SolverEnv* /*env*/, RemoteSession* /*session*/) noexcept { return 0; }

int client_set_param(SolverEnv* /*env*/, const char* /*name*/, const char* /*value*/) noexcept {
  return QRX_ERROR_NOT_SUPPORTED;
}

int client_reset_params(SolverEnv* /*env*/) noexcept { return QRX_ERROR_NOT_SUPPORTED; }

int client_fix_tune_param(SolverEnv* /*env*/, const char* /*name*/) noexcept { return QRX_ERROR_NOT_SUPPORTED; }

int socket_send_counted_string(void* connection, const char* text) noexcept {
  return sock_send_counted(static_cast<SocketConn*>(connection), text);
}

void async_free_state(SolverEnv* /*env*/) noexcept {}

int client_get_tune_env(SolverEnv* env, int /*index*/) noexcept { return client_not_available(env); }
void client_discard_tune_envs(SolverEnv* /*env*/) noexcept {}

extern "C" QRX_EXPORT void QRXgetcommstats(QRXenv* env, double* recvtimeP, double* recvbytesP, double* recvmsgsP,
                                           double* sendtimeP, double* sendbytesP, double* sendmsgsP) {
  if (misc_check_env(env) != 0) return;
  const SolverEnv* master = env->Master ? env->Master : env;
  if (!master->Remote) return;
  const RemoteSession* s = master->Remote;
  if (recvtimeP) *recvtimeP = s->recv_time;
  if (recvbytesP) *recvbytesP = s->recv_bytes;
  if (recvmsgsP) *recvmsgsP = s->recv_msgs;
  if (sendtimeP) *sendtimeP = s->send_time;
  if (sendbytesP) *sendbytesP = s->send_bytes;
  if (sendmsgsP) *sendmsgsP = s->send_msgs;
}
