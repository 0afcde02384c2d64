// The multi-objective driver: objectives are solved level by level, from the highest
// priority down, on a working copy of the model that holds one combined objective at
// a time. Models with integer variables or quadratic constraints keep each solved
// level by an objective constraint (or by fixing columns when the level's optimum is
// its box minimum); continuous linear models go to the reduced-cost stage loop of
// multiobj_lp.cpp. The copy's log and callbacks reach the user through the bridge
// (multiobj_bridge.cpp). Shared by both loops: the initial presolve of the working copy
// (the stages then solve its presolved model, whose reductions hold for every level's
// objective), and the per-objective environments that stages run under. Every
// parameter the run changes is given back on every path.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/poll_model.h"
#include "model/transform.h"
#include "runtime/status.h"
#include "io/io.h"
#include "model/savedsols.h"
#include "model/mipquality.h"
#include "presolve/lppost.h"
#include "presolve/lpprep.h"
#include "presolve/mipprep.h"
#include "presolve/prepadd.h"
#include "presolve/preplog.h"
#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/quality.h"
#include "quorix_c.h"
#include "runtime/arrayset.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/param.h"
#include "runtime/poll.h"
#include "runtime/timer.h"
#include "model/multiobj.h"
#include "solve/multiobj_solve.h"
#include "solve/multiobj_run.h"
#include "solve/optimize.h"
#include "runtime/querycb.h"
#include "runtime/querycb_user.h"

namespace {

// Rows of the parameter table, resolved at compile time. param_int and param_dbl with such a row
// give a reference into the environment passed, so the same expression reads a parameter or, left
// of an assignment, changes it. Which environment is passed decides whether the user's value or
// the working copy's is touched.
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowPoolSolutions = param_row("PoolSolutions");
constexpr int kRowStartNumber = param_row("StartNumber");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowConcurrentMode = param_row("QUOR_PAR_CONCURRENTMODE");
constexpr int kRowForceStart = param_row("QUOR_PAR_FORCESTART");
constexpr int kRowMipGap = param_row("MIPGap");
constexpr int kRowMipGapAbs = param_row("MIPGapAbs");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowObjNAbsTolFloor = param_row("QUOR_PAR_OBJNABSTOL");
constexpr int kRowObjNRhsBase = param_row("QUOR_PAR_OBJNRHSBASE");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowImproveStartTime = param_row("ImproveStartTime");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowPreCrush = param_row("PreCrush");
constexpr int kRowPreProbe = param_row("QUOR_PAR_PREPROBE");
constexpr int kRowMultiObjPre = param_row("MultiObjPre");
constexpr int kRowPrePreHeur = param_row("QUOR_PAR_PREPREHEUR");

// Limits of this size count as not set: mip_loop ignores a TimeLimit this large, and
// MultiObjStageEnvs::enter leaves an infinite objective limit as it is when it negates the others.
// restrict_level takes -kInf as the bound of a stage that found no solution.
constexpr double kInf = 1e100;
constexpr int kDashes = 75;
constexpr int kLabelChars = 18;         // a label keeps this many characters of the name
constexpr double kSameTol = 1e-10;      // stored solutions equal within this
constexpr double kRowCoefMin = 1e-10;   // objective terms below leave the level's row
constexpr double kClosedGap = 1e-4;     // a stage whose gap is below this share closed it
constexpr int kRingStep = 1000;         // the ring of MIP solutions grows by at least this
constexpr double kCrushCoefMin = 1e-13;  // level coefficients below leave the mapped row
// The presolve objective stacks the levels by this factor, and gives up when a
// coefficient would pass the limit.
constexpr double kPresolveLevelScale = 1e6;
// With three levels the top factor is 1e12, so a weighted coefficient above 1000 in the highest
// level passes the limit. With four levels the factor is 1e18 and 0.001 is already the largest
// that fits. The run then presolves with a zero objective instead.
constexpr double kPresolveCoefLimit = 1e15;
// Beyond this many levels the stacked presolve objective is not tried.
constexpr int kPresolveStackLevels = 10;

// Seconds since the whole run's timer started, not the stage's. A missing timer or one with a
// negative start counts as zero, so limits shifted by this value stay as they are.
double elapsed(const WorkTimer* t) {
  return t && t->start >= 0 ? malloc_wallclock() - t->start : 0.0;
}
// The timer counts work in steps of 1e-9 units; WorkLimit and the log are in whole units, hence
// the division.
double work_units(const WorkTimer* t) { return t ? t->work / 1e9 : 0.0; }

// The objectives' applied row k in the user's sign, over n columns.
int objective_row(SolverModel* model, int k, double* out) {
  // The row is borrowed from the array set between checkout and release, so it is copied into the
  // caller's dense buffer and not handed out. `out` needs room for NumVars values and is left
  // untouched when the checkout fails.
  ModelData* d = model->Data;
  double* row = nullptr;
  if (int rc = arrayset_checkout_row(model->Env, d->ObjN, k, 0, &row); rc != 0) return rc;
  // Without columns the row has no storage: nothing to copy.
  if (d->NumVars > 0) std::memcpy(out, row, sizeof(double) * static_cast<std::size_t>(d->NumVars));
  arrayset_release_row(d->ObjN, &row);
  return 0;
}

// The parameters a run changes on the user's environment, given back when it ends.
class UserParams {
 public:
  // Takes the value at construction, so the object has to exist before multiobj_optimize resets
  // PoolSearchMode to zero.
  explicit UserParams(SolverEnv* env) : env_(env), pool_search_(param_int<kRowPoolSearchMode>(env)) {}
  ~UserParams() { param_int<kRowPoolSearchMode>(env_) = pool_search_; }
  UserParams(const UserParams&) = delete;
  UserParams& operator=(const UserParams&) = delete;

