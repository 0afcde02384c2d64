#pragma once
// The node role: registers itself in Redis with a heartbeat, claims queued jobs while it
// has a free slot, runs each job in its own process (`quorix_server --role job` on two
// socket pairs) and serves the job's worker requests that the manager relays to it.
#include "options.h"

// Runs the node until SIGTERM or SIGINT; the process exit status.
int node_main(const ServerOptions& o);

// Routines that run as a job: their replies end with a final reply of the same id.
bool node_is_job_routine(int routine);
// Calls a client sends during a job routine that get no reply.
bool node_is_wait_request(int routine);
