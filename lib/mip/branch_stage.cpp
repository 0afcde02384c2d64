// Staged candidate filters of the branching choice, the dual estimates they and the
// cut separators read, the SOS split estimates and row access (see branch.h).
//
// The filters run at three levels, loosest first: each stage keeps the candidates whose
// score reaches a share of the best (0.5, then 0.95 or the stage's own share, then all
// but equal), so a candidate must do well by every measure before the tight level
// decides by pseudocosts. Everything read is the node's own or fixed during a round
// (the pseudocost tables, the relaxation value ranges), so the choice repeats.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "mip/branch.h"
#include "mip/boundset.h"
#include "mip/context.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/pcostset.h"
#include "mip/reliab.h"
#include "mip/relsolve.h"
#include "mip/tree.h"
#include "model/attrget.h"
#include "model/model.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowSosRatio = param_row("QUOR_PAR_SOSBRRAT");
constexpr int kRowNodePre = param_row("QUOR_PAR_NODEPRE");

constexpr double kInf = 1e100;
constexpr double kScoreFloor = 1e-5;
constexpr double kRateStart = 1e-6;
// Rows with a larger slack do not bind a dual estimate.
constexpr double kLooseSlack = 1e-3;
// Smallest gap of a row's activity to its right-hand side in a dual-free estimate.
constexpr double kGapFloor = 1e-3;
constexpr double kSosFloor = 1e-5;
// Level thresholds (levels 0, 1, 2) of the pseudocost and dual stages, the implication
// stage and the range stage.
constexpr double kKeepScore[3] = {0.9999999999, 0.95 - 1e-8, 0.5 - 1e-8};
constexpr double kKeepImplied[3] = {0.9999999999, 0.7 - 1e-8, 0.5 - 1e-8};
constexpr double kKeepRange[3] = {0.9999999999, 0.8 - 1e-8, 0.5 - 1e-8};
// A wider global range than this counts as this in the range stage.
constexpr double kRangeCap = 1000.0;
constexpr double kBoundMargin = 1e-6;
constexpr double kEmptySlack = 1e-10;

double product(double d, double u) { return std::max(d, kScoreFloor) * std::max(u, kScoreFloor); }

// Row gaps over the node's bounds, per row of rel: [0, m) the price 1 / -g of raising
// the row's activity (g = min(min activity - rhs, -1e-3), rows taken as '<'), [m, 2m)
// the price 1 / g' of lowering an equation's (g' = max(max activity - rhs, 1e-3)).
// An unbounded activity prices 0.
int row_prices(const MipNode* node, SolverModel* rel, double** scratch, double* work) {
  if (*scratch) return 0;
  const ModelData* d = rel->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  SolverEnv* env = node->owner->model->Env;
  const std::size_t mm = static_cast<std::size_t>(m) + 1;
  EnvBuffer<double> lo, hi, rhs;
  EnvBuffer<int> lo_inf, hi_inf;
  if (!lo.alloc_zeroed(env, mm) || !hi.alloc_zeroed(env, mm) || !rhs.alloc_zeroed(env, mm) ||
      !lo_inf.alloc_zeroed(env, mm) || !hi_inf.alloc_zeroed(env, mm))
    return 10001;
  double* out = static_cast<double*>(malloc_calloc(env, 2 * mm, sizeof(double)));
  if (!out) return 10001;
  attrget_rhs(rel, 0, m, nullptr, rhs.data());
  const double* lb = node_lower_bounds(node);
  const double* ub = node_upper_bounds(node);
  const int nc = std::min(n, node->owner->model->Data->NumVars);
  double entries = 0;
  for (int j = 0; j < nc; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    entries += static_cast<double>(e - b);
    for (std::int64_t p = b; p < e; ++p) {
      const int i = d->RowIndex[p];
      const double a = d->Sense[i] == '>' ? -attrget_coef(d, j, p) : attrget_coef(d, j, p);
      const double l = lb[j], u = ub[j];
      const double low = a > 0 ? l : u, high = a > 0 ? u : l;
      if (std::fabs(low) >= kInf) ++lo_inf[static_cast<std::size_t>(i)];
      else lo[static_cast<std::size_t>(i)] += a * low;
      if (std::fabs(high) >= kInf) ++hi_inf[static_cast<std::size_t>(i)];
      else hi[static_cast<std::size_t>(i)] += a * high;
    }
  }
  for (int i = 0; i < m; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const double b = d->Sense[i] == '>' ? -rhs[k] : rhs[k];
    out[k] = lo_inf[k] > 0 ? 0.0 : 1.0 / -std::min(lo[k] - b, -kGapFloor);
    out[mm + k] = hi_inf[k] > 0 ? 0.0 : 1.0 / std::max(hi[k] - b, kGapFloor);
  }
  if (work) *work += 5.0 * entries;
  *scratch = out;
  return 0;
}

