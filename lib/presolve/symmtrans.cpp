// Orientation of binary columns. Steps: classify the columns, hash the rows with the
// coefficients of negative and undecided columns turned to a common sign, enter every
// eligible column in one table in the orientation its kind prefers, then complement the
// columns whose equivalent was met mirrored and split those that met themselves.
//
// The hashes use only unsigned arithmetic and clamp every double before converting it,
// so the same model gives the same orientation on every build.
#include "presolve/symmtrans.h"

#include <algorithm>
#include <cmath>

#include "model/utility.h"
#include "presolve/preplog.h"
#include "presolve/prepsubexpr_common.h"
#include "presolve/preputil.h"
#include "runtime/idxhash.h"
#include "runtime/malloc.h"

namespace {

constexpr int kOutOfMemory = 10001;
// The generator's multiplier and increment.
constexpr std::uint64_t kMul = 0x5851f42d4c957f2dULL;
constexpr std::uint64_t kInc = 0x14057b7ef767814fULL;
// Costs within this are equal for the table.
constexpr double kCostTol = 1e-10;
// Table entries at first, and the cap of its bucket count.
constexpr int kTableStart = 1024;
constexpr int kMaxBuckets = 2000000000;

// Passed to the table callbacks as their user pointer. They read costs and entries straight from
// the working model, so it must not change while the table is in use.
struct HashCtx {
  const PresolveWork* w;
  const std::int32_t* row_hash;
};

// A reference is a column with an orientation: j itself, or -1 - j for its mirror image 1 - x_j.
// Column 0 mirrored is -1 and column 3 mirrored is -4, so column 0 also has two distinct
// references.
int ref_col(int ref) { return ref >= 0 ? ref : -1 - ref; }
double ref_sign(int ref) { return ref >= 0 ? 1.0 : -1.0; }

int table_hash(void* usr, int ref) {
  const auto* c = static_cast<const HashCtx*>(usr);
  return static_cast<int>(symmtrans_column_hash(c->w, c->row_hash, ref));
}
int table_equal(void* usr, int stored, int probe) {
  return symmtrans_column_equal(static_cast<const HashCtx*>(usr)->w, stored, probe);
}

// 256 x rounded, saturated to 32 bits; NaN is 0.
std::int32_t scaled_code(double x) {
  // For example 0.5 gives 128 and -0.3 gives -77. NaN has to be caught before the range tests,
  // which it would pass through to an undefined conversion.
  const double v = std::floor(256.0 * x + 0.5);
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

// Calls f on the entries of column j whose col is not negative. The next pointer is read after f
// returns, so f must not relink the node; split() therefore walks the list itself.
template <class F>
void for_live(const PresolveWork* w, int j, F&& f) {
  for (const MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
    if (n->col >= 0) f(n);
}

}  // namespace

// Feeds both values through two multiply-add steps modulo 2^64, then keeps the high half, whose
// bits are better mixed, and scrambles it. Negative inputs are sign-extended first, so they wrap
// the same way everywhere.
std::uint32_t symmtrans_hash_pair(std::int32_t a, double x) {
  const auto k = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled_code(x)));
  std::uint64_t state = static_cast<std::uint64_t>(static_cast<std::int64_t>(a)) * kMul + kInc;
  state = (state + k) * kMul + kInc;
  std::uint32_t b = static_cast<std::uint32_t>(state >> 32);
  b ^= b >> 11;
  b ^= (b << 7) & 0x9d2c5680U;
  b ^= (b << 15) & 0xefc60000U;
  return b ^ (b >> 18);
}

