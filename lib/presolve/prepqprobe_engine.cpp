// The probing problem, its propagation engine and the probing of candidates.
//
// Phases: building the problem (rows, transpose, SOS index), the context's activities,
// the engine (bound records, acceptance rules, queues, row and SOS propagation), the
// probing loop of one task (scores, settings 0 and 1, hulls, substitutions, row
// candidates) and the merge of task contexts. Nothing here writes the working model.
#include "presolve/prepqprobe_engine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "model/utility.h"
#include "presolve/prepquad.h"
#include "presolve/preputil.h"
#include "presolve/preputil_ops.h"
#include "runtime/idxhash.h"
#include "runtime/sort.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/timer.h"

namespace {

// A row side is redundant (upper: maximum) within this of the right-hand side.
constexpr double kRedundantTol = 1e-6;
// Bound gains below this are not taken; bounds this close count as met.
constexpr double kGain = 1e-6;
// A '<' row slack by more than this in a probe is flagged.
constexpr double kSlackFlag = 0.001;
// Queue A takes rows whose value reaches this (at or past binding).
constexpr double kQueueA = -1e-10;
// Per-candidate work of the loop's bookkeeping.
constexpr double kCandidateWork = 12;
// Adaptive factor of the work limit: its clamps and its offset in candidates.
constexpr double kFactorMin = 0.01, kFactorMax = 100, kFactorOffset = 100;
// Checks of the limits every this much work.
constexpr double kCheckEvery = 1e7;

// Valid for group columns as well: the type array spans all nprobe columns and theirs stay 'C', so
// moving a group column is not counted as a binary change.
bool is_bin(const ProbeProblem* p, int j) { return p->type[static_cast<std::size_t>(j)] == 'B'; }

}  // namespace

// Sum rounded toward minus infinity, so accumulated row minima stay lower bounds of the true sums.
// Subtracting the larger operand from s gives back the smaller one exactly when nothing was
// rounded. Otherwise s moves down by about one unit in the last place: 1e16 + 1 rounds to 1e16 and
// 9999999999999998 is returned.
double prepqprobe_add_down(double x, double y) {
  const double s = x + y;
  const bool exact = std::fabs(x) >= std::fabs(y) ? s - x == y : s - y == x;
  if (exact) return s;
  return s < 0 ? s * 1.0000000000000002 : s * 0.9999999999999998;
}

// Mirror of prepqprobe_add_down for row maxima: an inexact sum moves up, so 1e16 + 1 gives
// 10000000000000002. The factor depends on the sign of s because growing a negative number means
// shrinking its magnitude.
double prepqprobe_add_up(double x, double y) {
  const double s = x + y;
  const bool exact = std::fabs(x) >= std::fabs(y) ? s - x == y : s - y == x;
  if (exact) return s;
  return s > 0 ? s * 1.0000000000000002 : s * 0.9999999999999998;
}

// Group coefficients this close are equal.
constexpr double kGroupCoefTol = 1e-10;

// The arrays take their memory from env. grp_start begins with a single 0 rather than empty, so
// that group g spans grp_start[g] to grp_start[g + 1] as soon as the first group's end is pushed.
ProbeProblem::ProbeProblem(SolverEnv* env)
    : row_orig(EnvAllocator<int>(env)), rstart(EnvAllocator<int>(env)), rnb(EnvAllocator<int>(env)),
      rcol(EnvAllocator<int>(env)), rval(EnvAllocator<double>(env)), rhs(EnvAllocator<double>(env)),
      range(EnvAllocator<double>(env)), cstart(EnvAllocator<int>(env)), crow(EnvAllocator<int>(env)),
      cval(EnvAllocator<double>(env)), type(EnvAllocator<char>(env)), slb(EnvAllocator<double>(env)),
      sub(EnvAllocator<double>(env)), sos_type(EnvAllocator<int>(env)), sos_start(EnvAllocator<int>(env)),
      sos_mem(EnvAllocator<int>(env)), csos_start(EnvAllocator<int>(env)), csos(EnvAllocator<int>(env)),
      grp_start(1, 0, EnvAllocator<int>(env)), grp_sense(EnvAllocator<char>(env)), grp_mem(EnvAllocator<int>(env)),
      grp_coef(EnvAllocator<double>(env)), rgrp_start(EnvAllocator<int>(env)), rgrp(EnvAllocator<int>(env)),
      gcol(EnvAllocator<int>(env)), gcmp(EnvAllocator<char>(env)), gval(EnvAllocator<double>(env)),
      grp_const(EnvAllocator<double>(env)), cgrp_start(EnvAllocator<int>(env)), cgrp(EnvAllocator<int>(env)),
      cgrp_pos(EnvAllocator<int>(env)), ql_start(EnvAllocator<int>(env)), ql_col(EnvAllocator<int>(env)),
      qq_start(EnvAllocator<int>(env)), qq_c1(EnvAllocator<int>(env)), qq_c2(EnvAllocator<int>(env)),
      ql_val(EnvAllocator<double>(env)), qq_val(EnvAllocator<double>(env)), q_rhs(EnvAllocator<double>(env)),
      q_range(EnvAllocator<double>(env)), q_sense(EnvAllocator<char>(env)), q_bilinear(EnvAllocator<char>(env)),
      cq_start(EnvAllocator<int>(env)), cq_row(EnvAllocator<int>(env)), cq_partner(EnvAllocator<int>(env)),
      cq_coef(EnvAllocator<double>(env)) {}

namespace {

// Groups with a member that is no longer live (the clique reading fixed it) are dropped;
// the others get their group rows, sorted by literal value, and the column index.
void finish_groups(SolverEnv* env, const PresolveWork* w, ProbeProblem* p) {
  const int n = w->num_cols;
  if (p->ngroups > 0) {
    // Maps old group ids to new ones. A dropped group keeps -1, which ends up in rgrp and makes
    // prepqprobe_build_problem skip the reference, so the row keeps those members as ordinary
    // entries.
    EnvVector<int> newid(static_cast<std::size_t>(p->ngroups), -1, EnvAllocator<int>(env));
    int kept = 0, at = 0;
    for (int g = 0; g < p->ngroups; ++g) {
      const int first = p->grp_start[static_cast<std::size_t>(g)], last = p->grp_start[static_cast<std::size_t>(g) + 1];
      bool live = true;
      for (int k = first; k < last && live; ++k) {
        const int l = p->grp_mem[static_cast<std::size_t>(k)];
        live = w->col_len[l >= 0 ? l : ~l] >= 0;
      }
      // Compaction runs in place: kept never passes g and at never passes first, so nothing is
      // overwritten before it has been read. Example: with group 0 dropped and group 1 kept, group
      // 1's members move to the front and newid becomes {-1, 0}.
      if (!live) continue;
      newid[static_cast<std::size_t>(g)] = kept;
      p->grp_sense[static_cast<std::size_t>(kept)] = p->grp_sense[static_cast<std::size_t>(g)];
      for (int k = first; k < last; ++k) {
        p->grp_mem[static_cast<std::size_t>(at)] = p->grp_mem[static_cast<std::size_t>(k)];
        p->grp_coef[static_cast<std::size_t>(at)] = p->grp_coef[static_cast<std::size_t>(k)];
        ++at;
      }
      p->grp_start[static_cast<std::size_t>(++kept)] = at;
    }
    if (kept < p->ngroups) {
      p->ngroups = kept;
      p->grp_start.resize(static_cast<std::size_t>(kept) + 1);
      p->grp_sense.resize(static_cast<std::size_t>(kept));
      p->grp_mem.resize(static_cast<std::size_t>(at));
      p->grp_coef.resize(static_cast<std::size_t>(at));
      // The rows' references must be renumbered together with the store, or they would point at a
      // different group after the shift.
      for (int& g : p->rgrp) g = newid[static_cast<std::size_t>(g)];
    }
  }
  const int ng = p->ngroups;
  // Group columns are numbered behind the model's columns: group g is column n + g. Code that
  // indexes by a model column, such as the SOS and clique indexes, therefore has to test for
  // column < ncols first.
  p->nprobe = n + ng;
  const std::size_t nm = p->grp_mem.size();
  p->gcol.assign(nm, 0);
  p->gcmp.assign(nm, 0);
  p->gval.assign(nm, 0.0);
  p->grp_const.assign(static_cast<std::size_t>(ng), 0.0);
  EnvVector<int> order{EnvAllocator<int>(env)};
  for (int g = 0; g < ng; ++g) {
    const int first = p->grp_start[static_cast<std::size_t>(g)], last = p->grp_start[static_cast<std::size_t>(g) + 1];
    order.resize(static_cast<std::size_t>(last - first));
    // b is the value of the group column when no literal is true. A complemented member then sits
    // at 1 and contributes its coefficient. For 3 x1 + 2 x2 with literals x1 and ~x2, b is 2.
    double b = 0;
    for (int k = first; k < last; ++k) {
      order[static_cast<std::size_t>(k - first)] = k;
      if (p->grp_mem[static_cast<std::size_t>(k)] < 0) b += p->grp_coef[static_cast<std::size_t>(k)];
    }
    auto col = [&](int k) { const int l = p->grp_mem[static_cast<std::size_t>(k)]; return l >= 0 ? l : ~l; };
    // What a literal adds to b when it becomes true. In the example with b = 2, x1 true adds 3 and
    // gives 5, while ~x2 true means x2 = 0, adds -2 and gives 0.
    auto val = [&](int k) {
      const double c = p->grp_coef[static_cast<std::size_t>(k)];
      return p->grp_mem[static_cast<std::size_t>(k)] < 0 ? -c : c;
    };
    // Ascending values, ties by column: the scans from both ends meet the extremes first.
    std::sort(order.begin(), order.end(), [&](int x, int y) {
      return val(x) != val(y) ? val(x) < val(y) : col(x) < col(y);
    });
    for (int k = first; k < last; ++k) {
      const int src = order[static_cast<std::size_t>(k - first)];
      p->gcol[static_cast<std::size_t>(k)] = col(src);
      p->gcmp[static_cast<std::size_t>(k)] = p->grp_mem[static_cast<std::size_t>(src)] < 0;
      p->gval[static_cast<std::size_t>(k)] = val(src);
    }
    p->grp_const[static_cast<std::size_t>(g)] = b;
  }
  // Column -> groups, with the column's position in each group row.
  p->cgrp_start.assign(static_cast<std::size_t>(n) + 1, 0);
  // Counts go one place to the right so that the running sum turns them into start positions. pos
  // then serves as a moving write cursor and leaves cgrp_start intact.
  for (int c : p->gcol) ++p->cgrp_start[static_cast<std::size_t>(c) + 1];
  for (int j = 0; j < n; ++j) p->cgrp_start[static_cast<std::size_t>(j) + 1] += p->cgrp_start[static_cast<std::size_t>(j)];
  p->cgrp.assign(nm, 0);
  p->cgrp_pos.assign(nm, 0);
  EnvVector<int> pos(p->cgrp_start.begin(), p->cgrp_start.end() - 1, EnvAllocator<int>(env));
  for (int g = 0; g < ng; ++g)
    for (int k = p->grp_start[static_cast<std::size_t>(g)]; k < p->grp_start[static_cast<std::size_t>(g) + 1]; ++k) {
      const std::size_t at = static_cast<std::size_t>(pos[static_cast<std::size_t>(p->gcol[static_cast<std::size_t>(k)])]++);
      p->cgrp[at] = g;
      // The position lets bound_changed look up whether the member is complemented without
      // searching the group.
      p->cgrp_pos[at] = k;
    }
}

}  // namespace

