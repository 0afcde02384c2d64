// Pair-variable structure and its cuts (see pairvars.h).
//
// Detection reads rows of two or three entries. A row x_a - x_b + M y <= M - p read under
// y = 1 says x_a - x_b <= -p; its partner row under y = 0 says x_a - x_b >= p; a bound
// that holds under both values of a switch holds always, so x_a and x_b differ by p.
// Binaries tied by two-entry equations are read through one representative literal, so
// a row on a tied binary speaks about the representative.
#include "cuts/pairvars.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/env.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/param.h"
#include "runtime/unionfind.h"

namespace {

// Reads short rows for pairs of columns that must stay apart or become equal under a switch,
// stores the result on the state and later turns it into cuts. Setup runs the detection, which
// replaces the state's old structure, and then tightens member bounds by the group distances.
// Separation reads the stored structure and does nothing when there is none. Literals run through
// all of it: a number below n is a column, n + j stands for 1 - x_j. The cuts come from group
// sums, from chains of switched equalities and from switched differences.
constexpr int kPairType = 22;
constexpr int kRowPairVars = param_row("QUOR_PAR_PAIRVARS");
constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr double kEps = 1e-10;
// Differences this small do not count as a separation.
constexpr double kWeak = 9.999999999999999e-05;
// The caps keep positions within int range. A relation beyond them is silently left out, which
// loses strength but adds nothing false.
constexpr int kPairCap = 999999999;
constexpr int kListCap = 2000000000;
// Conflict-path weights: a switch one whole unit away from its value costs this much.
constexpr int kWeightScale = 1000;
// A search budget is at most 999, so an entry with this weight can no longer be part of a path.
constexpr int kUsedWeight = 1001;

// s = value implies x_first - x_second <= bound ('<') or >= bound ('>').
struct CondBound {
  // The switch is a column; first and second are literals with first < second, so only second can
  // be a complement.
  int sw;
  int value;
  int first;
  int second;
  char sense;
  double bound;
  // Set while runs are merged; the records are erased in one sweep afterwards.
  bool dropped;
};

// The two columns differ by at least d in every solution; a is the smaller index.
struct DiffPair {
  int a;
  int b;
  double d;
};

// While the switch has the value, x_a equals the literal b; for a complement this reads x_a + x_b
// = 1.
struct CondEq {
  int sw;
  int value;
  int a;
  int b;  // a column, or n + column for a complement
};

// Carries the findings from the row scan to the later steps; the lists allocate from the same
// environment.
struct Build {
  SolverEnv* env;
  int n;
  const char* types;
  EnvVector<CondBound> bounds;
  EnvVector<DiffPair> pairs;
  EnvVector<CondEq> eqs;
  EnvVector<std::pair<int, int>> fixings;  // column, value
  explicit Build(SolverEnv* e)
      : env(e),
        n(0),
        types(nullptr),
        bounds(EnvAllocator<CondBound>(e)),
        pairs(EnvAllocator<DiffPair>(e)),
        eqs(EnvAllocator<CondEq>(e)),
        fixings(EnvAllocator<std::pair<int, int>>(e)) {}
};

// The remainder maps a complement back to its column.
bool continuous(const Build& b, int lit) { return b.types[lit % b.n] == 'C'; }

void add_conditional_bound(Build& b, int sw, int value, int first, int second, char sense, double bound) {
  if (b.bounds.size() >= static_cast<std::size_t>(kListCap - 1)) return;
  // Swapping the literals negates the difference: x_7 - x_3 <= -2 becomes x_3 - x_7 >= 2. Records
  // of one pair then sort next to each other.
  if (first > second) {
    std::swap(first, second);
    bound = -bound;
    sense = sense == '<' ? '>' : '<';
  }
  // With no continuous literal involved the bound is rounded down, -1.5 to -2; the small addition
  // keeps a value just under an integer from dropping a whole unit.
  if (!continuous(b, first) && (second >= b.n || !continuous(b, second))) bound = std::floor(bound + kEps);
  b.bounds.push_back({sw, value, first, second, sense, bound, false});
}

void add_difference_pair(Build& b, int a, int c, double d) {
  // Complements and binaries form no groups, so their pairs end here.
  if (a >= b.n || c >= b.n || b.types[a] == 'B' || b.types[c] == 'B') return;
  if (b.pairs.size() > static_cast<std::size_t>(kPairCap)) return;
  // Two non-continuous columns at least 1.5 apart are 2 apart. Subtracting the tolerance first
  // keeps 2 plus rounding noise from becoming 3.
  if (b.types[a] != 'C' && b.types[c] != 'C') d = std::ceil(d - kEps);
  b.pairs.push_back({std::min(a, c), std::max(a, c), d});
}

struct Entry {
  int col;
  double a;
};

// Reads the first two entries as the difference and the third, when there is one, as the switch.
// The pair's coefficients must agree in magnitude, because only then does dividing by it leave a
// plain difference.
void record_row_relation(Build& b, const Entry* e, int count, double r, char sense) {
  const double a0 = std::fabs(e[0].a);
  if (std::fabs(a0 - std::fabs(e[1].a)) > kEps || a0 == 0) return;
  for (const double f : {-1.0, 1.0}) {
    // An equation is read as two inequalities, anything else only as written.
    if (f < 0 && sense != '=') continue;
    const bool p_first = e[0].col < e[1].col;
    int P = p_first ? e[0].col : e[1].col, O = p_first ? e[1].col : e[0].col;
    const double gP = p_first ? e[0].a : e[1].a, gO = p_first ? e[1].a : e[0].a;
    const int l = f * gP > 0 ? 1 : -1, o = f * gO > 0 ? 1 : -1;
    double rr = f / a0 * r;
    // Equal signs make a sum, which becomes a difference through the complement: x3 + x5 <= 1
    // turns into x3 - (1 - x5) <= 0. That needs two binaries.
    if (l * o > 0) {
      if (b.types[P] != 'B' || b.types[O] != 'B') continue;
      O = b.n + O;
      rr -= o;
    }
    if (count == 3) {
      // Puts the literal with the plus sign first, so the row reads P - O + h y <= rr.
      if (l <= 0) std::swap(P, O);
      const double h = f / a0 * e[2].a;
      // Only the switch value with the stronger bound is recorded. In x_a - x_b + 10 y <= 7, h is
      // 10 and y = 1 gives x_a - x_b <= -3.
      if (h <= 0) add_conditional_bound(b, e[2].col, 0, P, O, '<', rr);
      else add_conditional_bound(b, e[2].col, 1, P, O, '<', rr - h);
    } else if (rr < -kWeak) {
      add_difference_pair(b, std::min(P, O), std::max(P, O), -rr);
    }
  }
}

// Puts the records of one switch value together and, within them, those of one literal pair. The
// merge and the offset table both rely on this order.
bool by_condition(const CondBound& x, const CondBound& y) {
  if (x.sw != y.sw) return x.sw < y.sw;
  if (x.value != y.value) return x.value < y.value;
  if (x.first != y.first) return x.first < y.first;
  if (x.second != y.second) return x.second < y.second;
  if (x.sense != y.sense) return x.sense < y.sense;
  return x.bound < y.bound;
}

// One run of records of one switch value, sorted by literal pair.
void merge_conditional_bounds(Build& b, std::size_t from, std::size_t to, double* work) {
  *work += 4.0 * static_cast<double>(to - from);
  for (std::size_t s = from; s < to;) {
    std::size_t e = s;
    while (e < to && b.bounds[e].first == b.bounds[s].first && b.bounds[e].second == b.bounds[s].second) ++e;
    // Positions of the tightest record of each sense: the smallest '<' bound and the largest '>'
    // bound.
    int iu = -1, iw = -1;
    for (std::size_t q = s; q < e; ++q) {
      CondBound& c = b.bounds[q];
      if (c.sense == '<') {
        if (iu < 0 || c.bound < b.bounds[static_cast<std::size_t>(iu)].bound) iu = static_cast<int>(q);
      } else if (iw < 0 || c.bound > b.bounds[static_cast<std::size_t>(iw)].bound) {
        iw = static_cast<int>(q);
      }
    }
    for (std::size_t q = s; q < e; ++q)
      if (static_cast<int>(q) != iu && static_cast<int>(q) != iw) b.bounds[q].dropped = true;
    CondBound* U = iu >= 0 ? &b.bounds[static_cast<std::size_t>(iu)] : nullptr;
    CondBound* W = iw >= 0 ? &b.bounds[static_cast<std::size_t>(iw)] : nullptr;
    // The two bounds exclude each other, so the switch cannot take this value. With <= 2 and >= 3
    // under y = 1, y is fixed to 0.
    if (U && W && U->bound < W->bound - 1e-6) {
      if (b.fixings.size() < static_cast<std::size_t>(kListCap - 1)) b.fixings.push_back({U->sw, 1 - U->value});
      U->dropped = W->dropped = true;
    } else {
      // The upper bound is at most 0 and the lower at least 0 within the tolerance, so the two
      // literals are equal under this switch value.
      if (U && W && std::max(U->bound, -W->bound) <= kEps && b.eqs.size() < static_cast<std::size_t>(kListCap - 1))
        b.eqs.push_back({U->sw, U->value, U->first, U->second});
      // Only a '<' bound clearly below 0 or a '>' bound clearly above 0 keeps the literals apart.
      // What survives is at most one record for each condition and literal pair, and its magnitude
      // is the distance.
      if (U && U->bound >= -kWeak) U->dropped = true;
      if (W && W->bound <= kWeak) W->dropped = true;
    }
    s = e;
  }
}

// Records under every listed condition; a literal pair bound under two or more of them
// (of which all but one hold) is apart by the second largest bound.
void combine_conditions(Build& b, const EnvVector<std::size_t>& cond_start, const int* conds, int count,
                        EnvVector<std::pair<std::pair<int, int>, double>>& scratch, double* work) {
  // The caller's buffer is reused over many calls, so old content goes first.
  scratch.clear();
  for (int t = 0; t < count; ++t) {
    const std::size_t key = static_cast<std::size_t>(conds[t]);
    for (std::size_t q = cond_start[key]; q < cond_start[key + 1]; ++q) {
      const CondBound& c = b.bounds[q];
      // The direction does not matter here: both senses give a distance.
      scratch.push_back({{c.first, c.second}, std::fabs(c.bound)});
    }
    *work += 6.0 * static_cast<double>(cond_start[key + 1] - cond_start[key]);
  }
  *work += 3.0 * count + 3.0 * (static_cast<double>(scratch.size()) + 1);
  // Sorts by literal pair and then by distance, which puts the second largest distance one before
  // the end of each run.
  std::sort(scratch.begin(), scratch.end());
  for (std::size_t s = 0; s < scratch.size();) {
    std::size_t e = s;
    while (e < scratch.size() && scratch[e].first == scratch[s].first) ++e;
    // Ascending bounds: the second largest is one before the end.
    if (e - s >= 2) {
      // With distances 3, 5 and 8 under three conditions of which one may fail, the worst case
      // loses the 8, so 5 holds. Two entries come from two different conditions, since merging
      // left one record for each.
      const double d = scratch[e - 2].second;
      if (d > 0) add_difference_pair(b, scratch[s].first.first, scratch[s].first.second, d);
    }
    s = e;
  }
}

// Groups of columns in which every two form a pair; a group's gap is its smallest pair
// distance, and each pair belongs to one group (left-over pairs are groups of two).
int group_pairs(SolverEnv* env, int n, const EnvVector<DiffPair>& pairs, EnvVector<std::int64_t>& start,
                EnvVector<int>& members, EnvVector<double>& gaps, double* work) {
  // Builds an adjacency list with each pair entered at both ends, adj holding the partner and
  // adj_pair the pair's number.
  const std::size_t P = pairs.size();
  EnvVector<int> adj_start(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env));
  for (const DiffPair& p : pairs) {
    ++adj_start[static_cast<std::size_t>(p.a) + 1];
    ++adj_start[static_cast<std::size_t>(p.b) + 1];
  }
  for (int j = 0; j < n; ++j) adj_start[static_cast<std::size_t>(j) + 1] += adj_start[static_cast<std::size_t>(j)];
  EnvVector<int> adj(2 * P, 0, EnvAllocator<int>(env)), adj_pair(2 * P, 0, EnvAllocator<int>(env));
  // Write positions for each column; adj_start itself stays intact for the lookups below.
  EnvVector<int> fill(adj_start.begin(), adj_start.end() - 1, EnvAllocator<int>(env));
  for (std::size_t q = 0; q < P; ++q) {
    const DiffPair& p = pairs[q];
    adj[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.a)])] = p.b;
    adj_pair[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.a)]++)] = static_cast<int>(q);
    adj[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.b)])] = p.a;
    adj_pair[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.b)]++)] = static_cast<int>(q);
  }
  *work += 6.0 * static_cast<double>(P) + n;
  EnvVector<char> used(P, 0, EnvAllocator<char>(env));
  // The unused pair joining a and c, -1 when none.
  auto pair_of = [&](int a, int c) {
    for (int t = adj_start[static_cast<std::size_t>(a)]; t < adj_start[static_cast<std::size_t>(a) + 1]; ++t) {
      *work += 1;
      const int q = adj_pair[static_cast<std::size_t>(t)];
      if (adj[static_cast<std::size_t>(t)] == c && !used[static_cast<std::size_t>(q)]) return q;
    }
    return -1;
  };
  EnvVector<int> clique{EnvAllocator<int>(env)};
  start.push_back(0);
  // Greedy: each pair not yet used starts a group and pulls in further columns. Since input pairs
  // are sorted, the result depends on that order.
  for (std::size_t q = 0; q < P; ++q) {
    if (used[q]) continue;
    clique.assign({pairs[q].a, pairs[q].b});
    used[q] = 1;
    double gap = pairs[q].d;
    const int a = pairs[q].a;
    // Any further member must form a pair with a, so its neighbours are the only candidates.
    for (int t = adj_start[static_cast<std::size_t>(a)]; t < adj_start[static_cast<std::size_t>(a) + 1]; ++t) {
      const int c = adj[static_cast<std::size_t>(t)];
      if (std::find(clique.begin(), clique.end(), c) != clique.end()) continue;
      bool all = true;
      // One missing or used pair is enough to refuse the candidate.
      for (int mbr : clique) all = all && pair_of(mbr, c) >= 0;
      if (!all) continue;
      for (int mbr : clique) {
        const int pq = pair_of(mbr, c);
        // Consuming the pairs keeps a distance from being counted in two groups.
        used[static_cast<std::size_t>(pq)] = 1;
        // Pairs (1, 2), (1, 4), (2, 4) with distances 3, 5, 4 become the group {1, 2, 4} with gap
        // 3.
        gap = std::min(gap, pairs[static_cast<std::size_t>(pq)].d);
      }
      clique.push_back(c);
    }
    std::sort(clique.begin(), clique.end());
    for (int c : clique) members.push_back(c);
    // Offsets have one entry more than there are groups, so group k ends where k + 1 starts.
    start.push_back(static_cast<std::int64_t>(members.size()));
    gaps.push_back(gap);
  }
  return 0;
}

