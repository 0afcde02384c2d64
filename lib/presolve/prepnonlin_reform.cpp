// SOS sets rewritten as rows on new binary or integer columns.
//
// Each live set whose members have bounded values is planned with one of four
// formulations (big-M, incremental, logarithmic with Gray-coded binary digits,
// logarithmic with integer digits), the totals are held against the size limits, and the
// chosen sets are written, type-1 sets first, then removed. Sets left alone get their
// membership bits back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/prepmark.h"
#include "presolve/prepnonlin.h"
#include "presolve/preputil.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// The work runs in two passes: reformulate first plans each eligible set from its members' types
// and bounds and adds up the columns and rows needed, then grows the model once and lets Writer
// fill the new space through running column and row cursors. The counts from plan_columns and
// plan_rows therefore have to agree exactly with what the Writer methods create. Membership bits
// are cleared before planning and set again at the end, when rewritten sets already carry type 0.
// Helper error codes pass straight up, and a failed allocation becomes kOutOfMemory at the entry
// point.
constexpr int kOutOfMemory = 10001;
constexpr double kBoundTol = 1e-10;   // a bound beyond this from 0 gets a row
constexpr double kZeroSet = 1e-6;     // sets whose members all lie within this of 0 go
constexpr double kDefaultBigM = 1000;
constexpr std::int64_t kNoLimit = 2000000000;

enum Form { kSkip = -1, kBigM = 0, kIncremental = 1, kLogBinary = 2, kLogInteger = 3 };

struct Plan {
  int set;
  int type;
  int form;
  int n;
  int digits;         // L
  bool convexity;     // sum of the members = 1 is a row of the model
  int non_binary;     // members that are not 0-1 columns
  int nz_bounds;      // member bounds away from 0
  int nz_bounds_nb;   // the same over the non-binary members
};

// Smallest L with 2^L >= n, so that n members get distinct codes: 4 gives 2, 5 gives 3.
int digits_of(int n) {
  int l = 0;
  while ((std::int64_t{1} << l) < n) ++l;
  return l;
}

// An integer column with both bounds in {0, 1} counts too, including one fixed at 0 or 1. Such a
// member can serve as its own indicator in type1_big_m.
bool is_binary_member(const PresolveWork* w, int j) {
  if (w->vtype[j] == 'B') return true;
  auto zero_one = [](double v) { return v == 0.0 || v == 1.0; };
  return w->vtype[j] == 'I' && zero_one(w->lb[j]) && zero_one(w->ub[j]);
}

// Must match the new_binary and new_integer calls of the chosen writer, since storage is added
// from this total before anything is written. A type-2 set needs one binary per adjacent pair,
// hence n - 1.
std::int64_t plan_columns(const Plan& p, int form) {
  if (p.type == 1) {
    switch (form) {
      case kBigM: return p.non_binary;
      case kIncremental: return p.n;
      default: return p.digits;
    }
  }
  return form == kBigM || form == kIncremental ? p.n - 1 : p.digits;
}

// Must match the new_row calls of the writer. For example, a type-1 incremental set of 5 members
// with bounds [0, 10] takes 4 chain rows and 5 bound rows, one for each bound away from 0.
std::int64_t plan_rows(const Plan& p, int form) {
  if (p.type == 1) {
    switch (form) {
      case kBigM: return 1 + p.nz_bounds_nb;
      case kIncremental: return p.n - 1 + p.nz_bounds;
      case kLogBinary: return 2 * p.digits;
      default: return p.digits;
    }
  }
  switch (form) {
    case kBigM: return 1 + p.nz_bounds;
    case kIncremental: return p.n - 2 + p.nz_bounds;
    default: return 2 * p.digits;
  }
}

// A negative encoding means automatic. With a convexity row, nonnegative sets of 3 or 4 members
// become kLogBinary and 5 to 1025 kLogInteger; without one, 5 to 512 become kLogBinary. Smaller
// sets and sets with negative members use big-M. A requested logarithmic form whose conditions
// fail falls back to big-M only for two members.
int choose_type1(const Plan& p, bool nonneg, int encoding) {
  if (encoding < 0) {
    const int t = p.convexity ? 2 : 4, cap = p.convexity ? 1025 : 512;
    if (p.n <= t || !nonneg) return kBigM;
    if (p.n > cap) return kSkip;
    return p.n <= 2 * t || !p.convexity ? kLogBinary : kLogInteger;
  }
  if (encoding <= kIncremental) return encoding;
  const bool met = encoding == kLogBinary ? nonneg : nonneg && p.convexity;
  if (met) return encoding;
  return p.n == 2 ? kBigM : kSkip;
}

