// Column types and implied bounds at set-up (see ctype.h).
#include "mip/ctype.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "mip/boundset.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "model/scenarios.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowNetImplied = param_row("QUOR_PAR_NETIMPLIED");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr double kInfinite = 1e100;
// Rows and sets scanned for implied bounds at most this many entry pairs or members.
constexpr double kPairLimit = 100000;

bool integral(double q) { return q - std::floor(q + 1e-10) < 1e-10; }

bool binary_col(const MipState* s, int j) {
  const char t = s->col_types[j];
  return (t == 'B' || t == 'I') && s->domain->lb[j] >= 0.0 && s->domain->ub[j] <= 1.0;
}

// Smallest activity of row i over the global bounds (-1e100 when unbounded).
double row_min_activity(const MipState* s, int i, double sign, double* work) {
  const ModelData* d = s->model->Data;
  const double* lb = s->domain->lb;
  const double* ub = s->domain->ub;
  double act = 0.0;
  for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) {
    const int j = d->RowColIndex[k];
    const double a = sign * d->RowValue[k];
    const double b = a > 0 ? lb[j] : ub[j];
    if (a == 0.0) continue;
    if (std::fabs(b) >= 1e30) return -kInfinite;
    act += a * b;
  }
  if (work) *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  return act;
}

// The column made integer: bounds rounded inward, type 'B' for a 0/1 range.
int make_integer(MipState* s, int j, double tol, double inf, double* work) {
  GlobalDomain* g = s->domain;
  double l = g->lb[j], u = g->ub[j];
  if (l > -inf) {
    const double v = std::ceil(l - tol);
    if (v > l) (void)boundset_tighten_bound(s, j, '>', work, v);
    l = std::max(l, v);
  }
  if (u < inf) {
    const double v = std::floor(u + tol);
    if (v < u) (void)boundset_tighten_bound(s, j, '<', work, v);
    u = std::min(u, v);
  }
  s->col_types[j] = l == 0.0 && u == 1.0 ? 'B' : 'I';
  return 0;
}

// The network step: every row's open continuous columns share one magnitude, every
// such column lies in at most two rows, and the rows can be oriented so that each
// column enters one with +1 and the other with -1. Then the open columns are integral
// at the vertices. Returns the count made integer (0 when the structure is absent).
int network_step(MipState* s, double* work) {
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const GlobalDomain* g = s->domain;
  auto open = [&](int j) { return s->col_types[j] == 'C' && g->ub[j] - g->lb[j] > 1e-10; };
  std::vector<int> first_row(static_cast<std::size_t>(n), -1), second_row(static_cast<std::size_t>(n), -1);
  std::vector<signed char> first_sign(static_cast<std::size_t>(n), 0), second_sign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < m; ++i) {
    const std::int64_t b = d->RowStart[i], e = d->RowEnd[i];
    if (b == e) return 0;
    double mag = -1.0;
    int count = 0;
    for (std::int64_t k = b; k < e; ++k) {
      const int j = d->RowColIndex[k];
      if (!open(j)) continue;
      const double a = std::fabs(d->RowValue[k]);
      if (a < 1e-6) return 0;
      if (mag < 0) mag = a;
      else if (std::fabs(a - mag) > 1e-10) return 0;
      ++count;
    }
    if (work) *work += 4.0 * static_cast<double>(e - b);
    if (count == 0) return 0;
    if (!integral(d->Rhs[i] / mag)) return 0;
    for (std::int64_t k = b; k < e; ++k)
      if (!integral(d->RowValue[k] / mag)) return 0;
    if (count < 2) continue;
    for (std::int64_t k = b; k < e; ++k) {
      const int j = d->RowColIndex[k];
      if (!open(j)) continue;
      const signed char sg = d->RowValue[k] > 0 ? 1 : -1;
      if (first_row[j] < 0) {
        first_row[j] = i;
        first_sign[j] = sg;
      } else if (second_row[j] < 0) {
        second_row[j] = i;
        second_sign[j] = sg;
      } else {
        return 0;
      }
    }
  }
  std::vector<signed char> orient(static_cast<std::size_t>(m), 0);
  for (int j = 0; j < n; ++j) {
    if (second_row[j] < 0) continue;
    signed char& o1 = orient[first_row[j]];
    signed char& o2 = orient[second_row[j]];
    const int s1 = first_sign[j], s2 = second_sign[j];
    if (o1 == 0 && o2 == 0) {
      o1 = static_cast<signed char>(-s1);
      o2 = static_cast<signed char>(s2);
    } else if (o1 == 0) {
      o1 = static_cast<signed char>(-(o2 * s2) * s1);
    } else if (o2 == 0) {
      o2 = static_cast<signed char>(-(o1 * s1) * s2);
    } else if (o1 * s1 != -(o2 * s2)) {
      return 0;
    }
  }
  int count = 0;
  for (int j = 0; j < n; ++j) {
    if (!open(j)) continue;
    ++count;
    const double l = g->lb[j], u = g->ub[j];
    if ((l > -kInfinite && l < -1e8) || (u < kInfinite && u > 1e8)) continue;
    if (l > -kInfinite) {
      const double v = std::ceil(l - 1e-5);
      if (v > l) (void)boundset_tighten_bound(s, j, '>', work, v);
    }
    if (u < kInfinite) {
      const double v = std::floor(u + 1e-5);
      if (v < u) (void)boundset_tighten_bound(s, j, '<', work, v);
    }
    s->col_types[j] = 'I';
  }
  return count;
}

