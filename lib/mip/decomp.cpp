// The component search after the root (see decomp.h).
//
// Labelling: a row links its unfixed columns when it is '=' or can still bind over the
// global domain (its activity bound passes the right-hand side by more than the
// tolerance); linked columns form components, numbered in the order of their first
// row. A row that cannot bind belongs to no component: over the global bounds any
// point satisfies it. Columns no linking row reaches take the value their cost prefers.
//
// Each component becomes a model of its own: its columns with their global bounds and
// types, its rows with the fixed columns moved into the right-hand sides, the
// objective in minimisation form. A sub-model keeps its search between slices, so a
// slice continues where the last one stopped. The whole model's bound is the constant
// part plus the sum of the component bounds; the assembled solution is the unlinked
// values plus each component's best solution.
//
// An SOS links its unfixed members and goes with them into their component.
//
// With scenarios, the indicator columns and everything the scenarios change form the
// scenario component, searched as a scenario search of its own; each scenario's best
// solution and bound are its part plus the other components' values and bounds.
//
// The component searches log their node lines in the whole model's terms through the
// view record on their environments. Not built yet (only weakens): the user callback
// does not see the component searches in the whole model's terms.
#include "mip/decomp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/solutionset.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/classify.h"
#include "model/lifecycle.h"
#include "model/mipquality.h"
#include "model/model.h"
#include "model/poll_model.h"
#include "model/scenarios.h"
#include "mip/scenserv.h"
#include "presolve/prepops.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

constexpr int kRowDisconnected = param_row("Disconnected");
constexpr int kRowSubMIPNodes = param_row("SubMIPNodes");
constexpr int kRowNodeLimit = param_row("NodeLimit");
constexpr int kRowSolutionLimit = param_row("SolutionLimit");
constexpr int kRowIterationLimit = param_row("IterationLimit");
constexpr int kRowNodeMethod = param_row("NodeMethod");
constexpr int kRowMethod = param_row("Method");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowFeasHelper = param_row("QUOR_PAR_FEASHELPER");
constexpr int kRowVTimeSoftLimit = param_row("QUOR_PAR_VTIMESOFTLIMIT");
constexpr int kRowVTimeLimit = param_row("QUOR_PAR_VTIMELIMIT");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowOutputFlag = param_row("OutputFlag");
constexpr int kRowMIPGap = param_row("MIPGap");
constexpr int kRowMIPGapAbs = param_row("MIPGapAbs");
constexpr int kRowMinRelNodes = param_row("MinRelNodes");
constexpr int kRowZeroObjNodes = param_row("ZeroObjNodes");
constexpr int kRowImproveStartTime = param_row("ImproveStartTime");
constexpr int kRowImproveStartGap = param_row("ImproveStartGap");
constexpr int kRowImproveStartNodes = param_row("ImproveStartNodes");
constexpr int kRowBestObjStop = param_row("BestObjStop");
constexpr int kRowBestBdStop = param_row("BestBdStop");
constexpr int kRowCutoff = param_row("Cutoff");
constexpr int kRowThreads = param_row("Threads");
constexpr int kRowTimeLimit = param_row("TimeLimit");
constexpr int kRowWorkLimit = param_row("WorkLimit");
constexpr int kRowHeuristics = param_row("Heuristics");
constexpr int kRowRINS = param_row("RINS");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowScenarioNumber = param_row("ScenarioNumber");

constexpr double kInf = 1e100;
// Bounds closer than this fix a column.
constexpr double kFixedRange = 1e-10;
// Costs within this of 0 prefer no bound.
constexpr double kCostZero = 1e-10;
// The labelling tolerance of the full search is at most this (the trial's is this).
constexpr double kLabelTol = 1e-6;
// A sub-search objective at or above this is no solution.
constexpr double kNoSolution = 1e97;
// Objective changes smaller than this are no change.
constexpr double kObjTol = 1e-10;
// A fixed value this close to an integer is that integer.
constexpr double kIntSnap = 1e-13;
// Solutions assembled from component solutions.
constexpr int kSourceComponent = 32;
// Sweeps in which the search may hand the last component to the ordinary search.
constexpr int kHandOverSweeps = 2;
// The trial leaves the largest component alone when it exceeds twice (last solved + this).
constexpr double kTrialLargestSlack = 50.0;
// The trial recommends the full search for more than one unsolved component above
// max(this, a share of the columns).
constexpr double kTrialMinColumns = 30.0;
constexpr double kTrialColumnShare = 0.001;
// The trial's work allowance: this factor times (a share of the work so far + a base).
constexpr double kTrialWorkFactor = 20.0;
constexpr double kTrialWorkShare = 0.1;
constexpr double kTrialWorkBase = 1e9;
// The improve-mode settings the search switches to.
constexpr double kImproveHeuristics = 0.5;
constexpr int kImproveRINS = 10;
constexpr int kImproveFocus = 4;

// Labels of one model: a component per column and per row, -1 for none.
struct Labels {
  EnvBuffer<int> col_comp, row_comp, sos_comp, size;
  int count = 0;
};

int find(int* parent, int j) {
  while (parent[j] != j) {
    parent[j] = parent[parent[j]];
    j = parent[j];
  }
  return j;
}

// The indicator columns first, ..., first + count - 1 of a scenario search (count 0
// without one).
struct ScenarioColumns {
  int first = -1, count = 0;
  bool holds(int j) const { return count > 0 && j >= first && j < first + count; }
};

ScenarioColumns scenario_columns(const MipState* s) {
  ScenarioColumns sc;
  if (s->scen) {
    sc.first = s->scen->first;
    sc.count = s->scen->count;
  }
  return sc;
}