template <typename T>
T* copy_out(SolverEnv* env, const T* src, std::size_t count, bool* failed) {
  // An empty list still gets one element's room, so a null result means a refused allocation.
  auto* p = static_cast<T*>(malloc_alloc(env, sizeof(T) * (count ? count : 1)));
  // The flag is only ever set, so a caller can make many copies and test it once.
  if (!p) {
    *failed = true;
    return nullptr;
  }
  if (count) std::memcpy(p, src, sizeof(T) * count);
  return p;
}

// Goes from rows to conditional bounds and pairs, from those to groups, and copies the lists into
// one structure. A return of 0 with a null result means that nothing was found. The steps depend
// on each other: binary identities come first because short rows are rewritten with their
// representatives, and bounds are sorted and merged before conditions are combined.
int detect(MipState* state, double* work, PairStructure** out) {
  *out = nullptr;
  SolverModel* model = state->model;
  ModelData* d = model->Data;
  SolverEnv* env = model->Env;
  const int n = d->NumVars, m = d->NumConstrs;
  // Literals take twice the column count and must fit an int.
  if (2.0 * n + 1 > 2e9 || n == 0 || m == 0) return 0;
  // The model's row copy; one built here is dropped on every path out.
  RowCopyGuard built;
  if (!d->RowStart) {
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
    // Naming the model in the guard is what makes it drop the copy; a row copy that was already
    // there is left alone.
    built.model = model;
    d = model->Data;
  }
  const std::int64_t* row_beg = d->RowStart;
  const std::int64_t* row_end = d->RowEnd;
  const int* row_col = d->RowColIndex;
  const double* row_val = d->RowValue;
  std::int64_t nz = 0;
  for (int i = 0; i < m; ++i) nz += row_end[i] - row_beg[i];
  *work += 3.0 * static_cast<double>(nz) + m;
  auto rs = [&](int i) { return row_beg[i]; };
  auto re = [&](int i) { return row_end[i]; };
  const GlobalDomain* g = state->domain;
  const char* types = state->col_types;
  Build b(env);
  b.n = n;
  b.types = types;
  UnionFind* uf = nullptr;
  // Elements are literals: j for the column and n + j for its complement.
  if (unionfind_create(env, &uf, 2 * n, nullptr, nullptr) != 0) return 10001;
  // Releases the sets on each later return and when a container throws.
  struct UfOwner {
    SolverEnv* env;
    UnionFind** uf;
    ~UfOwner() { unionfind_free(env, uf); }
  } uf_owner{env, &uf};
  auto is_bin = [&](int j) { return types[j] == 'B'; };
  // Each row read as '<' or '=', non-binary entries first: a '>' row is stored negated
  // already (GreaterRows 1), so only one kept in its own direction is turned here.
  auto read_row = [&](int i, Entry* e, double* rhs, char* sense) {
    const double sg = model_greater_unturned(d, d->Sense[i]) ? -1.0 : 1.0;
    int k = 0;
    // Two passes place non-binaries before binaries, so a switch beside two other columns ends up
    // as the third entry.
    for (int pass = 0; pass < 2; ++pass)
      for (std::int64_t q = rs(i); q < re(i); ++q) {
        const int j = row_col[q];
        if (is_bin(j) == (pass == 1)) e[k++] = {j, sg * row_val[q]};
      }
    *rhs = sg * d->Rhs[i];
    *sense = d->Sense[i] == '=' ? '=' : '<';
  };
  // Binary identities.
  for (int i = 0; i < m; ++i) {
    if (re(i) - rs(i) != 2 || d->Sense[i] != '=') continue;
    Entry e[2];
    double r = 0;
    char s = 0;
    read_row(i, e, &r, &s);
    // Both entries must be distinct binaries to tie one to the other.
    if (!is_bin(e[0].col) || !is_bin(e[1].col) || e[0].col == e[1].col) continue;
    const int j = e[0].col, k = e[1].col;
    // x_j - x_k = 0 ties the columns, and with them their complements.
    if (std::fabs(r) <= kEps && std::fabs(e[0].a + e[1].a) <= kEps) {
      unionfind_union(uf, j, k);
      unionfind_union(uf, n + j, n + k);
    } else if (std::fabs(e[0].a - r) <= kEps && std::fabs(e[1].a - r) <= kEps && r != 0) {
      unionfind_union(uf, j, n + k);
      unionfind_union(uf, n + j, k);
    }
  }
  *work += 5.0 * m;
  // Short rows.
  for (int i = 0; i < m; ++i) {
    const std::int64_t len = re(i) - rs(i);
    if (len != 2 && len != 3) continue;
    Entry e[3];
    double r = 0;
    char s = 0;
    read_row(i, e, &r, &s);
    int nonbin = 0;
    for (int t = 0; t < len; ++t) nonbin += !is_bin(e[t].col);
    // Usable are two non-binaries, with or without a switch, or binaries throughout.
    if (nonbin != 0 && nonbin != 2) continue;
    for (int t = 0; t < len; ++t) {
      if (!is_bin(e[t].col)) continue;
      const int rep = unionfind_find(uf, e[t].col);
      // The representative is a complement, so a x becomes a - a x': the constant moves to the
      // right side and the coefficient changes sign. 4 x with right side 6 becomes -4 x' with
      // right side 2.
      if (rep >= n) {
        r -= e[t].a;
        e[t] = {rep - n, -e[t].a};
      } else {
        e[t].col = rep;
      }
    }
    int cnt = static_cast<int>(len);
    bool skip = false;
    // Adds up two entries that now name the same column and closes the hole. A sum of zero sets
    // skip, which gives up the whole row.
    auto merge = [&](int into, int from) {
      e[into].a += e[from].a;
      if (std::fabs(e[into].a) <= kEps) skip = true;
      for (int t = from; t + 1 < cnt; ++t) e[t] = e[t + 1];
      --cnt;
    };
    if (cnt == 3) {
      if (e[0].col == e[2].col) {
        if (e[1].col == e[0].col) continue;
        merge(0, 2);
      } else if (e[1].col == e[2].col) {
        merge(1, 2);
      } else if (e[0].col == e[1].col) {
        merge(0, 1);
      }
    } else if (e[0].col == e[1].col) {
      // Two entries on one column say nothing about a difference.
      continue;
    }
    if (skip || cnt < 2) continue;
    if (cnt == 2 && e[0].col == e[1].col) continue;
    // A merged row of two entries still holds a binary switch only when it had three.
    if (cnt == 3 && nonbin == 0) {
      // With three binaries each can serve as the switch of the other two; the last index of an
      // order is the switch.
      static constexpr int kOrders[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
      for (const auto& ord : kOrders) {
        const Entry p[3] = {e[ord[0]], e[ord[1]], e[ord[2]]};
        record_row_relation(b, p, 3, r, s);
      }
    } else {
      record_row_relation(b, e, cnt, r, s);
    }
  }
  *work += 5.0 * m;
  // Conditional bounds per switch value: fixings, equalities, the weak ones dropped.
  if (b.bounds.size() >= 2) {
    std::sort(b.bounds.begin(), b.bounds.end(), by_condition);
    *work += 5.0 * static_cast<double>(b.bounds.size());
    // Handles one switch value at a time, as the merge expects.
    for (std::size_t s = 0; s < b.bounds.size();) {
      std::size_t e = s;
      while (e < b.bounds.size() && b.bounds[e].sw == b.bounds[s].sw && b.bounds[e].value == b.bounds[s].value) ++e;
      merge_conditional_bounds(b, s, e, work);
      s = e;
    }
    // Removing keeps the remaining records in sorted order, which the offsets by condition below
    // need.
    b.bounds.erase(std::remove_if(b.bounds.begin(), b.bounds.end(), [](const CondBound& c) { return c.dropped; }),
                   b.bounds.end());
    *work += 6.0 * static_cast<double>(b.bounds.size()) + 1;
  }
  // Equality and complement lists, entered at both ends.
  EnvVector<int> eq_start{EnvAllocator<int>(env)}, eq_partner{EnvAllocator<int>(env)}, eq_sw{EnvAllocator<int>(env)},
      eq_val{EnvAllocator<int>(env)};
  EnvVector<int> cp_start{EnvAllocator<int>(env)}, cp_self{EnvAllocator<int>(env)}, cp_partner{EnvAllocator<int>(env)},
      cp_sw{EnvAllocator<int>(env)}, cp_val{EnvAllocator<int>(env)};
  if (!b.eqs.empty()) {
    // Equalities and complements go through the same steps into separate lists, complements in the
    // second round.
    for (const bool comp : {false, true}) {
      EnvVector<int>& st = comp ? cp_start : eq_start;
      st.assign(static_cast<std::size_t>(n) + 1, 0);
      for (const CondEq& c : b.eqs)
        if ((c.b >= n) == comp) {
          // Each relation is counted at both of its columns, so a search can cross it from either
          // end.
          ++st[static_cast<std::size_t>(c.a) + 1];
          ++st[static_cast<std::size_t>(c.b % n) + 1];
        }
      for (int j = 0; j < n; ++j) st[static_cast<std::size_t>(j) + 1] += st[static_cast<std::size_t>(j)];
      const std::size_t total = static_cast<std::size_t>(st[static_cast<std::size_t>(n)]);
      EnvVector<int> fill(st.begin(), st.end() - 1, EnvAllocator<int>(env));
      EnvVector<int>& partner = comp ? cp_partner : eq_partner;
      EnvVector<int>& sw = comp ? cp_sw : eq_sw;
      EnvVector<int>& val = comp ? cp_val : eq_val;
      partner.assign(total, 0);
      sw.assign(total, 0);
      val.assign(total, 0);
      // Complement entries also name their own column, because the path search starts from single
      // entries without knowing whose list they are in.
      if (comp) cp_self.assign(total, 0);
      for (const CondEq& c : b.eqs) {
        if ((c.b >= n) != comp) continue;
        const int ends[2][2] = {{c.a, c.b % n}, {c.b % n, c.a}};
        for (const auto& ab : ends) {
          const std::size_t at = static_cast<std::size_t>(fill[static_cast<std::size_t>(ab[0])]++);
          partner[at] = ab[1];
          sw[at] = c.sw;
          val[at] = c.value;
          if (comp) cp_self[at] = ab[0];
        }
      }
      *work += 16.0 * static_cast<double>(b.eqs.size()) + n;
    }
  }
  // Difference pairs from switches: a bound under both values of a binary holds always.
  if (b.bounds.size() >= 2) {
    // Conditions are keyed 2 s + value; the records are sorted by them.
    EnvVector<std::size_t> cond_start(2 * static_cast<std::size_t>(n) + 1, 0, EnvAllocator<std::size_t>(env));
    // Counts per condition become offsets, so the records of condition k lie from cond_start[k] up
    // to cond_start[k + 1].
    for (const CondBound& c : b.bounds) ++cond_start[2 * static_cast<std::size_t>(c.sw) + static_cast<std::size_t>(c.value) + 1];
    for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(n); ++k) cond_start[k + 1] += cond_start[k];
    *work += 2.0 * n + 2.0 * (static_cast<double>(b.bounds.size()) + 1);
    EnvVector<std::pair<std::pair<int, int>, double>> scratch{
        EnvAllocator<std::pair<std::pair<int, int>, double>>(env)};
    for (int j = 0; j < n; ++j) {
      *work += 3;
      // A binary already fixed globally has only one value left and is passed over.
      if (!is_bin(j) || g->lb[j] != 0.0 || g->ub[j] != 1.0) continue;
      // One of the two conditions holds in every solution, so the smaller distance counts: 3 under
      // y = 0 and 5 under y = 1 give 3.
      const int conds[2] = {2 * j, 2 * j + 1};
      if (cond_start[static_cast<std::size_t>(2 * j + 2)] - cond_start[static_cast<std::size_t>(2 * j)] < 2) continue;
      combine_conditions(b, cond_start, conds, 2, scratch, work);
    }
    // Binaries of a row of which at most one is active: one of them is inactive in every
    // solution, so a bound under each inactive value holds always. The binary part is
    // laid out by decreasing magnitude, so that consecutive conflicts make a clique.
    EnvVector<Entry> row{EnvAllocator<Entry>(env)};
    EnvVector<int> rind{EnvAllocator<int>(env)}, lits{EnvAllocator<int>(env)};
    EnvVector<double> rval{EnvAllocator<double>(env)}, sval{EnvAllocator<double>(env)};
    for (int i = 0; i < m; ++i) {
      row.clear();
      for (std::int64_t q = rs(i); q < re(i); ++q) row.push_back({row_col[q], row_val[q]});
      // Binary as the clique ranges read it: a non-continuous column within [0, 1] too.
      auto row_bin = [&](int c) { return is_bin(c) || (types[c] != 'C' && g->lb[c] >= 0.0 && g->ub[c] <= 1.0); };
      // Non-binaries move to the front and the binaries behind them are ordered by falling
      // magnitude, ties by column to keep the result repeatable.
      const auto binaries = std::stable_partition(row.begin(), row.end(), [&](const Entry& e) { return !row_bin(e.col); });
      std::sort(binaries, row.end(), [](const Entry& x, const Entry& y) {
        const double ax = std::fabs(x.a), ay = std::fabs(y.a);
        return ax != ay ? ax > ay : x.col < y.col;
      });
      const int len = static_cast<int>(row.size());
      rind.resize(row.size());
      rval.resize(row.size());
      for (int t = 0; t < len; ++t) rind[static_cast<std::size_t>(t)] = row[static_cast<std::size_t>(t)].col,
                                    rval[static_cast<std::size_t>(t)] = row[static_cast<std::size_t>(t)].a;
      *work += 4.0 * len + 1;
      // Read as <= rows: an equation both ways, a '>' row negated unless stored so.
      const char dir = d->Sense[i] == '>' && d->GreaterRows == 1 ? '<' : d->Sense[i];
      for (const double sign : {-1.0, 1.0}) {
        // A '<' row is read once with sign 1, a '>' row once with sign -1, an equation both ways.
        if ((sign < 0 && dir == '<') || (sign > 0 && dir == '>')) continue;
        int ri = 0, rj = 0, rk = 0;
        sval.resize(row.size());
        for (int t = 0; t < len; ++t) sval[static_cast<std::size_t>(t)] = sign * rval[static_cast<std::size_t>(t)];
        // Of the range that comes back, entries ri to rj - 2 are shared by each set tried below,
        // and entries from rj - 1 up to rk are added one at a time.
        cliqueset_row_clique_range(types, g->lb, g->ub, len, rind.data(), sval.data(), len, d->Rhs[i], sign, &ri, &rj,
                                   &rk, work);
        // The condition that puts entry t at its inactive value.
        auto inactive = [&](int t) {
          const int c = rind[static_cast<std::size_t>(t)];
          // A positive signed coefficient is inactive at 0, giving key 2c; a negative one at 1,
          // giving key 2c + 1.
          return 2 * c + (sign * rval[static_cast<std::size_t>(t)] > 0 ? 0 : 1);
        };
        // Globally fixed columns are left out of the sets.
        auto unfixed = [&](int t) { return g->lb[rind[static_cast<std::size_t>(t)]] < g->ub[rind[static_cast<std::size_t>(t)]]; };
        lits.clear();
        for (int t = ri; t <= rj - 2; ++t)
          if (unfixed(t)) lits.push_back(inactive(t));
        // A single entry from the second part would leave only one condition, which cannot bound a
        // pair twice.
        if (lits.empty()) continue;
        bool appended = false;
        for (int t = rj - 1; t < rk; ++t) {
          if (!unfixed(t)) continue;
          lits.push_back(inactive(t));
          combine_conditions(b, cond_start, lits.data(), static_cast<int>(lits.size()), scratch, work);
          // Takes the entry off again, so that the next one meets the shared part alone.
          lits.pop_back();
          appended = true;
        }
        // No entry could be added, so the shared part is tried by itself if it holds two
        // conditions.
        if (!appended && lits.size() >= 2)
          combine_conditions(b, cond_start, lits.data(), static_cast<int>(lits.size()), scratch, work);
      }
    }
  }
  // Fixings.
  bool fixed = false;
  for (const auto& [col, value] : b.fixings) {
    // The column may be fixed already, for instance by an earlier entry of this list.
    if (!(g->lb[col] < g->ub[col])) continue;
    // Value 0 lowers the upper bound to 0, value 1 raises the lower bound to 1.
    boundset_tighten_bound(state, col, value == 0 ? '<' : '>', work, value == 0 ? 0.0 : 1.0);
    fixed = true;
  }
  // Consequences are propagated once, after all fixings are in place.
  if (fixed) boundset_propagate(state, work);
  // Groups.
  EnvVector<std::int64_t> gstart{EnvAllocator<std::int64_t>(env)};
  EnvVector<int> gmem{EnvAllocator<int>(env)};
  EnvVector<double> ggap{EnvAllocator<double>(env)};
  if (!b.pairs.empty()) {
    std::sort(b.pairs.begin(), b.pairs.end(), [](const DiffPair& x, const DiffPair& y) {
      return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.d > y.d;
    });
    // Repeated pairs keep their largest distance.
    b.pairs.erase(std::unique(b.pairs.begin(), b.pairs.end(),
                              [](const DiffPair& x, const DiffPair& y) { return x.a == y.a && x.b == y.b; }),
                  b.pairs.end());
    if (int rc = group_pairs(env, n, b.pairs, gstart, gmem, ggap, work); rc != 0) return rc;
  }
  const int ngroups = gstart.empty() ? 0 : static_cast<int>(gstart.size()) - 1;
  // The difference index: key - other >= bound under the switch.
  EnvVector<int> dk{EnvAllocator<int>(env)}, dother{EnvAllocator<int>(env)}, dsw{EnvAllocator<int>(env)},
      dval{EnvAllocator<int>(env)}, dkey_start{EnvAllocator<int>(env)}, dby_other{EnvAllocator<int>(env)},
      dother_start{EnvAllocator<int>(env)};
  EnvVector<double> dbound{EnvAllocator<double>(env)};
  if (ngroups > 0) {
    int with_col = 0;
    for (const CondBound& c : b.bounds) with_col += c.second < n;
    // With fewer than two records between plain columns no index is built.
    if (with_col >= 2) {
      struct Rec {
        int key, other, sw, value;
        double bound;
      };
      EnvVector<Rec> recs{EnvAllocator<Rec>(env)};
      for (const CondBound& c : b.bounds) {
        if (c.second >= n) continue;
        // Both senses are turned into key - other >= bound: x_2 - x_5 <= -3 is stored with key 5,
        // other 2 and bound 3. Records that survived the merge therefore have positive bounds.
        if (c.sense == '>') recs.push_back({c.first, c.second, c.sw, c.value, c.bound});
        else recs.push_back({c.second, c.first, c.sw, c.value, -c.bound});
      }
      // Within one key the records of the same partner are adjacent, which the cut code uses to
      // walk them partner by partner.
      std::sort(recs.begin(), recs.end(), [](const Rec& x, const Rec& y) {
        if (x.key != y.key) return x.key < y.key;
        if (x.other != y.other) return x.other < y.other;
        if (x.sw != y.sw) return x.sw < y.sw;
        return x.value < y.value;
      });
      dkey_start.assign(static_cast<std::size_t>(n) + 1, 0);
      dother_start.assign(static_cast<std::size_t>(n) + 1, 0);
      for (const Rec& r : recs) {
        dk.push_back(r.key);
        dother.push_back(r.other);
        dsw.push_back(r.sw);
        dval.push_back(r.value);
        dbound.push_back(r.bound);
        // Offsets by key point straight into the records, while offsets by other point into the
        // permutation built below.
        ++dkey_start[static_cast<std::size_t>(r.key) + 1];
        ++dother_start[static_cast<std::size_t>(r.other) + 1];
      }
      for (int j = 0; j < n; ++j) {
        dkey_start[static_cast<std::size_t>(j) + 1] += dkey_start[static_cast<std::size_t>(j)];
        dother_start[static_cast<std::size_t>(j) + 1] += dother_start[static_cast<std::size_t>(j)];
      }
      dby_other.assign(recs.size(), 0);
      for (std::size_t q = 0; q < recs.size(); ++q) dby_other[q] = static_cast<int>(q);
      std::stable_sort(dby_other.begin(), dby_other.end(), [&](int x, int y) {
        const Rec& a = recs[static_cast<std::size_t>(x)];
        const Rec& c = recs[static_cast<std::size_t>(y)];
        // Equal partners are adjacent in this second order too, since ties on other are sorted by
        // key.
        return a.other != c.other ? a.other < c.other : a.key < c.key;
      });
      *work += 24.0 * static_cast<double>(recs.size()) + 10.0 * n;
    }
  }
  // Nothing worth storing: the result stays null and the caller clears the state's structure.
  if (ngroups == 0 && eq_partner.empty() && cp_partner.empty()) return 0;
  // Zeroed memory leaves absent lists null and their counts 0, which is how separation tells that
  // a list is missing.
  auto* ps = static_cast<PairStructure*>(malloc_calloc(env, 1, sizeof(PairStructure)));
  if (!ps) return 10001;
  ps->n = n;
  bool failed = false;
  ps->group_count = ngroups;
  if (ngroups > 0) {
    ps->group_start = copy_out(env, gstart.data(), gstart.size(), &failed);
    ps->group_member = copy_out(env, gmem.data(), gmem.size(), &failed);
    ps->group_gap = copy_out(env, ggap.data(), ggap.size(), &failed);
  }
  if (!eq_start.empty()) {
    ps->eq_start = copy_out(env, eq_start.data(), eq_start.size(), &failed);
    ps->eq_partner = copy_out(env, eq_partner.data(), eq_partner.size(), &failed);
    ps->eq_switch = copy_out(env, eq_sw.data(), eq_sw.size(), &failed);
    ps->eq_value = copy_out(env, eq_val.data(), eq_val.size(), &failed);
  }
  if (!cp_start.empty()) {
    // Counts entries, not relations: each complement is in the list twice.
    ps->comp_count = static_cast<int>(cp_partner.size());
    ps->comp_start = copy_out(env, cp_start.data(), cp_start.size(), &failed);
    ps->comp_self = copy_out(env, cp_self.data(), cp_self.size(), &failed);
    ps->comp_partner = copy_out(env, cp_partner.data(), cp_partner.size(), &failed);
    ps->comp_switch = copy_out(env, cp_sw.data(), cp_sw.size(), &failed);
    ps->comp_value = copy_out(env, cp_val.data(), cp_val.size(), &failed);
  }
  if (!dk.empty()) {
    ps->diff_count = static_cast<int>(dk.size());
    ps->diff_key = copy_out(env, dk.data(), dk.size(), &failed);
    ps->diff_other = copy_out(env, dother.data(), dother.size(), &failed);
    ps->diff_switch = copy_out(env, dsw.data(), dsw.size(), &failed);
    ps->diff_value = copy_out(env, dval.data(), dval.size(), &failed);
    ps->diff_bound = copy_out(env, dbound.data(), dbound.size(), &failed);
    ps->diff_key_start = copy_out(env, dkey_start.data(), dkey_start.size(), &failed);
    ps->diff_by_other = copy_out(env, dby_other.data(), dby_other.size(), &failed);
    ps->diff_other_start = copy_out(env, dother_start.data(), dother_start.size(), &failed);
  }
  // Tested once after all copies; the partly filled structure is released as a whole.
  if (failed) {
    pairvars_free(env, &ps);
    return 10001;
  }
  *out = ps;
  return 0;
}

