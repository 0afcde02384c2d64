// The quick check of the IIS methods: infeasibilities that need no solve. The checks
// run in a fixed order and the first that fires ends the check:
//   crossing bounds, bounds against integrality, infinite right-hand sides, then the
//   rows in index order against working bounds that single-variable rows tighten
//   (each working bound remembers the row that set it, so an explanation names that
//   row instead of the bound).
// Rows are read in '<=' form in the caller's units (iisrows.h).
#include <algorithm>
#include <cmath>
#include <new>

#include "analysis/iis.h"
#include "analysis/iisrows.h"
#include "model/iisresult.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/param.h"
#include "runtime/status.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr double kInfBound = 1e30;      // bounds at or beyond this are infinite
constexpr double kInfRhs = 1e100;       // right-hand sides at or beyond this are infinite
constexpr double kSingleCoef = 1e-10;   // smallest coefficient a single-variable row derives a bound from
constexpr double kNeverViolated = 1e-6; // slack of a binary row that can never be violated

bool semi(char t) { return t == 'S' || t == 'N'; }

struct Check {
  const IisRows& r;
  int use_types;
  int* members;
  const int* filter;
  double ftol, itol;
  EnvVector<double> lb, ub;   // working bounds
  EnvVector<int> src_lb, src_ub;  // row that set them, -1 the variable's own bound

  Check(SolverEnv* env, const IisRows& rows, int types, int* mem, const int* f, double ft, double it)
      : r(rows), use_types(types), members(mem), filter(f), ftol(ft), itol(it),
        lb(iis_vector<double>(env, static_cast<std::size_t>(rows.n) + 1)),
        ub(iis_vector<double>(env, static_cast<std::size_t>(rows.n) + 1)),
        src_lb(iis_vector<int>(env, static_cast<std::size_t>(rows.n) + 1, -1)),
        src_ub(iis_vector<int>(env, static_cast<std::size_t>(rows.n) + 1, -1)) {}

  bool binary(int j) const { return use_types && r.vtype[static_cast<std::size_t>(j)] == 'B'; }
  bool is_cand_bound(int j, int bit) const { return !filter || (filter[j] & bit); }
  bool is_cand_row(int i) const { return !filter || filter[r.n + i] != 0; }
  // A bound that is not a candidate is absent (a binary keeps its type's bound).
  double own_lb(int j) const {
    if (is_cand_bound(j, kIisLower)) return r.lb[static_cast<std::size_t>(j)];
    return binary(j) ? 0.0 : -kInfBound;
  }
  double own_ub(int j) const {
    if (is_cand_bound(j, kIisUpper)) return r.ub[static_cast<std::size_t>(j)];
    return binary(j) ? 1.0 : kInfBound;
  }
  void mark_row(int i) { members[r.n + i] = 1; }
  // A binary's bound of its type (0 below, 1 above) is no element: the subsystem keeps
  // it whatever the IIS holds.
  void explain_lb(int j) {
    const int s = src_lb[static_cast<std::size_t>(j)];
    if (s >= 0) mark_row(s);
    else if (!binary(j) || r.lb[static_cast<std::size_t>(j)] > 0) members[j] |= kIisLower;
  }
  void explain_ub(int j) {
    const int s = src_ub[static_cast<std::size_t>(j)];
    if (s >= 0) mark_row(s);
    else if (!binary(j) || r.ub[static_cast<std::size_t>(j)] < 1) members[j] |= kIisUpper;
  }
  // An integer column takes only integer values: a bound a row derives for it rounds
  // inwards, so that 3 x = 10 alone shows no integer solution.
  bool rounds(int j) const {
    const char t = r.vtype[static_cast<std::size_t>(j)];
    return use_types && (t == 'I' || t == 'B');
  }

  bool crossing();
  bool integrality();
  bool infinite_rhs();
  bool rows();
  void explain_activity(int i, int side);
};

bool Check::crossing() {
  for (int j = 0; j < r.n; ++j) {
    if (use_types && semi(r.vtype[static_cast<std::size_t>(j)])) continue;
    if (filter && (filter[j] & 3) != 3) continue;
    if (r.ub[static_cast<std::size_t>(j)] < r.lb[static_cast<std::size_t>(j)] - ftol) {
      members[j] = kIisLower | kIisUpper;
      return true;
    }
  }
  return false;
}