// The continuous column of a row that holds exactly one (-1 when none).
int only_continuous(const ModelData* d, const char* types, int i, double* coef) {
  for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k)
    if (types[d->RowColIndex[k]] == 'C') {
      *coef = d->RowValue[k];
      return d->RowColIndex[k];
    }
  return -1;
}

// Row i's rhs and coefficients are integral multiples of a.
bool row_multiple_of(const ModelData* d, int i, double a, double* work) {
  if (a == 0.0 || !integral(d->Rhs[i] / a)) return false;
  if (work) *work += 5.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
  for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k)
    if (!integral(d->RowValue[k] / a)) return false;
  return true;
}

// Dual argument: a continuous column whose cost never favours leaving an integral
// bound, and whose rows never stop it from moving there, has an optimal solution at an
// integral value once the other columns are integral. count holds each row's number of
// continuous columns (-1 for a row that cannot keep them integral). Too many such
// columns beside few integer ones would only burden the search: then none changes.
void dual_rounding_step(MipState* s, EnvVector<int>& count, double* work) {
  const ModelData* d = s->model->Data;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const GlobalDomain* g = s->domain;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double inf = param_dbl<kRowInfBound>(env);
  char* types = s->col_types;
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] == '=' || count[i] != 1) continue;
    double a = 0.0;
    if (only_continuous(d, types, i, &a) < 0 || !row_multiple_of(d, i, a, work)) count[i] = -1;
  }
  EnvVector<char> in_set(static_cast<std::size_t>(n), 0, EnvAllocator<char>(env));
  for (int k = 0; d->SOSStart && k < d->NumSOS; ++k)
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) in_set[d->SOSMember[p]] = 1;
  EnvVector<int> order{EnvAllocator<int>(env)}, made{EnvAllocator<int>(env)};
  for (int j = 0; j < n; ++j)
    if (types[j] == 'C' && !in_set[j]) order.push_back(j);
  int integers = 0;
  for (int j = 0; j < n; ++j) integers += s->model_col_types[j] == 'B' || s->model_col_types[j] == 'I';
  for (std::size_t q = 0; q < order.size(); ++q) {
    const int j = order[q];
    if (types[j] != 'C') continue;
    const double c = d->Obj[j];
    bool down = c > -1e-10 && integral(g->lb[j]);
    bool up = c < 1e-10 && integral(g->ub[j]);
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t k = b; k < e && (down || up); ++k) {
      const int i = d->RowIndex[k];
      const double a = d->ColValue[k];
      if (d->Sense[i] == '=') down = up = false;
      if (a < -1e-10 && count[i] != 1) down = false;
      if (a > 1e-10 && count[i] != 1) up = false;
    }
    if (work) *work += 4.0 * static_cast<double>(e - b) + 2.0;
    if (!down && !up) continue;
    (void)make_integer(s, j, tol, inf, work);
    made.push_back(j);
    for (std::int64_t k = b; k < e; ++k) {
      const int i = d->RowIndex[k];
      if (count[i] < 0 || --count[i] != 1) continue;
      double a = 0.0;
      const int other = only_continuous(d, types, i, &a);
      if (other < 0) continue;
      if (!in_set[other]) order.push_back(other);
      if (!row_multiple_of(d, i, a, work)) count[i] = -1;
    }
  }
  if (static_cast<double>(made.size()) <= 5.0 * integers) return;
  // Undo: the rounded bounds stay valid, the types and counts return.
  for (int j : made) types[j] = 'C';
  for (int i = 0; i < m; ++i) {
    if (count[i] < 0) continue;
    count[i] = 0;
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) count[i] += types[d->RowColIndex[k]] == 'C';
  }
}

