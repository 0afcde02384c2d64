// The infeasibility-improvement heuristic (see infimprove.h).
//
// A call: the point (made on first use), a fixing list in one of three random orders
// (columns by distance from the relaxation, or the columns of rows, SOS, quadratic and
// bilinear rows in random order, with or without the continuous ones), a share of it
// fixed at the point's values, the elastic sub-MIP around the point with the point's
// violation as cutoff, and the fraction adapted to how the sub-MIP ended.
#include "heuristics/infimprove.h"

#include <algorithm>
#include <cmath>

#include "barrier/subsolve.h"
#include "heuristics/lagrange.h"
#include "heuristics/norel.h"
#include "heuristics/norel_job.h"
#include "heuristics/submip.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/heursubmit.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/status.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowSeed = param_row("Seed");
constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");

// Rounds of the penalty search that makes the point.
constexpr int kStartRounds = 300;
// Columns whose point value is beyond this in magnitude are never fixed or started.
constexpr double kHugeValue = 1e10;
// A distance from the relaxation at most this counts as none; keys get this much noise.
constexpr double kSameValue = 1e-6;
constexpr double kKeyNoise = 1e-6;
// Continuous SOS members near zero in both the relaxation and the point are listed too.
constexpr double kNearZero = 1e-5;
// With at most this many candidates all are fixed.
constexpr int kFewCandidates = 10;
// The sub-MIP must lower the violation by more than this.
constexpr double kImproveTol = 1e-6;
// The fraction's steps by the sub-MIP's end: a limit, solved or cut off, infeasible.
constexpr double kAfterLimit = 1.02;
constexpr double kAfterSolved = 0.95;
constexpr double kAfterInfeasible = 0.9;
// Stands for "no value" in three places: the worker's violation without a point, *best when
// nothing was submitted, and the sub-MIP objective before it is read.
constexpr double kNoPoint = 1e100;
constexpr double kUndefinedStart = 1e101;

// The value of [lb, ub] closest to zero: [-1, 4] gives 0, [2, 5] gives 2 and [-5, -2] gives -2. A
// bound within 1e-10 of zero counts as zero.
double nearest_zero(double lb, double ub) { return lb <= 1e-10 && ub >= -1e-10 ? 0.0 : lb > 0 ? lb : ub; }

// Clears pointer and value together, because infimprove_heuristic takes a null pointer as the sign
// to make a new point.
void drop_point(SolverEnv* env, WorkerContext* w) {
  malloc_free(env, w->infimp_point);
  w->infimp_point = nullptr;
  w->infimp_value = kNoPoint;
}

struct Keyed {
  double key;
  int col;
};

