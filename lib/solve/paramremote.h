#pragma once
// Environments for remote services: create, fill in the parameters of a compute
// server or cloud machine, and start, so that the start connects.
#include "runtime/env.h"

// A compute-server client environment, started without quorix.env. *out receives
// the environment also when a setter or the start failed (NULL only when it could
// not be created); the result is recorded on it.
int param_load_client_env(SolverEnv** out, const char* logfilename, const char* server, const char* router,
                          const char* password, const char* group, int tls_insecure, int priority,
                          double queue_timeout, int apitype, int major, int minor, int technical,
                          UserCallbackFn cb, void* usrdata) noexcept;
// The same for a cloud machine (CloudAccessID, CloudSecretKey, CloudPool, CSPriority).
int param_load_cloud_env(SolverEnv** out, const char* logfilename, const char* access_id,
                         const char* secret_key, const char* pool, int priority, int apitype, int major,
                         int minor, int technical, UserCallbackFn cb, void* usrdata) noexcept;
// The environment through which the distributed drivers reach their workers: the
// parent's worker pool (with WorkerPassword), else QRX_LOCAL_SERVER or the parent's
// ComputeServer (with QRX_CLUSTER_PASSWORD when set). 10030 "Must specify one or
// more Distributed Workers" when no server results. *out as above.
int param_create_distributed_env(SolverEnv* parent, SolverEnv** out) noexcept;