 private:
  SolverEnv* env_;
  int pool_search_;
};

// The working copy, its callback and the bridge, taken down on every path.
class WorkingCopy {
 public:
  explicit WorkingCopy(SolverModel* model) : model_(model) {}
  // Undoes make() in an order that matters: first the user's callback data forgets the bridge,
  // then the copy loses its callback, then the copy is freed, and last the polling slot gets its
  // earlier content. The slot is written back in any case, so make() must have been called on
  // every object that is destroyed.
  ~WorkingCopy() {
    if (CallbackState* st = model_->Env->CbState; st && st->multiobj == &bridge_) st->multiobj = nullptr;
    // The callback's user data is the address of bridge_, a member of this object, so it is
    // detached before the copy goes.
    if (model_->MultiObjModel) querycb_set_callback(model_->MultiObjModel->Env, nullptr, nullptr, nullptr, nullptr, 1);
    model_free(&model_->MultiObjModel);
    model_->Env->PollFunc = saved_poll_func_;
    model_->Env->PollModel = saved_poll_model_;
    model_->Env->PollData = saved_poll_data_;
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;

  // Builds the copy and fills the bridge. A copy left from an earlier run is freed first, and the
  // polling slot is saved before poll_capture_parent is called, because the destructor has to give
  // back what was there before the run. On failure it returns the code and leaves the cleaning up
  // to the destructor.
  int make() {
    SolverEnv* env = model_->Env;
    model_free(&model_->MultiObjModel);
    saved_poll_func_ = env->PollFunc;
    saved_poll_model_ = env->PollModel;
    saved_poll_data_ = env->PollData;
    poll_capture_parent(model_);
    ModelData* d = model_->Data;
    // Copied without its objectives, the copy is a single-objective model.
    const int numobj = d->NumObj;
    // NumObj is put back before the result is checked, so the user's model has its objectives
    // again even when the copy fails.
    d->NumObj = 0;
    SolverModel* work = nullptr;
    const int rc = transform_copy_model(model_, env, &work);
    d->NumObj = numobj;
    if (rc != 0) return rc;
    // From here the user's model holds the copy and the destructor frees it through this pointer,
    // so the later error return needs no cleanup of its own.
    model_->MultiObjModel = work;
    work->RemoteId = model_->RemoteId;
    SolverEnv* we = work->Env;
    param_int<kRowStartNumber>(we) = 0;
    param_int<kParOutputFlag>(we) = 0;  // its log reaches the user through the bridge
    // Terminating the user's solve stops the stage; the third pointer is the bridge's.
    we->TerminateFlags[0] = env->TerminateFlags[0];
    // The pointers are shared, not the values, so a flag raised by the user during a stage is seen
    // by the stage's limit checks. Slot 2 is filled by multiobj_run_stage for the length of one
    // stage only.
    we->TerminateFlags[1] = env->TerminateFlags[1];

    bridge_ = MultiObjBridge{};
    bridge_.NoCallback = env->UserCallback ? 0 : 1;
    bridge_.Stage = bridge_.NoCallback ? 0 : -1;
    // -1 matches no stage index, so counts_suboptimal cannot mistake the initial state for a
    // request to end stage 0.
    bridge_.StopRequest = -1;
    bridge_.Model = model_;
    bridge_.Work = work;
    bridge_.SavedForceStart = param_int<kRowForceStart>(we);
    // The bridge counts as the user's callback when it relays one, so the stage keeps
    // the path of a solve with a callback (the heuristics that stand down for one).
    const int internal = querycb_user_callback(env) ? 0 : 1;
    if (int r = querycb_set_callback(we, work, multiobj_callback_bridge, nullptr, &bridge_, internal); r != 0)
      return r;
    // A stage reports no solution before its search: a stop request for one objective
    // made then would end the whole run.
    if (!internal) param_int<kRowPrePreHeur>(we) = 0;
    // This link lets callback queries on the user's data find the run through multiobj_bridge_of.
    // The destructor clears it only while it still points at this bridge.
    if (CallbackState* st = env->CbState) st->multiobj = &bridge_;
    return 0;
  }
  MultiObjBridge* bridge() { return &bridge_; }

 private:
  SolverModel* model_;
  MultiObjBridge bridge_{};
  // The polling slot of the user's environment before the run captured the callback.
  UserCallbackFn saved_poll_func_ = nullptr;
  SolverModel* saved_poll_model_ = nullptr;
  void* saved_poll_data_ = nullptr;
};

// ---- The stage loop for MIP and quadratically constrained working copies ----

// Stored solutions: a ring of vectors in the working copy's columns.
struct Ring {
  // n is the column count of the model the stages solve, which is the presolved one when there is
  // one. cap slots are allocated and limit is the most there may be. pos is the slot to write
  // next; it may equal cap while the ring can still grow, and store_stage then enlarges it before
  // writing.
  int n = 0;
  int cap = 0;
  int limit = 0;
  int pos = 0;
  int count = 0;
  int remembered = -1;   // slot of the latest stage's best solution
  EnvVector<double> vec;
  EnvVector<double> key;
  EnvVector<int> stage;  // the stage that wrote each slot
  explicit Ring(SolverEnv* env)
      : vec(EnvAllocator<double>(env)), key(EnvAllocator<double>(env)), stage(EnvAllocator<int>(env)) {}
  double* at(int slot) { return vec.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(n); }
  // Slots lie one after another with stride n, so growing keeps the stored vectors in place by
  // slot number. It may move the storage, though, so a pointer from at() must not be used across a
  // call. New slots get stage -1, which hides them from the duplicate search.
  void resize(int c) {
    vec.resize(static_cast<std::size_t>(c) * static_cast<std::size_t>(n));
    key.resize(static_cast<std::size_t>(c));
    stage.resize(static_cast<std::size_t>(c), -1);
    cap = c;
  }
  // The slot before pos, stepping from slot 0 back to cap - 1. It divides by cap, so it must not
  // be called on a ring without slots; mip_loop asks only when count is positive.
  int newest() const { return (pos - 1 + cap) % cap; }
};

// What one stage left behind. f and g are multiplied by the objective sense, so smaller is better
// in both directions: a maximisation that reached 13 with bound 14 has f = -13 and g = -14.
// mip_result tells stage_solution whether to read the saved list or the X attribute.
struct MipStage {
  int status = 0;
  int n_new = 0;
  bool mip_result = false;
  double f = 0.0, g = 0.0;  // objective value and bound, minimisation form
};

// Solution j of the stage just run (MIP result list or the continuous solution).
int stage_solution(SolverModel* work, const MipStage& s, int j, double* x) {
  const int n = work->Data->NumVars;
  if (s.mip_result) {
    const SavedSolutionStore* st = work->Saved;
    // Solution 0 is the stage's best. When the list holds no vectors, X stands in for it; any
    // other index without a vector is an error.
    const double* v = j < st->Count ? savedsols_solution(st, j) : (j == 0 ? st->X : nullptr);
    if (!v) return QRX_ERROR_DATA_NOT_AVAILABLE;
    if (n > 0) std::memcpy(x, v, sizeof(double) * static_cast<std::size_t>(n));
    return 0;
  }
  return n > 0 ? QRXgetdblattrarray(work, "X", 0, n, x) : 0;
}

// Reads the result of the stage just run and adds its node and iteration counts to the run's
// record, so `out` must have been zeroed before the first stage and each stage must be read once.
MipStage read_stage(SolverModel* work, SavedSolutionStore* out, int first) {
  MipStage s;
  const int sense = work->Data->ObjSense;
  if (const SavedSolutionStore* st = work->Saved) {
    s.mip_result = true;
    out->NodeCount += st->NodeCount;
    out->IterCount += st->IterCount;
    out->BarIterCount += st->BarIterCount;
    if (first) out->FirstSolNode = st->FirstSolNode;
    s.status = st->Status;
    // Only vectors that are really held are counted: SolCount 12 with 10 in the list gives 10. An
    // empty list with a positive SolCount still gives 1 when X is there.
    s.n_new = st->Count > 0 ? std::min(st->SolCount, st->Count) : (st->SolCount > 0 && st->X ? 1 : 0);
    s.f = sense * st->ObjVal;
    s.g = sense * st->ObjBound;
    return s;
  }
  s.status = work->Status;
  if (work->Stats) {
    out->IterCount += work->Stats->IterCount;
    out->BarIterCount += work->Stats->BarIterCount;
  }
  // A continuous stage offers a solution only when it ended optimal. It has no separate bound, so
  // g equals f and the gap is zero.
  s.n_new = s.status == kStatusOptimal ? 1 : 0;
  double obj = 0.0;
  if (s.n_new && QRXgetdblattr(work, "ObjVal", &obj) == 0) s.f = s.g = sense * obj;
  return s;
}

// Stores the stage's solutions in the ring (duplicates of earlier stages skipped).
int store_stage(SolverModel* work, Ring& r, const MipStage& s, int stage, double* x) {
  // Stores from the worst solution to the best, so that solution 0 is handled last and sets
  // `remembered`, the start of the next stage. x is scratch space for one vector. There are two
  // ways: when the stage brings fewer solutions than there are slots they are added one by one,
  // otherwise they replace the whole ring.
  const int n = r.n;
  const int n_new = s.n_new;
  // Grows by at least 1000 slots but not past the limit. With cap 1000, limit 5000, 995 stored and
  // 10 new, the ring goes to min(1000 + 1000, 5000) = 2000 slots.
  if (r.cap < r.count + n_new && r.cap < r.limit) r.resize(std::min(r.cap + std::max(n_new, kRingStep), r.limit));
  if (n_new < r.cap) {
    for (int j = n_new - 1; j >= 0; --j) {
      if (int rc = stage_solution(work, s, j, x); rc != 0) return rc;
      const double k = multiobj_key(x, n);
      int dup = -1;
      for (int p = 0; p < r.cap && dup < 0; ++p)
        if (r.stage[static_cast<std::size_t>(p)] >= 0 && r.stage[static_cast<std::size_t>(p)] < stage &&
            multiobj_same(r.at(p), r.key[static_cast<std::size_t>(p)], x, k, n))
          dup = p;
      // A vector known from an earlier stage takes no second slot. If it is the best one, the old
      // slot becomes the remembered solution. Two equal vectors of the same stage are both kept,
      // since the search above looks only at lower stage numbers.
      if (dup >= 0) {
        if (j == 0) r.remembered = dup;
        continue;
      }
      const int p = r.pos;
      if (n > 0) std::memcpy(r.at(p), x, sizeof(double) * static_cast<std::size_t>(n));
      r.key[static_cast<std::size_t>(p)] = k;
      r.stage[static_cast<std::size_t>(p)] = stage;
      if (j == 0) r.remembered = p;
      r.pos = p + 1;
      if (r.pos >= r.cap) r.pos = r.cap >= r.limit ? 0 : r.cap;  // wraps only at the limit
      r.count = std::min(r.count + 1, r.cap);
    }
    return 0;
  }
  // The stage fills every slot, so nothing older survives and no duplicate search is needed. Only
  // the best cap solutions are taken. With cap 10, slot 0 receives solution 9 and slot 9 solution
  // 0, which is why the last slot is remembered.
  for (int p = 0; p < r.cap; ++p) {
    if (int rc = stage_solution(work, s, r.cap - 1 - p, x); rc != 0) return rc;
    if (n > 0) std::memcpy(r.at(p), x, sizeof(double) * static_cast<std::size_t>(n));
    r.key[static_cast<std::size_t>(p)] = multiobj_key(x, n);
    r.stage[static_cast<std::size_t>(p)] = stage;
  }
  r.pos = 0;
  r.count = r.cap;
  r.remembered = r.cap - 1;
  return 0;
}

// Keeps the solved level: the objective row at most base + allowance, or the columns
// fixed at their box minimum when the level's optimum is that minimum.
int restrict_level(SolverModel* model, SolverModel* work, Ring& r, const MipStage& s, int priority,
                   const double* coef, double con_user, double* lb, double* ub) {
  // Works in minimisation form throughout: the row is sum of sense * coef_j * x_j <= base +
  // allowance - sense * constant. Maximising 2x + y + 3 with optimum 13, base -13 and allowance 1
  // gives -2x - y <= -13 + 1 + 3 = -9, so 2x + y stays at least 9 and the objective at least 12.
  // The model's objective must still be the solved level's when this is called.
  SolverEnv* we = work->Env;
  const int n = work->Data->NumVars;
  const double sense = work->Data->ObjSense;
  double f = s.f, g = s.g;
  // This stage found nothing, but an earlier one did, or mip_loop would have stopped. The
  // remembered solution is measured on this level's objective instead. With the bound at -kInf the
  // gap test below fails, so no column is fixed on the strength of an unproved value.
  if (s.n_new == 0) {
    f = quality_objective_value(work, r.at(r.remembered));
    g = -kInf;
  }
  double base = f;
  // With ObjNRhsBase at 0 the level may also lose what the MIP gap permits. For f = 100, g = 99.5,
  // MIPGap 0.01 and a tiny MIPGapAbs, base is max(99.5 + 1, 99.5, 100) = 100.5. Base never falls
  // below f, so the row does not cut off the solution it was derived from.
  if (param_int<kRowObjNRhsBase>(we) == 0)
    base = std::max({g + param_dbl<kRowMipGap>(we) * std::fabs(f), g + param_dbl<kRowMipGapAbs>(we), f});
  double abstol = 0.0, reltol = 0.0;
  multiobj_level_tolerances(model, priority, &abstol, &reltol);
  // The largest of the three counts, they are not added: base 200 with a relative tolerance of
  // 0.05 and an absolute one of 2 allows 10.
  const double allowance = std::max({param_dbl<kRowObjNAbsTolFloor>(we), reltol * std::fabs(base), abstol});
  const double b = sense * con_user;
  double rhs = base + allowance - b;

  EnvVector<int> ind{EnvAllocator<int>(model->Env)};
  EnvVector<double> val{EnvAllocator<double>(model->Env)};
  // Collects the row's terms with the sense applied. Coefficients of at most 1e-10 are left out,
  // so an objective that is zero on these columns gives an empty row.
  for (int j = 0; j < n; ++j) {
    const double c = sense * coef[j];
    if (std::fabs(c) > kRowCoefMin) {
      ind.push_back(j);
      val.push_back(c);
    }
  }
  // Fixing is considered only for a MIP level whose gap is as good as closed: f = 1000 needs a
  // bound within about 0.1.
  if (misc_model_is_mip(work) && f - g < kClosedGap * (1.0 + std::fabs(f)) && !ind.empty()) {
    if (n > 0) {
      if (int rc = QRXgetdblattrarray(work, "LB", 0, n, lb); rc != 0) return rc;
      if (int rc = QRXgetdblattrarray(work, "UB", 0, n, ub); rc != 0) return rc;
    }
    double m = 0.0;
    // m is the smallest value the terms can take within the bounds: each column sits at its lower
    // bound for a positive coefficient and at its upper bound for a negative one. A column
    // unbounded on that side drives m far down, and the comparison below then fails.
    for (std::size_t k = 0; k < ind.size(); ++k) m += val[k] * (val[k] > 0 ? lb[ind[k]] : ub[ind[k]]);
    // base contains the level's constant and m does not, hence the subtraction of b.
    if (base - m - b < kClosedGap * (1.0 + std::fabs(base))) {
      std::size_t kept = 0;
      bool fixed = false;
      for (std::size_t k = 0; k < ind.size(); ++k) {
        const int j = ind[k];
        const double c = val[k];
        const double a = std::fabs(c);
        if (ub[j] - lb[j] < 1e-10 || (rhs - m < 1e-8 * a && rhs - allowance - m < 1e-10 * a)) {
          // Fixing moves the costly bound onto the cheap one: UB down to LB for c > 0, LB up to UB
          // for c < 0.
          const double at = c > 0 ? lb[j] : ub[j];
          if (int rc = QRXsetdblattrelement(work, c > 0 ? "UB" : "LB", j, at); rc != 0) return rc;
          // The fixed column leaves the row, so its constant share leaves the right-hand side too.
          rhs -= c * at;
          fixed = true;
        } else {
          // Kept terms are packed to the front of the same arrays; kept never passes k, so no
          // unread entry is overwritten.
          ind[kept] = j;
          val[kept] = c;
          ++kept;
        }
      }
      ind.resize(kept);
      val.resize(kept);
      if (fixed)
        if (int rc = QRXupdatemodel(work); rc != 0) return rc;
    }
  }
  // Nothing is left to bound: either the objective had no term on these columns or each of its
  // columns has been fixed.
  if (ind.empty()) return 0;
  // The row stays in the stage model, so the rows and fixings of all solved levels pile up and
  // each later stage has to respect them together.
  if (int rc = QRXaddconstr(work, static_cast<int>(ind.size()), ind.data(), val.data(), '<', rhs, nullptr); rc != 0)
    return rc;
  return QRXupdatemodel(work);
}

// Endings after which the run goes on to the next level with what was found. An interruption
// belongs here only when the user asked to end just this objective, so StopRequest is compared
// with the running stage's index. mip_loop must therefore ask before it advances b->Stage. A time
// limit is not listed, because mip_loop first has to tell whose limit it was.
bool counts_suboptimal(int status, const MultiObjBridge* b) {
  switch (status) {
    case kStatusSolutionLimit:
    case kStatusUserObjLimit:
    case kStatusCutoff:
    case kStatusIterLimit:
    case kStatusNodeLimit:
    case kStatusNumeric:
    case kStatusSuboptimal: return true;
    case kStatusInterrupted: return bridge_load(b->StopRequest) == b->Stage;
    default: return false;
  }
}

// MultiObjPre as this loop decides it: only a MIP working copy with two levels or more
// is presolved, and stacking more than ten levels would overflow the presolve objective.
int decide_presolve(SolverModel* work, int levels) {
  SolverEnv* we = work->Env;
  int pre = param_int<kRowMultiObjPre>(we);
  // An undecided setting follows the working copy's Presolve: any value but 0 gives the simple
  // form, without a stacked objective.
  if (pre < 0) pre = param_int<kRowPresolve>(we) != 0 ? 1 : 0;
  if (pre == 2 && levels > kPresolveStackLevels) pre = 1;
  if (levels < 2 || !misc_model_is_mip(work)) pre = 0;
  return pre;
}

// The working copy's callback data names the model the stages solve, so that the
// search's reports and the solutions queued through it are in that model's columns;
// the callback bridge maps them to the user's. Given back when the run ends.
class StageCallbackModel {
 public:
  // A null state is accepted and makes both ends do nothing, so callers need not test for callback
  // data.
  StageCallbackModel(CallbackState* st, SolverModel* stage) : st_(st), saved_(st ? st->model : nullptr) {
    if (st_) st_->model = stage;
  }
  ~StageCallbackModel() {
    if (st_) st_->model = saved_;
  }
  StageCallbackModel(const StageCallbackModel&) = delete;
  StageCallbackModel& operator=(const StageCallbackModel&) = delete;

