// The engine's propagation loop (row sides, SOS constraints, rounds with reduced-cost
// fixing between them) and its objective side: objective and reduced-cost sums,
// cutoff and best-bound propagation, reduced-cost fixing and dual tightening.
#include <algorithm>
#include <cmath>

#include "presolve/propset.h"
#include "presolve/propsetint.h"
#include "kernels/boundstr_quad.h"
#include "model/classify.h"
#include "model/model.h"
#include "presolve/lpprep.h"
#include "runtime/intstack.h"

namespace {

// Tolerance of a row side: 1e-6 of the activity width above this width, else kSmallTol.
constexpr double kWideRow = 100.0;
// At width 100 the wide-row formula gives 1e-6 · 100, this same 1e-4, so the tolerance doesn't
// jump at the switch. The best-bound pass also uses it as its infeasibility margin.
constexpr double kSmallTol = 9.999999999999999e-5;
// Coefficients below this (1e-10 of the width for wide rows) derive nothing.
constexpr double kSmallCoef = 1e-8;
// A quadratic row's new bound must move the old one by more than this.
constexpr double kQuadBoundMove = 9.999999999999999e-6;
// Round length per row and SOS constraint.
constexpr double kRoundPerItem = 100.0;

// Types whose derived bounds are rounded to integers; semi-integer 'N' counts, semi-continuous 'S'
// does not.
inline bool is_int_type(char t) { return t == 'B' || t == 'I' || t == 'N'; }

// Tolerances scaled to one row, so that rounding noise in a long sum is not taken for a violation
// or a usable coefficient.
struct SideTol {
  double t;  // room tolerance
  double u;  // coefficient floor
};

// The width uses the finite parts of the activities; infinite terms are counted elsewhere. With
// min -200 and max 300 the width is 500, giving t = 5e-4 and u = 5e-8.
SideTol side_tol(const PropagationSet* e, int r) {
  const double width = e->max_act[r] - e->min_act[r];
  if (width > kWideRow) return {kPropTol * width, kPropZero * width};
  return {kSmallTol, kSmallCoef};
}

// Tightens column j from one row side with room and coefficient a (upper: a·x <= room
// above the minimum; lower: the mirror). 1 when infeasible.
inline int tighten_entry(PropagationSet* e, int j, double a, double room, const SideTol& tol, bool upper,
                         double* work) {
  const double lo = e->lb[j], hi = e->ub[j];
  // Crossing its whole range costs the column (hi - lo)·|a|; when the room covers that, no bound
  // follows. For a = 2, box [0, 10] and room 6 on the upper side, 6 < 20 holds and the new upper
  // bound is 0 + 6/2 = 3.
  if (!(room < (hi - lo - tol.t) * std::fabs(a))) return 0;
  // The moved bound is the one the row's extreme does not use: at the minimum a positive
  // coefficient sits at lo, so hi is measured from lo. Coefficients within ±u select neither
  // branch, which avoids dividing by noise.
  const bool lower_ub = upper ? a > tol.u : a < -tol.u;
  const bool raise_lb = upper ? a < -tol.u : a > tol.u;
  const bool integer = is_int_type(prop_type(e, j));
  int rc = 0;
  if (lower_ub) {
    double v = lo + room / std::fabs(a);
    // The margin keeps a value just under an integer, such as 2.9999999, from being floored to 2
    // and cutting off a feasible point.
    if (integer) v = std::floor(v + e->int_margin);
    rc = propset_apply_bound(e, j, '<', e->level, 0, work, v);
  } else if (raise_lb) {
    double v = hi - room / std::fabs(a);
    if (integer) v = std::ceil(v - e->int_margin);
    rc = propset_apply_bound(e, j, '>', e->level, 0, work, v);
  }
  if (rc) return 1;
  // The bounds are read again because the change and its follow-ups may have moved them; a
  // crossing within the tolerance is let through.
  return e->ub[j] < e->lb[j] - tol.t ? 1 : 0;
}

// One side of linear row r (upper: a·x <= rhs from min_act; lower: a·x >= rhs from max_act).
int linear_side(PropagationSet* e, int r, bool upper, double* work) {
  // Even one infinite term leaves this side without a finite room, so nothing is derived from it.
  if (upper ? e->min_inf[r] > 0 : e->max_inf[r] > 0) return 0;
  // A side that no point of the box can violate has nothing to propagate. The activities already
  // have the rhs subtracted, so they are compared with zero.
  const bool active = upper ? (e->max_inf[r] > 0 || e->max_act[r] > kPropTol)
                            : (e->min_inf[r] > 0 || e->min_act[r] < -kPropTol);
  double room = upper ? -e->min_act[r] : e->max_act[r];
  const SideTol tol = side_tol(e, r);
  // Even the most favourable corner of the box breaks this side.
  if (room < -tol.t) return 1;
  const bool is_cut = r >= e->num_model_rows;
  // max_range may be larger than the current widest term but not smaller, so this early exit
  // cannot miss a tightening. Cut rows skip the test here because their walk must still be charged
  // below.
  if (!active || (!is_cut && room > e->max_range[r] - kPropTol)) return 0;
  // A slightly negative room within tolerance would put the new bound past the opposite one. It is
  // raised to zero here, while sub-MIP levels 2 and above keep the negative value.
  if (e->submip_level < 2 && room <= 0) room = 0;
  int found = 0;
  if (is_cut) {
    const PropsetCut& c = e->links->cuts[r - e->num_model_rows];
    // Room for the widest term leaves every entry as it is; the walk's work is charged
    // all the same, so that the search takes the same path. Long cuts (cliques over
    // thousands of columns) would otherwise be walked at every change of a member.
    if (room >= e->max_range[r]) {
      if (work) *work += 10.0 * c.len;
      return 0;
    }
    // One room serves the whole walk: the bounds a side derives are the ones its own extreme does
    // not use, so they leave that extreme where it is.
    for (int k = 0; k < c.len; ++k) {
      if (work) *work += 10.0;
      if (tighten_entry(e, c.ind[k], c.val[k], room, tol, upper, work)) {
        found = 1;
        if (!e->continue_after_infeasible) return 1;
      }
    }
    return found;
  }
  // The two halves of the sorted row have different keys, |a|·width and then |a|, so each needs
  // its own loop and its own break.
  const std::int64_t s = e->srow_start[r], split = e->srow_split[r], t = e->srow_start[r + 1];
  for (std::int64_t k = s; k < split; ++k) {
    if (work) *work += 12.0;
    const double a = e->srow_val[k];
    // Entries are sorted by their widest term over the model's bounds: none further on can tighten.
    if (room >= e->srow_key[k] - tol.t * std::fabs(a)) break;
    if (tighten_entry(e, e->srow_col[k], a, room, tol, upper, work)) {
      found = 1;
      if (!e->continue_after_infeasible) return 1;
    }
  }
  // A binary's width is at most 1, so |a| alone bounds its term and the first coefficient the room
  // covers ends the walk.
  for (std::int64_t k = split; k < t; ++k) {
    if (work) *work += 5.0;
    const double a = e->srow_val[k];
    if (room >= std::fabs(a) - tol.t) break;
    const int j = e->srow_col[k];
    if (e->lb[j] == e->ub[j]) continue;
    // Moving this binary off its bound at the row's extreme would break the side.
    const bool to_zero = upper ? a > 0 : a < 0;
    // On the upper side with room 3, a coefficient 5 forces the binary to 0, since 1 would use 5.
    // With coefficient -5 the minimum has it at 1, and dropping to 0 would cost 5, so it is forced
    // to 1.
    const int rc = to_zero ? propset_apply_bound(e, j, '<', e->level, 0, work, 0.0)
                           : propset_apply_bound(e, j, '>', e->level, 0, work, 1.0);
    if (rc) {
      found = 1;
      if (!e->continue_after_infeasible) return 1;
    }
  }
  return found;
}

// A quadratic row side: the bounds the row implies for its columns, from the quadratic
// bound routine over the current box.
int quad_side(PropagationSet* e, int r, bool upper, double* work) {
  // Unlike a linear side, an infinite activity does not end the work here: the room becomes 1e100
  // and the quadratic routine still gets a chance to find bounds.
  const bool inf = upper ? e->min_inf[r] > 0 : e->max_inf[r] > 0;
  const double room = inf ? kPropHuge : (upper ? -e->min_act[r] : e->max_act[r]);
  if (room < -side_tol(e, r).t) return 1;
  const bool active = upper ? e->max_inf[r] > 0 || e->max_act[r] > kPropTol
                            : e->min_inf[r] > 0 || e->min_act[r] < -kPropTol;
  // A range at 1e100 says nothing about the widest term, so the room is compared with it only when
  // it is finite.
  if (!active || (e->max_range[r] < kPropHuge && room > e->max_range[r] - kPropTol)) return 0;
  const ModelData* d = e->model->Data;
  const int k = e->quad_index[r - e->num_linear_rows];
  const int n = e->num_cols;
  const int l0 = d->QCLinStart[k], q0 = d->QCQuadStart[k];
  const QuadRowView row{d->QCLinStart[k + 1] - l0, d->QCLinInd + l0, d->QCLinVal + l0,
                        d->QCQuadStart[k + 1] - q0, d->QCQuadRow + q0, d->QCQuadCol + q0,
                        d->QCQuadVal + q0, d->QCRhs[k], d->QCSense[k]};
  // The scratch is cut into blocks of n + 1: six of doubles, the last two receiving the new
  // bounds, and two of ints, the second receiving the changed columns. This uses up exactly the 6n
  // + 6 and 2n + 2 entries allocated.
  const std::size_t sn = static_cast<std::size_t>(n) + 1;
  double* dbl = e->qscratch_dbl;
  QuadScratch scratch{e->qscratch_int, dbl, dbl + sn, dbl + 2 * sn, dbl + 3 * sn};
  QuadChanges out{0, e->qscratch_int + sn, dbl + 4 * sn, dbl + 5 * sn};
  const char* types = e->var_types ? e->var_types : d->VType;
  int infeasible = 0;
  boundstr_quadratic_row_bounds(e->lb, e->ub, types, row, kPropInf, kPropTol, upper ? 1.0 : -1.0, &scratch,
                                &infeasible, nullptr, &out, work);
  if (infeasible) return 1;
  // The routine worked on the box as it was at the call. Applying one result may move other
  // columns, so each result is compared with the current bound before use.
  for (int t = 0; t < out.count; ++t) {
    if (work) *work += 7;
    const int j = out.cols[t];
    const bool integer = is_int_type(prop_type(e, j));
    double u = out.upper[t], l = out.lower[t];
    // The move is measured before rounding, so a change below 1e-5 is dropped even where rounding
    // would have made it a whole unit.
    if (u < e->ub[j] - kQuadBoundMove) {
      if (integer) u = std::floor(u + e->int_margin);
      if (propset_apply_bound(e, j, '<', e->level, 0, work, u)) return 1;
    }
    if (l > e->lb[j] + kQuadBoundMove) {
      if (integer) l = std::ceil(l - e->int_margin);
      if (propset_apply_bound(e, j, '>', e->level, 0, work, l)) return 1;
    }
  }
  return 0;
}

// Fixes an SOS member to zero with the full change path. 1 when infeasible.
int sos_zero(PropagationSet* e, int j, double* work) {
  // A fixed column needs no change. Members fixed away from zero were already counted by sos_item,
  // which fails if they cannot stand together.
  if (e->lb[j] == e->ub[j]) return 0;
  if (e->lb[j] > kPropTol) return 1;
  // Bounds within 1e-10 of zero are left alone, which spares a change and its follow-ups. The
  // upper bound goes first and is tested again afterwards, since follow-ups may have pushed it
  // below zero.
  if (e->ub[j] > kPropZero && propset_apply_bound(e, j, '<', e->level, 0, work, 0.0)) return 1;
  if (e->ub[j] < -kPropTol) return 1;
  if (e->lb[j] < -kPropZero && propset_apply_bound(e, j, '>', e->level, 0, work, 0.0)) return 1;
  return 0;
}

// Finds the members whose box excludes zero, derives the window of positions that may still be
// nonzero, and fixes the members outside it to zero.
int sos_item(PropagationSet* e, int k, double* work) {
  const ModelData* d = e->model->Data;
  const int s = d->SOSStart[k], p = d->SOSStart[k + 1] - s;
  const int* mem = d->SOSMember + s;
  int first = -1, last = -1, count = 0;
  for (int i = 0; i < p; ++i) {
    const int j = mem[i];
    if (e->lb[j] > e->int_margin || e->ub[j] < -e->int_margin) {
      if (first < 0) first = i;
      last = i;
      ++count;
    }
  }
  // While no member is forced off zero, the window could lie anywhere, so nothing can be fixed.
  if (count == 0) return 0;
  int keep_lo, keep_hi;
  if (d->SOSType[k] == 1) {
    if (count > 1) return 1;
    keep_lo = keep_hi = first;
  } else if (d->SOSType[k] == 2) {
    // Type 2 allows two neighbouring nonzeros. Forced members at 3 and 5 are infeasible; 3 and 4
    // keep just those two; 3 alone keeps 2 to 4, as its partner may be on either side.
    if (last > first + 1) return 1;
    // The window may reach -1 or p at the ends of the set; it is compared with valid positions and
    // not used as an index.
    keep_lo = last == first + 1 ? first : first - 1;
    keep_hi = last == first + 1 ? last : first + 1;
  } else {
    return 0;
  }
  for (int i = 0; i < p; ++i) {
    if (i >= keep_lo && i <= keep_hi) continue;
    if (sos_zero(e, mem[i], work) && !e->continue_after_infeasible) return 1;
  }
  return 0;
}

// Decodes a row-stack id. With R = 10, id 4 is the upper side of row 4, -5 (that is ~4) its lower
// side, and 12 is SOS 2. The SOS test comes first because those ids are also nonnegative.
int process_item(PropagationSet* e, int id, double* work) {
  const int R = prop_rows(e);
  if (id >= R) return sos_item(e, id - R, work);
  const bool upper = id >= 0;
  const int r = upper ? id : ~id;
  if (r < e->num_linear_rows) return linear_side(e, r, upper, work);
  return quad_side(e, r, upper, work);
}

// The reduced-cost sums mean something only under objective propagation and with a row present, so
// their readers check this first.
bool rc_on(const PropagationSet* e) { return e->objective_on && e->rc_constant > -kPropHuge; }

// The objective range is empty against the cutoff or the lower limit.
bool objective_empty(const PropagationSet* e) {
  // A finite part is a true bound only when its infinity count is zero, hence the paired tests.
  // The comparison has no tolerance; the sums themselves are rounded outward.
  if (e->obj_min_inf == 0 && e->cutoff < e->obj_min) return true;
  if (e->obj_max_inf == 0 && e->obj_max < e->lower_limit) return true;
  if (rc_on(e) && e->rc_min_inf == 0 && e->cutoff < e->rc_min) return true;
  if (rc_on(e) && e->rc_max_inf == 0 && e->rc_max < e->lower_limit) return true;
  return false;
}

// Minimum and maximum of constant + coef·x over the box, rounded outward.
void objective_activity(const double* coef, const double* lb, const double* ub, int len, double constant,
                        double* mn, double* mx, int* mn_inf, int* mx_inf) {
  *mn = *mx = constant;
  *mn_inf = *mx_inf = 0;
  for (int j = 0; j < len; ++j) {
    const double c = coef[j];
    if (c == 0.0) continue;
    // Here lo and hi are the ends where the term is smallest and largest, so for a negative
    // coefficient lo is the upper bound.
    const double lo = c > 0 ? lb[j] : ub[j], hi = c > 0 ? ub[j] : lb[j];
    // Infinite terms are counted instead of added, so the finite sum survives and becomes usable
    // once the count drops to zero.
    if (c > 0 ? lo <= -kPropInf : lo >= kPropInf) ++*mn_inf;
    else preputil_add_rounded(mn, c * lo, 0);
    if (c > 0 ? hi >= kPropInf : hi <= -kPropInf) ++*mx_inf;
    else preputil_add_rounded(mx, c * hi, 1);
  }
}

// The end of cutoff and best-bound propagation: the loop, the commit, the stack emptied.
int finish_objective_pass(PropagationSet* e, double* work) {
  if (work) *work += 4.0 * e->num_cols;
  // Callers may arrive with the infeasible flag set; the loop then stops at once unless told to
  // continue. The commit is skipped in that case, so propset_undo can still restore the last
  // committed box.
  propset_run_queue(e, work);
  if ((!e->infeasible || e->continue_after_infeasible) && !e->keep_changes) propset_commit(e);
  intstack_clear(e->row_stack, work);
  return e->infeasible;
}

}  // namespace

