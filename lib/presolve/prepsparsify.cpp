// Sparsify. Phases: in the automatic mode an admission test and a trial of the whole
// procedure on a private copy of the matrix; then slack columns for long inequality
// rows (slack mode), the pivot loop over long equality rows, and the removal of the
// slacks that served no pivot.
//
// Per pivot, one sweep over its columns gathers for every other row the multiplier
// that cancels the most of its entries (candidate and count), and a second sweep
// applies the accepted ones. A row is changed when the estimated net saving reaches
// -t(L) for a pivot of L entries.
#include "presolve/prepsparsify.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "presolve/lpprep.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kOutOfMemory = 10001;
// Only rows longer than this are pivots (and get slacks).
constexpr int kMinPivotLen = 9;
// Multipliers of this magnitude or more are never applied.
constexpr double kMaxMultiplier = 1e4;
// Two multipliers within this are the same; entries below it cancel.
constexpr double kSameMultiplier = 1e-10;
constexpr double kCancelled = 1e-10;
// Pivots with a coefficient below this are not used.
constexpr double kMinPivotCoef = 1e-13;
// Progress report and limit check period (work units).
constexpr double kCheckPeriod = 1e7;
// Share of the presolve's work budget the main phase may spend.
constexpr double kBudgetShare = 0.2;
// Slack mode below this many nonzeros even in the automatic mode.
constexpr std::int64_t kSlackModeNnz = 10000000;

// Required net saving of a pivot of L entries, as t(L) <= 0.
int threshold(int L) { return L < 20 ? -10 : -(L / 2); }

// Per-row multiplier gathering of one pivot.
struct Candidates {
  double* mult;   // per row
  int* count;     // per row, 0 between pivots
  int* touched;   // rows met, in first-met order
  unsigned char* met;
  int ntouched = 0;
  void first(int k, double m, int c) {
    met[k] = 1;
    mult[k] = m;
    count[k] = c;
    touched[ntouched++] = k;
  }
  void clear() {
    for (int t = 0; t < ntouched; ++t) met[touched[t]] = 0, count[touched[t]] = 0, mult[touched[t]] = 0;
    ntouched = 0;
  }
};

// The private matrix copy of the trial: nodes from one pool, rows laid out one after
// the other.
struct TrialMatrix {
  EnvVector<MatrixNode> pool;
  EnvVector<MatrixNode*> row_head, col_head;
  EnvVector<int> row_len;
  EnvVector<char> sense;
  std::size_t used = 0;
  explicit TrialMatrix(SolverEnv* env)
      : pool(EnvAllocator<MatrixNode>(env)),
        row_head(EnvAllocator<MatrixNode*>(env)),
        col_head(EnvAllocator<MatrixNode*>(env)),
        row_len(EnvAllocator<int>(env)),
        sense(EnvAllocator<char>(env)) {}
  MatrixNode* take(int row, int col, double v) {
    if (used == pool.size()) return nullptr;
    MatrixNode* n = &pool[used++];
    *n = {v, row, col, row_head[row], col_head[col]};
    row_head[row] = n;
    col_head[col] = n;
    ++row_len[row];
    return n;
  }
};

struct Sparsifier {
  PresolveWork* w;
  SolverEnv* env;
  WorkMeter* meter;
  double since_check = 0;  // work units since the last periodic check
  double spent = 0;        // work (weighted) spent in the main phase
  bool stop = false;       // the pass must end now (code or negative round limit)
  int code = 0;

  const double* base() const { return w->work_counter ? &w->work_counter->work : nullptr; }
  bool meter_done() const { return meter && base() && meter_limit_reached(meter, base()); }
  void charge(double units) {
    prepwork_add_work(w, units);
    since_check += units;
    spent += units * w->work_weight;
  }
  // The periodic progress report and limit check; true when the pass must end.
  bool periodic() {
    if (since_check < kCheckPeriod) return false;
    since_check = 0;
    if (int rc = preputil_progress_log(env, w); rc != 0) return code = rc, stop = true;
    if (int rc = preputil_check_limits(env, w); rc != 0) return code = rc, stop = true;
    if (w->pass_limit < 0) return stop = true;
    return false;
  }
};

