#pragma once
// A small list-form working model for the pass and primitive tests: rows as (column,
// coefficient) lists, bounds, costs and types, with activities computed and every row
// and column current in the change marks.
#include <string>
#include <utility>
#include <vector>

#include "prep_fixture.h"
#include "presolve/lpprep.h"

namespace preptest {

struct SmallModel {
  std::vector<std::vector<std::pair<int, double>>> rows;
  std::string sense;  // '<' or '=' per row
  std::vector<double> rhs, lb, ub, obj;
  std::string vtype;  // 'C', 'I', 'B' per column; empty: all continuous
};

// 0 or an error; is_mip 1 makes the main presolve's working model (no dual records).
inline int build_small(SolverEnv* env, const SmallModel& s, int is_mip, PresolveWork** out) {
  const int m = static_cast<int>(s.rows.size()), n = static_cast<int>(s.lb.size());
  std::int64_t nz = 0;
  for (const auto& r : s.rows) nz += static_cast<std::int64_t>(r.size());
  if (int rc = preputil_create_working_model(env, m, n, nz + 8, 4096, 1, out); rc != 0) return rc;
  PresolveWork* w = *out;
  w->is_mip = is_mip;
  w->int_feas_tol = 1e-5;  // the IntFeasTol default
  for (int i = 0; i < m; ++i) {
    for (auto [j, a] : s.rows[i])
      if (int rc = preputil_add_nonzero(env, w, i, j, nullptr, a); rc != 0) return rc;
    w->rhs[i] = s.rhs[i];
    w->sense[i] = s.sense[i];
  }
  for (int j = 0; j < n; ++j) {
    w->lb[j] = s.lb[j];
    w->ub[j] = s.ub[j];
    w->obj[j] = s.obj.empty() ? 0.0 : s.obj[j];
    w->vtype[j] = s.vtype.empty() ? 'C' : s.vtype[j];
  }
  lpprep_recompute_row_activities(w, env, 0, nullptr);
  return 0;
}

}  // namespace preptest
