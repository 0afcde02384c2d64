// Row and column structure that set-up records for the search, the heuristics and the
// cut separators (see tree_detect.h): row class words and counts, quadratic-row flags,
// per-column row counts, and the parent's cuts carried into a nested state.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/boundstr_quad.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/mutex.h"
#include "runtime/misc_numeric.h"

namespace {

constexpr double kCoefTol = 1e-10;
// Taken off the slack in the cover test, so a coefficient that falls short of the row's slack by
// no more than this still counts.
constexpr double kCoverTol = 1e-6;
constexpr double kNoActivity = 1e99;  // activities beyond this are infinite

std::size_t z(std::int64_t i) { return static_cast<std::size_t>(i); }

// Zeroed array of count elements plus one spare, so a count of 0 still asks for memory and NULL
// means only that memory ran out. The counting passes below rely on the zeros.
template <class T>
T* take(SolverEnv* env, std::size_t count) {
  return static_cast<T*>(malloc_calloc(env, count + 1, sizeof(T)));
}

// The class word of one stored row ('<' or '=' form), its smallest and largest
// absolute coefficient.
int row_class_word(int len, const int* ind, const double* val, char sense, double rhs, const char* types,
                   const double* lb, const double* ub, double* amin, double* amax, double* work) {
  *amin = 0.0;
  *amax = 0.0;
  // An empty row has class word 0 and both coefficients 0; the code below reads val[0] and needs
  // at least one entry.
  if (len == 0) return 0;
  bool pos = true, neg = true, all_bin = true, has_bin = false, has_int = false, has_cont = false;
  double lo = std::fabs(val[0]), hi = lo;
  for (int p = 0; p < len; ++p) {
    const double a = val[p];
    const char t = types[ind[p]];
    pos = pos && a > 0;
    neg = neg && a < 0;
    lo = std::min(lo, std::fabs(a));
    hi = std::max(hi, std::fabs(a));
    all_bin = all_bin && t == 'B';
    has_bin = has_bin || t == 'B';
    // Every type other than 'B' and 'C' counts as integer here.
    has_int = has_int || (t != 'B' && t != 'C');
    has_cont = has_cont || t == 'C';
  }
  *work += 2.0 * len;
  *amin = lo;
  *amax = hi;
  int w = 0;
  if (pos) w |= kClassPositive;
  if (neg) w |= kClassNegative;
  // Absolute values are compared, so x - y has equal coefficients although its signs differ.
  if (hi - lo <= kCoefTol) w |= kClassEqualCoef;
  if (all_bin) w |= kClassAllBinary;
  if (has_bin) w |= kClassHasBinary;
  if (has_int) w |= kClassHasInteger;
  if (has_cont) w |= kClassHasContinuous;
  if (has_cont && (has_bin || has_int)) w |= kClassMixed;
  const double min_act = misc_row_min_activity(len, ind, val, lb, ub, work, 1.0);
  // The largest activity is the smallest activity of the negated row, negated back.
  const double max_act = -misc_row_min_activity(len, ind, val, lb, ub, work, -1.0);
  const bool min_finite = min_act > -kNoActivity, max_finite = max_act < kNoActivity;
  // Unit rows have equal coefficients and no continuous column, can be violated (largest activity
  // above rhs), and still allow one step of size lo up from their smallest activity.
  if ((w & kClassEqualCoef) && !has_cont && max_act - rhs > kCoefTol && min_finite &&
      min_act - rhs + lo <= kCoefTol) {
    // Lower: one step up from the smallest activity lands on rhs. For x1 + x2 + x3 <= 1 over
    // binaries the smallest activity is 0 and lo is 1, so 0 - 1 + 1 = 0 passes.
    const bool lower = min_act - rhs + lo >= -kCoefTol;
    // Upper: one step down from the largest activity lands on rhs. For -x1 - x2 - x3 <= -1 the
    // largest activity is 0, so 0 + 1 - 1 = 0 passes, while the lower test gives -3 + 1 + 1 = -1
    // and fails.
    const bool upper = max_finite && max_act - rhs - lo <= kCoefTol;
    // An equality that passes either test gets all three unit bits, so readers must test the Eq
    // bit first. An inequality gets one, lower winning when both hold: x1 + x2 <= 1 has activities
    // 0 to 2 and passes both.
    if (sense == '=' && (lower || upper)) w |= kClassUnitLower | kClassUnitUpper | kClassUnitEq;
    else if (lower) w |= kClassUnitLower;
    else if (upper) w |= kClassUnitUpper;
    if (all_bin) {
      if (w & kClassUnitLower) w |= kClassBinaryLower;
      if (w & kClassUnitUpper) w |= kClassBinaryUpper;
      if (w & kClassUnitEq) w |= kClassBinaryEq;
    }
  }
  // Cover: one unit of a single non-continuous column is enough to make the row redundant. With x
  // in [0,2] and y binary, x + 3y <= 3 has largest activity 5 and slack about 2; the 3 on y
  // reaches it, and at y = 0 the row cannot bind.
  if (sense != '=' && (has_bin || has_int)) {
    // With an infinite largest activity the slack becomes 1e99, which no ordinary coefficient
    // reaches. In a row that is already redundant the slack is negative, so its first
    // non-continuous column sets the bit.
    const double slack = max_finite ? max_act - rhs - kCoverTol : kNoActivity;
    for (int p = 0; p < len && !(w & kClassCover); ++p)
      if (types[ind[p]] != 'C' && std::fabs(val[p]) >= slack) w |= kClassCover;
  }
  return w;
}

// The counter a row of class word w falls to, or -1.
int row_counter(int w, int len, const double* val, char sense, double rhs) {
  // The tests run from the narrowest class to the widest and the first match wins, so their order
  // is part of the result. BinaryEq must come first because such rows carry the lower and upper
  // bits too.
  const bool eq = sense == '=';
  if (w & kClassBinaryEq) return kRowsPartitioning;
  if (w & kClassBinaryUpper) return kRowsCovering;
  // A lower row of two entries with opposite signs and rhs 0, such as x - y <= 0, is an
  // implication between two binaries and is counted apart from the packing rows.
  if (w & kClassBinaryLower)
    return len == 2 && std::fabs(rhs) <= kCoefTol && val[0] * val[1] < 0 ? kRowsPairs : kRowsPacking;
  if ((w & kClassEqualCoef) && (w & kClassAllBinary)) return eq ? kRowsBinaryEqualEq : kRowsBinaryEqual;
  if (w & kClassAllBinary) return eq ? kRowsBinaryEq : kRowsBinary;
  if (w & kClassUnitEq) return kRowsUnitEq;
  if (w & kClassUnitUpper) return kRowsUnitUpper;
  if (w & kClassUnitLower) return kRowsUnitLower;
  if ((w & kClassEqualCoef) && !(w & kClassHasContinuous)) return eq ? kRowsEqualCoefEq : kRowsEqualCoef;
  // Cover rows that matched nothing above go to no counter; their bit in the class word is the
  // only record of them.
  if (w & kClassCover) return -1;
  if ((w & kClassHasInteger) && !(w & kClassHasContinuous)) return eq ? kRowsIntegerEq : kRowsInteger;
  return (w & kClassMixed) ? kRowsMixed : kRowsOther;
}


}  // namespace