// Order matters here: groups are completed first because they fix nprobe, then column bounds and
// group ranges are set, and after that the rows are built, since their sort keys and ranges read
// the bounds of group columns too. The working model w is read and not changed.
void prepqprobe_build_problem(SolverEnv* env, const PresolveWork* w, int count, const int* rows, ProbeProblem* p) {
  const int n = w->num_cols;
  p->nrows = count;
  p->ncols = n;
  p->inttol = param_dbl<param_row("IntFeasTol")>(env);
  p->feastol = param_dbl<param_row("FeasibilityTol")>(env);
  finish_groups(env, w, p);
  const int np = p->nprobe;
  p->type.assign(static_cast<std::size_t>(np), 'C');
  p->slb.assign(static_cast<std::size_t>(np), -kProbeBoundInf);
  p->sub.assign(static_cast<std::size_t>(np), kProbeBoundInf);
  std::copy(w->lb, w->lb + n, p->slb.begin());
  std::copy(w->ub, w->ub + n, p->sub.begin());
  for (int j = 0; j < n; ++j)
    if (w->vtype) p->type[static_cast<std::size_t>(j)] = w->vtype[j];
  {
    // The group columns' ranges from their members.
    EnvVector<int> pairs(2 * static_cast<std::size_t>(p->ngroups), 0, EnvAllocator<int>(env));
    // Both the work count and the pairs are thrown away here; each context computes its own pairs
    // in init. The group columns start with infinite bounds, so intersecting with them leaves
    // exactly the range given by the members.
    double gw = 0;
    for (int g = 0; g < p->ngroups; ++g)
      prepqprobe_group_bounds(p, g, p->slb.data(), p->sub.data(), pairs.data(), &p->slb[static_cast<std::size_t>(n + g)],
                              &p->sub[static_cast<std::size_t>(n + g)], nullptr, nullptr, &gw);
  }
  // Members of the row's groups: their group and position (-1 none).
  EnvVector<int> mgroup(p->ngroups > 0 ? static_cast<std::size_t>(n) : 0, -1, EnvAllocator<int>(env));
  EnvVector<int> mpos(mgroup.size(), -1, EnvAllocator<int>(env));
  EnvVector<double> gbest{EnvAllocator<double>(env)}, gcoef{EnvAllocator<double>(env)};
  // rgrp_start is empty when prepqprobe_build_groups found nothing to store, so it must be tested
  // before it is indexed by a row.
  const bool rows_have_groups = p->ngroups > 0 && !p->rgrp_start.empty();
  p->row_orig.assign(rows, rows + count);
  p->rstart.assign(static_cast<std::size_t>(count) + 1, 0);
  p->rnb.assign(static_cast<std::size_t>(count), 0);
  p->rhs.assign(static_cast<std::size_t>(count), 0.0);
  p->range.assign(static_cast<std::size_t>(count), 0.0);
  p->rcol.clear();
  p->rval.clear();
  EnvVector<int> order{EnvAllocator<int>(env)};
  EnvVector<double> key{EnvAllocator<double>(env)};
  for (int r = 0; r < count; ++r) {
    const int i = rows[r];
    const std::size_t first = p->rcol.size();
    double range = 0;
    // The row's groups: each replaces its members by one entry on its column, with the
    // row coefficient of the largest member over that member's group coefficient.
    const int gfirst = rows_have_groups ? p->rgrp_start[static_cast<std::size_t>(i)] : 0;
    const int glast = rows_have_groups ? p->rgrp_start[static_cast<std::size_t>(i) + 1] : 0;
    // For each group of the row, gbest holds the largest |coefficient| met among its members and
    // gcoef the factor of the group column. A group whose members do not occur with a nonzero
    // value leaves gbest at 0 and gets no entry.
    gbest.assign(static_cast<std::size_t>(glast - gfirst), 0.0);
    gcoef.assign(static_cast<std::size_t>(glast - gfirst), 0.0);
    for (int t = gfirst; t < glast; ++t) {
      const int g = p->rgrp[static_cast<std::size_t>(t)];
      if (g < 0) continue;
      for (int k = p->grp_start[static_cast<std::size_t>(g)]; k < p->grp_start[static_cast<std::size_t>(g) + 1]; ++k) {
        mgroup[static_cast<std::size_t>(p->gcol[static_cast<std::size_t>(k)])] = t - gfirst;
        mpos[static_cast<std::size_t>(p->gcol[static_cast<std::size_t>(k)])] = k;
      }
    }
    // Appends an entry and raises the row's range, the largest |a| (u - l) of a single entry at
    // the starting bounds. bound_changed later uses it to skip rows in which no entry can be
    // tightened.
    auto push = [&](int c, double a) {
      p->rcol.push_back(c);
      p->rval.push_back(a);
      const double l = p->slb[static_cast<std::size_t>(c)], u = p->sub[static_cast<std::size_t>(c)];
      const double t = (l <= -kProbeBoundInf || u >= kProbeBoundInf) ? kProbeRangeInf : std::fabs(a) * (u - l);
      range = std::max(range, t);
    };
    for (const MatrixNode* nd = w->row_head[i]; nd; nd = nd->next_in_row) {
      // Negative column marks and columns with a negative length are no longer live, so they are
      // left out of the copy.
      if (nd->col < 0 || w->col_len[nd->col] < 0) continue;
      const int t = gfirst < glast ? mgroup[static_cast<std::size_t>(nd->col)] : -1;
      if (t >= 0) {
        const std::size_t tu = static_cast<std::size_t>(t);
        if (std::fabs(nd->value) > gbest[tu]) {
          gbest[tu] = std::fabs(nd->value);
          const std::size_t k = static_cast<std::size_t>(mpos[static_cast<std::size_t>(nd->col)]);
          // gval has its sign flipped for complemented members, so it is flipped back to get the
          // group coefficient. Example: the row has 6 x1 + 4 x2 and the stored group is 3 x1 + 2
          // x2; the largest member gives 6 / 3 = 2, so the row gets 2 y.
          gcoef[tu] = nd->value / (p->gcmp[k] ? -p->gval[k] : p->gval[k]);
        }
        continue;
      }
      push(nd->col, nd->value);
    }
    for (int t = gfirst; t < glast; ++t) {
      const int g = p->rgrp[static_cast<std::size_t>(t)];
      if (g < 0) continue;
      for (int k = p->grp_start[static_cast<std::size_t>(g)]; k < p->grp_start[static_cast<std::size_t>(g) + 1]; ++k)
        mgroup[static_cast<std::size_t>(p->gcol[static_cast<std::size_t>(k)])] = -1;
      // The member marks were just reset to -1 by walking the groups again, which costs the size
      // of the row's groups instead of a full clear per row. The entry itself goes to column n +
      // g.
      if (gbest[static_cast<std::size_t>(t - gfirst)] > 0) push(n + g, gcoef[static_cast<std::size_t>(t - gfirst)]);
    }
    // Non-binary entries first by decreasing range, then binaries by decreasing |a|:
    // the scans stop at the first entry that cannot move.
    const std::size_t len = p->rcol.size() - first;
    order.resize(len);
    key.resize(len);
    // nb becomes rnb, the border between the two parts of the row. Group columns are typed 'C' and
    // so fall in the first part.
    int nb = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const int j = p->rcol[first + k];
      const double a = std::fabs(p->rval[first + k]);
      order[k] = static_cast<int>(k);
      if (p->type[static_cast<std::size_t>(j)] == 'B') {
        key[k] = a;
      } else {
        ++nb;
        const double l = p->slb[static_cast<std::size_t>(j)], u = p->sub[static_cast<std::size_t>(j)];
        // An infinite bound gets the fixed key kProbeRangeInf, which also avoids computing with an
        // infinite difference. The keys use the starting bounds; domains only shrink while
        // probing, so the order stays a valid upper estimate for the early breaks of the row
        // scans.
        key[k] = (l <= -kProbeBoundInf || u >= kProbeBoundInf) ? kProbeRangeInf : a * (u - l);
      }
    }
    // Non-binaries before binaries, each part by decreasing key (an offset added to the
    // ranges would swallow them).
    auto bin = [&](int x) { return p->type[static_cast<std::size_t>(p->rcol[first + static_cast<std::size_t>(x)])] == 'B'; };
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
      return bin(x) != bin(y) ? bin(y) : key[static_cast<std::size_t>(x)] > key[static_cast<std::size_t>(y)];
    });
    // The permuted entries are gathered in separate buffers first, because writing them straight
    // into rcol and rval would overwrite entries still to be read.
    EnvVector<int> c2{EnvAllocator<int>(env)};
    EnvVector<double> v2{EnvAllocator<double>(env)};
    c2.reserve(len);
    v2.reserve(len);
    for (std::size_t k = 0; k < len; ++k) {
      c2.push_back(p->rcol[first + static_cast<std::size_t>(order[k])]);
      v2.push_back(p->rval[first + static_cast<std::size_t>(order[k])]);
    }
    std::copy(c2.begin(), c2.end(), p->rcol.begin() + static_cast<std::ptrdiff_t>(first));
    std::copy(v2.begin(), v2.end(), p->rval.begin() + static_cast<std::ptrdiff_t>(first));
    p->rnb[static_cast<std::size_t>(r)] = nb;
    p->rhs[static_cast<std::size_t>(r)] = w->rhs[i];
    p->range[static_cast<std::size_t>(r)] = range;
    p->rstart[static_cast<std::size_t>(r) + 1] = static_cast<int>(p->rcol.size());
  }
  // Transpose.
  p->cstart.assign(static_cast<std::size_t>(np) + 1, 0);
  // Counting sort by column. Rows are visited in ascending order, so each column lists its rows in
  // ascending order as well.
  for (int c : p->rcol) ++p->cstart[static_cast<std::size_t>(c) + 1];
  for (int j = 0; j < np; ++j) p->cstart[static_cast<std::size_t>(j) + 1] += p->cstart[static_cast<std::size_t>(j)];
  p->crow.assign(p->rcol.size(), 0);
  p->cval.assign(p->rcol.size(), 0.0);
  {
    EnvVector<int> pos(p->cstart.begin(), p->cstart.end() - 1, EnvAllocator<int>(env));
    for (int r = 0; r < count; ++r)
      for (int k = p->rstart[static_cast<std::size_t>(r)]; k < p->rstart[static_cast<std::size_t>(r) + 1]; ++k) {
        const int at = pos[static_cast<std::size_t>(p->rcol[static_cast<std::size_t>(k)])]++;
        p->crow[static_cast<std::size_t>(at)] = r;
        p->cval[static_cast<std::size_t>(at)] = p->rval[static_cast<std::size_t>(k)];
      }
  }
  // SOS sets of type 1 and 2 over live members.
  p->nsos = 0;
  p->sos_type.clear();
  p->sos_start.assign(1, 0);
  p->sos_mem.clear();
  for (int s = 0; s < w->num_sos; ++s) {
    // Sets of other types are skipped, so s in the copy can differ from the index in the working
    // model. The order of members is kept, because type 2 sets depend on which members are
    // neighbours.
    if (!w->sos_type || (w->sos_type[s] != 1 && w->sos_type[s] != 2)) continue;
    for (int k = w->sos_begin[s]; k < w->sos_end[s]; ++k)
      if (w->col_len[w->sos_member[k]] >= 0) p->sos_mem.push_back(w->sos_member[k]);
    p->sos_type.push_back(w->sos_type[s]);
    p->sos_start.push_back(static_cast<int>(p->sos_mem.size()));
    ++p->nsos;
  }
  p->csos_start.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int c : p->sos_mem) ++p->csos_start[static_cast<std::size_t>(c) + 1];
  for (int j = 0; j < n; ++j) p->csos_start[static_cast<std::size_t>(j) + 1] += p->csos_start[static_cast<std::size_t>(j)];
  p->csos.assign(p->sos_mem.size(), 0);
  {
    EnvVector<int> pos(p->csos_start.begin(), p->csos_start.end() - 1, EnvAllocator<int>(env));
    for (int s = 0; s < p->nsos; ++s)
      for (int k = p->sos_start[static_cast<std::size_t>(s)]; k < p->sos_start[static_cast<std::size_t>(s) + 1]; ++k)
        p->csos[static_cast<std::size_t>(pos[static_cast<std::size_t>(p->sos_mem[static_cast<std::size_t>(k)])]++)] = s;
  }
}

ProbeContext::ProbeContext(SolverEnv* env, const ProbeProblem* prob)
    : p(prob), lb(EnvAllocator<double>(env)), ub(EnvAllocator<double>(env)), amin(EnvAllocator<double>(env)),
      amax(EnvAllocator<double>(env)), sense(EnvAllocator<char>(env)), gpair(EnvAllocator<int>(env)),
      partner(EnvAllocator<int>(env)),
      coef(EnvAllocator<double>(env)), cnst(EnvAllocator<double>(env)),
      rowimpl(EnvAllocator<ProbeRowImplication>(env)), impl(EnvAllocator<ProbeImplication>(env)) {}

