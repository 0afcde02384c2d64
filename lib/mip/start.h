#pragma once
// MIP starts: every start of a model is rounded, checked, completed by a small sub-MIP
// when it is partial or not directly usable, and offered as a solution before the
// search begins; the loaded solutions then enter the search's pool. Values are 1e101
// where a start gives none; objectives handed between these routines are in
// minimisation form, messages show them in the model's sense.
struct SolverModel;
struct MipState;
struct WorkTimer;

// The undefined value of a start.
inline constexpr double kStartUndefined = 1e101;
// Start index of a solution completed for a user callback.
inline constexpr int kStartCallbackIndex = -3;

// The name of a start in messages: "user MIP start" (index < 0), "user MIP start %d";
// capitalised when cap is set. buf holds at least 64 bytes.
void start_name_start(char* buf, int index, int cap);
// Rounds a start in place (integer types to the nearest integer, semi-variables to 0
// or into their range; with drop_continuous every continuous value becomes undefined).
void start_round_values(double* values, const double* lb, const double* ub, const char* vtypes, int n,
                        int drop_continuous);
// Turns a start into a full solution of model: *obj receives its objective (1e100 when
// none was found) and x its values. 0 or an error code of the completion sub-MIP.
[[nodiscard]] int start_complete_partial_start(SolverModel* model, const double* start, double* x, int force,
                                               double* obj, int index, WorkTimer* timer, double obj_limit);
// Offers a solution of model to the user callback (where MIPSOL); *kept 0 when the
// callback refused it. 0 or the callback's nonzero result.
[[nodiscard]] int start_offer_to_callback(SolverModel* model, const double* x, int* kept);
// Processes one start (index -1 for a model's only start). 0 or an error code.
[[nodiscard]] int start_process_one(SolverModel* model, const double* start, int index, WorkTimer* timer);
// Processes every start of model before its MIP solve. 0 or an error code.
[[nodiscard]] int start_process_mip_starts(SolverModel* model, WorkTimer* timer);
// The solutions the user's model holds (loaded starts) enter the search s. 0 or an
// error code.
[[nodiscard]] int start_submit_loaded(SolverModel* user, MipState* s, WorkTimer* timer);
// When the solutions loaded from the starts reach SolutionLimit, they are the outcome:
// the model's record takes the best as its solution with status SOLUTION_LIMIT and true
// is returned (the search is not run). 0 in *rc or 10001.
bool start_settle_at_limit(SolverModel* model, int* rc);

struct MipNode;
struct WorkerContext;
// Keeps the user's first start for the retry after the root LP: undefined values at
// their lower bounds, clamped into the bounds and mapped into the search's columns (a
// start presolve cannot map yet is not kept). 0 or 10001.
[[nodiscard]] int start_prepare_retry(SolverModel* user, MipState* s);
// The second try with the kept start once the root node has an LP solution: its
// non-continuous values rounded and fixed by fix-and-propagate, those that agree with
// the LP first, and the rest completed. Runs once. 0, 10001 or 10011.
[[nodiscard]] int start_retry_at_root(MipState* s, MipNode* root, WorkerContext* worker, WorkTimer* work);