void propset_run_queue(PropagationSet* e, double* work) {
  const double items = static_cast<double>(prop_rows(e)) + e->num_sos;
  // Bounds the items handled between two reduced-cost checks: 50 rows without SOS give rounds of
  // 5000. The cap at 2e9 keeps the conversion to int in range.
  const int K = static_cast<int>(std::max(1.0, std::min(kRoundPerItem * items, 2e9)));
  for (;;) {
    if (intstack_count(e->row_stack) == 0 || (e->infeasible && !e->continue_after_infeasible)) break;
    // Infinite ends are stored as ±1e100, so losing the last infinite term during the round also
    // shows up as an improvement.
    const double rc_min0 = e->rc_min_inf > 0 ? -kPropHuge : e->rc_min;
    const double rc_max0 = e->rc_max_inf > 0 ? kPropHuge : e->rc_max;
    bool stop = false;
    for (int i = 0; i < K; ++i) {
      const int id = intstack_pop(e->row_stack);
      if (id == kIntStackEmpty) break;
      int c = process_item(e, id, work);
      // Any item may move the objective sums through its bound changes, so emptiness is tested
      // after each one and not just per round.
      if (objective_empty(e)) c = 1;
      if (c) {
        e->infeasible = 1;
        if (!e->continue_after_infeasible) {
          stop = true;
          break;
        }
      }
    }
    if (stop) break;
    if (!rc_on(e)) continue;
    const double rc_min1 = e->rc_min_inf > 0 ? -kPropHuge : e->rc_min;
    const double rc_max1 = e->rc_max_inf > 0 ? kPropHuge : e->rc_max;
    // Fixing can find more only if the reduced-cost range narrowed. Rows queued by these fixings
    // are picked up by the next round, and the loop ends if there are none.
    if (rc_min1 > rc_min0 || rc_max1 < rc_max0) propset_reduced_cost_fix(e, work);
  }
  // Catches a range emptied by the last reduced-cost fixing, or one already empty when the queue
  // had nothing in it.
  if (objective_empty(e)) e->infeasible = 1;
  intstack_clear(e->row_stack, work);
}

