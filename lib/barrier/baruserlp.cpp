// The caller's LP for the barrier's sub-solves: loaded once, read by the vertex-seeking
// sub-solve and the symmetry reduction.
#include "barrier/baruserlp.h"

#include <algorithm>
#include <cmath>

#include "model/attrget.h"
#include "model/model.h"
#include "quorix_c.h"

// Copies a model's linear program into the struct's own arrays and evaluates the row slacks and
// worst row violation of a point from that copy. load has to return 0 before slacks is called, and
// the slacks it writes are the input of room and violation. Column bounds are loaded but play no
// part in violation, so a point outside lb or ub can still give 0.
int BarUserLp::load(SolverModel* model) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  n = d->NumVars;
  m = d->NumConstrs;
  nnz = 0;
  for (int j = 0; j < n; ++j) nnz += d->ColLen[j];
  // The extra element makes room for beg's closing entry and keeps each request above zero when n,
  // m or nnz is 0.
  const auto un = static_cast<std::size_t>(n) + 1, um = static_cast<std::size_t>(m) + 1;
  if (!obj.alloc_zeroed(env, un) || !lb.alloc_zeroed(env, un) || !ub.alloc_zeroed(env, un) ||
      !rhs.alloc_zeroed(env, um) || !sense.alloc_zeroed(env, um) || !beg.alloc_zeroed(env, un) ||
      !len.alloc_zeroed(env, un) || !ind.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1) ||
      !val.alloc_zeroed(env, static_cast<std::size_t>(nnz) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  // The getters answer element counts; the sizes were checked above.
  (void)attrget_obj(model, 0, n, nullptr, obj.data());
  (void)attrget_lb(model, 0, n, nullptr, lb.data());
  (void)attrget_ub(model, 0, n, nullptr, ub.data());
  (void)attrget_rhs(model, 0, m, nullptr, rhs.data());
  for (int i = 0; i < m; ++i) sense[static_cast<std::size_t>(i)] = d->Sense[i];
  attrget_columns(d, beg.data(), len.data(), ind.data(), val.data());
  beg[static_cast<std::size_t>(n)] = nnz;
  return 0;
}

// Starts from rhs and subtracts column by column. With rhs 10, coefficients 2 and 3 and x = (1,
// 2), the row ends at 10 - 2 - 6 = 2.
void BarUserLp::slacks(const double* x, double* s) const {
  for (int i = 0; i < m; ++i) s[i] = rhs[static_cast<std::size_t>(i)];
  for (int j = 0; j < n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    for (std::int64_t e = beg[uj]; e < beg[uj] + len[uj]; ++e)
      s[ind[static_cast<std::size_t>(e)]] -= val[static_cast<std::size_t>(e)] * x[j];
  }
}

// Equality rows need their own branch because room answers 0 for them. A '<' row with slack -3
// gives 3; a satisfied row gives nothing above the starting 0.
double BarUserLp::violation(const double* s) const {
  double v = 0;
  for (int i = 0; i < m; ++i)
    v = std::max(v, sense[static_cast<std::size_t>(i)] == '=' ? std::fabs(s[i]) : -room(i, s));
  return v;
}