// Returns 1 when no column of the row is shared: the linear part and the products are disjoint and
// each column occurs in one product at most. x*y + z*w + u gives 1; x*y + x*z, or x*x + x, gives
// 0. Marks equal to stamp mean "seen in this row", so one array serves many rows without clearing,
// provided each call brings a stamp not yet in it.
int tree_quad_pair_test(const QuadRowView& v, int* mark, int stamp, double* work) {
  for (int k = 0; k < v.nlin; ++k) mark[v.lind[k]] = stamp;
  // The full length is charged in advance, so a row that fails early still pays for all its
  // products.
  double charged = 4.0 * v.nlin + 3.0 * v.nquad;
  int result = 1;
  for (int k = 0; k < v.nquad; ++k) {
    const int i = v.qi[k], j = v.qj[k];
    if (mark[i] == stamp || (i != j && mark[j] == stamp)) {
      result = 0;
      break;
    }
    mark[i] = stamp;
    mark[j] = stamp;
    charged += 3.0;
  }
  if (work) *work += charged;
  return result;
}

// Fills the class word, coefficient range and counters of the linear rows. On 10001 the arrays
// already taken stay in out for the caller to free.
int tree_detect_row_classes(SolverEnv* env, const ModelData* d, const DetectRows* rows, const char* types,
                            const double* lb, const double* ub, SetupStructure* out, double* work) {
  const int m = d->NumConstrs;
  std::fill(out->class_count, out->class_count + kRowClassCounters, 0);
  out->row_class = take<int>(env, z(m));
  out->row_amin = take<double>(env, z(m));
  out->row_amax = take<double>(env, z(m));
  if (!out->row_class || !out->row_amin || !out->row_amax) return 10001;
  out->row_count = m;
  for (int i = 0; i < m; ++i) {
    const std::int64_t b = rows->start[i];
    const int len = static_cast<int>(rows->end[i] - b);
    const char sense = d->Sense[i] == '=' ? '=' : '<';
    const int w = row_class_word(len, rows->ind + b, rows->val + b, sense, d->Rhs[i], types, lb, ub,
                                 &out->row_amin[i], &out->row_amax[i], work);
    out->row_class[i] = w;
    // Equality rows are counted here and again under their own class below; an empty equality row
    // is counted only here.
    if (sense == '=') ++out->class_count[kRowsEquality];
    if (len == 0) continue;
    const int c = row_counter(w, len, rows->val + b, sense, d->Rhs[i]);
    if (c >= 0) ++out->class_count[c];
  }
  return 0;
}