// ---- Cuts ----

struct SepWork {
  // What the three cut routines share for one call. The bounds are the local ones of the node's
  // state.
  SolverEnv* env;
  MipNode* node;
  const double* x;
  const double* lb;
  const double* ub;
  int* cut_count;
  double* work;
};

// Rows derived as >= come with scale -1 and rows derived as <= with scale 1, both in their natural
// signs. The counter moves only after the cut was accepted.
int add_cut(SepWork& s, const EnvVector<int>& ind, const EnvVector<double>& val, double rhs, double scale, int rank) {
  if (int rc = sideeffect_add_cut(s.node, static_cast<int>(ind.size()), ind.data(), val.data(), '<', kPairType, rank,
                                  s.work, rhs, scale);
      rc != 0)
    return rc;
  ++*s.cut_count;
  return 0;
}

// Sum bounds of a group at each peak of its violation sequence.
int group_cuts(SepWork& s, const PairStructure* ps) {
  // Among k members at distance Q above a common lower bound, the sum is at least k times the
  // bound plus Q k (k - 1) / 2. The members with the smallest values violate this most, so sorted
  // prefixes are enough; the upper side works the same from the other end.
  EnvVector<int> mem{EnvAllocator<int>(s.env)}, ind{EnvAllocator<int>(s.env)};
  EnvVector<double> xv{EnvAllocator<double>(s.env)}, ones{EnvAllocator<double>(s.env)};
  std::size_t longest = 0;
  for (int grp = 0; grp < ps->group_count; ++grp) {
    const std::int64_t b0 = ps->group_start[grp], b1 = ps->group_start[grp + 1];
    const double Q = ps->group_gap[grp];
    mem.assign(ps->group_member + b0, ps->group_member + b1);
    const int size = static_cast<int>(mem.size());
    *s.work += 4.0 * size;
    // By LP value, ties by column.
    std::sort(mem.begin(), mem.end(), [&](int a, int c) { return s.x[a] != s.x[c] ? s.x[a] < s.x[c] : a < c; });
    for (const int dir : {-1, 1}) {
      // bound starts neutral, so the first member sets it.
      double V = 0, sum = 0, bound = dir < 0 ? 1e300 : -1e300;
      bool rising = false;
      // One round past the last member, with I = -1, closes a rise that lasts to the end.
      for (int k = 0; k <= size; ++k) {
        double I = -1;
        // Kept from before member k is taken in, so that it belongs to the first k members, as V
        // does.
        const double bound_k = bound;
        if (k < size) {
          const int c = dir < 0 ? mem[static_cast<std::size_t>(k)] : mem[static_cast<std::size_t>(size - 1 - k)];
          sum += s.x[c];
          bound = dir < 0 ? std::min(bound, s.lb[c]) : std::max(bound, s.ub[c]);
          const double kk = k + 1.0;
          // Violation of the sum over the first k + 1 members. With lower bounds 0, gap 2 and
          // values 1, 1, 2 the rounds give -1, 0 and 2.
          I = dir < 0 ? kk * bound + Q * kk * k / 2 - sum : sum - kk * bound + Q * kk * k / 2;
        }
        if (I > V) {
          rising = true;
        } else if (rising) {
          rising = false;
          if (V > 0.001 && k >= 1 && std::fabs(bound_k) < 1e30) {
            ind.clear();
            for (int t = 0; t < k; ++t)
              ind.push_back(dir < 0 ? mem[static_cast<std::size_t>(t)] : mem[static_cast<std::size_t>(size - 1 - t)]);
            ones.assign(ind.size(), 1.0);
            longest = std::max(longest, ind.size());
            const double kk = k;
            // Three members, bound 0 and gap 2 give 0 + 2 * 3 * 2 / 2 = 6, so the sum must be at
            // least 6.
            const double rhs = dir < 0 ? kk * bound_k + Q * kk * (k - 1) / 2 : kk * bound_k - Q * kk * (k - 1) / 2;
            if (int rc = add_cut(s, ind, ones, rhs, dir < 0 ? -1.0 : 1.0, 1); rc != 0) return rc;
          }
        }
        V = I;
      }
    }
  }
  *s.work += static_cast<double>(longest);
  return 0;
}

