// Dual model construction. Each constructor reads the primal once for the lower-bound
// shift, allocates every array of the new data, then fills the dual rows (one per primal
// column) and the dual columns block by block. The transposed block -A' is filled by
// counting: entries per dual column, prefix sums giving each column's end, placement
// from that end while the primal columns are visited in increasing order, so a dual
// column lists its entries in decreasing primal-column order and the build is linear in
// the size of the model.
#include "lp/soptdual.h"

#include <cmath>
#include <cstdint>

#include "model/attributes.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/classify.h"
#include "model/scaling.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/querycb.h"

namespace {

// A shifted upper bound this close to 0 marks a fixed column in the LP dual.
constexpr double kFixedRange = 1e-10;

template <class T>
[[nodiscard]] bool take(SolverEnv* env, T*& p, std::int64_t n) {
  p = static_cast<T*>(malloc_calloc(env, static_cast<std::size_t>(n > 0 ? n : 1), sizeof(T)));
  return p != nullptr;
}

// The primal after the shift of its finite nonzero lower bounds to 0.
struct Shifted {
  EnvBuffer<double> shift;  // per column: l_j when shifted, else 0
  EnvBuffer<double> upper;  // per column: u_j - shift_j, or u_j when infinite
  EnvBuffer<double> rhs;    // per row: b - A shift
  double constant = 0.0;    // objective value of the shift
  int boundCols = 0;        // columns with a finite upper bound
};

[[nodiscard]] bool shift_primal(SolverEnv* env, const ModelData* d, double inf, Shifted* s) {
  const int n = d->NumVars, m = d->NumConstrs;
  if (!s->shift.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !s->upper.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !s->rhs.alloc_zeroed(env, static_cast<std::size_t>(m) + 1))
    return false;
  for (int i = 0; i < m; ++i) s->rhs[static_cast<std::size_t>(i)] = d->Rhs[i];
  for (int j = 0; j < n; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    const double l = d->Lb[j], u = d->Ub[j];
    const bool shifted = l > -inf && l != 0.0;
    s->shift[uj] = shifted ? l : 0.0;
    s->upper[uj] = u < inf ? u - s->shift[uj] : u;
    if (u < inf) ++s->boundCols;
    if (!shifted) continue;
    s->constant += d->Obj[j] * l;
    for (std::int64_t p = d->ColStart[j]; p < d->ColStart[j] + d->ColLen[j]; ++p)
      s->rhs[static_cast<std::size_t>(d->RowIndex[p])] -= d->ColValue[p] * l;
  }
  return true;
}

// A record like a new empty model's data, with room for cols columns, rows rows and
// nnz entries; null when memory ran out.
ModelData* new_data(SolverEnv* env, int cols, int rows, std::int64_t nnz) {
  ModelData* d = nullptr;
  if (!take(env, d, 1)) return nullptr;
  const std::int64_t total = static_cast<std::int64_t>(cols) + rows;
  d->ObjScale = 1.0;
  d->ObjBounded = -1;
  d->GreaterRows = -1;
  d->NumVars = cols;
  d->NumConstrs = rows;
  d->ColCap = static_cast<int>(total);
  d->RowCap = rows;
  d->NzCap = nnz;
  d->NumNamedVars = cols;
  d->NumNamedConstrs = rows;
  const bool ok = take(env, d->Obj, total) && take(env, d->ColStart, total + 1) && take(env, d->ColLen, total) &&
                  take(env, d->RowIndex, nnz) && take(env, d->ColValue, nnz) && take(env, d->Rhs, rows) &&
                  take(env, d->Sense, rows) && take(env, d->Lb, total) && take(env, d->Ub, total) &&
                  take(env, d->InfFlags, total) && take(env, d->VType, total) && take(env, d->VarNames, total) &&
                  take(env, d->ConstrNames, rows);
  if (!ok) model_free_data(env, &d);
  return d;
}

// Fills the columns of the dual as they are appended, keeping the next free entry.
struct DualFill {
  ModelData* d;
  double inf;
  int col = 0;
  std::int64_t pos = 0;

