#pragma once
// Small model-data routines many subsystems share: hash-table sizing, name lookup
// in a bucket table, transposes of compressed sparse matrices with deterministic
// work counts, coefficient ranges, the model's seed word and the objective value.
#include <cstdint>

struct SolverModel;
struct ModelData;

// The table size to use for about n entries: the least prime not below n (n < 2: n;
// negative or above 1999999973: 2000000011).
int utility_next_prime(int n);

// Index of name in a bucket table: buckets[h] >= 0 names one candidate, -1 none, and
// v < -1 an overflow list at overflow[-v] (count, then candidates). -1 when absent.
int utility_hash_find_name(const char* name, char* const* names, const int* buckets,
                           const int* overflow, int size);

// Transposes compressed columns into compressed rows, each row listing its entries by
// increasing column. Work (when a counter is given) grows by the documented amounts.
void utility_transpose_csc32(int m, int n, const int* start, const int* len, const int* ind,
                             const double* val, int* out_start, int* work, int* out_ind,
                             double* out_val, double* work_count);
// Only entries with row index below m are taken; len NULL means n + 1 starts; output
// starts begin at `offset`; values copied only when out_val is given.
void utility_transpose_csc64(int m, int n, const std::int64_t* start, const int* len,
                             const int* ind, const double* val, std::int64_t* out_start,
                             int* work, int* out_ind, double* out_val, std::int64_t offset,
                             double* work_count);
// n + 1 starts; `work` (m + 1 entries) doubles as the output starts. Values are
// 8-byte items copied as they are.
void utility_transpose_starts32(int m, int n, const int* start, const int* ind, const void* val,
                                int* work, int* out_ind, void* out_val, double* work_count);
void utility_transpose_starts64(int m, int n, const std::int64_t* start, const int* ind,
                                const void* val, std::int64_t* work, int* out_ind, void* out_val,
                                double* work_count);

// Largest and smallest nonzero magnitudes of the matrix and of the objective
// (0 and 1e100 when there is none).
void utility_coef_ranges(int n, const std::int64_t* start, const int* len, const double* val,
                         const double* obj, double* mat_max, double* mat_min, double* obj_max,
                         double* obj_min);

// Seed word := base + the environment's Seed; the old word goes to *old when given.
void model_swap_seed(SolverModel* model, std::uint64_t base, std::uint64_t* old);

// sense * (sum obj_j x_j (divided by the objective scale of scaled data) + ObjCon),
// from the stored minimisation form.
double model_objective_value(const ModelData* data, const double* x);

// A user callback that does nothing.
int solve_empty_callback(SolverModel* model, void* cbdata, int where, void* usrdata);