// ---- Objective side ----

void prop_objective_sums(PropagationSet* e, double* work) {
  if (e->objective_on) {
    objective_activity(e->objective, e->lb, e->ub, e->num_cols, e->objective_constant, &e->obj_min, &e->obj_max,
                       &e->obj_min_inf, &e->obj_max_inf);
    if (work) *work += e->num_cols;
  }
  if (rc_on(e) && e->rc_coefs) {
    objective_activity(e->rc_coefs, e->lb, e->ub, e->num_cols + e->num_linear_rows, e->rc_constant, &e->rc_min,
                       &e->rc_max, &e->rc_min_inf, &e->rc_max_inf);
    if (work) *work += e->num_cols + e->num_linear_rows;
  } else {
    // Without a reduced-cost row the range is as wide as possible with no infinite terms, so
    // propset_objective_lower and propset_objective_upper fall back on the objective's own sums.
    e->rc_min = -kPropHuge;
    e->rc_max = kPropHuge;
    e->rc_min_inf = e->rc_max_inf = 0;
  }
}

double propset_objective_min_activity(const SolverModel* model, const double* lb, const double* ub,
                                      const char* types, double scale) {
  const ModelData* d = model->Data;
  // A scale of -1 yields minus the maximum, which is how the best-bound pass obtains the
  // objective's largest value.
  double sum = scale * d->ObjCon;
  for (int j = 0; j < d->NumVars; ++j) {
    const double a = scale * d->Obj[j];
    const bool semi = types && (types[j] == 'S' || types[j] == 'N');
    if (a > kPropZero) {
      // Zero is allowed below a nonnegative lower bound and is cheapest for a positive
      // coefficient, so the term adds nothing. The negative case mirrors this.
      if (semi && lb[j] >= 0) continue;
      if (lb[j] <= -kPropInf) return -kPropHuge;
      preputil_add_rounded(&sum, a * lb[j], 0);
    } else if (a < -kPropZero) {
      if (semi && ub[j] <= 0) continue;
      if (ub[j] >= kPropInf) return -kPropHuge;
      preputil_add_rounded(&sum, a * ub[j], 0);
    }
  }
  return sum;
}