int tree_detect_quadratic_flags(SolverEnv* env, const ModelData* d, SetupStructure* out, double* work) {
  const int nq = d->NumQConstrs + d->NumBilinear;
  if (nq == 0) return 0;
  out->q_flag = take<int>(env, z(nq));
  EnvBuffer<int> mark;
  if (!out->q_flag || !mark.alloc_zeroed(env, z(d->NumVars) + 1)) return 10001;
  // Row numbers from 0 serve as stamps, so the marks must start at -1; left at 0, every column
  // would look already seen in row 0.
  std::fill(mark.data(), mark.data() + d->NumVars, -1);
  for (int q = 0; q < nq; ++q) out->q_flag[q] = tree_quad_pair_test(boundstr_model_quad_row(d, q), mark.data(), q, work);
  out->q_count = nq;
  *work += 2.0 * d->NumQConstrs + d->NumBilinear;
  return 0;
}

// Counts per column its equality rows and its positive and negative entries in the other rows, and
// lists the linear equality rows of column j in eq_rows from eq_start[j] up to eq_start[j + 1].
// Run it after the row classes: without them the cover counts stay 0.
int tree_detect_column_counts(SolverEnv* env, const ModelData* d, const double* lb, const double* ub,
                              SetupStructure* out, double* work) {
  const int n = d->NumVars;
  out->eq_start = take<int>(env, z(n) + 1);
  out->col_eq = take<int>(env, z(n));
  out->col_pos = take<int>(env, z(n));
  out->col_neg = take<int>(env, z(n));
  out->col_pos_cover = take<int>(env, z(n));
  out->col_neg_cover = take<int>(env, z(n));
  if (!out->eq_start || !out->col_eq || !out->col_pos || !out->col_neg || !out->col_pos_cover ||
      !out->col_neg_cover)
    return 10001;
  std::int64_t eq_entries = 0;
  for (int j = 0; j < n; ++j) {
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int i = d->RowIndex[k];
      const double a = d->ColValue[k];
      if (d->Sense[i] == '=') {
        ++out->col_eq[j];
        continue;
      }
      const bool cover = out->row_class && (out->row_class[i] & kClassCover);
      if (a > 0) ++out->col_pos[j], out->col_pos_cover[j] += cover;
      else if (a < 0) ++out->col_neg[j], out->col_neg_cover[j] += cover;
    }
    // The offsets are summed while col_eq holds linear rows only. The product terms below raise
    // col_eq further, so afterwards it can exceed the length of the column's list; loop over the
    // list by eq_start, not by col_eq.
    eq_entries += out->col_eq[j];
    out->eq_start[j + 1] = static_cast<int>(eq_entries);
    *work += 2.0 * d->ColLen[j];
  }
  out->eq_rows = take<int>(env, z(eq_entries));
  if (!out->eq_rows) return 10001;
  for (int j = 0; j < n; ++j) {
    int at = out->eq_start[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k)
      if (d->Sense[d->RowIndex[k]] == '=') out->eq_rows[at++] = d->RowIndex[k];
  }
  // Product terms: a column of a product counts by the sign that its coefficient takes
  // over the partner's range ('>' rows read negated); a square term by its coefficient.
  const int nq = d->NumQConstrs + d->NumBilinear;
  for (int q = 0; q < nq; ++q) {
    const QuadRowView v = boundstr_model_quad_row(d, q);
    const double sign = v.sense == '>' ? -1.0 : 1.0;
    // Counts one column of a product. With coefficient 2 and a partner in [-1,3] the column's
    // effective coefficient runs from -2 to 6, so it counts as both positive and negative; a
    // partner fixed at 0 adds to neither.
    auto count = [&](int col, int partner, double c) {
      if (v.sense == '=') {
        ++out->col_eq[col];
        return;
      }
      double hi = sign * c, lo = hi;
      if (partner >= 0) {
        const double p1 = sign * c * lb[partner], p2 = sign * c * ub[partner];
        lo = std::min(p1, p2);
        hi = std::max(p1, p2);
      }
      if (hi > 0) ++out->col_pos[col];
      if (lo < 0) ++out->col_neg[col];
    };
    for (int k = 0; k < v.nquad; ++k) {
      const int i = v.qi[k], j = v.qj[k];
      if (i == j) {
        count(i, -1, v.qv[k]);
      } else {
        count(i, j, v.qv[k]);
        count(j, i, v.qv[k]);
      }
    }
    *work += 3.0 * v.nquad;
  }
  return 0;
}