 private:
  CallbackState* st_;
  SolverModel* saved_;
};

// A vector of the stage model in the user's columns.
int to_user(const MultiObjBridge* b, const double* sx, double* x, int n) {
  // Without a presolved model the columns are the same and a copy is enough. Otherwise the vector
  // is mapped back with the presolve state held by the working copy, which must therefore outlive
  // the last call.
  if (!b->Presolved) {
    if (n > 0) std::memcpy(x, sx, sizeof(double) * static_cast<std::size_t>(n));
    return 0;
  }
  return n > 0 ? lppost_uncrush_primal(b->Work->Env, preplog_model_presolve(b->Work), sx, x, n) : 0;
}

// Runs presolve if wanted and then one solve per level. Each round installs the level's objective,
// hands over a start, enters the stage's environment, solves, stores the solutions in the ring,
// reports to the user and finally restricts the stage model to the level just solved. A round that
// ends without any solution so far, or with a status that rules out going on, leaves the loop, and
// what the ring holds becomes the result.
int mip_loop(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  SolverModel* work = b->Work;
  const int n = model->Data->NumVars;
  const int L = static_cast<int>(levels.priority.size());
  const bool is_mip = misc_model_is_mip(work) != 0;
  const int numobj = model->Data->NumObj;

  model_free_solution_record(model);
  // The record is created before the stages because read_stage adds their counts to it;
  // multiobj_store_results later completes the same record.
  if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* out = model->Saved;
  out->NodeCount = out->IterCount = 0;
  out->BarIterCount = 0;

  if (const int pre = decide_presolve(work, L); pre >= 1) {
    int pstatus = 0;
    if (int rc = multiobj_initial_presolve(model, b, levels, pre, false, timer, &pstatus); rc != 0) return rc;
    // Presolve decided the model: no stage runs and nothing is stored.
    if (pstatus != 0) return multiobj_store_results(model, pstatus, nullptr, nullptr, 0);
    if (!b->Presolved) {
      // Every column was removed: the answer is the postsolved empty solution.
      EnvVector<double> empty(1, 0.0, EnvAllocator<double>(env));
      EnvVector<double> x(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
      if (n > 0)
        if (int rc = lppost_uncrush_primal(work->Env, preplog_model_presolve(work), empty.data(), x.data(), n); rc != 0) return rc;
      const double key = multiobj_key(x.data(), n);
      const double* list[1] = {x.data()};
      return multiobj_store_results(model, kStatusOptimal, list, &key, 1);
    }
  }
  b->Stage = 0;
  // The stages solve the presolved model when there is one; the ring, the starts and
  // the level rows are in its columns, the user sees the user's.
  SolverModel* stage_model = multiobj_stage_model(b);
  // Declared before the stage environments, so it is destroyed after them: by then the working
  // copy has its own environment back, whose callback data is the one changed here.
  const StageCallbackModel cb_model(work->Env->CbState, stage_model);
  const int sn = stage_model->Data->NumVars;

  Ring ring(env);
  ring.n = sn;
  const int pool = param_int<kRowPoolSolutions>(env);
  // A continuous stage yields at most one solution and there are no more levels than objectives,
  // so numobj slots are enough. A MIP run also has room for PoolSolutions.
  ring.limit = std::max(is_mip ? std::max(pool, numobj) : numobj, 1);
  const int first_cap = std::max(kRingStep, numobj);
  // A MIP ring with a small limit starts without slots and gets them at the first store:
  // PoolSolutions 10 with 3 objectives starts at 0 and goes straight to 10. With PoolSolutions
  // 5000 it starts at 1000 and grows on demand.
  ring.resize(is_mip ? (first_cap < ring.limit ? first_cap : 0) : ring.limit);

  // One element more than asked for, so data() is a usable pointer even without columns.
  const auto vec = [&](int k) { return EnvVector<double>(static_cast<std::size_t>(k) + 1, 0.0, EnvAllocator<double>(env)); };
  EnvVector<double> coef = vec(n), user_x = vec(n);
  EnvVector<double> scoef = vec(sn), sx = vec(sn), lb = vec(sn), ub = vec(sn);
  const int concmode = param_int<kRowConcurrentMode>(work->Env);
  const double model_tlimit = param_dbl<kRowTimeLimit>(env);
  // Stays optimal only if no level is cut short. Once a level ends suboptimal the run reports
  // that, whatever later levels achieve, unless a status that ends the loop replaces it.
  int report = kStatusOptimal;
  MultiObjStageEnvs envs(b, true);

  for (int i = 0; i < L; ++i) {
    const int priority = levels.priority[static_cast<std::size_t>(i)];
    double con = 0.0;
    char label[kLabelSize];
    if (int rc = model_reset_core(stage_model, 0); rc != 0) return rc;
    if (int rc = multiobj_set_level_objective(model, work, b->Presolved, priority, coef.data(), &con, label); rc != 0)
      return rc;
    multiobj_log_stage(env, i + 1, label);
    // The level's row as the stage model holds it (mapped, with the mapping's constant).
    double scon = con;
    if (b->Presolved) {
      if (sn > 0)
        if (int rc = QRXgetdblattrarray(stage_model, "Obj", 0, sn, scoef.data()); rc != 0) return rc;
      if (int rc = QRXgetdblattr(stage_model, "ObjCon", &scon); rc != 0) return rc;
    } else if (n > 0) {
      std::memcpy(scoef.data(), coef.data(), sizeof(double) * static_cast<std::size_t>(n));
    }

    // Starts: the model's first start for the first stage, then the latest stored solution.
    const double* start = nullptr;
    if (i == 0 && model->NumStart >= 1 && model->Starts) {
      start = model->Starts[0];
      // The user's start is in the user's columns and has to be mapped into the presolved ones.
      // Solutions from the ring are in the stage model's columns already.
      if (b->Presolved) {
        int incomplete = 0;
        if (int rc = prepadd_crush_primal(work->Env, preplog_model_presolve(work), nullptr, nullptr, start, sx.data(), &incomplete,
                                          nullptr);
            rc != 0)
          return rc;
        start = sx.data();
      }
    } else if (i > 0 && ring.count > 0) {
      // Points into the ring's own storage, so it has to be used before store_stage can grow the
      // ring and move it.
      start = ring.at(ring.remembered);
    }
    if (start && sn > 0) {
      if (int rc = QRXsetdblattrarray(stage_model, "Start", 0, sn, const_cast<double*>(start)); rc != 0) return rc;
      if (int rc = QRXupdatemodel(stage_model); rc != 0) return rc;
    }
    if (int rc = envs.enter(i, timer); rc != 0) return rc;
    // Read only after enter(), which may have swapped the environment; a pointer taken earlier
    // would change ForceStart on one that the stage does not use.
    SolverEnv* we = work->Env;
    const int force = param_int<kRowForceStart>(we);
    // Set only for this solve, once an earlier level has left a solution to start from; the old
    // value returns before the result is looked at.
    if (ring.count > 0) param_int<kRowForceStart>(we) = 1;
    const int rc = multiobj_run_stage(b, i, concmode, timer);
    param_int<kRowForceStart>(we) = force;
    // Comes before the error check, so the stage's copy has the user's form of its limits again on
    // both paths.
    envs.leave();
    if (rc != 0) return rc;

    MipStage s = read_stage(stage_model, out, i == 0);
    // No stage so far has a solution, so there is nothing to restrict the next level with and
    // nothing to report. The stage's own status becomes the run's.
    if (ring.count == 0 && s.n_new == 0) {
      report = s.status;
      break;
    }
    if (counts_suboptimal(s.status, b)) {
      s.status = kStatusSuboptimal;
      report = kStatusSuboptimal;
    }
    if (s.n_new > 0)
      if (int r = store_stage(stage_model, ring, s, i, sx.data()); r != 0) return r;

    // The value serves twice: in the report it is the number of finished stages, and in the next
    // round it is the index of the running one.
    b->Stage = i + 1;
    b->SubInstance = nullptr;
    b->SolCount = ring.count;
    b->Solution = nullptr;
    if (ring.count > 0) {
      if (int r = to_user(b, ring.at(ring.remembered), user_x.data(), n); r != 0) return r;
      b->Solution = user_x.data();
    }
    if (int r = multiobj_report(b); r != 0) return r;

    // The limit may come from the stage's own environment. With 100 seconds for the run and 10 for
    // the first stage, a stop at 10 seconds makes the level suboptimal and the next one starts; a
    // stop past 100 seconds ends the run. The user has already been told of the stage in either
    // case.
    if (s.status == kStatusTimeLimit) {
      if (model_tlimit < kInf && elapsed(timer) > model_tlimit) {
        report = kStatusTimeLimit;
        break;
      }
      s.status = kStatusSuboptimal;
      report = kStatusSuboptimal;
    }
    // Other endings, such as an unbounded level, a work limit or an interruption of the whole run,
    // stop here; solutions stored so far are still returned.
    if (s.status != kStatusOptimal && s.status != kStatusSuboptimal) {
      report = s.status;
      break;
    }
    if (i + 1 < L)
      if (int r = restrict_level(model, stage_model, ring, s, priority, scoef.data(), scon, lb.data(), ub.data());
          r != 0)
        return r;
  }

  // The results: newest solution first, each in the user's columns and checked on the model.
  EnvVector<double> mapped{EnvAllocator<double>(env)};
  EnvVector<const double*> list{EnvAllocator<const double*>(env)};
  EnvVector<double> keys{EnvAllocator<double>(env)};
  if (ring.count > 0) {
    const int newest = ring.newest();
    // The list is read backwards from the newest slot, so the current solution is swapped there.
    // It can lie elsewhere when the last stage found an already known vector again.
    if (ring.remembered >= 0 && ring.remembered != newest && sn > 0) {
      std::swap_ranges(ring.at(ring.remembered), ring.at(ring.remembered) + sn, ring.at(newest));
      std::swap(ring.key[static_cast<std::size_t>(ring.remembered)], ring.key[static_cast<std::size_t>(newest)]);
    }
    const int take = std::min(ring.count, std::max(pool, 1));
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    // Sized once for all slots before any address is taken, because the list keeps pointers into
    // it and a later growth would leave them dangling.
    mapped.assign(stride * static_cast<std::size_t>(ring.count), 0.0);
    double tol = is_mip ? std::max(param_dbl<kRowFeasTol>(env), param_dbl<kRowIntFeasTol>(env))
                        : 10.0 * param_dbl<kRowFeasTol>(env);
    for (int k = 0; k < ring.count && static_cast<int>(list.size()) < take; ++k) {
      const int p = (newest - k + ring.cap) % ring.cap;
      double* x = mapped.data() + stride * static_cast<std::size_t>(k);
      if (int rc = to_user(b, ring.at(p), x, n); rc != 0) return rc;
      double vio = 0.0, frac = 0.0;
      if (int rc = quality_violations(model, x, 0, &vio, &frac); rc != 0) return rc;
      if (is_mip) vio = std::max(vio, frac);
      // The current solution is accepted whatever its violation and widens the tolerance to that
      // value; older ones must not be worse. With a tolerance of 1e-6 and a violation of 3e-6 in
      // the first, one at 5e-6 is skipped and the next older slot is tried.
      if (k == 0) {
        tol = std::max(tol, vio);
      } else if (vio > tol) {
        continue;
      }
      list.push_back(x);
      keys.push_back(ring.key[static_cast<std::size_t>(p)]);
    }
  }
  // Open nodes and the root's counts are those of the last stage alone, unlike the node and
  // iteration totals that read_stage summed up.
  if (const SavedSolutionStore* last = stage_model->Saved) {
    out->OpenNodeCount = last->OpenNodeCount;
    out->TOpen = last->TOpen;
    out->IterCount0 = last->IterCount0;
  }
  return multiobj_store_results(model, report, list.data(), keys.data(), static_cast<int>(list.size()));
}

}  // namespace

// ---- Shared pieces ----

int multiobj_levels(SolverModel* model, MultiObjLevels& levels) {
  const ModelData* d = model->Data;
  try {
    levels.priority.clear();
    for (int k = 0; k < d->NumObj; ++k) levels.priority.push_back(d->ObjNPriority[k]);
    // Sorting comes first because unique removes only neighbours: priorities 1, 5, 1, 3 become 5,
    // 3, 1. The position in this list is the stage index.
    std::sort(levels.priority.begin(), levels.priority.end(), [](int a, int c) { return a > c; });
    levels.priority.erase(std::unique(levels.priority.begin(), levels.priority.end()), levels.priority.end());
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

int multiobj_count_levels(SolverModel* model) {
  MultiObjLevels levels(model->Env);
  // Running out of memory shows as 0 levels here, not as an error code.
  if (multiobj_levels(model, levels) != 0) return 0;
  return static_cast<int>(levels.priority.size());
}

void multiobj_level_tolerances(const SolverModel* model, int priority, double* abstol, double* reltol) {
  const ModelData* d = model->Data;
  *abstol = 0.0;
  *reltol = 0.0;
  for (int k = 0; k < d->NumObj; ++k) {
    // The most generous objective decides for its level: absolute tolerances 0.1 and 0.5 at the
    // same priority give 0.5. The two maxima are independent and may come from different
    // objectives.
    if (d->ObjNPriority[k] != priority) continue;
    *abstol = std::max(*abstol, d->ObjNAbsTol[k]);
    *reltol = std::max(*reltol, d->ObjNRelTol[k]);
  }
}

int multiobj_set_level_objective(SolverModel* model, SolverModel* work, SolverModel* presolved, int priority,
                                 double* coef, double* con, char* label) {
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  std::fill(coef, coef + n, 0.0);
  *con = 0.0;
  int members = 0, only = -1;
  EnvVector<double> row(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(model->Env));
  for (int k = 0; k < d->NumObj; ++k) {
    if (d->ObjNPriority[k] != priority) continue;
    ++members;
    // Holds the last objective of the level, so it names the level only when members is 1.
    only = k;
    if (int rc = objective_row(model, k, row.data()); rc != 0) return rc;
    const double w = d->ObjNWeight[k];
    // Weights 2 and -1 on the rows (1, 3) and (4, 0) give (-2, 6). The result stays in the user's
    // columns and sign for the caller, even when a mapped version is installed below.
    for (int j = 0; j < n; ++j) coef[j] = std::fma(w, row[static_cast<std::size_t>(j)], coef[j]);
    *con = std::fma(w, d->ObjNCon[k], *con);
  }
  label[0] = '\0';
  if (members > 1) {
    std::snprintf(label, kLabelSize, "(weighted)");
  } else if (only >= 0 && d->ObjNName && d->ObjNName[only] && d->ObjNName[only][0]) {
    std::snprintf(label, kLabelSize, "(%.*s)", kLabelChars, d->ObjNName[only]);
  }
  if (!presolved) {
    if (n > 0)
      if (int rc = QRXsetdblattrarray(work, "Obj", 0, n, coef); rc != 0) return rc;
    if (int rc = QRXsetdblattr(work, "ObjCon", *con); rc != 0) return rc;
    return QRXupdatemodel(work);
  }
  // Mapped into the presolved columns; the part that presolve made constant moves to ObjCon.
  SolverEnv* env = model->Env;
  PresolveState* st = preplog_model_presolve(work);
  const int wn = st->work_cols, pn = presolved->Data->NumVars;
  EnvVector<int> ind{EnvAllocator<int>(env)}, out_ind(static_cast<std::size_t>(std::max(wn, pn)) + 1, 0,
                                                        EnvAllocator<int>(env));
  EnvVector<double> val{EnvAllocator<double>(env)};
  EnvVector<double> out_val(static_cast<std::size_t>(std::max(wn, pn)) + 1, 0.0, EnvAllocator<double>(env));
  // Work space for the mapping, which expects each entry to carry the empty marker.
  EnvVector<double> dense(static_cast<std::size_t>(wn) + 1, kCrushEmpty, EnvAllocator<double>(env));
  EnvVector<double> pobj(static_cast<std::size_t>(pn) + 1, 0.0, EnvAllocator<double>(env));
  for (int j = 0; j < std::min(n, wn); ++j)
    if (std::fabs(coef[j]) > kCrushCoefMin) {
      ind.push_back(j);
      val.push_back(coef[j]);
    }
  int count = 0;
  double offset = 0.0;
  const int nz = static_cast<int>(ind.size());
  const int rc = misc_model_is_mip(work) || misc_model_is_qcp(work)
                     ? prepadd_crush_sparse_row(env, st, nz, ind.data(), val.data(), &count, &offset, out_ind.data(),
                                                out_val.data(), dense.data())
                     : prepadd_crush_objective(env, st, nz, ind.data(), val.data(), &count, &offset, out_ind.data(),
                                               out_val.data(), dense.data());
  if (rc != 0) return rc;
  for (int k = 0; k < count; ++k) {
    const int c = out_ind[static_cast<std::size_t>(k)];
    // Added, not assigned, so several output entries for one presolved column are summed. Columns
    // that the mapping does not name keep the zero from the start, so nothing of the previous
    // level's objective remains.
    if (c >= 0 && c < pn) pobj[static_cast<std::size_t>(c)] += out_val[static_cast<std::size_t>(k)];
  }
  if (pn > 0)
    if (int r = QRXsetdblattrarray(presolved, "Obj", 0, pn, pobj.data()); r != 0) return r;
  // With the offset included, the presolved model gives the same objective value as the user's
  // columns do. mip_loop reads this constant back for the level's row.
  if (int r = QRXsetdblattr(presolved, "ObjCon", *con + offset); r != 0) return r;
  return QRXupdatemodel(presolved);
}

void multiobj_invert_map(const int* map, int* inverse, int n) {
  // The map {1, -1, 0} becomes {2, 0, -1}. Entries of the map must be below n, as they are used as
  // positions in `inverse`.
  for (int i = 0; i < n; ++i) inverse[i] = -1;
  for (int j = 0; j < n; ++j)
    if (map[j] >= 0) inverse[map[j]] = j;
}

namespace {

// The objective that presolve sees with MultiObjPre 2: the levels stacked by powers of
// 1e6, highest level first. *overflow when a coefficient would leave the safe range or
// change its sign on the way; then the working copy keeps its zero objective.
int set_presolve_objective(SolverModel* model, SolverModel* work, const MultiObjLevels& levels, bool* overflow) {
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const int L = static_cast<int>(levels.priority.size());
  *overflow = false;
  EnvVector<double> acc(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(model->Env));
  EnvVector<double> row(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(model->Env));
  // For three levels the factors are 1e12, 1e6 and 1, so a higher level outweighs the lower ones
  // as long as the coefficients are of similar size.
  double a = std::pow(kPresolveLevelScale, L - 1);
  for (int l = 0; l < L; ++l, a /= kPresolveLevelScale) {
    for (int k = 0; k < d->NumObj; ++k) {
      if (d->ObjNPriority[k] != levels.priority[static_cast<std::size_t>(l)]) continue;
      if (int rc = objective_row(model, k, row.data()); rc != 0) return rc;
      for (int j = 0; j < n; ++j) {
        const std::size_t u = static_cast<std::size_t>(j);
        const double next = acc[u] + a * d->ObjNWeight[k] * row[u];
        // A change of sign means that a later term outweighed the sum so far, and the stack would
        // no longer put the higher level first. Nothing has been written to the working copy at
        // this point, so it can simply be abandoned.
        if (std::fabs(next) > kPresolveCoefLimit || (acc[u] > 0 && next < 0) || (acc[u] < 0 && next > 0)) {
          *overflow = true;
          return 0;
        }
        acc[u] = next;
      }
    }
  }
  if (n > 0)
    if (int rc = QRXsetdblattrarray(work, "Obj", 0, n, acc.data()); rc != 0) return rc;
  return QRXupdatemodel(work);
}

// Clears the constant as well as the coefficients and applies both, so presolve starts from an
// objective that is zero throughout.
int zero_objective(SolverModel* work) {
  const int n = work->Data->NumVars;
  EnvVector<double> zero(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(work->Env));
  if (n > 0)
    if (int rc = QRXsetdblattrarray(work, "Obj", 0, n, zero.data()); rc != 0) return rc;
  if (int rc = QRXsetdblattr(work, "ObjCon", 0.0); rc != 0) return rc;
  return QRXupdatemodel(work);
}

// Presolve, DualReductions and PreCrush of the working copy's environment, given back.
class PresolveParams {
 public:
  // Reads the values at construction, so it has to be created before multiobj_initial_presolve
  // changes them; the destructor then covers each of its returns.
  explicit PresolveParams(SolverEnv* env)
      : env_(env),
        presolve_(param_int<kRowPresolve>(env)),
        dualred_(param_int<kRowDualReductions>(env)),
        precrush_(param_int<kRowPreCrush>(env)) {}
  ~PresolveParams() {
    param_int<kRowPresolve>(env_) = presolve_;
    param_int<kRowDualReductions>(env_) = dualred_;
    param_int<kRowPreCrush>(env_) = precrush_;
  }
  PresolveParams(const PresolveParams&) = delete;
  PresolveParams& operator=(const PresolveParams&) = delete;

 private:
  SolverEnv* env_;
  int presolve_, dualred_, precrush_;
};

// The limits of the working copy are kept around the presolve, so whatever happens to them
// meanwhile does not reach the stages.
int run_presolve(SolverModel* model, SolverModel* work, bool lp, WorkTimer* timer, int* status) {
  MultiObjLimits keep(work->Env);
  return lp ? lpprep_presolve_lp(work, timer, status, 0)
            : mipprep_presolve(work, param_int<kRowPreProbe>(model->Env), nullptr, timer, status);
}

}  // namespace

int multiobj_initial_presolve(SolverModel* model, MultiObjBridge* b, const MultiObjLevels& levels, int pre, bool lp,
                              WorkTimer* timer, int* status) {
  SolverEnv* env = model->Env;
  SolverModel* work = b->Work;
  SolverEnv* we = work->Env;
  *status = 0;
  b->Presolved = nullptr;
  PresolveParams keep(we);
  // Presolve keeps every reduction mappable and sees no objective of its own, so its
  // reductions hold for every level's objective.
  param_int<kRowPreCrush>(we) = 2;
  // The caller has decided on a presolve, so a setting of 0 that would switch it off is replaced
  // by the automatic one for this call.
  if (param_int<kRowPresolve>(we) == 0) param_int<kRowPresolve>(we) = -1;
  if (int rc = zero_objective(work); rc != 0) return rc;
  if (pre == 2) {
    bool overflow = false;
    if (int rc = set_presolve_objective(model, work, levels, &overflow); rc != 0) return rc;
    if (overflow) pre = 1;
  }
  // Dual reductions draw conclusions from the objective. Here it is zero, so they could remove
  // points that are optimal for a level's real objective; they stay on only with the stacked
  // objective.
  if (pre == 1) param_int<kRowDualReductions>(we) = 0;
  log_printf(env, "\n");
  log_printf(env, "Multi-objectives: applying initial presolve ...\n");
  multiobj_log_dashes(env);
  log_printf(env, "\n");
  if (int rc = run_presolve(model, work, lp, timer, status); rc != 0) return rc;
  b->Stage = 0;
  if (pre == 2) {
    // An update would discard the presolve result that the stages need: the stacked
    // objective leaves the data as it stands.
    ModelData* wd = work->Data;
    std::fill(wd->Obj, wd->Obj + wd->NumVars, 0.0);
    wd->ObjCon = 0.0;
    if (*status == kStatusUnbounded || *status == kStatusInfOrUnbd) {
      // The stacked objective was unbounded, which says nothing of the levels' own.
      param_int<kRowDualReductions>(we) = 0;
      if (int rc = model_reset_core(work, 0); rc != 0) return rc;
      if (int rc = run_presolve(model, work, lp, timer, status); rc != 0) return rc;
    }
  }
  // A status other than 0 settles the model, and the caller stores it as the result without
  // running a stage. b->Presolved is still null then.
  if (*status != 0) return 0;
  if (!work->Presolved) {
    log_printf(env, "Presolve: All rows and columns removed\n");
    return 0;
  }
  SolverModel* pm = work->Presolved;
  // The stages read and write the presolved model through named attributes, which must be bound to
  // it first.
  if (int rc = attributes_bind_model(pm); rc != 0) return rc;
  if (pm->Data->NumConstrs > 0 || pm->Data->NumVars > 0)
    log_printf(env, "Presolved: %d rows and %d columns\n", pm->Data->NumConstrs, pm->Data->NumVars);
  b->Presolved = pm;
  return 0;
}

void multiobj_log_dashes(SolverEnv* env) {
  char line[kDashes + 2];
  std::memset(line, '-', kDashes);
  line[kDashes] = '\n';
  line[kDashes + 1] = '\0';
  log_printf(env, "%s", line);
}

void multiobj_log_stage(SolverEnv* env, int stage, const char* label) {
  multiobj_log_dashes(env);
  log_printf(env, "\n");
  log_printf(env, "Multi-objectives: optimize objective %d %s ...\n", stage, label);
  multiobj_log_dashes(env);
  log_printf(env, "\n");
}

// Takes the four values on construction, so the object belongs in front of the call or change that
// it guards. The environment must outlive it.
MultiObjLimits::MultiObjLimits(SolverEnv* env)
    : env_(env),
      cutoff_(param_dbl<kRowCutoff>(env)),
      time_(param_dbl<kRowTimeLimit>(env)),
      work_(param_dbl<kRowWorkLimit>(env)),
      vtime_(param_dbl<kRowVTimeLimit>(env)) {}

MultiObjLimits::~MultiObjLimits() {
  param_dbl<kRowCutoff>(env_) = cutoff_;
  param_dbl<kRowTimeLimit>(env_) = time_;
  param_dbl<kRowWorkLimit>(env_) = work_;
  param_dbl<kRowVTimeLimit>(env_) = vtime_;
}

// Both models switch together: multiobj_run_stage sets parameters through Work->Env but solves the
// presolved model, so two different environments would make those settings miss the solve.
void MultiObjStageEnvs::install(SolverEnv* env) {
  b_->Work->Env = env;
  if (b_->Presolved) b_->Presolved->Env = env;
}

// Does nothing unless enter() negated the limits, so mip_loop may call it after each stage and
// restore() once more.
void MultiObjStageEnvs::leave() {
  if (!copy_ || !negated_) return;
  param_dbl<kRowCutoff>(copy_) = user_limits_[0];
  param_dbl<kRowBestObjStop>(copy_) = user_limits_[1];
  param_dbl<kRowBestBdStop>(copy_) = user_limits_[2];
  negated_ = false;
}

// The own environment is installed before the copy is released, so neither model points at a
// released one. Without a set-aside environment the call has no effect and can be repeated.
void MultiObjStageEnvs::restore() {
  if (!own_) return;
  leave();
  install(own_);
  param_env_release(&copy_);
  own_ = nullptr;
}

int MultiObjStageEnvs::enter(int stage, WorkTimer* timer) {
  SolverModel* model = b_->Model;
  SolverEnv* menv = model->Env;
  SolverEnv* src = stage < model->NumMultiObjEnvs && model->MultiObjEnvs ? model->MultiObjEnvs[stage] : nullptr;
  // The previous stage's copy goes first, even if this stage has none of its own. What is set
  // aside below is therefore the real environment and not an earlier copy.
  restore();
  if (!src) return 0;
  SolverEnv* copy = nullptr;
  if (param_env_copy(src, &copy, 0) != 0 || !copy) return QRX_ERROR_OUT_OF_MEMORY;
  // Recorded before anything else can fail, so an error return further down leaves a state that
  // restore() can undo.
  own_ = b_->Work->Env;
  copy_ = copy;
  install(copy);
  param_int<kParDump>(copy) = 0;
  // Terminating the user's solve stops the stage.
  for (int k = 0; k < 3; ++k) copy->TerminateFlags[k] = menv->TerminateFlags[k];
  // A stage's limits count from the start of that stage, but the timer runs for the whole run, so
  // what is already used is added. A stage limit of 10 seconds entered at second 25 becomes 35,
  // and the user's own limit of 30 caps it at 30.
  const double secs = elapsed(timer), units = work_units(timer);
  param_dbl<kRowTimeLimit>(copy) =
      std::min(param_dbl<kRowTimeLimit>(copy) + secs, param_dbl<kRowTimeLimit>(menv));
  param_dbl<kRowWorkLimit>(copy) =
      std::min(param_dbl<kRowWorkLimit>(copy) + units, param_dbl<kRowWorkLimit>(menv));
  // The MIP loop's callback data names the model the stage solves (see mip_loop).
  if (int rc = querycb_inherit_callbacks(own_, copy, mip_loop_ ? multiobj_stage_model(b_) : b_->Work); rc != 0)
    return rc;
  if (querycb_user_callback(own_)) param_int<kRowPrePreHeur>(copy) = 0;
  param_int<kParOutputFlag>(copy) = 0;
  if (mip_loop_) {
    param_dbl<kRowImproveStartTime>(copy) =
        std::min(param_dbl<kRowImproveStartTime>(copy) + secs, param_dbl<kRowImproveStartTime>(menv));
    if (model->Data->ObjSense < 0) {
      // The stage is solved as a minimisation, as the user's limits are for the run.
      double& cutoff = param_dbl<kRowCutoff>(copy);
      double& best_obj = param_dbl<kRowBestObjStop>(copy);
      double& best_bd = param_dbl<kRowBestBdStop>(copy);
      // The originals are kept because infinite limits are not negated, so leave() puts values
      // back and does not negate again. A BestObjStop of 50 becomes -50 for the stage and is 50
      // again afterwards.
      user_limits_[0] = cutoff;
      user_limits_[1] = best_obj;
      user_limits_[2] = best_bd;
      if (cutoff < kInf) cutoff = -cutoff;
      if (best_obj > -kInf) best_obj = -best_obj;
      if (best_bd < kInf) best_bd = -best_bd;
      negated_ = true;
    }
  }
  return 0;
}

// Solves the stage model once under the working copy's present environment. What it changes there
// for the solve is put back before the result is returned, so a failed solve leaves the
// environment as a good one does.
int multiobj_run_stage(MultiObjBridge* b, int stage, int concmode_at_start, WorkTimer* timer) {
  SolverModel* model = b->Model;
  SolverModel* work = b->Work;
  SolverEnv* we = work->Env;
  if (param_int<kParDump>(model->Env) != 0) {
    char name[32];
    std::snprintf(name, sizeof name, "mobj%d", stage);
    if (int rc = io_write_model_bundle(multiobj_stage_model(b), name); rc != 0) return rc;
  }
  std::int32_t* const saved_ptr = we->TerminateFlags[2];
  // A stop left over from an earlier stage would end this one at once, so the cell is cleared
  // before the solver can see it, and again after the solve.
  bridge_store(b->Stop, 0);
  we->TerminateFlags[2] = &b->Stop;
  const double cutoff = param_dbl<kRowCutoff>(we), tlimit = param_dbl<kRowTimeLimit>(we);
  const double wlimit = param_dbl<kRowWorkLimit>(we), vlimit = param_dbl<kRowVTimeLimit>(we);
  const int concmode = param_int<kRowConcurrentMode>(we);
  // Applies from the second stage on, and only if the mode was -1 when the run began; the caller
  // passes that first value because a stage may run under another environment.
  if (stage > 0 && concmode_at_start == -1) param_int<kRowConcurrentMode>(we) = 1;
  const int rc = solve_model(multiobj_stage_model(b), timer);
  we->TerminateFlags[2] = saved_ptr;
  bridge_store(b->Stop, 0);
  param_dbl<kRowCutoff>(we) = cutoff;
  param_dbl<kRowTimeLimit>(we) = tlimit;
  param_dbl<kRowWorkLimit>(we) = wlimit;
  param_dbl<kRowVTimeLimit>(we) = vlimit;
  param_int<kRowConcurrentMode>(we) = concmode;
  return rc;
}

// The callback acts on the user's environment, so a limit counts as set when it differs from its
// value before the call. If TimeLimit is 100 and the callback sets 40, the working environment
// gets 40 and the user's goes back to 100. Cutoff is put back but not passed on. A result other
// than 0 ends the run in both loops.
int multiobj_report(MultiObjBridge* b) {
  if (b->NoCallback) return 0;
  SolverEnv* env = b->Model->Env;
  SolverEnv* we = b->Work->Env;
  // Limits set in this call hold for the following stages, not for the user's solve.
  const double tlimit = param_dbl<kRowTimeLimit>(env), wlimit = param_dbl<kRowWorkLimit>(env);
  const double vlimit = param_dbl<kRowVTimeLimit>(env), nlimit = param_dbl<kRowNodeLimit>(env);
  const double cutoff = param_dbl<kRowCutoff>(env);
  const int rc = querycb_invoke(env, nullptr, kCbMultiObj);
  if (param_dbl<kRowTimeLimit>(env) != tlimit) param_dbl<kRowTimeLimit>(we) = param_dbl<kRowTimeLimit>(env);
  if (param_dbl<kRowWorkLimit>(env) != wlimit) param_dbl<kRowWorkLimit>(we) = param_dbl<kRowWorkLimit>(env);
  if (param_dbl<kRowVTimeLimit>(env) != vlimit) param_dbl<kRowVTimeLimit>(we) = param_dbl<kRowVTimeLimit>(env);
  if (param_dbl<kRowNodeLimit>(env) != nlimit) param_dbl<kRowNodeLimit>(we) = param_dbl<kRowNodeLimit>(env);
  param_dbl<kRowTimeLimit>(env) = tlimit;
  param_dbl<kRowWorkLimit>(env) = wlimit;
  param_dbl<kRowVTimeLimit>(env) = vlimit;
  param_dbl<kRowNodeLimit>(env) = nlimit;
  param_dbl<kRowCutoff>(env) = cutoff;
  return rc;
}

// Dividing by the position makes the key depend on order: (1, 0) gives 1 and (0, 1) gives 0.5. It
// spares multiobj_same the comparison of all components for most differing vectors.
double multiobj_key(const double* x, int n) {
  double k = 0.0;
  for (int i = 0; i < n; ++i) k += x[i] / (i + 1);
  return k;
}

bool multiobj_same(const double* a, double ka, const double* b, double kb, int n) {
  if (std::fabs(ka - kb) > kSameTol) return false;
  for (int i = 0; i < n; ++i)
    if (std::fabs(a[i] - b[i]) > kSameTol) return false;
  return true;
}

// Completes the record with copies of its own, so the vectors passed in may be the caller's
// locals. With count 0 both pointers may be null. It then sets the final status and ties the
// result attributes to the record.
int multiobj_store_results(SolverModel* model, int status, const double* const* newest_first, const double* keys,
                           int count) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!model->Saved)
    if (int rc = savedsols_create(env, &model->Saved); rc != 0) return rc;
  SavedSolutionStore* st = model->Saved;
  // A stored solution contradicts these two statuses. With a feasible point at hand, "infeasible
  // or unbounded" can only mean unbounded, and "infeasible" can only come from numerical trouble.
  if (count > 0 && status == kStatusInfOrUnbd) status = kStatusUnbounded;
  if (count > 0 && status == kStatusInfeasible) status = kStatusNumeric;
  st->Status = status;
  st->ObjVal = st->ObjBound = st->ObjBoundC = kNotAvailable;
  st->MIPGap = kNotAvailable;
  savedsols_free_solutions(env, st);
  const auto copy = [&](const double* v) -> double* {
    // One extra element avoids a request for zero bytes, so a null result means that memory ran
    // out.
    auto* p = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(n) + 1, sizeof(double)));
    if (p && n > 0) std::memcpy(p, v, sizeof(double) * static_cast<std::size_t>(n));
    return p;
  };
  if (count > 0) {
    malloc_free(env, st->X);
    if (!(st->X = copy(newest_first[0]))) return QRX_ERROR_OUT_OF_MEMORY;
    st->Vectors = static_cast<double**>(malloc_calloc(env, static_cast<std::size_t>(count), sizeof(double*)));
    st->Sums = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(count), sizeof(double)));
    st->Objs = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(count), sizeof(double)));
    if (!st->Vectors || !st->Sums || !st->Objs) return QRX_ERROR_OUT_OF_MEMORY;
    st->Capacity = count;
    for (int k = 0; k < count; ++k) {
      if (!(st->Vectors[k] = copy(newest_first[k]))) return QRX_ERROR_OUT_OF_MEMORY;
      st->Sums[k] = keys[k];
      st->Objs[k] = quality_objective_value(model, newest_first[k]);
      // Raised only after the vector is in place, so if memory runs out halfway the count covers
      // complete entries only.
      st->Count = k + 1;
    }
    st->LargestCount = count;
  }
  st->SolCount = count;

  // ObjVal of objective 0 and the slacks of the model's rows, from X.
  const bool have_x = st->X || n == 0;
  if (have_x) {
    const double zero = 0.0;
    // quality_objective_value gives the minimisation form, and the sense turns it back into the
    // user's sign. Without columns there is no X, so a single zero serves as the vector.
    st->ObjVal = d->ObjSense * quality_objective_value(model, st->X ? st->X : &zero);
    if (!model->Stats) {
      model->Stats = static_cast<SolveStats*>(malloc_calloc(env, 1, sizeof(SolveStats)));
      if (!model->Stats) return QRX_ERROR_OUT_OF_MEMORY;
      model_clear_solve_stats(env, model->Stats);
    }
    SolveStats* stats = model->Stats;
    // The slacks of an earlier solve are dropped and the array is allocated for the present number
    // of rows.
    malloc_free(env, stats->Extra);
    stats->Extra = static_cast<double*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(double)));
    if (!stats->Extra) return QRX_ERROR_OUT_OF_MEMORY;
    if (m > 0 && st->X) quality_constr_slacks(model, st->X, stats->Extra, 1);
  }
  const auto bind = [&](const char* name, void* address) { attributes_bind_value(model, name, address); };
  // All result attributes are unbound first, so none keeps an address from an earlier run. What is
  // bound next are addresses of fields in Saved and Stats, valid only as long as those records
  // live.
  attributes_unbind_results(model);
  bind("ObjVal", have_x && count > 0 ? &st->ObjVal : nullptr);
  bind("X", st->X ? &st->X : nullptr);
  bind("Slack", have_x && model->Stats && st->X ? &model->Stats->Extra : nullptr);
  bind("ObjBound", &st->ObjBound);
  bind("ObjBoundC", &st->ObjBoundC);
  bind("MIPGap", &st->MIPGap);
  bind("NodeCount", &st->NodeCount);
  bind("OpenNodeCount", &st->OpenNodeCount);
  bind("TOpen", &st->TOpen);
  bind("IterCount", &st->IterCount);
  bind("IterCount0", &st->IterCount0);
  bind("BarIterCount", &st->BarIterCount);
  // Read through their getters: the rows are not unbound when the store goes.
  bind("SolCount", nullptr);
  bind("FirstSolNode", nullptr);
  model->Status = status;
  return 0;
}