int propset_cutoff_tighten(PropagationSet* e, double* work) {
  if (e->infeasible || !e->objective_on) return e->infeasible;
  prop_refresh_limits(e);
  // The minimum is summed afresh from the box instead of taken from the incrementally kept
  // obj_min.
  const double emin = propset_objective_min_activity(e->model, e->lb, e->ub, nullptr, 1.0);
  if (emin <= -kPropHuge) return 0;
  if (e->cutoff < emin) {
    e->infeasible = 1;
  } else {
    // The gap is what the objective may still rise above its minimum. With cutoff 16, minimum 10
    // and coefficient 3 on [0, 5], g = 6 < 15 and the upper bound becomes 0 + 6/3 = 2.
    const double g = e->cutoff - emin;
    for (int j = 0; j < e->num_cols; ++j) {
      const double c = e->objective[j];
      if (!(g < (e->ub[j] - e->lb[j] - kPropTol) * std::fabs(c))) continue;
      const bool integer = is_int_type(prop_type(e, j));
      int rc = 0;
      if (c > kPropTol) {
        double v = e->lb[j] + g / c;
        if (integer) v = std::floor(v + e->int_margin);
        rc = propset_apply_bound(e, j, '<', 2, 0, work, v);
      } else if (c < -kPropTol) {
        // Dividing by the negative c makes the step negative: g = 6, c = -3 and upper bound 5 give
        // a lower bound of 3.
        double v = e->ub[j] + g / c;
        if (integer) v = std::ceil(v - e->int_margin);
        rc = propset_apply_bound(e, j, '>', 2, 0, work, v);
      }
      if (rc) {
        e->infeasible = 1;
        if (!e->continue_after_infeasible) {
          // Leaving early must still empty the stack, or rows queued by this pass would run in a
          // later one.
          intstack_clear(e->row_stack, work);
          return 1;
        }
      }
    }
  }
  return finish_objective_pass(e, work);
}

