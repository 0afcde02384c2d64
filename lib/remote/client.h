#pragma once
// The compute-server client as far as environments call it. Until the remote
// services exist, connecting answers 10024 and no environment ever has a session.
#include "runtime/env.h"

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

// Connects env to the service its parameters name (through parent for the
// distributed-worker environment). 0 or an error code.
int client_connect(SolverEnv* env, SolverEnv* parent) noexcept;
// Launches and connects the cloud machine of env's parameters. 0 or an error code.
int cloud_start_env(SolverEnv* env) noexcept;
void client_disconnect(SolverEnv* env) noexcept;
void client_stop_keepalive(SolverEnv* env, RemoteSession* session) noexcept;
int rpc_stop_cluster_job(SolverEnv* env, RemoteSession* session) noexcept;
// Forwards one parameter change (value as text) to the server. 0 or an error code.
int client_set_param(SolverEnv* env, const char* name, const char* value) noexcept;
int client_reset_params(SolverEnv* env) noexcept;
int client_fix_tune_param(SolverEnv* env, const char* name) noexcept;
// Writes the length, a comma and the text to a connection; nonzero on failure.
int socket_send_counted_string(void* connection, const char* text) noexcept;
// Joins and frees an asynchronous optimize of the master; nothing when none.
void async_free_state(SolverEnv* env) noexcept;

// Server-side counterparts of the concurrent, multi-objective and tuning environments
// of a remote model or environment. 0 or an error code.
int client_new_concurrent_env(SolverModel* model, int index) noexcept;
int client_new_multiobj_env(SolverModel* model, int index) noexcept;
void client_discard_concurrent_envs(SolverModel* model) noexcept;
void client_discard_multiobj_envs(SolverModel* model) noexcept;
int client_get_tune_env(SolverEnv* env, int index) noexcept;
void client_discard_tune_envs(SolverEnv* env) noexcept;

// Index of a named element of a remote model (-1 when the server knows no such
// name). 0 or an error code.
int client_get_var_by_name(SolverModel* model, const char* name, int* index) noexcept;
int client_get_constr_by_name(SolverModel* model, const char* name, int* index) noexcept;
int client_get_qconstr_by_name(SolverModel* model, const char* name, int* index) noexcept;

// Derived models of a remote model, made on the server with a local mirror: kind 0 copy,
// 1 fixed, 2 relaxed, 4 feasibility, 5 linearized, 6 IIS, 7 single scenario, 8 dual.
// 0 or an error code with *out NULL.
int client_derived_model(SolverModel* model, SolverModel** out, int kind) noexcept;
// The copy of a remote model (kind 0), of its presolved model (1) or of the relaxation
// model of its MIP search (2), mirrored under env. 0 or an error code with *out NULL.
int client_fetch_model_copy(SolverModel* model, SolverEnv* env, SolverModel** out, int kind) noexcept;
