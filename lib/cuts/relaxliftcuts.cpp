// Relax-and-lift cuts (see relaxliftcuts.h).
//
// A row tight at the point whose active part holds a non-binary column is relaxed (long
// rows lose their inactive terms to the bounds) and a binary is lifted into it: when a
// value of the binary implies bounds on the row's columns under which the row's largest
// activity stays below its right-hand side by alpha, the row holds with alpha times that
// literal added. The largest activity uses the implied and global bounds alone, so alpha
// can only be smaller than the exact lifting coefficient; one binary is lifted per row.
#include "cuts/relaxliftcuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "cuts/cut.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "mip/tree_detect.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRelaxLiftType = 24;
constexpr int kCliqueType = 6;
constexpr int kRowRelaxLiftCuts = param_row("RelaxLiftCuts");
constexpr double kTightSlack = 1e-6;
constexpr double kActive = 1e-6;
constexpr double kInfinite = 1e30;
constexpr double kMinLift = 1e-6;

struct Term {
  int col;
  double a;
};

// The binary of a two-term row a x_col + c z <= b ('<' or '='), -1 when the row is not
// such a variable bound.
int vb_binary(const ModelData* d, const char* types, int r, int col, double* a, double* c) {
  if (d->RowEnd[r] - d->RowStart[r] != 2) return -1;
  const std::int64_t q = d->RowStart[r];
  const int k = d->RowColIndex[q] == col ? 1 : 0;
  const int z = d->RowColIndex[q + k];
  if (z == col || types[z] != 'B' || d->RowColIndex[q + 1 - k] != col) return -1;
  *a = d->RowValue[q + 1 - k];
  *c = d->RowValue[q + k];
  return z;
}

// The row's largest activity with the bounds of binary z at value side tightened by its
// implications and by the variable-bound rows of the row's columns; +inf when a bound is
// infinite.
double max_activity(const GlobalDomain* g, const ModelData* d, const char* types, const EnvVector<Term>& row,
                    const double* lb, const double* ub, int z, int side, EnvVector<double>* lo,
                    EnvVector<double>* hi, double* work) {
  for (const Term& t : row) {
    double l = lb[t.col], u = ub[t.col];
    for (std::int64_t q = d->ColStart[t.col]; q < d->ColStart[t.col] + d->ColLen[t.col]; ++q) {
      const int r = d->RowIndex[q];
      double a = 0, c = 0;
      *work += 2;
      if (vb_binary(d, types, r, t.col, &a, &c) != z || a == 0) continue;
      // a x <= b - c side, or equal for an equation ('>' rows are stored negated).
      const double v = (d->Rhs[r] - c * side) / a;
      if (d->Sense[r] == '=') {
        u = std::min(u, v);
        l = std::max(l, v);
      } else if (a > 0) {
        u = std::min(u, v);
      } else {
        l = std::max(l, v);
      }
    }
    if (l > u) return 1e100;  // that value of z is impossible: lift nothing
    (*lo)[static_cast<std::size_t>(t.col)] = l;
    (*hi)[static_cast<std::size_t>(t.col)] = u;
  }
  for (int q = g->head_by_binary[side][z]; q >= 0; q = g->imp[q].next_by_binary) {
    const ImpliedBoundEntry& e = g->imp[q];
    *work += 2;
    if (e.col < 0 || e.col >= g->n) continue;
    if (e.sense == '<') (*hi)[static_cast<std::size_t>(e.col)] = std::min((*hi)[static_cast<std::size_t>(e.col)], e.bound);
    else (*lo)[static_cast<std::size_t>(e.col)] = std::max((*lo)[static_cast<std::size_t>(e.col)], e.bound);
  }
  double m = 0;
  for (const Term& t : row) {
    const double b = t.a > 0 ? (*hi)[static_cast<std::size_t>(t.col)] : (*lo)[static_cast<std::size_t>(t.col)];
    if (std::fabs(b) >= kInfinite) return 1e100;
    m += t.a * b;
  }
  *work += 3.0 * static_cast<double>(row.size());
  return m;
}

}  // namespace