// Hash of the column as seen in the orientation of ref: a mirrored reference negates cost and
// coefficients. The terms are added modulo 2^32, so the order of the entry list does not matter.
// With cost 0 and entries 1 and -1 in two rows of equal hash, both orientations hash alike.
std::uint32_t symmtrans_column_hash(const PresolveWork* w, const std::int32_t* row_hash, int ref) {
  const int j = ref_col(ref);
  const double s = ref_sign(ref);
  std::uint32_t h = symmtrans_hash_pair(0, s * w->obj[j]);
  for_live(w, j, [&](const MatrixNode* n) { h += symmtrans_hash_pair(row_hash[n->row], s * n->value); });
  return h;
}

// Returns 0 for equal and 1 for different. Only the length and the oriented cost are compared; the
// rows and coefficients enter through the hash alone.
int symmtrans_column_equal(const PresolveWork* w, int ref1, int ref2) {
  const int j1 = ref_col(ref1), j2 = ref_col(ref2);
  if (w->col_len[j1] != w->col_len[j2]) return 1;
  return std::fabs(ref_sign(ref1) * w->obj[j1] - ref_sign(ref2) * w->obj[j2]) <= kCostTol ? 0 : 1;
}

namespace {

// State of one orientation run: kind and code hold one entry per column, row_hash one per row. The
// initializer of tab uses env, so env must stay declared before it.
struct Orientation {
  SolverEnv* env;
  PresolveWork* w;
  EnvBuffer<signed char> kind;
  EnvBuffer<int> code;
  EnvBuffer<std::int32_t> row_hash;
  IdxHashOwner tab{env};

  // Kinds of all columns; false when none is eligible.
  bool classify() {
    bool any = false;
    for (int j = 0; j < w->num_cols; ++j) {
      kind[j] = kSymmTransIneligible;
      // Eligible are live binaries with bounds exactly [0, 1] and no column flag; both
      // complement() and split() rely on these bounds.
      if (!w->vtype || w->vtype[j] != 'B' || w->col_len[j] < 0 || w->lb[j] != 0.0 || w->ub[j] != 1.0 ||
          (w->col_flags && w->col_flags[j] != 0))
        continue;
      any = true;
      const double c = w->obj[j];
      // The sign of the cost decides first. At zero cost the majority of coefficient signs does:
      // 3, -1, 2 is positive, 3, -1 is undecided. An undecided column thus has zero cost, which is
      // why split() moves no objective.
      if (c > 0) kind[j] = kSymmTransPositive;
      else if (c < 0) kind[j] = kSymmTransNegative;
      else if (w->col_len[j] == 0) kind[j] = kSymmTransPositive;
      else {
        int pos = 0, neg = 0;
        for_live(w, j, [&](const MatrixNode* n) { (n->value > 0 ? pos : neg) += n->value != 0; });
        prepwork_add_work(w, 3.0 * w->col_len[j]);
        kind[j] = pos > neg ? kSymmTransPositive : pos < neg ? kSymmTransNegative : kSymmTransUndecided;
      }
    }
    prepwork_add_work(w, 4.0 * w->num_cols);
    return any;
  }

  // Hashes each row as if its negative columns were already complemented, so rows that differ only
  // by such flips agree. Needs the kinds from classify(); empty and removed rows keep hash 0.
  void hash_rows() {
    for (int i = 0; i < w->num_rows; ++i) {
      row_hash[i] = 0;
      if (w->row_len[i] <= 0) continue;
      double f = w->rhs[i];
      std::uint32_t sum = 0;
      for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row) {
        if (n->col < 0) continue;
        const int k = n->col, t = kind[k];
        const double a = n->value;
        double oriented = a, m = w->obj[k];
        // Substituting x = 1 - x' moves a to the right-hand side: 2x - 3y = 1 with y negative is
        // hashed as 2x + 3y' = 4.
        if (t == kSymmTransNegative) oriented = -a, f -= a, m = -w->obj[k];
        else if (t == kSymmTransUndecided && a < 0) oriented = -a, f -= a;
        const int type = w->vtype ? static_cast<unsigned char>(w->vtype[k]) : 'C';
        sum += symmtrans_hash_pair(w->col_len[k], oriented) + symmtrans_hash_pair(t + 4 * type, m);
      }
      sum += symmtrans_hash_pair(static_cast<unsigned char>(w->sense[i]), f);
      row_hash[i] = static_cast<std::int32_t>(sum);
      prepwork_add_work(w, 7.0 * w->row_len[i] + 2.0);
    }
  }