namespace {

// The column parts (tree_detect_columns) back to not computed.
void free_column_parts(SolverEnv* env, SetupStructure* t) {
  // The pointers go back to NULL and the counts to 0 because the structure may live on after a
  // failed column detection, and a later call then starts afresh.
  for (void** p : {reinterpret_cast<void**>(&t->eq_start), reinterpret_cast<void**>(&t->eq_rows),
                   reinterpret_cast<void**>(&t->col_eq), reinterpret_cast<void**>(&t->col_pos),
                   reinterpret_cast<void**>(&t->col_neg), reinterpret_cast<void**>(&t->col_pos_cover),
                   reinterpret_cast<void**>(&t->col_neg_cover), reinterpret_cast<void**>(&t->set_start),
                   reinterpret_cast<void**>(&t->set_members), reinterpret_cast<void**>(&t->sos_candidate),
                   reinterpret_cast<void**>(&t->defined_cols), reinterpret_cast<void**>(&t->defined_rows)}) {
    malloc_free(env, *p);
    *p = nullptr;
  }
  t->set_count = 0;
  t->defined_count = 0;
}

}  // namespace

// Also used on a half-built structure, so the mutex is destroyed only if it was created.
void tree_free_structure(SolverEnv* env, SetupStructure** slot) {
  if (!slot || !*slot) return;
  SetupStructure* t = *slot;
  free_column_parts(env, t);
  for (void* p : {static_cast<void*>(t->row_class), static_cast<void*>(t->row_amin), static_cast<void*>(t->row_amax),
                  static_cast<void*>(t->q_flag)})
    malloc_free(env, p);
  if (t->mutex) mutex_destroy(env, t->mutex);
  malloc_free(env, t);
  *slot = nullptr;
}