int propset_bound_tighten(PropagationSet* e, double* work) {
  if (!e->objective_on || misc_model_treat_as_qp(e->model)) return 0;
  const PropsetLinks* l = e->links;
  const double b = l && l->best_bound ? l->best_bound(l->search) : -kPropHuge;
  const double M = -propset_objective_min_activity(e->model, e->lb, e->ub, nullptr, -1.0);
  if (M >= kPropHuge || std::fabs(b) >= kPropHuge) return 0;
  // The distance the objective may fall from its maximum before dropping below the best bound,
  // with 1e-6 of slack. A maximum of 20 and a bound of 14 give about 6.
  const double g = M - b + kPropTol;
  if (g < -kSmallTol) {
    e->infeasible = 1;
    return finish_objective_pass(e, work);
  }
  // An objective with a single nonzero gets just the emptiness test above, with no bound changes;
  // counting stops at two.
  int nonzero = 0;
  for (int j = 0; j < e->num_cols && nonzero < 2; ++j) nonzero += std::fabs(e->objective[j]) > kPropZero;
  if (nonzero < 2) return 0;
  for (int j = 0; j < e->num_cols; ++j) {
    const double c = e->objective[j];
    if (!(g < (e->ub[j] - e->lb[j] - kPropTol) * std::fabs(c))) continue;
    const bool integer = is_int_type(prop_type(e, j));
    int rc = 0;
    if (c < -kPropTol) {
      double v = e->lb[j] + g / std::fabs(c);
      if (integer) v = std::floor(v + e->int_margin);
      rc = propset_apply_bound(e, j, '<', 2, 0, work, v);
    } else if (c > kPropTol) {
      // Mirror of the cutoff pass: a positive coefficient attains the maximum at its upper bound,
      // so the lower bound is measured down from there. With g about 6, c = 3 and upper bound 5 it
      // becomes about 3.
      double v = e->ub[j] - g / c;
      if (integer) v = std::ceil(v - e->int_margin);
      rc = propset_apply_bound(e, j, '>', 2, 0, work, v);
    }
    if (rc) {
      e->infeasible = 1;
      if (!e->continue_after_infeasible) {
        intstack_clear(e->row_stack, work);
        return 1;
      }
    }
  }
  return finish_objective_pass(e, work);
}

