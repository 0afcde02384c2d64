// The update's steps around the basis and the solver form of the data.
#include "model/lpchgwarm.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "model/attributes.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/pending.h"
#include "model/scaling.h"
#include "model/warmstart.h"
#include "model/workhooks.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;

// The basis the update can carry: statuses of the variables then the constraints, and
// dual norms when they are held.
struct SourceBasis {
  EnvBuffer<int> stat;
  EnvBuffer<double> norms;
  // The work area's point under piecewise-linear terms: x of the variables, then the
  // duals of the constraints in the solver's sign (-sense x Pi). The next solve's loader
  // puts every column back on its segment.
  EnvBuffer<double> values;
  bool have = false;
  const int* var() const { return stat.data(); }
};

// The point of the last solve, when the work area holds one. 0, or an error other than
// "no solution" (10005), which fails the update.
int read_point(SolverModel* model, SourceBasis& b) {
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (!b.values.alloc_zeroed(model->Env, static_cast<std::size_t>(n) + m + 1)) return kOOM;
  int rc = attributes_read_dbl_array(model, "X", 0, n, b.values.data());
  if (rc == 0 && m > 0) rc = attributes_read_dbl_array(model, "Pi", 0, m, b.values.data() + n);
  if (rc == 0) {
    const double sense = model->Data->ObjSense == -1 ? -1.0 : 1.0;
    for (int i = 0; i < m; ++i) b.values[static_cast<std::size_t>(n + i)] *= -sense;
    return 0;
  }
  b.values.reset();
  return rc == QRX_ERROR_DATA_NOT_AVAILABLE ? 0 : rc;
}

// Whether computed (not kept) dual norms are worth carrying over an update.
bool held_norms_wanted(const SolverModel* model) {
  return !model->SearchRelaxation || param_int<param_row("QUOR_PAR_EXACTNORM")>(model->Env) == 1;
}

int read_source(SolverModel* model, SourceBasis& b) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  const std::size_t nm = static_cast<std::size_t>(n) + m;
  if (!b.stat.alloc_zeroed(env, nm + 1)) return kOOM;
  if (model_work_statuses(model, b.stat.data(), b.stat.data() + n)) {
    b.have = true;
    // The update runs inside solves too: the norms are read past the busy check. Norms
    // the pricing does not keep (HasDualNorm 1) cost one BTRAN per basic row; on a
    // search's relaxation, which no user reads, the carried record serves only its next
    // solve, which drops them unless it keeps exact norms: there they would be computed
    // for nothing after every cut round. A user model always carries them.
    int held = 0;
    if (attributes_read_int(model, "HasDualNorm", &held) == 0 &&
        (held == 2 || (held == 1 && held_norms_wanted(model)))) {
      if (!b.norms.alloc_zeroed(env, nm + 1)) return kOOM;
      if (int rc = attributes_read_dbl_array(model, "VDualNorm", 0, n, b.norms.data()); rc != 0) return rc;
      if (int rc = attributes_read_dbl_array(model, "CDualNorm", 0, m, b.norms.data() + n); rc != 0) return rc;
    }
    const ModelData* d = model->Data;
    if (d->NumPWLInUse != 0 || (model->Pending && model->Pending->Pwl)) return read_point(model, b);
    return 0;
  }
  if (model_has_warm_basis(model)) {
    const WarmStart* ws = model->Warm;
    std::copy(ws->Basis, ws->Basis + nm, b.stat.data());
    if (ws->DualNorms) {
      if (!b.norms.alloc_zeroed(env, nm + 1)) return kOOM;
      std::copy(ws->DualNorms, ws->DualNorms + nm, b.norms.data());
    }
    b.have = true;
  }
  return 0;
}

