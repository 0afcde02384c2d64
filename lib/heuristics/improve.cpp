// One-variable move primitives (see improve.h). The views are built once per caller;
// each primitive walks the lists of one column and charges fixed work per entry, so
// callers can compare the counter with deterministic limits.
#include "heuristics/improve.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// Row, bound and objective tests of a step.
constexpr double kMoveTol = 1e-6;
// Coefficients and steps at most this large count as zero.
constexpr double kZero = 1e-10;
// "No limit" in a step range.
constexpr double kNone = 1e101;

void charge(double* work, double units) {
  if (work) *work += units;
}

template <class T>
T* take(SolverEnv* env, std::size_t n, bool* ok) {
  auto* p = static_cast<T*>(malloc_calloc(env, n + 1, sizeof(T)));
  if (!p) *ok = false;
  return p;
}

// The change of quadratic row terms of column j (entries k0 .. k1-1, one row) for x_j += d.
double quad_change(const ImproveQuadTerm* t, int k0, int k1, const double* x, int j, double d) {
  double w = 0.0;
  const double xj = x[j];
  for (int k = k0; k < k1; ++k) {
    if (t[k].other < 0)
      w += d * t[k].coef;
    else if (t[k].other == j)
      w += t[k].coef * ((xj + d) * (xj + d) - xj * xj);
    else
      w += d * t[k].coef * x[t[k].other];
  }
  return w;
}

}  // namespace