// The automatic choice here is provisional: reformulate replaces it by kIncremental when those
// rows fit the limit. The test on 2 * bound mirrors the factor 2 ub by which type2_log_binary
// scales members that have no convexity row.
int choose_type2(const Plan& p, bool nonneg, double big_m, double bound, int encoding) {
  if (encoding < 0) {
    if (p.convexity && nonneg && p.n > 4) {
      if (p.n > 1025) return kSkip;
      if (p.n > 8) return kLogInteger;
      return 2 * bound <= big_m ? kLogBinary : kIncremental;
    }
    return kIncremental;
  }
  if (encoding <= kIncremental) return encoding;
  if (encoding == kLogInteger) return nonneg && p.convexity ? kLogInteger : kSkip;
  return nonneg && 2 * bound <= big_m ? kLogBinary : kSkip;
}

// Fills the columns and rows reserved by reformulate. The cursors only move forward, so columns
// created in succession have consecutive indices, which the chain and pair formulations rely on.
struct Writer {
  SolverEnv* env;
  PresolveWork* w;
  int next_col, next_row;
  const int* gray = nullptr;  // gray[b * width + j]
  const int* flips = nullptr;
  int width = 0;
  double work = 0;

  int new_binary() {
    const int j = next_col++;
    w->ub[j] = 1.0;
    w->vtype[j] = 'B';
    ++w->num_binary;
    ++w->num_integer;  // counts every integral column, binaries too
    return j;
  }
  int new_integer(double ub) {
    const int j = next_col++;
    w->ub[j] = ub;
    w->vtype[j] = 'I';
    ++w->num_integer;
    return j;
  }
  int new_row(double rhs, char sense = '<') {
    const int r = next_row++;
    w->rhs[r] = rhs;
    w->sense[r] = sense;
    return r;
  }
  int add(int row, int col, double value) { return preputil_add_nonzero(env, w, row, col, nullptr, value); }
  int g(int b, int j) const { return gray[b * width + j]; }
  int f(int b, int j) const { return flips[b * width + j]; }

  // x - u y_a + u y_b <= 0 and -x + l y_a - l y_b <= 0 with either binary optional (-1); an
  // absent y_a contributes its 1 to the right-hand side. sign_b is +1 for the incremental
  // chains and -1 for the big-M pairs of type 2.
  int bound_rows(int x, int ya, int yb, double sign_a, double sign_b) {
    const double lb = w->lb[x], ub = w->ub[x];
    for (int side = 0; side < 2; ++side) {
      // For x in [-3, 5] with only y_a present, the two passes give x - 5 y_a <= 0 and -x - 3 y_a
      // <= 0, so y_a = 0 forces x to 0 and y_a = 1 leaves its bounds unchanged.
      const double v = side == 0 ? ub : lb, s = side == 0 ? 1.0 : -1.0;
      // With this bound at 0 the column bound already says what the row would. Planning counts
      // nz_bounds with the same tolerance, so both must change together.
      if (std::fabs(v) <= kBoundTol) continue;
      // s x - s v (sign_a y_a + sign_b y_b) <= 0, y_a absent: y_a = 1.
      const int r = new_row(ya < 0 ? s * v * sign_a : 0.0);
      if (int rc = add(r, x, s); rc != 0) return rc;
      if (ya >= 0)
        if (int rc = add(r, ya, -s * v * sign_a); rc != 0) return rc;
      if (yb >= 0)
        if (int rc = add(r, yb, -s * v * sign_b); rc != 0) return rc;
    }
    return 0;
  }

  int type1_big_m(const int* x, int n) {
    // The row allows at most one indicator to be 1. Binary members enter it directly and keep ind
    // at -1, so they get neither a new column nor bound rows.
    const int card = new_row(1.0);
    EnvVector<int> ind{EnvAllocator<int>(env)};
    ind.assign(n, -1);
    for (int t = 0; t < n; ++t) {
      work += 4;
      const int col = is_binary_member(w, x[t]) ? x[t] : (ind[t] = new_binary());
      if (int rc = add(card, col, 1.0); rc != 0) return rc;
    }
    for (int t = 0; t < n; ++t)
      if (ind[t] >= 0)
        if (int rc = bound_rows(x[t], ind[t], -1, 1.0, 0.0); rc != 0) return rc;
    return 0;
  }