// Objective argument: with integral costs, continuous columns that carry a cost each
// sit in one row of integral data with +1/-1 on its continuous columns, and share that
// row only with single-row continuous columns of integral bounds. Once the integer
// columns are fixed such a row is a one-row problem with integral vertices, so an
// optimal solution takes the costed columns integral. Any failed test changes nothing.
void objective_rounding_step(MipState* s, EnvVector<int>& count, double* work) {
  const ModelData* d = s->model->Data;
  SolverEnv* env = s->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  const GlobalDomain* g = s->domain;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const char* types = s->col_types;
  auto costed = [&](int j) { return std::fabs(d->Obj[j]) > 1e-10; };
  auto bounds_integral = [&](int j) { return integral(g->lb[j]) && integral(g->ub[j]); };
  auto single = [&](int j) { return d->ColLen[j] == 1; };
  for (int j = 0; j < n; ++j)
    if (!integral(d->Obj[j])) return;
  if (work) *work += n;
  EnvVector<int> cols{EnvAllocator<int>(env)};
  EnvVector<char> holds(static_cast<std::size_t>(m), 0, EnvAllocator<char>(env));
  // A set member's value is tied to the set's other members beyond the rows.
  for (int k = 0; d->SOSStart && k < d->NumSOS; ++k)
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p)
      if (types[d->SOSMember[p]] == 'C') return;
  for (int j = 0; j < n; ++j) {
    if (types[j] != 'C' || !costed(j)) continue;
    if (!single(j) || !bounds_integral(j)) return;
    cols.push_back(j);
    holds[d->RowIndex[d->ColStart[j]]] = 1;
  }
  if (cols.empty()) return;
  for (int i = 0; i < m; ++i) {
    bool any = false, exempt = false, costly = false;
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) {
      const int j = d->RowColIndex[k];
      if (types[j] != 'C') continue;
      any = true;
      if (holds[i] && (!single(j) || !bounds_integral(j))) return;
      costly = costly || costed(j);
      exempt = exempt || (single(j) && bounds_integral(j) && !costed(j));
    }
    if (work) *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    if (!any || (exempt && !costly)) continue;
    if (!integral(d->Rhs[i])) return;
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) {
      const int j = d->RowColIndex[k];
      const double a = d->RowValue[k];
      if (types[j] == 'C' ? std::fabs(std::fabs(a) - 1.0) > 1e-10 : !integral(a)) return;
    }
  }
  for (int j : cols) {
    const double l = std::floor(g->lb[j] + tol), u = std::floor(g->ub[j] + tol);
    if (l > g->lb[j]) (void)boundset_tighten_bound(s, j, '>', work, l);
    if (u < g->ub[j]) (void)boundset_tighten_bound(s, j, '<', work, u);
    const bool zero_one = std::fabs(l) <= 1e-10 && std::fabs(u - 1.0) <= 1e-10;
    s->col_types[j] = zero_one ? 'B' : 'I';
    count[d->RowIndex[d->ColStart[j]]] = 0;
  }
}

}  // namespace