  void open(double obj, double lb) {
    d->ColStart[col] = pos;
    d->ColLen[col] = 0;
    d->Obj[col] = obj;
    d->Lb[col] = lb;
    d->Ub[col] = inf;
  }
  void close() {
    d->ColLen[col] = static_cast<int>(pos - d->ColStart[col]);
    ++col;
  }
};

// The dual rows: right-hand side c_j, '=' for a column without a finite lower bound.
void fill_rows(const ModelData* p, double inf, ModelData* d) {
  for (int j = 0; j < p->NumVars; ++j) {
    d->Rhs[j] = p->Obj[j];
    d->Sense[j] = p->Lb[j] <= -inf ? '=' : '<';
  }
}

// The row duals: column i has objective b~_i, lower bound 0 ('<' row) or -inf ('='), and
// -a_ij in dual row j for every nonzero of primal row i.
[[nodiscard]] bool fill_row_duals(SolverEnv* env, const ModelData* p, const Shifted& s, DualFill* f) {
  const int n = p->NumVars, m = p->NumConstrs;
  EnvBuffer<std::int64_t> end;
  if (!end.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return false;
  ModelData* d = f->d;
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = p->ColStart[j]; q < p->ColStart[j] + p->ColLen[j]; ++q)
      ++end[static_cast<std::size_t>(p->RowIndex[q])];
  for (int i = 0; i < m; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    f->open(s.rhs[ui], p->Sense[i] == '=' ? -f->inf : 0.0);
    f->pos += end[ui];
    end[ui] = f->pos;
    f->close();
  }
  for (int j = 0; j < n; ++j)
    for (std::int64_t q = p->ColStart[j]; q < p->ColStart[j] + p->ColLen[j]; ++q) {
      const std::int64_t at = --end[static_cast<std::size_t>(p->RowIndex[q])];
      d->RowIndex[at] = j;
      d->ColValue[at] = -p->ColValue[q];
    }
  return true;
}

// One column per primal column with a finite upper bound: -1 in its dual row, objective
// the shifted upper bound. fixedRule: a fixed column's bound column is free with cost 0.
void fill_bound_cols(const ModelData* p, const Shifted& s, bool fixedRule, DualFill* f) {
  for (int j = 0; j < p->NumVars; ++j) {
    if (p->Ub[j] >= f->inf) continue;
    const double u = s.upper[static_cast<std::size_t>(j)];
    const bool fixed = fixedRule && p->Lb[j] > -f->inf && std::fabs(u) <= kFixedRange;
    f->open(fixed ? 0.0 : u, fixed ? -f->inf : 0.0);
    f->d->RowIndex[f->pos] = j;
    f->d->ColValue[f->pos] = -1.0;
    ++f->pos;
    f->close();
  }
}

// Sense, constant, types and infinite-bound flags once every column is in place.
void finish(const ModelData* p, const Shifted& s, DualFill* f) {
  ModelData* d = f->d;
  d->ColStart[f->col] = f->pos;
  d->NumNZs = f->pos;
  d->ObjSense = -p->ObjSense;
  d->ObjCon = -(p->ObjCon + s.constant);
  for (int k = 0; k < d->NumVars; ++k) {
    d->VType[k] = 'C';
    d->InfFlags[k] = static_cast<unsigned char>((d->Lb[k] <= -f->inf ? kInfLower : 0) |
                                                (d->Ub[k] >= f->inf ? kInfUpper : 0));
  }
}

std::int64_t primal_nnz(const ModelData* p) {
  std::int64_t nnz = 0;
  for (int j = 0; j < p->NumVars; ++j) nnz += p->ColLen[j];
  return nnz;
}

// The -S block of the QP dual on columns 0..n-1, entries of one (row, column) merged:
// the triplet list may hold a pair in both orders.
[[nodiscard]] bool fill_quadratic_block(SolverEnv* env, const ModelData* p, DualFill* f) {
  const int n = p->NumVars, nq = p->NumQNZs;
  ModelData* d = f->d;
  EnvBuffer<std::int64_t> end;
  EnvBuffer<int> mark;
  if (!end.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !mark.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return false;
  for (int k = 0; k < nq; ++k) {
    ++end[static_cast<std::size_t>(p->QCol[k])];
    if (p->QRow[k] != p->QCol[k]) ++end[static_cast<std::size_t>(p->QRow[k])];
  }
  const std::int64_t base = f->pos;
  std::int64_t at = base;
  for (int j = 0; j < n; ++j) {
    at += end[static_cast<std::size_t>(j)];
    end[static_cast<std::size_t>(j)] = at;
  }
  for (int k = 0; k < nq; ++k) {
    const int r = p->QRow[k], c = p->QCol[k];
    const double q = p->QVal[k];
    if (r == c) {
      const std::int64_t e = --end[static_cast<std::size_t>(c)];
      d->RowIndex[e] = r;
      d->ColValue[e] = -q;
      continue;
    }
    std::int64_t e = --end[static_cast<std::size_t>(c)];
    d->RowIndex[e] = r;
    d->ColValue[e] = -0.5 * q;
    e = --end[static_cast<std::size_t>(r)];
    d->RowIndex[e] = c;
    d->ColValue[e] = -0.5 * q;
  }
  // end[j] is now the start of column j; compact with repeated rows summed.
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = end[static_cast<std::size_t>(j)];
    const std::int64_t e = j + 1 < n ? end[static_cast<std::size_t>(j) + 1] : at;
    f->open(0.0, -f->inf);
    const std::int64_t first = f->pos;
    for (std::int64_t t = b; t < e; ++t) {
      const int r = d->RowIndex[t];
      int& seen = mark[static_cast<std::size_t>(r)];
      if (seen > 0) {
        d->ColValue[first + seen - 1] += d->ColValue[t];
        continue;
      }
      d->RowIndex[f->pos] = r;
      d->ColValue[f->pos] = d->ColValue[t];
      seen = static_cast<int>(f->pos - first) + 1;
      ++f->pos;
    }
    // Drop entries that cancelled, and clear the marks.
    std::int64_t keep = first;
    for (std::int64_t t = first; t < f->pos; ++t) {
      mark[static_cast<std::size_t>(d->RowIndex[t])] = 0;
      if (d->ColValue[t] == 0.0) continue;
      d->RowIndex[keep] = d->RowIndex[t];
      d->ColValue[keep] = d->ColValue[t];
      ++keep;
    }
    f->pos = keep;
    f->close();
  }
  return true;
}

}  // namespace

