/*
 * Sizes and searches a name table, turns sparse columns into sparse rows, and measures or
 * evaluates a model's coefficients. The transposes share one scheme: a first pass counts the
 * entries of each row, running sums turn the counts into row starts, and a second pass places each
 * entry at its row's next free slot. That second pass visits the columns in increasing order,
 * which is what sorts a row's entries. A work counter is added to, not reset, so it can run over
 * several calls.
 */
#include "model/utility.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "model/modelparam.h"
#include "runtime/misc.h"

namespace {

// Trial division by 3, 5 and 7, then by pairs k - 1, k + 1 up to the root of v. A factor 2 is not
// tested, so v must be odd, as both of the caller's candidate forms are. For 121 the root is 11,
// and the pair at k = 12 finds the factor 11.
bool is_prime_6k(int v) {
  if (v % 3 == 0) return v == 3;
  if (v % 5 == 0) return v == 5;
  if (v % 7 == 0) return v == 7;
  const int r = static_cast<int>(std::sqrt(static_cast<double>(v)));
  for (int k = 6; k - 1 <= r; k += 6)
    if (v % (k - 1) == 0 || (k + 1 <= r && v % (k + 1) == 0)) return false;
  return true;
}

}  // namespace

int utility_next_prime(int n) {
  if (n < 0 || n > 1999999973) return 2000000011;
  if (n < 2) return n;
  if (n <= 3) return 3;
  // Candidates of the form 6k - 1 and 6k + 1 from 6 * ceil(n / 6) - 1 on.
  long k = (n + 5) / 6;
  // For n = 7, k starts at 2, whose candidates 11 and 13 would miss 7 itself. Stepping back to k =
  // 1 offers 5, refused as below n, and then 7.
  if (6 * k - 5 >= n && 6 * k - 5 > 3) --k;   // the 6k + 1 partner below the start
  for (;; ++k) {
    const long a = 6 * k - 1, b = 6 * k + 1;
    // Ends the search with a fixed value, which is not below n because larger n returned at the
    // top.
    if (a > 1999999972) return 1999999973;
    if (a >= n && is_prime_6k(static_cast<int>(a))) return static_cast<int>(a);
    if (b > 1999999972) return 1999999973;
    if (b >= n && is_prime_6k(static_cast<int>(b))) return static_cast<int>(b);
  }
}

int utility_hash_find_name(const char* name, char* const* names, const int* buckets,
                           const int* overflow, int size) {
  const int h = misc_string_hash(name, size);
  const int v = buckets[h];
  if (v >= 0) return std::strcmp(names[v], name) == 0 ? v : -1;
  if (v == -1) return -1;
  // With v = -5 the list's count is overflow[5] and its candidates start at overflow[6].
  const int k = -v;
  const int c = overflow[k];
  for (int i = 1; i <= c; ++i)
    if (std::strcmp(names[overflow[k + i]], name) == 0) return overflow[k + i];
  return -1;
}

void utility_transpose_csc32(int m, int n, const int* start, const int* len, const int* ind,
                             const double* val, int* out_start, int* work, int* out_ind,
                             double* out_val, double* work_count) {
  double w = 0;
  for (int i = 0; i < m; ++i) work[i] = 0;
  for (int j = 0; j < n; ++j) {
    for (int p = start[j]; p < start[j] + len[j]; ++p) ++work[ind[p]];
    w += 2.0 * len[j] + 3.0;
  }
  out_start[0] = 0;
  // work turns from counts into write positions, leaving out_start intact during the scatter: row
  // counts 2, 0, 1 give starts 0, 2, 2, 3.
  for (int i = 0; i < m; ++i) {
    out_start[i + 1] = out_start[i] + work[i];
    work[i] = out_start[i];
  }
  w += 2.0 * m;
  for (int j = 0; j < n; ++j) {
    for (int p = start[j]; p < start[j] + len[j]; ++p) {
      const int q = work[ind[p]]++;
      out_ind[q] = j;
      out_val[q] = val[p];
    }
    w += 5.0 * len[j] + 3.0;
  }
  if (work_count) *work_count += w;
}