// Labels the unfixed part of s's model over lb, ub (tolerance tol for rows that can no
// longer bind). The indicator columns of a scenario search count as unfixed: a closed
// scenario keeps its indicator (at 0) in the scenario component, so that the component
// holds every indicator in one run. 0 or 10001.
int label_components(MipState* s, const double* lb, const double* ub, double tol, Labels* out) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const ScenarioColumns scen = scenario_columns(s);
  auto fixed = [&](int j) { return ub[j] - lb[j] <= kFixedRange && !scen.holds(j); };
  const std::size_t nc = static_cast<std::size_t>(std::max(n, 1)), mc = static_cast<std::size_t>(std::max(m, 1));
  EnvBuffer<double> hi;
  EnvBuffer<int> hi_inf, first, parent, number;
  if (!hi.alloc_zeroed(env, mc) || !hi_inf.alloc_zeroed(env, mc) || !first.alloc_zeroed(env, mc) || !parent.alloc_zeroed(env, nc) ||
      !number.alloc_zeroed(env, nc) || !out->col_comp.alloc_zeroed(env, nc) || !out->row_comp.alloc_zeroed(env, mc) ||
      !out->size.alloc_zeroed(env, nc))
    return QRX_ERROR_OUT_OF_MEMORY;
  // The largest activity of every row over the box.
  for (int j = 0; j < n; ++j) {
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int i = d->RowIndex[k];
      const double a = d->ColValue[k];
      const double u = a > 0 ? ub[j] : lb[j];
      if (std::fabs(u) >= kInf) ++hi_inf[static_cast<std::size_t>(i)];
      else hi[static_cast<std::size_t>(i)] += a * u;
    }
  }
  // Rows are stored as a.x <= b ('>' rows negated), or a.x = b.
  auto links = [&](int i) {
    const std::size_t r = static_cast<std::size_t>(i);
    if (d->Sense[i] == '=') return true;
    return hi_inf[r] > 0 || hi[r] - d->Rhs[i] > tol;
  };
  for (int j = 0; j < n; ++j) parent[static_cast<std::size_t>(j)] = j;
  std::fill(first.data(), first.data() + m, -1);
  for (int j = 0; j < n; ++j) {
    if (fixed(j)) continue;
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int i = d->RowIndex[k];
      if (d->ColValue[k] == 0.0 || !links(i)) continue;
      int& f = first[static_cast<std::size_t>(i)];
      if (f < 0) {
        f = j;
      } else {
        const int a = find(parent.data(), f), b = find(parent.data(), j);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  // An SOS links its unfixed members, like an '=' row.
  const int ns = d->NumSOS;
  EnvBuffer<int> sos_first;
  if (ns > 0 && !sos_first.alloc_zeroed(env, static_cast<std::size_t>(ns))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int t = 0; t < ns; ++t) {
    int& f = sos_first[static_cast<std::size_t>(t)];
    f = -1;
    for (int p = d->SOSStart[t]; p < d->SOSStart[t + 1]; ++p) {
      const int j = d->SOSMember[p];
      if (fixed(j)) continue;
      if (f < 0) {
        f = j;
      } else {
        const int a = find(parent.data(), f), b = find(parent.data(), j);
        if (a != b) parent[static_cast<std::size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
  }
  // Components numbered in the order of their first row (rows, then SOS).
  std::fill(number.data(), number.data() + n, -1);
  out->count = 0;
  for (int i = 0; i < m; ++i) {
    const int f = first[static_cast<std::size_t>(i)];
    out->row_comp[static_cast<std::size_t>(i)] = -1;
    if (f < 0) continue;
    const int root = find(parent.data(), f);
    int& c = number[static_cast<std::size_t>(root)];
    if (c < 0) c = out->count++;
    out->row_comp[static_cast<std::size_t>(i)] = c;
  }
  if (ns > 0 && !out->sos_comp.alloc_zeroed(env, static_cast<std::size_t>(ns))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int t = 0; t < ns; ++t) {
    const int f = sos_first[static_cast<std::size_t>(t)];
    out->sos_comp[static_cast<std::size_t>(t)] = -1;
    if (f < 0) continue;
    int& c = number[static_cast<std::size_t>(find(parent.data(), f))];
    if (c < 0) c = out->count++;
    out->sos_comp[static_cast<std::size_t>(t)] = c;
  }
  for (int j = 0; j < n; ++j) {
    int c = -1;
    if (!fixed(j)) c = number[static_cast<std::size_t>(find(parent.data(), j))];
    out->col_comp[static_cast<std::size_t>(j)] = c;
    if (c >= 0) ++out->size[static_cast<std::size_t>(c)];
  }
  return 0;
}

// The columns outside every component: their values in x (fixed ones their lower
// bound) and their objective part, with the constant, in *constant.
void place_unlinked(const MipState* s, const Labels& lab, const double* lb, const double* ub, double* x,
                    double* constant) {
  const ModelData* d = s->model->Data;
  double k = d->ObjCon;
  for (int j = 0; j < d->NumVars; ++j) {
    if (lab.col_comp[static_cast<std::size_t>(j)] >= 0) continue;
    x[j] = ub[j] - lb[j] <= kFixedRange ? lb[j] : decomp_unlinked_value(d->Obj[j], lb[j], ub[j]);
    k += d->Obj[j] * x[j];
  }
  *constant = k;
}

// One component as a model of its own.
struct Component {
  int id = -1;
  EnvBuffer<int> cols;
  int ncols = 0;
  SolverModel* sub = nullptr;
  double value = kInf;    // best known objective part (1e100 none)
  double bound = -kInf;   // proven lower bound of the part
  double explored = 0.0;  // nodes its search has explored
  double iters = 0.0;
  double root_part = 0.0; // its part of the root relaxation's objective
  bool finished = false;
  bool fixed = false;     // its columns are fixed in the bound copies
  ~Component() { model_free(&sub); }
};

// The parameters every component model runs with: quiet, exact, one thread, no
// component search of its own, the improve-mode switches off.
void setup_component_env(SolverEnv* sub, const SolverEnv* parent) {
  param_int<kRowOutputFlag>(sub) = -1;
  param_dbl<kRowMIPGap>(sub) = 0.0;
  param_dbl<kRowMIPGapAbs>(sub) = 0.0;
  param_int<kRowDisconnected>(sub) = 0;
  param_int<kRowMinRelNodes>(sub) = 0;
  param_int<kRowZeroObjNodes>(sub) = 0;
  param_dbl<kRowImproveStartTime>(sub) = kInf;
  param_dbl<kRowImproveStartGap>(sub) = 0.0;
  param_dbl<kRowImproveStartNodes>(sub) = kInf;
  param_dbl<kRowBestObjStop>(sub) = -kInf;
  param_dbl<kRowBestBdStop>(sub) = kInf;
  param_dbl<kRowCutoff>(sub) = kInf;
  param_int<kRowThreads>(sub) = 1;
  const int method = param_int<kRowMethod>(parent), node_method = param_int<kRowNodeMethod>(parent);
  param_int<kRowMethod>(sub) = method == -1 ? 1 : method > 1 ? (node_method == -1 ? 1 : node_method) : method;
  param_dbl<kRowTimeLimit>(sub) = param_dbl<kRowTimeLimit>(parent);
  param_dbl<kRowWorkLimit>(sub) = param_dbl<kRowWorkLimit>(parent);
  sub->SubMipLevel = std::max(parent->SubMipLevel, 1);
}

// The SOS of component c in its model, over its own columns (the other members are
// fixed at 0: sos_splittable). 0 or the model's error.
int add_component_sos(MipState* s, const Labels& lab, Component* c) {
  const ModelData* d = s->model->Data;
  const int ns = d->NumSOS;
  if (ns == 0) return 0;
  SolverEnv* env = s->model->Env;
  const std::size_t mc = static_cast<std::size_t>(std::max(d->SOSStart[ns], 1));
  EnvBuffer<int> local, types, beg, ind;
  EnvBuffer<double> weight;
  if (!local.alloc_zeroed(env, static_cast<std::size_t>(std::max(d->NumVars, 1))) ||
      !types.alloc_zeroed(env, static_cast<std::size_t>(ns)) || !beg.alloc_zeroed(env, static_cast<std::size_t>(ns) + 1) ||
      !ind.alloc_zeroed(env, mc) || !weight.alloc_zeroed(env, mc))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::fill(local.data(), local.data() + d->NumVars, -1);
  for (int t = 0; t < c->ncols; ++t) local[static_cast<std::size_t>(c->cols[static_cast<std::size_t>(t)])] = t;
  int count = 0, members = 0;
  for (int t = 0; t < ns; ++t) {
    if (lab.sos_comp[static_cast<std::size_t>(t)] != c->id) continue;
    types[static_cast<std::size_t>(count)] = d->SOSType[t];
    beg[static_cast<std::size_t>(count++)] = members;
    for (int p = d->SOSStart[t]; p < d->SOSStart[t + 1]; ++p) {
      const int q = local[static_cast<std::size_t>(d->SOSMember[p])];
      if (q < 0) continue;
      ind[static_cast<std::size_t>(members)] = q;
      weight[static_cast<std::size_t>(members++)] = d->SOSWeight[p];
    }
  }
  if (count == 0) return 0;
  if (int rc = QRXaddsos(reinterpret_cast<QRXmodel*>(c->sub), count, members, types.data(), beg.data(), ind.data(),
                         weight.data());
      rc != 0)
    return rc;
  return QRXupdatemodel(reinterpret_cast<QRXmodel*>(c->sub));
}

// Builds c's model from s's model over lb, ub: fixed columns in its rows move into the
// right-hand sides at their lower bounds. 0, 10001 or the model build's error.
int build_component(MipState* s, const Labels& lab, const double* lb, const double* ub, Component* c) {
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  EnvBuffer<int> local_row, rows, vlen, vind;
  EnvBuffer<std::int64_t> vbeg;
  EnvBuffer<double> obj, clb, cub, rhs, vval;
  EnvBuffer<char> vtype, sense;
  const std::size_t nc = static_cast<std::size_t>(std::max(c->ncols, 1)), mc = static_cast<std::size_t>(std::max(m, 1));
  if (!local_row.alloc_zeroed(env, mc) || !rows.alloc_zeroed(env, mc) || !vlen.alloc_zeroed(env, nc) ||
      !vbeg.alloc_zeroed(env, nc + 1) || !obj.alloc_zeroed(env, nc) || !clb.alloc_zeroed(env, nc) ||
      !cub.alloc_zeroed(env, nc) || !rhs.alloc_zeroed(env, mc) || !vtype.alloc_zeroed(env, nc) ||
      !sense.alloc_zeroed(env, mc))
    return QRX_ERROR_OUT_OF_MEMORY;
  int nr = 0;
  for (int i = 0; i < m; ++i) {
    local_row[static_cast<std::size_t>(i)] = -1;
    if (lab.row_comp[static_cast<std::size_t>(i)] != c->id) continue;
    local_row[static_cast<std::size_t>(i)] = nr;
    rows[static_cast<std::size_t>(nr)] = i;
    // The stored row is a.x <= b for '>' rows too.
    sense[static_cast<std::size_t>(nr)] = d->Sense[i] == '=' ? '=' : '<';
    rhs[static_cast<std::size_t>(nr++)] = d->Rhs[i];
  }
  // Fixed columns of the component's rows go into the right-hand sides.
  std::int64_t nnz = 0;
  for (int j = 0; j < n; ++j) {
    const int cj = lab.col_comp[static_cast<std::size_t>(j)];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int r = local_row[static_cast<std::size_t>(d->RowIndex[k])];
      if (r < 0) continue;
      if (cj == c->id) ++nnz;
      else rhs[static_cast<std::size_t>(r)] -= d->ColValue[k] * lb[j];
    }
  }
  if (!vind.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1))) ||
      !vval.alloc_zeroed(env, static_cast<std::size_t>(std::max<std::int64_t>(nnz, 1))))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::int64_t p = 0;
  for (int t = 0; t < c->ncols; ++t) {
    const int j = c->cols[static_cast<std::size_t>(t)];
    const std::size_t q = static_cast<std::size_t>(t);
    vbeg[q] = p;
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      const int r = local_row[static_cast<std::size_t>(d->RowIndex[k])];
      if (r < 0) continue;
      vind[static_cast<std::size_t>(p)] = r;
      vval[static_cast<std::size_t>(p++)] = d->ColValue[k];
    }
    vlen[q] = static_cast<int>(p - vbeg[q]);
    obj[q] = d->Obj[j];
    clb[q] = lb[j];
    cub[q] = ub[j];
    const char t0 = s->col_types[j];
    vtype[q] = t0 == 'B' || t0 == 'I' ? t0 : 'C';
  }
  int rc = model_load_quiet(env, &c->sub, 1, 0, "component", c->ncols, nr, 1, 0.0, obj.data(), sense.data(),
                            rhs.data(), vbeg.data(), vlen.data(), vind.data(), vval.data(), clb.data(), cub.data(),
                            vtype.data(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  if (rc != 0) return rc;
  if ((rc = add_component_sos(s, lab, c)) != 0) return rc;
  // The scenario component is searched as a scenario search of its own: its model
  // carries the indicator columns under the scenario marker.
  const ScenarioColumns scen = scenario_columns(s);
  if (scen.count > 0 && lab.col_comp[static_cast<std::size_t>(scen.first)] == c->id) {
    const int* at = std::lower_bound(c->cols.data(), c->cols.data() + c->ncols, scen.first);
    if ((rc = scenarios_set_marker(c->sub, static_cast<int>(at - c->cols.data()), scen.count)) != 0) return rc;
  }
  setup_component_env(c->sub->Env, env);
  // The user's polling callback reaches the component solves.
  return poll_forward_to_submodel(s->model, c->sub);
}

// What one slice of a component's search reports.
struct SliceResult {
  int status = 0;
  int sol_count = 0;
  double obj = kInf;
  double bound = -kInf;
  double nodes = 0.0;
  double iters = 0.0;
};

// Runs c's search up to node_limit explored nodes. 0 or the solve's error.
int run_slice(Component* c, double node_limit, WorkTimer* work, SliceResult* out) {
  SolverModel* sub = c->sub;
  param_dbl<kRowNodeLimit>(sub->Env) = node_limit;
  if (int rc = prep_ops.solve_model(sub, work); rc != 0) return rc;
  if (int rc = QRXgetintattr(sub, "Status", &out->status); rc != 0) return rc;
  if (int rc = QRXgetintattr(sub, "SolCount", &out->sol_count); rc != 0) return rc;
  if (QRXgetdblattr(sub, "NodeCount", &out->nodes) != 0) out->nodes = c->explored;
  if (QRXgetdblattr(sub, "IterCount", &out->iters) != 0) out->iters = c->iters;
  if (out->sol_count > 0 && QRXgetdblattr(sub, "ObjVal", &out->obj) != 0) out->obj = kInf;
  if (QRXgetdblattr(sub, "ObjBound", &out->bound) != 0) out->bound = -kInf;
  if (out->obj >= kNoSolution) out->obj = kInf;
  if (out->status == kMipOptimal) out->bound = std::max(out->bound, out->obj);
  return 0;
}

// Reads c's best solution into the columns of x (integer columns rounded).
int take_solution(MipState* s, Component* c, double* x) {
  SolverEnv* env = s->model->Env;
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(env, static_cast<std::size_t>(std::max(c->ncols, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = QRXgetdblattrarray(c->sub, "X", 0, c->ncols, v.data()); rc != 0) return rc;
  for (int t = 0; t < c->ncols; ++t) {
    const int j = c->cols[static_cast<std::size_t>(t)];
    double val = v[static_cast<std::size_t>(t)];
    if (s->col_types[j] != 'C') val = std::floor(val + 0.5);
    x[j] = val;
  }
  return 0;
}

// True when c's columns in x lie in their bounds, are integral and meet c's rows: its
// values may then be fixed.
bool solution_fixable(MipState* s, const Component& c, const double* x, const double* lb, const double* ub) {
  SolverEnv* env = s->model->Env;
  const double feas = param_dbl<kRowFeasTol>(env), intfeas = param_dbl<kRowIntFeasTol>(env);
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(env, static_cast<std::size_t>(std::max(c.ncols, 1)))) return false;
  for (int t = 0; t < c.ncols; ++t) {
    const int j = c.cols[static_cast<std::size_t>(t)];
    if (x[j] < lb[j] - feas || x[j] > ub[j] + feas) return false;
    if (s->col_types[j] != 'C' && std::fabs(x[j] - std::floor(x[j] + 0.5)) > intfeas) return false;
    v[static_cast<std::size_t>(t)] = x[j];
  }
  double violation = 0.0, integrality = 0.0;
  if (quality_violations(c.sub, v.data(), 1, &violation, &integrality) != 0) return false;
  return violation <= feas && integrality <= intfeas;
}

// The trial's check of an optimal piece: its integer columns fixed at their rounded
// values in x, the continuous rest solved again; *solved when that is optimal, within
// FeasibilityTol and not worse than obj (the piece's optimum) beyond the tolerance, and
// then x takes the new values of c's columns. A piece without continuous columns is
// confirmed by x itself. 0 or the solve's error.
int confirm_by_resolve(MipState* s, Component* c, double obj, double* x, WorkTimer* work, bool* solved) {
  *solved = true;
  bool continuous = false;
  for (int t = 0; t < c->ncols && !continuous; ++t) continuous = s->col_types[c->cols[static_cast<std::size_t>(t)]] == 'C';
  if (!continuous) return 0;
  *solved = false;
  auto* sub = reinterpret_cast<QRXmodel*>(c->sub);
  for (int t = 0; t < c->ncols; ++t) {
    const int j = c->cols[static_cast<std::size_t>(t)];
    if (s->col_types[j] == 'C') continue;
    const double v = std::floor(x[j] + 0.5);
    if (int rc = QRXsetdblattrelement(sub, "LB", t, v); rc != 0) return rc;
    if (int rc = QRXsetdblattrelement(sub, "UB", t, v); rc != 0) return rc;
  }
  if (int rc = QRXupdatemodel(sub); rc != 0) return rc;
  if (int rc = prep_ops.solve_model(c->sub, work); rc != 0) return rc;
  int status = 0;
  if (int rc = QRXgetintattr(sub, "Status", &status); rc != 0) return rc;
  if (status != kMipOptimal) return 0;
  double value = kInf;
  if (QRXgetdblattr(sub, "ObjVal", &value) != 0) return 0;
  if (value > obj + kObjTol * (std::fabs(obj) + 1.0)) return 0;
  EnvBuffer<double> v;
  if (!v.alloc_zeroed(s->model->Env, static_cast<std::size_t>(std::max(c->ncols, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = QRXgetdblattrarray(sub, "X", 0, c->ncols, v.data()); rc != 0) return rc;
  double violation = 0.0, integrality = 0.0;
  if (int rc = quality_violations(c->sub, v.data(), 1, &violation, &integrality); rc != 0) return rc;
  if (violation > param_dbl<kRowFeasTol>(s->model->Env)) return 0;
  for (int t = 0; t < c->ncols; ++t) x[c->cols[static_cast<std::size_t>(t)]] = v[static_cast<std::size_t>(t)];
  *solved = true;
  return 0;
}

// Fixes the columns of c at their values in x in the bound copies.
void fix_columns(const MipState* s, const Component& c, const double* x, double* flb, double* fub) {
  for (int t = 0; t < c.ncols; ++t) {
    const int j = c.cols[static_cast<std::size_t>(t)];
    double v = x[j];
    const double r = std::floor(v + 0.5);
    if (s->col_types[j] != 'C' || std::fabs(v - r) <= kIntSnap) v = r;
    flb[j] = fub[j] = v;
  }
}

// Loads the fixings of the bound copies into the global domain. Returns 1 when the
// domain turned empty: the pieces share no row and each fixing lies in the domain, so
// the emptiness comes from the unfixed rest and proves the model infeasible.
int load_fixings(MipState* s, const double* lb, const double* ub, const double* flb, const double* fub,
                 double* work) {
  const int n = s->model->Data->NumVars;
  // The domain may have moved since the pieces were solved: a fixing outside it proves
  // nothing, so none is loaded.
  const double tol = param_dbl<kRowFeasTol>(s->model->Env);
  for (int j = 0; j < n; ++j)
    if ((flb[j] > lb[j] && flb[j] > ub[j] + tol) || (fub[j] < ub[j] && fub[j] < lb[j] - tol)) return 0;
  int empty = 0;
  for (int j = 0; j < n; ++j) {
    if (flb[j] > lb[j]) empty |= boundset_tighten_bound(s, j, '>', work, flb[j]);
    if (fub[j] < ub[j]) empty |= boundset_tighten_bound(s, j, '<', work, fub[j]);
  }
  empty |= boundset_propagate(s, work);
  return empty;
}

double* work_of(WorkTimer* t) { return t ? &t->work : nullptr; }

// Components destroyed in place (their buffer holds them without constructors).
struct ComponentList {
  EnvBuffer<Component> comps;
  int count = 0;
  ~ComponentList() {
    for (int c = 0; c < count; ++c) comps[static_cast<std::size_t>(c)].~Component();
  }
  Component& operator[](int c) { return comps[static_cast<std::size_t>(c)]; }
};

// Components of lab as owned records, each with its columns in index order.
int make_components(SolverEnv* env, const Labels& lab, int n, ComponentList* list) {
  if (!list->comps.alloc_zeroed(env, static_cast<std::size_t>(lab.count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int c = 0; c < lab.count; ++c) {
    Component* p = new (&list->comps[static_cast<std::size_t>(c)]) Component();
    ++list->count;
    p->id = c;
    if (!p->cols.alloc_zeroed(env, static_cast<std::size_t>(std::max(lab.size[static_cast<std::size_t>(c)], 1))))
      return QRX_ERROR_OUT_OF_MEMORY;
  }
  for (int j = 0; j < n; ++j) {
    const int c = lab.col_comp[static_cast<std::size_t>(j)];
    if (c < 0) continue;
    Component& p = (*list)[c];
    p.cols[static_cast<std::size_t>(p.ncols++)] = j;
  }
  return 0;
}

// The component of the indicator columns of a scenario search (they form one: the
// choice row links them), -1 without one.
int scenario_component(const MipState* s, const Labels& lab) {
  const ScenarioColumns scen = scenario_columns(s);
  return scen.count > 0 ? lab.col_comp[static_cast<std::size_t>(scen.first)] : -1;
}

// True when the indicator columns, if any, lie in one component.
bool scenarios_in_one_component(const MipState* s, const Labels& lab) {
  const ScenarioColumns scen = scenario_columns(s);
  for (int k = 1; k < scen.count; ++k)
    if (lab.col_comp[static_cast<std::size_t>(scen.first + k)] != lab.col_comp[static_cast<std::size_t>(scen.first)])
      return false;
  return true;
}

// Whole-model bookkeeping of a search: the assembled solution and the bound copies.
struct Assembly {
  EnvBuffer<double> x, flb, fub;
  double constant = 0.0;
};

int install_assembled(MipState* s, const Assembly& a, WorkTimer* work) {
  int result = 0;
  return solutionset_install_incumbent(s, nullptr, a.x.data(), 0, kSourceComponent, 0, 0, 0, &result, work);
}

// The trial on the incumbent: components solved smallest first with the rest of the
// model held at the incumbent. *recommend: whether the full search should follow.
int trial_submip(MipState* s, WorkTimer* work, int* recommend) {
  *recommend = 0;
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const double* inc = tree_incumbent_vector(s);
  if (!inc || d->NumQNZs > 0 || d->NumQConstrs > 0 || param_int<kRowDualReductions>(env) == 0) return 0;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  for (int j = 0; j < n; ++j)
    if (inc[j] < lb[j] - kLabelTol || inc[j] > ub[j] + kLabelTol) return 0;
  Labels lab;
  if (int rc = label_components(s, lb, ub, kLabelTol, &lab); rc != 0) return rc;
  if (lab.count < 2 || !scenarios_in_one_component(s, lab)) return 0;
  ComponentList list;
  if (int rc = make_components(env, lab, n, &list); rc != 0) return rc;
  Assembly a;
  const std::size_t nc = static_cast<std::size_t>(std::max(n, 1));
  if (!a.x.alloc_zeroed(env, nc) || !a.flb.alloc_zeroed(env, nc) || !a.fub.alloc_zeroed(env, nc))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(inc, inc + n, a.x.data());
  std::copy(lb, lb + n, a.flb.data());
  std::copy(ub, ub + n, a.fub.data());
  EnvBuffer<int> order;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(lab.count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int c = 0; c < lab.count; ++c) order[static_cast<std::size_t>(c)] = c;
  // Smallest first, equal sizes in label order.
  std::stable_sort(order.data(), order.data() + lab.count, [&](int p, int q) {
    return list[p].ncols < list[q].ncols;
  });
  const int scen_comp = scenario_component(s, lab);
  const double nodes = param_int<kRowSubMIPNodes>(env);
  // The trial's own work allowance, on the caller's counter.
  const double now = work ? work->work : 0.0;
  const double trial_limit = now + kTrialWorkFactor * (kTrialWorkShare * now + kTrialWorkBase);
  bool all_solved = true, any_solved = false;
  double last_solved = 0.0;
  for (int t = 0; t < lab.count; ++t) {
    Component& c = list[order[static_cast<std::size_t>(t)]];
    if (t == lab.count - 1 && (all_solved || c.ncols > 2.0 * (last_solved + kTrialLargestSlack))) break;
    // The scenario component needs the per-scenario search, which the trial's plain
    // sub-MIP does not run.
    if (scen_comp == c.id) {
      all_solved = false;
      continue;
    }
    if (int rc = build_component(s, lab, lb, ub, &c); rc != 0) return rc;
    EnvBuffer<double> start;
    if (!start.alloc_zeroed(env, static_cast<std::size_t>(std::max(c.ncols, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int k = 0; k < c.ncols; ++k) start[static_cast<std::size_t>(k)] = inc[c.cols[static_cast<std::size_t>(k)]];
    if (int rc = QRXsetdblattrarray(c.sub, "Start", 0, c.ncols, start.data()); rc != 0) return rc;
    double& vlimit = param_dbl<kRowVTimeLimit>(c.sub->Env);
    vlimit = std::min(vlimit, trial_limit);
    SliceResult r;
    if (int rc = run_slice(&c, nodes, work, &r); rc != 0) return rc;
    s->explored += r.nodes;
    s->simplex_iters += r.iters;
    if (r.sol_count > 0 && r.obj < kInf) {
      if (int rc = take_solution(s, &c, a.x.data()); rc != 0) return rc;
      if (quality_objective_value(model, a.x.data()) < tree_incumbent_objective(s) - kObjTol)
        if (int rc = install_assembled(s, a, work); rc != 0) return rc;
    }
    bool solved = false;
    if (r.status == kMipOptimal) {
      if (int rc = confirm_by_resolve(s, &c, r.obj, a.x.data(), work, &solved); rc != 0) return rc;
      solved = solved && solution_fixable(s, c, a.x.data(), lb, ub);
    }
    if (solved) {
      fix_columns(s, c, a.x.data(), a.flb.data(), a.fub.data());
      c.finished = c.fixed = true;
      any_solved = true;
      last_solved = c.ncols;
    } else {
      all_solved = false;
    }
    model_free(&c.sub);
    if (decomp_reset_heuristic_params(s, nullptr, 0, 0, work) != kMipInProgress) break;
    if (work && work->work >= trial_limit) break;
  }
  if (any_solved && s->root->status == kMipInProgress)
    if (load_fixings(s, lb, ub, a.flb.data(), a.fub.data(), work_of(work))) s->root->status = kMipInfeasible;
  int big = 0;
  const double limit = std::max(kTrialMinColumns, kTrialColumnShare * n);
  for (int c = 0; c < lab.count; ++c)
    if (!list[c].finished && list[c].ncols > limit) ++big;
  *recommend = big > 1 ? 1 : 0;
  return 0;
}

// Whether every SOS restricted to its unfixed members allows what the whole SOS allows
// over the global domain: each fixed member is fixed at 0, and in an SOS2 no fixed
// member stands between unfixed ones (dropping it would make them neighbours).
bool sos_splittable(MipState* s) {
  const ModelData* d = s->model->Data;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  for (int t = 0; t < d->NumSOS; ++t) {
    int state = 0;  // 0 before the first unfixed member, 1 after it, 2 a fixed one after that
    for (int p = d->SOSStart[t]; p < d->SOSStart[t + 1]; ++p) {
      const int j = d->SOSMember[p];
      const bool fixed = ub[j] - lb[j] <= kFixedRange;
      if (fixed && std::fabs(lb[j]) > kFixedRange) return false;
      if (!fixed) {
        if (state == 2 && d->SOSType[t] == 2) return false;
        state = 1;
      } else if (state == 1) {
        state = 2;
      }
    }
  }
  return true;
}

bool full_search_allowed(MipState* s) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (model->Presolved || d->NumQNZs > 0 || d->NumQConstrs > 0) return false;
  if (param_int<kRowDualReductions>(env) == 0 || param_int<kRowNodeMethod>(env) == 2) return false;
  if (param_int<kRowFeasHelper>(env) < -1 || param_dbl<kRowNodeLimit>(env) < 10) return false;
  if (param_int<kRowSolutionLimit>(env) < 2000000000 || param_dbl<kRowIterationLimit>(env) < kInf) return false;
  const MipNode* root = s->root_node;
  return root && root->result && root->result->solution;
}

// Per-scenario records of the scenario component: its best part and proven bound in
// each scenario, and the component's columns of the best solutions its search found
// that wait to be installed as solutions of the whole model.
struct ScenarioParts {
  int comp = -1;  // the scenario component, -1 without one
  int count = 0;
  int ncols = 0;
  EnvBuffer<double> value, bound, x;
  EnvBuffer<char> pending;
  int alloc(SolverEnv* env, int c, int scenarios, int cols) {
    comp = c;
    count = scenarios;
    ncols = cols;
    const auto s = static_cast<std::size_t>(std::max(scenarios, 1));
    if (!value.alloc_zeroed(env, s) || !bound.alloc_zeroed(env, s) || !pending.alloc_zeroed(env, s) ||
        !x.alloc_zeroed(env, s * static_cast<std::size_t>(std::max(cols, 1))))
      return QRX_ERROR_OUT_OF_MEMORY;
    std::fill(value.data(), value.data() + scenarios, kInf);
    std::fill(bound.data(), bound.data() + scenarios, -kInf);
    return 0;
  }
  double* row(int k) { return x.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(std::max(ncols, 1)); }
};

// Installs x as a solution of the whole model (source: component sub-MIP).
int install_vector(MipState* s, const double* x, WorkTimer* work) {
  int result = 0;
  return solutionset_install_incumbent(s, nullptr, x, 0, kSourceComponent, 0, 0, 0, &result, work);
}

// The best solution of each scenario with the assembled values outside the scenario
// component (label scen_comp): after a component outside it improved, every scenario
// improves by as much. 0 or the install's error.
int decomp_install_scenario_pool_solutions(SolverEnv* env, MipState* s, const int* labels, int scen_comp,
                                           const double* assembled, WorkTimer* work) {
  const ScenarioSearch* sc = s->root->scen;
  if (!sc) return 0;
  const int n = s->model->Data->NumVars;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < sc->count; ++k) {
    // Each install may replace the records: read the current one.
    if (!sc->x[k]) continue;
    std::copy(sc->x[k], sc->x[k] + n, y.data());
    decomp_merge_outside_values(n, labels, scen_comp, assembled, y.data(), work_of(work));
    if (int rc = install_vector(s, y.data(), work); rc != 0) return rc;
  }
  return 0;
}

// The scenario component's kept per-scenario solutions inside the assembled values,
// each installed once and then dropped. 0 or the install's error.
int decomp_install_scenario_solutions(SolverEnv* env, MipState* s, const Component& c, ScenarioParts* parts,
                                      const double* assembled, WorkTimer* work) {
  const int n = s->model->Data->NumVars;
  EnvBuffer<double> y;
  if (!y.alloc_zeroed(env, static_cast<std::size_t>(std::max(n, 1)))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int k = 0; k < parts->count; ++k) {
    if (!parts->pending[static_cast<std::size_t>(k)]) continue;
    parts->pending[static_cast<std::size_t>(k)] = 0;
    std::copy(assembled, assembled + n, y.data());
    const double* part = parts->row(k);
    for (int t = 0; t < c.ncols; ++t) y[static_cast<std::size_t>(c.cols[static_cast<std::size_t>(t)])] = part[t];
    if (int rc = install_vector(s, y.data(), work); rc != 0) return rc;
  }
  return 0;
}

// The per-scenario results of the scenario component's search after a slice: parts
// that beat the kept ones are kept (pending installation), and each scenario's proven
// bound rises to what the search knows (a closed or finished scenario: its value).
// *changed: some part improved. 0 or an error code.
int read_scenario_parts(MipState* s, Component* c, ScenarioParts* parts, bool* changed) {
  *changed = false;
  SolverModel* sub = c->sub;
  if (int rc = scenarios_save_results(sub); rc != 0) return rc;
  int& number = param_int<kRowScenarioNumber>(sub->Env);
  for (int k = 0; k < parts->count; ++k) {
    number = k;
    double v = kInf;
    if (scenarios_get_scennobjval(sub, &v) != 0) continue;
    const auto u = static_cast<std::size_t>(k);
    parts->bound[u] = std::max(parts->bound[u], std::min({v, scenarios_kept_bound(sub, k), kInf}));
    if (!(v < kNoSolution) || !(v < parts->value[u] - kObjTol)) continue;
    double* part = parts->row(k);
    if (scenarios_get_scennx(sub, 0, c->ncols, nullptr, part) != 0) continue;
    for (int t = 0; t < c->ncols; ++t)
      if (s->col_types[c->cols[static_cast<std::size_t>(t)]] != 'C') part[t] = std::floor(part[t] + 0.5);
    parts->value[u] = v;
    parts->pending[u] = 1;
    *changed = true;
  }
  number = 0;
  return 0;
}

// The bound sum over the components: the constant part plus every component's bound,
// raising the store's best bound; with a scenario component also each open scenario's
// own bound (the other components' bounds plus the scenario's part). Nothing while a
// component has no bound.
void decomp_update_component_bound(MipState* s, ComponentList& list, int count, double constant,
                                   const ScenarioParts& parts) {
  double others = constant;
  for (int c = 0; c < count; ++c) {
    const Component& q = list[c];
    if (q.id == parts.comp) continue;
    if (q.bound <= -kInf) return;
    others += q.bound;
  }
  if (parts.comp >= 0) {
    const double own = list[parts.comp].bound;
    if (own > -kInf) tree_raise_best_bound(s, others + own);
    ScenarioSearch* sc = s->root->scen;
    for (int k = 0; sc && k < parts.count && k < sc->count; ++k) {
      const double b = parts.bound[static_cast<std::size_t>(k)];
      if (b <= -kInf) continue;
      sc->bound[k] = std::max(sc->bound[k], b >= kInf ? kInf : others + b);
    }
    return;
  }
  tree_raise_best_bound(s, others);
}

// The search state of a component's model: on its presolved model or on itself.
MipState* component_search(SolverModel* sub) {
  if (!sub) return nullptr;
  if (sub->Presolved && sub->Presolved->Mip) return tree_model_mip(sub->Presolved);
  return tree_model_mip(sub);
}

// The full search: every component in slices of growing node budgets.
int full_search(MipState* s, WorkTimer* work) {
  SolverModel* model = s->model;
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  double* w = work_of(work);
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  const double feas = param_dbl<kRowFeasTol>(env);
  // The incumbent is the reference when it lies in the global bounds.
  const double* inc = tree_incumbent_vector(s);
  for (int j = 0; inc && j < n; ++j)
    if (inc[j] < lb[j] - feas || inc[j] > ub[j] + feas) inc = nullptr;
  // Outlives every component model, whose environment points at it.
  ComponentViewRecord view{};
  Labels lab;
  if (int rc = label_components(s, lb, ub, std::min(feas, kLabelTol), &lab); rc != 0) return rc;
  if (lab.count < 2 || !scenarios_in_one_component(s, lab)) return 0;
  ComponentList list;
  if (int rc = make_components(env, lab, n, &list); rc != 0) return rc;
  Assembly a;
  const std::size_t nc = static_cast<std::size_t>(std::max(n, 1));
  if (!a.x.alloc_zeroed(env, nc) || !a.flb.alloc_zeroed(env, nc) || !a.fub.alloc_zeroed(env, nc))
    return QRX_ERROR_OUT_OF_MEMORY;
  std::copy(lb, lb + n, a.flb.data());
  std::copy(ub, ub + n, a.fub.data());
  if (inc) std::copy(inc, inc + n, a.x.data());
  place_unlinked(s, lab, lb, ub, a.x.data(), &a.constant);
  for (int j = 0; j < n; ++j)
    if (lab.col_comp[static_cast<std::size_t>(j)] < 0) a.flb[j] = a.fub[j] = a.x[j];
  ScenarioParts parts;
  if (const int sc = scenario_component(s, lab); sc >= 0)
    if (int rc = parts.alloc(env, sc, s->scen->count, list[sc].ncols); rc != 0) return rc;
  // The root relaxation's part of each component: what the log shows for a component
  // that has neither a value nor a bound yet.
  const double* root_x = s->root_node->result->solution;
  EnvBuffer<int> order;
  if (!order.alloc_zeroed(env, static_cast<std::size_t>(lab.count))) return QRX_ERROR_OUT_OF_MEMORY;
  for (int c = 0; c < lab.count; ++c) {
    order[static_cast<std::size_t>(c)] = c;
    Component& p = list[c];
    for (int t = 0; t < p.ncols; ++t) {
      const int j = p.cols[static_cast<std::size_t>(t)];
      p.root_part += d->Obj[j] * root_x[j];
    }
    if (inc) {
      p.value = 0.0;
      for (int t = 0; t < p.ncols; ++t) p.value += d->Obj[p.cols[static_cast<std::size_t>(t)]] * inc[p.cols[static_cast<std::size_t>(t)]];
    }
  }
  // Smallest first. While components lack a value (no incumbent to start from) the
  // scenario component, the costliest to search, comes after all of them.
  std::stable_sort(order.data(), order.data() + lab.count, [&](int p, int q) {
    if (!inc && (p == parts.comp) != (q == parts.comp)) return q == parts.comp;
    return list[p].ncols < list[q].ncols;
  });
  for (int c = 0; c < lab.count; ++c) {
    if (int rc = build_component(s, lab, lb, ub, &list[c]); rc != 0) return rc;
    list[c].sub->Env->ComponentView = &view;
  }
  s->explored += lab.count;

  EnvBuffer<SolverModel*> subs;
  if (!subs.alloc_zeroed(env, static_cast<std::size_t>(lab.count))) return QRX_ERROR_OUT_OF_MEMORY;
  auto all_valued = [&] {
    for (int c = 0; c < lab.count; ++c)
      if (list[c].value >= kInf) return false;
    return true;
  };
  auto assembled_value = [&] {
    double v = a.constant;
    for (int c = 0; c < lab.count; ++c) v += list[c].value;
    return v;
  };
  // The whole model's terms of component c's slice.
  auto fill_view = [&](const Component& c) {
    view.owner = s;
    view.component = c.sub;
    view.reference = inc ? a.x.data() : nullptr;
    view.best_bound = tree_best_bound(s, 1);
    view.cutoff = kInf;
    view.sol_count = std::max(1, tree_solution_count(s));
    view.work_offset = work ? work->work : 0.0;
    view.explored_offset = s->root->explored - c.explored;
    view.iter_offset = tree_iteration_count(s->root) - c.iters;
    view.offset = a.constant;
    view.open_offset = 0.0;
    view.others_valued = 1;
    for (int q = 0; q < lab.count; ++q) {
      const Component& o = list[q];
      if (o.id == c.id) continue;
      if (o.value < kInf) {
        view.offset += o.value;
      } else {
        view.others_valued = 0;
        view.offset += o.bound > -kInf ? o.bound : o.root_part;
      }
      if (const MipState* os = component_search(o.sub)) view.open_offset += tree_unexplored_node_count(os);
    }
  };
  // A new assembled value: the assembled solution and, with scenarios, every scenario's
  // best with the new values outside the scenario component.
  auto install_all = [&]() -> int {
    if (!all_valued()) return 0;
    // With scenarios the assembled solution may still be the best of its scenario.
    if (parts.comp >= 0 || assembled_value() < tree_incumbent_objective(s) - kObjTol)
      if (int rc = install_assembled(s, a, work); rc != 0) return rc;
    if (parts.comp < 0) return 0;
    if (int rc = decomp_install_scenario_solutions(env, s, list[parts.comp], &parts, a.x.data(), work); rc != 0)
      return rc;
    return decomp_install_scenario_pool_solutions(env, s, lab.col_comp.data(), parts.comp, a.x.data(), work);
  };

  double budget = param_int<kRowSubMIPNodes>(env);
  const double node_limit = param_dbl<kRowNodeLimit>(env);
  const double explored_before = s->explored;
  bool fixed_any = false, stop = false;
  int rc = 0;
  for (int sweep = 0; !stop; ++sweep) {
    const bool missing = !all_valued();
    for (int t = 0; t < lab.count && !stop; ++t) {
      Component& c = list[order[static_cast<std::size_t>(t)]];
      if (c.finished || (missing && c.value < kInf)) continue;
      const double spent = s->explored - explored_before;
      if (spent >= node_limit) {
        s->root->status = kMipNodeLimit;
        stop = true;
        break;
      }
      SliceResult r;
      fill_view(c);
      rc = run_slice(&c, std::min(node_limit - spent + 1, budget) + c.explored, work, &r);
      view.component = nullptr;
      if (rc != 0) return rc;
      s->explored += std::max(r.nodes - c.explored, 0.0);
      s->simplex_iters += std::max(r.iters - c.iters, 0.0);
      const bool moved = r.nodes > c.explored || r.status != kMipNodeLimit;
      c.explored = r.nodes;
      c.iters = r.iters;
      // A slice that explored nothing under its own limit would repeat forever.
      if (!moved) {
        stop = true;
        break;
      }
      switch (r.status) {
        case kMipOptimal:
        case kMipNodeLimit:
        case kMipTimeLimit:
        case kMipInterrupted:
        case kMipWorkLimit: {
          c.bound = std::max(c.bound, r.bound);
          bool improved = false;
          if (c.id == parts.comp)
            if ((rc = read_scenario_parts(s, &c, &parts, &improved)) != 0) return rc;
          if (r.obj < kInf && (c.value >= kInf || r.obj < c.value - kObjTol)) {
            c.value = r.obj;
            if ((rc = take_solution(s, &c, a.x.data())) != 0) return rc;
            improved = true;
          }
          if (improved && (rc = install_all()) != 0) return rc;
          decomp_update_component_bound(s, list, lab.count, a.constant, parts);
          if (r.status == kMipOptimal) {
            c.finished = true;
            // The scenario component is settled through its scenarios, not fixed at
            // one solution (that would fix the scenario).
            if (c.id != parts.comp && c.value < kInf && solution_fixable(s, c, a.x.data(), lb, ub)) {
              fix_columns(s, c, a.x.data(), a.flb.data(), a.fub.data());
              c.fixed = fixed_any = true;
            }
            model_free(&c.sub);
          } else if (r.status != kMipNodeLimit) {
            s->root->status = r.status;
            stop = true;
            break;
          }
          int k = 0;
          for (int q = 0; q < lab.count; ++q)
            if (list[q].sub) subs[static_cast<std::size_t>(k++)] = list[q].sub;
          if (decomp_reset_heuristic_params(s, subs.data(), k, 1, work) != kMipInProgress) {
            stop = true;
            break;
          }
          int open = -1, open_count = 0;
          for (int q = 0; q < lab.count; ++q)
            if (!list[q].finished) open = q, ++open_count;
          // Early on, the last component goes to the ordinary search over the fixings
          // (which keeps the scenario component's scenarios apart only when it is the
          // one left).
          if (sweep < kHandOverSweeps && open_count == 1 && fixed_any && (parts.comp < 0 || open == parts.comp))
            stop = true;
          break;
        }
        case kMipInfeasible:
        case 4:
          // An infeasible piece makes the whole model infeasible.
          s->root->status = kMipInfeasible;
          stop = true;
          break;
        default:
          stop = true;
          break;
      }
    }
    bool left = false;
    for (int c = 0; c < lab.count; ++c) left = left || list[c].sub != nullptr;
    if (!left) break;
    budget = decomp_next_budget(budget);
  }
  if (fixed_any && s->root->status == kMipInProgress && load_fixings(s, lb, ub, a.flb.data(), a.fub.data(), w))
    s->root->status = kMipInfeasible;
  // Scenarios whose bound now meets their best solution are closed.
  if (parts.comp >= 0 && s->root->status == kMipInProgress)
    if ((rc = scenarios_report_solved(s, nullptr, w)) != 0) return rc;
  if (s->root->status == kMipInProgress) s->root->status = tree_check_termination(s, work);
  return 0;
}

}  // namespace

const ComponentViewRecord* decomp_component_view(const MipState* r) {
  if (!r || !r->model || !r->model->Env) return nullptr;
  const auto* v = static_cast<const ComponentViewRecord*>(r->model->Env->ComponentView);
  if (!v || !v->component) return nullptr;
  const SolverModel* m = r->model;
  return m == v->component || m == v->component->Presolved ? v : nullptr;
}

void decomp_merge_outside_values(int count, const int* labels, int label, const double* source, double* target,
                                 double* work) {
  for (int j = 0; j < count; ++j)
    if (labels[j] != label) target[j] = source[j];
  if (work) *work += 3.0 * count;
}

double decomp_next_budget(double b) { return std::min(b * kDecompBudgetGrowth, kDecompBudgetCap); }

double decomp_unlinked_value(double cost, double lb, double ub) {
  if (cost > kCostZero) return lb;
  if (cost < -kCostZero) return ub;
  if (lb <= 0.0 && ub >= 0.0) return 0.0;
  return std::fabs(lb) <= std::fabs(ub) ? lb : ub;
}

int decomp_reset_heuristic_params(MipState* state, SolverModel* const* subs, int count, int after_slice,
                                  WorkTimer* work) {
  MipState* r = state->root;
  if (r->status == kMipInProgress) {
    r->status = tree_check_termination(state, work);
    if (r->status == kMipImproveSwitch && after_slice) r->status = kMipInProgress;
  }
  if (r->status == kMipInProgress) r->status = tree_soft_limits(state, work);
  tree_announce_completion(state);
  if (r->status != kMipImproveSwitch) return r->status;
  r->status = kMipInProgress;
  SolverEnv* env = r->model->Env;
  log_printf(env, "\n");
  log_printf(env, "Resetting heuristic parameters to focus on improving solution\n");
  log_printf(env, "(using Heuristics=0.5 and RINS=10)...\n");
  log_printf(env, "\n");
  param_dbl<kRowHeuristics>(env) = kImproveHeuristics;
  param_int<kRowRINS>(env) = kImproveRINS;
  param_int<kRowMIPFocus>(env) = kImproveFocus;
  param_dbl<kRowImproveStartTime>(env) = kInf;
  param_dbl<kRowImproveStartGap>(env) = 0.0;
  param_dbl<kRowImproveStartNodes>(env) = kInf;
  for (int k = 0; k < count; ++k) {
    if (!subs[k]) continue;
    SolverEnv* se = subs[k]->Env;
    param_dbl<kRowHeuristics>(se) = kImproveHeuristics;
    param_int<kRowRINS>(se) = kImproveRINS;
    param_int<kRowMIPFocus>(se) = kImproveFocus;
  }
  return r->status;
}

bool decomp_fixings_unsafe(const MipState* s) {
  // Blocks are read from the linear rows: a product constraint links columns that its
  // envelope rows may leave apart (z <= x^2 has no row through x).
  if (s->model->Data->NumBilinear > 0) return true;
  if (symmetry_structure_of(s) || (s->root && symmetry_structure_of(s->root))) return true;
  if (param_int<kRowLazyConstraints>(s->model->Env) != 0) return true;
  if (s->root && s->root->pool_mode > 0) return true;
  if (const CutPool* pool = s->cuts) {
    if (pool->lazy.count > 0) return true;
    for (int k = 0; k < pool->direct.count; ++k)
      if (pool->direct.records[k]->lazy_level > 0) return true;
  }
  return false;
}

int decomp_solve_components(MipState* state, Relaxation*, WorkTimer* work) {
  SolverEnv* env = state->model->Env;
  const int mode = param_int<kRowDisconnected>(env);
  if (mode == 0) return 0;
  // Pieces are fixed at one optimum each: only sound when no other solution is needed.
  if (decomp_fixings_unsafe(state)) return 0;
  // Quadratic models stay whole (a quadratic term may link any two pieces); so do models
  // whose general constraints the search still holds beside its rows (no piece would
  // see them), the nested levels of a scenario search (their columns are not the
  // indicator layout the scenario component needs), and SOS whose fixed members would
  // change what the SOS allows of the rest.
  const ModelData* d = state->model->Data;
  if (d->NumScenarios > 0 || d->NumGenConstrs > 0 || d->NumQNZs > 0 || d->NumQConstrs > 0 ||
      (state->root->scen && state != state->root) || (scenarios_marker(state->model, nullptr) > 0 && !state->scen) ||
      !sos_splittable(state))
    return 0;
  const bool soft = param_dbl<kRowVTimeSoftLimit>(env) < kInf;
  if (mode != 2) {
    const bool skip_trial = mode == -1 && !tree_incumbent_vector(state);
    int recommend = skip_trial ? 1 : 0;
    if (!skip_trial)
      if (int rc = trial_submip(state, work, &recommend); rc != 0) return rc;
    if (mode == 1 || state->root->status != kMipInProgress) return 0;
    if (soft || !recommend) return 0;
  }
  if (!full_search_allowed(state)) return 0;
  return full_search(state, work);
}