void multiobj_log_end(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  // The record's status is preferred to the model's, since multiobj_store_results may have
  // adjusted it.
  const int status = model->Saved ? model->Saved->Status : model->Status;
  const int solcount = model->Saved ? model->Saved->SolCount : 0;
  log_printf(env, "\n");
  multiobj_log_dashes(env);
  // Infeasible counts as solved because it is a definite answer; other endings are logged as
  // stopped.
  const bool solved = status == kStatusOptimal || status == kStatusInfeasible;
  log_printf(env, solved ? "Multi-objectives: solved in %.2f seconds (%.2f work units)"
                         : "Multi-objectives: stopped in %.2f seconds (%.2f work units)",
             elapsed(timer), work_units(timer));
  if (solcount >= 1) log_printf(env, ", solution count %d\n", solcount);
  else log_printf(env, "\n");
  switch (status) {
    case kStatusInfeasible: log_printf(env, "Model is infeasible\n"); break;
    case kStatusUnbounded: log_printf(env, "Model is unbounded for some objective\n"); break;
    case kStatusInfOrUnbd: log_printf(env, "Model is infeasible or unbounded for some objective\n"); break;
    case kStatusSuboptimal:
      log_printf(env, "Sub-optimal termination for some objective, not solved to optimality\n");
      break;
    case kStatusNumeric: log_printf(env, "Numeric termination for some objective\n"); break;
    case kStatusInterrupted: log_printf(env, "Solve interrupted\n"); break;
    case kStatusTimeLimit: log_printf(env, "Time Limit reached\n"); break;
    case kStatusWorkLimit: log_printf(env, "Work Limit reached\n"); break;
    default: break;
  }
  log_printf(env, "\n");
}

