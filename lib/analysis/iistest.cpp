// Test solves of the general IIS and its progress report. A test solve copies the model
// without objective, lifts the bounds and deletes the constraints that are not
// candidates (or are dropped), and solves the copy for feasibility under a node limit;
// the copy is silent, carries no user callback, and stops with the call's limits and
// interrupts. The progress table and the IIS callback show the candidate (Max) and
// known (Min) counts with the estimate of the final size.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "analysis/iis.h"
#include "analysis/iisrows.h"
#include "barrier/subsolve.h"
#include "model/attrget.h"
#include "model/iisresult.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "model/transform.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/querycb.h"
#include "runtime/status.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowBarHomogeneous = param_row("BarHomogeneous");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowDisplayInterval = param_row("DisplayInterval");
constexpr double kFreeBound = 1e100;
constexpr int kNonconvexPsd = QRX_ERROR_Q_NOT_PSD;
constexpr int kNonconvexEquality = QRX_ERROR_QCP_EQUALITY_CONSTRAINT;
constexpr int kWhereIis = 9;
// With fewer candidates than this, iis_update_guess leaves the guess as it is.
constexpr int kGuessFloor = 20;
constexpr double kNoNodeLimit = 1e100;
constexpr int kConfirmRounds = 4;  // rounds of member tests before an answer stays open  // below this many candidates the estimate is not updated

// The elements of one kind that leave the copy, in index order.
int delete_kind(SolverModel* copy, std::int64_t base, int count, const int* cand, const int* mask, std::int64_t drop,
                int (*del)(QRXmodel*, int, int*)) {
  if (count == 0) return 0;
  auto gone = iis_vector<int>(copy->Env, 0);
  for (int k = 0; k < count; ++k) {
    const std::int64_t e = base + k;
    // Zero and negative marks both leave the copy. The test uses the element number e, while the
    // deletion list takes the index k within the kind.
    if (cand[e] <= 0 || e == drop || (mask && mask[e])) gone.push_back(k);
  }
  if (gone.empty()) return 0;
  return del(copy, static_cast<int>(gone.size()), gone.data());
}

// Reads the counts and bounds from the model and changes only the copy. The drop index has three
// ranges: below n a lower bound, from n to 2n - 1 an upper bound, and from 2n on a constraint. A
// drop of -1 removes nothing.
int build_copy(SolverModel* model, SolverModel* copy, const int* cand, const int* mask, std::int64_t drop) {
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  SolverEnv* env = copy->Env;
  auto lb = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  auto ub = iis_vector<double>(env, static_cast<std::size_t>(n) + 1);
  attrget_lb(model, 0, n, nullptr, lb.data());
  attrget_ub(model, 0, n, nullptr, ub.data());
  for (int j = 0; j < n; ++j) {
    const bool bin = d->VType && d->VType[j] == 'B';
    const int m = mask ? mask[j] : 0;
    // A lifted bound of a binary falls back to its type's 0 or 1, so the copy never relaxes it
    // beyond that.
    if (!(cand[j] & kIisLower) || drop == j || (m & kIisLower)) lb[static_cast<std::size_t>(j)] = bin ? 0.0 : -kFreeBound;
    if (!(cand[j] & kIisUpper) || drop == n + j || (m & kIisUpper)) ub[static_cast<std::size_t>(j)] = bin ? 1.0 : kFreeBound;
  }
  int rc = 0;
  if (n > 0 && (rc = QRXsetdblattrarray(copy, "LB", 0, n, lb.data())) != 0) return rc;
  if (n > 0 && (rc = QRXsetdblattrarray(copy, "UB", 0, n, ub.data())) != 0) return rc;
  // A drop index names a non-bound element e as n + e.
  const std::int64_t edrop = drop >= n ? drop - n : -1;
  std::int64_t base = n;
  // The bases advance by the model's counts, not the copy's, so deletions already made do not
  // shift the element numbers of the later kinds.
  if ((rc = delete_kind(copy, base, d->NumConstrs, cand, mask, edrop, QRXdelconstrs)) != 0) return rc;
  base += d->NumConstrs;
  if ((rc = delete_kind(copy, base, d->NumSOS, cand, mask, edrop, QRXdelsos)) != 0) return rc;
  base += d->NumSOS;
  if ((rc = delete_kind(copy, base, d->NumQConstrs, cand, mask, edrop, QRXdelqconstrs)) != 0) return rc;
  base += d->NumQConstrs;
  if ((rc = delete_kind(copy, base, d->NumGenConstrs, cand, mask, edrop, QRXdelgenconstrs)) != 0) return rc;
  return QRXupdatemodel(copy);
}