bool var_marked(const PendingChanges* p, int j, int bit) {
  return (p->Flags & kPendColMarks) && j < p->VarCap && (p->VarMarks[j] & bit);
}
bool con_marked(const PendingChanges* p, int i, int bit) {
  return (p->Flags & kPendRowMarks) && i < p->ConstrCap && (p->ConMarks[i] & bit);
}

int new_column_status(double lb, double ub, double inf) {
  if (lb > -inf) return -1;
  return ub < inf ? -2 : -3;
}

// A bound change that makes a column enter or leave the negated form.
bool negation_changes(const SolverModel* model, double inf) {
  const ModelData* d = model->Data;
  const PendingBoundBuffer* b = model->Pending->Bounds;
  const auto check = [&](int j) {
    const unsigned char old = d->InfFlags[j];
    unsigned char f = old;
    if (b->LB[j] != kLbUnchanged) f = static_cast<unsigned char>((f & ~kInfLower) | (b->LB[j] <= -inf ? kInfLower : 0));
    if (b->UB[j] != kUbUnchanged) f = static_cast<unsigned char>((f & ~kInfUpper) | (b->UB[j] >= inf ? kInfUpper : 0));
    return (old == kInfLower) != (f == kInfLower);
  };
  for (int k = 0; k < b->NumLB; ++k)
    if (b->LBList[k] < d->NumVars && check(b->LBList[k])) return true;
  for (int k = 0; k < b->NumUB; ++k)
    if (b->UBList[k] < d->NumVars && check(b->UBList[k])) return true;
  return false;
}

int make_record(SolverModel* model, int size) {
  void* p = malloc_calloc(model->Env, 1, sizeof(WarmStart));
  if (!p) return kOOM;
  WarmStart* ws = ::new (p) WarmStart{};
  ws->Size = -size;
  ws->RowCount = -model->Data->NumConstrs;
  model->Warm = ws;
  return 0;
}

// Level 1: the basis over the elements the model will have once the batch is applied.
// keepNorms false: the basis matrix changes, and its norms with it.
int carry_basis(SolverModel* model, const WarmChanges& c, const SourceBasis& src, bool keepNorms) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const PendingChanges* p = model->Pending;
  const int n = d->NumVars, m = d->NumConstrs;
  const double inf = mparam_inf_bound(env);
  const int N = n + m + c.rows + c.cols + c.ranges - c.delRows - c.delCols;
  WarmStart* ws = model->Warm;
  if (std::abs(ws->Size) < N) {
    marray_free(env, ws->Basis);
    marray_free(env, ws->Values);
    marray_free(env, ws->DualNorms);
    ws->Size = -N;
  }
  ws->StartKind = kWarmStartNone;
  marray_free(env, ws->Values);
  const int cap = std::max(std::abs(ws->Size), N);
  if (!ws->Basis && !marray_make(env, ws->Basis, cap, kWarmNoStatus)) return kOOM;
  const bool norms = keepNorms && src.norms.data() != nullptr;
  if (!norms) marray_free(env, ws->DualNorms);
  else if (!ws->DualNorms && !marray_make(env, ws->DualNorms, cap, 0.0)) return kOOM;
  // The carried point is no user start (no start kind): the policy of the next solve
  // would drop it as one. The piecewise-linear loader reads it with the carried basis.
  const double* point = src.values.data();
  if (point && !marray_make(env, ws->Values, cap, 0.0)) return kOOM;
  ws->BasisKind = kWarmBasisCarried;
  int k = 0;
  const auto put = [&](int status, double norm, double value) {
    ws->Basis[k] = status;
    if (norms) ws->DualNorms[k] = norm;
    if (point) ws->Values[k] = value;
    ++k;
  };
  const int* stat = src.var();
  const auto norm = [&](int e) { return norms ? src.norms[static_cast<std::size_t>(e)] : 0.0; };
  const auto value = [&](int e) { return point ? point[e] : 0.0; };
  for (int j = 0; j < n; ++j)
    if (!var_marked(p, j, kVarDeleted)) put(stat[j], norm(j), value(j));
  model->UpdateWork += n;
  if (const PendingColBuffer* cb = p->Cols)
    for (int q = 0; q < c.cols; ++q) put(new_column_status(cb->Lb[q], cb->Ub[q], inf), 0.0, 0.0);
  for (int r = 0; r < c.ranges; ++r) put(-1, 0.0, 0.0);
  for (int i = 0; i < m; ++i)
    if (!con_marked(p, i, kConDeleted)) put(stat[n + i], norm(n + i), value(n + i));
  model->UpdateWork += m;
  for (int r = 0; r < c.rows; ++r) put(1, kSolverInfinity, 0.0);
  ws->Size = N;
  return 0;
}

