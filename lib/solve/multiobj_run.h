#pragma once
// One multi-objective run: the state that the driver shares with the callback bridge
// of its working copy, the levels and their combined objectives, and the pieces that
// both stage loops use (running a stage, reporting MULTIOBJ, the results). The run
// solves a working copy of the user's model (single objective, same columns and
// rows), stage by stage; the user's callback keeps seeing the user's model.
#include <atomic>
#include <cstdint>

#include "runtime/malloc.h"
#include "runtime/querycb.h"

struct CallbackState;
struct SolverEnv;
struct SolverModel;
struct WorkTimer;

struct MultiObjBridge {
  int NoCallback;          // the user's environment has no user callback: no MULTIOBJ calls
  // -1 before the stages (0 without a user callback); i during stage i; in the
  // MULTIOBJ call after stage i the number of finished stages.
  int Stage;
  int SolCount;            // solutions stored so far (MULTIOBJ_SOLCNT)
  int SavedForceStart;     // QUOR_PAR_FORCESTART of the working copy before the stages
  // Asks the running stage to stop: the third terminate pointer of the working
  // environment points here. Written by callbacks on solver threads, read by the
  // stage's limit checks: every access goes through bridge_load / bridge_store.
  std::int32_t Stop;
  // The stage QRXcbstoponemultiobj asked to end (-1: none). Same access rule.
  std::int32_t StopRequest;
  const double* Solution;  // MULTIOBJ_SOL: the stage's solution in the user's columns
  SolverModel* Model;      // the user's model
  SolverModel* Work;       // the working copy
  // The working copy's presolved model when the run's initial presolve made one: the
  // stages then solve it instead of the working copy. NULL otherwise.
  SolverModel* Presolved;
  SolverModel* SubInstance;  // a concurrent instance running the stage, NULL none
  CallbackState* StageData;  // callback data of the stage's latest callback
};

inline std::int32_t bridge_load(const std::int32_t& cell) {
  return std::atomic_ref<const std::int32_t>(cell).load(std::memory_order_acquire);
}
inline void bridge_store(std::int32_t& cell, std::int32_t v) {
  std::atomic_ref<std::int32_t>(cell).store(v, std::memory_order_release);
}

// The levels of a model: the distinct ObjNPriority values, highest first.
struct MultiObjLevels {
  EnvVector<int> priority;
  explicit MultiObjLevels(SolverEnv* env) : priority(EnvAllocator<int>(env)) {}
};
// Fills the levels of the model's applied objectives. 0 or 10001.
int multiobj_levels(SolverModel* model, MultiObjLevels& levels);
// Number of levels (distinct priorities); at least 1 for a multi-objective model.
int multiobj_count_levels(SolverModel* model);

// The combined objective of one level in the user's sign: coef = sum of weight x row,
// con = sum of weight x constant over the level's objectives, in index order; label
// "(weighted)" for several objectives, "(name)" cut after 18 characters for one named
// objective, "" otherwise. Installs it on the working model and updates it: on the
// working copy as it stands, or, with a presolved working model, mapped into its
// columns (the constant the mapping gives added to its ObjCon). 0 or an error code.
inline constexpr int kLabelSize = 32;
int multiobj_set_level_objective(SolverModel* model, SolverModel* work, SolverModel* presolved, int priority,
                                 double* coef, double* con, char* label);

// The working model a stage solves: the presolved model when there is one.
// The multi-objective run a callback state answers for, NULL outside one.
inline MultiObjBridge* multiobj_bridge_of(const CallbackState* st) { return static_cast<MultiObjBridge*>(st->multiobj); }
inline SolverModel* multiobj_stage_model(const MultiObjBridge* b) { return b->Presolved ? b->Presolved : b->Work; }

// The run's initial presolve of the working copy, shared by both loops. `pre` is the
// decided MultiObjPre (1 or 2); `lp` picks the LP presolve, else the main presolve.
// Presolve, DualReductions and PreCrush of the working copy's environment are changed
// for the presolve and given back before it returns (on every path). *status: 0 when
// the stages go on (b->Presolved set, or NULL when presolve removed everything), else
// the status presolve decided. 0 or an error code.
int multiobj_initial_presolve(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, int pre, bool lp,
                              WorkTimer* timer, int* status);
// inverse[i] = -1 for i < n, then inverse[map[j]] = j for every j < n with map[j] >= 0.
void multiobj_invert_map(const int* map, int* inverse, int n);