// The fixing list, ordered by one of the three choices.
int fixing_list(MipState* s, const double* P, const double* x, std::uint64_t* rng, EnvBuffer<int>* out, int* len) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const double* glb = s->domain->lb;
  const double* gub = s->domain->ub;
  *len = 0;
  // One flag per column keeps duplicates out of the list, so its length stays within the n + 1
  // entries allocated.
  EnvBuffer<char> taken;
  if (!out->alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !taken.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  // A column qualifies when its global bounds leave it room and its point value is not huge;
  // fixing a column with equal bounds would gain nothing.
  const auto open = [&](int j) { return glb[j] < gub[j] && std::fabs(P[j]) <= kHugeValue; };
  // 2 sorts by distance from the relaxation, 1 walks the rows without continuous columns, 0 walks
  // them with all columns. The caller fixes a prefix of the list, so the order decides which
  // columns are fixed.
  const int choice = misc_rand_next(rng) % 3;
  if (choice == 2) {
    EnvBuffer<Keyed> keyed;
    if (!keyed.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
    int k = 0;
    for (int j = 0; j < n; ++j) {
      if (s->col_types[j] == 'C' || !open(j)) continue;
      // Without a relaxation the distance is zero for every column, and the noise alone makes the
      // order random.
      const double xj = x ? x[j] : P[j];
      const double dist = std::fabs(xj - P[j]) <= kSameValue ? 0.0 : std::fabs(xj - P[j]);
      keyed[static_cast<std::size_t>(k++)] = Keyed{dist + kKeyNoise * misc_rand_double(rng), j};
      taken[static_cast<std::size_t>(j)] = 1;
    }
    // SOSStart[NumSOS] is the total number of member entries, read only when there is an SOS. A
    // column may be a member of several SOS, hence the test of taken below.
    for (int q = 0; q < (d->NumSOS > 0 ? d->SOSStart[d->NumSOS] : 0); ++q) {
      const int j = d->SOSMember[q];
      const double xj = x ? x[j] : P[j];
      if (s->col_types[j] != 'C' || taken[static_cast<std::size_t>(j)] || !open(j) || std::fabs(xj) >= kNearZero ||
          std::fabs(P[j]) >= kNearZero)
        continue;
      keyed[static_cast<std::size_t>(k++)] = Keyed{kKeyNoise * misc_rand_double(rng), j};
      taken[static_cast<std::size_t>(j)] = 1;
    }
    // Ascending keys put the columns on which relaxation and point agree first, so these are fixed
    // before the ones in dispute.
    std::stable_sort(keyed.data(), keyed.data() + k, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (int i = 0; i < k; ++i) (*out)[static_cast<std::size_t>(i)] = keyed[static_cast<std::size_t>(i)].col;
    *len = k;
    return 0;
  }
  // Rows, SOS, quadratic constraints and bilinear rows in one random order.
  const int nq = d->NumQConstrs, nb = d->NumBilinear, ns = d->NumSOS;
  // Items share one numbering: with m = 3, ns = 2, nq = 1 and nb = 1, items 0-2 are rows, 3-4 SOS,
  // 5 the quadratic constraint and 6 the bilinear row.
  const int items = m + ns + nq + nb;
  EnvBuffer<int> order, rstart, rcol;
  const std::size_t nnz = static_cast<std::size_t>(d->NumNZs) + 1;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(items) + 1) ||
      !rstart.alloc_zeroed(env, static_cast<std::size_t>(m) + 2) || !rcol.alloc_zeroed(env, nnz))
    return 10001;
  // The rows' columns from the column-wise matrix.
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      ++rstart[static_cast<std::size_t>(d->RowIndex[q]) + 2];
  // Counts were stored two places ahead, so after this sum rstart[i + 1] is where row i begins.
  // The fill below advances it to the row's end, which is the start of row i + 1. Rows of 2 and 3
  // entries give begins 0 and 2 at rstart[1] and rstart[2], and 2 and 5 after the fill, so row i
  // spans rstart[i] to rstart[i + 1].
  for (int i = 0; i < m; ++i) rstart[static_cast<std::size_t>(i) + 2] += rstart[static_cast<std::size_t>(i) + 1];
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
      rcol[static_cast<std::size_t>(rstart[static_cast<std::size_t>(d->RowIndex[q]) + 1]++)] = j;
  for (int i = 0; i < items; ++i) order[static_cast<std::size_t>(i)] = i;
  // Fisher-Yates shuffle: position i swaps with a random one of 0..i, itself included.
  for (int i = items - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(misc_rand_next(rng) % (i + 1))]);
  // Marking the continuous columns as taken beforehand makes append skip them without a test of
  // its own.
  if (choice == 1)
    for (int j = 0; j < n; ++j)
      if (s->col_types[j] == 'C') taken[static_cast<std::size_t>(j)] = 1;
  int k = 0;
  const auto append = [&](int j) {
    if (j < 0 || j >= n || taken[static_cast<std::size_t>(j)] || !open(j)) return;
    taken[static_cast<std::size_t>(j)] = 1;
    (*out)[static_cast<std::size_t>(k++)] = j;
  };
  for (int t = 0; t < items; ++t) {
    const int it = order[static_cast<std::size_t>(t)];
    // Start of the block this item adds; columns already listed by earlier items are not in it.
    const int from = k;
    if (it < m) {
      for (int q = rstart[static_cast<std::size_t>(it)]; q < rstart[static_cast<std::size_t>(it) + 1]; ++q)
        append(rcol[static_cast<std::size_t>(q)]);
    } else if (it < m + ns) {
      const int c = it - m;
      for (int q = d->SOSStart[c]; q < d->SOSStart[c + 1]; ++q) append(d->SOSMember[q]);
    } else if (it < m + ns + nq) {
      const int c = it - m - ns;
      for (int q = d->QCLinStart[c]; q < d->QCLinStart[c + 1]; ++q) append(d->QCLinInd[q]);
      for (int q = d->QCQuadStart[c]; q < d->QCQuadStart[c + 1]; ++q) {
        append(d->QCQuadRow[q]);
        append(d->QCQuadCol[q]);
      }
    } else {
      const int c = it - m - ns - nq;
      for (int q = d->BLStart[c]; q < d->BLStart[c + 1]; ++q) append(d->BLInd[q]);
      append(d->BLVar1[c]);
      append(d->BLVar2[c]);
    }
    // The swaps stay inside the item's block, so a prefix of the list covers whole items except
    // perhaps the last one, whose share is random. An item that added nothing skips the loop,
    // which also avoids a modulo by zero.
    const int len_new = k - from;
    for (int p = 0; p < len_new; ++p)
      std::swap((*out)[static_cast<std::size_t>(from + p)],
                (*out)[static_cast<std::size_t>(from + misc_rand_next(rng) % len_new)]);
  }
  *len = k;
  return 0;
}

}  // namespace