// Sets the base state the probes start from and return to. Group bounds come from the members'
// bounds and must be known before the row activities, because rows contain group columns. lower
// and upper cover the model's columns only.
void ProbeContext::init(const PresolveWork* w, const double* lower, const double* upper) {
  const std::size_t n = static_cast<std::size_t>(std::max(p->nprobe, p->ncols)), m = static_cast<std::size_t>(p->nrows);
  const std::size_t nw = static_cast<std::size_t>(p->ncols);
  lb.assign(n, -kProbeBoundInf);
  ub.assign(n, kProbeBoundInf);
  std::copy(lower, lower + nw, lb.begin());
  std::copy(upper, upper + nw, ub.begin());
  // Two entries per group: the columns that give the group's lowest and highest value. The start
  // value -2 stands for no true member and is replaced by prepqprobe_group_bounds right below.
  gpair.assign(2 * static_cast<std::size_t>(p->ngroups), -2);
  double gw = 0;
  for (int g = 0; g < p->ngroups; ++g)
    prepqprobe_group_bounds(p, g, lb.data(), ub.data(), gpair.data(), &lb[nw + static_cast<std::size_t>(g)],
                            &ub[nw + static_cast<std::size_t>(g)], nullptr, nullptr, &gw);
  partner.assign(n, -1);
  coef.assign(n, 0.0);
  cnst.assign(n, 0.0);
  sense.resize(m);
  // Quadratic rows share the activity arrays with the linear ones: quadratic row q is stored at
  // index nrows + q.
  amin.resize(m + static_cast<std::size_t>(p->nq));
  amax.resize(m + static_cast<std::size_t>(p->nq));
  for (int q = 0; q < p->nq; ++q)
    prepqprobe_quadratic_activity(p, lb.data(), ub.data(), q, &amin[m + static_cast<std::size_t>(q)],
                                  &amax[m + static_cast<std::size_t>(q)]);
  for (std::size_t r = 0; r < m; ++r) {
    sense[r] = w->sense[p->row_orig[r]];
    // Activities include minus the right-hand side, so a row is violated when its minimum is above
    // 0 and cannot be exceeded when its maximum is at most 0. For 2x + 3y <= 12 with x and y in
    // [0, 2] the pair is (-12, -2).
    double lo = -p->rhs[r], hi = -p->rhs[r];
    int kmin = 0, kmax = 0;
    for (int k = p->rstart[r]; k < p->rstart[r + 1]; ++k) {
      const int j = p->rcol[static_cast<std::size_t>(k)];
      const double a = p->rval[static_cast<std::size_t>(k)];
      const double bmin = a > 0 ? lb[static_cast<std::size_t>(j)] : ub[static_cast<std::size_t>(j)];
      const double bmax = a > 0 ? ub[static_cast<std::size_t>(j)] : lb[static_cast<std::size_t>(j)];
      if (std::fabs(bmin) >= kProbeBoundInf)
        ++kmin;
      else
        lo = prepqprobe_add_down(lo, a * bmin);
      if (std::fabs(bmax) >= kProbeBoundInf)
        ++kmax;
      else
        hi = prepqprobe_add_up(hi, a * bmax);
    }
    // Infinite contributions are counted inside the number itself: one gives -2 kProbeInf1, two
    // give -3 kProbeInf1, and the finite part is dropped. update_min takes one unit off per bound
    // that becomes finite and recomputes the row when -kProbeInf1 is reached, that is, when none
    // is left.
    amin[r] = kmin ? -(kmin + 1) * kProbeInf1 : lo;
    amax[r] = kmax ? (kmax + 1) * kProbeInf1 : hi;
  }
}

// ---- Engine ----

ProbeEngine::ProbeEngine(SolverEnv* env, ProbeContext* ctx)
    : c(ctx), p(ctx->p), amin(ctx->amin.begin(), ctx->amin.end(), EnvAllocator<double>(env)),
      amax(ctx->amax.begin(), ctx->amax.end(), EnvAllocator<double>(env)),
      rflag(static_cast<std::size_t>(ctx->p->nrows + ctx->p->nq), 0, EnvAllocator<int>(env)),
      trows(EnvAllocator<int>(env)),
      qa(EnvAllocator<int>(env)), qb(EnvAllocator<int>(env)),
      inq(static_cast<std::size_t>(ctx->p->nrows + ctx->p->nsos + ctx->p->ngroups + ctx->p->nq), 0,
          EnvAllocator<unsigned char>(env)),
      gpair(ctx->gpair.begin(), ctx->gpair.end(), EnvAllocator<int>(env)),
      gtouch(static_cast<std::size_t>(ctx->p->ngroups), 0, EnvAllocator<unsigned char>(env)),
      tgroups(EnvAllocator<int>(env)), qlist_(EnvAllocator<int>(env)), qcols_(EnvAllocator<int>(env)),
      qdbl_(EnvAllocator<double>(env)), qbnd_(EnvAllocator<double>(env)) {}

// Records a group whose extreme pair may differ from the context's, once per probe, so that
// restore_rows can put just those back.
void ProbeEngine::touch_group(int g) {
  if (gtouch[static_cast<std::size_t>(g)]) return;
  gtouch[static_cast<std::size_t>(g)] = 1;
  tgroups.push_back(g);
}

// Bit 1 of rflag marks a row as recorded in trows. The other bits are 2 for a redundant upper
// side, 4 for a redundant lower side and 8 for a row left slack. A row must be touched before its
// activity changes, or restore_rows would miss it.
void ProbeEngine::touch(int r) {
  if (rflag[static_cast<std::size_t>(r)] & 1) return;
  rflag[static_cast<std::size_t>(r)] |= 1;
  trows.push_back(r);
}

// Returns the engine's activities, flags and group pairs to the context's state at a cost that
// depends only on what the probe touched. It does not reset bounds; Slot::restore does that. After
// the context has moved, the same call brings the engine's copies up to date.
void ProbeEngine::restore_rows() {
  for (int r : trows) {
    amin[static_cast<std::size_t>(r)] = c->amin[static_cast<std::size_t>(r)];
    amax[static_cast<std::size_t>(r)] = c->amax[static_cast<std::size_t>(r)];
    // Clearing the whole word also drops the redundancy marks, which hold only under the bounds of
    // the finished probe. Linear rows are touched before they are queued, so a marked row is on
    // this list.
    rflag[static_cast<std::size_t>(r)] = 0;
  }
  work += 2.0 * static_cast<double>(trows.size() + tgroups.size());
  trows.clear();
  for (int g : tgroups) {
    const std::size_t gu = static_cast<std::size_t>(g);
    gpair[2 * gu] = c->gpair[2 * gu];
    gpair[2 * gu + 1] = c->gpair[2 * gu + 1];
    gtouch[gu] = 0;
  }
  tgroups.clear();
}

// Needs every bound that enters the minimum to be finite, which holds when update_min has just
// removed the last infinite one. The bound that changed must already be stored, since the sum
// reads lb and ub directly.
void ProbeEngine::recompute_min(int r) {
  double s = -p->rhs[static_cast<std::size_t>(r)];
  for (int k = p->rstart[static_cast<std::size_t>(r)]; k < p->rstart[static_cast<std::size_t>(r) + 1]; ++k) {
    const int j = p->rcol[static_cast<std::size_t>(k)];
    const double a = p->rval[static_cast<std::size_t>(k)];
    s = prepqprobe_add_down(s, a * (a > 0 ? lb[j] : ub[j]));
  }
  work += 3.0 * (p->rstart[static_cast<std::size_t>(r) + 1] - p->rstart[static_cast<std::size_t>(r)]);
  amin[static_cast<std::size_t>(r)] = s;
}

void ProbeEngine::recompute_max(int r) {
  double s = -p->rhs[static_cast<std::size_t>(r)];
  for (int k = p->rstart[static_cast<std::size_t>(r)]; k < p->rstart[static_cast<std::size_t>(r) + 1]; ++k) {
    const int j = p->rcol[static_cast<std::size_t>(k)];
    const double a = p->rval[static_cast<std::size_t>(k)];
    s = prepqprobe_add_up(s, a * (a > 0 ? ub[j] : lb[j]));
  }
  work += 3.0 * (p->rstart[static_cast<std::size_t>(r) + 1] - p->rstart[static_cast<std::size_t>(r)]);
  amax[static_cast<std::size_t>(r)] = s;
}

// The minimum grows by a (cnew - b) with a >= 0; b at or below -1e30 was an infinite
// contribution, and the last one gone makes the row recompute exactly.
void ProbeEngine::update_min(int r, double a, double b, double cnew) {
  double& act = amin[static_cast<std::size_t>(r)];
  // Nothing to do if the bound is still infinite. Otherwise one infinite contribution disappears:
  // with two of them the activity goes from -3 to -2 kProbeInf1, and the next one brings it to
  // -kProbeInf1, where the finite sum is rebuilt.
  if (b <= -kProbeBoundInf) {
    if (cnew <= -kProbeBoundInf || act > -kProbeInf1) return;
    act += kProbeInf1;
    if (act == -kProbeInf1) recompute_min(r);
  } else if (act > -kProbeInf1) {
    // While the row still has an infinite contribution this branch is skipped: the finite part is
    // not tracked, and the later recomputation picks up the new bound.
    act = prepqprobe_add_down(act, a * (cnew - b));
  }
}

// Mirror of update_min: the maximum falls by a (b - cnew) with a >= 0, and a b at or above the
// infinite bound was an infinite contribution counted as one unit of kProbeInf1.
void ProbeEngine::update_max(int r, double a, double b, double cnew) {
  double& act = amax[static_cast<std::size_t>(r)];
  if (b >= kProbeBoundInf) {
    if (cnew >= kProbeBoundInf || act < kProbeInf1) return;
    act -= kProbeInf1;
    if (act == kProbeInf1) recompute_max(r);
  } else if (act < kProbeInf1) {
    act = prepqprobe_add_up(act, a * (cnew - b));
  }
}

// e names the upper side of row e and ~e its lower side; SOS sets, groups and quadratic rows
// follow the linear rows in the same index space. Bits 1 and 2 keep a side from being queued
// twice. Bit 4 means the entry is being processed now, so a row does not requeue itself through
// its own changes.
void ProbeEngine::queue_row(int e, double value) {
  const int idx = e >= 0 ? e : ~e;
  const unsigned char bit = e >= 0 ? 1 : 2;
  unsigned char& m = inq[static_cast<std::size_t>(idx)];
  if (m & (bit | 4)) return;
  m |= bit;
  (value >= kQueueA ? qa : qb).push_back(e);
}

// Also lowers the conflict flag, so it must run before a new probe starts and after the outcome of
// the last one has been read. Entries left behind by a conflict or the work limit lose their marks
// here; otherwise they could not be queued again.
void ProbeEngine::clear_queues() {
  work += 2.0 * static_cast<double>(qa.size() + qb.size());
  for (int e : qa) inq[static_cast<std::size_t>(e >= 0 ? e : ~e)] = 0;
  for (int e : qb) inq[static_cast<std::size_t>(e >= 0 ? e : ~e)] = 0;
  qa.clear();
  qb.clear();
  conflict = false;
}