// The tolerances of a level: largest ObjNAbsTol and largest ObjNRelTol of its objectives.
void multiobj_level_tolerances(const SolverModel* model, int priority, double* abstol, double* reltol);

// The dash line under and over the run's sections.
void multiobj_log_dashes(SolverEnv* env);
// "Multi-objectives: optimize objective %d %s ..." between dash lines.
void multiobj_log_stage(SolverEnv* env, int stage, const char* label);

// Cutoff, TimeLimit, WorkLimit and QUOR_PAR_VTIMELIMIT of an environment, given back
// when the scope ends.
class MultiObjLimits {
 public:
  explicit MultiObjLimits(SolverEnv* env);
  ~MultiObjLimits();
  MultiObjLimits(const MultiObjLimits&) = delete;
  MultiObjLimits& operator=(const MultiObjLimits&) = delete;

 private:
  SolverEnv* env_;
  double cutoff_, time_, work_, vtime_;
};

// The per-objective environments of the user's model (QRXgetmultiobjenv), indexed by
// stage: a stage that has one runs under a copy of it in place of the working model's
// own environment, which is set aside once and given back for a later stage without
// one and when the run ends (at the latest by the destructor).
class MultiObjStageEnvs {
 public:
  MultiObjStageEnvs(MultiObjBridge* b, bool mip_loop) : b_(b), mip_loop_(mip_loop) {}
  ~MultiObjStageEnvs() { restore(); }
  MultiObjStageEnvs(const MultiObjStageEnvs&) = delete;
  MultiObjStageEnvs& operator=(const MultiObjStageEnvs&) = delete;
  // Puts stage `stage`'s environment in place (or the own one back). 0 or 10001.
  int enter(int stage, WorkTimer* timer);
  // After a stage of the MIP loop: the objective limits of a maximisation back in the
  // user's form on the stage's copy.
  void leave();
  // The working model's own environment back; the copy released.
  void restore();
  bool active() const { return copy_ != nullptr; }

 private:
  void install(SolverEnv* env);
  MultiObjBridge* b_;
  bool mip_loop_;
  bool negated_ = false;
  double user_limits_[3] = {};  // Cutoff, BestObjStop, BestBdStop before the negation
  SolverEnv* own_ = nullptr;   // the set-aside environment
  SolverEnv* copy_ = nullptr;  // the copy in force
};

// Runs one stage: dump, the stop pointer, the four limits kept, the concurrent mode
// of later stages, solve_model on the working copy. 0 or the solve's error.
int multiobj_run_stage(MultiObjBridge* b, int stage, int concmode_at_start, WorkTimer* timer);
// Reports where MULTIOBJ to the user's callback (nothing without one) with the
// bridge's counts and solution; limits the callback sets there hold for the next
// stages. 0 or the callback's result.
int multiobj_report(MultiObjBridge* b);

// Key of a stored solution: sum of x_i / (i + 1).
double multiobj_key(const double* x, int n);
// 1 when x equals a stored vector (key and every component within 1e-10).
bool multiobj_same(const double* a, double ka, const double* b, double kb, int n);

// The model's result record after a run: status, X, the pool (newest first: the list
// given from the newest entry on), ObjVal of objective 0, slacks, the bound result
// attributes. `newest_first` holds `count` vectors over the model's columns.
int multiobj_store_results(SolverModel* model, int status, const double* const* newest_first, const double* keys,
                           int count);
// The end lines of the run's log.
void multiobj_log_end(SolverModel* model, WorkTimer* timer);

// The stage loop for continuous linear working copies (reduced-cost and dual fixing).
int multiobj_solve_sequence(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, WorkTimer* timer);

// The callback installed on the working copy: relays its log to the user's log and
// its reports to the user's callback, seen on the user's model.
int multiobj_callback_bridge(SolverModel* work, void* cbdata, int where, void* usrdata);
// QRXcbget of a MULTIOBJ call on the user's callback data. 0, 10005 or 10011.
int multiobj_cbget(CallbackState* st, int what, void* buf);
// MIPNODE_REL of a stage on a presolved working model, in the user's columns (one
// value per column of the user's model). 0 or the stage's or the mapping's error.
int multiobj_stage_relaxation(CallbackState* st, double* out);
// QRXcbsolution's solution (user's columns) for a stage on a presolved working model:
// mapped into the presolved columns and queued for its search. 0 or an error code.
int multiobj_offer_solution(CallbackState* st, const double* x, double* obj);