namespace {

int detect_column_types(MipState* s, double* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  GlobalDomain* g = s->domain;
  if (!g) return 0;
  const double tol = param_dbl<kRowIntFeasTol>(env);
  const double inf = param_dbl<kRowInfBound>(env);
  RowCopyGuard built;
  if (m > 0 && !d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    built.model = model;
    d = model->Data;
  }
  const bool has_rows = m > 0 && d->RowStart && d->ColStart;

  // 1. Slacks start continuous; an inequality's slack (rhs minus the activity of the
  // stored row, '>' rows being kept negated) is at most rhs minus its smallest activity.
  for (int i = 0; i < m; ++i) s->col_types[n + i] = 'C';
  for (int i = 0; has_rows && i < m; ++i) {
    if (d->Sense[i] == '=') continue;
    const double lo = row_min_activity(s, i, 1.0, work);
    if (lo <= -kInfinite) continue;
    const double v = d->Rhs[i] - lo;
    if (v < g->ub[n + i] - 1e-9 && v >= g->lb[n + i]) (void)boundset_tighten_bound(s, n + i, '<', work, v);
  }

  if (has_rows) {
    // 2. Continuous columns per row; equations with one of them are queued.
    auto continuous = [&](int j) { return s->col_types[j] != 'B' && s->col_types[j] != 'I'; };
    EnvVector<int> count(static_cast<std::size_t>(m), 0, EnvAllocator<int>(env));
    EnvVector<int> queue{EnvAllocator<int>(env)};
    for (int i = 0; i < m; ++i) {
      for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) count[i] += continuous(d->RowColIndex[k]);
      if (d->Sense[i] == '=' && count[i] == 1) queue.push_back(i);
    }
    if (work) *work += 2.0 * static_cast<double>(d->NumNZs);
    // 3. An equation whose data are integral multiples of its one continuous column's
    // coefficient makes that column integral.
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const int i = queue[q];
      if (count[i] != 1) continue;
      int c = -1;
      double a = 0.0;
      for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k)
        if (continuous(d->RowColIndex[k])) {
          c = d->RowColIndex[k];
          a = d->RowValue[k];
        }
      if (c < 0 || a == 0.0 || s->col_types[c] != 'C') continue;
      bool ok = integral(d->Rhs[i] / a);
      for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i] && ok; ++k) ok = integral(d->RowValue[k] / a);
      if (work) *work += 5.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
      if (!ok) continue;
      (void)make_integer(s, c, tol, inf, work);
      for (std::int64_t k = d->ColStart[c]; k < d->ColStart[c] + d->ColLen[c]; ++k) {
        const int r = d->RowIndex[k];
        if (--count[r] == 1 && d->Sense[r] == '=') queue.push_back(r);
      }
    }
    // 4-5. Columns an optimal solution can take integral.
    // Both reason over a linear objective and linear rows.
    // Both keep only some optimal solution and see only the rows at hand: rows held out
    // or added later (lazy rows, callbacks), general constraints and other scenarios
    // could cut that solution off.
    const bool linear = !misc_model_is_quadratic(model) && d->NumQConstrs == 0;
    const bool closed = param_int<kRowDualReductions>(env) != 0 && param_int<kRowLazyConstraints>(env) == 0 &&
                        d->NumGenConstrs == 0 && d->NumScenarios == 0 && scenarios_marker(model, nullptr) == 0;
    if (linear && closed) dual_rounding_step(s, count, work);
    if (linear && closed && env->SubMipLevel == 0) objective_rounding_step(s, count, work);
    // 6. Integral rows without continuous columns have integral slacks.
    for (int i = 0; i < m; ++i) {
      if (count[i] != 0 || !integral(d->Rhs[i])) continue;
      bool ok = true;
      for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i] && ok; ++k) ok = integral(d->RowValue[k]);
      if (!ok) continue;
      s->col_types[n + i] = 'I';
    }
  }

  // 7. Propagate the domain with the new types; integer slacks take integral upper
  // bounds, and a 0/1 range makes them binary.
  if (int rc = boundset_propagate_all(env, g, work); rc != 0) return rc;
  bool rounded = false;
  for (int i = 0; i < m && !boundset_is_infeasible(g); ++i) {
    const int v = n + i;
    if (s->col_types[v] != 'I' || !(g->ub[v] < kInfinite)) continue;
    const double u = std::floor(g->ub[v] + tol);
    if (u < g->ub[v] && u >= g->lb[v]) {
      (void)boundset_tighten_bound(s, v, '<', work, u);
      rounded = true;
    }
    if (std::min(u, g->ub[v]) == 1.0 && g->lb[v] == 0.0) s->col_types[v] = 'B';
  }
  if (rounded) (void)boundset_propagate(s, work);

  // 8. Network structure of the remaining continuous columns.
  if (has_rows && param_int<kRowNetImplied>(env) != 0 && !misc_model_is_qp(model) && !misc_model_is_qcp(model) &&
      d->NumQConstrs == 0) {
    bool any = false;
    for (int j = 0; j < n && !any; ++j) any = s->col_types[j] == 'C';
    if (any) {
      const int found = network_step(s, work);
      if (found > 0) {
        log_printf(env, "Network structure: %d continuous variables\n", found);
        if (int rc = boundset_propagate_all(env, g, work); rc != 0) return rc;
      }
    }
  }

  // 9. The objective's granularity over the types found here.
  return tree_compute_objective_step(s);
}

}  // namespace