// Runs the trial; *removed the entries it cancelled net, -1 when the pool ran out.
int run_trial(Sparsifier& sp, std::int64_t nz, std::int64_t* removed) try {
  PresolveWork* w = sp.w;
  SolverEnv* env = sp.env;
  *removed = 0;
  TrialMatrix t(env);
  t.pool.resize(static_cast<std::size_t>(1.3 * static_cast<double>(nz)));
  t.row_head.assign(w->num_rows, nullptr);
  t.col_head.assign(w->num_cols, nullptr);
  t.row_len.assign(w->num_rows, 0);
  t.sense.assign(w->sense, w->sense + w->num_rows);
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] <= 0) continue;
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
      if (n->col >= 0 && w->row_len[n->row] > 0 && !t.take(n->row, j, n->value)) return *removed = -1, 0;
  }
  EnvVector<double> mult(w->num_rows, 0.0, EnvAllocator<double>(env)), scatter(w->num_cols, 0.0, EnvAllocator<double>(env));
  EnvVector<int> count(w->num_rows, 0, EnvAllocator<int>(env)), touched(w->num_rows, 0, EnvAllocator<int>(env));
  EnvVector<unsigned char> met(w->num_rows, 0, EnvAllocator<unsigned char>(env)), in_pivot(w->num_cols, 0, EnvAllocator<unsigned char>(env));
  Candidates cand{mult.data(), count.data(), touched.data(), met.data()};
  for (int p = 0; p < w->num_rows; ++p) {
    if (t.row_len[p] <= kMinPivotLen) continue;
    if (sp.meter_done()) break;
    if (sp.periodic()) return 0;
    for (MatrixNode* pn = t.row_head[p]; pn; pn = pn->next_in_row) {
      if (pn->col < 0) continue;
      int clen = 0;
      for (MatrixNode* n = t.col_head[pn->col]; n; n = n->next_in_col) {
        if (n->col < 0) continue;
        ++clen;
        const int k = n->row;
        if (k == p) continue;
        const double m = -n->value / pn->value;
        if (!cand.met[k])
          cand.first(k, std::fabs(m) < kMaxMultiplier ? m : 0.0, 1);
        else if (std::fabs(m - mult[k]) < kSameMultiplier)
          ++count[k];
        else if (std::fabs(m) < std::fabs(mult[k]))
          mult[k] = m, count[k] = 1;
      }
      sp.charge(10.0 * clen);
    }
    const int L = t.row_len[p];
    const int s = t.sense[p] == '=' ? 0 : 1;
    for (int q = 0; q < cand.ntouched; ++q) {
      const int k = touched[q];
      if (mult[k] == 0 || threshold(L) < s + L - 2 * count[k]) continue;
      const double y = mult[k];
      sp.charge(5.0 * (L + t.row_len[k]));
      for (MatrixNode* pn = t.row_head[p]; pn; pn = pn->next_in_row)
        if (pn->col >= 0) scatter[pn->col] = pn->value, in_pivot[pn->col] = 1;
      for (MatrixNode* n = t.row_head[k]; n; n = n->next_in_row) {
        if (n->col < 0 || !in_pivot[n->col]) continue;
        in_pivot[n->col] = 0;
        n->value += y * scatter[n->col];
        if (std::fabs(n->value) < kCancelled) n->col = -1, --t.row_len[k];
      }
      bool full = false;
      for (MatrixNode* pn = t.row_head[p]; pn; pn = pn->next_in_row) {
        if (pn->col < 0) continue;
        if (in_pivot[pn->col] && !full && !t.take(k, pn->col, y * pn->value)) full = true;
        in_pivot[pn->col] = 0;
        scatter[pn->col] = 0;
      }
      if (full) return *removed = -1, 0;
    }
    cand.clear();
  }
  std::int64_t after = 0;
  for (int i = 0; i < w->num_rows; ++i) after += t.row_len[i];
  *removed = nz - after;
  return 0;
} catch (const std::bad_alloc&) {
  return kOutOfMemory;
}

