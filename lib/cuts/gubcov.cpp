// GUB cover cuts (see gubcov.h).
//
// Structure: each row is classed by its terms (fixed columns move to the right-hand
// side); a row of +1/-1 binaries that reads sum <= 1 once its -1 members are
// complemented is a GUB. Separation: each knapsack row becomes a binary knapsack by
// bound substitution; its items are grouped by the GUB holding most of them (the rest
// are singletons), weights are made non-negative (complements, and a group's GUB slack
// standing in for its lightest member), a cover takes the best item of some groups, and
// the groups are lifted in order of their mass outside the cover, each against the
// table of what the groups before it can add.
#include "cuts/gubcov.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "cuts/cover.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

// Both parameter rows are found at compile time, because param_dbl takes the row as a template
// argument.
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowFeasTol = param_row("FeasibilityTol");

// GUB cover cuts in the pool: type 10, rank 1.
constexpr int kCutType = 10;
// Item flags: plain, complemented, stands for its GUB's slack, in the cover, lifted.
constexpr int kPlain = 1;
constexpr int kComplemented = 2;
// May stand together with kComplemented: the item then still remembers how its column's literal
// reads, which is needed once the slack has been turned back into that literal.
constexpr int kSlack = 4;
constexpr int kCover = 8;
// Set on a cover item when its group's turn comes, so that the item no longer counts among the
// cover items still to be lifted.
constexpr int kLifted = 16;
// The least violation of a cut worth adding.
constexpr double kMinViolation = 0.1;
// Knapsacks of more items, or more groups, than these are left alone.
constexpr int kMaxItems = 100000;
constexpr int kMaxGroups = 10000;
// A model with more columns per row than this and no GUB structure switches the family off.
constexpr double kWideModel = 1000.0;

// One binary of the knapsack, seen as a literal: the column itself, its complement, or its group's
// slack, as the flags say. The column stays the same through all substitutions, so the cut can be
// written back at the end.
struct Item {
  int col;
  int group;
  // Negative at first for some items; non-negative once the complements and the group slacks are
  // in place.
  double w;
  int flags;
  // The literal's value at the point, not the column's: a complemented column at 0.3 has 0.7 here.
  double value;
  // Coefficient in the cut, first in terms of the literal; the last steps of gubcov_lift_cut turn
  // it into the column's.
  double alpha;
};

// A run of neighbouring items of which at most one can be 1, either because a GUB says so or
// because there is only one.
struct Group {
  int first, end;  // item range
  // Total value of the members outside the cover; it decides the lifting order.
  double mass;
  bool from_gub;
};

template <class T>
using Vec = std::vector<T, EnvAllocator<T>>;

}  // namespace