int improve_model_build(SolverModel* model, ImproveModel* out) {
  std::memset(out, 0, sizeof(*out));
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  out->env = env;
  out->n = n;
  out->m = d->NumConstrs;
  out->nq = d->NumQConstrs;
  out->nsos = d->NumSOS;
  out->int_tol = param_dbl<kRowIntFeasTol>(env);
  out->obj = d->Obj;
  out->col_start = d->ColStart;
  out->col_len = d->ColLen;
  out->row_index = d->RowIndex;
  out->col_value = d->ColValue;
  out->row_sense = d->Sense;
  out->sos_type = d->SOSType;
  out->sos_start = d->SOSStart;
  out->sos_member = d->SOSMember;
  const std::size_t un = static_cast<std::size_t>(n);
  bool ok = true;

  // Quadratic objective: each stored term adds QVal/2 x_r x_c; an off-diagonal term
  // gives each of its two rows half of it, so a matrix stored once or twice over
  // comes out the same.
  if (d->NumQNZs > 0) {
    out->qdiag = take<double>(env, un, &ok);
    out->qoff_start = take<int>(env, un + 1, &ok);
    int off = 0;
    for (int k = 0; k < d->NumQNZs; ++k) off += d->QRow[k] != d->QCol[k] ? 2 : 0;
    out->qoff_col = take<int>(env, static_cast<std::size_t>(off), &ok);
    out->qoff_val = take<double>(env, static_cast<std::size_t>(off), &ok);
    if (!ok) {
      improve_model_free(out);
      return 10001;
    }
    for (int k = 0; k < d->NumQNZs; ++k)
      if (d->QRow[k] != d->QCol[k]) {
        out->qoff_start[d->QRow[k] + 1]++;
        out->qoff_start[d->QCol[k] + 1]++;
      }
    for (int j = 0; j < n; ++j) out->qoff_start[j + 1] += out->qoff_start[j];
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, un + 1)) {
      improve_model_free(out);
      return 10001;
    }
    for (int k = 0; k < d->NumQNZs; ++k) {
      const int r = d->QRow[k], c = d->QCol[k];
      const double v = d->QVal[k];
      if (r == c) {
        out->qdiag[r] += v;
        continue;
      }
      int p = out->qoff_start[r] + fill[static_cast<std::size_t>(r)]++;
      out->qoff_col[p] = c;
      out->qoff_val[p] = 0.5 * v;
      p = out->qoff_start[c] + fill[static_cast<std::size_t>(c)]++;
      out->qoff_col[p] = r;
      out->qoff_val[p] = 0.5 * v;
    }
  }

  // Quadratic rows: per column its terms, row by row (rows are visited in order).
  if (d->NumQConstrs > 0) {
    const int nq = d->NumQConstrs;
    out->qterm_start = take<int>(env, un + 1, &ok);
    out->qrow_sense = take<char>(env, static_cast<std::size_t>(nq), &ok);
    const int lin = d->QCLinStart[nq], quad = d->QCQuadStart[nq];
    out->qterm = take<ImproveQuadTerm>(env, static_cast<std::size_t>(lin) + 2 * static_cast<std::size_t>(quad), &ok);
    EnvBuffer<int> fill;
    if (!ok || !fill.alloc_zeroed(env, un + 1)) {
      improve_model_free(out);
      return 10001;
    }
    for (int q = 0; q < nq; ++q) out->qrow_sense[q] = d->QCSense[q];
    for (int k = 0; k < lin; ++k) out->qterm_start[d->QCLinInd[k] + 1]++;
    for (int k = 0; k < quad; ++k) {
      out->qterm_start[d->QCQuadRow[k] + 1]++;
      if (d->QCQuadCol[k] != d->QCQuadRow[k]) out->qterm_start[d->QCQuadCol[k] + 1]++;
    }
    for (int j = 0; j < n; ++j) out->qterm_start[j + 1] += out->qterm_start[j];
    auto put = [&](int col, int row, int other, double coef) {
      const int p = out->qterm_start[col] + fill[static_cast<std::size_t>(col)]++;
      out->qterm[p] = ImproveQuadTerm{row, other, coef};
    };
    for (int q = 0; q < nq; ++q) {
      for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) put(d->QCLinInd[k], q, -1, d->QCLinVal[k]);
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k) {
        const int r = d->QCQuadRow[k], c = d->QCQuadCol[k];
        if (r == c) {
          put(r, q, r, d->QCQuadVal[k]);
        } else {
          put(r, q, c, d->QCQuadVal[k]);
          put(c, q, r, d->QCQuadVal[k]);
        }
      }
    }
  }

  // SOS membership by column.
  if (d->NumSOS > 0) {
    const int total = d->SOSStart[d->NumSOS];
    out->sos_col_start = take<int>(env, un + 1, &ok);
    out->sos_col_list = take<int>(env, static_cast<std::size_t>(total), &ok);
    EnvBuffer<int> fill;
    if (!ok || !fill.alloc_zeroed(env, un + 1)) {
      improve_model_free(out);
      return 10001;
    }
    for (int k = 0; k < total; ++k) out->sos_col_start[d->SOSMember[k] + 1]++;
    for (int j = 0; j < n; ++j) out->sos_col_start[j + 1] += out->sos_col_start[j];
    for (int s = 0; s < d->NumSOS; ++s)
      for (int k = d->SOSStart[s]; k < d->SOSStart[s + 1]; ++k) {
        const int j = d->SOSMember[k];
        out->sos_col_list[out->sos_col_start[j] + fill[static_cast<std::size_t>(j)]++] = s;
      }
  }
  return 0;
}

void improve_model_free(ImproveModel* im) {
  SolverEnv* env = im->env;
  malloc_free(env, im->qdiag);
  malloc_free(env, im->qoff_start);
  malloc_free(env, im->qoff_col);
  malloc_free(env, im->qoff_val);
  malloc_free(env, im->qterm_start);
  malloc_free(env, im->qterm);
  malloc_free(env, im->qrow_sense);
  malloc_free(env, im->sos_col_start);
  malloc_free(env, im->sos_col_list);
  im->qdiag = im->qoff_val = nullptr;
  im->qoff_start = im->qoff_col = im->qterm_start = im->sos_col_start = im->sos_col_list = nullptr;
  im->qterm = nullptr;
  im->qrow_sense = nullptr;
}

double improve_objective_delta(const ImproveModel* im, const double* x, int j, double* work, double d) {
  double delta = im->obj[j] * d;
  if (im->qdiag && im->qdiag[j] != 0.0) delta += 0.5 * im->qdiag[j] * (2.0 * x[j] * d + d * d);
  if (im->qoff_start) {
    double sum = 0.0;
    const int b = im->qoff_start[j], e = im->qoff_start[j + 1];
    for (int k = b; k < e; ++k) sum += im->qoff_val[k] * x[im->qoff_col[k]];
    delta += d * sum;
    charge(work, 3.0 * (e - b));
  }
  return delta;
}