// Automatic admission; true when the main phase may run.
bool admitted(Sparsifier& sp, int state1, int state2, std::int64_t nz, int* code) try {
  PresolveWork* w = sp.w;
  *code = 0;
  int r = 0, c = 0;
  for (int i = 0; i < w->num_rows; ++i) r += w->row_len[i] > 0;
  EnvVector<int> lens(EnvAllocator<int>(sp.env));
  bool all_binary = true;
  for (int j = 0; j < w->num_cols; ++j) {
    if (w->col_len[j] <= 0) continue;
    ++c;
    lens.push_back(w->col_len[j]);
    all_binary = all_binary && w->vtype && w->vtype[j] == 'B';
  }
  if (w->num_cols < 10 || w->num_rows < 10) return false;
  std::sort(lens.begin(), lens.end());
  const auto distinct = std::unique(lens.begin(), lens.end()) - lens.begin();
  if (distinct <= 9 || (state1 + state2 == 0 && !all_binary)) return false;
  if (nz < 40LL * r || nz < 40LL * c || r > 10LL * c) return false;
  if (state2 <= 2 && r > std::pow(10.0, state2) * 1e6) return false;
  if (1.5 * static_cast<double>(nz) > 2e9) return false;
  std::int64_t removed = 0;
  if (int rc = run_trial(sp, nz, &removed); rc != 0) return *code = rc, false;
  if (sp.stop) return *code = sp.code, false;
  if (removed < 0) return false;
  if (removed < 0.5 * static_cast<double>(nz)) return false;
  return !(state2 == 0 && removed < 0.8 * static_cast<double>(nz));
} catch (const std::bad_alloc&) {
  *code = kOutOfMemory;
  return false;
}