// A chain of switched equalities and complements that ties x_a to x_b, closed by the
// pair's own complement, needs a switch off: the switches' distances add up to 1 at least.
int conflict_path_cuts(SepWork& s, const PairStructure* ps, double work_total) {
  // For each complement x_a + x_b = 1 under a switch, a shortest path is searched that forces x_a
  // = x_b. Both cannot hold for binaries, so at least one switch involved is off its value. Step
  // costs are the distances of the switches from their values, so a cheap path gives a violated
  // cut.
  const int n = ps->n;
  const int ne = ps->eq_start ? ps->eq_start[n] : 0;
  const int nc = ps->comp_count;
  // Zero when the switch sits at the value that activates the relation, 1 when it sits at the
  // opposite one.
  auto dist = [&](int sw, int value) { return value == 0 ? s.x[sw] : 1.0 - s.x[sw]; };
  // Complement entries take numbers 0 to nc - 1 and equalities follow from nc on; pred_entry uses
  // the same numbering.
  EnvVector<int> weight(static_cast<std::size_t>(nc + ne), 0, EnvAllocator<int>(s.env));
  // Rounding up makes each weight exceed a thousand times its distance, so a path within budget is
  // truly short enough. A distance of 0.25 costs 251, and a distance of 0 still costs 1.
  for (int e = 0; e < nc; ++e)
    weight[static_cast<std::size_t>(e)] =
        static_cast<int>(std::floor(kWeightScale * std::max(dist(ps->comp_switch[e], ps->comp_value[e]), 0.0))) + 1;
  for (int e = 0; e < ne; ++e)
    weight[static_cast<std::size_t>(nc + e)] =
        static_cast<int>(std::floor(kWeightScale * std::max(dist(ps->eq_switch[e], ps->eq_value[e]), 0.0))) + 1;
  *s.work += 4.0 * (nc + ne);
  WorkMeter meter;
  meter_init_start(&meter, s.work, 0);
  meter_set_limit(&meter, 0.01 * work_total + 1e8);
  // Indexed by literal, hence twice the columns. The arrays are set up once and cleaned after each
  // search through the list of reached literals.
  EnvVector<int> pred(2 * static_cast<std::size_t>(n), -1, EnvAllocator<int>(s.env)),
      pred_entry(2 * static_cast<std::size_t>(n), -1, EnvAllocator<int>(s.env)), reached{EnvAllocator<int>(s.env)},
      ind{EnvAllocator<int>(s.env)};
  EnvVector<char> done(2 * static_cast<std::size_t>(n), 0, EnvAllocator<char>(s.env));
  EnvVector<double> val{EnvAllocator<double>(s.env)};
  // Values within 1e-5 of an integer count as integral, from below as well: 2.999995 is not
  // fractional.
  auto frac = [&](int c) { return s.x[c] - std::floor(s.x[c] + 1e-5) >= 1e-5; };
  // One heap serves every search; it is emptied after each.
  IndexedHeap* heap = nullptr;
  if (heap_create_int(s.env, 2 * n, &heap) != 0) return 10001;
  // The heap is freed on each way out, an exception included.
  struct HeapOwner {
    SolverEnv* env;
    IndexedHeap** h;
    ~HeapOwner() { heap_free_int(env, h); }
  } heap_owner{s.env, &heap};
  for (int e = 0; e < nc; ++e) {
    const int a = ps->comp_self[e], b = ps->comp_partner[e];
    // Each complement is listed from both ends; only the one starting at the smaller column is
    // searched.
    if (a > b) continue;
    if (meter_limit_reached(&meter, s.work)) break;
    const double d_own = dist(ps->comp_switch[e], ps->comp_value[e]);
    *s.work += 4;
    // With both ends integral, or the own switch practically off, no search is made.
    if ((frac(a) || frac(b)) && d_own < 0.999) {
      // What the path may cost so that the cut is still violated by 0.001. An own distance of 0.5
      // leaves about 499.
      const int B = static_cast<int>(std::floor((1 - d_own - 0.001) * kWeightScale));
      heap_int_insert(heap, a, 0);
      // The start is its own predecessor, which marks it as reached; the walk back stops there.
      pred[static_cast<std::size_t>(a)] = a;
      reached.assign(1, a);
      bool found = false;
      // Offers a new distance to a literal. It is ignored when over budget, when the literal is
      // finished, or when it is no better than the one known. Distances are stored negated in the
      // heap, hence the minus signs around its keys.
      auto relax = [&](int u, int du, int to, int w, int entry) {
        if (to == a) return;
        const long long nd = static_cast<long long>(du) + w;
        if (nd > B || nd > 1999999999 || done[static_cast<std::size_t>(to)]) return;
        if (heap_int_contains(heap, to)) {
          if (-heap_int_key(heap, to) <= nd) return;
          heap_int_update(heap, to, -static_cast<int>(nd));
        } else {
          if (pred[static_cast<std::size_t>(to)] != -1) return;
          heap_int_insert(heap, to, -static_cast<int>(nd));
          reached.push_back(to);
        }
        pred[static_cast<std::size_t>(to)] = u;
        pred_entry[static_cast<std::size_t>(to)] = entry;
        *s.work += 10;
      };
      while (heap_int_count(heap) > 0) {
        int key = 0;
        const int u = heap_int_pop(heap, &key);
        done[static_cast<std::size_t>(u)] = 1;
        *s.work += 4;
        // Reaching b on the same side as a means an even number of complements was crossed, so the
        // chain forces equality.
        if (u == b) {
          found = true;
          break;
        }
        const int du = -key, c = u % n, side = u / n;
        if (ps->eq_start)
          for (int q = ps->eq_start[c]; q < ps->eq_start[c + 1]; ++q) {
            *s.work += 4;
            // An equality keeps the side: it also equates the two complements.
            relax(u, du, side * n + ps->eq_partner[q], weight[static_cast<std::size_t>(nc + q)], nc + q);
          }
        for (int q = ps->comp_start[c]; q < ps->comp_start[c + 1]; ++q) {
          *s.work += 4;
          // The relation to be contradicted must not be part of its own path.
          if (q == e) continue;
          // A complement leads to the other side of the partner.
          relax(u, du, (1 - side) * n + ps->comp_partner[q], weight[static_cast<std::size_t>(q)], q);
        }
      }
      // A search that ended early leaves literals behind, which must not reach the next one.
      heap_int_clear(heap);
      if (found) {
        ind.clear();
        val.clear();
        auto take = [&](int entry) {
          const bool is_comp = entry < nc;
          const int sw = is_comp ? ps->comp_switch[entry] : ps->eq_switch[entry - nc];
          const int v = is_comp ? ps->comp_value[entry] : ps->eq_value[entry - nc];
          ind.push_back(sw);
          // The distance is x for value 0 and 1 - x for value 1; the constant of the second form
          // goes into the right side later.
          val.push_back(v == 0 ? 1.0 : -1.0);
        };
        // The own switch is part of the contradiction as much as the path's switches.
        take(e);
        for (int u = b; u != a; u = pred[static_cast<std::size_t>(u)]) {
          take(pred_entry[static_cast<std::size_t>(u)]);
          *s.work += 5;
        }
        // Merge repeated switches; one needed on both values makes the row trivial.
        EnvVector<int> order(ind.size(), 0, EnvAllocator<int>(s.env));
        for (std::size_t t = 0; t < order.size(); ++t) order[t] = static_cast<int>(t);
        std::sort(order.begin(), order.end(), [&](int p, int q) {
          return ind[static_cast<std::size_t>(p)] != ind[static_cast<std::size_t>(q)]
                     ? ind[static_cast<std::size_t>(p)] < ind[static_cast<std::size_t>(q)]
                     : p < q;
        });
        EnvVector<int> mi{EnvAllocator<int>(s.env)};
        EnvVector<double> mv{EnvAllocator<double>(s.env)};
        bool trivial = false;
        for (int t : order) {
          const int c = ind[static_cast<std::size_t>(t)];
          const double v = val[static_cast<std::size_t>(t)];
          *s.work += 2;
          // The same switch with the same value counts once, since turning it off breaks both
          // steps. With opposite values one step is always broken, and the row would hold for any
          // point.
          if (!mi.empty() && mi.back() == c) {
            trivial = trivial || mv.back() != v;
            continue;
          }
          mi.push_back(c);
          mv.push_back(v);
        }
        if (!trivial) {
          double rhs = 1;
          // Switches y1 at 1 and y2 at 0 give (1 - y1) + y2 >= 1, which is stored as -y1 + y2 >=
          // 0.
          for (double v : mv) rhs -= v < 0 ? 1 : 0;
          if (int rc = add_cut(s, mi, mv, rhs, -1.0, 8); rc != 0) return rc;
        }
      }
      // Only touched literals are reset, so a short search stays cheap on a large model.
      for (int u : reached) {
        pred[static_cast<std::size_t>(u)] = -1;
        pred_entry[static_cast<std::size_t>(u)] = -1;
        done[static_cast<std::size_t>(u)] = 0;
      }
      *s.work += 2.0 * static_cast<double>(reached.size());
    }
    // The entry has had its turn; its new weight is above any budget and keeps it out of later
    // paths.
    weight[static_cast<std::size_t>(e)] = kUsedWeight;
  }
  return 0;
}