// The single place where a stored bound change reaches the rest of the problem: it records the
// column, updates the activities of its rows, and queues what may now imply more. d is 1 for an
// upper and -1 for a lower bound, o the old and nb the new value, and lb or ub must already hold
// nb.
void ProbeEngine::bound_changed(int j, int d, double o, double nb, bool significant) {
  if (!cmark[j]) {
    cmark[j] = 1;
    changed->push_back(j);
  }
  if (lb[j] > ub[j] + kGain) conflict = true;
  const int first = p->cstart[static_cast<std::size_t>(j)], last = p->cstart[static_cast<std::size_t>(j) + 1];
  work += 6.0 * (last - first) + 5;
  // The walk ends at the first conflict and leaves later rows with old activities. That is fine
  // for a probe, since its activities are thrown away by restore_rows.
  for (int k = last - 1; k >= first && !conflict; --k) {
    const int r = p->crow[static_cast<std::size_t>(k)];
    const std::size_t ru = static_cast<std::size_t>(r);
    const double a = p->cval[static_cast<std::size_t>(k)];
    touch(r);
    if (d * a < 0) {
      // The signs turn both directions into a growing bound with a nonnegative factor. Example: a
      // = -3 and the upper bound falls from 5 to 2, so the call is update_min(r, 3, -5, -2) and
      // the minimum grows by 9, matching -15 becoming -6.
      update_min(r, -d * a, -d * o, -d * nb);
      if (amin[ru] > kProbeViolated) conflict = true;
      else if (significant && amin[ru] + p->range[ru] > kRedundantTol) queue_row(r, amin[ru]);
    } else {
      update_max(r, d * a, d * o, d * nb);
      if (c->sense[ru] == '=') {
        if (amax[ru] < -kProbeViolated) conflict = true;
        else if (significant && amax[ru] - p->range[ru] < -kRedundantTol) queue_row(~r, -amax[ru]);
      } else if (amax[ru] < -kSlackFlag) {
        // The flag marks rows whose maximum stays below the right-hand side under this setting.
        // prepqprobe_probe_candidates reads it after the probe to collect row implications.
        rflag[ru] |= 8;
      }
    }
  }
  // A column whose domain just stopped containing 0 restricts its SOS sets.
  if (!conflict && significant && j < p->ncols && d * o >= 0 && d * nb < -p->inttol) {
    for (int k = p->csos_start[static_cast<std::size_t>(j)]; k < p->csos_start[static_cast<std::size_t>(j) + 1]; ++k)
      queue_row(p->nrows + p->csos[static_cast<std::size_t>(k)], 0.0);
    work += 3.0 * (p->csos_start[static_cast<std::size_t>(j) + 1] - p->csos_start[static_cast<std::size_t>(j)]);
  }
  if (!conflict && j < p->ncols && p->nq > 0) {
    // The quadratic update needs the column's box before and after the change, so the moved side
    // is passed with both values and the other side unchanged.
    if (d > 0)
      update_quadratic_activities(j, lb[j], o, lb[j], nb, significant);
    else
      update_quadratic_activities(j, o, ub[j], nb, ub[j], significant);
  }
  if (p->ngroups == 0) return;
  const int gbase = p->nrows + p->nsos;
  if (j >= p->ncols) {
    // A group column: its row fixes the literals outside the new range.
    touch_group(j - p->ncols);
    if (significant && !conflict) queue_row(gbase + j - p->ncols, 0.0);
    return;
  }
  // A member moves its groups' range only as one of the extreme members; a true literal
  // decides the group wherever it sits.
  const std::size_t ju = static_cast<std::size_t>(j);
  for (int k = p->cgrp_start[ju]; k < p->cgrp_start[ju + 1]; ++k) {
    const int g = p->cgrp[static_cast<std::size_t>(k)];
    const std::size_t gu = static_cast<std::size_t>(g);
    touch_group(g);
    if (!significant || conflict) continue;
    const bool fixed = ub[j] - lb[j] < 0.5;
    // A fixed member is a true literal when it is at 1 and plain or at 0 and complemented, hence
    // the comparison of the value with the complement mark.
    const bool truth = fixed && (lb[j] > 0.5) != (p->gcmp[static_cast<std::size_t>(p->cgrp_pos[static_cast<std::size_t>(k)])] != 0);
    if (truth || j == gpair[2 * gu] || j == gpair[2 * gu + 1]) queue_row(gbase + g, 0.0);
  }
  work += 3.0 * (p->cgrp_start[ju + 1] - p->cgrp_start[ju]);
}

// Takes v as a new upper bound if it gains more than kGain, and passes it on through
// bound_changed. A value below the lower bound by more than kGain raises the conflict flag and
// leaves the bound as it was.
void ProbeEngine::accept_upper(int j, double v) {
  const double l = lb[j], u = ub[j];
  if (!(v < u - kGain)) return;
  if (p->type[static_cast<std::size_t>(j)] == 'C') {
    // A continuous value that lands at or just under the lower bound is set to it, so rounding
    // noise fixes the column instead of leaving crossed bounds.
    if (v > l - kGain && v <= l) v = l;
  } else {
    // Integer columns round down, with inttol keeping near-integers. With a tolerance of 1e-5,
    // 2.999995 stays 3 and 2.9 becomes 2. The gain is tested again below because rounding can lead
    // back to the old bound.
    v = std::floor(v + p->inttol);
  }
  if (!(v < u - kGain) || !((u < kProbeBoundInf || v < kProbeBoundCap) && v > -kProbeBoundCap)) return;
  if (v < l - kGain) {
    conflict = true;
    return;
  }
  // Small steps are stored and update the activities but queue nothing, which keeps rows from
  // feeding each other ever smaller gains. On [0, 100] a step from 100 to 99.5 is below one
  // percent and not significant, while a step to 98 is.
  const bool sig = u - v > 0.01 * (u - l + kGain) || u - v > std::max(std::fabs(u), 1e-4);
  ub[j] = v;
  bound_changed(j, 1, u, v, sig);
}

// Mirror of accept_upper: rounds integer columns up with ceil(v - inttol), snaps a continuous
// value just past the upper bound back to it, and reports a conflict when v lies above the upper
// bound.
void ProbeEngine::accept_lower(int j, double v) {
  const double l = lb[j], u = ub[j];
  if (!(v > l + kGain)) return;
  if (p->type[static_cast<std::size_t>(j)] == 'C') {
    if (v < u + kGain && v >= u) v = u;
  } else {
    v = std::ceil(v - p->inttol);
  }
  if (!(v > l + kGain) || !((l > -kProbeBoundInf || v > -kProbeBoundCap) && v < kProbeBoundCap)) return;
  if (v > u + kGain) {
    conflict = true;
    return;
  }
  const bool sig = v - l > 0.01 * (u - l + kGain) || v - l > std::max(std::fabs(l), 1e-4);
  lb[j] = v;
  bound_changed(j, -1, l, v, sig);
}

// Does nothing if the column already has the value and raises the conflict flag if it is fixed at
// the other one. The 0.5 tests read the state of a 0-1 column without depending on exact bound
// values.
void ProbeEngine::fix_binary(int j, int value) {
  if (value == 0) {
    if (lb[j] > 0.5) {
      conflict = true;
    } else if (ub[j] > 0.5) {
      ub[j] = 0;
      bound_changed(j, 1, 1, 0, true);
    }
  } else {
    if (ub[j] < 0.5) {
      conflict = true;
    } else if (lb[j] < 0.5) {
      lb[j] = 1;
      bound_changed(j, -1, 0, 1, true);
    }
  }
}

// a'x <= rhs: bounds that keep the minimum within the right-hand side.
void ProbeEngine::linear_upper(int r) {
  const std::size_t ru = static_cast<std::size_t>(r);
  // Once redundant, the side stays so for the rest of the probe, because the maximum can only fall
  // as bounds tighten. The mark saves later visits until restore_rows clears it.
  if (rflag[ru] & 2) return;
  if (amin[ru] > kProbeViolated) {
    conflict = true;
    return;
  }
  work += 10;
  if (amax[ru] <= kRedundantTol) {
    rflag[ru] |= 2;
    return;
  }
  const int first = p->rstart[ru], last = p->rstart[ru + 1];
  // Exactly one infinite contribution. With 2x + 3y <= 12, y >= 1 and x free below, s becomes -12
  // + 3 = -9 and x gets the upper bound 9 / 2 = 4.5. The other columns gain nothing, since x could
  // offset them without limit.
  if (amin[ru] == -kProbeInf2) {
    // The one column with an infinite contribution takes the bound of the others' sum.
    int inf_k = -1;
    double s = -p->rhs[ru];
    for (int k = first; k < last; ++k) {
      const int j = p->rcol[static_cast<std::size_t>(k)];
      const double a = p->rval[static_cast<std::size_t>(k)];
      const double b = a > 0 ? lb[j] : ub[j];
      if (std::fabs(b) >= kProbeBoundInf) {
        inf_k = k;
      } else {
        s = prepqprobe_add_down(s, a * b);
      }
    }
    work += 4.0 * (last - first) + 7;
    if (inf_k < 0) return;
    const int j = p->rcol[static_cast<std::size_t>(inf_k)];
    const double a = p->rval[static_cast<std::size_t>(inf_k)];
    if (a > 0)
      accept_upper(j, -s / a);
    else
      accept_lower(j, -s / a);
    return;
  }
  // With two or more infinite contributions no column can be bounded from this side.
  if (amin[ru] <= -kProbeInf1) return;
  // A row violated within the tolerance counts as binding.
  const double slack = std::max(-amin[ru], 0.0);
  const int nb = first + p->rnb[ru];
  for (int k = first; k < nb && !conflict; ++k) {
    const int j = p->rcol[static_cast<std::size_t>(k)];
    const double a = p->rval[static_cast<std::size_t>(k)];
    work += 7;
    // This test uses the starting bounds, the same key the entries are sorted by. Current domains
    // are no wider, so if this entry cannot exceed the slack, none of the following non-binaries
    // can; the loop over the binaries still runs.
    if (std::fabs(a) * (p->sub[static_cast<std::size_t>(j)] - p->slb[static_cast<std::size_t>(j)] - kGain) <= slack)
      break;
    if (std::fabs(a) * (ub[j] - lb[j] - kGain) > slack) {
      if (a > 0)
        accept_upper(j, lb[j] + slack / a);
      else
        accept_lower(j, ub[j] - slack / -a);
    }
  }
  for (int k = nb; k < last && !conflict; ++k) {
    const double a = p->rval[static_cast<std::size_t>(k)];
    // The binaries are sorted by decreasing |a|, so the first one that fits into the slack ends
    // the scan. With slack 2 and coefficients 5, 3 and 1, the first two columns are fixed and the
    // third stays free.
    if (std::fabs(a) < slack + kGain) break;
    work += 4;
    const int j = p->rcol[static_cast<std::size_t>(k)];
    // The column goes to the value that keeps the minimum: 0 for a positive and 1 for a negative
    // coefficient.
    if (ub[j] - lb[j] >= 0.5) fix_binary(j, a > 0 ? 0 : 1);
  }
}

// The lower side of an equality: bounds that keep the maximum at the right-hand side.
void ProbeEngine::linear_lower(int r) {
  // Mirror of linear_upper for a'x >= rhs: here the row's maximum is the scarce side and bit 4 the
  // redundancy mark. bound_changed queues this side for '=' rows only.
  const std::size_t ru = static_cast<std::size_t>(r);
  if (rflag[ru] & 4) return;
  if (amax[ru] < -kProbeViolated) {
    conflict = true;
    return;
  }
  work += 10;
  if (amin[ru] >= -kRedundantTol) {
    rflag[ru] |= 4;
    return;
  }
  const int first = p->rstart[ru], last = p->rstart[ru + 1];
  // One infinite contribution to the maximum: s is the others' maximum minus the right-hand side,
  // so a x must be at least -s. For 2x + y = 10 with y <= 4 and x free above, s is -6 and x gets
  // the lower bound 3.
  if (amax[ru] == kProbeInf2) {
    int inf_k = -1;
    double s = -p->rhs[ru];
    for (int k = first; k < last; ++k) {
      const int j = p->rcol[static_cast<std::size_t>(k)];
      const double a = p->rval[static_cast<std::size_t>(k)];
      const double b = a > 0 ? ub[j] : lb[j];
      if (std::fabs(b) >= kProbeBoundInf) {
        inf_k = k;
      } else {
        s = prepqprobe_add_up(s, a * b);
      }
    }
    work += 4.0 * (last - first) + 7;
    if (inf_k < 0) return;
    const int j = p->rcol[static_cast<std::size_t>(inf_k)];
    const double a = p->rval[static_cast<std::size_t>(inf_k)];
    if (a > 0)
      accept_lower(j, -s / a);
    else
      accept_upper(j, -s / a);
    return;
  }
  if (amax[ru] >= kProbeInf1) return;
  const double slack = std::max(amax[ru], 0.0);
  const int nb = first + p->rnb[ru];
  for (int k = first; k < nb && !conflict; ++k) {
    const int j = p->rcol[static_cast<std::size_t>(k)];
    const double a = p->rval[static_cast<std::size_t>(k)];
    work += 7;
    if (std::fabs(a) * (p->sub[static_cast<std::size_t>(j)] - p->slb[static_cast<std::size_t>(j)] - kGain) <= slack)
      break;
    if (std::fabs(a) * (ub[j] - lb[j] - kGain) > slack) {
      // The column may drop from its best bound by at most slack / |a|. With a = 2, x in [0, 8]
      // and slack 6, the lower bound becomes 8 - 3 = 5.
      if (a > 0)
        accept_lower(j, ub[j] - slack / a);
      else
        accept_upper(j, lb[j] + slack / -a);
    }
  }
  for (int k = nb; k < last && !conflict; ++k) {
    const double a = p->rval[static_cast<std::size_t>(k)];
    if (std::fabs(a) < slack + kGain) break;
    work += 4;
    const int j = p->rcol[static_cast<std::size_t>(k)];
    // Opposite to linear_upper: losing this entry would bring the maximum under the right-hand
    // side, so a positive coefficient forces 1 and a negative one forces 0.
    if (ub[j] - lb[j] >= 0.5) fix_binary(j, a > 0 ? 1 : 0);
  }
}