// Owner of the test copy.
struct CopyOwner {
  SolverModel* m = nullptr;
  // Runs on every way out of test_solve, including a thrown bad_alloc, so the early returns need
  // no cleanup of their own.
  ~CopyOwner() { model_free(&m); }
};

int test_solve(SolverModel* model, const int* cand, const int* mask, std::int64_t drop, int poll, int threads,
               double nodes, double* x, int* status, int* nonconvex, double* nodecount, WorkTimer* timer) {
  SolverEnv* env = model->Env;
  CopyOwner copy;
  CopySwitches sw{};
  sw.NoObjective = 1;
  if (int rc = transform_copy_core(model, env, &copy.m, sw); rc != 0) return rc;
  SolverEnv* ce = copy.m->Env;
  log_silence_copy(ce, env);
  for (int k = 0; k < 3; ++k) ce->TerminateFlags[k] = env->TerminateFlags[k];
  if (int rc = build_copy(model, copy.m, cand, mask, drop); rc != 0) return rc;
  param_dbl<kRowNodeLimit>(ce) = nodes;
  param_int<kRowBarHomogeneous>(ce) = 1;
  // The caller's own thread setting is a ceiling: a request for 4 with a setting of 2 gives 2, and
  // with a setting of 0 gives 4. A request of 0 leaves the copy's setting alone.
  if (threads > 0) {
    const int own = param_int<kRowThreads>(env);
    param_int<kRowThreads>(ce) = own > 0 && own < threads ? own : threads;
  }
  if (poll)
    if (int rc = poll_forward_to_submodel(model, copy.m); rc != 0) return rc;
  const int rc = subsolve_ops.solve_model(copy.m, timer);
  if (rc == kNonconvexPsd || rc == kNonconvexEquality) {
    // A copy refused as nonconvex has not been shown infeasible, so it is reported like a feasible
    // one, with the code in nonconvex to tell them apart. Neither x nor the node count is filled
    // on this path.
    if (nonconvex) *nonconvex = rc;
    *status = kStatusOptimal;
    return 0;
  }
  if (rc != 0) return rc;
  int st = copy.m->Status;
  // The copy is a pure feasibility problem, so stopping at a solution limit already answers the
  // question.
  if (st == kStatusSolutionLimit) st = kStatusOptimal;
  // Without an objective the copy cannot be unbounded, which leaves only infeasible.
  if (st == kStatusInfOrUnbd) st = kStatusInfeasible;
  *status = st;
  const int n = model->Data->NumVars;
  // If the point cannot be read, x becomes all zeros instead of keeping old values; for a status
  // other than optimal it is left untouched.
  if (st == kStatusOptimal && x && n > 0 && QRXgetdblattrarray(copy.m, "X", 0, n, x) != 0)
    std::fill(x, x + n, 0.0);
  if (nodecount) {
    double v = 0;
    if (QRXgetdblattr(copy.m, "NodeCount", &v) == 0) *nodecount = v;
  }
  return 0;
}

}  // namespace