bool Check::integrality() {
  if (!use_types) return false;
  for (int j = 0; j < r.n; ++j) {
    const char t = r.vtype[static_cast<std::size_t>(j)];
    const double l = own_lb(j), u = own_ub(j);
    if (t == 'B') {
      if (l > 1 + itol) members[j] = kIisLower;
      else if (u < -itol) members[j] = kIisUpper;
      else if (l > itol && u < 1 - itol && is_cand_bound(j, kIisLower) && is_cand_bound(j, kIisUpper))
        members[j] = kIisLower | kIisUpper;
      if (members[j]) return true;
    } else if (t == 'I' && std::fabs(l) < kInfBound && std::fabs(u) < kInfBound) {
      if (l > std::floor(l) + itol && u < std::ceil(l) - itol) {
        members[j] = kIisLower | kIisUpper;
        return true;
      }
    }
  }
  return false;
}

bool Check::infinite_rhs() {
  for (int i = 0; i < r.m; ++i) {
    if (!is_cand_row(i)) continue;
    const double b = r.rhs[static_cast<std::size_t>(i)];
    if (b <= -kInfRhs || (r.sense[static_cast<std::size_t>(i)] == '=' && b >= kInfRhs)) {
      mark_row(i);
      return true;
    }
  }
  return false;
}

// side +1: the minimum activity exceeds the right-hand side; -1: the maximum of an
// equation falls short of it. The bounds that made that activity are named column by
// column; a binary's bound of its type adds nothing, and a binary fixed by a bound is
// named only when its other value would bring the row back.
void Check::explain_activity(int i, int side) {
  const std::int64_t b = r.beg[static_cast<std::size_t>(i)], e = r.beg[static_cast<std::size_t>(i) + 1];
  const double rhs = r.rhs[static_cast<std::size_t>(i)];
  double act = 0;
  for (std::int64_t k = b; k < e; ++k) {
    const int j = r.ind[static_cast<std::size_t>(k)];
    const double a = r.val[static_cast<std::size_t>(k)];
    act += a * ((side * a > 0) ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)]);
  }
  mark_row(i);
  for (std::int64_t k = b; k < e; ++k) {
    const int j = r.ind[static_cast<std::size_t>(k)];
    const double a = r.val[static_cast<std::size_t>(k)];
    if (a == 0) continue;
    const bool lower = side * a > 0;
    if (binary(j)) {
      const double v = lower ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
      const bool fixed = lower ? v > 0.5 : v < 0.5;
      if (!fixed) continue;
      const double flipped = act + a * ((1.0 - v) - v);
      const bool back = side > 0 ? flipped <= rhs + ftol : flipped >= rhs - ftol;
      if (!back) {
        act = flipped;
        continue;
      }
    }
    if (lower) explain_lb(j);
    else explain_ub(j);
  }
}