// Replaces the worker's point by a new one and stores its violation with it. The old point is
// dropped first, so an error leaves none. A return of 0 does not promise a point: without a
// domain, or with quadratic constraints and no bilinear rows, none is made, and the caller has to
// test infimp_point.
int infimprove_start_point(WorkerContext* worker, WorkTimer* work) {
  MipState* s = worker->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  drop_point(env, worker);
  if ((d->NumQConstrs > 0 && d->NumBilinear == 0) || !s->domain) return 0;
  EnvBuffer<double> P;
  if (!P.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  const double* glb = s->domain->lb;
  const double* gub = s->domain->ub;
  const MipNode* root = s->root_node;
  // The search starts from the root relaxation when there is one, with non-continuous columns
  // rounded half up (2.5 to 3, -2.5 to -2), else from the values nearest zero.
  const double* rx = root && root->result && root->result->solution ? root->result->solution : nullptr;
  for (int j = 0; j < n; ++j) {
    if (rx) P[static_cast<std::size_t>(j)] = s->col_types[j] != 'C' ? std::floor(rx[j] + 0.5) : rx[j];
    else P[static_cast<std::size_t>(j)] = nearest_zero(glb[j], gub[j]);
  }
  // Adding the worker's index gives workers different sequences from one Seed. The generator is
  // local, so the caller's random stream is not advanced here.
  std::uint64_t gen = static_cast<std::uint64_t>(param_int<kRowSeed>(env)) + static_cast<std::uint64_t>(worker->index);
  double* w = work ? &work->work : nullptr;
  if (int rc = lagrange_penalty_search(model, &gen, P.data(), s->col_types, glb, gub, nullptr, nullptr, 1e100,
                                       kStartRounds, nullptr, w);
      rc != 0)
    return rc;
  double value = kNoPoint;
  if (int rc = norel_violation(s, P.data(), &value); rc != 0) return rc;
  // The point has to outlive this call, so it moves to an array the worker owns until drop_point
  // frees it.
  auto* kept = static_cast<double*>(malloc_alloc(env, (static_cast<std::size_t>(n) + 1) * sizeof(double)));
  if (!kept) return 10001;
  std::copy(P.data(), P.data() + n, kept);
  worker->infimp_point = kept;
  worker->infimp_value = value;
  return 0;
}

// One improvement round on the worker's point, which persists between calls and is replaced in
// place when the sub-MIP lowers its violation. Once it meets the tolerances it is submitted and
// dropped. *best stays 1e100 unless a submission went through without error; a missing worker or
// rng is a quiet 0.
int infimprove_heuristic(MipNode* node, WorkerContext* worker, std::uint64_t* rng, double* best, WorkTimer* work,
                         double budget) {
  double best_local = kNoPoint;
  if (!best) best = &best_local;
  *best = kNoPoint;
  if (!worker || !rng) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  if (!s->domain || n == 0) return 0;
  // Written as a negated comparison so that a NaN is reset as well as zero or a negative value.
  if (!(worker->infimp_fraction > 0)) worker->infimp_fraction = kInfImproveFirstFraction;
  if (!worker->infimp_point) {
    if (int rc = infimprove_start_point(worker, work); rc != 0) return rc;
    if (!worker->infimp_point) return 0;
  }
  double* P = worker->infimp_point;
  const double* x = node->result && node->result->solution ? node->result->solution : nullptr;

  EnvBuffer<int> list;
  int L = 0;
  if (int rc = fixing_list(s, P, x, rng, &list, &L); rc != 0) return rc;
  const double f = L * worker->infimp_fraction;
  // A fraction of 0.3 fixes 60 of 200 candidates. Of 30 it would give 9, so the floor of 10
  // applies, and a list of 7 is fixed whole.
  const int fix = f > kFewCandidates ? static_cast<int>(f) : L > kFewCandidates ? kFewCandidates : L;
  EnvBuffer<double> lb, ub, start;
  if (!lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  // Fixing works on private copies, since the domain's bounds are shared by the search.
  std::copy(s->domain->lb, s->domain->lb + n, lb.data());
  std::copy(s->domain->ub, s->domain->ub + n, ub.data());
  for (int i = 0; i < fix; ++i) {
    const int j = list[static_cast<std::size_t>(i)];
    // The point may lie outside the current global bounds; clamping keeps the fixed value inside
    // them.
    const double v = std::min(std::max(P[j], lb[static_cast<std::size_t>(j)]), ub[static_cast<std::size_t>(j)]);
    lb[static_cast<std::size_t>(j)] = ub[static_cast<std::size_t>(j)] = v;
  }
  SolverModel* copy = nullptr;
  double* w = work ? &work->work : nullptr;
  EnvBuffer<int> map;
  int mapped = 0;
  if (!map.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  if (int rc = norel_build_submodel(model, s->col_types, P, &copy, &mapped, map.data(), lb.data(), ub.data(), w);
      rc != 0)
    return rc;
  // No error and no copy means there is nothing to solve; point and fraction stay as they were.
  if (!copy) return 0;
  SubmipModelOwner owner{copy};
  SolverEnv* senv = copy->Env;
  const double ref = worker->infimp_value;
  submip_setup_env(senv, env, 1, w, static_cast<double>(param_int<kRowSubMipNodes>(env)), budget, ref);
  // Products of the model's quadratic rows need not be convex in the elastic copy.
  param_int<param_row("NonConvex")>(senv) = 2;
  const int nc = copy->Data->NumVars;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return 10001;
  // The copy can have columns that no model column maps to, so all entries begin as undefined and
  // the mapped ones are filled in below.
  std::fill(start.data(), start.data() + nc, kUndefinedStart);
  for (int j = 0; j < n; ++j)
    if (const int c = map[static_cast<std::size_t>(j)]; c >= 0)
      start[static_cast<std::size_t>(c)] = std::fabs(P[j]) > kHugeValue ? kUndefinedStart : P[j];
  // From here each step runs only while rc is 0, so the first error skips the rest and is returned
  // before the fraction is touched.
  int rc = nc > 0 ? QRXsetdblattrarray(copy, "Start", 0, nc, start.data()) : 0;
  if (rc == 0 && node->callback_mark) rc = poll_forward_to_submodel(model, copy);
  if (rc == 0) rc = subsolve_ops.solve_model(copy, work);
  int status = 0, count = 0;
  double obj = kNoPoint;
  if (rc == 0) rc = QRXgetintattr(copy, "Status", &status);
  if (rc == 0) rc = QRXgetintattr(copy, "SolCount", &count);
  if (rc == 0 && count > 0) rc = QRXgetdblattr(copy, "ObjVal", &obj);
  // The sub-MIP's objective is a violation comparable with ref: at ref = 0.5 an objective of
  // 0.4999995 is too small a gain and leaves the point alone.
  if (rc == 0 && count > 0 && obj < ref - kImproveTol) {
    // Kept columns take the copy's values, the others their fixed value.
    EnvBuffer<double> X;
    if (!X.alloc_zeroed(env, static_cast<std::size_t>(nc) + 1)) return 10001;
    rc = QRXgetdblattrarray(copy, "X", 0, nc, X.data());
    if (rc == 0) {
      // P is the worker's own array, so this overwrites the stored point. Columns without a
      // counterpart read lb, where the fixing loop left their clamped value.
      for (int j = 0; j < n; ++j) {
        const int c = map[static_cast<std::size_t>(j)];
        P[j] = c >= 0 ? X[static_cast<std::size_t>(c)] : lb[static_cast<std::size_t>(j)];
      }
      // Must change together with P: the next call uses it as the cutoff, so accepted points have
      // falling violations.
      worker->infimp_value = obj;
      double vio = 0, ivio = 0;
      rc = quality_violations(model, P, 0, &vio, &ivio);
      // Measured again on the model itself, since the copy's objective is one elastic total and
      // says nothing on the separate feasibility and integrality tolerances.
      if (rc == 0 && vio < param_dbl<kRowFeasTol>(env) && ivio < param_dbl<kRowIntFeasTol>(env)) {
        const double value = quality_objective_value(model, P);
        int accepted = 0;
        rc = sideeffect_submit_heuristic_solution(node, worker, P, value, kInfImproveSource, &accepted, work);
        // What was submitted is reported (the gate decides whether it helps).
        if (rc == 0) *best = value;
        // Dropped even when the submission failed or was not accepted, so the next call starts
        // from a new point. P dangles from here on and must not be read.
        drop_point(env, worker);
      }
    }
  }
  if (rc != 0) return rc;
  double& frac = worker->infimp_fraction;
  // A limit means the sub-MIP was too hard, so more is fixed next time; a finished or infeasible
  // one leaves room to fix less. From 0.5 the fraction goes to 0.51, 0.475 or 0.45; other statuses
  // leave it alone.
  if (status == kStatusNodeLimit || status == kStatusTimeLimit || status == kStatusWorkLimit) frac *= kAfterLimit;
  else if (status == kStatusOptimal || status == kStatusCutoff) frac *= kAfterSolved;
  else if (status == kStatusInfeasible) frac *= kAfterInfeasible;
  // The first fraction is also the upper limit, so growth has an effect only after an earlier
  // decrease.
  frac = std::min(std::max(frac, kInfImproveMinFraction), kInfImproveFirstFraction);
  return 0;
}