  // y_0 >= y_1 >= ...; member t may be nonzero only where the chain drops at t (type 1)
  // or at t - 1 or t (type 2).
  int incremental(const int* x, int n, int type) {
    // Type 1 has one binary per member, so a chain of all ones is the state with every member at
    // 0. Type 2 has one per adjacent pair.
    const int ny = type == 1 ? n : n - 1, first = next_col;
    for (int k = 0; k < ny; ++k) new_binary();
    for (int k = 0; k + 1 < ny; ++k) {
      const int r = new_row(0.0);
      if (int rc = add(r, first + k + 1, 1.0); rc != 0) return rc;
      if (int rc = add(r, first + k, -1.0); rc != 0) return rc;
    }
    for (int t = 0; t < n; ++t) {
      work += 3;
      // The allowance of member t is y_(t-type) - y_t, with 1 before the chain and 0 after it. For
      // type 2 with n = 4 and y = (1, 0, 0), the allowances are 0, 1, 1, 0, so only members 1 and
      // 2 may be nonzero.
      const int a = t - type, b = t < ny ? t : -1;
      if (int rc = bound_rows(x[t], a >= 0 ? first + a : -1, b >= 0 ? first + b : -1, 1.0, -1.0); rc != 0)
        return rc;
    }
    return 0;
  }

  int type2_big_m(const int* x, int n) {
    // Binary k stands for the pair of members k and k + 1. At most one pair is chosen, so at most
    // two adjacent members can be nonzero.
    const int first = next_col;
    for (int k = 0; k + 1 < n; ++k) new_binary();
    const int card = new_row(1.0);
    for (int k = 0; k + 1 < n; ++k)
      if (int rc = add(card, first + k, 1.0); rc != 0) return rc;
    for (int t = 0; t < n; ++t) {
      work += 3;
      const int a = t > 0 ? first + t - 1 : -1, b = t + 1 < n ? first + t : -1;
      // Both neighbours' binaries allow the member; bound_rows treats an absent y_a as 1,
      // so the first member passes its one binary as y_a.
      const int rc = a >= 0 ? bound_rows(x[t], a, b, 1.0, 1.0) : bound_rows(x[t], b, -1, 1.0, 0.0);
      if (rc != 0) return rc;
    }
    return 0;
  }

  int type1_log_binary(const int* x, int n, int digits) {
    // Each digit splits the members by their code bit: z = 0 forces those with bit 1 to 0 through
    // r1, and z = 1 forces those with bit 0 to 0 through r0. Two members differ in some bit, so
    // they cannot both be nonzero. This needs lower bounds of 0.
    for (int b = 0; b < digits; ++b) {
      work += 2;
      const int z = new_binary();
      const int r1 = new_row(0.0), r0 = new_row(1.0);
      if (int rc = add(r1, z, -1.0); rc != 0) return rc;
      if (int rc = add(r0, z, 1.0); rc != 0) return rc;
      for (int t = 0; t < n; ++t) {
        work += 5;
        const double ub = w->ub[x[t]];
        // The member is fixed at 0 and needs no entry; dividing by its bound would give a huge or
        // infinite coefficient.
        if (ub <= kBoundTol) continue;
        if (int rc = add(g(b, t) ? r1 : r0, x[t], 1.0 / ub); rc != 0) return rc;
      }
    }
    return 0;
  }

  int type1_log_integer(const int* x, int n, int digits) {
    // The row sets z = sum f(b, t) x_t. With the members summing to 1, a single member at 1 gives
    // the integer f(b, t), while x_0 = x_1 = 0.5 gives z = 0.5 for digit 0 and is cut off. f does
    // not decrease in t, so f(b, n - 1) bounds z.
    for (int b = 0; b < digits; ++b) {
      work += 2;
      const int z = new_integer(f(b, n - 1));
      const int r = new_row(0.0, '=');
      if (int rc = add(r, z, 1.0); rc != 0) return rc;
      for (int t = 0; t < n; ++t) {
        work += 2;
        if (f(b, t) != 0)
          if (int rc = add(r, x[t], -f(b, t)); rc != 0) return rc;
      }
    }
    return 0;
  }