bool Check::rows() {
  for (int j = 0; j < r.n; ++j) {
    lb[static_cast<std::size_t>(j)] = own_lb(j);
    ub[static_cast<std::size_t>(j)] = own_ub(j);
    if (use_types && semi(r.vtype[static_cast<std::size_t>(j)])) {
      lb[static_cast<std::size_t>(j)] = std::min(lb[static_cast<std::size_t>(j)], 0.0);
      ub[static_cast<std::size_t>(j)] = std::max(ub[static_cast<std::size_t>(j)], 0.0);
    }
  }
  for (int i = 0; i < r.m; ++i) {
    if (!is_cand_row(i) || members[r.n + i] < 0) continue;
    const std::int64_t b = r.beg[static_cast<std::size_t>(i)], e = r.beg[static_cast<std::size_t>(i) + 1];
    const double rhs = r.rhs[static_cast<std::size_t>(i)];
    const bool eq = r.sense[static_cast<std::size_t>(i)] == '=';
    if (b == e) {
      if (rhs < -ftol || (eq && rhs > ftol)) {
        mark_row(i);
        return true;
      }
      continue;
    }
    double lo = 0, hi = 0;
    bool lo_inf = false, hi_inf = false, integral = use_types != 0, binaries = use_types != 0;
    for (std::int64_t k = b; k < e; ++k) {
      const int j = r.ind[static_cast<std::size_t>(k)];
      const double a = r.val[static_cast<std::size_t>(k)];
      const double l = lb[static_cast<std::size_t>(j)], u = ub[static_cast<std::size_t>(j)];
      const double least = a > 0 ? l : u, most = a > 0 ? u : l;
      if (std::fabs(least) >= kInfBound) lo_inf = true;
      else lo += a * least;
      if (std::fabs(most) >= kInfBound) hi_inf = true;
      else hi += a * most;
      const char t = r.vtype[static_cast<std::size_t>(j)];
      if (t == 'C' || t == 'S' || std::fabs(a - std::round(a)) > ftol) integral = false;
      if (t != 'B') binaries = false;
    }
    if (integral && eq && std::fabs(rhs - std::round(rhs)) > ftol) {
      mark_row(i);
      return true;
    }
    if (!lo_inf && lo > rhs + ftol) {
      explain_activity(i, 1);
      return true;
    }
    if (eq && !hi_inf && hi < rhs - ftol) {
      explain_activity(i, -1);
      return true;
    }
    if (binaries && !eq && !hi_inf && hi <= rhs + kNeverViolated) {
      members[r.n + i] = -1;
      continue;
    }
    if (e - b != 1) continue;
    const int j = r.ind[static_cast<std::size_t>(b)];
    const double a = r.val[static_cast<std::size_t>(b)];
    if (std::fabs(a) <= kSingleCoef) continue;
    const double v = rhs / a;
    const double vlo = rounds(j) ? std::ceil(v - itol) : v, vhi = rounds(j) ? std::floor(v + itol) : v;
    auto retire = [&](int old, int other) {
      if (use_types && old >= 0 && old != other) members[r.n + old] = -1;
    };
    if ((a < 0 || eq) && vlo > lb[static_cast<std::size_t>(j)]) {
      retire(src_lb[static_cast<std::size_t>(j)], src_ub[static_cast<std::size_t>(j)]);
      lb[static_cast<std::size_t>(j)] = vlo;
      src_lb[static_cast<std::size_t>(j)] = i;
    }
    if ((a > 0 || eq) && vhi < ub[static_cast<std::size_t>(j)]) {
      retire(src_ub[static_cast<std::size_t>(j)], src_lb[static_cast<std::size_t>(j)]);
      ub[static_cast<std::size_t>(j)] = vhi;
      src_ub[static_cast<std::size_t>(j)] = i;
    }
    // A semi-continuous variable may still take 0, which the rows decide elsewhere.
    if (use_types && semi(r.vtype[static_cast<std::size_t>(j)])) continue;
    if (ub[static_cast<std::size_t>(j)] < lb[static_cast<std::size_t>(j)] - ftol) {
      explain_lb(j);
      explain_ub(j);
      return true;
    }
  }
  return false;
}

}  // namespace

int iis_quick_check(SolverModel* model, int use_types, int* members, const int* filter, int* nbounds, int* ncons) {
  *nbounds = *ncons = 0;
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  try {
    IisRows rows(env);
    if (int rc = iis_read_rows(model, &rows); rc != 0) return rc;
    Check c(env, rows, use_types, members, filter, param_dbl<kRowFeasTol>(env), param_dbl<kRowIntFeasTol>(env));
    const bool found = c.crossing() || c.integrality() || c.infinite_rhs() || c.rows();
    if (!found) {
      if (use_types)
        for (int i = 0; i < m; ++i)
          if ((rows.sense[static_cast<std::size_t>(i)] == '<' && rows.rhs[static_cast<std::size_t>(i)] >= kInfRhs) ||
              rows.beg[static_cast<std::size_t>(i)] == rows.beg[static_cast<std::size_t>(i) + 1])
            members[n + i] = -1;
      return 0;
    }
    for (int i = 0; i < m; ++i)
      if (members[n + i] < 0) members[n + i] = 0;
    for (int j = 0; j < n; ++j) *nbounds += ((members[j] & kIisLower) ? 1 : 0) + ((members[j] & kIisUpper) ? 1 : 0);
    for (int i = 0; i < m; ++i) *ncons += members[n + i] > 0 ? 1 : 0;
    model->Status = kStatusInfeasible;
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}