// Whether the node's result holds duals for the rows of rel.
bool has_duals(const MipNode* node, const SolverModel* rel) {
  const NodeLpResult* res = node->result;
  // The point is laid out over the model's columns: a relaxation with more columns
  // would misplace the slacks and duals.
  return res && res->solution && res->lp_status == kNodeLpOptimal && res->rows == rel->Data->NumConstrs &&
         rel->Data->NumVars == node->owner->model->Data->NumVars;
}

// The nonzero range [*first, *last] of SOS k's members at the node's values (-1 when
// empty) and the split position.
void sos_range(const MipState* s, const double* x, int k, double tol, int* first, int* last) {
  const ModelData* d = s->model->Data;
  *first = *last = -1;
  for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) {
    if (std::fabs(x[d->SOSMember[p]]) <= tol) continue;
    if (*first < 0) *first = p;
    *last = p;
  }
}

// Keeps the entries of ids[0..*count) whose score reaches share x best (order kept);
// scores move with them.
void keep_best(int* ids, double* score, int* count, double share) {
  double best = -kInf;
  for (int k = 0; k < *count; ++k) best = std::max(best, score[k]);
  const double t = best * share;
  int kept = 0;
  for (int k = 0; k < *count; ++k) {
    if (score[k] < t) continue;
    ids[kept] = ids[k];
    score[kept++] = score[k];
  }
  *count = kept;
}

// The working state of one staged filter.
struct Stage {
  MipNode* node;
  WorkerContext* worker;
  MipState* s;
  SolverModel* rel;
  const double* x;
  const PseudocostTable* t;
  const PseudocostTable* second;
  int* cols;
  int* ncols;
  int* sos;
  int* nsos;
  double* col_score;
  double* sos_score;
  double* scratch;
  double sos_ratio;
  double* work;
  double avg[2];
  bool reliability;  // reliability strong branching runs (the user's VarBranch 0)
};

// The pseudocost side estimates of column j. A side never observed takes the mean
// per-unit gain of the observed columns in its direction: left at the floor, such a
// column would never be branched on and never learn (strong branching, which would
// teach it, runs only where the user asks for it).
void pcost_sides(const Stage& g, int j, double* down, double* up) {
  *down = *up = 0.0;
  if (!g.t) return;
  const PseudocostTable* t = g.t;
  pcostset_estimate(g.worker, t, g.second, j, down, up, g.x[j]);
  if (pcostset_cache_valid(g.worker, t, j, g.x[j])) return;
  const double f = g.x[j] - std::floor(g.x[j]);
  double* side[2] = {down, up};
  const double dist[2] = {f, 1.0 - f};
  for (int d = 0; d < 2; ++d)
    if (t->count[d][j] == 0 && (!g.second || g.second->count[d][j] == 0)) *side[d] = g.avg[d] * dist[d];
}

// Mean per-unit gain of the observed columns in direction d (1 without any).
double mean_gain(const PseudocostTable* t, int d) {
  double sum = 0, count = 0;
  for (int j = 0; j < t->n; ++j)
    if (t->count[d][j] > 0) {
      sum += t->sum[d][j] / t->count[d][j];
      count += 1;
    }
  return count > 0 ? sum / count : 1.0;
}

