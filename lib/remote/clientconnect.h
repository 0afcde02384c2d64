#pragma once
// The connection step shared by the client and the cloud launcher.
struct SolverEnv;

// client_connect with the number of distributed workers the cloud launcher started
// (turned into DistributedMIPJobs and TuneJobs). 0 or an error code.
int client_connect_workers(SolverEnv* env, SolverEnv* parent, int cloud_workers) noexcept;
// Refuses (10003) server, router, manager, worker-pool and cloud-host values that
// carry user credentials in their URLs.
int client_check_userinfo(SolverEnv* env) noexcept;