void utility_transpose_csc64(int m, int n, const std::int64_t* start, const int* len,
                             const int* ind, const double* val, std::int64_t* out_start,
                             int* work, int* out_ind, double* out_val, std::int64_t offset,
                             double* work_count) {
  double w = 0;
  auto col_end = [&](int j) { return len ? start[j] + len[j] : start[j + 1]; };
  for (int i = 0; i < m; ++i) work[i] = 0;
  for (int j = 0; j < n; ++j) {
    for (std::int64_t p = start[j]; p < col_end(j); ++p)
      if (ind[p] < m) ++work[ind[p]];
    w += 2.0 * static_cast<double>(col_end(j) - start[j]) + 3.0;
  }
  // Running positions relative to the offset; kept in out_start while scattering.
  out_start[0] = offset;
  for (int i = 0; i < m; ++i) out_start[i + 1] = out_start[i] + work[i];
  w += 2.0 * m;
  for (int i = 0; i < m; ++i) work[i] = 0;
  for (int j = 0; j < n; ++j) {
    for (std::int64_t p = start[j]; p < col_end(j); ++p) {
      const int r = ind[p];
      if (r >= m) continue;
      // The offset shifts only the published starts, not the places written here. With offset 100
      // and out_start[r] = 103, the row's first entry goes to place 3.
      const std::int64_t q = out_start[r] - offset + work[r]++;
      out_ind[q] = j;
      if (out_val) out_val[q] = val[p];
      w += 3.0;
    }
    w += 3.0;
  }
  if (work_count) *work_count += w;
}

namespace {
template <class S>
void transpose_starts(int m, int n, const S* start, const int* ind, const void* val, S* work,
                      int* out_ind, void* out_val, double* work_count) {
  double w = 0;
  const auto* vin = static_cast<const std::uint64_t*>(val);
  auto* vout = static_cast<std::uint64_t*>(out_val);
  for (int i = 0; i <= m; ++i) work[i] = 0;
  for (int j = 0; j < n; ++j) {
    for (S p = start[j]; p < start[j + 1]; ++p) ++work[ind[p] + 1];
    w += 2.0 * static_cast<double>(start[j + 1] - start[j]) + 1.0;
  }
  for (int i = 0; i < m; ++i) work[i + 1] += work[i];
  // work[i] now is the next free place of row i; shifted back below.
  for (int j = 0; j < n; ++j) {
    for (S p = start[j]; p < start[j + 1]; ++p) {
      const S q = work[ind[p]]++;
      out_ind[q] = j;
      if (vout) vout[q] = vin[p];
    }
    w += 5.0 * static_cast<double>(start[j + 1] - start[j]) + 3.0;
  }
  // Each position has advanced to the start of the next row, so moving them all up by one restores
  // the starts; going downward keeps a value from being overwritten before it is read. Row counts
  // 2 and 1 give 0, 2, 3, then 2, 3, 3 after the scatter, then 0, 2, 3 again.
  for (int i = m; i > 0; --i) work[i] = work[i - 1];
  work[0] = 0;
  if (work_count) *work_count += w;
}
}  // namespace

void utility_transpose_starts32(int m, int n, const int* start, const int* ind, const void* val,
                                int* work, int* out_ind, void* out_val, double* work_count) {
  transpose_starts<int>(m, n, start, ind, val, work, out_ind, out_val, work_count);
}

void utility_transpose_starts64(int m, int n, const std::int64_t* start, const int* ind,
                                const void* val, std::int64_t* work, int* out_ind, void* out_val,
                                double* work_count) {
  transpose_starts<std::int64_t>(m, n, start, ind, val, work, out_ind, out_val, work_count);
}

void utility_coef_ranges(int n, const std::int64_t* start, const int* len, const double* val,
                         const double* obj, double* mat_max, double* mat_min, double* obj_max,
                         double* obj_min) {
  double amax = 0, amin = 1e100, omax = 0, omin = 1e100;
  for (int j = 0; j < n; ++j) {
    const double c = std::fabs(obj[j]);
    if (c > 0) {
      if (c > omax) omax = c;
      if (c < omin) omin = c;
    }
    for (std::int64_t p = start[j]; p < start[j] + len[j]; ++p) {
      const double a = std::fabs(val[p]);
      if (a > 0) {
        if (a > amax) amax = a;
        if (a < amin) amin = a;
      }
    }
  }
  *mat_max = amax;
  *mat_min = amin;
  *obj_max = omax;
  *obj_min = omin;
}

void model_swap_seed(SolverModel* model, std::uint64_t base, std::uint64_t* old) {
  if (old) *old = model->Seed;
  model->Seed = base + static_cast<std::uint64_t>(mparam_seed(model->Env));
}

double model_objective_value(const ModelData* data, const double* x) {
  double sum = 0;
  for (int j = 0; j < data->NumVars; ++j) sum = std::fma(data->Obj[j], x[j], sum);
  // ObjCon is added after the division because it is not scaled. A sum of 6 with ObjScale 2,
  // ObjCon 1 and ObjSense -1 gives -4.
  if (data->ColScale && data->ObjScale > 0) sum /= data->ObjScale;
  return data->ObjSense * (sum + data->ObjCon);
}

int solve_empty_callback(SolverModel*, void*, int, void*) { return 0; }
