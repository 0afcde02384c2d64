// One-variable move primitives, solution improvement and repair (see improve.h). The
// views are built once per caller; each primitive walks the lists of one column and
// charges fixed work per entry, so callers can compare the counter with deterministic
// limits.
#include "heuristics/improve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "mip/context.h"
#include "mip/heursource.h"
#include "mip/heursubmit.h"
#include "heuristics/fixedcharge.h"
#include "heuristics/qubo.h"
#include "heuristics/submip.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "model/mipquality.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/meter.h"
#include "runtime/timer.h"
#include "barrier/subsolve.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
// Row, bound and objective tests of a step.
constexpr double kMoveTol = 1e-6;
// Coefficients and steps at most this large count as zero.
constexpr double kZero = 1e-10;
// "No limit" in a step range.
constexpr double kNone = 1e101;

void charge(double* work, double units) {
  if (work) *work += units;
}

// Allocates with one spare element, so a count of 0 still asks for a block. A failure clears *ok
// and success leaves it alone, so several calls in a row can be checked once at the end.
template <class T>
T* take(SolverEnv* env, std::size_t n, bool* ok) {
  auto* p = static_cast<T*>(malloc_calloc(env, n + 1, sizeof(T)));
  if (!p) *ok = false;
  return p;
}

// The change of quadratic row terms of column j (entries k0 .. k1-1, one row) for x_j += d.
double quad_change(const ImproveQuadTerm* t, int k0, int k1, const double* x, int j, double d) {
  // x must still hold the values before the move. A square changes by coef ((x + d)^2 - x^2): coef
  // 3, x 2 and d 1 give 3 (9 - 4) = 15. A product changes by d times its other factor.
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

namespace {

// The pointers copied from model->Data stay owned by the model, which must outlive the view; the
// arrays from take belong to the view and go with improve_model_free. Column lists are built by
// counting into start[j + 1], summing up, then filling with one cursor per column.
int build_views(SolverModel* model, ImproveModel* out, bool bilinear) {
  // Zeroed first, so that an early improve_model_free meets null for arrays not yet allocated.
  // Later a null qdiag, qterm_start or sos_col_start tells the primitives that the model has no
  // such part.
  std::memset(out, 0, sizeof(*out));
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const int nb = bilinear ? d->NumBilinear : 0;
  out->env = env;
  out->n = n;
  out->m = d->NumConstrs;
  out->nq = d->NumQConstrs + nb;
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
      // A stored value of 4 for columns r and c means 2 x_r x_c, whose slope in x_r is 2 x_c;
      // hence half the value under each column.
      out->qoff_val[p] = 0.5 * v;
      p = out->qoff_start[c] + fill[static_cast<std::size_t>(c)]++;
      out->qoff_col[p] = r;
      out->qoff_val[p] = 0.5 * v;
    }
  }

  // Quadratic rows: per column its terms, row by row (rows are visited in order); the
  // bilinear rows follow the quadratic constraints.
  if (out->nq > 0) {
    const int nq = d->NumQConstrs;
    out->qterm_start = take<int>(env, un + 1, &ok);
    out->qrow_sense = take<char>(env, static_cast<std::size_t>(nq + nb), &ok);
    const int lin = (nq > 0 ? d->QCLinStart[nq] : 0) + (nb > 0 ? d->BLStart[nb] : 0);
    const int quad = (nq > 0 ? d->QCQuadStart[nq] : 0) + nb;
    out->qterm = take<ImproveQuadTerm>(env, static_cast<std::size_t>(lin) + 2 * static_cast<std::size_t>(quad), &ok);
    EnvBuffer<int> fill;
    if (!ok || !fill.alloc_zeroed(env, un + 1)) {
      improve_model_free(out);
      return 10001;
    }
    for (int q = 0; q < nq; ++q) out->qrow_sense[q] = d->QCSense[q];
    for (int b = 0; b < nb; ++b) out->qrow_sense[nq + b] = d->BLSense[b];
    // The counts must match put and put_product below entry for entry, or a column's list would
    // run into the next one's range.
    auto count = [&](int r, int c) {
      out->qterm_start[r + 1]++;
      if (c != r) out->qterm_start[c + 1]++;
    };
    for (int k = 0; nq > 0 && k < d->QCLinStart[nq]; ++k) out->qterm_start[d->QCLinInd[k] + 1]++;
    for (int k = 0; nq > 0 && k < d->QCQuadStart[nq]; ++k) count(d->QCQuadRow[k], d->QCQuadCol[k]);
    for (int k = 0; nb > 0 && k < d->BLStart[nb]; ++k) out->qterm_start[d->BLInd[k] + 1]++;
    for (int b = 0; b < nb; ++b) count(d->BLVar1[b], d->BLVar2[b]);
    for (int j = 0; j < n; ++j) out->qterm_start[j + 1] += out->qterm_start[j];
    auto put = [&](int col, int row, int other, double coef) {
      const int p = out->qterm_start[col] + fill[static_cast<std::size_t>(col)]++;
      out->qterm[p] = ImproveQuadTerm{row, other, coef};
    };
    // A product r*c of row q is a term of both its columns (a square, of its one).
    auto put_product = [&](int r, int c, int q, double coef) {
      put(r, q, c, coef);
      if (r != c) put(c, q, r, coef);
    };
    // Filling in ascending q keeps a column's entries of one row next to each other.
    // quad_rows_limit, improve_move_is_valid and improve_apply_move rely on this to gather the
    // change of a row in one run. An other of -1 marks a linear term.
    for (int q = 0; q < nq; ++q) {
      for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) put(d->QCLinInd[k], q, -1, d->QCLinVal[k]);
      for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
        put_product(d->QCQuadRow[k], d->QCQuadCol[k], q, d->QCQuadVal[k]);
    }
    for (int b = 0; b < nb; ++b) {
      const int q = nq + b;
      for (int k = d->BLStart[b]; k < d->BLStart[b + 1]; ++k) put(d->BLInd[k], q, -1, d->BLVal[k]);
      put_product(d->BLVar1[b], d->BLVar2[b], q, d->BLCoef[b]);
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

}  // namespace

// This view leaves the bilinear rows out of nq and the term lists, so moves tested with it do not
// see them.
int improve_model_build(SolverModel* model, ImproveModel* out) { return build_views(model, out, false); }

int improve_model_build_with_bilinear(SolverModel* model, ImproveModel* out) { return build_views(model, out, true); }

// Slack is right-hand side minus activity, computed afresh from x. The bilinear rows are written
// too, from index NumQConstrs on as in the view with bilinear rows, so qslack needs room for both
// kinds.
void improve_quad_slacks(const SolverModel* model, const double* x, double* qslack) {
  const ModelData* d = model->Data;
  const int nq = d->NumQConstrs;
  for (int q = 0; q < nq; ++q) {
    double act = 0.0;
    for (int k = d->QCLinStart[q]; k < d->QCLinStart[q + 1]; ++k) act += d->QCLinVal[k] * x[d->QCLinInd[k]];
    for (int k = d->QCQuadStart[q]; k < d->QCQuadStart[q + 1]; ++k)
      act += d->QCQuadVal[k] * x[d->QCQuadRow[k]] * x[d->QCQuadCol[k]];
    qslack[q] = d->QCRhs[q] - act;
  }
  for (int b = 0; b < d->NumBilinear; ++b) {
    double act = d->BLCoef[b] * x[d->BLVar1[b]] * x[d->BLVar2[b]];
    for (int k = d->BLStart[b]; k < d->BLStart[b + 1]; ++k) act += d->BLVal[k] * x[d->BLInd[k]];
    qslack[nq + b] = d->BLRhs[b] - act;
  }
}

// Frees the arrays the view owns and nulls their pointers; those borrowed from the model are left
// as they are. env is read from im, so im must have been through build_views.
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

// Gives the objective change for x_j += d without touching x. With diagonal entry 4, x 1 and d 2
// the term 2 x^2 goes from 2 to 18, and 0.5 * 4 * (2 * 1 * 2 + 2 * 2) = 16 agrees.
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

// Tests the step x_j += d without making it; 1 means that it passes. Rows are judged by their
// state after the step, so a move that lessens a violation but does not end it is refused. A null
// qslack or sos_count skips its test, as does a null lb or ub.
int improve_move_is_valid(const ImproveModel* im, const double* lb, const double* ub, const double* x,
                          const double* slack, const double* qslack, const int* sos_count, int* sos_cache,
                          double t, double d, int j, double* work) {
  const double v = x[j] + d;
  if (lb && ub && (v < lb[j] - kMoveTol || v > ub[j] + kMoveTol)) return 0;
  // t is the objective change the caller has already made, and the total must stay below -1e-6.
  // With t = -3 a step costing 2 passes and one costing 3 fails. A t of -1e100 or less turns the
  // test off.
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
      // A type 2 set with one nonzero takes a second one only next to it: with the nonzero at
      // position 3, j must be the member at 2 or 4.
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

// Makes the step without checking it, so improve_solution can enter a violated state on purpose
// and can undo a step by applying -d. Null arguments leave out their part. When count is given,
// log_col and log_step need room for one more entry.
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
    // The counts change when the value crosses int_tol, not with each move: from 1 to 3 nothing
    // happens, from 0 to 1 adds one to the sets of j.
    const bool was = std::fabs(old) > im->int_tol, is = std::fabs(x[j]) > im->int_tol;
    const int b = im->sos_col_start[j], e = im->sos_col_start[j + 1];
    if (!was && is) {
      for (int k = b; k < e; ++k) sos_count[im->sos_col_list[k]] += 1;
      charge(work, 2.0 * (e - b));
    } else if (was && !is) {
      for (int k = b; k < e; ++k) {
        const int s = im->sos_col_list[k];
        sos_count[s] -= 1;
        // Forget the cached position if it points at the column that has just become zero. A
        // column that becomes nonzero leaves the cache alone, so the cached member is still
        // nonzero afterwards but may no longer be the first.
        if (sos_cache && sos_cache[s] >= 0 && im->sos_member[im->sos_start[s] + sos_cache[s]] == j) sos_cache[s] = -1;
      }
      charge(work, 3.0 * (e - b));
    }
  }
}

