// Quadratic-objective conversions of the presolve: objective-only columns mapped onto
// [0, 1], and the expansion that makes a nonconvex presolved objective acceptable.
//
// The expansion works on the presolved model in this order: candidates (integer
// columns of the quadratic part within [-100, 100]) are typed 'B' while it runs; the
// linear objective is saved and zeroed so that it collects what leaves the quadratic
// part; a diagonal objective moves binary squares into it (x^2 = x), while an objective
// with products is tested for convexity and, failing that, has its diagonal shifted by
// PSDTol with -PSDTol/2 per column collected; finally every candidate that is not
// already 0-1 gets one binary per nonzero value v in its range, x = sum v z_v with at
// most one z_v set, so that its collected coefficient c becomes c v^2 on z_v (exact: x^2
// = sum v^2 z_v). Every failure restores what it changed.
#include <algorithm>
#include <cmath>
#include <new>

#include "model/lpchg.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "presolve/prepmark.h"
#include "presolve/prepnonlin.h"
#include "presolve/prepops.h"
#include "presolve/preplog.h"
#include "presolve/preputil_ops.h"
#include "presolve/preputil_rows.h"
#include "quorix_c.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"

namespace {

constexpr int kOutOfMemory = 10001;
constexpr int kNotApplied = 10020;
// Objective-only columns: diagonal terms and ranges at most this count as none.
constexpr double kTinyTol = 1e-10;
constexpr double kMaxRange = 1e6;
// A bound within this of 0 may serve as the origin of an SOS member.
constexpr double kOriginTol = 1e-13;
constexpr std::uint32_t kAllowedFlags = kColSos1 | kColSos2 | kColQuadObj;
// Expansion limits: columns of the presolved model, candidate bounds, binaries.
constexpr int kMaxColumns = 5000000;
constexpr double kCandidateBound = 100;
constexpr double kMaxBinaries = 20000001;
// A diagonal of a non-binary column below this refuses the diagonal-only expansion.
constexpr double kNegativeDiag = -1e-8;

}  // namespace

int prepnonlin_scale_objective_columns(SolverEnv* env, PresolveWork* w, WorkMeter* meter) {
  if (param_int<param_row("DualReductions")>(env) == 0 || !w->q_diag) return 0;
  double work = 0;
  for (int j = 0; j < w->num_cols; ++j) {
    work += 1;
    if (w->col_len[j] != 0) continue;
    // Continuous columns only: an integer column mapped onto [0, 1] would lose the
    // values between its bounds.
    if (!w->vtype || w->vtype[j] != 'C') continue;
    if (w->q_diag[j] > kTinyTol) continue;
    const std::uint32_t flags = w->col_flags ? w->col_flags[j] : 0;
    if (flags & ~kAllowedFlags) continue;
    const double range = w->ub[j] - w->lb[j];
    if (!(range > kTinyTol && range <= kMaxRange)) continue;
    int complement = 0;
    if (flags & (kColSos1 | kColSos2)) {
      if (std::fabs(w->lb[j]) <= kOriginTol) complement = 0;
      else if (std::fabs(w->ub[j]) <= kOriginTol) complement = 1;
      else continue;
    }
    if (int rc = preputil_scale_column_unit(env, w, j, complement, nullptr); rc != 0) return rc;
    w->vtype[j] = 'C';
  }
  if (meter) meter_add(meter, 0, work);
  prepwork_add_work(w, work);
  return 0;
}