// A member lies below (direction -1: above) every partner whose switch is on, by the
// partner's separation: x_c >= C + sum o_p a_p, or x_c <= C - sum o_p a_p.
int difference_cuts(SepWork& s, const PairStructure* ps, int grp, int dir, EnvVector<char>& member,
                    EnvVector<double>& sep, EnvVector<int>& pos) {
  // member, sep and pos are scratch arrays over all columns, shared between calls. member must be
  // 0 and pos -1 on entry, and both are left so on return.
  const std::int64_t b0 = ps->group_start[grp], b1 = ps->group_start[grp + 1];
  const double gap = ps->group_gap[grp];
  const int size = static_cast<int>(b1 - b0);
  *s.work += 7.0 * size;
  // First index: records where the member is the key (dir -1) or the other (dir +1).
  auto first_range = [&](int c, int* lo, int* hi) {
    const int* st = dir < 0 ? ps->diff_key_start : ps->diff_other_start;
    *lo = st[c];
    *hi = st[c + 1];
  };
  // Positions in the index by other must go through the permutation to reach a record; positions
  // in the index by key are record numbers already.
  auto first_rec = [&](int q) { return dir < 0 ? q : ps->diff_by_other[q]; };
  auto second_range = [&](int c, int* lo, int* hi) {
    const int* st = dir < 0 ? ps->diff_other_start : ps->diff_key_start;
    *lo = st[c];
    *hi = st[c + 1];
  };
  auto second_rec = [&](int q) { return dir < 0 ? ps->diff_by_other[q] : q; };
  auto partner_in_first = [&](int r) { return dir < 0 ? ps->diff_other[r] : ps->diff_key[r]; };
  auto partner_in_second = [&](int r) { return dir < 0 ? ps->diff_key[r] : ps->diff_other[r]; };
  int marked = 0, with_first = 0;
  for (std::int64_t t = b0; t < b1; ++t) member[static_cast<std::size_t>(ps->group_member[t])] = 1;
  EnvVector<int> mk{EnvAllocator<int>(s.env)};
  for (std::int64_t t = b0; t < b1; ++t) {
    const int c = ps->group_member[t];
    int lo1, hi1, lo2, hi2;
    first_range(c, &lo1, &hi1);
    second_range(c, &lo2, &hi2);
    *s.work += 1;
    // Members without a record on either side take no part in the cuts.
    if (hi1 > lo1 || hi2 > lo2) {
      mk.push_back(c);
      ++marked;
      with_first += hi1 > lo1;
    }
  }
  int rc = 0;
  // A cut needs a partner to lean on and at least one member with records on the first side.
  if (marked >= 2 && with_first > 0) {
    double C = dir < 0 ? 1e300 : -1e300;
    // The common bound of the marked members: their smallest lower bound, or their largest upper
    // bound in the other direction.
    for (int c : mk) C = dir < 0 ? std::min(C, s.lb[c]) : std::max(C, s.ub[c]);
    *s.work += 3.0 * marked + size;
    for (int c : mk) member[static_cast<std::size_t>(c)] = 2;  // marked
    // Huge or infinite bounds give no useful right side.
    if (std::fabs(C) <= 1e6) {
      for (int c : mk) {
        int lo, hi;
        second_range(c, &lo, &hi);
        double smallest = 1e300;
        int named = 0, last = -1;
        for (int q = lo; q < hi; ++q) {
          const int r = second_rec(q);
          const int p = partner_in_second(r);
          *s.work += 4;
          // Partners outside the marked members of this group are ignored.
          if (member[static_cast<std::size_t>(p)] != 2) continue;
          smallest = std::min(smallest, ps->diff_bound[r]);
          // Records of one partner are adjacent, so a change of partner counts a new one.
          if (p != last) ++named;
          last = p;
        }
        // The next member beyond c may be any marked one, so a distance above the gap counts only
        // when every other marked member has a record with c. With gap 2, three marked and bounds
        // 3 and 4, the separation is 3; with one partner missing it stays 2.
        sep[static_cast<std::size_t>(c)] = named == marked - 1 ? std::max(gap, smallest) : gap;
      }
      EnvVector<int> ind{EnvAllocator<int>(s.env)};
      EnvVector<double> val{EnvAllocator<double>(s.env)};
      for (int c : mk) {
        int lo, hi;
        first_range(c, &lo, &hi);
        if (hi <= lo) continue;
        ind.assign(1, c);
        val.assign(1, 1.0);
        double rhs = C;
        for (int q = lo; q < hi;) {
          const int p = partner_in_first(first_rec(q));
          // Gathers all records of one partner. Only one of them enters the cut, so the partner's
          // separation is not added twice.
          int e = q;
          while (e < hi && partner_in_first(first_rec(e)) == p) ++e;
          *s.work += 11.0 * (e - q);
          if (member[static_cast<std::size_t>(p)] == 2) {
            // The record of this partner whose switch is nearest its value.
            int best = first_rec(q);
            double best_act = -1;
            for (int t = q; t < e; ++t) {
              const int r = first_rec(t);
              const double act = ps->diff_value[r] == 1 ? s.x[ps->diff_switch[r]] : 1.0 - s.x[ps->diff_switch[r]];
              if (act > best_act) {
                best_act = act;
                best = r;
              }
            }
            double w = dir * sep[static_cast<std::size_t>(p)];
            const int sw = ps->diff_switch[best];
            // An active value of 0 makes the indicator 1 - y. For a separation of 3 in direction
            // -1 the term x_c - 3 (1 - y) >= C becomes x_c + 3 y >= C + 3.
            if (ps->diff_value[best] == 0) {
              rhs -= w;
              w = -w;
            }
            // Several partners may hang on one switch; their terms add up in one coefficient.
            if (pos[static_cast<std::size_t>(sw)] >= 0) {
              val[static_cast<std::size_t>(pos[static_cast<std::size_t>(sw)])] += w;
            } else {
              pos[static_cast<std::size_t>(sw)] = static_cast<int>(ind.size());
              ind.push_back(sw);
              val.push_back(w);
            }
          }
          q = e;
        }
        // Starts at 1 because entry 0 is the member itself, which never got a position.
        for (std::size_t t = 1; t < ind.size(); ++t) pos[static_cast<std::size_t>(ind[t])] = -1;
        *s.work += 2.0 * static_cast<double>(ind.size());
        // No marked partner was found, so only the plain bound is left.
        if (ind.size() < 2) continue;
        double act = 0;
        for (std::size_t t = 0; t < ind.size(); ++t) act += val[t] * s.x[ind[t]];
        if (dir * (act - rhs) > 0.001) {
          // Leaves the loop instead of returning, so that the member marks below are still
          // cleared.
          if ((rc = add_cut(s, ind, val, rhs, dir, 1)) != 0) break;
        }
      }
    }
  }
  for (std::int64_t t = b0; t < b1; ++t) member[static_cast<std::size_t>(ps->group_member[t])] = 0;
  *s.work += 2.0 * size + 3;
  return rc;
}

}  // namespace