// Builds a fresh structure and swaps it in only when every step succeeded; on failure the state
// keeps the one it had. The column parts are left to tree_detect_columns, which computes them on
// first demand.
int tree_detect_structure(MipState* s, double* work) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  // The zeroed memory matters: it makes the parts not yet computed NULL, the counts 0 and
  // columns_ready 0.
  auto* t = static_cast<SetupStructure*>(malloc_calloc(env, 1, sizeof(SetupStructure)));
  if (!t) return 10001;
  // The detection leaves the model's row copy as it found it.
  RowCopyGuard built;
  // The guard gets the model only when there was no row copy before, so a copy that already
  // existed is kept.
  if (d->NumConstrs > 0 && !d->RowStart) built.model = s->model;
  DetectRows rows{};
  int rc = mutex_create(env, &t->mutex);
  if (rc == 0) rc = tree_detect_rows(s->model, &rows);
  if (rc == 0) {
    d = s->model->Data;
    rc = tree_detect_row_classes(env, d, &rows, s->col_types, tree_local_lower_bounds(s), tree_local_upper_bounds(s),
                                 t, work);
  }
  if (rc == 0) rc = tree_detect_quadratic_flags(env, d, t, work);
  if (rc != 0) {
    tree_free_structure(env, &t);
    return rc;
  }
  // The old structure is freed here, so pointers obtained from it earlier end with this call.
  tree_free_structure(env, &s->structure);
  s->structure = t;
  return 0;
}

namespace {

// A row copy built for one caller alone.
struct RowsOfOwn {
  // A DetectRows filled from these buffers only points into them, so this object must outlive it.
  EnvBuffer<std::int64_t> start, end;
  EnvBuffer<int> ind;
  EnvBuffer<double> val;
};

// The model's rows for a caller that may run beside the search's workers: the model's
// own copy when it has one, else a private one (the shared model is not changed).
int rows_without_model_change(SolverEnv* env, const ModelData* d, RowsOfOwn* own, DetectRows* out) {
  *out = DetectRows{};
  const int n = d->NumVars, m = d->NumConstrs;
  out->m = m;
  if (m <= 0 || d->RowStart) {
    out->start = d->RowStart;
    out->end = d->RowEnd;
    out->ind = d->RowColIndex;
    out->val = d->RowValue;
    return 0;
  }
  std::int64_t nz = 0;
  for (int j = 0; j < n; ++j) nz += d->ColLen[j];
  const auto zm = static_cast<std::size_t>(m), znz = static_cast<std::size_t>(nz);
  if (!own->start.alloc_zeroed(env, zm + 1) || !own->end.alloc_zeroed(env, zm + 1) ||
      !own->ind.alloc_zeroed(env, znz + 1) || !own->val.alloc_zeroed(env, znz + 1))
    return 10001;
  // Row lengths are counted one place to the right, so the running sum turns them into starts:
  // rows of 2 and 3 entries give 0, 2, 5.
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) ++own->start[d->RowIndex[k] + 1];
  for (int i = 0; i < m; ++i) own->start[i + 1] += own->start[i];
  // end begins as each row's write position and moves with each entry, so after the fill it is the
  // row's true end.
  for (int i = 0; i < m; ++i) own->end[i] = own->start[i];
  // Columns in increasing order give each row its entries in increasing column order.
  for (int j = 0; j < n; ++j)
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const std::int64_t p = own->end[d->RowIndex[k]]++;
      own->ind[p] = j;
      own->val[p] = d->ColValue[k];
    }
  out->start = own->start.data();
  out->end = own->end.data();
  out->ind = own->ind.data();
  out->val = own->val.data();
  return 0;
}

}  // namespace