// An SOS set: nonzero members decide which others must be 0.
void ProbeEngine::sos(int s) {
  const std::size_t su = static_cast<std::size_t>(s);
  const int first = p->sos_start[su], last = p->sos_start[su + 1];
  // k1 and k2 are the positions of the first two members whose domain excludes 0, and nz counts
  // all such members. Positions rather than columns are kept because type 2 depends on
  // neighbourhood.
  int k1 = -1, k2 = -1, nz = 0;
  for (int k = first; k < last; ++k) {
    const int j = p->sos_mem[static_cast<std::size_t>(k)];
    work += 3;
    if (lb[j] > p->inttol || ub[j] < -p->inttol) {
      ++nz;
      if (k1 < 0)
        k1 = k;
      else if (k2 < 0)
        k2 = k;
    }
  }
  if (nz == 0) return;
  int wlo, whi;
  if (p->sos_type[su] == 1) {
    if (nz > 1) {
      conflict = true;
      return;
    }
    wlo = whi = k1;
  } else {
    if (nz > 2 || (nz == 2 && k2 != k1 + 1)) {
      conflict = true;
      return;
    }
    // A type 2 set allows two neighbouring nonzeros. With one known nonzero either neighbour may
    // still join: if position 1 of four is nonzero, the window is 0 to 2 and position 3 goes to 0.
    // With two known the window is just that pair.
    wlo = nz == 2 ? k1 : k1 - 1;
    whi = k1 + 1;
  }
  for (int k = first; k < last && !conflict; ++k) {
    if (k >= wlo && k <= whi) continue;
    const int j = p->sos_mem[static_cast<std::size_t>(k)];
    work += 4;
    // The two sides are closed one after the other, because each change must be reported with its
    // own old value. A member whose domain excludes 0 lies inside the window and is not reached
    // here.
    if (lb[j] < 0) {
      const double o = lb[j];
      lb[j] = 0;
      bound_changed(j, -1, o, 0, true);
    }
    if (!conflict && ub[j] > 0) {
      const double o = ub[j];
      ub[j] = 0;
      bound_changed(j, 1, o, 0, true);
    }
  }
}

// Literal k of a group row set true or false.
void ProbeEngine::set_literal(int k, bool truth) {
  const int c2 = p->gcol[static_cast<std::size_t>(k)];
  const bool plain = p->gcmp[static_cast<std::size_t>(k)] == 0;
  // The column goes to 1 exactly when a plain literal becomes true or a complemented one becomes
  // false.
  fix_binary(c2, truth == plain ? 1 : 0);
}

// If literal k is true, the group column equals b + gval[k], so literals whose value lies outside
// [L, U] must be false. gval is ascending, so both scans stop at the first value inside. With b =
// 0, values 1, 3, 5 and range [2, 4], the literals with 1 and 5 go false. Returns 1 on conflict.
int ProbeEngine::fix_group_literals(int g, double L, double U) {
  const std::size_t gu = static_cast<std::size_t>(g);
  const int first = p->grp_start[gu], last = p->grp_start[gu + 1];
  const double b = p->grp_const[gu];
  int k = first;
  for (; k < last && !conflict; ++k) {
    work += 1;
    if (b + p->gval[static_cast<std::size_t>(k)] >= L - kGain) break;
    set_literal(k, false);
  }
  for (int t = last - 1; t >= k && !conflict; --t) {
    work += 1;
    if (b + p->gval[static_cast<std::size_t>(t)] <= U + kGain) break;
    set_literal(t, false);
  }
  return conflict ? 1 : 0;
}

// A group row: literals outside the column's range go false, the column takes the range
// of its literals, and a decided column decides its literals.
void ProbeEngine::group(int g) {
  const std::size_t gu = static_cast<std::size_t>(g);
  const int y = p->ncols + g;
  if (fix_group_literals(g, lb[y], ub[y])) return;
  double nl = 0, nu = 0;
  int pmn = 0, pmx = 0;
  prepqprobe_group_bounds(p, g, lb, ub, gpair.data(), &nl, &nu, &pmn, &pmx, &work);
  // The bound computation has just overwritten the engine's pair for this group, so the group is
  // recorded for restore_rows even if its range does not move.
  touch_group(g);
  if (pmn == -1 || nl > nu + kGain) {
    conflict = true;
    return;
  }
  bool changed_y = false;
  if (nl > lb[y] + kGain) {
    const double o = lb[y];
    // A new bound past the opposite one by no more than kGain is pulled back to it, so that the
    // bounds do not cross through rounding.
    if (nl > ub[y]) nl = ub[y];
    const bool sig = nl - o > 0.01 * (ub[y] - o - kGain) || nl - o > std::max(std::fabs(o), 1e-4);
    lb[y] = nl;
    bound_changed(y, -1, o, nl, sig);
    changed_y = true;
  }
  if (!conflict && nu < ub[y] - kGain) {
    const double o = ub[y];
    if (nu < lb[y]) nu = lb[y];
    const bool sig = o - nu > 0.01 * (o - lb[y] - kGain) || o - nu > std::max(std::fabs(o), 1e-4);
    ub[y] = nu;
    bound_changed(y, 1, o, nu, sig);
    changed_y = true;
  }
  if (conflict) return;
  // Two different extremes mean the column is still open. Literals are looked at again only if its
  // range has moved, since the first call already handled the old range.
  if (pmn != pmx) {
    if (changed_y) (void)fix_group_literals(g, lb[y], ub[y]);
    return;
  }
  // No member is true and none is free, so there is no literal left to fix.
  if (pmn == -2) return;
  // The column is decided by one member: it is the true literal, the others are false.
  const int first = p->grp_start[gu], last = p->grp_start[gu + 1];
  for (int k = first; k < last && !conflict; ++k) {
    work += 1;
    if (p->gcol[static_cast<std::size_t>(k)] == pmn)
      set_literal(k, true);
    else
      set_literal(k, false);
  }
}

// Works the queues until they are empty, a conflict appears or the work limit is reached. Returns
// 1 for a conflict and 0 otherwise. Stopping at the limit is valid, because each bound found so
// far holds on its own; the result is merely weaker.
int ProbeEngine::propagate() {
  for (;;) {
    if (conflict) return 1;
    if (qa.empty() && qb.empty()) return 0;
    if (work >= limit) return 0;
    work += 2;
    // Rows at or past binding go first, since they fix columns or show a conflict soonest. Entries
    // are taken from the back, so the most recently queued row is handled next.
    EnvVector<int>& q = qa.empty() ? qb : qa;
    const int e = q.back();
    q.pop_back();
    const int idx = e >= 0 ? e : ~e;
    unsigned char& m = inq[static_cast<std::size_t>(idx)];
    // The bit of this side is cleared and the processing bit set before the call. Bit 4 blocks
    // both sides of the row, and it is taken off again after the call so that later changes can
    // queue the row.
    m = static_cast<unsigned char>((m & ~(e >= 0 ? 1 : 2)) | 4);
    if (idx >= p->nrows + p->nsos + p->ngroups)
      quadratic(idx - p->nrows - p->nsos - p->ngroups);
    else if (idx >= p->nrows + p->nsos)
      group(idx - p->nrows - p->nsos);
    else if (idx >= p->nrows)
      sos(idx - p->nrows);
    else if (e >= 0)
      linear_upper(idx);
    else
      linear_lower(idx);
    inq[static_cast<std::size_t>(idx)] &= static_cast<unsigned char>(~4);
  }
}

// ---- Probing of candidates ----

namespace {

// The private bounds of one setting of a candidate. Between candidates they equal the context's
// bounds; changed lists the columns that differ during a probe, each once thanks to mark, which
// makes the reset proportional to the probe.
struct Slot {
  EnvVector<double> lb, ub;
  EnvVector<int> changed;
  EnvVector<unsigned char> mark;
  Slot(SolverEnv* env, const ProbeContext* c)
      : lb(c->lb.begin(), c->lb.end(), EnvAllocator<double>(env)),
        ub(c->ub.begin(), c->ub.end(), EnvAllocator<double>(env)), changed(EnvAllocator<int>(env)),
        mark(c->lb.size(), 0, EnvAllocator<unsigned char>(env)) {}
  // Back to the context's bounds.
  void restore(const ProbeContext* c) {
    for (int j : changed) {
      lb[static_cast<std::size_t>(j)] = c->lb[static_cast<std::size_t>(j)];
      ub[static_cast<std::size_t>(j)] = c->ub[static_cast<std::size_t>(j)];
      mark[static_cast<std::size_t>(j)] = 0;
    }
    changed.clear();
  }
};

// The context's activities of column j's rows for a change of its context bounds
// (the context's bounds already hold the new values).
void context_bound_moved(ProbeEngine* e, Slot* s, int j, int d, double o, double nb) {
  ProbeContext* c = e->c;
  // The engine's update rules on the context's arrays: point it at them for the call.
  double* keep_lb = e->lb;
  double* keep_ub = e->ub;
  EnvVector<int>* keep_list = e->changed;
  unsigned char* keep_mark = e->cmark;
  e->use(c->lb.data(), c->ub.data(), &s->changed, s->mark.data());
  // Swapping makes the engine's update rules write to the context's activities without copying
  // them. The rows touched on the way land in the engine's trows, which is how restore_rows later
  // knows which engine copies to refresh. The swap back must follow before the engine is used
  // again.
  e->amin.swap(c->amin);
  e->amax.swap(c->amax);
  const bool saved_conflict = e->conflict;
  // Queues are not wanted: the context has no probe running.
  e->bound_changed(j, d, o, nb, false);
  e->conflict = saved_conflict;
  e->amin.swap(c->amin);
  e->amax.swap(c->amax);
  e->use(keep_lb, keep_ub, keep_list, keep_mark);
}

// Candidate scores: a column by its rows' pull toward binding, a row candidate by minus
// its length; a small seeded jitter separates ties. A column's score is charged as a walk over its rows,
// which costs as much as the probes where rows are long: poll (0 go on) is asked
// every kCheckEvery units of work, and its nonzero answer is returned at once, the
// order left unfinished.
template <class Poll>
int order_candidates(const ProbeContext* c, int* cand, int count, double* work, Poll&& poll) {
  const ProbeProblem* p = c->p;
  // The generator state is a local copy of the context's seed, so the same context and candidates
  // give the same order.
  std::uint64_t state = c->seed;
  EnvVector<double> score(static_cast<std::size_t>(count), 0.0, EnvAllocator<double>(c->lb.get_allocator().env));
  double last_check = *work;
  for (int i = 0; i < count; ++i) {
    if (*work - last_check > kCheckEvery) {
      last_check = *work;
      if (const int s = poll(); s != 0) return s;
    }
    const int j = cand[i];
    const double u = misc_rand_double(&state);
    if (j >= p->ncols) {
      const int r = j - p->ncols;
      // Row candidates get scores of at most 0 and columns at least about 1, so columns are probed
      // before rows, and short rows before long ones.
      score[static_cast<std::size_t>(i)] = -(p->rstart[static_cast<std::size_t>(r) + 1] - p->rstart[static_cast<std::size_t>(r)] + u);
      continue;
    }
    double sc = 1;
    for (int k = p->cstart[static_cast<std::size_t>(j)]; k < p->cstart[static_cast<std::size_t>(j) + 1]; ++k) {
      const int r = p->crow[static_cast<std::size_t>(k)];
      const std::size_t ru = static_cast<std::size_t>(r);
      const double a = p->cval[static_cast<std::size_t>(k)];
      const double wgt = a < 0 ? 150 : 100;
      const int first = p->rstart[ru], last = p->rstart[ru + 1];
      *work += 10;
      // Left out are rows with a single entry, rows already at their right-hand side, rows with an
      // infinite minimum, and rows with non-binary entries, for which the sort by |a| used below
      // would not hold.
      if (last - first < 2 || c->amin[ru] > -p->feastol || c->amin[ru] <= -kProbeInf1 || p->rnb[ru] > 0) continue;
      // The row's other entries that can join j in making it binding, counted up to the
      // first that cannot. An all-binary row lists its entries by decreasing |a|, so the
      // test holds on a prefix of the row: a binary search finds its end, where a walk
      // would make the scoring quadratic in the length of long rows. j's own entry lies
      // in the prefix exactly when the test holds for it. The work charged is that of the
      // walk.
      const double amin = c->amin[ru];
      // True if moving both entries off their minimizing bounds exceeds the right-hand side. Take
      // coefficients 4, 3, 2, 1, a minimum of -5 and j with coefficient 3: 4 and 3 pass, 2 gives
      // exactly 0 and does not. The prefix has two entries, one of them j itself, so nr is 1.
      auto joins = [&](double v) { return std::fabs(v) + std::fabs(a) + amin > 1e-10; };
      int lo = first, hi = last;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (joins(p->rval[static_cast<std::size_t>(mid)]))
          lo = mid + 1;
        else
          hi = mid;
      }
      const int self_in = joins(a) ? 1 : 0;
      const int nr = (lo - first) - self_in;
      const int rest = (last - lo) - (1 - self_in);
      *work += 6.0 * (nr + (rest > 0 ? 1 : 0));
      if (nr < 1) continue;
      // For an equality fewer partners score higher: a positive coefficient with two partners
      // gives 100 * 100 / 2 = 5000. For an inequality the score grows slowly with the partners,
      // about 69 for two and 0 for one.
      sc += c->sense[ru] == '=' ? wgt * wgt / nr : wgt * std::log(static_cast<double>(nr));
    }
    score[static_cast<std::size_t>(i)] = sc * (1 + 1e-4 * u);
  }
  EnvVector<int> idx(static_cast<std::size_t>(count), 0, EnvAllocator<int>(c->lb.get_allocator().env));
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](int x, int y) { return score[static_cast<std::size_t>(x)] > score[static_cast<std::size_t>(y)]; });
  EnvVector<int> out(static_cast<std::size_t>(count), 0, EnvAllocator<int>(c->lb.get_allocator().env));
  for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = cand[idx[static_cast<std::size_t>(i)]];
  std::copy(out.begin(), out.end(), cand);
  *work += 3.0 * count;
  return 0;
}

}  // namespace