namespace {

// The saved state of the presolved model that every failure restores.
struct ExpansionBackup {
  SolverModel* pm;
  EnvVector<double> obj;
  EnvVector<int> qrow, qcol;
  EnvVector<double> qval;
  int nq;
  EnvVector<int> candidates;
  explicit ExpansionBackup(SolverModel* m)
      : pm(m), obj(EnvAllocator<double>(m->Env)), qrow(EnvAllocator<int>(m->Env)), qcol(EnvAllocator<int>(m->Env)),
        qval(EnvAllocator<double>(m->Env)), nq(0), candidates(EnvAllocator<int>(m->Env)) {}
  void save() {
    const ModelData* d = pm->Data;
    nq = d->NumQNZs;
    obj.assign(d->Obj, d->Obj + d->NumVars);
    qrow.assign(d->QRow, d->QRow + nq);
    qcol.assign(d->QCol, d->QCol + nq);
    qval.assign(d->QVal, d->QVal + nq);
  }
  void types(char t) {
    for (const int j : candidates) pm->Data->VType[j] = t;
  }
  // Types, objective and quadratic part as they were.
  int restore(int code) {
    ModelData* d = pm->Data;
    types('I');
    if (!obj.empty()) {
      std::copy(obj.begin(), obj.end(), d->Obj);
      std::copy(qrow.begin(), qrow.end(), d->QRow);
      std::copy(qcol.begin(), qcol.end(), d->QCol);
      std::copy(qval.begin(), qval.end(), d->QVal);
      d->NumQNZs = nq;
    }
    return code;
  }
};

}  // namespace

namespace {
int expand(SolverModel* model, WorkMeter* meter);
}  // namespace