  int type2_log_binary(const int* x, int n, int digits, bool convexity) {
    // Code k belongs to the pair k, k + 1, so member t is held by digit b only if codes t - 1 and
    // t agree there. Member 3 lies between codes 11 and 10: it is free of digit 0 and enters r1
    // for digit 1.
    for (int b = 0; b < digits; ++b) {
      work += 2;
      const int z = new_binary();
      const int r1 = new_row(0.0), r0 = new_row(1.0);
      if (int rc = add(r1, z, -1.0); rc != 0) return rc;
      if (int rc = add(r0, z, 1.0); rc != 0) return rc;
      for (int t = 0; t < n; ++t) {
        work += 2;
        const double ub = w->ub[x[t]];
        if (ub <= kBoundTol) continue;
        // Two neighbours may both sit at their upper bounds, so each may use only half of the
        // row's 1. With a convexity row their sum is at most 1 already.
        const double wt = convexity ? 1.0 : 1.0 / (2 * ub);
        const int prev = t > 0 ? g(b, t - 1) : 0;
        if (prev != g(b, t)) continue;  // bit b changes at t: the member is free of it
        if (int rc = add(prev ? r1 : r0, x[t], wt); rc != 0) return rc;
      }
    }
    return 0;
  }

  int type2_log_integer(const int* x, int n, int digits) {
    // The rows enclose z: sum f(b, t-1) x_t <= z <= sum f(b, t) x_t. For digit 0, x_1 = x_2 = 0.5
    // gives [0.5, 1] and admits z = 1, whereas x_0 = x_2 = 0.5 gives only 0.5 and is cut off.
    for (int b = 0; b < digits; ++b) {
      work += 2;
      const int z = new_integer(f(b, n - 1));
      const int lo = new_row(0.0), hi = new_row(0.0);
      if (int rc = add(lo, z, -1.0); rc != 0) return rc;
      if (int rc = add(hi, z, 1.0); rc != 0) return rc;
      for (int t = 0; t < n; ++t) {
        work += 4;
        if (t > 0 && f(b, t - 1) != 0)
          if (int rc = add(lo, x[t], f(b, t - 1)); rc != 0) return rc;
        if (f(b, t) != 0)
          if (int rc = add(hi, x[t], -f(b, t)); rc != 0) return rc;
      }
    }
    return 0;
  }

  int write(const Plan& p) {
    const int* x = &w->sos_member[w->sos_begin[p.set]];
    if (p.type == 1) {
      switch (p.form) {
        case kBigM: return type1_big_m(x, p.n);
        case kIncremental: return incremental(x, p.n, 1);
        case kLogBinary: return type1_log_binary(x, p.n, p.digits);
        default: return type1_log_integer(x, p.n, p.digits);
      }
    }
    switch (p.form) {
      case kBigM: return type2_big_m(x, p.n);
      case kIncremental: return incremental(x, p.n, 2);
      case kLogBinary: return type2_log_binary(x, p.n, p.digits, p.convexity);
      default: return type2_log_integer(x, p.n, p.digits);
    }
  }
};