// A set is violated once a nonzero lies type or more places behind the first: for type 2,
// positions 1 and 3 are bad, 1 and 2 are fine. With stop and violated given, it returns at the
// first violated set and leaves counts and cache unwritten from that set on.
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

// Returns a position within the set, not a column; -1 in the cache means unknown. A cached
// position is returned without a look at x, so code that changes x must reset entries as
// improve_apply_move does. A set without nonzeros stays unknown and is scanned again next time.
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
  // The cached nonzero can be the second of the two, so the member before it is tested as well as
  // the one after. With nonzeros at 2 and 3 and position 3 cached, this line finds them adjacent.
  if (p > b && std::fabs(x[im->sos_member[p - 1]]) > im->int_tol) return 0;
  if (p + 1 >= e || std::fabs(x[im->sos_member[p + 1]]) <= im->int_tol) return 1;
  return 0;
}

// Finds the steps d at which c ((xj + d)^2 - xj^2) + e d equals the slack s. The code tells where
// the row holds: -1 for d up to lo, 1 from lo on, 2 at lo alone, 3 between lo and hi, 4 outside
// them, 5 at either one; 0 sets no limit.
int improve_quad_step_range(char sense, double* lo, double* hi, int* code, double xj, double s, double c, double e) {
  int r = 0;
  *lo = kNone;
  *hi = kNone;
  if (std::fabs(c) <= kZero) {
    // Without a square the limit is s / e, and a negative e turns the inequality round. For '<'
    // with s 6, e 2 gives d up to 3 and e -2 gives d from -3 on.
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
    // The roots in xj + d are h plus or minus the square root of D. For '<' with c 1, e 0, xj 1
    // and s 3, D = 0 + 1 + 0 + 3 = 4, so lo = -3, hi = 1 and code 3: x may run from -2 to 2.
    const double D = h * h + xj * xj + (e / c) * xj + s / c;
    if (D < -kZero) {
      r = 0;
    } else if (D <= kZero) {
      // The parabola meets its limit at one point. If the row holds on both sides of it there is
      // no limit; otherwise that point is the one step left.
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

// ---- Solution improvement: one-variable moves, shift-and-repair, submission ----

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
// Violations up to this multiple of the tolerances still count as a solution to improve.
constexpr double kViolationSlack = 10.0;
// The objective must drop by more than this for a compound move.
constexpr double kGain = 1e-6;
// Base and per-nonzero work limit of the shift-and-repair phase.
constexpr double kShiftBase = 1e6;
constexpr double kShiftPerNz = 1e3;
// The incumbent improvement's base budget and share of the search's work.
constexpr double kIncumbentBase = 1e8;
constexpr double kIncumbentShare = 0.02;
// Calls of the QUBO local search at most.
constexpr int kQuboRounds = 5;

// The tolerance is the one improve_move_is_valid uses, so a step accepted there leaves no linear
// row of its column violated here.
bool violated_linear(const ImproveModel* im, const double* slack, int r) {
  return slack[r] < -kMoveTol || (im->row_sense[r] == '=' && slack[r] > kMoveTol);
}
bool violated_quad(const ImproveModel* im, const double* qslack, int q) {
  const char sn = im->qrow_sense[q];
  return (sn == '>' && qslack[q] > kMoveTol) || (sn == '<' && qslack[q] < -kMoveTol) ||
         (sn == '=' && std::fabs(qslack[q]) > kMoveTol);
}

// Rounds a step to an integer without lengthening it, apart from 1e-10 forgiven as rounding error:
// 2.7 gives 2, -2.7 gives -2, and 2.99999999999 gives 3.
double toward_zero(double M) { return M > 0 ? std::floor(M + kZero) : std::ceil(M - kZero); }

// The step M of column j limited by each quadratic row of j in turn (its square and
// linear coefficient in x_j at x), until one row leaves no step.
double quad_rows_limit(const ImproveModel* im, const double* x, const double* qslack, int j, double M, double* work) {
  // The entries of one row are gathered into sq x_j^2 + lin x_j with the other columns held at x.
  // The range found is applied on the side M points to, so M is shortened or set to 0 but does not
  // change sign.
  const int e = im->qterm_start[j + 1];
  for (int k = im->qterm_start[j]; k < e && std::fabs(M) > kZero;) {
    const int q = im->qterm[k].row;
    double sq = 0.0, lin = 0.0;
    for (; k < e && im->qterm[k].row == q; ++k) {
      const ImproveQuadTerm& t = im->qterm[k];
      if (t.other < 0) lin += t.coef;
      else if (t.other == j) sq += t.coef;
      else lin += t.coef * x[t.other];
      charge(work, 5.0);
    }
    double lo = kNone, hi = kNone;
    int code = 0;
    improve_quad_step_range(im->qrow_sense[q], &lo, &hi, &code, x[j], qslack[q], sq, lin);
    const bool up = M > 0;
    switch (code) {
      case -1:
        if (up) M = lo <= 0 ? 0.0 : std::min(M, lo);
        break;
      case 1:
        if (!up) M = lo >= 0 ? 0.0 : std::max(M, lo);
        break;
      case 2:
      case 5:
        M = 0.0;
        break;
      case 3:
        M = up ? (hi <= 0 ? 0.0 : std::min(M, hi)) : (lo >= 0 ? 0.0 : std::max(M, lo));
        break;
      case 4:
        M = up ? (lo <= 0 ? 0.0 : std::min(M, lo)) : (hi >= 0 ? 0.0 : std::max(M, hi));
        break;
      default:
        break;
    }
  }
  return M;
}

}  // namespace

int improve_rows_build(const ImproveModel* im, ImproveRows* out) {
  const std::size_t m = static_cast<std::size_t>(im->m);
  // The end of the last column serves as the entry count, so the columns must be stored in index
  // order. Gaps between them cost a little space and do no harm.
  const std::int64_t nz = im->n > 0 ? im->col_start[im->n - 1] + im->col_len[im->n - 1] : 0;
  out->start = static_cast<std::int64_t*>(malloc_calloc(im->env, m + 2, sizeof(std::int64_t)));
  out->col = static_cast<int*>(malloc_calloc(im->env, static_cast<std::size_t>(nz) + 1, sizeof(int)));
  out->val = static_cast<double*>(malloc_calloc(im->env, static_cast<std::size_t>(nz) + 1, sizeof(double)));
  if (!out->start || !out->col || !out->val) {
    improve_rows_free(im, out);
    return 10001;
  }
  for (int j = 0; j < im->n; ++j)
    for (std::int64_t k = im->col_start[j]; k < im->col_start[j] + im->col_len[j]; ++k) ++out->start[im->row_index[k] + 1];
  for (std::size_t r = 0; r < m; ++r) out->start[r + 1] += out->start[r];
  // Columns in index order within each row; start[r] runs ahead while filling.
  for (int j = 0; j < im->n; ++j)
    for (std::int64_t k = im->col_start[j]; k < im->col_start[j] + im->col_len[j]; ++k) {
      const std::int64_t p = out->start[im->row_index[k]]++;
      out->col[p] = j;
      out->val[p] = im->col_value[k];
    }
  // After the fill start[r] stands at the end of row r, which is where row r + 1 begins. For rows
  // of 2 and 3 entries, 0 2 5 has become 2 5 5 and is 0 2 5 again after this shift, which runs
  // downward so that no value is overwritten before it is moved.
  for (std::size_t r = m; r > 0; --r) out->start[r] = out->start[r - 1];
  out->start[0] = 0;
  return 0;
}

// The null tests and resets allow a second call on the same rows: improve_rows_build calls this on
// failure, and the destructor of Work calls it again.
void improve_rows_free(const ImproveModel* im, ImproveRows* rows) {
  if (rows->start) malloc_free(im->env, rows->start);
  if (rows->col) malloc_free(im->env, rows->col);
  if (rows->val) malloc_free(im->env, rows->val);
  rows->start = nullptr;
  rows->col = nullptr;
  rows->val = nullptr;
}

// Mends the listed items in order and returns the number of moves, or -1 if one item cannot be
// mended. Items number the linear rows first, then the quadratic rows from m, then the SOS from m
// + nq. Either way x, slacks and counts return to their entry values up to rounding, while *acc
// keeps the objective change and the log keeps the moves.
int improve_repair_rows(const ImproveRepair* c, int k, const int* list, double limit, int* moves, double* acc,
                        double* work) {
  const ImproveModel* im = c->im;
  WorkMeter meter;
  meter_init_start(&meter, work, 0);
  meter_set_limit(&meter, limit);
  int count = 0;
  bool failed = false;
  for (int t = 0; t < k && !failed; ++t) {
    if (limit < 1e100 && meter_limit_reached(&meter, work)) {
      failed = true;
      break;
    }
    charge(work, 6.0);
    const int item = list[t];
    if (item < im->m) {
      const int r = item;
      if (!violated_linear(im, c->slack, r)) continue;
      const bool eq = im->row_sense[r] == '=';
      bool repaired = false;
      for (std::int64_t p = c->rows->start[r]; p < c->rows->start[r + 1] && !repaired; ++p) {
        charge(work, 15.0);
        if (count >= im->n) break;  // the log is full
        const int w = c->rows->col[p];
        const double a = c->rows->val[p];
        // This step brings the slack to zero. For an integer column in an inequality it is rounded
        // away from zero so that the row still holds: slack -2.5 and a 2 give -1.25, then -2,
        // leaving slack 1.5. In an equality a fractional step becomes 0 and the column is passed
        // over.
        double d = c->slack[r] / a;
        if (c->types[w] != 'C') {
          if (eq) d = std::fabs(d - std::round(d)) <= kZero ? std::round(d) : 0.0;
          else d = d < 0 ? std::floor(d + kZero) : std::ceil(d - kZero);
        }
        if (std::fabs(d) <= kZero) continue;
        // With *acc as t, the moves so far and this one together must still improve the objective.
        // As the move must also leave its rows satisfied, mending one row cannot break another
        // that was mended before.
        if (!improve_move_is_valid(im, c->lb, c->ub, c->x, c->slack, c->qslack, c->sos_count, c->sos_cache, *acc, d,
                                   w, work))
          continue;
        improve_apply_move(im, acc, c->x, c->slack, c->qslack, c->sos_count, c->sos_cache, &count, d, c->log_col,
                           c->log_step, w, work);
        repaired = true;
      }
      if (!repaired) failed = true;
    } else if (item < im->m + im->nq) {
      // Quadratic rows are not repaired by single moves here: the trial is dropped.
      if (violated_quad(im, c->qslack, item - im->m)) failed = true;
    } else {
      const int sidx = item - im->m - im->nq;
      if (!improve_sos_violated(im, c->x, c->sos_count, c->sos_cache, sidx, work)) continue;
      bool ok = false;
      for (int p = im->sos_start[sidx]; p < im->sos_start[sidx + 1] && !ok; ++p) {
        const int j = im->sos_member[p];
        if (std::fabs(c->x[j]) <= kZero || count >= im->n) continue;
        // A member is moved to zero, which frees a place in the set; the loop stops as soon as the
        // set holds.
        const double d = -c->x[j];
        if (!improve_move_is_valid(im, c->lb, c->ub, c->x, c->slack, c->qslack, c->sos_count, c->sos_cache, *acc, d,
                                   j, work))
          continue;
        improve_apply_move(im, acc, c->x, c->slack, c->qslack, c->sos_count, c->sos_cache, &count, d, c->log_col,
                           c->log_step, j, work);
        ok = !improve_sos_violated(im, c->x, c->sos_count, c->sos_cache, sidx, work);
      }
      if (!ok) failed = true;
    }
  }
  // Take every logged move back, last first (the caller replays them when it accepts).
  for (int t = count - 1; t >= 0; --t) {
    // acc is null so that its sum survives the undo, and count is null so that the log is not
    // written while it is read. Going backward matters because a quadratic change depends on the
    // values the other columns had at the time.
    improve_apply_move(im, nullptr, c->x, c->slack, c->qslack, c->sos_count, c->sos_cache, nullptr, -c->log_step[t],
                       nullptr, nullptr, c->log_col[t], work);
    charge(work, 2.0);
  }
  if (moves) *moves = failed ? -1 : count;
  return failed ? -1 : count;
}

namespace {

// The working data of one improve_solution call.
struct Work {
  ImproveModel im{};
  // Set once im is complete. A failed build frees its own arrays, so the destructor must not act
  // before then; rows may still be empty when it does.
  bool built = false;
  ImproveRows rows{};
  EnvBuffer<double> p;          // x, linear slacks, quadratic slacks
  EnvBuffer<int> counts, cache, items, log_col;
  EnvBuffer<double> log_step;
  ~Work() {
    if (built) {
      improve_rows_free(&im, &rows);
      improve_model_free(&im);
    }
  }
};

}  // namespace

// Improves a copy of x0 and submits it if it ends below obj, which must be the objective of x0.
// cur follows the objective through the phases, while improve_apply_move keeps slacks and SOS
// counts in step with x. A return of 0 with *best at 1e100 means that nothing was accepted.
int improve_solution(MipState* s, MipNode* node, WorkerContext* worker, const double* x0, int source, double* best,
                     WorkTimer* work, double obj) {
  if (best) *best = 1e100;
  double* wk = work ? &work->work : nullptr;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  // A search that holds as many solutions as its limit allows ends with them: an
  // improved one would pass the limit.
  if (tree_solution_count(s->root ? s->root : s) >= param_int<kRowSolutionLimit>(env)) return 0;
  const double bnd = tree_best_bound(s, 2);
  if (obj - bnd <= kZero) return 0;
  double row = 0, integrality = 0;
  if (int rc = quality_violations(model, x0, 0, &row, &integrality); rc != 0) return rc;
  if (row > kViolationSlack * param_dbl<kRowFeasTol>(env) ||
      integrality > kViolationSlack * param_dbl<kRowIntFeasTol>(env))
    return 0;
  const int n = d->NumVars, m = d->NumConstrs, nq = d->NumQConstrs + d->NumBilinear, ns = d->NumSOS;
  Work w;
  if (int rc = improve_model_build_with_bilinear(model, &w.im); rc != 0) return rc;
  w.built = true;
  if (int rc = improve_rows_build(&w.im, &w.rows); rc != 0) return rc;
  // One block holds x, then m linear slacks, then nq quadratic ones. items has a place for each
  // row and set, and the logs hold the n moves at which improve_repair_rows stops.
  if (!w.p.alloc_zeroed(env, static_cast<std::size_t>(n) + m + nq + 1) ||
      !w.counts.alloc_zeroed(env, static_cast<std::size_t>(ns) + 1) ||
      !w.cache.alloc_zeroed(env, static_cast<std::size_t>(ns) + 1) ||
      !w.items.alloc_zeroed(env, static_cast<std::size_t>(m) + nq + ns + 1) ||
      !w.log_col.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !w.log_step.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  double* x = w.p.data();
  double* slack = x + n;
  double* qslack = x + n + m;
  for (int j = 0; j < n; ++j) x[j] = x0[j];
  for (int r = 0; r < m; ++r) slack[r] = d->Rhs[r];
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
      slack[d->RowIndex[k]] -= d->ColValue[k] * x[j];
  improve_quad_slacks(model, x, qslack);
  double cur = obj;
  // A QUBO gets the local search of single and pair flips first, repeated while it pays.
  if (misc_model_is_qubo(model))
    for (int round = 0; round < kQuboRounds; ++round) {
      const double before = cur;
      if (int rc = qubo_local_search(model, x, &cur, 0, nullptr, work); rc != 0) return rc;
      if (cur >= before - kGain) break;
    }
  // Counted after the QUBO search, because that may have changed x.
  improve_sos_counts(&w.im, x, w.counts.data(), w.cache.data(), 0, nullptr, wk);
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  const char* types = s->col_types;

  // One-variable phase: each integer column toward its objective's descent as far as
  // rows, bounds and SOS allow.
  for (int j = 0; j < n; ++j) {
    charge(wk, 1.0);
    if (types[j] == 'C') continue;
    // A step of one column alone would break its equality rows, so such columns wait for the
    // repair phase, where a second column can make up for the change.
    bool has_eq = false;
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j] && !has_eq; ++k)
      has_eq = d->Sense[d->RowIndex[k]] == '=';
    const double l = glb ? glb[j] : -1e100, u = gub ? gub[j] : 1e100;
    if (has_eq || x[j] < l - kMoveTol || x[j] > u + kMoveTol) continue;
    // g is the objective's slope in x_j without its own square. With a square, M leads to the
    // stationary point -g / q: g -6, q 2 and x 1 give 3 - 1 = 2. Without one, M starts at 1e100
    // against the slope and is cut by bounds and rows.
    double g = w.im.obj[j];
    if (w.im.qoff_start) {
      for (int k = w.im.qoff_start[j]; k < w.im.qoff_start[j + 1]; ++k) g += w.im.qoff_val[k] * x[w.im.qoff_col[k]];
      charge(wk, 3.0 * (w.im.qoff_start[j + 1] - w.im.qoff_start[j]));
    }
    if (std::fabs(g) <= kZero) continue;
    double M;
    if (w.im.qdiag && w.im.qdiag[j] != 0) M = -g / w.im.qdiag[j] - x[j];
    else M = g > 0 ? -1e100 : 1e100;
    if (M > 0 && u < 1e30) M = std::min(M, u - x[j]);
    if (M < 0 && l > -1e30) M = std::max(M, l - x[j]);
    M = std::floor(M + 0.5);
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      charge(wk, 3.0);
      // For a step up, a positive coefficient uses up slack: slack 7 and a 2 allow 3.5, which
      // toward_zero cuts to 3. A negative coefficient gives slack back and sets no limit.
      const double a = d->ColValue[k], sl = slack[d->RowIndex[k]];
      if (M > kZero && a > 0) M = std::min(M, sl / a);
      if (M < -kZero && a < 0) M = std::max(M, sl / a);
    }
    M = toward_zero(M);
    if (w.im.qterm_start && std::fabs(M) > kZero && std::fabs(M) < 1e30) {
      M = quad_rows_limit(&w.im, x, qslack, j, M, wk);
      M = toward_zero(M);
    }
    // A step still at 1e30 or more has met no bound or row that stops it, so it is dropped.
    if (std::fabs(M) <= kZero || std::fabs(M) >= 1e30) continue;
    // SOS (and, for safety, everything else): the step must keep them (a refused step is dropped).
    if (!improve_move_is_valid(&w.im, glb, gub, x, slack, qslack, w.counts.data(), w.cache.data(), -1e101, M, j, wk))
      continue;
    improve_apply_move(&w.im, &cur, x, slack, qslack, w.counts.data(), w.cache.data(), nullptr, M, nullptr, nullptr, j,
                       wk);
  }

  // Shift and repair: a unit step of an integer column that improves the objective,
  // with the rows it breaks repaired by further moves, kept when the whole is better.
  if (cur - bnd > kZero) {
    // The limit counts from here: 1e6 plus 1000 per nonzero, so 5000 nonzeros allow 6e6. It is
    // tested between columns, and a repair under way runs to its end.
    WorkMeter meter;
    meter_init_start(&meter, wk, 0);
    meter_set_limit(&meter, kShiftBase + kShiftPerNz * static_cast<double>(d->NumNZs));
    ImproveRepair rep{&w.im, &w.rows, types, glb, gub, x, slack, qslack, w.counts.data(), w.cache.data(),
                      w.log_col.data(), w.log_step.data()};
    for (int j = 0; j < n && !meter_limit_reached(&meter, wk); ++j) {
      if (types[j] == 'C') continue;
      charge(wk, 7.0);
      const double l = glb ? glb[j] : -1e100, u = gub ? gub[j] : 1e100;
      const double up = improve_objective_delta(&w.im, x, j, wk, 1.0);
      const double down = improve_objective_delta(&w.im, x, j, wk, -1.0);
      // The half keeps small errors in x from deciding whether a unit step fits: x 2.0000001 may
      // go up if u is 3 and may not if u is 2.
      const bool tu = up < -kGain && x[j] < u - 0.5, td = down < -kGain && x[j] > l + 0.5;
      if (!tu && !td) continue;
      const double step = tu && td ? (up < down ? 1.0 : -1.0) : tu ? 1.0 : -1.0;
      double acc = 0.0;
      // Made without a test, since the rows it breaks are what the repair is given. acc starts
      // with the gain of this step, so the repair moves may spend part of it but not all.
      improve_apply_move(&w.im, &acc, x, slack, qslack, w.counts.data(), w.cache.data(), nullptr, step, nullptr,
                         nullptr, j, wk);
      int k = 0;
      // The step touched the rows, terms and sets of j alone, so the search for broken items stays
      // with those. The offsets m and m + nq follow the item numbering of improve_repair_rows.
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
        if (violated_linear(&w.im, slack, d->RowIndex[q])) w.items[k++] = d->RowIndex[q];
      if (w.im.qterm_start) {
        int last = -1;
        for (int q = w.im.qterm_start[j]; q < w.im.qterm_start[j + 1]; ++q) {
          const int qr = w.im.qterm[q].row;
          if (qr != last && violated_quad(&w.im, qslack, qr)) w.items[k++] = m + qr;
          last = qr;
        }
      }
      if (w.im.sos_col_start)
        for (int q = w.im.sos_col_start[j]; q < w.im.sos_col_start[j + 1]; ++q) {
          const int sidx = w.im.sos_col_list[q];
          if (improve_sos_violated(&w.im, x, w.counts.data(), w.cache.data(), sidx, wk)) w.items[k++] = m + nq + sidx;
        }
      int moves = 0;
      const int cnt = improve_repair_rows(&rep, k, w.items.data(), 1e100, &moves, &acc, wk);
      // The repair has already taken its moves back, so accepting replays the log, while rejecting
      // undoes the unit step. An empty list gives cnt 0, and the unit step then stands on its own
      // gain.
      if (cnt >= 0 && acc < -kGain) {
        cur += acc;
        for (int t = 0; t < cnt; ++t)
          improve_apply_move(&w.im, nullptr, x, slack, qslack, w.counts.data(), w.cache.data(), nullptr,
                             w.log_step[t], nullptr, nullptr, w.log_col[t], wk);
      } else {
        improve_apply_move(&w.im, nullptr, x, slack, qslack, w.counts.data(), w.cache.data(), nullptr, -step, nullptr,
                           nullptr, j, wk);
      }
    }
  }

  // The fixed-charge network search, on linear models whose structure it recognised.
  if (cur - bnd > kZero && ns == 0 && !misc_model_is_qp(model) && !misc_model_is_qcp(model) &&
      param_int<param_row("QUOR_PAR_FIXEDCHARGE")>(env) != 0 &&
      std::atomic_ref<int>(s->fixed_charge).load(std::memory_order_relaxed) != 0 &&
      !(worker && worker->fixed_charge_off == s))
    if (int rc = fixedcharge_improve_solution(s, x, &cur); rc != 0) return rc;

  // Submission of a strictly better point.
  if (!(cur < obj)) return 0;
  // cur was summed up step by step, so the objective is computed afresh from x and must beat obj
  // by itself. The negated test also turns away a NaN.
  const double z = quality_objective_value(model, x);
  if (!(z < obj)) return 0;
  if (tree_defers_global_changes(s)) {
    int accepted = 0;
    if (int rc = sideeffect_submit_heuristic_solution(node, worker, x, z, source, &accepted, work); rc != 0) return rc;
    if (accepted && best) *best = z;
    return 0;
  }
  const int tag = source + kHeurImprovedOffset;
  int result = 0;
  if (int rc = solutionset_install_incumbent(s, nullptr, x, 0, tag, 0, 0, 0, &result, work); rc != 0) return rc;
  if (result == kInstallAccepted && best) *best = z;
  return 0;
}