// The dual-stage scores; SOS above the best column drop the columns.
int dual_scores(Stage& g, bool ignore, double* best_col) {
  *best_col = -kInf;
  for (int k = 0; k < *g.ncols; ++k) {
    const int j = g.cols[k];
    const double f = g.x[j] - std::floor(g.x[j]);
    double d = 0, u = 0;
    if (int rc = branch_dual_estimate(g.node, g.rel, ignore, j, &g.scratch, &d, &u, g.work, f, 1.0 - f); rc != 0)
      return rc;
    g.col_score[k] = product(d, u);
    *best_col = std::max(*best_col, g.col_score[k]);
  }
  for (int k = 0; k < *g.nsos; ++k) {
    double l = 0, r = 0;
    if (int rc = branch_sos_dual_estimates(g.node, g.rel, ignore, g.sos[k], &g.scratch, &l, &r, g.work); rc != 0)
      return rc;
    g.sos_score[k] = g.sos_ratio * product(l, r);
  }
  if (g.work) *g.work += 8.0 * *g.ncols + 2.0 * *g.nsos;
  return 0;
}

// Keeps columns and SOS reaching share x the best of both lists.
void keep_joint(Stage& g, double share) {
  double best = -kInf;
  for (int k = 0; k < *g.ncols; ++k) best = std::max(best, g.col_score[k]);
  for (int k = 0; k < *g.nsos; ++k) best = std::max(best, g.sos_score[k]);
  if (best <= -kInf) return;
  const double t = best * share;
  int kept = 0;
  for (int k = 0; k < *g.ncols; ++k)
    if (g.col_score[k] >= t) g.cols[kept++] = g.cols[k];
  *g.ncols = kept;
  kept = 0;
  for (int k = 0; k < *g.nsos; ++k)
    if (g.sos_score[k] >= t) g.sos[kept++] = g.sos[k];
  *g.nsos = kept;
  if (g.work) *g.work += 10.0 * (*g.ncols + *g.nsos);
}

// An SOS scoring above the best column by more than 1e-10 drops the columns.
void sos_over_columns(Stage& g, double best_col) {
  for (int k = 0; k < *g.nsos; ++k)
    if (g.sos_score[k] > best_col + 1e-10) {
      *g.ncols = 0;
      return;
    }
}

// The pseudocost stage of mode 0 at level L (the ordered groups' choice is made by the
// caller, before the staged choice).
int pcost_stage(Stage& g, int L) {
  double best_col = -kInf, max_down = 0.0, max_up = 0.0;
  for (int k = 0; k < *g.ncols; ++k) {
    double d = 0, u = 0;
    pcost_sides(g, g.cols[k], &d, &u);
    g.col_score[k] = product(d, u);
    best_col = std::max(best_col, g.col_score[k]);
    max_down = std::max(max_down, d);
    max_up = std::max(max_up, u);
  }
  for (int k = 0; k < *g.nsos; ++k) {
    double l = 0, r = 0;
    branch_sos_pcost_estimates(g.node, g.worker, g.sos[k], &l, &r, g.work);
    g.sos_score[k] = g.sos_ratio * product(l, r);
    max_down = std::max(max_down, l);
    max_up = std::max(max_up, r);
  }
  sos_over_columns(g, best_col);
  // Pseudocosts that are still thin (a low reliability count) decide only where they
  // clearly separate the sides: T is 1% of the gap to the cutoff. Only where reliability
  // strong branching runs: without it nothing else teaches the pseudocosts, and below
  // T the choice would fall to the most fractional column for good.
  double T = 0.0;
  if (g.t && g.reliability && reliab_working_count(tree_iteration_count(g.s->root), g.t) < 3) {
    T = 0.01 * (tree_cutoff_value(g.s) - g.node->lp_obj);
    if (T > 1e97) T = 0.001 * std::max(g.t->maximum, 0.0);
  }
  if (max_down > T && max_up > T) {
    keep_joint(g, kKeepScore[L]);
    return 0;
  }
  if (max_down <= T && max_up <= T) return 0;
  if (!g.rel) {
    keep_joint(g, kKeepScore[L]);
    return 0;
  }
  // Rescore by the geometric means of the dual and the pseudocost side estimates.
  for (int k = 0; k < *g.ncols; ++k) {
    const int j = g.cols[k];
    const double f = g.x[j] - std::floor(g.x[j]);
    double d = 0, u = 0, pd = 0, pu = 0;
    if (int rc = branch_dual_estimate(g.node, g.rel, 0, j, &g.scratch, &d, &u, g.work, f, 1.0 - f); rc != 0) return rc;
    pcost_sides(g, j, &pd, &pu);
    g.col_score[k] = std::sqrt(product(d, u) * product(pd, pu));
  }
  for (int k = 0; k < *g.nsos; ++k) {
    double l = 0, r = 0, dl = 0, dr = 0;
    branch_sos_pcost_estimates(g.node, g.worker, g.sos[k], &l, &r, g.work);
    if (int rc = branch_sos_dual_estimates(g.node, g.rel, 0, g.sos[k], &g.scratch, &dl, &dr, g.work); rc != 0) return rc;
    g.sos_score[k] = g.sos_ratio * std::sqrt(std::max(l, kScoreFloor) * std::max(dl, kScoreFloor)) *
                     std::sqrt(std::max(r, kScoreFloor) * std::max(dr, kScoreFloor));
  }
  if (g.work) *g.work += 9.0 * *g.ncols + 2.0 * *g.nsos;
  keep_joint(g, kKeepScore[L]);
  return 0;
}