int reformulate(SolverEnv* env, PresolveWork* w, int restart) {
  const double big1_par = param_dbl<param_row("PreSOS1BigM")>(env);
  const double big2_par = param_dbl<param_row("PreSOS2BigM")>(env);
  if (big1_par == 0 && big2_par == 0) return 0;
  if (!w->vtype || w->num_sos == 0) return 0;
  const double big1 = big1_par < 0 ? kDefaultBigM : big1_par, big2 = big2_par < 0 ? kDefaultBigM : big2_par;
  const int enc1 = param_int<param_row("PreSOS1Encoding")>(env), enc2 = param_int<param_row("PreSOS2Encoding")>(env);
  std::int64_t row_limit = kNoLimit;
  // In fully automatic mode type 2 may add 100 rows plus a tenth of the live ones: 2000 live rows
  // allow 300.
  if (big2_par < 0 && enc2 < 0) row_limit = static_cast<std::int64_t>(100 + 0.1 * (w->num_rows - w->removed_rows));

  double work = 0;
  preputil_clear_sos_members(w, 0, w->num_sos, nullptr);
  EnvVector<Plan> plans{EnvAllocator<Plan>(env)};
  for (int s = 0; s < w->num_sos; ++s) {
    const int type = w->sos_type[s];
    const int n = w->sos_end[s] - w->sos_begin[s];
    // Type 0 marks a set already removed, and a set with no more members than its type cannot be
    // violated.
    if (type <= 0 || n <= type) continue;
    const int* x = &w->sos_member[w->sos_begin[s]];
    Plan p{s, type, kSkip, n, digits_of(n), false, 0, 0, 0};
    double bound = 0;
    // Starting from n > 2 also keeps two-member sets out of the logarithmic forms.
    bool nonneg = n > 2, gone = false;
    for (int t = 0; t < n; ++t) {
      work += 3;
      const int j = x[t];
      gone = gone || w->col_len[j] < 0;
      bound = std::max({bound, std::fabs(w->lb[j]), std::fabs(w->ub[j])});
      if (w->ub[j] < -kBoundTol || std::fabs(w->lb[j]) > kBoundTol) nonneg = false;
      const int nz = (std::fabs(w->lb[j]) > kBoundTol) + (std::fabs(w->ub[j]) > kBoundTol);
      p.nz_bounds += nz;
      if (!is_binary_member(w, j)) {
        ++p.non_binary;
        p.nz_bounds_nb += nz;
      }
    }
    if (gone) continue;  // a member substituted away: the set is not ours to rewrite
    if (bound < kZeroSet) {
      w->sos_type[s] = 0;
      ++w->removed_sos;
      continue;
    }
    // A limit of 0 turns a type off here, because any set that gets this far has a bound of at
    // least kZeroSet.
    if (bound > (type == 1 ? big1 : big2)) continue;
    p.convexity = prepnonlin_has_convexity_row(w, n, x, &work) != 0;
    p.form = type == 1 ? choose_type1(p, nonneg, enc1) : choose_type2(p, nonneg, big2, bound, enc2);
    if (p.form != kSkip) plans.push_back(p);
  }

  // Size limits.
  std::int64_t rows1 = 0, rows2 = 0, incremental2 = 0;
  for (const Plan& p : plans) {
    if (p.type == 1) {
      rows1 += plan_rows(p, p.form);
    } else {
      incremental2 += plan_rows(p, kIncremental);
    }
  }
  if (rows1 > kNoLimit)
    for (Plan& p : plans)
      if (p.type == 1) p.form = kSkip;
  // Incremental wins whenever all type-2 plans fit in that form. Nine members with bounds [0, 1]
  // cost 7 + 9 = 16 rows this way against 8 for kLogInteger, so the logarithmic choices survive
  // only when space is short.
  if (enc2 < 0 && incremental2 <= row_limit)
    for (Plan& p : plans)
      if (p.type == 2) p.form = kIncremental;
  bool beyond_big_m = false;
  for (const Plan& p : plans)
    if (p.type == 2) {
      rows2 += plan_rows(p, p.form);
      beyond_big_m = beyond_big_m || p.form != kBigM;
    }
  // The limit is raised after the incremental test, so a restart admits more rows without changing
  // which form is preferred.
  if (restart && beyond_big_m && row_limit < kNoLimit) row_limit *= 50;
  if (rows2 > row_limit)
    for (Plan& p : plans)
      if (p.type == 2) p.form = kSkip;

  std::int64_t new_cols = 0, new_rows = 0;
  int max_digits = 0;
  bool need_gray = false, need_flips = false;
  for (const Plan& p : plans) {
    if (p.form == kSkip) continue;
    new_cols += plan_columns(p, p.form);
    new_rows += plan_rows(p, p.form);
    if (p.form == kLogBinary || p.form == kLogInteger) {
      max_digits = std::max(max_digits, p.digits);
      need_gray = need_gray || p.form == kLogBinary;
      need_flips = need_flips || p.form == kLogInteger;
    }
  }
  if (new_cols + new_rows == 0) {
    preputil_mark_sos_members(w, 0, w->num_sos, nullptr);
    prepwork_add_work(w, work);
    return 0;
  }
  if (new_cols > INT32_MAX - w->num_cols || new_rows > INT32_MAX - w->num_rows) return kOutOfMemory;

  // The cursors and first_row must take the old sizes, before the model grows.
  Writer wr{env, w, w->num_cols, w->num_rows};
  const int first_row = w->num_rows;
  if (int rc = preputil_add_columns(env, w, static_cast<int>(new_cols)); rc != 0) return rc;
  if (int rc = preputil_add_rows(env, w, static_cast<int>(new_rows)); rc != 0) return rc;

  EnvVector<int> gray{EnvAllocator<int>(env)}, flips{EnvAllocator<int>(env)};
  // Logarithmic forms require more than two members, hence at least 2 digits, so the tables exist
  // whenever their writers run. One width serves all plans because an entry depends only on b and
  // j.
  if (max_digits >= 2) {
    const int width = 1 << max_digits;
    wr.width = width;
    if (need_gray) {
      gray.resize(static_cast<std::size_t>(max_digits) * width);
      for (int b = 0; b < max_digits; ++b)
        for (int j = 0; j < width; ++j) gray[b * width + j] = ((j ^ (j >> 1)) >> b) & 1;
      work += static_cast<double>(width) * max_digits;
      wr.gray = gray.data();
    }
    if (need_flips) {
      // Entry (b, j) counts how often Gray bit b changes from code 0 to code j: for b = 0 the row
      // starts 0, 1, 1, 2, 2. Its parity is the Gray bit itself.
      flips.resize(static_cast<std::size_t>(max_digits) * width);
      for (int b = 0; b < max_digits; ++b)
        for (int j = 0; j < width; ++j) flips[b * width + j] = (j + (1 << b)) >> (b + 1);
      work += static_cast<double>(width) * max_digits;
      wr.flips = flips.data();
    }
  }

  for (int type = 1; type <= 2; ++type) {
    for (const Plan& p : plans) {
      if (p.type != type || p.form == kSkip) continue;
      if (int rc = wr.write(p); rc != 0) {
        prepwork_add_work(w, work + wr.work);
        return rc;
      }
      for (int k = w->sos_begin[p.set]; k < w->sos_end[p.set]; ++k)
        prepmark_mark_column(w->marks, w->sos_member[k]);
      w->sos_type[p.set] = 0;
      ++w->removed_sos;
    }
    work += 5;
  }
  // Writer adds entries to new rows only, so the activities of the older rows need no update.
  for (int r = first_row; r < w->num_rows; ++r) lpprep_recompute_row_activities(w, env, 1, &r);
  preputil_mark_sos_members(w, 0, w->num_sos, nullptr);
  prepwork_add_work(w, work + wr.work);
  return 0;
}

}  // namespace

