// Row-wise '<=' copy of a model's linear rows for the IIS filters.
#include "analysis/iisrows.h"

#include <new>

#include "model/attrget.h"
#include "model/model.h"
#include "quorix_c.h"

// Turns the column-wise matrix into rows in two passes, first counting the entries of each row and
// then placing them. On an out-of-memory return the output may be partly filled and must not be
// read.
int iis_read_rows(SolverModel* model, IisRows* r) {
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const std::size_t nz = static_cast<std::size_t>(d->NumNZs);
  try {
    r->n = n;
    r->m = m;
    SolverEnv* env = model->Env;
    auto cbeg = iis_vector<std::int64_t>(env, static_cast<std::size_t>(n) + 1);
    auto clen = iis_vector<int>(env, static_cast<std::size_t>(n) + 1);
    auto cind = iis_vector<int>(env, nz + 1);
    auto cval = iis_vector<double>(env, nz + 1);
    attrget_columns(d, cbeg.data(), clen.data(), cind.data(), cval.data());
    // The arrays have one spare entry, so they are not empty even for a model without rows or
    // columns.
    r->rhs.assign(static_cast<std::size_t>(m) + 1, 0.0);
    r->lb.assign(static_cast<std::size_t>(n) + 1, 0.0);
    r->ub.assign(static_cast<std::size_t>(n) + 1, 0.0);
    attrget_rhs(model, 0, m, nullptr, r->rhs.data());
    attrget_lb(model, 0, n, nullptr, r->lb.data());
    attrget_ub(model, 0, n, nullptr, r->ub.data());
    r->vtype.assign(static_cast<std::size_t>(n) + 1, 'C');
    if (d->VType)
      for (int j = 0; j < n; ++j) r->vtype[static_cast<std::size_t>(j)] = d->VType[j];
    r->sense.assign(static_cast<std::size_t>(m) + 1, '<');
    r->beg.assign(static_cast<std::size_t>(m) + 1, 0);
    // Counts are stored one place to the right, so that the running sum turns them into row
    // starts: rows of 2, 0 and 3 entries give 0, 2, 0, 3 and then 0, 2, 2, 5.
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = cbeg[static_cast<std::size_t>(j)]; k < cbeg[static_cast<std::size_t>(j)] + clen[static_cast<std::size_t>(j)]; ++k)
        ++r->beg[static_cast<std::size_t>(cind[static_cast<std::size_t>(k)]) + 1];
    for (int i = 0; i < m; ++i) r->beg[static_cast<std::size_t>(i) + 1] += r->beg[static_cast<std::size_t>(i)];
    r->ind.assign(static_cast<std::size_t>(r->beg[static_cast<std::size_t>(m)]) + 1, 0);
    r->val.assign(static_cast<std::size_t>(r->beg[static_cast<std::size_t>(m)]) + 1, 0.0);
    // A moving copy of the row starts gives the next free position of each row; beg itself must
    // stay unchanged for the readers.
    EnvVector<std::int64_t> fill(r->beg);
    // Columns are visited in ascending order, so the entries of each row end up sorted by column.
    for (int j = 0; j < n; ++j)
      for (std::int64_t k = cbeg[static_cast<std::size_t>(j)]; k < cbeg[static_cast<std::size_t>(j)] + clen[static_cast<std::size_t>(j)]; ++k) {
        const int i = cind[static_cast<std::size_t>(k)];
        const std::int64_t p = fill[static_cast<std::size_t>(i)]++;
        // Coefficients are negated here and the right-hand side below; both must agree. The row x
        // - 2y >= 3 becomes -x + 2y <= -3.
        const double s = d->Sense[i] == '>' ? -1.0 : 1.0;
        r->ind[static_cast<std::size_t>(p)] = j;
        r->val[static_cast<std::size_t>(p)] = s * cval[static_cast<std::size_t>(k)];
      }
    for (int i = 0; i < m; ++i) {
      if (d->Sense[i] == '>') r->rhs[static_cast<std::size_t>(i)] = -r->rhs[static_cast<std::size_t>(i)];
      // Only equations need marking, since the '<' set above also fits the negated '>' rows.
      if (d->Sense[i] == '=') r->sense[static_cast<std::size_t>(i)] = '=';
    }
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  return 0;
}