int main_phase(Sparsifier& sp) try {
  PresolveWork* w = sp.w;
  SolverEnv* env = sp.env;
  const double inf = param_dbl<param_row("QUOR_PAR_INFBOUND")>(env);
  if (sp.meter_done()) return 0;
  if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
  if (w->pass_limit < 0) return 0;
  std::int64_t nz_live = 0;
  for (int i = 0; i < w->num_rows; ++i) nz_live += std::max(0, w->row_len[i]);
  const bool slack_mode =
      param_int<param_row("PreSparsify")>(env) > 0 || w->num_cols > w->orig_cols || nz_live < kSlackModeNnz;
  const std::int64_t nz0 = slack_mode ? nz_live : 0;
  const int first_slack = w->num_cols;
  if (slack_mode) {
    int nslack = 0;
    for (int i = 0; i < w->num_rows; ++i) nslack += w->sense[i] == '<' && w->row_len[i] > kMinPivotLen;
    if (int rc = preputil_add_columns(env, w, nslack); rc != 0) return rc;
    int j = first_slack;
    for (int i = 0; i < w->num_rows && nslack > 0; ++i) {
      if (w->sense[i] != '<' || w->row_len[i] <= kMinPivotLen) continue;
      w->lb[j] = 0;
      w->ub[j] = inf;
      w->obj[j] = 0;
      if (w->vtype) w->vtype[j] = 'C';
      if (int rc = preputil_add_nonzero(env, w, i, j, nullptr, 1.0); rc != 0) return rc;
      w->sense[i] = '=';
      ++w->row_max_inf[i];
      ++j;
    }
  }

  EnvVector<double> mult(w->num_rows, 0.0, EnvAllocator<double>(env)), scatter(w->num_cols, 0.0, EnvAllocator<double>(env));
  EnvVector<int> count(w->num_rows, 0, EnvAllocator<int>(env)), touched(w->num_rows, 0, EnvAllocator<int>(env));
  EnvVector<unsigned char> met(w->num_rows, 0, EnvAllocator<unsigned char>(env)), in_pivot(w->num_cols, 0, EnvAllocator<unsigned char>(env));
  Candidates cand{mult.data(), count.data(), touched.data(), met.data()};
  const double budget = kBudgetShare * w->work_budget;
  for (int p = 0; p < w->num_rows; ++p) {
    if (w->row_len[p] <= kMinPivotLen || w->sense[p] != '=') continue;
    if (sp.meter_done()) break;
    if (sp.periodic()) return sp.code;  // before the slack clean-up, as the pass stops at once
    if (w->work_budget > 0 && sp.spent > budget) break;
    double amin = INFINITY;
    for (MatrixNode* pn = w->row_head[p]; pn; pn = pn->next_in_row)
      if (pn->col >= 0) amin = std::min(amin, std::fabs(pn->value));
    if (amin < kMinPivotCoef) continue;
    const double J = std::max(1e-10 / amin, 1e-6);  // multipliers this small are noise
    for (MatrixNode* pn = w->row_head[p]; pn; pn = pn->next_in_row) {
      if (pn->col < 0) continue;
      for (MatrixNode* n = w->col_head[pn->col]; n; n = n->next_in_col) {
        if (n->col < 0) continue;
        const int k = n->row;
        if (k == p) continue;
        const double m = -n->value / pn->value;
        const double am = std::fabs(m);
        if (!cand.met[k])
          cand.first(k, am > J && am < kMaxMultiplier ? m : 0.0, 1);
        else if (am <= J)
          mult[k] = 0, count[k] = 0;
        else if (std::fabs(m - mult[k]) < kSameMultiplier)
          ++count[k];
        else if (am < std::fabs(mult[k]))
          mult[k] = m, count[k] = 1;
      }
      sp.charge(10.0 * w->col_len[pn->col]);
    }
    const int L = w->row_len[p];
    for (int q = 0; q < cand.ntouched; ++q) {
      const int k = touched[q];
      if (mult[k] == 0 || threshold(L) < L - 2 * count[k]) continue;
      const double y = mult[k];
      sp.charge(5.0 * (L + w->row_len[k]));
      for (MatrixNode* pn = w->row_head[p]; pn; pn = pn->next_in_row)
        if (pn->col >= 0) scatter[pn->col] = pn->value, in_pivot[pn->col] = 1;
      for (MatrixNode* n = w->row_head[k]; n; n = n->next_in_row) {
        if (n->col < 0 || !in_pivot[n->col]) continue;
        in_pivot[n->col] = 0;
        n->value += y * scatter[n->col];
        if (std::fabs(n->value) < kCancelled) preputil_delete_entry(w, n);
      }
      for (MatrixNode* pn = w->row_head[p]; pn; pn = pn->next_in_row) {
        const int j = pn->col;
        if (j < 0) continue;
        if (in_pivot[j]) {
          in_pivot[j] = 0;
          if (int rc = preputil_add_nonzero(env, w, k, j, nullptr, y * pn->value); rc != 0) return rc;
        }
        scatter[j] = 0;
      }
      w->rhs[k] += y * w->rhs[p];
      lpprep_recompute_row_activities(w, env, 1, &k);
    }
    cand.clear();
  }

  // Slacks that no pivot used go again: their rows are inequalities once more.
  for (int j = first_slack; j < w->num_cols && slack_mode; ++j) {
    if (w->col_len[j] != 1) continue;
    MatrixNode* e = nullptr;
    for (MatrixNode* n = w->col_head[j]; n; n = n->next_in_col)
      if (n->col >= 0) e = n;
    if (!e || e->value != 1.0 || w->sense[e->row] != '=') continue;
    w->sense[e->row] = '<';
    --w->row_max_inf[e->row];
    preputil_delete_entry(w, e);
    w->col_len[j] = -1;
    ++w->removed_cols;
  }
  std::int64_t nz_after = 0;
  for (int i = 0; i < w->num_rows; ++i) nz_after += std::max(0, w->row_len[i]);
  if (nz_after < nz0) {
    const std::int64_t removed = nz0 - nz_after;
    log_printf(env, "Sparsify removed %d nonzeros (%.0f%%)\n", static_cast<int>(removed),
               100.0 * static_cast<double>(removed) / static_cast<double>(nz0));
  }
  return 0;
} catch (const std::bad_alloc&) {
  return kOutOfMemory;
}

}  // namespace

int prepsparsify_sparsify(PresolveWork* w, SolverEnv* env, WorkMeter* meter, int state1, int state2) {
  Sparsifier sp{w, env, meter};
  if (param_int<param_row("PreSparsify")>(env) < 0) {
    std::int64_t nz = 0;
    for (int i = 0; i < w->num_rows; ++i) nz += std::max(0, w->row_len[i]);
    int code = 0;
    if (!admitted(sp, state1, state2, nz, &code)) return code;
  }
  return main_phase(sp);
}