// Probes one task's share of the candidates and leaves all findings in ctx: tightened bounds,
// substitutions, senses, implications and counters. Each candidate starts from the bounds the
// earlier ones have already improved. Returns 0 or a code that ends presolve; a stop by a limit in
// the loop itself is no error and keeps what was found.
int prepqprobe_probe_candidates(PresolveWork* w, SolverEnv* env, ProbeContext* ctx, const int* cand_in, int count,
                                double* work, WorkTimer* timer) {
  const ProbeProblem* p = ctx->p;
  ctx->n = ProbeCounters{};
  ProbeEngine e(env, ctx);
  Slot slot0(env, ctx), slot1(env, ctx);
  Slot* slots[2] = {&slot0, &slot1};
  EnvVector<unsigned char> litmark(ctx->graph_start ? ctx->lb.size() : 0, 0, EnvAllocator<unsigned char>(env));
  EnvVector<int> reached{EnvAllocator<int>(env)};
  EnvVector<int> cand(cand_in, cand_in + count, EnvAllocator<int>(env));
  // The limit test (every kCheckEvery units of work): 0 go on, -1 stop, else the code
  // that ends presolve. The task's timer copy counts the probes' work, which reaches the
  // working model's counter only when the pass ends: without it the clock would not be
  // read again before then.
  auto poll = [&]() -> int {
    // Without a working model there are no limits to test. Only task 0 writes the log and looks at
    // the model's own limits; the other tasks test their timer and answer with -1, so the code
    // that ends presolve comes from task 0 alone.
    if (!w) return 0;
    if (timer) timer->work = (w->work_counter ? w->work_counter->work : 0) + e.work;
    if (ctx->task == 0) {
      if (int r = preputil_progress_log(env, w); r != 0) return r;
      if (int r = preputil_check_limits(env, w); r != 0) return r;
      if (timer) {
        if (int r = misc_check_limits(env, timer); r != 0) return r;
      }
      return w->pass_limit < 0 ? -1 : 0;
    }
    return timer && misc_check_limits(env, timer) != 0 ? -1 : 0;
  };
  int rc = 0;
  int probe_count = count;
  if (!ctx->restrict_flag) {
    // A nonzero answer leaves the candidates unordered, so none are probed. A positive value is
    // passed on as the return code, while -1 just ends the task.
    if (const int s = order_candidates(ctx, cand.data(), count, &e.work, poll); s != 0) {
      if (s > 0) rc = s;
      probe_count = 0;
    }
  }
  // The objective bound of the current box: a setting that lifts it past the cutoff
  // cannot hold an improving solution.
  double objlb = p->obj_const;
  // Sums each cost at the bound that makes it smallest. One infinite contribution turns the test
  // off, as does an objective without nonzero costs. The value is computed once from the starting
  // bounds, so it stays a valid lower bound while the box shrinks.
  bool objtest = p->use_obj != 0;
  if (objtest) {
    int nz = 0;
    for (int j = 0; j < p->ncols && objtest; ++j) {
      const double cj = p->obj[j];
      if (cj == 0) continue;
      ++nz;
      const double b = cj > 0 ? ctx->lb[static_cast<std::size_t>(j)] : ctx->ub[static_cast<std::size_t>(j)];
      if (std::fabs(b) >= kProbeBoundInf) objtest = false;
      objlb += cj * b;
    }
    objtest = objtest && nz > 0 && objlb > -1e100;
  }
  const double cut = p->cutoff + 1e-6;
  // Relaxes the cutoff away from zero or toward it depending on its sign, so the limit rises in
  // both cases: 100 becomes about 100.0001 and -100 about -99.9999. Only a setting clearly past
  // the cutoff is ruled out.
  const double cut_limit = cut >= 0 ? cut * 1.000001 : cut * 0.999999;
  double last_check = 0;
  int i = 0;
  for (; i < probe_count; ++i) {
    // Success buys more work. With nothing found the factor is 1 at the first candidate and 100 /
    // 400 = 0.25 at i = 300. Thirty binary changes by then add 600 and lift it to 1.75.
    double f = (20.0 * ctx->n.binary_changes + 10.0 * ctx->n.substitutions + ctx->n.bound_changes + 100) /
               (i + kFactorOffset);
    f = std::clamp(f, kFactorMin, kFactorMax);
    ctx->factor = f;
    e.limit = f * ctx->base_limit;
    if (e.work > e.limit) {
      ctx->stopped = 1;
      e.work += kCandidateWork * i;
      break;
    }
    if (w && e.work - last_check > kCheckEvery) {
      last_check = e.work;
      if (const int s = poll(); s != 0) {
        if (s > 0) rc = s;
        break;
      }
    }
    const int j = cand[static_cast<std::size_t>(i)];
    if (j >= p->ncols) {
      // Row candidate: every entry at the bound that minimizes the row.
      const int r = j - p->ncols;
      const std::size_t ru = static_cast<std::size_t>(r);
      // An equality needs no test. For an inequality such as x1 + x2 + x3 <= 1, all three columns
      // go to 0; if that leads to a conflict, at least one must be 1 and the row holds with
      // equality.
      if (ctx->sense[ru] == '=') continue;
      e.use(slot0.lb.data(), slot0.ub.data(), &slot0.changed, slot0.mark.data());
      e.clear_queues();
      int moved = 0;
      for (int k = p->rstart[ru]; k < p->rstart[ru + 1] && !e.conflict; ++k) {
        const int col = p->rcol[static_cast<std::size_t>(k)];
        const double a = p->rval[static_cast<std::size_t>(k)];
        e.work += 4;
        if (e.ub[col] - e.lb[col] < 0.5) continue;
        ++moved;
        if (a > 0) {
          const double o = e.ub[col];
          e.ub[col] = e.lb[col];
          e.bound_changed(col, 1, o, e.ub[col], true);
        } else {
          const double o = e.lb[col];
          e.lb[col] = e.ub[col];
          e.bound_changed(col, -1, o, e.lb[col], true);
        }
      }
      if (!e.conflict && moved > 1) (void)e.propagate();
      if (e.conflict) {
        ctx->sense[ru] = '=';
        ++ctx->n.equalities;
      }
      // The probe leaves no trace apart from a changed sense: queues, activities and bounds all go
      // back before the next candidate.
      e.clear_queues();
      e.restore_rows();
      slot0.restore(ctx);
      continue;
    }
    const std::size_t ju = static_cast<std::size_t>(j);
    // Earlier candidates may have fixed this column or expressed it through another one since the
    // list was made. Such a column is passed over.
    if (ctx->lb[ju] != 0.0 || ctx->ub[ju] != 1.0 || ctx->partner[ju] >= 0) continue;
    bool feasible[2] = {false, false};
    for (int v = 0; v < 2; ++v) {
      Slot& s = *slots[v];
      e.use(s.lb.data(), s.ub.data(), &s.changed, s.mark.data());
      e.clear_queues();
      if (ctx->graph_start) {
        // Every literal the graph reaches from (j = v) is set at once.
        reached.clear();
        // Literals are coded as k for column k at 0 and ~k for column k at 1; litmark holds 1 or 2
        // for the same two states. The candidate's own literal is marked first, so reaching its
        // complement is seen as a conflict.
        litmark[ju] = static_cast<unsigned char>(v + 1);
        reached.push_back(v ? ~j : j);
        for (std::size_t h = 0; h < reached.size() && !e.conflict; ++h) {
          const int l = reached[h];
          const int c = l >= 0 ? l : ~l, val = l >= 0 ? 0 : 1;
          // The graph keeps two lists per column, at 2c for value 0 and 2c + 1 for value 1.
          // reached grows while it is being read, which makes this a breadth-first closure over
          // the implications.
          const int slot = 2 * c + val;
          for (int t = ctx->graph_start[slot]; t < ctx->graph_start[slot + 1]; ++t) {
            const int m2 = ctx->graph_list[t];
            const int k = m2 >= 0 ? m2 : ~m2;
            const unsigned char want = m2 >= 0 ? 1 : 2;
            e.work += 3;
            if (litmark[static_cast<std::size_t>(k)] == 0) {
              litmark[static_cast<std::size_t>(k)] = want;
              reached.push_back(m2);
            } else if (litmark[static_cast<std::size_t>(k)] != want) {
              e.conflict = true;  // a literal and its complement
              break;
            }
          }
        }
        for (int l : reached) {
          const int c = l >= 0 ? l : ~l;
          // Marks are cleared for the whole list even after a conflict; only the fixing is
          // skipped. Otherwise stale marks would spoil the next candidate.
          litmark[static_cast<std::size_t>(c)] = 0;
          e.work += 4;
          if (!e.conflict) e.fix_binary(c, l >= 0 ? 0 : 1);
        }
      } else {
        e.fix_binary(j, v);
      }
      if (!e.conflict) (void)e.propagate();
      bool ok = !e.conflict;
      if (ok && objtest) {
        // Adds up how far the changed columns push the objective's lower bound. With a base of 40
        // and a column of cost 5 whose lower bound goes from 0 to 3, the result is 55; if the
        // cutoff is 50, the setting counts as infeasible.
        double lift = objlb;
        for (int k : s.changed) {
          const double cj = p->obj[k];
          const std::size_t ku = static_cast<std::size_t>(k);
          if (cj > 0 && s.lb[ku] > ctx->lb[ku]) lift += cj * (s.lb[ku] - ctx->lb[ku]);
          if (cj < 0 && s.ub[ku] < ctx->ub[ku]) lift += cj * (s.ub[ku] - ctx->ub[ku]);
        }
        if (lift > cut_limit) ok = false;
      }
      feasible[v] = ok;
      // Rows the setting left slack can carry the literal (row strengthening).
      if (ok && ctx->row_implications_on) {
        for (int r : e.trows) {
          const std::size_t ru = static_cast<std::size_t>(r);
          if (!(e.rflag[ru] & 8) || ctx->sense[ru] != '<' ||
              static_cast<long>(ctx->rowimpl.size()) >= kProbeRowImplicationCap)
            continue;
          // Must be read before restore_rows resets amax. If x = 1 caps 2y + 3z <= 4 at an
          // activity of 1, the maximum is -3 and the record carries 3: 2y + 3z + 3x <= 4 is still
          // valid. A column index raised by ncols stands for the literal of value 0.
          ctx->rowimpl.push_back({r, v == 1 ? j : p->ncols + j, -e.amax[ru]});
          ++ctx->n.row_implications;
        }
      }
      e.clear_queues();
      e.restore_rows();
      // An infeasible setting says nothing about the columns it moved, so its slot goes back to
      // the context's bounds at once and its list becomes empty.
      if (!ok) s.restore(ctx);
    }
    const int m = feasible[0] + feasible[1];
    if (m == 0) {
      // Infeasible both ways: crossed bounds tell the driver.
      ctx->lb[ju] = 1;
      ctx->ub[ju] = 0;
      ++ctx->n.bound_changes;
      ++i;
      break;
    }
    // The hull of the feasible settings; with both feasible, columns at opposite ends
    // follow the candidate.
    Slot* list = feasible[0] && feasible[1] ? (slot0.changed.size() <= slot1.changed.size() ? &slot0 : &slot1)
                                            : (feasible[0] ? &slot0 : &slot1);
    // Scratch slot for the context updates' touched list (slots restore afterwards).
    Slot& scratch = *list;
    // With both settings feasible, a column can only gain if both moved it, so the shorter list is
    // enough. It is copied because context_bound_moved may append to the same slot's list during
    // the loop.
    EnvVector<int> cols(list->changed.begin(), list->changed.end(), EnvAllocator<int>(env));
    e.trows.clear();
    for (int k : cols) {
      const std::size_t ku = static_cast<std::size_t>(k);
      // Widest bounds over the feasible settings. If setting 0 leaves [0, 4] and setting 1 leaves
      // [2, 6] of a column in [0, 10], the context gets [0, 6]. With one feasible setting its
      // bounds are taken as they are.
      double nl = 1e300, nu = -1e300;
      for (int v = 0; v < 2; ++v)
        if (feasible[v]) {
          nl = std::min(nl, slots[v]->lb[ku]);
          nu = std::max(nu, slots[v]->ub[ku]);
        }
      e.work += 4;
      const double ol = ctx->lb[ku], ou = ctx->ub[ku];
      // Group columns follow their rows' activities but are no working bounds.
      const bool working = k < p->ncols;
      if (nl > ol + kGain) {
        // A bound past the opposite one within kGain is set equal to it, so that rounding does not
        // produce crossed bounds, which would read as infeasible.
        if (nl > ou && nl <= ou + kGain) nl = ou;
        ctx->lb[ku] = nl;
        ctx->n.bound_changes += working;
        if (is_bin(p, k)) ++ctx->n.binary_changes;
        context_bound_moved(&e, &scratch, k, -1, ol, nl);
      }
      if (nu < ou - kGain) {
        if (nu < ctx->lb[ku] && nu >= ctx->lb[ku] - kGain) nu = ctx->lb[ku];
        ctx->ub[ku] = nu;
        ctx->n.bound_changes += working;
        if (is_bin(p, k)) ++ctx->n.binary_changes;
        context_bound_moved(&e, &scratch, k, 1, ou, nu);
      }
    }
    // The groups whose members moved: their extreme members under the new bounds.
    for (int g : e.tgroups)
      prepqprobe_group_bounds(p, g, ctx->lb.data(), ctx->ub.data(), ctx->gpair.data(), nullptr, nullptr, nullptr,
                              nullptr, &e.work);
    if (m == 2) {
      // Limit on the size of the multipliers a substitution may bring into the column's rows. The
      // range d becomes the coefficient, so d itself is tested together with the column's scale
      // values.
      const double L = w ? param_dbl<param_row("QUOR_PAR_AGGMULTLIMIT")>(env) : 1e14;
      for (int k : cols) {
        const std::size_t ku = static_cast<std::size_t>(k);
        e.work += 10;
        // The candidate itself and group columns are left out, and a column takes one partner at
        // most. j has no partner at this point, so the links between columns cannot form a cycle.
        if (k == j || k >= p->ncols || ctx->partner[ku] >= 0) continue;
        const double l = ctx->lb[ku], u = ctx->ub[ku], d = u - l;
        if (!(d > 1e-10) || u >= kProbeBoundInf || l <= -kProbeBoundInf) continue;
        const double mp = w && w->col_max_scale ? w->col_max_scale[k] : 1, mm = w && w->col_min_scale ? w->col_min_scale[k] : 1;
        if (!(mp <= L && mm >= 1 / L && d * mp <= L && d * mm >= 1 / L)) continue;
        if (slot0.lb[ku] > u - 1e-10 && slot1.ub[ku] < l + 1e-10) {
          ctx->partner[ku] = j;
          // Here setting 0 puts the column at its upper and setting 1 at its lower bound. For a
          // column in [2, 7] this gives 7 - 5 x_j. The branch below is the opposite case and gives
          // 2 + 5 x_j.
          ctx->coef[ku] = l - u;
          ctx->cnst[ku] = u;
          ++ctx->n.substitutions;
        } else if (slot0.ub[ku] < l + 1e-10 && slot1.lb[ku] > u - 1e-10) {
          ctx->partner[ku] = j;
          ctx->coef[ku] = u - l;
          ctx->cnst[ku] = l;
          ++ctx->n.substitutions;
        }
      }
    }
    // Literals that one setting forces and the other does not.
    if (m == 2 && ctx->record_on) {
      // A literal forced by both settings is a fixing and is already in the hull, so only
      // one-sided ones are recorded. Columns with a partner are skipped because the substitution
      // says more.
      for (int v = 0; v < 2; ++v) {
        const Slot& s = *slots[v];
        const Slot& o = *slots[1 - v];
        for (int k : s.changed) {
          const std::size_t ku = static_cast<std::size_t>(k);
          if (k == j || !is_bin(p, k) || ctx->partner[ku] >= 0) continue;
          int lit = 0;
          if (s.lb[ku] > 0.5 && !(o.lb[ku] > 0.5))
            lit = ~k;
          else if (s.ub[ku] < 0.5 && !(o.ub[ku] < 0.5))
            lit = k;
          else
            continue;
          // At the cap recording ends for the rest of the task. The entries stored so far remain,
          // and impl_overflow tells that the list is incomplete.
          if (static_cast<long>(ctx->impl.size()) >= ctx->impl_cap) {
            ctx->record_on = 0;
            ctx->impl_overflow = 1;
            break;
          }
          ctx->impl.push_back({j, v, lit});
        }
      }
    }
    // Both slots take the context's new bounds: a slot restored after an infeasible
    // setting has forgotten these columns, and its bounds must match the activities.
    for (int k : cols) {
      const std::size_t ku = static_cast<std::size_t>(k);
      slot0.lb[ku] = slot1.lb[ku] = ctx->lb[ku];
      slot0.ub[ku] = slot1.ub[ku] = ctx->ub[ku];
    }
    // The engine's activity copies follow the context's new activities.
    e.restore_rows();
    // Comes after the slots and the context agree on the columns of the hull. The remaining
    // changed columns of each setting now return to the context's bounds, and the next candidate
    // starts from a common state.
    slot0.restore(ctx);
    slot1.restore(ctx);
  }
  e.work += kCandidateWork * i;
  *work = e.work;
  return rc;
}