void log_discarded_starts(SolverEnv* env, int kind) {
  switch (kind) {
    case kWarmStartUser:
    case kWarmStartBoth:
      log_printf(env, "Warning: LP warm-starts, PStart/DStart, discarded due to model modification\n");
      break;
    case kWarmStartPrimal:
      log_printf(env, "Warning: LP warm-start, PStart, discarded due to model modification\n");
      break;
    case kWarmStartDual:
      log_printf(env, "Warning: LP warm-start, DStart, discarded due to model modification\n");
      break;
    default:
      break;
  }
}

}  // namespace

SavedScale::~SavedScale() {
  if (factors) malloc_free(env, factors);
}

// ---------------------------------------------------------------- early additions

int lpchg_warm_append_early(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  const int nv = d->NumVars, nc = d->NumConstrs;
  const double inf = mparam_inf_bound(env);
  SourceBasis src;
  if (int rc = read_source(model, src); rc != 0) return rc;
  if (src.have) model_free_warm_start(env, &model->Warm);
  model_unscale(model, 0);

  // What the buffers hold, before appending empties them.
  const PendingColBuffer* cb = p->Cols && p->Cols->NumCols > 0 ? p->Cols : nullptr;
  const PendingRowBuffer* rb = p->Rows && p->Rows->NumRows > 0 ? p->Rows : nullptr;
  const int F = cb ? cb->NumCols : 0, M = rb ? rb->NumRows : 0, R = rb ? rb->NumRanges : 0;
  EnvBuffer<int> colStat, rowRange;
  if (src.have && (!colStat.alloc_zeroed(env, static_cast<std::size_t>(F) + 1) ||
                   !rowRange.alloc_zeroed(env, static_cast<std::size_t>(M) + 1)))
    return kOOM;
  if (src.have) {
    for (int q = 0; q < F; ++q) colStat[static_cast<std::size_t>(q)] = new_column_status(cb->Lb[q], cb->Ub[q], inf);
    for (int r = 0; r < M; ++r) rowRange[static_cast<std::size_t>(r)] = rb->RangeLo[r] > -kSolverInfinity;
  }
  if (int rc = model_append_pending(model); rc != 0) return rc;
  if (!src.have) return 0;

  const int N = nv + F + R + nc + M;
  if (int rc = make_record(model, N); rc != 0) return rc;
  WarmStart* ws = model->Warm;
  if (!marray_make(env, ws->Basis, N, kWarmNoStatus)) return kOOM;
  int k = 0;
  for (int j = 0; j < nv; ++j) ws->Basis[k++] = src.stat[static_cast<std::size_t>(j)];
  for (int q = 0; q < F; ++q) ws->Basis[k++] = colStat[static_cast<std::size_t>(q)];
  for (int r = 0; r < R; ++r) ws->Basis[k++] = 0;       // range variables basic
  for (int i = 0; i < nc; ++i) ws->Basis[k++] = src.stat[static_cast<std::size_t>(nv + i)];
  for (int r = 0; r < M; ++r) ws->Basis[k++] = rowRange[static_cast<std::size_t>(r)] ? -1 : 0;
  ws->BasisKind = kWarmBasisCarried;
  ws->Size = N;
  model->Fingerprint = 0;
  return 0;
}