// Works in two passes: the first classes the rows and counts GUBs and members, so the arrays can
// be sized exactly; the second fills them. Members are indexed by GUB and, through a counting
// sort, by column.
int gubcov_build_structure(SolverModel* model, const int* implied_lower, const int* implied_upper, const char* types,
                           const double* lb, const double* ub, const double* rhs, GubStructure** out) {
  *out = nullptr;
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  if (m == 0 || n == 0) return 0;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  EnvBuffer<char> cls;
  if (!cls.alloc_zeroed(env, static_cast<std::size_t>(m))) return 10001;
  int gubs = 0, knapsacks = 0, members = 0;
  for (int i = 0; i < m; ++i) {
    double t = rhs[i];
    int plus = 0, minus = 0, other = 0, free_cols = 0, gub_members = 0;
    bool bad = false;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int c = d->RowColIndex[q];
      const double a = d->RowValue[q];
      // Crossed bounds put the whole row in class Other, so the second pass never meets such a
      // column in a GUB row.
      if (ub[c] < lb[c] - 1e-10) {
        bad = true;
        break;
      }
      // A fixed column is a constant: it leaves the row and shifts t. With x fixed at 1 and
      // coefficient 2, a right-hand side of 3 becomes 1.
      if (ub[c] < lb[c] + 1e-10) {
        t -= a * lb[c];
        continue;
      }
      if (types[c] == 'B') {
        if (std::fabs(a - 1.0) <= 1e-10) ++plus;
        else if (std::fabs(a + 1.0) <= 1e-10) ++minus;
        else ++other;
        ++gub_members;
      } else if ((implied_lower && implied_lower[c] >= 0) || (implied_upper && implied_upper[c] >= 0)) {
        ++other;
      } else {
        ++free_cols;
      }
    }
    char k = kGubRowOther;
    // Free columns are not terms: a row with one odd coefficient and free columns besides has a
    // single term and stays in class Other.
    const int terms = plus + minus + other;
    // Complementing a -1 member adds 1 to the right-hand side, so the row is a GUB when minus + t
    // is 1. Example: x - y <= 0 has minus = 1 and t = 0, and reads x + (1 - y) <= 1.
    if (bad) k = kGubRowOther;
    else if (other == 0 && free_cols == 0 && plus + minus >= 2 && std::fabs(minus + t - 1.0) < 1e-10) k = kGubRowGub;
    else if (other >= 1 && free_cols == 0 && terms > 1) k = kGubRowKnapsack;
    else if (other >= 1 && free_cols > 0 && terms > 1) k = kGubRowKnapsackFree;
    cls[static_cast<std::size_t>(i)] = k;
    if (k == kGubRowGub) {
      ++gubs;
      members += gub_members;
    }
    if (k == kGubRowKnapsack || k == kGubRowKnapsackFree) ++knapsacks;
  }
  // Cuts need both a knapsack and a GUB to group its items, so with either absent *out stays NULL
  // and no memory is held.
  if (gubs == 0 || knapsacks == 0) return 0;

  // Zeroed, so that count starts at 0 and array pointers not yet set are NULL if an allocation
  // below fails and the structure is released.
  auto* g = static_cast<GubStructure*>(malloc_calloc(env, 1, sizeof(GubStructure)));
  if (!g) return 10001;
  // Covers row slacks as well as columns: a slack's index n + i finds an empty range here, since
  // no slack is a GUB member.
  const auto slots = static_cast<std::size_t>(n) + static_cast<std::size_t>(m) + 2;
  g->row_class = static_cast<char*>(malloc_alloc(env, static_cast<std::size_t>(m)));
  g->start = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(gubs) + 1, sizeof(int)));
  g->members = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(members) + 1, sizeof(int)));
  g->col_start = static_cast<int*>(malloc_calloc(env, slots, sizeof(int)));
  g->col_gub = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(members) + 1, sizeof(int)));
  if (!g->row_class || !g->start || !g->members || !g->col_start || !g->col_gub) {
    gubcov_free_structure(env, &g);
    return 10001;
  }
  std::copy(cls.data(), cls.data() + m, g->row_class);
  int at = 0;
  for (int i = 0; i < m; ++i) {
    if (cls[static_cast<std::size_t>(i)] != kGubRowGub) continue;
    g->start[g->count] = at;
    for (std::int64_t q = d->RowStart[i]; q < d->RowEnd[i]; ++q) {
      const int c = d->RowColIndex[q];
      // The same fixed-column test as in the first pass; the two must agree, or the members would
      // not fit the count the array was sized by.
      if (!(ub[c] >= lb[c] + 1e-10)) continue;
      // ~c rather than -c, so that column 0 can be marked as complemented too.
      g->members[at++] = d->RowValue[q] < 0 ? ~c : c;
      // Counted one slot ahead, so the running sum below turns the counts into start positions
      // directly.
      ++g->col_start[c + 1];
    }
    ++g->count;
  }
  g->start[g->count] = at;
  for (std::size_t j = 1; j < slots; ++j) g->col_start[j] += g->col_start[j - 1];
  {
    // A moving copy of the start positions; col_start itself must stay as it is for the readers.
    EnvBuffer<int> fill;
    if (!fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
      gubcov_free_structure(env, &g);
      return 10001;
    }
    for (int j = 0; j < n; ++j) fill[static_cast<std::size_t>(j)] = g->col_start[j];
    for (int h = 0; h < g->count; ++h)
      for (int q = g->start[h]; q < g->start[h + 1]; ++q) {
        const int c = g->members[q] >= 0 ? g->members[q] : ~g->members[q];
        g->col_gub[fill[static_cast<std::size_t>(c)]++] = h;
      }
  }
  *out = g;
  return 0;
}