int netdetect_network_columns(MipState* s, double* work) {
  try {
    return detect_column_types(s, work);
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

int ctype_row_implied_bounds(MipState* s, double* work) {
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  GlobalDomain* g = s->domain;
  if (!g || n == 0) return 0;
  RowCopyGuard built;
  if (m > 0 && !d->RowStart) {
    if (int rc = misc_build_row_matrix(s->model); rc != 0) return rc;
    built.model = s->model;
    d = s->model->Data;
  }
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  int nbin = 0;
  for (int j = 0; j < n; ++j) nbin += binary_col(s, j);
  if (nbin == 0 || nbin == n) return 0;
  const double* lb = g->lb;
  const double* ub = g->ub;

  std::vector<int> bins, others;
  for (int i = 0; i < m && d->RowStart; ++i) {
    bins.clear();
    others.clear();
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i]; ++k) {
      if (d->RowValue[k] == 0.0) continue;
      (binary_col(s, d->RowColIndex[k]) ? bins : others).push_back(static_cast<int>(k));
    }
    if (work) *work += 4.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    if (bins.empty() || others.empty() || static_cast<double>(bins.size()) * others.size() > kPairLimit) continue;
    std::stable_sort(bins.begin(), bins.end(),
                     [&](int a, int b) { return std::fabs(d->RowValue[a]) > std::fabs(d->RowValue[b]); });
    // Stored rows read sum a x <= rhs ('>' rows are kept negated), or = for equations.
    const double row_sign = 1.0;
    for (int dir = 0; dir < (d->Sense[i] == '=' ? 2 : 1); ++dir) {
      const double sg = dir == 0 ? row_sign : -row_sign;
      const double lo = row_min_activity(s, i, sg, work);
      if (lo <= -kInfinite) continue;
      const double E = sg * d->Rhs[i] - lo;
      double F = 0.0;
      for (int k : others) {
        const int j = d->RowColIndex[k];
        F = std::max(F, std::fabs(d->RowValue[k]) * (ub[j] - lb[j]));
      }
      for (int kb : bins) {
        if (boundset_implied_list_closed(s)) return boundset_clean_implied_bounds(s);
        const double ak = sg * d->RowValue[kb];
        const int y = d->RowColIndex[kb];
        if (std::fabs(ak) < E - F + 1e-6) break;
        if (!(lb[y] < ub[y]) || !(std::fabs(ak) < E + 1e-6)) continue;
        const double H = std::max(0.0, E - std::fabs(ak));
        const int side = ak > 0 ? 1 : 0;
        for (int k : others) {
          const int j = d->RowColIndex[k];
          const double aj = sg * d->RowValue[k];
          const double range = ub[j] - lb[j];
          if (!(std::fabs(aj) * range > H + 1e-6)) continue;
          const bool integer = s->col_types[j] != 'C';
          if (aj > 0) {
            double N = lb[j] + H / aj;
            if (integer) N = std::floor(N + tol);
            if (ub[j] >= 1e30 || ub[j] - N > 0.05 * range)
              if (int rc = boundset_add_implied_bound(s, y, side, j, '<', N); rc != 0) return rc;
          } else {
            double N = ub[j] + H / aj;
            if (integer) N = std::ceil(N - tol);
            if (lb[j] <= -1e30 || N - lb[j] > 0.05 * range)
              if (int rc = boundset_add_implied_bound(s, y, side, j, '>', N); rc != 0) return rc;
          }
        }
        if (work) *work += 5.0 * static_cast<double>(others.size());
      }
    }
  }

  // Special ordered sets: a binary member at 1 keeps the members outside its
  // neighbourhood at 0.
  for (int q = 0; q < d->NumSOS; ++q) {
    const int b = d->SOSStart[q], e = d->SOSStart[q + 1];
    if (e - b > kPairLimit) continue;
    const int reach = d->SOSType[q] == 1 ? 0 : 1;
    for (int p = b; p < e; ++p) {
      const int y = d->SOSMember[p];
      if (!binary_col(s, y) || !(lb[y] < ub[y])) continue;
      for (int r = b; r < e; ++r) {
        if (std::abs(r - p) <= reach) continue;
        const int j = d->SOSMember[r];
        if (binary_col(s, j)) continue;
        if (boundset_implied_list_closed(s)) return boundset_clean_implied_bounds(s);
        if (ub[j] != 0.0)
          if (int rc = boundset_add_implied_bound(s, y, 1, j, '<', 0.0); rc != 0) return rc;
        if (lb[j] != 0.0)
          if (int rc = boundset_add_implied_bound(s, y, 1, j, '>', 0.0); rc != 0) return rc;
      }
      if (work) *work += 4.0 * (e - b);
    }
  }
  return boundset_clean_implied_bounds(s);
}

