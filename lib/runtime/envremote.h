#pragma once
// The remote state an environment holds (a compute-server session, a server worker's
// link to its client) and what the environment's own code needs of the remote
// services, which lie above this folder: a table filled at environment start. Every
// call through it is reached only with a session, a recorder or a worker link present.
#include "runtime/env.h"

// A compute-server session of a client environment.
struct RemoteSession {
  char* job_id;
  char* server;
  double recv_time;
  double recv_bytes;
  double recv_msgs;
  double send_time;
  double send_bytes;
  double send_msgs;
};

// A server worker's link to its client, read by the log printer.
struct WorkerLink {
  int forwarding;   // output forwarding to the client is on
  void* connection; // open connection, NULL when closed
  char msg[kLogPieceMax + 8];  // "MSG,%s\n" of one log piece
};

struct EnvRemoteOps {
  // Forwards one parameter change (value as text) to the server. 0 or an error code.
  int (*set_param)(SolverEnv* env, const char* name, const char* value);
  // Asked before a change is stored: 10017 (recorded) while a server call holds the
  // parameter name (NULL: any), so that nothing changes locally that the server lacks.
  int (*param_held)(SolverEnv* env, const char* name);
  int (*reset_params)(SolverEnv* env);
  int (*fix_tune_param)(SolverEnv* env, const char* name);
  void (*disconnect)(SolverEnv* env);
  int (*stop_cluster_job)(SolverEnv* env, RemoteSession* session);
  void (*stop_keepalive)(SolverEnv* env, RemoteSession* session);
  // Server-side counterparts of the tuning environments of a remote environment.
  int (*get_tune_env)(SolverEnv* env, int index);
  void (*discard_tune_envs)(SolverEnv* env);
  // Joins and frees the asynchronous optimize of the master.
  void (*free_async)(SolverEnv* env);
  // Writes the length, a comma and the text to a connection; nonzero on failure.
  int (*send_counted_string)(void* connection, const char* text);
  // The recorder: a parameter change, a reset, and the end of a recorded environment.
  int (*record_param_change)(SolverEnv* env, const char* name, const char* value);
  int (*record_reset_params)(SolverEnv* env);
  void (*record_free_env)(SolverEnv* env);
  void (*record_end)(SolverEnv* env);
};
extern EnvRemoteOps envremote_ops;
