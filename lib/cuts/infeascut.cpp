// Infeasibility cuts (see infeascut.h). The proof row combines rows that hold for the
// whole search, and the cuts are derived over the global bounds, so they are global.
#include "cuts/infeascut.h"

#include <algorithm>
#include <cmath>

#include "cuts/cover.h"
#include "cuts/mirround.h"
#include "mip/boundset.h"
#include "mip/cut_shared.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
// Proof and MIR entries below this magnitude move into the right-hand side.
constexpr double kEntryTol = 1e-10;
// The MIR cut must be this efficacious at the root's point.
constexpr double kMirMinEfficacy = 1e-5;

// A null work pointer means the caller keeps no count.
void charge(double* work, double units) {
  if (work) *work += units;
}

}  // namespace

// Levels below -3 come back unchanged, so as negative numbers they admit no row of rank 0 or more.
// Above 5 the integer division slows the growth: level 6 still gives 5, 7 gives 6 and 9 gives 7.
int infeascut_effort(int gomory) {
  if (gomory == -1 || gomory == -2) return 2;
  if (gomory == -3) return 5;
  if (gomory > 5) return 5 + (gomory - 5) / 2;
  return gomory;
}

// Two cuts are tried on one cleaned copy of the row: the cover routine first, then mixed-integer
// rounding. The rounding runs whether or not the cover routine found something; an error from the
// cover routine ends the call.
int infeascut_separate(MipNode* node, const double* coef, double rhs, int rank, double* work) {
  MipState* s = node->owner;
  const MipState* r = tree_root_state(s);
  const int n = s->model->Data->NumVars;
  const int m = s->model->Data->NumConstrs;
  const MipNode* root = s->root_node;
  const double* x = root && root->result ? root->result->solution : nullptr;
  if (r->infproof == 0 || s->cut.gomory == 0 || node->depth > kInfeasCutMaxDepth || !coef || !x) return 0;
  // A cut made here gets rank + 1, and that rank has to fit the effort. Effort 2 thus takes proof
  // rows of rank 0 and 1 and turns rank 2 away.
  if (infeascut_effort(s->cut.gomory) < rank + 1 || n == 0) return 0;
  SolverEnv* env = s->model->Env;
  const auto un = static_cast<std::size_t>(n);
  const auto unm = static_cast<std::size_t>(n + m);
  EnvBuffer<int> ind, implied_lo, implied_up, partner, items, flag, order, lifted, cut_ind, out_ind, e_col, e_kind;
  EnvBuffer<double> val, dense, out_val, xt, weight, cut_val, cand, e_dist, e_coef, pv;
  // The rounding's entry list has room for two entries per column and two more; the same number is
  // passed to it below as the capacity, so the two must change together.
  const std::size_t room = 2 * un + 2;
  if (!ind.alloc_zeroed(env, un) || !val.alloc_zeroed(env, un) || !implied_lo.alloc_zeroed(env, unm) ||
      !implied_up.alloc_zeroed(env, unm) || !partner.alloc_zeroed(env, un) || !items.alloc_zeroed(env, un) ||
      !flag.alloc_zeroed(env, un) || !order.alloc_zeroed(env, un) || !lifted.alloc_zeroed(env, un) ||
      !cut_ind.alloc_zeroed(env, un) || !xt.alloc_zeroed(env, un) || !weight.alloc_zeroed(env, un) ||
      !cut_val.alloc_zeroed(env, un) || !dense.alloc_zeroed(env, un) || !out_val.alloc_zeroed(env, un) ||
      !pv.alloc_zeroed(env, un) || !out_ind.alloc_zeroed(env, room) || !e_col.alloc_zeroed(env, room) ||
      !e_kind.alloc_zeroed(env, room) || !e_dist.alloc_zeroed(env, room) || !e_coef.alloc_zeroed(env, room) ||
      !cand.alloc_zeroed(env, static_cast<std::size_t>(mir_candidate_room(n, n)) + un))
    return 10001;
  const double* lb = tree_local_lower_bounds(s);
  const double* ub = tree_local_upper_bounds(s);
  int count = 0;
  // The dense row becomes an index and value list. The dense array has one entry per column, so no
  // index appears twice and n places are enough.
  for (int j = 0; j < n; ++j) {
    if (coef[j] == 0) continue;
    ind[static_cast<std::size_t>(count)] = j;
    val[static_cast<std::size_t>(count)] = coef[j];
    ++count;
  }
  charge(work, n);
  // This may shorten the list and change rhs, so it has to come before both derivations, which
  // then start from the same row.
  cut_drop_small_coefs(lb, ub, &count, &rhs, ind.data(), val.data(), kEntryTol);
  if (count == 0) return 0;
  if (s->domain) {
    if (int rc = boundset_best_implied_bounds(s, x, implied_lo.data(), implied_up.data(), 0); rc != 0) return rc;
  } else {
    // Without a domain, -1 stands for no implied bound. The arrays come zeroed, and a 0 left in
    // place would be a valid index.
    std::fill(implied_lo.data(), implied_lo.data() + unm, -1);
    std::fill(implied_up.data(), implied_up.data() + unm, -1);
  }
  charge(work, 2.0 * static_cast<double>(unm));
  // The cover routine's position map must start clear.
  std::fill(flag.data(), flag.data() + un, -1);
  CoverScratch cs{xt.data(), items.data(), weight.data(), flag.data(), order.data(), lifted.data(), cut_ind.data(),
                  cut_val.data()};
  if (int rc = cover_separate_row(node, s, lb, ub, x, nullptr, implied_lo.data(), implied_up.data(), nullptr, nullptr,
                                  rhs, 1.0, nullptr, nullptr, count, ind.data(), val.data(), &cs, kCutIdxInfProof,
                                  rank + 1, nullptr, work);
      rc != 0)
    return rc;
  // Zero is an ordinary value in these arrays, so the zeroed memory has to be overwritten with the
  // empty marker before the row is spread out by column.
  std::fill(out_val.data(), out_val.data() + un, kMirEmpty);
  std::fill(dense.data(), dense.data() + un, kMirEmpty);
  charge(work, n);
  for (int k = 0; k < count; ++k) dense[static_cast<std::size_t>(ind[static_cast<std::size_t>(k)])] = val[static_cast<std::size_t>(k)];
  charge(work, 3.0 * std::max(count, 1));
  std::fill(partner.data(), partner.data() + un, -1);
  if (s->domain) boundset_pick_vub_binaries(s, x, partner.data(), pv.data(), n, nullptr);
  MirEntries ent{e_dist.data(), e_col.data(), e_coef.data(), e_kind.data(), static_cast<int>(room)};
  int cn = 0;
  double crhs = 0;
  // The result comes back as a list of columns in out_ind, with out_val indexed by column and not
  // by list position. The null argument before the tolerances leaves the choice of bounds to the
  // routine.
  mir_round(count, ind.data(), dense.data(), rhs, lb, ub, partner.data(), x, s->col_types, nullptr,
            env->Param[kRowInfBound].d, env->Param[kRowIntFeasTol].d, kMirMinEfficacy, n, &ent, cand.data(),
            out_ind.data(), out_val.data(), &cn, &crhs, work);
  if (cn <= 0) return 0;
  int len = 0;
  // A listed column may hold the empty marker and is skipped, so len can end below cn. The cover
  // routine has finished by now, which is why its cut_ind and cut_val can be used again.
  for (int t = 0; t < cn; ++t) {
    const int j = out_ind[static_cast<std::size_t>(t)];
    const double a = out_val[static_cast<std::size_t>(j)];
    if (mir_is_empty(a)) continue;
    cut_ind[static_cast<std::size_t>(len)] = j;
    cut_val[static_cast<std::size_t>(len)] = a;
    ++len;
  }
  charge(work, 4.0 * cn);
  // Tiny entries go to the bound that keeps the cut valid.
  cut_drop_small_coefs(lb, ub, &len, &crhs, cut_ind.data(), cut_val.data(), kEntryTol);
  if (len == 0) return 0;
  return sideeffect_add_cut(node, len, cut_ind.data(), cut_val.data(), '<', kCutIdxInfProof, rank + 1, work, crhs,
                            1.0);
}