void propset_reduced_cost_fix(PropagationSet* e, double* work) {
  if (!rc_on(e) || !e->rc_list) return;
  // A pass over the list: columns whose coefficient reaches the gap sit at the bound
  // `toward_min` names (1: where the coefficient is cheap).
  auto pass = [&](double gap, bool toward_cheap) -> bool {
    for (int k = 0; k < e->rc_list_len; ++k) {
      const int j = e->rc_list[k];
      const double c = e->rc_coefs[j];
      if (work) *work += 2.0;
      // The list is sorted by decreasing |c|, so the first coefficient below the gap ends the
      // pass. With cutoff 100 and rc_min 92 the gap is 8: a coefficient 9 would reach 101, so its
      // column is fixed. Equality also fixes.
      if (std::fabs(c) < gap) break;
      if (e->ub[j] - e->lb[j] != 1.0) continue;
      // Against the cutoff a column stays at its cheap end, the lower bound when c > 0; against
      // the lower limit it stays at the expensive end.
      const bool at_lower = (c > 0) == toward_cheap;
      const int rc = at_lower ? propset_apply_bound(e, j, '<', 2, 0, work, e->lb[j])
                              : propset_apply_bound(e, j, '>', 2, 0, work, e->ub[j]);
      if (rc) {
        e->infeasible = 1;
        return false;
      }
    }
    return true;
  };
  // The gap is passed by value and stays as it was at the start of the pass, even if fixings move
  // rc_min. A failure here skips the second pass.
  if (e->rc_min_inf == 0 && e->rc_min > -kPropHuge && !pass(e->cutoff - e->rc_min, true)) return;
  if (e->rc_max < kPropHuge) {
    const double M = e->rc_max_inf > 0 ? kPropHuge : e->rc_max;
    pass(M - e->lower_limit, false);
  }
}