// Whether the dual stage runs without the relaxation's duals: they say little when the
// model has no objective, when the incumbent is already one objective step above the
// root bound, or before an incumbent when the root's cuts never moved the bound.
bool duals_ignored(const MipState* s) {
  if (s->obj_step <= -kInf) return true;
  if (tree_pool_entry_count(s->root) > 0) {
    return s->obj_step > 0 && s->root_bound_after_cuts > -kInf &&
           tree_incumbent_objective(s->root) - (s->root_bound_after_cuts + s->obj_step) <= 1e-6;
  }
  const double first = s->root_lp_obj;
  if (first <= -kInf) return false;
  if (std::fabs(first) <= 1e-8 && std::fabs(tree_best_bound(s->root, 0)) <= 1e-8) return true;
  const double latest = s->root_bound_after_cuts > -kInf ? s->root_bound_after_cuts : first;
  return latest <= first + 1e-8;
}

void implication_stage(Stage& g, int L) {
  const GlobalDomain* dom = g.s->domain;
  const PseudocostTable* third = g.s->root->pcost[2];
  for (int k = 0; k < *g.ncols; ++k) {
    const int j = g.cols[k];
    const double v = g.x[j];
    double score = 0.0;
    const bool inside = !dom || (v >= dom->lb[j] - kBoundMargin && v <= dom->ub[j] + kBoundMargin);
    if (g.s->col_types[j] == 'B' && inside) {
      score = kInf;
      if (third && third->n > j && (third->count[0][j] > 0 || third->count[1][j] > 0)) {
        double d = 0, u = 0;
        pcostset_estimate(g.worker, third, nullptr, j, &d, &u, 0.5);
        score = product(d, u);
      }
    }
    g.col_score[k] = score;
  }
  for (int k = 0; k < *g.nsos; ++k) g.sos_score[k] = 0.0;
  if (g.work) *g.work += 3.0 * (*g.ncols + *g.nsos);
  keep_joint(g, kKeepImplied[L]);
}

// Columns whose relaxation values have ranged widely relative to their domain first.
void range_stage(Stage& g, int L) {
  const GlobalDomain* dom = g.s->domain;
  const double* mn = g.s->lp_min;
  const double* mx = g.s->lp_max;
  for (int k = 0; k < *g.ncols; ++k) {
    const int j = g.cols[k];
    double w = dom ? dom->ub[j] - dom->lb[j] : kRangeCap;
    w = std::clamp(w, 1.0, kRangeCap);
    double r = mn && mx ? mx[j] - mn[j] : 0.0;
    r = std::clamp(r, 0.0, kRangeCap);
    g.col_score[k] = r / w + 1.0;
  }
  // SOS constraints are not measured here and stay.
  if (g.work) *g.work += 3.0 * *g.ncols;
  keep_best(g.cols, g.col_score, g.ncols, kKeepRange[L]);
}

}  // namespace