int improve_incumbent(MipNode* node, WorkerContext* worker, WorkMeter* meter, double* last, double* best,
                      WorkTimer* work, double allowance) {
  if (best) *best = 1e100;
  MipState* s = node->owner;
  const double* inc = tree_incumbent_vector(s);
  if (!inc) return 0;
  const double* base = work ? &work->work : nullptr;
  // The budget is 1e8 plus 2 percent of the work counter, less what meter reports: at 5e9 units of
  // work that is 2e8 before the deduction.
  const double left = kIncumbentBase + kIncumbentShare * (base ? *base : 0.0) -
                      (meter ? meter_current_work(meter, base) : 0.0);
  if (std::min(left, allowance) < 0) return 0;
  // The exchange below stores z and compares it with the last objective tried in one step, so of
  // several threads sharing *last one goes on. It follows the budget test, so that an incumbent
  // skipped for lack of work is not marked as tried.
  const double z = tree_incumbent_objective(s);
  // *last: the state's mark outside a round, the worker's own inside one.
  if (std::atomic_ref<double>(*last).exchange(z, std::memory_order_relaxed) == z) return 0;
  return improve_solution(s, node, worker, inc, kHeurImprove, best, work, quality_objective_value(s->model, inc));
}

// ---- Repair of a nearly feasible vector by a small sub-MIP ----

