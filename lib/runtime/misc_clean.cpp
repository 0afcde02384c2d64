/*
 * Merges repeated indices of sparse data inside the caller's own arrays. Sorting first brings
 * equal indices together, then one pass sums each run and writes the survivors towards the front.
 * Triplets are grouped by row, and each row's slice goes through the vector routine. The exported
 * entry points use the same code with a zero tolerance.
 */
#include "runtime/misc_clean.h"

#include <cmath>

#include "quorix_c.h"
#include "runtime/sort.h"

void misc_clean_sparse_vector(int* len, int* ind, double* val, int* dropped, double tol) {
  int lost = 0;
  const int n = *len;
  if (n <= 0) {
    if (dropped) *dropped = 0;
    return;
  }
  sort_int_asc_dbl(n, ind, val);
  constexpr double kUlp = 0x1p-52;
  int w = 0;
  for (int k = 0; k < n;) {
    const int j = ind[k];
    double sum = val[k];
    double big = std::fabs(val[k]);
    for (++k; k < n && ind[k] == j; ++k) {
      big = std::fmax(big, std::fabs(val[k]));
      sum += val[k];
      // Partial sums count too, since they also bring rounding error. With tol 1e-20, the values 1
      // and -1+2^-53 sum to 2^-53, which is not above 1*2^-52, so the entry goes.
      big = std::fmax(big, std::fabs(sum));
    }
    // A NaN stays: it is the caller's fault, which the checks downstream must see.
    const bool keep = std::isnan(sum) ||
                      (std::fabs(sum) > tol && (tol <= 0.0 || std::fabs(sum) > big * kUlp));
    if (!keep) {
      ++lost;
      continue;
    }
    ind[w] = j;
    val[w] = sum;
    ++w;
  }
  *len = w;
  if (dropped) *dropped = lost;
}

void misc_clean_sparse_triplets(int* len, int* row, int* col, double* val, int* dropped,
                                double tol) {
  int lost = 0;
  const int n = *len;
  if (n <= 0) {
    if (dropped) *dropped = 0;
    return;
  }
  sort_int_asc_int_dbl(n, row, col, val);
  int w = 0;
  for (int k = 0; k < n;) {
    const int r = row[k];
    int e = k;
    while (e < n && row[e] == r) ++e;
    int run = e - k, gone = 0;
    // Sorts and merges columns inside this row's slice only, shortening run.
    misc_clean_sparse_vector(&run, col + k, val + k, &gone, tol);
    lost += gone;
    // w never exceeds k, so copying forward cannot overwrite an unread row.
    for (int q = 0; q < run; ++q) {
      row[w + q] = r;
      col[w + q] = col[k + q];
      val[w + q] = val[k + q];
    }
    w += run;
    k = e;
  }
  *len = w;
  if (dropped) *dropped = lost;
}

extern "C" {

QRX_EXPORT void QRXclean2(int* lenP, int* ind, double* val) {
  if (!lenP) return;
  misc_clean_sparse_vector(lenP, ind, val, nullptr, 0.0);
}

QRX_EXPORT void QRXclean3(int* lenP, int* ind0, int* ind1, double* val) {
  if (!lenP) return;
  misc_clean_sparse_triplets(lenP, ind0, ind1, val, nullptr, 0.0);
}

}  // extern "C"
