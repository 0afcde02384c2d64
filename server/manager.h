#pragma once
// The manager role: the only endpoint clients talk to. It checks credentials, logs users
// in, queues job requests in Redis, answers queue polls, kills jobs, and relays a job's
// worker requests to the node that Redis names for the job, with the cluster token.
#include "options.h"

// Runs the manager until SIGTERM or SIGINT; the process exit status.
int manager_main(const ServerOptions& o);