// ---------------------------------------------------------------- keep level

int lpchg_warm_keep(SolverModel* model, const WarmChanges& c, int* keep) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  PendingChanges* p = model->Pending;
  const int n = d->NumVars, m = d->NumConstrs;
  const double inf = mparam_inf_bound(env);
  *keep = 0;

  // A work area that stopped on bad bounds without a usable factor, or that no longer
  // fits the model, is of no use.
  if (model->Simplex) model_work_ops.drop_stale(model, m, n);
  // A work area that survived the check holds the basis: its statuses (a copy of every
  // variable's) are read only when the changes need them, which bound changes alone
  // (a search's node after node) do not.
  SourceBasis src;
  const bool needStatuses = !model->Simplex || c.delRows > 0 || c.delCols > 0 || c.coeffs > 0 || c.qterms > 0;
  if (needStatuses)
    if (int rc = read_source(model, src); rc != 0) return rc;
  const bool have = needStatuses ? src.have : true;
  const int* V = src.var();
  const int* C = V + n;

  int level = model->Simplex ? 2 : 1;
  bool adjust = false, skip = false, basicCoeff = false;
  if (misc_model_is_mip(model) || !have) level = 0;
  if (level > 0 && c.vtypes > 0) {
    for (int j = 0; j < n && level > 0; ++j)
      if (var_marked(p, j, kVarVType) && p->VType[j] != 'C') level = 0;
    model->UpdateWork += n;
  }
  if (c.objectives && level == 2) level = 1;
  if (level > 0 && c.delRows > 0) {
    level = 1;
    for (int i = 0; i < m; ++i)
      if (con_marked(p, i, kConDeleted) && C[i] < 0) level = 0;
    model->UpdateWork += m;
  }
  if (level > 0 && c.delCols > 0) {
    level = 1;
    for (int j = 0; j < n; ++j)
      if (var_marked(p, j, kVarDeleted) && V[j] >= 0) level = 0;
    model->UpdateWork += n;
  }
  if (level > 0 && c.cols > 0)
    for (int q = 0; q < c.cols; ++q)
      if (p->Cols->VType[q] != 'C') {
        level = 0;
        skip = true;
      }
  if (!skip && level > 0 && c.coeffs > 0) {
    const TripletBuffer* t = p->Coeffs;
    for (std::int64_t k = 0; k < t->Count && !basicCoeff; ++k)
      basicCoeff = t->First[k] >= 0 && t->Second[k] < n && V[t->Second[k]] >= 0;
    if (model->Warm && model->Warm->Adjusted) {
      level = 1;
    } else {
      const bool basic = basicCoeff;
      if (!basic) {
        level = 1;
      } else if (param_int<param_row("QUOR_PAR_WARMBASIS")>(env) != 0) {
        level = 1;
        adjust = true;
      } else {
        level = 0;
        skip = true;
      }
    }
    model->UpdateWork += static_cast<double>(t->Count);
  }
  if (!skip && level > 0 && c.qterms > 0) {
    const TripletBuffer* t = p->QTerms;
    level = 1;
    for (std::int64_t k = 0; k < t->Count; ++k) {
      const int a = t->First[k], b = t->Second[k];
      if ((a < n && V[a] >= 0) || (b < n && V[b] >= 0)) level = 0;
    }
    model->UpdateWork += static_cast<double>(t->Count);
  }
  if (c.delq) level = 0;
  if (level == 2 && (c.rhs || c.senses || c.objs || c.pwlMarks || c.rows || c.cols || c.sos || c.modelSense ||
                     c.gcStructural))
    level = 1;

  // The tests below read neither the statuses nor the warm-start record.
  if (level == 2 && d->NumPWLObjVars > 0) {
    int count = d->NumPWLInUse != 0 ? 1 : c.modelSense;
    if (const PendingBoundBuffer* b = p->Bounds; b && d->PWLCount) {
      for (int k = 0; k < b->NumLB; ++k) count += b->LBList[k] < n && d->PWLCount[b->LBList[k]] > 0;
      for (int k = 0; k < b->NumUB; ++k) count += b->UBList[k] < n && d->PWLCount[b->UBList[k]] > 0;
    }
    if (count > 0) level = 1;
  }
  const bool qp = misc_model_is_qp(model) != 0;
  if (level == 2 && !qp && c.bounds > 0) {
    if (negation_changes(model, inf)) level = 1;
    model->UpdateWork += c.bounds;
  }
  // The carried basis is read before the record it may come from is invalidated.
  if (level == 1 && !needStatuses)
    if (int rc = read_source(model, src); rc != 0) return rc;

  // Start values never survive a changing update.
  if (model->Warm) {
    log_discarded_starts(env, model->Warm->StartKind);
    model_invalidate_warm_start(env, model->Warm);
  }

  if (level >= 1 && !model->Warm) {
    const int N = n + m + c.rows + c.cols + c.ranges - c.delRows - c.delCols;
    if (int rc = make_record(model, N); rc != 0) return rc;
  }
  if (adjust) model->Warm->Adjusted = 1;
  *keep = level;
  if (level == 2 && c.bounds > 0 && !qp) return model_work_ops.apply_bounds(model);
  if (level == 1) return carry_basis(model, c, src, !basicCoeff);
  return 0;
}