int relaxliftcuts_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  if (!node || !node->owner || !x) return 0;
  MipState* state = node->owner;
  SolverModel* model = state->model;
  if (!model || !model->Data || !state->domain || !state->col_types) return 0;
  ModelData* d = model->Data;
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const GlobalDomain* g = state->domain;
  const int n = d->NumVars, m = d->NumConstrs;
  const char* types = state->col_types;
  // Nothing to lift with, or nothing but binaries.

  bool any_other = false;
  for (int j = 0; j < n && !any_other; ++j) any_other = types[j] != 'B';
  if (!any_other) return 0;
  SolverEnv* env = model->Env;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  const int cap = env->Param[kRowRelaxLiftCuts].i == -1 && tree_root_state(state)->restart_count == 0 ? 10 : 100;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const CutList* active = state->cuts ? &state->cuts->active : nullptr;
  const int R = m + (active ? active->count : 0);
  try {
    EnvVector<Term> row{EnvAllocator<Term>(env)}, act{EnvAllocator<Term>(env)}, rest{EnvAllocator<Term>(env)};
    EnvVector<double> lo(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env)),
        hi(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env));
    EnvVector<unsigned char> in_row(static_cast<std::size_t>(n), 0, EnvAllocator<unsigned char>(env));
    EnvVector<int> ind{EnvAllocator<int>(env)}, cand{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    for (int r = 0; r < R; ++r) {
      *work += 5;
      // The row as stored ('>' rows are kept negated), its sense and rank.
      row.clear();
      double b = 0;
      char sense = '<';
      int rank = 0;
      if (r < m) {
        // Packing, covering and partitioning rows hold binaries alone: nothing to lift.
        if (tree_row_class(state, r) & (kClassBinaryLower | kClassBinaryUpper | kClassBinaryEq)) continue;
        for (std::int64_t q = d->RowStart[r]; q < d->RowEnd[r]; ++q) row.push_back({d->RowColIndex[q], d->RowValue[q]});
        b = d->Rhs[r];
        sense = d->Sense[r] == '=' ? '=' : '<';
      } else {
        const CutRecord* c = active->records[r - m];
        if (!c || c->type == kCliqueType || c->sense == '>') continue;
        for (int t = 0; t < c->len; ++t)
          if (c->ind[t] >= 0 && c->ind[t] < n) row.push_back({c->ind[t], c->val[t]});
        b = c->rhs;
        sense = c->sense;
        rank = c->level;
      }
      double ax = 0;
      for (const Term& t : row) ax += t.a * x[t.col];
      if (std::fabs(b - ax) > kTightSlack && !(sense == '<' && b - ax < 0)) continue;
      for (const double w : {-1.0, 1.0}) {
        if (w < 0 && sense != '=') continue;
        act.clear();
        rest.clear();
        for (const Term& t : row) {
          const double a = w * t.a;
          *work += 6;
          const bool active_term = (a > 0 && x[t.col] > lb[t.col] + kActive) || (a < 0 && x[t.col] < ub[t.col] - kActive);
          (active_term ? act : rest).push_back({t.col, a});
        }
        if (act.empty() || static_cast<int>(act.size()) > cap) continue;
        bool all_binary = true;
        for (const Term& t : act) all_binary = all_binary && types[t.col] == 'B';
        if (all_binary) continue;
        double rhs = w * b;
        EnvVector<Term> lifted(act, EnvAllocator<Term>(env));
        if (static_cast<int>(row.size()) > cap) {
          bool ok = true;
          for (const Term& t : rest) {
            *work += 3;
            const double bound = t.a > 0 ? lb[t.col] : ub[t.col];
            if (std::fabs(bound) >= kInfinite) {
              ok = false;
              break;
            }
            rhs -= t.a * bound;
          }
          if (!ok) continue;
        } else {
          for (const Term& t : rest) lifted.push_back(t);
        }
        // The binaries whose implications touch the row's columns.
        for (const Term& t : lifted) in_row[static_cast<std::size_t>(t.col)] = 1;
        cand.clear();
        for (const Term& t : lifted)
          for (std::int64_t q = d->ColStart[t.col]; q < d->ColStart[t.col] + d->ColLen[t.col]; ++q) {
            double a = 0, c = 0;
            const int z = vb_binary(d, types, d->RowIndex[q], t.col, &a, &c);
            *work += 2;
            if (z >= 0 && z < n && !in_row[static_cast<std::size_t>(z)] &&
                std::find(cand.begin(), cand.end(), z) == cand.end())
              cand.push_back(z);
          }
        for (const Term& t : lifted)
          for (int s = 0; s < 2; ++s)
            for (int q = g->head_by_col[s][t.col]; q >= 0; q = g->imp[q].next_by_col) {
              *work += 2;
              const int z = g->imp[q].binary;
              if (z >= 0 && z < n && types[z] == 'B' && !in_row[static_cast<std::size_t>(z)] &&
                  std::find(cand.begin(), cand.end(), z) == cand.end())
                cand.push_back(z);
            }
        // The literal whose lifted term cuts deepest at the point.
        int best_z = -1, best_side = 0;
        double best_alpha = 0, best_gain = 0;
        for (int z : cand) {
          for (int side = 0; side < 2; ++side) {
            const double mx = max_activity(g, d, types, lifted, lb, ub, z, side, &lo, &hi, work);
            const double alpha = rhs - mx;
            if (!(alpha > kMinLift) || alpha > 1e9) continue;
            const double lit = side == 1 ? x[z] : 1.0 - x[z];
            const double gain = alpha * lit;
            if (gain > best_gain) {
              best_gain = gain;
              best_alpha = alpha;
              best_z = z;
              best_side = side;
            }
          }
        }
        for (const Term& t : lifted) in_row[static_cast<std::size_t>(t.col)] = 0;
        if (best_z < 0) continue;
        ind.clear();
        val.clear();
        for (const Term& t : lifted) {
          ind.push_back(t.col);
          val.push_back(t.a);
        }
        double crhs = rhs;
        // alpha z (side 1) or alpha (1 - z) (side 0).
        ind.push_back(best_z);
        val.push_back(best_side == 1 ? best_alpha : -best_alpha);
        if (best_side == 0) crhs -= best_alpha;
        int len = static_cast<int>(ind.size());
        if (!cut_row_violation(len, ind.data(), val.data(), '<', lb, ub, x, crhs, 0.001, 1e-6)) continue;
        if (int rc = sideeffect_add_cut(node, len, ind.data(), val.data(), '<', kRelaxLiftType, rank + 1, work, crhs,
                                        1.0);
            rc != 0)
          return rc;
        ++*cut_count;
      }
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  return 0;
}