  // Looks ref up; inserts it when absent (kIdxHashMiss returned then).
  int find_or_insert(int ref, int* rc) {
    const int found = idxhash_find(tab.table, ref);
    if (found == kIdxHashMiss) *rc = idxhash_insert(env, tab.table, ref);
    return found;
  }

  // Sets code for each column from the first equivalent entry met. Positive columns look
  // themselves up as j, negative ones as -1 - j, undecided ones both ways if needed. The model
  // stays untouched here, because the table callbacks still read it.
  int table_pass() {
    for (int j = 0; j < w->num_cols; ++j) {
      code[j] = kSymmTransKeep;
      const int t = kind[j];
      if (t == kSymmTransIneligible) continue;
      int rc = 0, found;
      if (t == kSymmTransPositive) {
        found = find_or_insert(j, &rc);
        // The match was entered mirrored and keeps its orientation, so this column is flipped to
        // agree: after cost -3 was entered as its mirror, an equivalent column of cost 3 is
        // complemented.
        if (found != kIdxHashMiss && found < 0) code[j] = kSymmTransComplement;
      } else if (t == kSymmTransNegative) {
        found = find_or_insert(-1 - j, &rc);
        if (found != kIdxHashMiss && found >= 0) code[j] = kSymmTransComplement;
      } else {
        found = find_or_insert(j, &rc);
        // Must be tested before the second lookup, whose own insertion would overwrite a failure
        // code.
        if (rc != 0) return rc;
        if (found == kIdxHashMiss) {
          // When this misses too, both orientations of j are in the table and a later column can
          // match either one.
          const int mirror = find_or_insert(-1 - j, &rc);
          // The mirror hit the entry inserted just above, so the column is equivalent to its own
          // complement and no flip can tell the two apart.
          if (mirror == j) code[j] = kSymmTransSplit;
          else if (mirror != kIdxHashMiss && mirror >= 0) code[j] = kSymmTransComplement;
        } else {
          // A column matching one that will be split is split as well, whichever orientation was
          // found.
          const bool split = code[ref_col(found)] == kSymmTransSplit;
          if (found < 0) code[j] = split ? kSymmTransSplit : kSymmTransComplement;
          else if (split) code[j] = kSymmTransSplit;
        }
      }
      if (rc != 0) return rc;
    }
    prepwork_add_work(w, 10.0 * w->num_cols);
    return 0;
  }