int ctype_singleton_implied_bounds(MipState* s, double* work) {
  SolverModel* model = s->model;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  GlobalDomain* g = s->domain;
  if (!g || n == 0 || !d->ColStart) return 0;
  RowCopyGuard built;
  if (d->NumConstrs > 0 && !d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    built.model = model;
    d = model->Data;
  }
  if (!d->RowStart) return 0;
  if (misc_model_is_qp(model) || misc_model_is_qcp(model) || d->NumQConstrs > 0 || d->NumSOS > 0) return 0;
  if (param_int<kRowDualReductions>(model->Env) == 0) return 0;
  const double tol = param_dbl<kRowIntFeasTol>(model->Env);
  int nbin = 0;
  for (int j = 0; j < n; ++j) nbin += binary_col(s, j);
  if (nbin == 0 || nbin == n) return 0;
  const double* lb = g->lb;
  const double* ub = g->ub;
  std::vector<int> bins;
  for (int j = 0; j < n; ++j) {
    const double c = d->Obj[j];  // minimisation form
    if (binary_col(s, j) || std::fabs(c) <= 1e-6 || d->ColLen[j] != 1) continue;
    const int i = d->RowIndex[d->ColStart[j]];
    if (d->Sense[i] == '=') continue;
    const double rs = 1.0;  // '>' rows are stored negated
    const double a = rs * d->ColValue[d->ColStart[j]];
    if (std::fabs(a) < 1e-6 || std::fabs(a) * (ub[j] - lb[j]) < 1e-4 || c * a > 0) continue;
    // Largest activity of the row in '<' form.
    double M = 0.0;
    bins.clear();
    for (std::int64_t k = d->RowStart[i]; k < d->RowEnd[i] && M < 1e12; ++k) {
      const int col = d->RowColIndex[k];
      const double v = rs * d->RowValue[k];
      const double bnd = v > 0 ? ub[col] : lb[col];
      if (std::fabs(bnd) >= 1e30) M = 1e12;
      else M += v * bnd;
      if (binary_col(s, col) && col != j) bins.push_back(static_cast<int>(k));
    }
    if (work) *work += 6.0 * static_cast<double>(d->RowEnd[i] - d->RowStart[i]);
    if (M >= 1e12) continue;
    std::stable_sort(bins.begin(), bins.end(),
                     [&](int x, int y) { return std::fabs(d->RowValue[x]) > std::fabs(d->RowValue[y]); });
    const double o = std::fabs(a) * (ub[j] - lb[j]);
    const double rhs = rs * d->Rhs[i];
    const bool integer = s->col_types[j] != 'C';
    for (int k : bins) {
      const double b = rs * d->RowValue[k];
      const int y = d->RowColIndex[k];
      const double w = o + rhs - (M - std::fabs(b));
      if (w < 0.1 * o) break;
      if (lb[y] != 0.0 || ub[y] != 1.0) continue;
      const int side = b < 0 ? 1 : 0;
      if (a < 0) {
        double v = w / a + ub[j];
        if (integer) v = std::ceil(v - tol);
        v = std::max(v, lb[j]);
        if (int rc = boundset_add_implied_bound(s, y, side, j, '<', v); rc != 0) return rc;
      } else {
        double v = w / a + lb[j];
        if (integer) v = std::floor(v + tol);
        v = std::min(v, ub[j]);
        if (int rc = boundset_add_implied_bound(s, y, side, j, '>', v); rc != 0) return rc;
      }
    }
  }
  return boundset_clean_implied_bounds(s);
}