// Entry of a multi-objective run. Unsupported objectives are refused before anything is changed;
// then come the levels, the working copy and one of the two stage loops. Parameter changes and the
// copy are undone by destructors, so each return below is complete as it stands.
int multiobj_optimize(SolverModel* model, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (d->NumQNZs > 0) {
    log_printf(env, "Multi-objectives with quadratic terms are not supported\n");
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Multi-objectives with quadratic terms");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (d->NumPWLObjVars > 0) {
    log_printf(env, "Multi-objectives with piecewise-linear terms are not supported\n");
    errors_printf(env, QRX_ERROR_NOT_SUPPORTED, 1, "Multi-objectives with piecewise-linear terms");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  // Created before the working copy and so destroyed after it: the user's PoolSearchMode returns
  // last.
  UserParams user(env);
  if (param_int<kRowPoolSearchMode>(env) != 0) {
    param_int<kRowPoolSearchMode>(env) = 0;
    log_printf(env, "Warning: PoolSearchMode != 0 is not supported for multi-objective optimization.\n");
    log_printf(env, "         Reset PoolSearchMode to zero.\n");
  }
  MultiObjLevels levels(env);
  if (int rc = multiobj_levels(model, levels); rc != 0) return rc;
  const int L = static_cast<int>(levels.priority.size());

  WorkingCopy copy(model);
  if (int rc = copy.make(); rc != 0) return rc;
  MultiObjBridge* b = copy.bridge();

  log_printf(env, "\n");
  multiobj_log_dashes(env);
  log_printf(env, "Multi-objectives: starting optimization with ");
  // Four objectives with priorities 2, 2, 1 and 0 are logged as "4 objectives (3 combined)".
  if (d->NumObj == L) log_printf(env, "%d objectives ... \n", d->NumObj);
  else log_printf(env, "%d objectives (%d combined) ...\n", d->NumObj, L);
  multiobj_log_dashes(env);

  int rc;
  // The vectors in both loops throw when memory runs out. Caught here, the exception becomes an
  // error code, and unwinding has already restored the stage environments and parameters.
  try {
    if (misc_model_is_mip(b->Work) || misc_model_is_qcp(b->Work)) rc = mip_loop(model, b, levels, timer);
    else rc = multiobj_solve_sequence(model, b, levels, timer);
  } catch (const std::bad_alloc&) {
    rc = QRX_ERROR_OUT_OF_MEMORY;
  }
  if (rc != 0) return rc;
  multiobj_log_end(model, timer);
  return 0;
}