// ---- Merge ----

namespace {

// Root of x's tree, with the path shortened so that later calls are fast. Shortening makes parent
// differ from the partner array, which keeps the direct links. Needs a parent array without
// cycles.
int uf_find(EnvVector<int>& parent, int x) {
  int root = x;
  while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
  while (parent[static_cast<std::size_t>(x)] != root) {
    const int next = parent[static_cast<std::size_t>(x)];
    parent[static_cast<std::size_t>(x)] = root;
    x = next;
  }
  return root;
}

}  // namespace

// Folds the results of all tasks into the first context. The tasks' deductions hold for the same
// problem, so bounds are intersected and any '=' is kept. Crossed bounds can result and then show
// infeasibility. The activities are not brought up to date here, and the implication lists stay
// with their tasks.
void prepqprobe_merge_tasks(ProbeContext* const* tasks, int count) {
  ProbeContext* d = tasks[0];
  const std::size_t n = d->lb.size(), m = d->sense.size();
  // Each column points at its partner; a root has none. Accepting j := f(p) joins j's
  // tree under p's root, which must not be j itself.
  EnvVector<int> parent(n, 0, EnvAllocator<int>(d->lb.get_allocator().env));
  for (std::size_t j = 0; j < n; ++j) parent[j] = static_cast<int>(j);
  for (std::size_t j = 0; j < n; ++j)
    if (d->partner[j] >= 0) parent[j] = d->partner[j];
  for (int t = 1; t < count; ++t) {
    const ProbeContext* s = tasks[t];
    d->n.bound_changes += s->n.bound_changes;
    d->n.binary_changes += s->n.binary_changes;
    d->n.equalities += s->n.equalities;
    d->n.row_implications += s->n.row_implications;
    d->stopped |= s->stopped;
    d->impl_overflow |= s->impl_overflow;
    for (std::size_t j = 0; j < n; ++j) {
      d->lb[j] = std::max(d->lb[j], s->lb[j]);
      d->ub[j] = std::min(d->ub[j], s->ub[j]);
    }
    for (std::size_t r = 0; r < m; ++r)
      if (s->sense[r] == '=') d->sense[r] = '=';
    for (std::size_t j = 0; j < n; ++j) {
      // The first task to give a column a partner wins, and a later one is ignored even if it
      // names another partner.
      if (s->partner[j] < 0 || d->partner[j] >= 0) continue;
      // Example: the target has a in terms of b and this task has b in terms of a. The root of a
      // is b itself, so accepting the second would define the two by each other, and it is
      // dropped.
      if (uf_find(parent, s->partner[j]) == static_cast<int>(j)) continue;  // would close a cycle
      d->partner[j] = s->partner[j];
      d->coef[j] = s->coef[j];
      d->cnst[j] = s->cnst[j];
      // j had no partner, so it is a root here and its whole tree moves under the partner.
      parent[j] = s->partner[j];
      ++d->n.substitutions;
    }
  }
}

// ---- Clique groups ----

unsigned prepqprobe_group_hash(const ProbeProblem* p, int g) {
  // Depends on the order of the members, so equal groups must be stored with sorted literals.
  // Coefficients are left out because they are compared with a tolerance, and two nearly equal
  // ones would hash differently. Unsigned arithmetic makes the overflow well defined.
  unsigned h = 0;
  for (int k = p->grp_start[static_cast<std::size_t>(g)]; k < p->grp_start[static_cast<std::size_t>(g) + 1]; ++k)
    h = 31u * h + static_cast<unsigned>(p->grp_mem[static_cast<std::size_t>(k)]);
  return h;
}

// Returns 0 for equal groups, the way the hash table's comparison expects it. The sense is not
// compared, so a '<' and an '=' group over the same terms count as one; prepqprobe_store_group
// settles which sense remains.
int prepqprobe_group_differs(const ProbeProblem* p, int a, int b) {
  const int fa = p->grp_start[static_cast<std::size_t>(a)], la = p->grp_start[static_cast<std::size_t>(a) + 1];
  const int fb = p->grp_start[static_cast<std::size_t>(b)], lb = p->grp_start[static_cast<std::size_t>(b) + 1];
  if (la - fa != lb - fb) return 1;
  for (int k = 0; k < la - fa; ++k) {
    const std::size_t ka = static_cast<std::size_t>(fa + k), kb = static_cast<std::size_t>(fb + k);
    if (p->grp_mem[ka] != p->grp_mem[kb] || std::fabs(p->grp_coef[ka] - p->grp_coef[kb]) > kGroupCoefTol) return 1;
  }
  return 0;
}

// Derives the range of group column y from the state of its literals and stores the two columns
// that give its ends. In the pair, -2 stands for no literal true and -1 for infeasible. The
// outputs may be null when only the pair is wanted, and they may point at lb[y] and ub[y]
// themselves.
void prepqprobe_group_bounds(const ProbeProblem* p, int g, const double* lb, const double* ub, int* pairs,
                             double* out_lo, double* out_hi, int* out_pmin, int* out_pmax, double* work) {
  const std::size_t gu = static_cast<std::size_t>(g);
  const int first = p->grp_start[gu], last = p->grp_start[gu + 1];
  const int y = p->ncols + g;
  const double b = p->grp_const[gu];
  const bool lt = p->grp_sense[gu] == '<';
  int kmin = -1, kmax = -1, ktrue = -1, ntrue = 0;
  for (int k = first; k < last; ++k) {
    const int c = p->gcol[static_cast<std::size_t>(k)];
    // Values are ascending, so the first and the last free literal give the extremes. Literals
    // fixed to false add nothing, since b already describes the state with all of them false.
    if (ub[c] - lb[c] >= 0.5) {
      if (kmin < 0) kmin = k;
      kmax = k;
    } else if ((lb[c] > 0.5) != (p->gcmp[static_cast<std::size_t>(k)] != 0)) {
      ++ntrue;
      ktrue = k;
    }
  }
  *work += 4.0 * (last - first);
  double mn = 0, mx = 0;
  int pmn, pmx;
  // At most one literal of a clique can be true, so two true ones are a contradiction.
  if (ntrue >= 2) {
    pmn = pmx = -1;
  } else if (ntrue == 1) {
    // One true literal decides the column, wherever it sits.
    mn = mx = p->gval[static_cast<std::size_t>(ktrue)];
    pmn = pmx = p->gcol[static_cast<std::size_t>(ktrue)];
  } else if (kmin < 0) {
    // With no literal true or free the column can only equal b. That is allowed for a '<' group if
    // b lies in y's range; an '=' group needs one true literal and is infeasible.
    const bool b_in = lb[y] <= b + 1e-6 && ub[y] >= b - 1e-6;
    pmn = pmx = lt && b_in ? -2 : -1;
  } else {
    mn = p->gval[static_cast<std::size_t>(kmin)];
    mx = p->gval[static_cast<std::size_t>(kmax)];
    pmn = p->gcol[static_cast<std::size_t>(kmin)];
    pmx = p->gcol[static_cast<std::size_t>(kmax)];
    if (lt) {
      // In a '<' group all literals may be false, so b itself is a possible value. With b = 0 and
      // free values 2 and 5 the range is [0, 5] and the lower end belongs to no member; an '='
      // group would give [2, 5]. If y's own range excludes b, the free literals alone count.
      if (mn > 0 && lb[y] <= b + 1e-6) {
        mn = 0;
        pmn = -2;
      } else if (mx < 0 && ub[y] >= b - 1e-6) {
        mx = 0;
        pmx = -2;
      }
    }
  }
  if (pmn == -1) {
    // Infeasible: the hull of every value keeps the rows' activities finite.
    mn = std::min(0.0, p->gval[static_cast<std::size_t>(first)]);
    mx = std::max(0.0, p->gval[static_cast<std::size_t>(last - 1)]);
  }
  pairs[2 * gu] = pmn;
  pairs[2 * gu + 1] = pmx;
  // Intersected with the bounds y already has, so the range never widens.
  if (out_lo) *out_lo = std::max(b + mn, lb[y]);
  if (out_hi) *out_hi = std::min(b + mx, ub[y]);
  if (out_pmin) *out_pmin = pmn;
  if (out_pmax) *out_pmax = pmx;
}