int branch_dual_estimate(const MipNode* node, SolverModel* rel, int ignore_duals, int j, double** scratch,
                         double* down, double* up, double* work, double f, double g) {
  *down = *up = 0.0;
  const ModelData* d = rel->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (j < 0 || j >= n) return 0;
  const bool duals = !ignore_duals && has_duals(node, rel);
  double rate_down = kRateStart, rate_up = kRateStart;
  const double* sol = node->result ? node->result->solution : nullptr;
  const double* slack = duals ? sol + n : nullptr;
  const double* pi = duals ? sol + 2 * static_cast<std::size_t>(n) + static_cast<std::size_t>(m) : nullptr;
  if (duals) {
    double c = 0.0;
    attrget_obj(rel, j, 1, nullptr, &c);
    if (c > 0) rate_up += c;
    else rate_down += -c;
  } else if (int rc = row_prices(node, rel, scratch, work); rc != 0) {
    return rc;
  }
  const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
  double examined = 0;
  for (std::int64_t p = b; p < e; ++p) {
    const int i = d->RowIndex[p];
    ++examined;
    if (duals && std::fabs(slack[i]) > kLooseSlack) continue;
    // The row taken as '<': a '>' row negated.
    const bool flip = d->Sense[i] == '>';
    const double a = flip ? -attrget_coef(d, j, p) : attrget_coef(d, j, p);
    double price_up, price_down;
    if (duals) {
      // -Pi prices a unit rise of a '<' row's activity in the minimisation.
      const double y = flip ? -pi[i] : pi[i];
      price_up = std::max(y, kScoreFloor);
      price_down = d->Sense[i] == '=' ? std::max(-y, kScoreFloor) : 0.0;
    } else {
      price_up = (*scratch)[i];
      price_down = d->Sense[i] == '=' ? (*scratch)[static_cast<std::size_t>(m) + 1 + static_cast<std::size_t>(i)] : 0.0;
    }
    if (a > 0) {
      rate_up += price_up * a;
      rate_down += price_down * a;
    } else {
      rate_up += price_down * -a;
      rate_down += price_up * -a;
    }
  }
  if (work) *work += 5.0 * examined;
  *down = rate_down * f;
  *up = rate_up * g;
  return 0;
}

void branch_sos_pcost_estimates(const MipNode* node, const WorkerContext* worker, int k, double* left, double* right,
                                double* work) {
  *left = *right = 0.0;
  const MipState* s = node->owner;
  const double* x = node->result->solution;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const ModelData* d = s->model->Data;
  const PseudocostTable* t = context_pseudocosts(worker, s);
  int first = -1, last = -1;
  sos_range(s, x, k, tol, &first, &last);
  if (work) *work += 2.0 * (d->SOSStart[k + 1] - d->SOSStart[k]);
  if (first < 0) return;
  const int e = (first + last) / 2;
  const int right_from = d->SOSType[k] == 2 ? e + 1 : e;
  for (int p = first; p <= last; ++p) {
    const int j = d->SOSMember[p];
    if (std::fabs(x[j]) <= tol || (p >= e && p < right_from)) continue;
    double dn = 0, up = 0;
    if (t) pcostset_estimate(worker, t, nullptr, j, &dn, &up, 0.5);
    (p < e ? *left : *right) += std::fabs(x[j]) * dn + kSosFloor;
    if (work) *work += 5.0;
  }
}

int branch_sos_dual_estimates(const MipNode* node, SolverModel* rel, int ignore_duals, int k, double** scratch,
                              double* left, double* right, double* work) {
  *left = *right = 0.0;
  const MipState* s = node->owner;
  const double* x = node->result->solution;
  const double tol = param_dbl<kRowIntFeasTol>(s->model->Env);
  const ModelData* d = s->model->Data;
  int first = -1, last = -1;
  sos_range(s, x, k, tol, &first, &last);
  if (work) *work += 2.0 * (d->SOSStart[k + 1] - d->SOSStart[k]);
  if (first < 0) return 0;
  const int e = (first + last) / 2;
  const int right_from = d->SOSType[k] == 2 ? e + 1 : e;
  for (int p = first; p <= last; ++p) {
    const int j = d->SOSMember[p];
    if (std::fabs(x[j]) <= tol || (p >= e && p < right_from)) continue;
    double dn = 0, up = 0;
    if (int rc = branch_dual_estimate(node, rel, ignore_duals, j, scratch, &dn, &up, work, std::fabs(x[j]), x[j]);
        rc != 0)
      return rc;
    (p < e ? *left : *right) += dn + up + kSosFloor;
  }
  return 0;
}