int ctype_relax_equation_integers(MipState* s) {
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  SolverEnv* env = s->model->Env;
  const std::size_t nm = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
  if (!s->relax_col_types) {
    s->relax_col_types = static_cast<char*>(malloc_alloc(env, nm + 1));
    if (!s->relax_col_types) return 10001;
  }
  char* t = s->relax_col_types;
  const char* declared = s->model_col_types ? s->model_col_types : s->col_types;
  bool general = false;
  for (int j = 0; j < n; ++j) {
    t[j] = declared[j];
    general |= declared[j] == 'I';
  }
  std::fill(t + n, t + nm, 'C');
  if (!general || m == 0) return 0;
  // A row-wise copy made here goes again on return, as the type detection's does.
  RowCopyGuard built;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(s->model); rc != 0) return rc;
    built.model = s->model;
    d = s->model->Data;
  }
  const auto integral = [](double q) { return q - std::floor(q + 1e-10) < 1e-10; };
  // The candidate equations with their general-integer counts, then in increasing
  // order of that count (by row within one count: a counting sort).
  EnvBuffer<int> generals, order, count;
  EnvBuffer<char> touched;
  if (!generals.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !order.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !count.alloc_zeroed(env, static_cast<std::size_t>(n) + 2) ||
      !touched.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int candidates = 0;
  for (int i = 0; i < m; ++i) {
    if (d->Sense[i] != '=' || s->col_types[n + i] == 'C') continue;
    const std::int64_t b = d->RowStart[i], e = d->RowEnd[i];
    if (b == e) continue;
    int g = 0;
    bool continuous = false;
    double small = 1e300, large = 0.0;
    for (std::int64_t k = b; k < e; ++k) {
      const int j = d->RowColIndex[k];
      const double a = std::fabs(d->RowValue[k]);
      continuous |= s->col_types[j] == 'C';
      g += s->col_types[j] == 'I' ? 1 : 0;
      small = std::min(small, a);
      large = std::max(large, a);
    }
    if (continuous || g == 0 || small <= 0.0) continue;
    if (!(large - small <= 1e-10 || std::fabs(small - 1.0) <= 1e-13)) continue;
    if (!integral(std::fabs(d->Rhs[i]) / small)) continue;
    generals[static_cast<std::size_t>(i)] = g;
    count[static_cast<std::size_t>(g)] += 1;
    ++candidates;
  }
  if (candidates == 0) return 0;
  for (int g = 1; g <= n + 1; ++g) count[static_cast<std::size_t>(g)] += count[static_cast<std::size_t>(g - 1)];
  for (int i = m - 1; i >= 0; --i) {
    const int g = generals[static_cast<std::size_t>(i)];
    if (g > 0) order[static_cast<std::size_t>(--count[static_cast<std::size_t>(g)])] = i;
  }
  for (int c = 0; c < candidates; ++c) {
    const int row = order[static_cast<std::size_t>(c)];
    const std::int64_t b = d->RowStart[row], e = d->RowEnd[row];
    double small = 1e300;
    for (std::int64_t k = b; k < e; ++k) small = std::min(small, std::fabs(d->RowValue[k]));
    int pick = -1;
    for (std::int64_t k = b; k < e; ++k) {
      const int j = d->RowColIndex[k];
      if (s->col_types[j] == 'I' && std::fabs(std::fabs(d->RowValue[k]) - small) <= 1e-13 &&
          !touched[static_cast<std::size_t>(j)])
        pick = j;
    }
    if (pick < 0) continue;
    t[pick] = 'C';
    for (std::int64_t k = b; k < e; ++k) touched[static_cast<std::size_t>(d->RowColIndex[k])] = 1;
  }
  return 0;
}