// Builds the new structure first and swaps it in only on success; after an error the state keeps
// its old one. When nothing is found the state ends up with null.
int pairvars_detect(MipState* state, double* work) {
  if (!state || !state->model || !state->model->Data || !state->domain || !state->col_types) return 0;
  double scratch = 0;
  if (!work) work = &scratch;
  PairStructure* ps = nullptr;
  try {
    if (int rc = detect(state, work, &ps); rc != 0) return rc;
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  auto* old = static_cast<PairStructure*>(state->pairs);
  pairvars_free(state->model->Env, &old);
  state->pairs = ps;
  return 0;
}

// Some member must lie highest, at least s1 gaps above the smallest lower bound. A member whose
// upper bound cannot reach that has another one above it and drops to at most e - h; the lower
// side mirrors this. lb and ub must be the arrays that the tightening changes, because a repeated
// group reads them again.
int pairvars_group_ranges(MipState* state, const double* lb, const double* ub, int* feasible, double* work) {
  *feasible = 1;
  const auto* ps = state ? static_cast<const PairStructure*>(state->pairs) : nullptr;
  if (!ps || ps->group_count == 0) return 0;
  double scratch = 0;
  if (!work) work = &scratch;
  // Wider than the feasibility tolerance by a factor of ten, so rounding alone does not declare a
  // group impossible.
  const double tol = 10 * state->model->Env->Param[kRowFeasTol].d;
  bool tightened = false;
  for (int grp = 0; grp < ps->group_count;) {
    const std::int64_t b0 = ps->group_start[grp], b1 = ps->group_start[grp + 1];
    const double h = ps->group_gap[grp];
    const double s1 = static_cast<double>(b1 - b0 - 1);
    double c = 1e300, e = -1e300;
    for (std::int64_t t = b0; t < b1; ++t) {
      c = std::min(c, lb[ps->group_member[t]]);
      e = std::max(e, ub[ps->group_member[t]]);
    }
    // again asks for another round on the same group, needed when a member that defined c or e has
    // moved.
    bool any_high = false, any_low = false, again = false;
    for (std::int64_t t = b0; t < b1; ++t) {
      const int g = ps->group_member[t];
      *work += 4;
      if (c + h * s1 <= ub[g] + tol) {
        any_high = true;
      } else if (e - h < ub[g] - 1e-5) {
        again = again || ub[g] == e;
        // With gap 2, three members, smallest lower bound 0 and largest upper bound 4, the highest
        // must reach 4. A member with upper bound 3 cannot be it and is cut to 2.
        boundset_tighten_bound(state, g, '<', work, e - h);
        tightened = true;
      }
      if (lb[g] + h * s1 <= e + tol) {
        any_low = true;
      } else if (c + h > lb[g] + 1e-5) {
        again = again || lb[g] == c;
        boundset_tighten_bound(state, g, '>', work, c + h);
        tightened = true;
      }
    }
    // If no member can be the highest, or none the lowest, no arrangement exists.
    if (!any_high || !any_low || boundset_is_infeasible(state->domain)) {
      *feasible = 0;
      return 0;
    }
    // A repeat follows only a bound change of more than 1e-5.
    if (!again) ++grp;
  }
  // Propagation waits until all groups are settled, and a contradiction it reports counts as
  // infeasible too.
  if (tightened && boundset_propagate(state, work)) *feasible = 0;
  return 0;
}

// Detection comes first because the range step reads the structure it stores. The domain's own
// arrays are passed, so tightened bounds are seen at once. An infeasible group shows in the
// state's status, not in the return value.
int pairvars_setup(MipState* state, double* work) {
  if (!state || !state->model) return 0;
  if (state->model->Env->Param[kRowPairVars].i == 0) return 0;
  if (int rc = pairvars_detect(state, work); rc != 0) return rc;
  int feasible = 1;
  if (int rc = pairvars_group_ranges(state, state->domain->lb, state->domain->ub, &feasible, work); rc != 0) return rc;
  if (!feasible) state->status = kMipInfeasible;
  return 0;
}

// Releases the arrays, then the structure, and clears the slot, so a second call does nothing. An
// array added to the structure must be added to this list as well.
void pairvars_free(SolverEnv* env, PairStructure** slot) {
  if (!slot || !*slot) return;
  PairStructure* p = *slot;
  for (void* a : {static_cast<void*>(p->group_start), static_cast<void*>(p->group_member),
                  static_cast<void*>(p->group_gap), static_cast<void*>(p->eq_start), static_cast<void*>(p->eq_partner),
                  static_cast<void*>(p->eq_switch), static_cast<void*>(p->eq_value), static_cast<void*>(p->comp_start),
                  static_cast<void*>(p->comp_self), static_cast<void*>(p->comp_partner),
                  static_cast<void*>(p->comp_switch), static_cast<void*>(p->comp_value), static_cast<void*>(p->diff_key),
                  static_cast<void*>(p->diff_other), static_cast<void*>(p->diff_switch),
                  static_cast<void*>(p->diff_value), static_cast<void*>(p->diff_bound),
                  static_cast<void*>(p->diff_key_start), static_cast<void*>(p->diff_by_other),
                  static_cast<void*>(p->diff_other_start)})
    malloc_free(env, a);
  malloc_free(env, p);
  *slot = nullptr;
}

// Runs the three cut routines in turn on the structure stored with the node's state. Missing input
// or structure gives 0 without cuts; the first error ends the call, with earlier cuts already
// counted.
int pairvars_separate(MipNode* node, const double* x, int* cut_count, double* work) {
  if (!node || !node->owner || !x) return 0;
  MipState* state = node->owner;
  const auto* ps = static_cast<const PairStructure*>(state->pairs);
  if (!ps || !state->model) return 0;
  SolverEnv* env = state->model->Env;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  SepWork s{env, node, x, tree_local_lower_bounds(state), tree_local_upper_bounds(state), cut_count, work};
  try {
    if (ps->group_count > 0)
      if (int rc = group_cuts(s, ps); rc != 0) return rc;
    if (ps->comp_count > 0 && ps->comp_start)
      if (int rc = conflict_path_cuts(s, ps, tree_root_state(state)->summed_work); rc != 0) return rc;
    if (ps->diff_count > 0 && ps->group_count > 0) {
      const std::size_t n = static_cast<std::size_t>(ps->n);
      // Allocated once for all groups and both directions, which works because the routine
      // restores member and pos and sets sep before reading it.
      EnvVector<char> member(n, 0, EnvAllocator<char>(env));
      EnvVector<double> sep(n, 0.0, EnvAllocator<double>(env));
      EnvVector<int> pos(n, -1, EnvAllocator<int>(env));
      for (int grp = 0; grp < ps->group_count; ++grp)
        for (const int dir : {-1, 1})
          if (int rc = difference_cuts(s, ps, grp, dir, member, sep, pos); rc != 0) return rc;
    }
  } catch (const std::bad_alloc&) {
    return 10001;
  }
  return 0;
}