int improve_move_is_valid(const ImproveModel* im, const double* lb, const double* ub, const double* x,
                          const double* slack, const double* qslack, const int* sos_count, int* sos_cache,
                          double t, double d, int j, double* work) {
  const double v = x[j] + d;
  if (lb && ub && (v < lb[j] - kMoveTol || v > ub[j] + kMoveTol)) return 0;
  if (t > -1e100 && t + improve_objective_delta(im, x, j, work, d) >= -kMoveTol) return 0;

  const std::int64_t b = im->col_start[j], e = b + im->col_len[j];
  for (std::int64_t k = b; k < e; ++k) {
    charge(work, 4.0);
    const int r = im->row_index[k];
    const double s = slack[r] - im->col_value[k] * d;
    if (s < -kMoveTol) return 0;
    if (im->row_sense[r] == '=' && s > kMoveTol) return 0;
  }

  if (im->qterm_start && qslack) {
    const int qb = im->qterm_start[j], qe = im->qterm_start[j + 1];
    for (int k = qb; k < qe;) {
      const int q = im->qterm[k].row;
      int k1 = k;
      while (k1 < qe && im->qterm[k1].row == q) ++k1;
      charge(work, 5.0 * (k1 - k));
      const double s = qslack[q] - quad_change(im->qterm, k, k1, x, j, d);
      const char sense = im->qrow_sense[q];
      if (sense == '>' && s > kMoveTol) return 0;
      if (sense == '<' && s < -kMoveTol) return 0;
      if (sense == '=' && (s < -kMoveTol || s > kMoveTol)) return 0;
      k = k1;
    }
  }

  // A zero member that becomes nonzero must fit every SOS it belongs to.
  if (im->sos_col_start && sos_count && std::fabs(x[j]) <= im->int_tol) {
    for (int k = im->sos_col_start[j]; k < im->sos_col_start[j + 1]; ++k) {
      charge(work, 4.0);
      const int s = im->sos_col_list[k];
      const int type = im->sos_type[s];
      if (sos_count[s] >= type) return 0;
      if (type == 2 && sos_count[s] == 1) {
        const int f = improve_sos_first_nonzero(im->sos_start, im->sos_member, sos_cache, x, s, work, im->int_tol);
        if (f < 0) continue;
        const int pos_f = im->sos_start[s] + f;
        const bool before = pos_f > im->sos_start[s] && im->sos_member[pos_f - 1] == j;
        const bool after = pos_f + 1 < im->sos_start[s + 1] && im->sos_member[pos_f + 1] == j;
        if (!before && !after) return 0;
      }
    }
  }
  return 1;
}

void improve_apply_move(const ImproveModel* im, double* acc, double* x, double* slack, double* qslack,
                        int* sos_count, int* sos_cache, int* count, double d, int* log_col, double* log_step,
                        int j, double* work) {
  if (count) {
    log_col[*count] = j;
    log_step[*count] = d;
    *count += 1;
  }
  if (acc) *acc += improve_objective_delta(im, x, j, work, d);
  // The quadratic change needs the old value.
  if (qslack && im->qterm_start) {
    const int qb = im->qterm_start[j], qe = im->qterm_start[j + 1];
    for (int k = qb; k < qe;) {
      const int q = im->qterm[k].row;
      int k1 = k;
      while (k1 < qe && im->qterm[k1].row == q) ++k1;
      qslack[q] -= quad_change(im->qterm, k, k1, x, j, d);
      charge(work, 4.0 * (k1 - k));
      k = k1;
    }
  }
  const double old = x[j];
  x[j] += d;
  if (slack) {
    const std::int64_t b = im->col_start[j], e = b + im->col_len[j];
    for (std::int64_t k = b; k < e; ++k) slack[im->row_index[k]] -= im->col_value[k] * d;
    charge(work, 6.0 + 3.0 * static_cast<double>(e - b));
  }
  if (sos_count && im->sos_col_start) {
    const bool was = std::fabs(old) > im->int_tol, is = std::fabs(x[j]) > im->int_tol;
    const int b = im->sos_col_start[j], e = im->sos_col_start[j + 1];
    if (!was && is) {
      for (int k = b; k < e; ++k) sos_count[im->sos_col_list[k]] += 1;
      charge(work, 2.0 * (e - b));
    } else if (was && !is) {
      for (int k = b; k < e; ++k) {
        const int s = im->sos_col_list[k];
        sos_count[s] -= 1;
        if (sos_cache && sos_cache[s] >= 0 && im->sos_member[im->sos_start[s] + sos_cache[s]] == j) sos_cache[s] = -1;
      }
      charge(work, 3.0 * (e - b));
    }
  }
}