ModelData* sopt_dual_lp(SolverEnv* env, const ModelData* p, double inf) {
  Shifted s;
  if (!shift_primal(env, p, inf, &s)) return nullptr;
  const int m = p->NumConstrs;
  ModelData* d = new_data(env, m + s.boundCols, p->NumVars, primal_nnz(p) + s.boundCols);
  if (!d) return nullptr;
  DualFill f{d, inf};
  fill_rows(p, inf, d);
  if (!fill_row_duals(env, p, s, &f)) {
    model_free_data(env, &d);
    return nullptr;
  }
  fill_bound_cols(p, s, true, &f);
  finish(p, s, &f);
  return d;
}

ModelData* sopt_dual_qp(SolverEnv* env, const ModelData* p, double inf) {
  Shifted s;
  if (!shift_primal(env, p, inf, &s)) return nullptr;
  const int n = p->NumVars, m = p->NumConstrs, nq = p->NumQNZs;
  std::int64_t qnz = 0;
  for (int k = 0; k < nq; ++k) qnz += p->QRow[k] == p->QCol[k] ? 1 : 2;
  ModelData* d = new_data(env, n + m + s.boundCols, n, qnz + primal_nnz(p) + s.boundCols);
  if (!d) return nullptr;
  if (nq > 0 && (!take(env, d->QRow, nq) || !take(env, d->QCol, nq) || !take(env, d->QVal, nq))) {
    model_free_data(env, &d);
    return nullptr;
  }
  DualFill f{d, inf};
  fill_rows(p, inf, d);
  // Right-hand side c + S l and the constant 0.5 l'S l of the shift.
  for (int k = 0; k < nq; ++k) {
    const int r = p->QRow[k], c = p->QCol[k];
    const double q = p->QVal[k], lr = s.shift[static_cast<std::size_t>(r)], lc = s.shift[static_cast<std::size_t>(c)];
    if (r == c) {
      d->Rhs[r] += q * lr;
    } else {
      d->Rhs[r] += 0.5 * q * lc;
      d->Rhs[c] += 0.5 * q * lr;
    }
    s.constant += 0.5 * q * lr * lc;
    d->QRow[k] = r;
    d->QCol[k] = c;
    d->QVal[k] = q;
  }
  d->NumQNZs = nq;
  d->QCap = nq;
  if (!fill_quadratic_block(env, p, &f) || !fill_row_duals(env, p, s, &f)) {
    model_free_data(env, &d);
    return nullptr;
  }
  fill_bound_cols(p, s, false, &f);
  finish(p, s, &f);
  return d;
}