// ---------------------------------------------------------------- solver form

int lpchg_warm_scaling(SolverModel* model, const WarmChanges& c, int keep, SavedScale* saved) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  if (!d->ColScale && d->NegatedCols == 0) return 0;
  if (keep == 2) return 0;
  const int method = param_int<param_row("Method")>(env);
  const int pricing = param_int<param_row("SimplexPricing")>(env);
  const int n = d->NumVars, m = d->NumConstrs;
  if (method == 1 && (pricing == 1 || pricing == -1) && !model->Scaled) {
    const bool structural = c.vtypes || c.delCols || c.cols || c.delq || c.coeffs || c.qterms || c.objs ||
                            c.pwlMarks || c.rhs || c.sos || c.gcStructural;
    if (!structural && c.rows == 0 && c.delRows == 0) return 0;
    if (!structural && d->ColScale && !c.ranges && (c.rows == 0) != (c.delRows == 0)) {
      // The factors outlive the unscaling: the kept rows' in their new order, room
      // for the rows still to come.
      const PendingChanges* p = model->Pending;
      double* f = nullptr;
      if (!marray_make(env, f, static_cast<std::int64_t>(n) + m + c.rows, 1.0)) return kOOM;
      std::copy(d->ColScale, d->ColScale + n, f);
      int k = n;
      for (int i = 0; i < m; ++i)
        if (!con_marked(p, i, kConDeleted)) f[k++] = d->RowScale[i];
      saved->env = env;
      saved->factors = f;
      saved->method = d->ScaleMethod;
      saved->objScale = d->ObjScale;
      saved->firstNewRow = c.rows > 0 ? m : -1;
    }
  }
  // The norms are the scaled basis' weights: without the factors the next solve scales
  // afresh, and they would misprice.
  if (d->ColScale && !saved->factors) model_drop_dual_norms(model);
  model_unscale(model, 0);
  return 0;
}

void lpchg_warm_restore_scaling(SolverModel* model, SavedScale* saved) {
  if (!saved->factors) return;
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  marray_free(env, d->KeptScale);
  d->KeptScale = saved->factors;
  saved->factors = nullptr;
  d->KeptObjScale = saved->objScale;
  d->ScaleMethod = saved->method;
  if (saved->firstNewRow >= 0)
    utility_scale_new_rows(d, saved->firstNewRow);
  else
    d->NumKeptScale = d->NumVars + d->NumConstrs;
}