int prepnonlin_has_convexity_row(PresolveWork* w, int n, const int* members, double* work) {
  // Shared scratch array that has to be all zero between uses; the loop at the end clears exactly
  // the entries set here.
  double* mark = w->dim.dbl_zero;
  double units = 3.0 * n;
  int best = members[0];
  for (int t = 0; t < n; ++t) {
    mark[members[t]] = 1.0;
    // Such a row contains every member, so scanning the shortest member column is enough.
    if (w->col_len[members[t]] < w->col_len[best]) best = members[t];
  }
  int found = 0;
  for (const MatrixNode* e = w->col_head[best]; e && !found; e = e->next_in_col) {
    units += 4;
    if (e->col < 0) continue;
    const int r = e->row;
    // A row of length n whose live entries are all members and all equal to the right-hand side is
    // a multiple of sum x = 1, such as 2x + 2y + 2z = 2. The right-hand side must be away from 0
    // for that division to hold.
    if (w->sense[r] != '=' || w->row_len[r] != n || std::fabs(w->rhs[r]) <= 1e-6) continue;
    found = 1;
    for (const MatrixNode* q = w->row_head[r]; q; q = q->next_in_row) {
      if (q->col < 0) continue;
      units += 2;
      if (mark[q->col] == 0.0 || q->value != w->rhs[r]) {
        found = 0;
        break;
      }
    }
  }
  for (int t = 0; t < n; ++t) mark[members[t]] = 0.0;
  units += n;
  if (work) *work += units;
  return found;
}

int prepnonlin_reformulate_sos(SolverEnv* env, PresolveWork* w, int restart) {
  try {
    return reformulate(env, w, restart);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}