ModelData* sopt_dual_qcp(SolverEnv* env, const ModelData* p, double inf) {
  Shifted s;
  if (!shift_primal(env, p, inf, &s)) return nullptr;
  const int m = p->NumConstrs, cones = p->NumCones;
  const int first = cones > 0 ? p->ConeStart[0] : 0;
  const int members = cones > 0 ? p->ConeStart[cones] - first : 0;
  ModelData* d = new_data(env, members + m + s.boundCols, p->NumVars, members + primal_nnz(p) + s.boundCols);
  if (!d) return nullptr;
  if (cones > 0 && (!take(env, d->ConeStart, cones + 1) || !take(env, d->ConeMember, members))) {
    model_free_data(env, &d);
    return nullptr;
  }
  DualFill f{d, inf};
  fill_rows(p, inf, d);
  for (int k = 0; k < cones; ++k) {
    d->ConeStart[k] = p->ConeStart[k] - first;
    for (int q = p->ConeStart[k]; q < p->ConeStart[k + 1]; ++q) {
      // The head of each cone is nonnegative, its other members free. The cone holds
      // the member itself, l + x' with x' the shifted column: its dual carries the
      // member's shift l as cost, as a row dual carries its shifted right-hand side.
      f.open(s.shift[static_cast<std::size_t>(p->ConeMember[q])], q == p->ConeStart[k] ? 0.0 : -inf);
      d->RowIndex[f.pos] = p->ConeMember[q];
      d->ColValue[f.pos] = 1.0;
      ++f.pos;
      d->ConeMember[q - first] = q - first;
      f.close();
    }
  }
  if (cones > 0) d->ConeStart[cones] = members;
  d->NumCones = cones;
  d->ConeCap = cones;
  d->ConeMemberCap = members;
  if (!fill_row_duals(env, p, s, &f)) {
    model_free_data(env, &d);
    return nullptr;
  }
  fill_bound_cols(p, s, false, &f);
  finish(p, s, &f);
  return d;
}

int soptdual_model(SolverEnv* env, const ModelData* primal, double inf, DualKind kind, int callbacks,
                   SolverModel** out) {
  *out = nullptr;
  int rc = 0;
  SolverModel* m = model_new_object(env, 1, 0, &rc);
  if (!m) return rc;
  ModelData* d = kind == DualKind::Lp   ? sopt_dual_lp(m->Env, primal, inf)
                 : kind == DualKind::Qp ? sopt_dual_qp(m->Env, primal, inf)
                                        : sopt_dual_qcp(m->Env, primal, inf);
  if (!d) {
    model_free(&m);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  m->Data = d;
  m->Status = kStatusLoaded;
  const std::uint32_t base = 13u * static_cast<std::uint32_t>(d->NumVars) +
                             7u * static_cast<std::uint32_t>(d->NumConstrs) +
                             23u * static_cast<std::uint32_t>(d->NumNZs);
  model_swap_seed(m, base, nullptr);
  if ((callbacks && (rc = querycb_inherit_callbacks(env, m->Env, m)) != 0) || (rc = attributes_bind_model(m)) != 0) {
    model_free(&m);
    return rc;
  }
  *out = m;
  return 0;
}

int soptdual_user_model(SolverModel* model, SolverModel** out) {
  *out = nullptr;
  if (misc_model_is_quadratic(model) || model->Data->NumPWLObjVars > 0 || misc_model_is_mip(model))
    return QRX_ERROR_NOT_SUPPORTED;
  SolverEnv* env = model->Env;
  // The dual is formed from the data in the user's units; the factors are put back.
  const bool rescale = !model->Scaled && model->Data->ColScale != nullptr;
  if (rescale) model_unscale(model, 1);
  int rc = soptdual_model(env, model->Data, param_dbl<param_row("QUOR_PAR_INFBOUND")>(env), DualKind::Lp, 0, out);
  if (rescale) {
    const int back = utility_scale_model(model, 1);
    if (rc == 0) rc = back;
  }
  if (rc != 0) model_free(out);
  return rc;
}
