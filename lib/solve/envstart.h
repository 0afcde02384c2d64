#pragma once
// Environment start: defaults, quorix.env, the caller's settings, processor counts,
// the log file, remote connection, recording and memory accounting.

struct SolverEnv;

// Starts env (state 0 only). parent: the distributed drivers' parent environment, else
// NULL. read_envfile: apply quorix.env of the working directory. On failure the
// environment is back in its pre-start state with the message kept.
int envstart_start(SolverEnv* env, SolverEnv* parent, int read_envfile) noexcept;

// Frees the environment's string parameter values (all of them, or only the LogFile
// name), then with free_table the parameter table.
void envstart_free_params(SolverEnv* env, int free_table, int free_logname, int free_all_strings) noexcept;