namespace {

constexpr int kRowSubMipNodes = param_row("SubMIPNodes");
// Acceptance limits of a repaired vector.
constexpr double kRepairRowTol = 1e-6;
constexpr double kRepairIntTol = 1e-5;
// Work allowance of the repair: per nonzero, and at most.
constexpr double kRepairPerNz = 1e4;
constexpr double kRepairMaxWork = 1e8;


}  // namespace

// Fixes the columns at x, reopens toward the tree's bounds those that can mend a violated row or
// set, and solves the small problem left. Without a repair x is unchanged, *obj stays at 1e101 and
// the return is still 0, so callers must look at *obj.
int improve_repair_solution(MipState* s, double* x, double* obj, WorkTimer* work) {
  *obj = 1e101;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  double* wk = work ? &work->work : nullptr;
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  if (!glb || !gub) return 0;
  const double itol = param_dbl<kRowIntFeasTol>(env);
  EnvBuffer<double> slack, lb, ub;
  if (!slack.alloc_zeroed(env, m + 1) || !lb.alloc_zeroed(env, n + 1) || !ub.alloc_zeroed(env, n + 1)) return 10001;
  for (int r = 0; r < m; ++r) slack[r] = d->Rhs[r];
  for (int j = 0; j < n; ++j) {
    lb[j] = ub[j] = x[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
      slack[d->RowIndex[k]] -= d->ColValue[k] * x[j];
  }
  // A '>' row is held negated (GreaterRows 1): its slack and coefficients read as '<'.
  auto as_less = [&](int r) { return d->Sense[r] == '<' || (d->Sense[r] == '>' && d->GreaterRows == 1); };
  auto row_violated = [&](int r) {
    const char sn = d->Sense[r];
    if (sn == '=') return std::fabs(slack[r]) > kRepairRowTol;
    if (!as_less(r)) return slack[r] > kRepairRowTol;
    return slack[r] < -kRepairRowTol;
  };
  int violated = 0;
  // Rows: '=' frees both bounds; otherwise each column may move in the direction
  // that lowers the activity of a '<' row (raises it for '>').
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int r = d->RowIndex[k];
      if (!row_violated(r)) continue;
      const char sn = d->Sense[r];
      // After the change of sign, a > 0 means that lowering x_j helps. In x - y <= 3 with slack
      // -2, x gets its lower bound opened and y its upper bound.
      const double a = sn != '=' && !as_less(r) ? -d->ColValue[k] : d->ColValue[k];
      if (sn == '=' || a <= 0) ub[j] = gub[j];
      if (sn == '=' || a > 0) lb[j] = glb[j];
    }
  for (int r = 0; r < m; ++r) violated += row_violated(r) ? 1 : 0;
  // SOS: members that are nonzero may go back to 0.
  for (int q = 0; q < d->NumSOS; ++q) {
    int first = -1;
    bool bad = false;
    for (int p = d->SOSStart[q]; p < d->SOSStart[q + 1]; ++p) {
      if (std::fabs(x[d->SOSMember[p]]) <= itol) continue;
      if (first < 0) first = p;
      else if (p - first >= d->SOSType[q]) bad = true;
    }
    if (!bad) continue;
    ++violated;
    for (int p = d->SOSStart[q]; p < d->SOSStart[q + 1]; ++p) {
      const int j = d->SOSMember[p];
      if (std::fabs(x[j]) <= itol) continue;
      // A positive member is opened downward if the tree's bound lets it reach zero, and a
      // negative one upward. The other direction stays shut.
      if (lb[j] > kZero && glb[j] <= kZero) lb[j] = glb[j];
      if (ub[j] < -kZero && gub[j] >= -kZero) ub[j] = gub[j];
    }
  }
  // Bilinear rows: the columns of a violated one move freely.
  for (int q = 0; q < d->NumBilinear; ++q) {
    double act = d->BLCoef[q] * x[d->BLVar1[q]] * x[d->BLVar2[q]];
    for (int k = d->BLStart[q]; k < d->BLStart[q + 1]; ++k) act += d->BLVal[k] * x[d->BLInd[k]];
    const double sl = d->BLRhs[q] - act;
    const char sn = d->BLSense[q];
    const double ftol = param_dbl<kRowFeasTol>(env);
    const bool bad = sn == '=' ? std::fabs(sl) > ftol : sn == '<' ? sl < -ftol : sl > ftol;
    if (!bad) continue;
    ++violated;
    for (int k = d->BLStart[q]; k < d->BLStart[q + 1]; ++k) {
      const int j = d->BLInd[k];
      lb[j] = glb[j];
      ub[j] = gub[j];
    }
    // Which direction helps in a product depends on the sign of the other factor, so both bounds
    // of both factors are opened.
    for (int j : {d->BLVar1[q], d->BLVar2[q]}) {
      lb[j] = glb[j];
      ub[j] = gub[j];
    }
  }
  if (violated == 0) return 0;

  SubmipModelOwner copy;
  int* map = nullptr;
  int rc = submip_copy_model(env, model, s->col_types, nullptr, nullptr, nullptr, &copy.model, &map, lb.data(),
                             ub.data(), wk);
  // Set up before rc is looked at, so that the map is freed on the early returns as well.
  struct MapFree {
    SolverEnv* env;
    int** p;
    ~MapFree() {
      if (*p) malloc_free(env, *p);
    }
  } map_free{env, &map};
  if (rc != 0) return rc;
  if (!copy.model) return 0;
  SolverEnv* senv = copy.model->Env;
  // The work allowance is 1e4 per nonzero, so 5000 nonzeros give 5e7; the cap of 1e8 takes hold
  // from 10000 nonzeros on.
  submip_setup_env(senv, env, 1, wk, param_int<kRowSubMipNodes>(env),
                   std::min(kRepairPerNz * static_cast<double>(d->NumNZs), kRepairMaxWork), 1e100);
  if ((rc = subsolve_ops.solve_model(copy.model, work)) != 0) return rc;
  int count = 0;
  if ((rc = QRXgetintattr(copy.model, "SolCount", &count)) != 0) return rc;
  if (count <= 0) return 0;
  const int nc = copy.model->Data->NumVars;
  EnvBuffer<double> cx, cand;
  if (!cx.alloc_zeroed(env, nc + 1) || !cand.alloc_zeroed(env, n + 1)) return 10001;
  if ((rc = QRXgetdblattrarray(copy.model, "X", 0, nc, cx.data())) != 0) return rc;
  // A column with a negative map entry has no counterpart in the copy, so its value comes from
  // lb[j].
  for (int j = 0; j < n; ++j) cand[j] = map[j] >= 0 ? cx[map[j]] : lb[j];
  double row = 0, integrality = 0;
  if ((rc = quality_violations(model, cand.data(), 0, &row, &integrality)) != 0) return rc;
  // The copy was solved to its own tolerances, so the full vector is judged again on model, and
  // against the lazy constraints next. x is written after the last test, which leaves it untouched
  // when the candidate is refused.
  if (row > kRepairRowTol || integrality > kRepairIntTol) return 0;
  if (tree_max_lazy_violation(s, cand.data()) > kRepairRowTol) return 0;
  for (int j = 0; j < n; ++j) x[j] = cand[j];
  *obj = quality_objective_value(model, x);
  return 0;
}