void improve_sos_counts(const ImproveModel* im, const double* x, int* counts, int* cache, int stop, int* violated,
                        double* work) {
  if (violated) *violated = 0;
  for (int s = 0; s < im->nsos; ++s) {
    const int b = im->sos_start[s], e = im->sos_start[s + 1];
    int c = 0, first = -1;
    bool bad = false;
    for (int k = b; k < e; ++k) {
      if (std::fabs(x[im->sos_member[k]]) <= im->int_tol) continue;
      ++c;
      if (first < 0) first = k - b;
      else if (k - b - first >= im->sos_type[s]) bad = true;
    }
    charge(work, 2.0 * (e - b) + 5.0);
    if (bad && violated) {
      *violated = 1;
      if (stop) return;
    }
    counts[s] = c;
    cache[s] = im->sos_type[s] == 2 ? first : -1;
  }
}

int improve_sos_first_nonzero(const int* sos_start, const int* sos_member, int* cache, const double* x, int s,
                              double* work, double tol) {
  if (cache[s] != -1) return cache[s];
  const int b = sos_start[s], e = sos_start[s + 1];
  for (int k = b; k < e; ++k) {
    charge(work, 2.0);
    if (std::fabs(x[sos_member[k]]) > tol) {
      cache[s] = k - b;
      return k - b;
    }
  }
  return -1;
}

int improve_sos_violated(const ImproveModel* im, const double* x, const int* counts, int* cache, int s,
                         double* work) {
  const int type = im->sos_type[s];
  if (counts[s] > type) return 1;
  if (counts[s] != 2 || type != 2) return 0;
  const int f = improve_sos_first_nonzero(im->sos_start, im->sos_member, cache, x, s, work, im->int_tol);
  if (f < 0) return 0;
  const int b = im->sos_start[s], e = im->sos_start[s + 1];
  const int p = b + f;
  if (p > b && std::fabs(x[im->sos_member[p - 1]]) > im->int_tol) return 0;
  if (p + 1 >= e || std::fabs(x[im->sos_member[p + 1]]) <= im->int_tol) return 1;
  return 0;
}

int improve_quad_step_range(char sense, double* lo, double* hi, int* code, double xj, double s, double c, double e) {
  int r = 0;
  *lo = kNone;
  *hi = kNone;
  if (std::fabs(c) <= kZero) {
    if (std::fabs(e) > kZero) {
      *lo = s / e;
      if (sense == '=')
        r = 2;
      else if ((sense == '<') == (e > 0))
        r = -1;
      else
        r = 1;
    }
  } else {
    const double h = -e / (2.0 * c);
    const double D = h * h + xj * xj + (e / c) * xj + s / c;
    if (D < -kZero) {
      r = 0;
    } else if (D <= kZero) {
      if ((c > 0 && sense == '>') || (c < 0 && sense == '<')) {
        r = 0;
      } else {
        r = 2;
        *lo = h - xj;
      }
    } else {
      const double root = std::sqrt(D);
      *lo = h - root - xj;
      *hi = h + root - xj;
      if (sense == '=')
        r = 5;
      else if ((c > 0 && sense == '<') || (c < 0 && sense == '>'))
        r = 3;
      else
        r = 4;
    }
  }
  if (code) *code = r;
  return r;
}
