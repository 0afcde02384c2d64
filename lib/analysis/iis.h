#pragma once
// The IIS methods: the LP IIS read from the dual simplex's certificate, and the general
// IIS (candidate and known sets shrunk and grown by filters and test solves). Both
// leave their answer in the model's IisResult (model/iisresult.h), over the element
// index space: n variable bounds (kIisLower | kIisUpper), then the m linear, the SOS,
// the quadratic and the general constraints.
#include <cstdint>

struct IisResult;
struct ModelData;
struct SolverModel;
struct WorkTimer;

// ---------------------------------------------------------------- the result record

// Counts over members: constraints (Max: non-bound members, Min: those also in known)
// and bounds (each bound bit counts; Min: bits also in known). known may be NULL
// (both Min 0).
void iis_count_result(const SolverModel* model, const int* members, const int* known, int cons[2], int bounds[2]);
// ORs known into members (bounds) and sets non-bound members where known is set;
// *complete (may be NULL): 1 when afterwards every member is known.
void iis_merge_forced(const SolverModel* model, int* members, const int* known, int* complete);
// 1 when a minimal result exists whose force copies equal the model's force arrays.
int iis_result_still_valid(const SolverModel* model);
// Stores copies of the model's six force arrays in its result. 0 or 10001.
[[nodiscard]] int iis_copy_force_arrays(SolverModel* model);

// The force value that leaves an element to the method.
inline constexpr int kIisForceAutomatic = -1;
// One of the model's six IIS force arrays, in the order of the element index space:
// lower bounds, upper bounds, linear, SOS, quadratic and general constraints.
struct IisForceArray {
  int* IisResult::*Copy;      // the result's copy
  int* SolverModel::*Source;  // the model's array (NULL: all automatic)
  int ModelData::*Count;      // its length; NULL: the variable count
  int Bit;                    // kIisLower or kIisUpper for a bound array, 0 otherwise
};
inline constexpr int kIisForceArrayCount = 6;
extern const IisForceArray kIisForceArrays[kIisForceArrayCount];
// The length of force array k and the index of its first element in the index space.
int iis_force_count(const ModelData* d, int k);
std::int64_t iis_force_base(const ModelData* d, int k);

// ---------------------------------------------------------------- the quick check

// Looks for an infeasibility seen without solving (crossing bounds, integrality of the
// bounds with use_types, an infinite right-hand side, a row its bounds cannot meet, two
// single-variable rows that contradict each other). members (zero on entry, the index
// space above) receives that subsystem; with use_types, rows proven never to take part
// get -1 when nothing is found. filter (may be NULL) restricts the search to its
// candidates. *nbounds, *ncons: sizes of the subsystem found, 0 when none (then the
// model status is untouched; else it becomes INFEASIBLE). 0 or 10001.
[[nodiscard]] int iis_quick_check(SolverModel* model, int use_types, int* members, const int* filter, int* nbounds,
                                  int* ncons);

// ---------------------------------------------------------------- the LP IIS

// The IIS of a continuous model from the dual simplex's certificate (quick check first
// under QUOR_PAR_IISPRESOLVE), minimal; nothing when a limit stops it. 0, 10015 for a
// feasible model, 10014 for numeric trouble, 10001, or a solve's error.
[[nodiscard]] int iis_compute_lp(SolverModel* model, WorkTimer* timer);

// Kinds of iis_certificate (a column index >= 0: that column's bounds cross).
inline constexpr int kCertRow = -1;   // a row certificate
inline constexpr int kCertNone = -2;  // no certificate at hand
inline constexpr int kCertVoid = -3;  // the certificate proves nothing (mu still filled)

// The certificate of the model's last dual simplex run in the caller's terms: the row
// multipliers mu (m, in '<=' orientation of each row as written: >= 0 on '<' rows,
// <= 0 on '>' rows, free on '=' rows) and the combined row coef (n) with
// sum coef_j x_j <= *rhs implied by the rows and missed by the column bounds. *kind
// as above; with kCertVoid mu holds the multipliers unoriented, coef is zero. Entries of
// mu of magnitude below tol are zero, and so are entries of coef at most tol times the
// summed magnitude of their terms (what is left of a column the rows cancel). 0 or 10001.
[[nodiscard]] int iis_certificate(SolverModel* model, double tol, double* mu, double* coef, double* rhs, int* kind);

// ---------------------------------------------------------------- the general IIS

// The IIS of any model by filters and test solves (IISMethod 1, 2, MIPs, SOS, general
// and quadratic constraints). 0 (also when a limit stops it: the current superset
// stays), 10015, 10020, 10021, 10024, 10001, or a test solve's error.
[[nodiscard]] int iis_compute_general(SolverModel* model, WorkTimer* timer);

// Test status of iis_test_solve beyond the model statuses: none read.
inline constexpr int kIisNoStatus = 0;

// Solves a copy of the model restricted to the candidates (without the element of
// drop: -1 none, j lower bound of j, n + j its upper bound, n + e non-bound element e)
// for feasibility with node limit nodes. *status: INFEASIBLE (3, also for INF_OR_UNBD),
// OPTIMAL (2, also for a solution limit or non-convex data, whose code goes to
// *nonconvex), or the copy's other status. x (may be NULL) receives the copy's X when
// OPTIMAL; *nodecount (may be NULL) its NodeCount. threads > 0 caps Threads. 0 or an
// error of the copy or the solve.
[[nodiscard]] int iis_test_solve(SolverModel* model, const int* cand, std::int64_t drop, int poll, int threads,
                                 double nodes, double* x, int* status, int* nonconvex, double* nodecount,
                                 WorkTimer* timer);

// The candidate set without a group: drop_mask (over the index space, may be NULL)
// marks removed bits/elements in addition to drop.
[[nodiscard]] int iis_test_solve_masked(SolverModel* model, const int* cand, const int* drop_mask, std::int64_t drop,
                                        int poll, int threads, double nodes, double* x, int* status, int* nonconvex,
                                        double* nodecount, WorkTimer* timer);

// Outcome of iis_confirm_members.
enum class IisConfirmed { Irreducible, Open, NotInfeasible };

// Checks a subsystem by test solves under the caller's settings, as a solve of the
// subsystem would: the whole set must be infeasible (*out NotInfeasible when a solve
// finds it feasible), and each
// member is dropped in turn, leaving for good when the rest stays infeasible. A member
// kept was needed in a superset, so exactly it is needed in the final set too; near the
// tolerances the solves need not agree with that, so the members tested before the last
// removal are tested again until a round removes nothing. A test ending at a limit, or
// rounds that keep removing, leave the answer Open. mem holds the members over the
// element index space (first total entries); fixed (may be NULL) marks members that stay
// untested (forced in). 0 or a test solve's error.
[[nodiscard]] int iis_confirm_members(SolverModel* model, int* mem, std::int64_t total, const int* fixed,
                                      IisConfirmed* out, WorkTimer* timer);

// Estimate of the final IIS size of a pass from the test statistics (see iistest.cpp).
void iis_update_guess(int pass, int guess[2], int low, int high, int reference, int tests, int successes,
                      int group);
// The progress line (with the header before the first) and the IIS callback, when
// force is set or a display interval has passed since *last (negative: none yet).
void iis_progress(SolverModel* model, const int* cand, const int* known, const int* guess, int force, int* last,
                  WorkTimer* timer);