int prepnonlin_expand_q_integers(SolverModel* model, WorkMeter* meter) {
  try {
    return expand(model, meter);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

namespace {
int expand(SolverModel* model, WorkMeter* meter) {
  SolverModel* pm = model->Presolved;
  if (!pm) return kNotApplied;
  SolverEnv* env = pm->Env;
  if (int rc = lpchg_update_model(pm); rc != 0) return rc;
  ModelData* d = pm->Data;
  const int n = d->NumVars;
  if (n > kMaxColumns || n == 0 || d->NumQNZs == 0 || !d->VType) return kNotApplied;
  EnvVector<char> marked(static_cast<std::size_t>(n), 0, EnvAllocator<char>(env));
  bool diagonal = true;
  for (int k = 0; k < d->NumQNZs; ++k) {
    marked[static_cast<std::size_t>(d->QRow[k])] = marked[static_cast<std::size_t>(d->QCol[k])] = 1;
    diagonal = diagonal && d->QRow[k] == d->QCol[k];
  }
  ExpansionBackup b(pm);
  EnvVector<char> was_binary(static_cast<std::size_t>(n), 0, EnvAllocator<char>(env));
  double size = 0;
  for (int j = 0; j < n; ++j) {
    was_binary[static_cast<std::size_t>(j)] = d->VType[j] == 'B';
    if (!marked[static_cast<std::size_t>(j)] || d->VType[j] != 'I') continue;
    const double l = d->Lb[j], u = d->Ub[j];
    if (u > kCandidateBound || l < -kCandidateBound) continue;
    b.candidates.push_back(j);
    if ((l == 0.0 && u == 1.0) || l == u) continue;
    size += std::floor(u - l) + (l * u > 0 ? 1 : 0);
  }
  if (b.candidates.empty() || size >= kMaxBinaries) return kNotApplied;
  b.types('B');
  b.save();
  // From here the linear objective collects the terms taken out of the quadratic part.
  EnvVector<double> c(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env));
  if (diagonal) {
    int keep = 0;
    for (int k = 0; k < d->NumQNZs; ++k) {
      const int j = d->QRow[k];
      const double v = d->QVal[k];
      if (d->VType[j] == 'B') {
        c[static_cast<std::size_t>(j)] += v / 2;
        continue;
      }
      if (v < kNegativeDiag) return b.restore(kNotApplied);
      if (v < 0) continue;
      d->QRow[keep] = j;
      d->QCol[keep] = d->QCol[k];
      d->QVal[keep++] = v;
    }
    d->NumQNZs = keep;
  } else {
    // Only columns that were binaries before count as binaries: x^2 = x holds for them.
    b.types('I');
    std::fill(d->Obj, d->Obj + n, 0.0);
    int changed = 0;
    int rc = prep_ops.check_objective_psd(pm, 1, &changed, nullptr);
    if (rc == kNotApplied) {
      const double tol = param_dbl<param_row("PSDTol")>(env);
      for (int k = 0; k < d->NumQNZs; ++k) {
        if (d->QRow[k] != d->QCol[k]) continue;
        d->QVal[k] += tol;
        d->Obj[d->QRow[k]] -= tol / 2;
      }
      rc = prep_ops.check_objective_psd(pm, 1, &changed, nullptr);
      if (rc == 0) log_printf(env, "Most q diagonal terms adjusted by PSDTOL=%g, final obj. value may change\n", tol);
    }
    if (rc != 0) return b.restore(rc);
    // The test may have moved shifts into the zeroed objective: they are collected terms.
    for (int j = 0; j < n; ++j) c[static_cast<std::size_t>(j)] += d->Obj[j];
    b.types('B');
  }
  // Plan the binaries: for each expanded candidate one per nonzero value of its range.
  EnvVector<char> expanded(static_cast<std::size_t>(n), 0, EnvAllocator<char>(env));
  for (const int j : b.candidates) {
    const double l = d->Lb[j], u = d->Ub[j];
    expanded[static_cast<std::size_t>(j)] = !((l == 0.0 && u == 1.0) || l == u);
  }
  const double sense = d->ObjSense;
  EnvVector<double> zobj{EnvAllocator<double>(env)};
  for (int j = 0; j < n; ++j) {
    const auto s = static_cast<std::size_t>(j);
    const double o = b.obj[s];
    if (!expanded[s]) {
      // A fixed candidate's square is a constant: c v^2 into the objective constant.
      const bool fixed_candidate = d->VType[j] == 'B' && !was_binary[s] && d->Lb[j] == d->Ub[j];
      if (fixed_candidate) {
        d->Obj[j] = o;
        d->ObjCon += c[s] * d->Lb[j] * d->Lb[j];
      } else {
        d->Obj[j] = o + c[s];
      }
      continue;
    }
    d->Obj[j] = o;
    for (auto v = static_cast<long>(std::floor(d->Lb[j])); v <= static_cast<long>(std::floor(d->Ub[j])); ++v)
      if (v != 0) zobj.push_back(static_cast<double>(v * v) * sense * c[s]);
  }
  b.types('I');
  const int added = static_cast<int>(zobj.size());
  EnvVector<char> ztype(static_cast<std::size_t>(added), 'B', EnvAllocator<char>(env));
  if (int rc = QRXaddvars(pm, added, 0, nullptr, nullptr, nullptr, zobj.data(), nullptr, nullptr, ztype.data(),
                          nullptr);
      rc != 0)
    return b.restore(rc);
  if (int rc = QRXupdatemodel(pm); rc != 0) return b.restore(rc);
  d = pm->Data;
  int z = n;
  EnvVector<int> ind{EnvAllocator<int>(env)};
  EnvVector<double> val{EnvAllocator<double>(env)}, ones{EnvAllocator<double>(env)};
  for (int j = 0; j < n; ++j) {
    if (!expanded[static_cast<std::size_t>(j)]) continue;
    ind.clear();
    val.clear();
    const double l = d->Lb[j], u = d->Ub[j];
    for (auto v = static_cast<long>(std::floor(l)); v <= static_cast<long>(std::floor(u)); ++v)
      if (v != 0) ind.push_back(z++), val.push_back(static_cast<double>(v));
    const int count = static_cast<int>(ind.size());
    ones.assign(ind.size(), 1.0);
    ind.push_back(j);
    val.push_back(-1.0);
    if (int rc = QRXaddconstr(pm, count + 1, ind.data(), val.data(), '=', 0.0, nullptr); rc != 0) return rc;
    // At most one value: with 0 in the range all binaries may be 0.
    const char one_sense = l <= 0 && u >= 0 ? '<' : '=';
    if (int rc = QRXaddconstr(pm, count, ind.data(), ones.data(), one_sense, 1.0, nullptr); rc != 0) return rc;
  }
  if (int rc = QRXupdatemodel(pm); rc != 0) return rc;
  if (PresolveState* st = preplog_model_presolve(model)) st->n_added_qobj = static_cast<int>(size);
  if (int rc = misc_build_row_matrix(pm); rc != 0) return rc;
  if (meter) meter_add(meter, 0, static_cast<double>(n) + added);
  return preputil_sort_model_rows_binaries(pm, pm->Data->VType, nullptr);
}
}  // namespace
