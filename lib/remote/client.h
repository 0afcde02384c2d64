#pragma once
// The compute-server client as far as environments call it: connecting, parameter
// changes and the end of a session. The operations on remote models lie above this
// folder (model/clientroutines.h).
#include "runtime/env.h"
#include "runtime/envremote.h"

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
// 10017 (recorded) when a call on env's session runs and a change of parameter name
// (NULL: any) could not reach the server now; 0 otherwise. Asked before a value is stored.
int client_param_held(SolverEnv* env, const char* name) noexcept;
int client_reset_params(SolverEnv* env) noexcept;
int client_fix_tune_param(SolverEnv* env, const char* name) noexcept;
// Writes the length, a comma and the text to a connection; nonzero on failure.
int socket_send_counted_string(void* connection, const char* text) noexcept;
// Joins and frees an asynchronous optimize of the master; nothing when none.
void async_free_state(SolverEnv* env) noexcept;

// Server-side counterparts of the tuning environments of a remote environment. 0 or
// an error code.
int client_get_tune_env(SolverEnv* env, int index) noexcept;
void client_discard_tune_envs(SolverEnv* env) noexcept;

// Records and returns 10024 for an operation on a remote model that is not carried yet.
int client_not_available(SolverEnv* env) noexcept;
