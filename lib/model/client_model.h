#pragma once
// The compute-server client as far as models call it: the server-side counterparts of
// a remote model's environments, names and derived models.
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// Server-side counterparts of the concurrent and multi-objective environments of a
// remote model. 0 or an error code.
int client_new_concurrent_env(SolverModel* model, int index) noexcept;
int client_new_multiobj_env(SolverModel* model, int index) noexcept;
void client_discard_concurrent_envs(SolverModel* model) noexcept;
void client_discard_multiobj_envs(SolverModel* model) noexcept;

// Index of a named element of a remote model (-1 when the server knows no such
// name). 0 or an error code.
int client_get_var_by_name(SolverModel* model, const char* name, int* index) noexcept;
int client_get_constr_by_name(SolverModel* model, const char* name, int* index) noexcept;
int client_get_qconstr_by_name(SolverModel* model, const char* name, int* index) noexcept;

// Routine 32: 1 when the server can give the remote model's attribute now, else 0
// (also while a remote call runs, for a missing name or a failed exchange).
int client_is_attr_available(SolverModel* model, const char* name) noexcept;

// Routine 38: the entries of a basis file by name (codes of io/basfile.h, the packed
// variable names of all entries and the packed constraint names of the paired ones);
// the server resolves the names and stores VBasis and CBasis. 0 or an error code.
int client_send_basis_file(SolverModel* model, int n, const int* codes, const char* first, std::int64_t first_bytes,
                           int nsecond, const char* second, std::int64_t second_bytes) noexcept;

// Derived models of a remote model, made on the server with a local mirror: kind 0 copy,
// 1 fixed, 2 relaxed, 4 feasibility, 5 linearized, 6 IIS, 7 single scenario, 8 dual.
// 0 or an error code with *out NULL.
int client_derived_model(SolverModel* model, SolverModel** out, int kind) noexcept;
// The copy of a remote model (kind 0), of its presolved model (1) or of the relaxation
// model of its MIP search (2), mirrored under env. 0 or an error code with *out NULL.
int client_fetch_model_copy(SolverModel* model, SolverEnv* env, SolverModel** out, int kind) noexcept;

// Routine 58: the server's logical processor and physical core counts (no error text
// is fetched). 0 or an error code; 10017 while a call on the session runs.
int client_get_core_counts(SolverModel* model, int* logical, int* physical) noexcept;
// Routine 74, without a reply: the counts the server is to take for the model's solves.
int client_set_core_counts(SolverModel* model, int logical, int physical) noexcept;