int iis_test_solve_masked(SolverModel* model, const int* cand, const int* drop_mask, std::int64_t drop, int poll,
                          int threads, double nodes, double* x, int* status, int* nonconvex, double* nodecount,
                          WorkTimer* timer) {
  *status = kIisNoStatus;
  // The outputs get neutral values first, so they are defined even when the copy cannot be built
  // or solved.
  if (nonconvex) *nonconvex = 0;
  if (nodecount) *nodecount = 0;
  try {
    return test_solve(model, cand, drop_mask, drop, poll, threads, nodes, x, status, nonconvex, nodecount, timer);
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

int iis_test_solve(SolverModel* model, const int* cand, std::int64_t drop, int poll, int threads, double nodes,
                   double* x, int* status, int* nonconvex, double* nodecount, WorkTimer* timer) {
  return iis_test_solve_masked(model, cand, nullptr, drop, poll, threads, nodes, x, status, nonconvex, nodecount,
                               timer);
}

// Solves the whole set once, then again without each member that is not fixed, and removes from
// mem a member whose absence leaves the set infeasible. Removals stay in mem even when the answer
// ends up Open. The value in out counts only when the return is 0, since it is set before the
// tests that may fail.
int iis_confirm_members(SolverModel* model, int* mem, std::int64_t total, const int* fixed, IisConfirmed* out,
                        WorkTimer* timer) {
  const std::int64_t n = model->Data->NumVars;
  *out = IisConfirmed::NotInfeasible;
  try {
    int status = 0;
    if (int rc = iis_test_solve(model, mem, -1, 1, 0, kNoNodeLimit, nullptr, &status, nullptr, nullptr, timer); rc != 0)
      return rc;
    if (status != kStatusInfeasible) {
      // Optimal proves the set feasible and keeps NotInfeasible; another status, such as a limit,
      // proves nothing either way.
      if (status != kStatusOptimal) *out = IisConfirmed::Open;
      return 0;
    }
    *out = IisConfirmed::Irreducible;
    // Drop indices of the members to test: the constraints first, then the bounds.
    auto drops = iis_vector<std::int64_t>(model->Env, 0);
    // Constraints carry the offset n that build_copy takes off again. With 3 variables, the bounds
    // of column 1 are drops 1 and 4, and the first constraint, element 3, is drop 6.
    for (std::int64_t e = n; e < total; ++e)
      if (mem[e] > 0 && !(fixed && fixed[e])) drops.push_back(n + e);
    for (std::int64_t j = 0; j < n; ++j) {
      const int f = fixed ? fixed[j] : 0;
      if ((mem[j] & kIisLower) && !(f & kIisLower)) drops.push_back(j);
      if ((mem[j] & kIisUpper) && !(f & kIisUpper)) drops.push_back(n + j);
    }
    auto member = [&](std::int64_t drop) {
      if (drop < n) return (mem[drop] & kIisLower) != 0;
      if (drop < 2 * n) return (mem[drop - n] & kIisUpper) != 0;
      return mem[drop - n] > 0;
    };
    // Clears just the one bit for a bound, so the column's other bound stays a member.
    auto remove = [&](std::int64_t drop) {
      if (drop < n) mem[drop] &= ~kIisLower;
      else if (drop < 2 * n) mem[drop - n] &= ~kIisUpper;
      else mem[drop - n] = 0;
    };
    std::size_t upto = drops.size();  // members tested before the last removal
    for (int round = 0; upto > 0; ++round) {
      // Reached only when the fourth round removed a member that had others before it; the set is
      // still infeasible, but those others have not been tested against its final form.
      if (round == kConfirmRounds) {
        *out = IisConfirmed::Open;
        return 0;
      }
      std::size_t last = 0;
      for (std::size_t p = 0; p < upto; ++p) {
        const std::int64_t drop = drops[p];
        // Members removed in an earlier round are still in the list and are passed over here.
        if (!member(drop)) continue;
        if (int rc = iis_test_solve(model, mem, drop, 1, 0, kNoNodeLimit, nullptr, &status, nullptr, nullptr, timer);
            rc != 0)
          return rc;
        if (status == kStatusInfeasible) {
          // The test just showed the smaller set infeasible, so mem stays an infeasible set after
          // every removal.
          remove(drop);
          last = p;
        } else if (status != kStatusOptimal) {
          *out = IisConfirmed::Open;
          return 0;
        }
      }
      // Members behind the last removal were tested against the set as it now stands; those before
      // it saw a larger one and go round again. With the last removal at position 5, the next
      // round tests 0 to 4. No removal, or one at position 0, ends the loop.
      upto = last;
    }
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}

// With u tests that kept the set infeasible out of all, the share of necessary
// elements among the undecided ones is estimated from u and its neighbours; the
// estimate is taken only while the three agree closely enough.
void iis_update_guess(int pass, int guess[2], int low, int high, int reference, int tests, int successes,
                      int group) {
  if (tests <= 0 || high < kGuessFloor || high < reference / 2) return;
  const int u = tests - successes;
  // A test drops a group of elements at once, so the root of order group turns the share of whole
  // groups into a share for single elements.
  const double g = 1.0 / group;
  const double p1 = std::pow(static_cast<double>(std::min(u + 1, tests)) / tests, g);
  const double p0 = std::pow(static_cast<double>(u) / tests, g);
  const double pm = std::pow(static_cast<double>(std::max(u - 1, 0)) / tests, g);
  const double A = 1 - p1, B = 1 - pm, C = 1 - p0;
  // A and B are the estimates for one infeasible test more and one fewer. If all tests were
  // infeasible, A is 0 and the guess is not updated. If none was, C is 1 and the wider limit
  // applies: two tests of single elements give A = 0.5 and pass, while one test gives A = 0 and
  // does not.
  if (!(B < 2 * A || (C == 1 && B < 3 * A))) return;
  // With 10 tests, 5 successes, group 1, low 10 and high 50, C is 0.5 and the estimate is 30.
  const int est = static_cast<int>(low + C * (high - low));
  int v = guess[pass] > 0 ? (est + guess[pass]) / 2 : est;
  // The mean with the previous guess damps jumps, and the result is rounded to the nearest ten: an
  // estimate of 30 after a guess of 41 gives 35 and then 40. Rounding may pass high, which
  // iis_progress cuts back for display.
  if (est < high) v = (v + 5) / 10 * 10;
  guess[pass] = v;
}

void iis_progress(SolverModel* model, const int* cand, const int* known, const int* guess, int force, int* last,
                  WorkTimer* timer) {
  SolverEnv* env = model->Env;
  const double t = timer && timer->start >= 0 ? malloc_wallclock() - timer->start : 0.0;
  // Numbers the display interval the run is in; at 12 seconds with an interval of 5 it is 2, and a
  // line is due once this exceeds last. The lower limit of 1 avoids a division by zero.
  const int k = static_cast<int>(t / std::max(1, param_int<kRowDisplayInterval>(env)));
  if (!force && k <= *last) return;
  int cons[2], bounds[2];
  iis_count_result(model, cand, known, cons, bounds);
  // A negative last marks the first report, which prints the header; last is set to k below, so
  // the header appears once per run.
  if (*last < 0) {
    log_printf(env, "\n");
    log_printf(env, "Computing Irreducible Inconsistent Subsystem (IIS)...\n");
    log_printf(env, "\n");
    log_printf(env, "           Constraints          |            Bounds           |  Runtime\n");
    log_printf(env, "      Min       Max     Guess   |   Min       Max     Guess   |\n");
    log_printf(env, "--------------------------------------------------------------------------\n");
  }
  int shown[2] = {-1, -1};
  char text[2][24];
  const int lo[2] = {cons[0], bounds[0]}, hi[2] = {cons[1], bounds[1]};
  for (int p = 0; p < 2; ++p) {
    if (guess && guess[p] > 0) {
      // The inner maximum keeps the upper limit from falling below the lower one, which std::clamp
      // requires.
      shown[p] = std::clamp(guess[p], lo[p], std::max(lo[p], hi[p]));
      std::snprintf(text[p], sizeof text[p], "%d", shown[p]);
    } else {
      std::snprintf(text[p], sizeof text[p], "-");
    }
  }
  log_printf(env, "%9d %9d %9s %9d %9d %9s   %9.0fs\n", cons[0], cons[1], text[0], bounds[0], bounds[1], text[1], t);
  *last = k;
  // The order is minimum, maximum and guess, each for constraints and then bounds; a guess of -1
  // means there is no estimate. The report points into this local array, so it is valid only
  // during the call.
  const int data[6] = {cons[0], bounds[0], cons[1], bounds[1], shown[0], shown[1]};
  CbReport report{};
  report.iis = data;
  (void)querycb_invoke(env, &report, kWhereIis, timer ? &timer->work : nullptr);
}