// Computes the column parts once per structure, for callers that may arrive on several threads.
// The first takes the mutex and does the work, the others wait and find it done. Product signs
// depend on the bounds at that time and are not refreshed later. Without a structure it does
// nothing and returns 0.
int tree_detect_columns(MipState* s, double* work) {
  SetupStructure* t = s ? s->structure : nullptr;
  // The acquire load pairs with the release store below: a thread that reads 1 here also sees the
  // finished arrays and needs no lock.
  if (!t || std::atomic_ref<int>(t->columns_ready).load(std::memory_order_acquire)) return 0;
  SolverEnv* env = s->model->Env;
  double own_work = 0.0;
  if (!work) work = &own_work;
  mutex_lock(t->mutex);
  int rc = 0;
  // Tested again under the mutex, since another thread may have finished while this one waited.
  if (!t->columns_ready) {
    const ModelData* d = s->model->Data;
    DetectRows rows{};
    RowsOfOwn own;
    rc = rows_without_model_change(env, d, &own, &rows);
    if (rc == 0)
      rc = tree_detect_column_counts(env, d, tree_local_lower_bounds(s), tree_local_upper_bounds(s), t, work);
    // Above two billion nonzeros the branch sets are skipped without an error, and the column
    // parts still count as ready.
    if (rc == 0 && d->NumNZs <= 2000000000LL) rc = tree_detect_branch_sets(env, d, &rows, s->col_types, t, work);
    if (rc == 0) rc = tree_detect_defined_columns(env, d, &rows, s->col_types, t, work);
    // After a failure columns_ready stays 0, so the next call tries again from empty parts.
    if (rc != 0) free_column_parts(env, t);
    else std::atomic_ref<int>(t->columns_ready).store(1, std::memory_order_release);
  }
  mutex_unlock(t->mutex);
  return rc;
}

int tree_has_special_rows(const MipState* s) {
  if (!s || !s->structure) return 0;
  // Relies on the order of the counters: every one from kRowsPartitioning to kRowsBinary is
  // included, so a counter inserted between them changes the answer.
  for (int c = kRowsPartitioning; c <= kRowsBinary; ++c)
    if (s->structure->class_count[c] > 0) return 1;
  return 0;
}

// Gives 0 for an unknown row or before detection, the same value an empty row has.
int tree_row_class(const MipState* s, int i) {
  const SetupStructure* t = s ? s->structure : nullptr;
  return t && t->row_class && i >= 0 && i < t->row_count ? t->row_class[i] : 0;
}

const int* tree_quad_flags(const MipState* s) {
  if (!s || !s->structure || !s->model) return nullptr;
  const ModelData* d = s->model->Data;
  // The flags are handed out only while the number of quadratic rows equals the number at
  // detection; otherwise, and in a model with none, the result is NULL.
  return s->structure->q_count == d->NumQConstrs + d->NumBilinear ? s->structure->q_flag : nullptr;
}

// Carries the parent's active cuts from both pools into the columns of the presolved state s and
// adds them as global cuts. Does nothing without a presolve record, a parent or a cut pool in s.
// On an error the cuts added so far remain.
int tree_detect_crush_parent_cuts(MipState* s, MipState* parent, double* work) {
  PresolveState* st = s->presolve;
  if (!st || !parent || !s->cuts) return 0;
  SolverEnv* env = s->model->Env;
  for (const CutPool* pool : {parent->cuts, parent->cuts2}) {
    if (!pool) continue;
    for (int k = 0; k < pool->active.count; ++k) {
      const CutRecord* c = pool->active.records[k];
      if (!c || c->type == kCutTypeLazy || c->type == kCutTypeQuadPoint) continue;
      *work += 3.0 * c->len;
      CutRecord* crushed = nullptr;
      const int rc = cutset_crush_cut(s, st, c, &crushed, 1);
      // 20000 means that this cut gave no crushed form; it is left out and the loop goes on.
      if (rc == 20000) continue;
      if (rc != 0) return rc;
      const int arc = cutset_add_global_cut(s, crushed->len, crushed->ind, crushed->val, crushed->sense, c->type,
                                            c->level, c->lazy_level, crushed->rhs, nullptr, work);
      // The crushed cut belongs to this loop and is freed before the add's result is looked at, so
      // an error does not leak it.
      cutset_free_cut(env, &crushed);
      if (arc != 0) return arc;
    }
  }
  return 0;
}