namespace {

// The table stores group ids only; usr is the problem, from which the callbacks read the members.
int group_hash_fn(void* usr, int g) {
  return static_cast<int>(prepqprobe_group_hash(static_cast<const ProbeProblem*>(usr), g));
}
int group_equal_fn(void* usr, int stored, int probe) {
  return prepqprobe_group_differs(static_cast<const ProbeProblem*>(usr), stored, probe);
}

// What the group builder holds outside the EnvVectors, released on every way out.
struct GroupScratch {
  SolverEnv* env;
  RowCliqueIndex idx{};
  IdxHash* table = nullptr;
  explicit GroupScratch(SolverEnv* e) : env(e) {}
  ~GroupScratch() {
    idxhash_free(env, &table);
    prepquad_free_row_cliques(env, &idx);
  }
};

// The group references stop short of this.
constexpr double kGroupRefLimit = 2e9;

}  // namespace

// The table keeps p for its callbacks, so the problem must stay at the same address while the
// table is in use. Both sizes follow the row count, with lower limits for very small models.
// Returns 0 or 10001.
int prepqprobe_group_table(SolverEnv* env, ProbeProblem* p, int rows, IdxHash** table) {
  return idxhash_create(env, table, std::max(std::min(rows, 1024), 16),
                        static_cast<unsigned>(utility_next_prime(std::max(rows, 2))), p, group_hash_fn,
                        group_equal_fn) != 0
             ? 10001
             : 0;
}

int prepqprobe_store_group(SolverEnv* env, ProbeProblem* p, IdxHash* table, int size, const int* mem,
                           const double* coef, char sense, int* id) {
  // Tentative group at the end of the store; dropped when an equal one exists.
  const int tentative = p->ngroups;
  // The group has to be in the store before the lookup, because the callbacks reach it by its
  // index. ngroups is raised only after a successful insert, so until then the id is provisional.
  p->grp_mem.insert(p->grp_mem.end(), mem, mem + size);
  p->grp_coef.insert(p->grp_coef.end(), coef, coef + size);
  p->grp_start.push_back(static_cast<int>(p->grp_mem.size()));
  p->grp_sense.push_back(sense);
  const int found = idxhash_find(table, tentative);
  if (found != kIdxHashMiss) {
    p->grp_mem.resize(p->grp_mem.size() - static_cast<std::size_t>(size));
    p->grp_coef.resize(p->grp_coef.size() - static_cast<std::size_t>(size));
    p->grp_start.pop_back();
    p->grp_sense.pop_back();
    // If one row shows that exactly one literal is true, this holds wherever the same group is
    // used, so '=' replaces '<' and is not taken back.
    if (sense == '=') p->grp_sense[static_cast<std::size_t>(found)] = '=';
    *id = found;
    return 0;
  }
  if (idxhash_insert(env, table, tentative) != 0) return 10001;
  ++p->ngroups;
  *id = tentative;
  return 0;
}

// Finds the groups of the selected rows, stores each distinct one once and lists them per working
// row. Must run before prepqprobe_build_problem, which completes the groups and puts them into the
// rows. Returns 0, 10001 or the code of a failed step or limit check.
int prepqprobe_build_groups(SolverEnv* env, PresolveWork* w, WorkMeter* meter, int count, const int* rows,
                            ProbeProblem* p) {
  p->ngroups = 0;
  p->grp_start.assign(1, 0);
  p->grp_sense.clear();
  p->grp_mem.clear();
  p->grp_coef.clear();
  p->rgrp_start.clear();
  p->rgrp.clear();
  const int m = w->num_rows;
  GroupScratch s(env);
  if (int rc = prepquad_build_row_cliques(env, w, m, nullptr, 1, &s.idx); rc != 0) return rc;
  // Without cliques the store stays empty and rgrp_start has no entries, a state
  // prepqprobe_build_problem recognises.
  if (s.idx.count == 0) return 0;
  EnvVector<char> selected(static_cast<std::size_t>(m), 0, EnvAllocator<char>(env));
  for (int k = 0; k < count; ++k) selected[static_cast<std::size_t>(rows[k])] = 1;
  const std::size_t room = static_cast<std::size_t>(std::max(s.idx.longest, 1)) + 1;
  EnvVector<int> counter(static_cast<std::size_t>(s.idx.count), 0, EnvAllocator<int>(env));
  EnvVector<int> touched(static_cast<std::size_t>(s.idx.count), 0, EnvAllocator<int>(env));
  EnvVector<char> psense(room, 0, EnvAllocator<char>(env));
  EnvVector<int> pstart(room + 1, 0, EnvAllocator<int>(env)), pmem(room, 0, EnvAllocator<int>(env));
  EnvVector<double> pmin(room, 0.0, EnvAllocator<double>(env)), pmax(room, 0.0, EnvAllocator<double>(env));
  EnvVector<double> pcoef(room, 0.0, EnvAllocator<double>(env));
  EnvVector<int> gmem(room, 0, EnvAllocator<int>(env));
  EnvVector<double> gcoef(room, 0.0, EnvAllocator<double>(env));
  if (prepqprobe_group_table(env, p, m, &s.table) != 0) return 10001;
  double refs = 0;
  // (working row, group id) in row order; a column met twice in one group marks it.
  EnvVector<std::pair<int, int>> row_groups{EnvAllocator<std::pair<int, int>>(env)};
  EnvVector<unsigned char> seen_col(static_cast<std::size_t>(w->num_cols), 0, EnvAllocator<unsigned char>(env));
  for (int k = 0, seen = 0; k < s.idx.num_processed; ++k) {
    const int i = s.idx.processed[k];
    const int len = w->row_len[i];
    if (!selected[static_cast<std::size_t>(i)] || len < 3 ||
        !(w->row_max_inf[i] == 0 || (w->sense[i] == '=' && w->row_min_inf[i] == 0)))
      continue;
    if (++seen % 10000 == 0) {
      if (int rc = preputil_progress_log(env, w); rc != 0) return rc;
      if (int rc = preputil_check_limits(env, w); rc != 0) return rc;
    }
    RowPartition part{0, 0, psense.data(), pstart.data(), pmin.data(), pmax.data(), pmem.data(), pcoef.data(),
                      0, 0, 0, 0};
    prepquad_clique_row_activity(w, env, meter, i, &s.idx, counter.data(), touched.data(), &part, 0);
    if (part.count == 0) continue;
    // The coefficient seen from the literal: a complemented member adds -coef when it becomes
    // true.
    auto signed_coef = [&](int at) { return part.member[at] < 0 ? -part.coef[at] : part.coef[at]; };
    if (part.count == 1) {
      const int size = part.start[1] - part.start[0];
      // A group that covers the whole row would only rename it, so the row stays as it is. The
      // next test does the same for a group that leaves out one entry and whose literals all have
      // the same value.
      if (size >= len) continue;
      if (size == len - 1) {
        bool equal = true;
        for (int a = part.start[0] + 1; a < part.start[1] && equal; ++a)
          equal = std::fabs(signed_coef(a) - signed_coef(part.start[0])) <= kGroupCoefTol;
        if (equal) continue;
      }
    }
    for (int g = 0; g < part.count; ++g) {
      const int first = part.start[g], size = part.start[g + 1] - first;
      const char gs = part.sense[g];
      if (size < 2) continue;
      // Two opposite values c and -c give the range b - c to b + c, the same as the members have
      // independently, so the group would tighten nothing.
      if (gs == '<' && size == 2 && std::fabs(signed_coef(first) + signed_coef(first + 1)) <= 1e-6) continue;
      if (gs == '<' && w->sense[i] == '<') {
        // A '<' row is judged by its minimum, and a '<' group raises that only when two literals
        // pull it down. Values -2, -3 and 4 reach -5 independently but -3 as a group; with a
        // single negative value both are the same.
        int negative = 0;
        for (int a = first; a < first + size; ++a) negative += signed_coef(a) < -kGroupCoefTol;
        if (negative < 2) continue;
      }
      // Positions in the store are int, so the members stored must remain below that range.
      if (refs + size >= kGroupRefLimit) break;
      bool twice = false;
      for (int a = 0; a < size; ++a) {
        gmem[static_cast<std::size_t>(a)] = part.member[first + a];
        gcoef[static_cast<std::size_t>(a)] = part.coef[first + a];
        const int col = part.member[first + a] >= 0 ? part.member[first + a] : ~part.member[first + a];
        twice = twice || seen_col[static_cast<std::size_t>(col)];
        seen_col[static_cast<std::size_t>(col)] = 1;
      }
      // Marks are taken off member by member, so seen_col is all zero again for the next group
      // without a full clear.
      for (int a = 0; a < size; ++a) {
        const int l = part.member[first + a];
        seen_col[static_cast<std::size_t>(l >= 0 ? l : ~l)] = 0;
      }
      if (twice) continue;  // a column and its complement: the row's entry stands for both
      // Proportional groups of different rows are meant to share one entry: with divisor 2,
      // coefficients 4 and 6 are stored as 2 and 3. prepqprobe_build_problem gets the factor back
      // from the row's largest member. A divisor near 0 or 1 leaves them unscaled.
      const double d = std::fabs(misc_common_divisor(size, gcoef.data()));
      if (d > kGroupCoefTol && std::fabs(d - 1) > kGroupCoefTol)
        for (int a = 0; a < size; ++a) gcoef[static_cast<std::size_t>(a)] /= d;
      // Sorting by literal makes hash and comparison independent of the order in the row, and the
      // coefficients move along with their literals.
      sort_int_asc_dbl(size, gmem.data(), gcoef.data());
      int id = -1;
      if (prepqprobe_store_group(env, p, s.table, size, gmem.data(), gcoef.data(), gs, &id) != 0) return 10001;
      row_groups.push_back({i, id});
      refs += size;
    }
  }
  // The rows' group lists.
  if (p->ngroups > 0) {
    // Indexed by the working model's row number, not by the position in rows, and therefore sized
    // for all m rows. Rows without groups get an empty span.
    p->rgrp_start.assign(static_cast<std::size_t>(m) + 1, 0);
    for (const auto& rg : row_groups) ++p->rgrp_start[static_cast<std::size_t>(rg.first) + 1];
    for (int i = 0; i < m; ++i) p->rgrp_start[static_cast<std::size_t>(i) + 1] += p->rgrp_start[static_cast<std::size_t>(i)];
    p->rgrp.assign(row_groups.size(), 0);
    EnvVector<int> at(p->rgrp_start.begin(), p->rgrp_start.end() - 1, EnvAllocator<int>(env));
    for (const auto& rg : row_groups) p->rgrp[static_cast<std::size_t>(at[static_cast<std::size_t>(rg.first)]++)] = rg.second;
  }
  if (w->work_counter) w->work_counter->work += 4.0 * static_cast<double>(p->grp_mem.size()) * w->work_weight;
  return 0;
}