int branch_get_row(MipState* s, int i, int* len, int* cols, double* vals, double* rhs, char* sense, int* type) {
  SolverModel* model = s->model;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const CutList* active = s->cuts ? &s->cuts->active : nullptr;
  if (i < 0 || i >= m + (active ? active->count : 0)) return 10006;
  if (i >= m) {
    const CutRecord* c = active->records[i - m];
    if (len) *len = c->len;
    for (int k = 0; k < c->len; ++k) {
      if (cols) cols[k] = c->ind[k];
      if (vals) vals[k] = c->val[k];
    }
    if (rhs) *rhs = c->rhs;
    if (sense) *sense = c->sense;
    if (type) *type = c->type;
    return 0;
  }
  // The model is stored by columns: the row is gathered from them.
  int count = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], e = b + d->ColLen[j];
    for (std::int64_t p = b; p < e; ++p) {
      if (d->RowIndex[p] != i) continue;
      if (cols) cols[count] = j;
      if (vals) vals[count] = attrget_coef(d, j, p);
      ++count;
    }
  }
  if (len) *len = count;
  if (rhs) attrget_rhs(model, i, 1, nullptr, rhs);
  if (sense) {
    const GlobalDomain* g = s->domain;
    *sense = g && g->ub[n + i] <= kEmptySlack ? '=' : d->Sense[i];
  }
  if (type) *type = 0;
  return 0;
}

int branch_staged_filter(MipNode* node, WorkerContext* worker, int mode, int* cols, int* ncols, int* sos, int* nsos,
                         double* work) {
  MipState* s = node->owner;
  SolverEnv* env = s->model->Env;
  // Without the node's relaxation (or one of another shape) only the stages that need
  // no duals and no rows run.
  Relaxation* relax = worker ? worker->relax : nullptr;
  SolverModel* rel = relax && relax->model && relax->model->Data->NumVars >= s->model->Data->NumVars
                         ? relax->model
                         : nullptr;
  const std::size_t nc = static_cast<std::size_t>(*ncols) + 1, ns = static_cast<std::size_t>(*nsos) + 1;
  ScratchSet* kept = worker ? &worker->scratch : nullptr;
  ScratchArray<double> col_score, sos_score;
  if (!col_score.get(env, kept, kScratchFilterCols, nc) || !sos_score.get(env, kept, kScratchFilterSos, ns))
    return 10001;
  const PseudocostTable* t = context_pseudocosts(worker, s);
  const PseudocostTable* second = s->root->pcost[1];
  Stage g{node,
          worker,
          s,
          rel,
          node->result->solution,
          t,
          t && second && second->n == t->n ? second : nullptr,
          cols,
          ncols,
          sos,
          nsos,
          col_score.data(),
          sos_score.data(),
          nullptr,
          param_dbl<kRowSosRatio>(env),
          work,
          {1.0, 1.0},
          mode == 0 && param_int<param_row("VarBranch")>(env) == 0};
  if (t) {
    g.avg[0] = mean_gain(t, 0);
    g.avg[1] = mean_gain(t, 1);
    if (work) *work += 2.0 * t->n;
  }
  const bool ignore = duals_ignored(s);
  const bool implications = param_int<kRowNodePre>(env) != 0;
  int rc = 0;
  // The automatic choice (VarBranch -1) keeps to the pseudocost and implication stages:
  // the dual and range stages, measured on the MIPLIB set, pay on some models (blend2
  // -40% work) but multiply it on others (10teams ten times), where nothing else, such
  // as reliability strong branching, corrects an early bad choice.
  const bool all_stages = param_int<param_row("VarBranch")>(env) != -1;
  // On a flat root bound the pseudocosts cannot rank; the dual stage does (noswot: the
  // amounts in the capped objective row, not the ordering binaries at 0.5; pk1 -26%
  // work, misc07 +9%).
  const bool dual_stage = all_stages || (!ignore && branch_flat_root(s));
  for (int L = 2; L >= 0 && rc == 0; --L) {
    if (*ncols + *nsos < 2) break;
    if ((rc = pcost_stage(g, L)) != 0) break;
    if (*ncols + *nsos < 2) break;
    if (dual_stage && rel && !(L == 1 && ignore)) {
      double best_col = -kInf;
      if ((rc = dual_scores(g, ignore, &best_col)) != 0) break;
      sos_over_columns(g, best_col);
      keep_joint(g, kKeepScore[L]);
    }
    if (*ncols + *nsos < 2) break;
    if (implications) implication_stage(g, L);
    if (*ncols + *nsos < 2) break;
    if (all_stages) range_stage(g, L);
  }
  malloc_free(env, g.scratch);
  return rc;
}