void gubcov_free_structure(SolverEnv* env, GubStructure** slot) {
  if (!slot || !*slot) return;
  GubStructure* g = *slot;
  malloc_free(env, g->row_class);
  malloc_free(env, g->start);
  malloc_free(env, g->members);
  malloc_free(env, g->col_start);
  malloc_free(env, g->col_gub);
  malloc_free(env, g);
  *slot = nullptr;
}

// Every substitution keeps the knapsack equivalent and is recorded in the item flags, then undone
// on the finished cut in reverse order. A return with 0 before the end leaves *cut_len at 0,
// meaning no cut. The columns should be distinct, since the grouping looks each one up by its
// index. cut_ind and cut_val need room for count entries.
int gubcov_lift_cut(SolverEnv* env, const GubStructure* gub, int count, const int* cols, const double* w, double a,
                    double vmin, double tau, const double* x, int* cut_len, int* cut_ind, double* cut_val,
                    double* cut_rhs, double* work) {
  *cut_len = 0;
  *cut_rhs = 0;
  if (!gub || count < 2) return 0;
  try {
    // Items by column, and how many items each GUB holds.
    Vec<int> gub_count(static_cast<std::size_t>(gub->count), 0, EnvAllocator<int>(env));
    Vec<std::pair<int, int>> by_col{EnvAllocator<std::pair<int, int>>(env)};
    by_col.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      // A single negligible weight gives up the whole knapsack, not just that item.
      if (std::fabs(w[i]) < 1e-10) return 0;
      by_col.push_back({cols[i], i});
      for (int q = gub->col_start[cols[i]]; q < gub->col_start[cols[i] + 1]; ++q)
        ++gub_count[static_cast<std::size_t>(gub->col_gub[q])];
      *work += 3.0 * (gub->col_start[cols[i] + 1] - gub->col_start[cols[i]]) + 5;
    }
    std::sort(by_col.begin(), by_col.end());
    auto item_at = [&](int c) {
      // Item numbers start at 0, so the pair (c, -1) sorts just before any entry of column c.
      auto it = std::lower_bound(by_col.begin(), by_col.end(), std::make_pair(c, -1));
      return it != by_col.end() && it->first == c ? it->second : -1;
    };

    // Groups: the GUB with most unassigned items (two or more) first.
    Vec<char> assigned(static_cast<std::size_t>(count), 0, EnvAllocator<char>(env));
    Vec<Item> items{EnvAllocator<Item>(env)};
    Vec<Group> groups{EnvAllocator<Group>(env)};
    items.reserve(static_cast<std::size_t>(count));
    // Taking an item lowers the count of every GUB that holds it, the chosen one included. The
    // chosen count thus falls below two, which ends the loop in time. Ties go to the GUB of lowest
    // index.
    for (;;) {
      int best = -1;
      for (int h = 0; h < gub->count; ++h)
        if (gub_count[static_cast<std::size_t>(h)] >= 2 &&
            (best < 0 || gub_count[static_cast<std::size_t>(h)] > gub_count[static_cast<std::size_t>(best)]))
          best = h;
      *work += gub->count;
      if (best < 0) break;
      Group grp{static_cast<int>(items.size()), 0, 0.0, true};
      for (int q = gub->start[best]; q < gub->start[best + 1]; ++q) {
        const int mem = gub->members[q];
        const int c = mem >= 0 ? mem : ~mem;
        const int i = item_at(c);
        if (i < 0 || assigned[static_cast<std::size_t>(i)]) continue;
        assigned[static_cast<std::size_t>(i)] = 1;
        items.push_back({c, static_cast<int>(groups.size()), w[i], mem >= 0 ? kPlain : kComplemented, 0.0, 0.0});
        for (int s = gub->col_start[c]; s < gub->col_start[c + 1]; ++s)
          --gub_count[static_cast<std::size_t>(gub->col_gub[s])];
      }
      grp.end = static_cast<int>(items.size());
      groups.push_back(grp);
    }
    // With no GUB holding two of the items there is nothing to group, and no cut is tried.
    if (groups.empty()) return 0;
    for (int i = 0; i < count; ++i) {
      if (assigned[static_cast<std::size_t>(i)]) continue;
      Group grp{static_cast<int>(items.size()), static_cast<int>(items.size()) + 1, 0.0, false};
      Item it{cols[i], static_cast<int>(groups.size()), w[i], kPlain, 0.0, 0.0};
      // w x = w - w (1 - x), so the complement gets weight -w and the capacity grows by -w: -3 x
      // <= 2 becomes 3 (1 - x) <= 5.
      if (w[i] < 0) {
        it.w = -w[i];
        it.flags = kComplemented;
        a += -w[i];
      }
      items.push_back(it);
      groups.push_back(grp);
    }
    if (groups.size() > static_cast<std::size_t>(kMaxGroups)) return 0;
    *work += 5.0 * static_cast<double>(items.size());

    // Complemented GUB members, then a group's GUB slack for a negative lightest item.
    for (const Group& grp : groups) {
      if (!grp.from_gub) continue;
      for (int i = grp.first; i < grp.end; ++i) {
        Item& it = items[static_cast<std::size_t>(i)];
        // The complement is forced by the GUB here, whatever the sign of w, so the weight may turn
        // negative: 4 x with x stored as ~x becomes 4 - 4 (1 - x), weight -4. The next loop
        // repairs that.
        if (it.flags & kComplemented) {
          a -= it.w;
          it.w = -it.w;
        }
      }
    }
    for (const Group& grp : groups) {
      int low = grp.first;
      for (int i = grp.first; i < grp.end; ++i)
        if (items[static_cast<std::size_t>(i)].w < items[static_cast<std::size_t>(low)].w) low = i;
      const double wmin = items[static_cast<std::size_t>(low)].w;
      if (!(wmin < 0)) continue;
      // The lightest literal is replaced by 1 minus the slack minus the other members. Weights -4
      // and 2 become 4 for the slack and 6 for the other member, and the capacity rises by 4. The
      // slack and the other members again sum to 1, so at most one of them is 1.
      a -= wmin;
      for (int i = grp.first; i < grp.end; ++i) {
        Item& it = items[static_cast<std::size_t>(i)];
        if (i == low) {
          it.w = -wmin;
          it.flags |= kSlack;
        } else {
          it.w -= wmin;
        }
      }
    }
    if (a < 0) return 0;
    // From here on everything is measured against the widened capacity, so a cover must exceed a
    // by more than the tolerance.
    const double b = a + tau * (1 + 1e-6 * a);
    for (const Group& grp : groups)
      std::stable_sort(items.begin() + grp.first, items.begin() + grp.end,
                       [](const Item& p, const Item& q) { return p.w > q.w; });
    // After the sort the first item of a group is its heaviest. S is therefore the most that one
    // item per group can weigh; if it does not pass b there is no cover. L is at least b and at
    // least any item's weight.
    double S = 0, L = b;
    for (const Group& grp : groups) {
      S += items[static_cast<std::size_t>(grp.first)].w;
      L = std::max(L, items[static_cast<std::size_t>(grp.first)].w);
    }
    if (S < b + 1e-10 * (1 + std::fabs(b))) return 0;

    // Values at the point; a group's slack takes what its members leave.
    for (const Group& grp : groups) {
      double sum = 0;
      int slack = -1;
      for (int i = grp.first; i < grp.end; ++i) {
        Item& it = items[static_cast<std::size_t>(i)];
        it.value = (it.flags & kComplemented) ? 1.0 - x[it.col] : x[it.col];
        if (it.flags & kSlack) slack = i;
        else sum += it.value;
      }
      // s.value still holds the replaced literal's own value, so the slack is 1 minus all the
      // group's literals. If the point breaks the GUB, the slack is negative and the range test
      // below ends the call.
      if (slack >= 0) {
        Item& s = items[static_cast<std::size_t>(slack)];
        s.value = 1.0 - s.value - sum;
      }
      for (int i = grp.first; i < grp.end; ++i) {
        const double v = items[static_cast<std::size_t>(i)].value;
        if (v < -1e-10 || v > 1.0000000001) return 0;
      }
    }
    *work += 3.0 * static_cast<double>(items.size());

    // The cover: the best item of each group, by value, until the weight passes b.
    Vec<int> best(groups.size(), -1, EnvAllocator<int>(env));
    // Items whose weight has become zero cannot help a cover and are passed over, however large
    // their value.
    for (std::size_t h = 0; h < groups.size(); ++h) {
      for (int i = groups[h].first; i < groups[h].end; ++i) {
        const Item& it = items[static_cast<std::size_t>(i)];
        if (std::fabs(it.w) > 1e-10 && (best[h] < 0 || it.value > items[static_cast<std::size_t>(best[h])].value))
          best[h] = i;
      }
      if (best[h] < 0) return 0;
    }
    // The largest values go first: the closer the cover's items are to 1, the more the point
    // violates the cover cut.
    std::stable_sort(best.begin(), best.end(), [&](int p, int q) {
      return items[static_cast<std::size_t>(p)].value > items[static_cast<std::size_t>(q)].value;
    });
    Vec<int> cover{EnvAllocator<int>(env)};
    double sum = 0;
    for (int i : best) {
      cover.push_back(i);
      sum += items[static_cast<std::size_t>(i)].w;
      if (sum > b) break;
    }
    if (!(sum > b)) {
      // Heavier members of the GUB groups in place of the chosen ones, from the last.
      for (std::size_t k = cover.size(); k-- > 0 && !(sum > b);) {
        const Item& it = items[static_cast<std::size_t>(cover[k])];
        const Group& grp = groups[static_cast<std::size_t>(it.group)];
        if (!grp.from_gub) continue;
        sum += items[static_cast<std::size_t>(grp.first)].w - it.w;
        cover[k] = grp.first;
      }
      if (!(sum > b)) return 0;
    }
    // Makes the cover minimal, dropping the items of smallest value first. One pass is enough: the
    // sum only falls, so an item that was needed once stays needed.
    for (std::size_t k = cover.size(); k-- > 0;) {
      const double wk = items[static_cast<std::size_t>(cover[k])].w;
      if (sum - wk > b) {
        sum -= wk;
        cover.erase(cover.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    // In increasing weight, so that the sum of the first k items is the least that any k of them
    // can weigh; the table h relies on this.
    std::stable_sort(cover.begin(), cover.end(), [&](int p, int q) {
      return items[static_cast<std::size_t>(p)].w < items[static_cast<std::size_t>(q)].w;
    });
    const int C = static_cast<int>(cover.size());
    for (int i : cover) {
      items[static_cast<std::size_t>(i)].flags |= kCover;
      items[static_cast<std::size_t>(i)].alpha = 1.0;
    }
    // Not all C cover items can be 1 together, hence at most C - 1 of them.
    double R = C - 1;
    *work += 3.0 * static_cast<double>(groups.size() + cover.size());

    // Lifting order: groups by decreasing mass outside the cover.
    Vec<int> order(groups.size(), 0, EnvAllocator<int>(env));
    for (std::size_t h = 0; h < groups.size(); ++h) {
      order[h] = static_cast<int>(h);
      double mass = 0;
      for (int i = groups[h].first; i < groups[h].end; ++i)
        if (!(items[static_cast<std::size_t>(i)].flags & kCover)) mass += items[static_cast<std::size_t>(i)].value;
      groups[h].mass = mass;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int p, int q) { return groups[static_cast<std::size_t>(p)].mass > groups[static_cast<std::size_t>(q)].mass; });
    const auto C1 = static_cast<std::size_t>(C) + 1;
    Vec<double> o(C1, 0.0, EnvAllocator<double>(env)), h(C1, 0.0, EnvAllocator<double>(env));
    // o[z] is the least weight found for a total coefficient of z, using at most one item from
    // each group already lifted. Before any group is lifted only z = 0 is reached; the other
    // entries hold L z, which is at least b.
    for (int z = 0; z <= C; ++z) o[static_cast<std::size_t>(z)] = L * z;
    for (int gi : order) {
      const Group& grp = groups[static_cast<std::size_t>(gi)];
      // The group's own cover item must be left out of h: it excludes the item being lifted, so
      // the two never share the capacity.
      for (int i = grp.first; i < grp.end; ++i)
        if (items[static_cast<std::size_t>(i)].flags & kCover) items[static_cast<std::size_t>(i)].flags |= kLifted;
      // What the cover items still unlifted weigh together, lightest first.
      int k = 0;
      h[0] = 0;
      for (int i : cover) {
        if (items[static_cast<std::size_t>(i)].flags & kLifted) continue;
        ++k;
        h[static_cast<std::size_t>(k)] = h[static_cast<std::size_t>(k) - 1] + items[static_cast<std::size_t>(i)].w;
      }
      // More cover items than are left cannot be had, so these entries get the large weights too.
      for (int z = k + 1; z <= C; ++z) h[static_cast<std::size_t>(z)] = L * z;
      for (int i = grp.first; i < grp.end; ++i) {
        Item& it = items[static_cast<std::size_t>(i)];
        if (it.flags & kCover) continue;
        // The capacity left for all other groups once this item is 1.
        const double dd = b - it.w;
        if (dd < 0) {
          // Too heavy on its own, so it must be 0: a coefficient of C exceeds the right-hand side
          // C - 1.
          it.alpha = C;
        } else {
          // r is the largest number of unlifted cover items that fit into dd without help from the
          // lifted groups.
          int r = 0;
          for (int z = 0; z <= C; ++z)
            if (h[static_cast<std::size_t>(z)] <= dd) r = z;
          // r + t is the total being tried: t from the lifted groups, r from the unlifted cover
          // items. If it fits, t grows and the next total is tried; if not, one cover item is
          // traded for one more from the lifted groups. At the end r + t - 1 is the best total
          // found.
          int t = 1;
          if (r != C) {
            do {
              if (dd < h[static_cast<std::size_t>(r)] + o[static_cast<std::size_t>(t)]) r -= 1;
              t += 1;
            } while (r + t <= C && r != -1);
          }
          // This is C - 1 less the best total. Example: b = 7 and a cover weighing 4 and 5. For
          // another member of the 5's group with weight 4, dd = 3, h[1] = 4 does not fit, the best
          // total is 0 and alpha is 1. With weight 3, dd = 4, the 4 fits and alpha is 0.
          it.alpha = std::max(0, C - r - t);
        }
        it.flags |= kLifted;
      }
      // z must run downwards, so that o[z - al] does not yet contain this group; otherwise two of
      // its members would count. Continuing the example with o = 0, 7, 14 and members 5 and 4 of
      // coefficient 1, o[2] becomes 4 + 7 = 11 and o[1] becomes 4. Running upwards would give o[2]
      // = 8 from one group.
      for (int z = C; z >= 1; --z)
        for (int i = grp.first; i < grp.end; ++i) {
          const Item& it = items[static_cast<std::size_t>(i)];
          const int al = static_cast<int>(it.alpha);
          if (al > 0 && al <= z)
            o[static_cast<std::size_t>(z)] =
                std::min(o[static_cast<std::size_t>(z)], it.w + o[static_cast<std::size_t>(z - al)]);
        }
      *work += 4.0 * (grp.end - grp.first) * (C + 1);
    }
    // Left side minus right side of the cut at the point, computed in the literals, before the
    // coefficients are turned back.
    double V = 1.0 - C;
    for (const Item& it : items) V += it.alpha * it.value;
    if (V < vmin) return 0;

    // Back to the columns: the slacks, then the complements.
    for (const Group& grp : groups) {
      int slack = -1;
      for (int i = grp.first; i < grp.end; ++i)
        if (items[static_cast<std::size_t>(i)].flags & kSlack) slack = i;
      if (slack < 0) continue;
      // With y the replaced literal, as (1 - y - others) moves as to the right-hand side, gives y
      // the coefficient -as and takes as off each other member. This must come before the
      // complements, because y may itself be a complemented column.
      const double as = items[static_cast<std::size_t>(slack)].alpha;
      R -= as;
      for (int i = grp.first; i < grp.end; ++i) {
        Item& it = items[static_cast<std::size_t>(i)];
        it.alpha = i == slack ? -as : it.alpha - as;
      }
    }
    // alpha (1 - x) <= R reads -alpha x <= R - alpha.
    for (Item& it : items)
      if (it.flags & kComplemented) {
        R -= it.alpha;
        it.alpha = -it.alpha;
      }
    int len = 0;
    for (const Item& it : items) {
      if (it.alpha == 0.0) continue;
      cut_ind[len] = it.col;
      cut_val[len++] = it.alpha;
    }
    *cut_len = len;
    *cut_rhs = R;
    *work += 5.0 * static_cast<double>(items.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

// Goes over the rows classed as knapsacks, has each rewritten over binaries by
// cover_substitute_row, and passes the result to gubcov_lift_cut. A row can give two cuts when it
// is an equation. The row classes come from the structure, so it must belong to this same model.
int gubcov_separate(MipNode* node, MipState* state, const double* x, GubStructure* gub, const int* implied_lower,
                    const int* implied_upper, const int* subst_lower, const int* subst_upper, const int* table_ind,
                    const double* table_val, int* cut_count, double* work) {
  ModelData* d = state->model->Data;
  SolverEnv* env = state->model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  if (!gub) {
    // Nothing to group: on a very wide model the family stays off from now on.
    if (n > kWideModel * m) state->cut.level[kCutGUBCover] = 0;
    return 0;
  }
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(state->model); rc != 0) return rc;
  const double int_tol = param_dbl<kRowIntFeasTol>(env);
  const double tau = param_dbl<kRowFeasTol>(env);
  const double* lb = tree_local_lower_bounds(state);
  const double* ub = tree_local_upper_bounds(state);
  const auto nn = static_cast<std::size_t>(n) + 1;
  EnvBuffer<int> items, posmap, cind;
  EnvBuffer<double> weights, cval;
  if (!items.alloc_zeroed(env, nn) || !posmap.alloc_zeroed(env, nn) || !cind.alloc_zeroed(env, nn) ||
      !weights.alloc_zeroed(env, nn) || !cval.alloc_zeroed(env, nn))
    return 10001;
  for (int j = 0; j < n; ++j) posmap[static_cast<std::size_t>(j)] = -1;
  int added = 0;
  for (int i = 0; i < m; ++i) {
    const char k = gub->row_class[i];
    if (k != kGubRowKnapsack && k != kGubRowKnapsackFree) continue;
    const int cnt = static_cast<int>(d->RowEnd[i] - d->RowStart[i]);
    const int* ri = d->RowColIndex + d->RowStart[i];
    const double* rv = d->RowValue + d->RowStart[i];
    // Stored rows read a x <= rhs ('>' rows are kept negated); equations both ways,
    // the negated one first.
    for (const double scale : {-1.0, 1.0}) {
      // An equation 3 x + 5 y = 4 is thus tried as -3 x - 5 y <= -4 and then as 3 x + 5 y <= 4;
      // other rows only as they are stored.
      if (scale < 0 && d->Sense[i] != '=') continue;
      int nk = 0;
      double cap = 0;
      cover_substitute_row(state, state->col_types, nullptr, lb, ub, implied_lower, implied_upper, subst_lower,
                           subst_upper, table_ind, table_val, d->Rhs[i], scale, cnt, ri, rv, &nk, items.data(),
                           weights.data(), &cap, posmap.data(), work);
      // A small widening on top of the tau that gubcov_lift_cut adds, so a cover has to exceed the
      // capacity clearly.
      cap += 0.001;
      if (nk < 2 || nk > kMaxItems) continue;
      *work += 3.0 * nk;
      double act = 0;
      bool fractional = false;
      for (int t = 0; t < nk; ++t) {
        const double v = x[items[static_cast<std::size_t>(t)]];
        act += weights[static_cast<std::size_t>(t)] * v;
        if (v > int_tol && v < 1.0 - int_tol) fractional = true;
      }
      // Skipped when the point already breaks the rewritten knapsack, or when its items are all
      // within the tolerance of 0 or 1 or outside that range.
      if (cap < act || !fractional) continue;
      int len = 0;
      double rhs = 0;
      if (int rc = gubcov_lift_cut(env, gub, nk, items.data(), weights.data(), cap, kMinViolation, tau, x, &len,
                                   cind.data(), cval.data(), &rhs, work);
          rc != 0)
        return rc;
      // A length of 0 is the normal answer for a knapsack without a sufficiently violated cut, not
      // an error.
      if (len < 1) continue;
      if (int rc = sideeffect_add_cut(node, len, cind.data(), cval.data(), '<', kCutType, 1, work, rhs, 1.0); rc != 0)
        return rc;
      ++added;
    }
    *work += 3.0;
  }
  if (cut_count) *cut_count += added;
  return 0;
}