void propset_dual_tighten(PropagationSet* e, int col, double* work) {
  if (e->infeasible || !e->objective_on) return;
  const ModelData* d = e->model->Data;
  // Lazy rows are not among the model rows: a column free in the model rows may still
  // be bound by them.
  const bool blind = e->links && e->links->has_lazy_rows;
  // With a specific col, or with lazy rows, this loop does not run and just the propagation and
  // commit below remain.
  for (int i = 0; col == -1 && !blind && i < e->num_cols; ++i) {
    const double c = e->objective[i], l = e->lb[i], u = e->ub[i];
    if (l == u || e->dual_blocked[i]) continue;
    // h is the smallest value worth keeping as upper bound when the cost does not reward growth; m
    // is the largest lower bound when it does not punish growth. The infinite starts switch off
    // the direction the cost opposes.
    double h = c > -kPropZero ? l : kPropInf;
    double m = c < kPropZero ? u : -kPropInf;
    const bool integer = is_int_type(prop_type(e, i));
    bool all = true;
    const std::int64_t s = d->ColStart[i], t = s + d->ColLen[i];
    for (std::int64_t k = s; k < t; ++k) {
      if (work) *work += 8.0;
      const int r = d->RowIndex[k];
      const double v = d->ColValue[k];
      // An equality row can bind in both directions, so no one-sided argument holds and the column
      // is given up.
      if (d->Sense[r] == '=') {
        all = false;
        break;
      }
      // No finite move makes such a row redundant, so the direction it restrains is dropped while
      // the other stays open.
      if (e->max_inf[r] > 0) {
        if (v > 0) m = -kPropInf;
        if (v < 0) h = kPropInf;
        continue;
      }
      // w is how far the column must move from its worst end for the row to hold whatever the
      // others do. With v = -2, max_act 6 and l = 0, w = 3: values above 3 gain nothing, so h
      // becomes 3. Integer results are rounded towards the weaker bound.
      const double w = e->max_act[r] / std::fabs(v);
      if (v > 0 && w > u - m) m = std::min(m, integer ? std::floor(u - w + kPropZero) : u - w);
      if (v < 0 && w > h - l) h = std::max(h, integer ? std::ceil(l + w - kPropZero) : l + w);
    }
    if (!all) continue;
    // With a cost near zero both directions may apply and the two values can cross; taking m for
    // both fixes the column there instead of emptying its box.
    if (m >= h) h = m;
    if (m > l + kPropTol && m > -kPropIgnore && m < kPropInf && propset_apply_bound(e, i, '>', 2, 0, work, m)) {
      e->infeasible = 1;
      break;
    }
    // The upper bound is read again because raising the lower one may have changed it through
    // follow-ups.
    if (h < e->ub[i] - kPropTol && h > -kPropInf && h < kPropIgnore && propset_apply_bound(e, i, '<', 2, 0, work, h)) {
      e->infeasible = 1;
      break;
    }
  }
  if (!e->infeasible) propset_run_queue(e, work);
  intstack_clear(e->row_stack, work);
  if (!e->keep_changes) propset_commit(e);
}

double propset_objective_lower(const PropagationSet* e) {
  // The objective's own sum and the reduced-cost row each bound the same objective from below, so
  // the larger is the tighter. An end with infinite terms counts as -1e100.
  const double a = e->obj_min_inf <= 0 ? e->obj_min : -kPropHuge;
  const double b = e->rc_min_inf <= 0 ? e->rc_min : -kPropHuge;
  return std::max(a, b);
}

double propset_objective_upper(const PropagationSet* e) {
  // Mirror of the lower bound: the smaller of the two maxima is the tighter, and infinite ends
  // count as 1e100.
  const double a = e->obj_max_inf <= 0 ? e->obj_max : kPropHuge;
  const double b = e->rc_max_inf <= 0 ? e->rc_max : kPropHuge;
  return std::min(a, b);
}