  // Replaces x_j by 1 - x' in place. The record is pushed first, so a failed push leaves this
  // column unchanged.
  int complement(int j) {
    if (int rc = preputil_push_affine_column(env, w, j, 1.0, -1.0); rc != 0) return rc;
    // c x becomes c - c x', so the constant takes the old cost before its sign turns: cost 5 adds
    // 5 and leaves -5. The rows below follow the same order with their right-hand sides.
    w->obj_const += w->obj[j];
    w->obj[j] = -w->obj[j];
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col) {
      if (n->col < 0) continue;
      w->rhs[n->row] -= n->value;
      n->value = -n->value;
    }
    // The activity gaps of a [0, 1] column's rows are unchanged by x -> 1 - x'.
    prepwork_add_work(w, 5.0 * w->col_len[j]);
    return 0;
  }

  // Moves the negative entries of j to its complement column c (negated, rhs adjusted)
  // and ties both by row q: x_j + x_c = 1.
  int split(int j, int c, int q) {
    // link addresses the pointer that leads to the current node, so a node can be unlinked without
    // tracking its predecessor, even at the head.
    MatrixNode** link = &w->col_head[j];
    int moved = 0;
    while (MatrixNode* n = *link) {
      if (n->col >= 0 && n->value < 0) {
        *link = n->next_in_col;
        // With x_j = 1 - x_c, an entry -2 adds 2 to the right-hand side and becomes +2 on c. The
        // node stays in its row's list and only its column changes, so the row length holds.
        w->rhs[n->row] -= n->value;
        n->value = -n->value;
        n->col = c;
        n->next_in_col = w->col_head[c];
        w->col_head[c] = n;
        ++moved;
        continue;
      }
      link = &n->next_in_col;
    }
    prepwork_add_work(w, 6.0 * w->col_len[j]);
    w->col_len[j] -= moved;
    w->col_len[c] += moved;
    if (int rc = preputil_add_nonzero(env, w, q, j, nullptr, 1.0); rc != 0) return rc;
    return preputil_add_nonzero(env, w, q, c, nullptr, 1.0);
  }

  // Works in two phases: all decisions are made on the unchanged model, then the columns are
  // rewritten. An error during the second phase returns at once, with earlier columns already
  // rewritten.
  int run() {
    // The sizes before any growth; they also serve as the index of the first added column and row.
    const int n = w->num_cols, m = w->num_rows;
    if (!kind.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
        !code.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1))) ||
        !row_hash.alloc_zeroed(env, static_cast<std::size_t>(std::max(m, 1))))
      return kOutOfMemory;
    if (!classify()) return 0;
    hash_rows();
    HashCtx ctx{w, row_hash.data()};
    // About two buckets per column, at least 2; the cap keeps the following prime within int.
    const long buckets = std::min<long>(2L * n, kMaxBuckets);
    const unsigned nb = static_cast<unsigned>(utility_next_prime(static_cast<int>(std::max(buckets, 2L))));
    if (idxhash_create(env, &tab.table, std::min(n, kTableStart), nb, &ctx, table_hash, table_equal) != 0)
      return kOutOfMemory;
    if (int rc = table_pass(); rc != 0) return rc;
    // Splits are counted first so that the columns and rows are added in one call each.
    int splits = 0, changes = 0;
    for (int j = 0; j < n; ++j) {
      splits += code[j] == kSymmTransSplit;
      changes += code[j] != kSymmTransKeep;
    }
    if (changes == 0) return 0;
    if (splits > 0) {
      if (int rc = preputil_add_columns(env, w, splits); rc != 0) return rc;
      for (int t = 0; t < splits; ++t) {
        w->ub[n + t] = 1.0;
        w->vtype[n + t] = 'B';
      }
      w->num_binary += splits;
      if (int rc = preputil_add_rows(env, w, splits); rc != 0) return rc;
      for (int t = 0; t < splits; ++t) {
        w->sense[m + t] = '=';
        w->rhs[m + t] = 1.0;
        // x_j + x_c ranges over [0, 2]; less the right-hand side 1 this gives the gaps 1 and -1.
        w->row_max_act[m + t] = 1.0;
        w->row_min_act[m + t] = -1.0;
      }
      prepwork_add_work(w, 2.0 * splits + 4.0 * splits);
    }
    int t = 0;
    for (int j = 0; j < n; ++j) {
      int rc = 0;
      if (code[j] == kSymmTransComplement) rc = complement(j);
      else if (code[j] == kSymmTransSplit) rc = split(j, n + t, m + t), ++t;
      if (rc != 0) return rc;
    }
    prepwork_add_work(w, 3.0 * n);
    w->extra_count = splits;
    return 0;
  }
};

}  // namespace

// Models with quadratic terms are left alone, since complementing and splitting rewrite only
// linear coefficients, costs and right-hand sides.
int symmtrans_orient_binaries(SolverEnv* env, PresolveWork* w) {
  if (w->q_diag || w->has_quad_rows || w->num_quad_rows > 0) return 0;
  Orientation o{env, w, {}, {}, {}};
  return o.run();
}
