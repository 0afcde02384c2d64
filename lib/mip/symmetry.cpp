// Symmetry detection (see symmetry.h).
//
// Phases of one call: entry checks; the working graph (the model's rows, plus marker rows
// that give special ordered sets and quadratic parts a footprint of their own); the work
// budget; the initial colourings of columns and rows and the edge colours; refinement to
// an equitable partition; then the search: for a base column b of the first cell that
// still holds several orbits, every column c of that cell outside b's orbit is tried as
// b's image by individualising b on the left and c on the right, refining both and
// descending (the left path fixed, the right one backtracking over its cell) until the
// partitions are discrete, where the candidate permutation is checked against the model.
// A found permutation merges orbits and becomes a generator. When the base cell is done,
// its orbit of b is split off and the partition refined again. A fresh detection at the
// end builds the state's structure and makes the global bounds equal across orbits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mip/boundset.h"
#include "mip/boundstr.h"
#include "mip/node.h"
#include "mip/scenserv.h"
#include "mip/symmetry.h"
#include "mip/tree.h"
#include "model/model.h"
#include "presolve/propset.h"
#include "runtime/env.h"
#include "runtime/malloc.h"

namespace {

constexpr double kValueTol = 1e-9;
constexpr double kCoefTol = 1e-6;
constexpr double kBoundTol = 1e-10;
constexpr int kMinCols = 5;
constexpr int kMinRows = 2;
constexpr double kMaxNonzeros = 1999999999.0;
constexpr int kFailedLeavesBeforeLimit = 99;
constexpr double kMaxLevelBytes = 256.0 * 1024 * 1024;

void charge(double* work, double v) {
  if (work) *work += v;
}

double log2p(double x) { return x > 1 ? std::log2(x) : 0.0; }

// The bipartite graph of the working model.
struct Graph {
  int n = 0, m = 0;
  int model_rows = 0;     // rows of the model; marker rows follow
  int quad_from = 0;      // first quadratic marker row
  EnvBuffer<char> type;
  EnvBuffer<double> obj, lb, ub;
  EnvBuffer<int> cstart, crow, cedge;
  EnvBuffer<double> cval;
  EnvBuffer<char> sense;
  EnvBuffer<double> rhs;
  EnvBuffer<int> rstart, rcol, redge;
  EnvBuffer<double> rval;
};

// Entries of marker rows before they are merged into the graph.
struct Triplets {
  SolverEnv* env;
  EnvBuffer<int> row, col;
  EnvBuffer<double> val;
  std::size_t count = 0;
  bool push(int r, int c, double v) {
    if (count == row.size()) {
      const std::size_t cap = std::max<std::size_t>(64, 2 * count);
      if (row.size() == 0) {
        if (!row.alloc_zeroed(env, cap) || !col.alloc_zeroed(env, cap) || !val.alloc_zeroed(env, cap)) return false;
      } else if (!row.resize(cap) || !col.resize(cap) || !val.resize(cap)) {
        return false;
      }
    }
    row[count] = r, col[count] = c, val[count] = v;
    ++count;
    return true;
  }
};

// An ordered partition of both sides in one block (so a level copies it at once):
// per side order, position, colour (the start of the element's cell) and, at each cell
// start, the cell's end.
struct Parts {
  int* block = nullptr;
  int n = 0, m = 0;
  int* corder() const { return block; }
  int* cpos() const { return block + n; }
  int* ccol() const { return block + 2 * n; }
  int* cend() const { return block + 3 * n; }
  int* rorder() const { return block + 4 * n; }
  int* rpos() const { return block + 4 * n + m; }
  int* rcol() const { return block + 4 * n + 2 * m; }
  int* rend() const { return block + 4 * n + 3 * m; }
  std::size_t ints() const { return 4u * static_cast<std::size_t>(n) + 4u * static_cast<std::size_t>(m); }
};

struct Search {
  MipState* s;
  SolverEnv* env;
  const Graph* g;
  double* work;           // caller's counter
  double spent = 0;       // work since entry
  double limit = -1;      // < 0 none
  double fail_limit = 0;  // work after which failed leaves end the search
  int failed = 0;
  int abandoned = 0;
  bool limit_hit = false;
  bool too_deep = false;
  const double* lb;
  const double* ub;
  // Scratch
  EnvBuffer<int> hash_key;
  EnvBuffer<std::uint32_t> hash;
  EnvBuffer<char> dirty_c, dirty_r;
  EnvBuffer<int> list_c, list_r, cells, sort_old;
  EnvBuffer<std::uint64_t> sort_key;
  EnvBuffer<int> perm_c, perm_r, moved_c, moved_r, changed, stamp_c, stamp_r, lo, ro;
  int stamp = 0;
  EnvBuffer<double> scatter;
  // Level copies: two per depth.
  EnvBuffer<int*> level_blocks;
  int levels = 0;

  void add(double v) {
    spent += v;
    charge(work, v);
  }
  bool over() {
    if (limit >= 0 && spent > limit) limit_hit = true;
    return limit_hit;
  }
};

bool parts_alloc(SolverEnv* env, Parts* p, int n, int m) {
  p->n = n, p->m = m;
  p->block = static_cast<int*>(malloc_alloc(env, sizeof(int) * (p->ints() + 1)));
  return p->block != nullptr;
}

void parts_copy(Parts* dst, const Parts& src) { std::memcpy(dst->block, src.block, sizeof(int) * src.ints()); }

// Colours of a sorted order: a new cell wherever differs(prev, cur).
template <class Differs>
void colour_runs(int size, int* order, int* pos, int* colour, int* end, Differs differs) {
  int start = 0;
  for (int p = 0; p < size; ++p) {
    pos[order[p]] = p;
    if (p > 0 && differs(order[p - 1], order[p])) {
      end[start] = p;
      start = p;
    }
    colour[order[p]] = start;
  }
  if (size > 0) end[start] = size;
}

// Sorts the elements o[0..len) by their hashes, keeping the order of equal ones (a
// stable sort): short runs by insertion, longer ones by one sort of keys that pack the
// hash above the old place, which makes every key distinct. key and old hold len
// entries; no memory is taken here.
void stable_by_hash(int* o, int len, const std::uint32_t* h, std::uint64_t* key, int* old) {
  if (len <= 16) {
    for (int i = 1; i < len; ++i) {
      const int x = o[i];
      const std::uint32_t hx = h[x];
      int k = i;
      for (; k > 0 && h[o[k - 1]] > hx; --k) o[k] = o[k - 1];
      o[k] = x;
    }
    return;
  }
  for (int i = 0; i < len; ++i) {
    old[i] = o[i];
    key[i] = (static_cast<std::uint64_t>(h[o[i]]) << 32) | static_cast<std::uint32_t>(i);
  }
  std::sort(key, key + len);
  for (int i = 0; i < len; ++i) o[i] = old[static_cast<std::uint32_t>(key[i])];
}

// Splits the cells that hold dirty elements of one side by the hash of their
// neighbourhoods (the other side's colours and the edge colours); returns the number of
// elements whose colour changed and lists them in changed.
int split_side(Search& S, int, int* order, int* pos, int* colour, int* end, const int* start_adj,
               const int* adj, const int* edge, const int* other_colour, char* dirty, int* dirty_list,
               int dirty_count, int* changed) {
  int* cells = S.cells.data();
  int nc = 0;
  for (int k = 0; k < dirty_count; ++k) {
    const int x = dirty_list[k];
    dirty[x] = 0;
    const int c = colour[x];
    if (end[c] - c > 1) cells[nc++] = c;
  }
  std::sort(cells, cells + nc);
  nc = static_cast<int>(std::unique(cells, cells + nc) - cells);
  S.add(2.0 * dirty_count);
  int nchanged = 0;
  std::uint32_t* h = S.hash.data();
  for (int t = 0; t < nc; ++t) {
    const int c = cells[t], e = end[c];
    for (int p = c; p < e; ++p) {
      const int x = order[p];
      std::uint32_t v = 0;
      for (int k = start_adj[x]; k < start_adj[x + 1]; ++k)
        v += symmetry_hash_term(static_cast<std::uint32_t>(other_colour[adj[k]]), static_cast<std::uint32_t>(edge[k]));
      h[x] = v;
      S.add(3.0 * (start_adj[x + 1] - start_adj[x]) + 6.0);
    }
    bool same = true;
    for (int p = c + 1; p < e && same; ++p) same = h[order[p]] == h[order[c]];
    if (same) continue;
    stable_by_hash(order + c, e - c, h, S.sort_key.data(), S.sort_old.data());
    S.add(8.0 * (e - c));
    int run = c;
    for (int p = c; p < e; ++p) {
      const int x = order[p];
      pos[x] = p;
      if (p > c && h[x] != h[order[p - 1]]) {
        end[run] = p;
        run = p;
      }
      if (colour[x] != run) {
        colour[x] = run;
        changed[nchanged++] = x;
      }
    }
    end[run] = e;
  }
  return nchanged;
}

// Refines both sides until stable, starting from the dirty elements already listed.
// Returns false when the work limit was reached.
bool refine(Search& S, Parts& P, int nr, int nc) {
  const Graph& g = *S.g;
  int* changed = S.changed.data();
  while (nr > 0 || nc > 0) {
    if (nr > 0) {
      const int k = split_side(S, g.m, P.rorder(), P.rpos(), P.rcol(), P.rend(), g.rstart.data(), g.rcol.data(),
                               g.redge.data(), P.ccol(), S.dirty_r.data(), S.list_r.data(), nr, changed);
      nr = 0;
      for (int t = 0; t < k; ++t) {
        const int r = changed[t];
        for (int q = g.rstart[r]; q < g.rstart[r + 1]; ++q) {
          const int j = g.rcol[q];
          if (!S.dirty_c[j]) S.dirty_c[j] = 1, S.list_c[nc++] = j;
        }
        S.add(4.0 + 3.0 * (g.rstart[r + 1] - g.rstart[r]));
      }
      if (S.over()) return false;
    }
    if (nc > 0) {
      const int k = split_side(S, g.n, P.corder(), P.cpos(), P.ccol(), P.cend(), g.cstart.data(), g.crow.data(),
                               g.cedge.data(), P.rcol(), S.dirty_c.data(), S.list_c.data(), nc, changed);
      nc = 0;
      for (int t = 0; t < k; ++t) {
        const int j = changed[t];
        for (int q = g.cstart[j]; q < g.cstart[j + 1]; ++q) {
          const int r = g.crow[q];
          if (!S.dirty_r[r]) S.dirty_r[r] = 1, S.list_r[nr++] = r;
        }
        S.add(4.0 + 3.0 * (g.cstart[j + 1] - g.cstart[j]));
      }
      if (S.over()) return false;
    }
  }
  return true;
}

// Gives column (side 0) or row (side 1) x a cell of its own at the end of its cell and
// refines from its neighbours.
bool individualize(Search& S, Parts& P, int side, int x) {
  const Graph& g = *S.g;
  int* order = side == 0 ? P.corder() : P.rorder();
  int* pos = side == 0 ? P.cpos() : P.rpos();
  int* colour = side == 0 ? P.ccol() : P.rcol();
  int* end = side == 0 ? P.cend() : P.rend();
  const int c = colour[x], e = end[c];
  if (e - c <= 1) return true;
  const int px = pos[x], last = e - 1, y = order[last];
  order[px] = y, pos[y] = px;
  order[last] = x, pos[x] = last;
  end[c] = last;
  end[last] = e;
  colour[x] = last;
  S.add(6.0);
  int nr = 0, nc = 0;
  if (side == 0) {
    for (int q = g.cstart[x]; q < g.cstart[x + 1]; ++q) {
      const int r = g.crow[q];
      if (!S.dirty_r[r]) S.dirty_r[r] = 1, S.list_r[nr++] = r;
    }
  } else {
    for (int q = g.rstart[x]; q < g.rstart[x + 1]; ++q) {
      const int j = g.rcol[q];
      if (!S.dirty_c[j]) S.dirty_c[j] = 1, S.list_c[nc++] = j;
    }
  }
  return refine(S, P, nr, nc);
}

// The two partitions have the same cells at the same positions.
bool same_shape(Search& S, const Parts& L, const Parts& R) {
  S.add(static_cast<double>(L.n + L.m));
  const int *lo = L.corder(), *ro = R.corder(), *lc = L.ccol(), *rc = R.ccol();
  for (int p = 0; p < L.n; ++p)
    if (lc[lo[p]] != rc[ro[p]]) return false;
  lo = L.rorder(), ro = R.rorder(), lc = L.rcol(), rc = R.rcol();
  for (int p = 0; p < L.m; ++p)
    if (lc[lo[p]] != rc[ro[p]]) return false;
  return true;
}

bool close(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

// The candidate (perm_c, perm_r over the listed moved elements) maps the model onto itself.
bool check_automorphism(Search& S, int nmc, int nmr) {
  const Graph& g = *S.g;
  const int* pc = S.perm_c.data();
  const int* pr = S.perm_r.data();
  for (int k = 0; k < nmc; ++k) {
    const int x = S.moved_c[k], y = pc[x];
    if (symmetry_compare_columns(g.type[x], g.cstart[x + 1] - g.cstart[x], g.type[y], g.cstart[y + 1] - g.cstart[y],
                                 g.obj[x], S.lb[x], S.ub[x], g.obj[y], S.lb[y], S.ub[y]) != 0)
      return false;
    S.add(17.0);
  }
  double* sc = S.scatter.data();
  for (int k = 0; k < nmr; ++k) {
    const int r = S.moved_r[k], t = pr[r];
    S.add(13.0);
    if (g.sense[r] != g.sense[t] || !close(g.rhs[r], g.rhs[t], kValueTol) ||
        g.rstart[r + 1] - g.rstart[r] != g.rstart[t + 1] - g.rstart[t])
      return false;
  }
  // Every row (moved or not) must map its entries onto its image's entries: a fixed row
  // with moved columns is checked too.
  for (int r = 0; r < g.m; ++r) {
    const int t = pr[r];
    bool touches = t != r;
    for (int q = g.rstart[r]; q < g.rstart[r + 1] && !touches; ++q) touches = pc[g.rcol[q]] != g.rcol[q];
    if (!touches) continue;
    for (int q = g.rstart[t]; q < g.rstart[t + 1]; ++q) sc[g.rcol[q]] = g.rval[q];
    bool ok = true;
    for (int q = g.rstart[r]; q < g.rstart[r + 1] && ok; ++q) ok = close(sc[pc[g.rcol[q]]], g.rval[q], kCoefTol);
    for (int q = g.rstart[t]; q < g.rstart[t + 1]; ++q) sc[g.rcol[q]] = 0.0;
    S.add(7.0 * (g.rstart[r + 1] - g.rstart[r]));
    if (!ok) return false;
  }
  return true;
}

// A level's two partition copies.
bool level_parts(Search& S, int depth, Parts* L, Parts* R) {
  const std::size_t ints = L->ints() + 1;
  while (S.levels <= depth) {
    if (static_cast<std::size_t>(2 * S.levels + 2) > S.level_blocks.size()) {
      const std::size_t cap = std::max<std::size_t>(16, 2 * S.level_blocks.size());
      const std::size_t old = S.level_blocks.size();
      if (old == 0 ? !S.level_blocks.alloc_zeroed(S.env, cap) : !S.level_blocks.resize(cap)) return false;
      for (std::size_t k = old; k < cap; ++k) S.level_blocks[k] = nullptr;
    }
    for (int t = 0; t < 2; ++t) {
      int*& b = S.level_blocks[static_cast<std::size_t>(2 * S.levels + t)];
      b = static_cast<int*>(malloc_alloc(S.env, sizeof(int) * ints));
      if (!b) return false;
    }
    ++S.levels;
  }
  L->block = S.level_blocks[static_cast<std::size_t>(2 * depth)];
  R->block = S.level_blocks[static_cast<std::size_t>(2 * depth + 1)];
  return true;
}

// Outcome of a descent.
enum class Leaf { Found, Failed, Stop, OutOfMemory };

// Members of the cell at p present on one side only: left-only ones into lo, right-only
// ones into ro (in order); returns their number per side.
int unmatched(Search& S, const int* lorder, const int* rorder, int p, int e, int* stamp, int* lo, int* ro) {
  const int st = ++S.stamp;
  for (int q = p; q < e; ++q) stamp[lorder[q]] = st;
  int k = 0;
  for (int q = p; q < e; ++q)
    if (stamp[rorder[q]] != st) ro[k++] = rorder[q];
  for (int q = p; q < e; ++q) stamp[rorder[q]] = -st;
  int l = 0;
  for (int q = p; q < e; ++q)
    if (stamp[lorder[q]] != -st) lo[l++] = lorder[q];
  S.add(4.0 * (e - p));
  return k;
}

// Descends from matching partitions L and R: a cell whose members are the same on both
// sides is settled (its members stay), one with a single member apart on each side maps
// the two onto each other, and the first cell with more apart is individualised (its
// first left-only element against each right-only one in turn). The first valid leaf
// leaves its permutation in perm_c/perm_r (moved lists filled).
Leaf descend(Search& S, const Parts& L, const Parts& R, int depth, int* nmc, int* nmr) {
  const Graph& g = *S.g;
  if (S.over()) return Leaf::Stop;
  int side = -1, cs = -1;
  int* lo = S.lo.data();
  int* ro = S.ro.data();
  for (int sd = 0; sd < 2 && side < 0; ++sd) {
    const int size = sd == 0 ? g.n : g.m;
    const int* end = sd == 0 ? L.cend() : L.rend();
    for (int p = 0; p < size && side < 0; p = end[p]) {
      if (end[p] - p <= 1) continue;
      const int k = unmatched(S, sd == 0 ? L.corder() : L.rorder(), sd == 0 ? R.corder() : R.rorder(), p, end[p],
                              sd == 0 ? S.stamp_c.data() : S.stamp_r.data(), lo, ro);
      if (k >= 2) side = sd, cs = p;
    }
  }
  if (side < 0) {
    // Leaf: singletons map position by position, a cell one apart maps its two apart.
    int a = 0, b = 0;
    for (int sd = 0; sd < 2; ++sd) {
      const int size = sd == 0 ? g.n : g.m;
      const int* end = sd == 0 ? L.cend() : L.rend();
      const int* lord = sd == 0 ? L.corder() : L.rorder();
      const int* rord = sd == 0 ? R.corder() : R.rorder();
      int* perm = sd == 0 ? S.perm_c.data() : S.perm_r.data();
      int* moved = sd == 0 ? S.moved_c.data() : S.moved_r.data();
      int& cnt = sd == 0 ? a : b;
      for (int p = 0; p < size; p = end[p]) {
        int x = lord[p], y = rord[p];
        if (end[p] - p > 1) {
          if (unmatched(S, lord, rord, p, end[p], sd == 0 ? S.stamp_c.data() : S.stamp_r.data(), lo, ro) == 0)
            continue;
          x = lo[0], y = ro[0];
        }
        if (x == y) continue;
        perm[x] = y;
        moved[cnt++] = x;
      }
    }
    S.add(2.0 * (g.n + g.m));
    const bool ok = check_automorphism(S, a, b);
    if (ok) {
      *nmc = a, *nmr = b;
      return Leaf::Found;
    }
    for (int k = 0; k < a; ++k) S.perm_c[S.moved_c[k]] = S.moved_c[k];
    for (int k = 0; k < b; ++k) S.perm_r[S.moved_r[k]] = S.moved_r[k];
    ++S.failed;
    if (S.failed > kFailedLeavesBeforeLimit && S.spent > S.fail_limit) return Leaf::Stop;
    return Leaf::Failed;
  }
  if (depth >= std::max(g.n, g.m)) {
    S.too_deep = true;
    return Leaf::Stop;
  }
  Parts L2{nullptr, g.n, g.m}, R2{nullptr, g.n, g.m};
  // Each level keeps two partition copies: a descent that would hold more than this
  // ends the search as incomplete rather than take the memory.
  if (static_cast<double>(depth + 1) * 2.0 * static_cast<double>(L2.ints()) * sizeof(int) > kMaxLevelBytes) {
    S.too_deep = true;
    return Leaf::Stop;
  }
  if (!level_parts(S, depth, &L2, &R2)) return Leaf::OutOfMemory;
  // The right-only alternatives of this level are kept with the level.
  const int k = unmatched(S, side == 0 ? L.corder() : L.rorder(), side == 0 ? R.corder() : R.rorder(), cs,
                          (side == 0 ? L.cend() : L.rend())[cs], side == 0 ? S.stamp_c.data() : S.stamp_r.data(), lo,
                          ro);
  const int x = lo[0];
  EnvBuffer<int> alts;
  if (!alts.alloc_zeroed(S.env, static_cast<std::size_t>(k) + 1)) return Leaf::OutOfMemory;
  for (int t = 0; t < k; ++t) alts[static_cast<std::size_t>(t)] = ro[t];
  parts_copy(&L2, L);
  if (!individualize(S, L2, side, x)) return Leaf::Stop;
  for (int t = 0; t < k; ++t) {
    const int y = alts[static_cast<std::size_t>(t)];
    parts_copy(&R2, R);
    S.add(static_cast<double>(g.n + g.m));
    if (!individualize(S, R2, side, y)) return Leaf::Stop;
    if (!same_shape(S, L2, R2)) continue;
    const Leaf r = descend(S, L2, R2, depth + 1, nmc, nmr);
    if (r != Leaf::Failed) return r;
    if (t + 1 < k) ++S.abandoned;
  }
  return Leaf::Failed;
}

// ---- Working graph ----

// Builds the graph from the model with marker rows for SOS and quadratic parts.
// 0, 10001, or -1 when the model would need marker rows but is scaled.
int build_graph(Search& S, Graph& g, const ModelData* d, const char* types) {
  SolverEnv* env = S.env;
  const int n = d->NumVars, m0 = d->NumConstrs;
  const bool special = d->NumSOS > 0 || d->NumQNZs > 0 || d->NumQConstrs > 0;
  if (special && (d->ColScale != nullptr || d->IsScaled == 1)) return -1;
  Triplets t{env, {}, {}, {}, 0};
  EnvBuffer<char> extra_sense;
  EnvBuffer<double> extra_rhs;
  int extra = 0;
  EnvBuffer<char> ty;
  if (!ty.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  for (int j = 0; j < n; ++j) ty[j] = types[j];
  int quad_from = m0;
  if (special) {
    double M = 1.0;
    for (int i = 0; i < m0; ++i) M = std::max(M, std::fabs(d->Rhs[i]));
    // Rows: SOS (1 or 2 per set), quadratic objective, quadratic constraints.
    std::size_t cap = 2u * static_cast<std::size_t>(d->NumSOS) + static_cast<std::size_t>(d->NumQNZs) + 1u +
                      static_cast<std::size_t>(d->NumQCNZs) + 2u * static_cast<std::size_t>(d->NumQConstrs) + 1u;
    if (!extra_sense.alloc_zeroed(env, cap) || !extra_rhs.alloc_zeroed(env, cap)) return 10001;
    auto new_row = [&](double r) {
      extra_sense[static_cast<std::size_t>(extra)] = '<';
      extra_rhs[static_cast<std::size_t>(extra)] = r;
      return m0 + extra++;
    };
    for (int k = 0; k < d->NumSOS; ++k) {
      const int b = d->SOSStart[k], e = d->SOSStart[k + 1];
      if (d->SOSType[k] == 1) {
        const int r = new_row(2 * M);
        for (int p = b; p < e; ++p)
          if (!t.push(r, d->SOSMember[p], 1.0)) return 10001;
      } else {
        const int r1 = new_row(3 * M), r2 = new_row(3 * M);
        for (int p = b; p < e; ++p) {
          if (!t.push(r1, d->SOSMember[p], p - b + 1.0)) return 10001;
          if (!t.push(r2, d->SOSMember[p], e - p + 0.0)) return 10001;
        }
      }
      for (int p = b; p < e; ++p)
        if (ty[d->SOSMember[p]] == 'C') ty[d->SOSMember[p]] = 'S';
      S.add(20.0 * (e - b));
    }
    quad_from = m0 + extra;
    double k = d->NumSOS > 0 ? 4 : 2;
    if (d->NumQNZs > 0) {
      int diag = -1;
      for (int q = 0; q < d->NumQNZs; ++q) {
        const int a = d->QRow[q], b = d->QCol[q];
        if (a == b) {
          if (diag < 0) diag = new_row((k + 1) * M);
          if (!t.push(diag, a, d->QVal[q])) return 10001;
        } else if (a < b) {
          const int r = new_row(k * M);
          if (!t.push(r, a, d->QVal[q]) || !t.push(r, b, d->QVal[q])) return 10001;
        }
      }
      k += 2;
      S.add(20.0 * d->NumQNZs);
    }
    for (int c = 0; c < d->NumQConstrs; ++c) {
      if (d->QCLinStart[c + 1] > d->QCLinStart[c]) {
        const int r = new_row(k * M);
        for (int q = d->QCLinStart[c]; q < d->QCLinStart[c + 1]; ++q)
          if (!t.push(r, d->QCLinInd[q], d->QCLinVal[q])) return 10001;
      }
      int diag = -1;
      for (int q = d->QCQuadStart[c]; q < d->QCQuadStart[c + 1]; ++q) {
        const int a = d->QCQuadRow[q], b = d->QCQuadCol[q];
        if (a == b) {
          if (diag < 0) diag = new_row((k + 1) * M);
          if (!t.push(diag, a, d->QCQuadVal[q])) return 10001;
        } else {
          const int r = new_row((k + 2) * M);
          if (!t.push(r, a, d->QCQuadVal[q]) || !t.push(r, b, d->QCQuadVal[q])) return 10001;
        }
      }
      k += 3;
      S.add(20.0 * (d->QCQuadStart[c + 1] - d->QCQuadStart[c]));
    }
  }
  const int m = m0 + extra;
  g.n = n, g.m = m, g.model_rows = m0, g.quad_from = quad_from;
  std::int64_t z = 0;
  for (int j = 0; j < n; ++j) z += d->ColLen[j];
  z += static_cast<std::int64_t>(t.count);
  const auto zs = static_cast<std::size_t>(z) + 1;
  if (!g.type.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !g.obj.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !g.lb.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !g.ub.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !g.cstart.alloc_zeroed(env, static_cast<std::size_t>(n) + 2) || !g.crow.alloc_zeroed(env, zs) ||
      !g.cedge.alloc_zeroed(env, zs) || !g.cval.alloc_zeroed(env, zs) ||
      !g.sense.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !g.rhs.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !g.rstart.alloc_zeroed(env, static_cast<std::size_t>(m) + 2) || !g.rcol.alloc_zeroed(env, zs) ||
      !g.redge.alloc_zeroed(env, zs) || !g.rval.alloc_zeroed(env, zs))
    return 10001;
  for (int j = 0; j < n; ++j) g.type[j] = ty[j], g.obj[j] = d->Obj[j];
  for (int i = 0; i < m0; ++i) g.sense[i] = d->Sense[i], g.rhs[i] = d->Rhs[i];
  for (int i = 0; i < extra; ++i) g.sense[m0 + i] = extra_sense[static_cast<std::size_t>(i)], g.rhs[m0 + i] = extra_rhs[static_cast<std::size_t>(i)];
  // Column lists: the model's entries, then the marker entries (duplicates summed).
  for (int j = 0; j < n; ++j) g.cstart[j + 1] = d->ColLen[j];
  for (std::size_t q = 0; q < t.count; ++q) g.cstart[t.col[q] + 1] += 1;
  for (int j = 0; j < n; ++j) g.cstart[j + 1] += g.cstart[j];
  EnvBuffer<int> fill;
  if (!fill.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  for (int j = 0; j < n; ++j) {
    int f = g.cstart[j];
    for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j]; ++k) {
      g.crow[f] = d->RowIndex[k];
      g.cval[f++] = d->ColValue[k];
    }
    fill[j] = f;
  }
  for (std::size_t q = 0; q < t.count; ++q) {
    const int j = t.col[q];
    // A column twice in one marker row: the values add up.
    bool merged = false;
    for (int f = g.cstart[j]; f < fill[j] && !merged; ++f)
      if (g.crow[f] == t.row[q]) g.cval[f] += t.val[q], merged = true;
    if (!merged) g.crow[fill[j]] = t.row[q], g.cval[fill[j]++] = t.val[q];
  }
  // Compact the merged holes away.
  int w = 0;
  for (int j = 0; j < n; ++j) {
    const int b = g.cstart[j];
    g.cstart[j] = w;
    for (int f = b; f < fill[j]; ++f) {
      if (g.cval[f] == 0.0) continue;
      g.crow[w] = g.crow[f];
      g.cval[w++] = g.cval[f];
    }
  }
  g.cstart[n] = w;
  S.add(20.0 * (m + n) + 10.0 * w);
  // Edge colours.
  if (int rc = symmetry_edge_colours(env, w, g.cval.data(), g.cedge.data(), &S.spent); rc != 0) return rc;
  // Row lists by transposition.
  for (int q = 0; q < w; ++q) g.rstart[g.crow[q] + 1] += 1;
  for (int i = 0; i < m; ++i) g.rstart[i + 1] += g.rstart[i];
  EnvBuffer<int> rf;
  if (!rf.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  for (int i = 0; i < m; ++i) rf[i] = g.rstart[i];
  for (int j = 0; j < n; ++j)
    for (int q = g.cstart[j]; q < g.cstart[j + 1]; ++q) {
      const int f = rf[g.crow[q]]++;
      g.rcol[f] = j;
      g.rval[f] = g.cval[q];
      g.redge[f] = g.cedge[q];
    }
  S.add(10.0 * w + 2.0 * m);
  return 0;
}

// The work build_graph charges for a model without special parts, charged again in the
// same amounts and order when a kept graph stands in for it.
void replay_build_work(Search& S, const Graph& g) {
  const int n = g.n, m = g.m, w = g.cstart[n];
  S.add(20.0 * (m + n) + 10.0 * w);
  charge(&S.spent, 3.0 * static_cast<double>(w));  // the edge colours
  S.add(10.0 * w + 2.0 * m);
}

bool has_special_parts(const ModelData* d) { return d->NumSOS > 0 || d->NumQNZs > 0 || d->NumQConstrs > 0; }

}  // namespace

// A graph kept with the data it was built from (for models without special parts):
// the columns' entries, the objective, the rows' senses and right-hand sides, the
// column types.
struct SymmetryGraphCache {
  Graph g;
  int n = 0, m = 0;
  EnvBuffer<int> col_len, row_index;
  EnvBuffer<double> col_value, obj, rhs;
  EnvBuffer<char> sense, types;
};

void symmetry_free_graph_cache(SolverEnv* env, SymmetryGraphCache** slot) {
  if (!slot || !*slot) return;
  (*slot)->~SymmetryGraphCache();
  malloc_free(env, *slot);
  *slot = nullptr;
}

namespace {

template <class T>
bool same_bits(const T* a, const T* b, std::size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}

// Whether c was built from d's data and types as they are now, bit for bit.
bool graph_cache_fits(const SymmetryGraphCache* c, const ModelData* d, const char* types) {
  const int n = d->NumVars, m = d->NumConstrs;
  if (!c || has_special_parts(d) || c->n != n || c->m != m) return false;
  const auto nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  if (!same_bits(c->types.data(), types, nn) || !same_bits(c->obj.data(), d->Obj, nn) ||
      !same_bits(c->rhs.data(), d->Rhs, mm) || !same_bits(c->sense.data(), d->Sense, mm))
    return false;
  std::size_t at = 0;
  for (int j = 0; j < n; ++j) {
    const int len = d->ColLen[j];
    if (len != c->col_len[j]) return false;
    const auto ll = static_cast<std::size_t>(len);
    if (!same_bits(c->row_index.data() + at, d->RowIndex + d->ColStart[j], ll) ||
        !same_bits(c->col_value.data() + at, d->ColValue + d->ColStart[j], ll))
      return false;
    at += ll;
  }
  return true;
}

// Keeps g (moved) with d's data and types in place of the state's kept graph; NULL when
// memory runs out (g then stays where it was).
SymmetryGraphCache* keep_graph(SolverEnv* env, SymmetryState* ss, Graph& g, const ModelData* d, const char* types) {
  const int n = d->NumVars, m = d->NumConstrs;
  const auto nn = static_cast<std::size_t>(n), mm = static_cast<std::size_t>(m);
  std::size_t nnz = 0;
  for (int j = 0; j < n; ++j) nnz += static_cast<std::size_t>(d->ColLen[j]);
  void* mem = malloc_calloc(env, 1, sizeof(SymmetryGraphCache));
  if (!mem) return nullptr;
  SymmetryGraphCache* c = new (mem) SymmetryGraphCache;
  if (!c->col_len.alloc_zeroed(env, nn + 1) || !c->row_index.alloc_zeroed(env, nnz + 1) ||
      !c->col_value.alloc_zeroed(env, nnz + 1) || !c->obj.alloc_zeroed(env, nn + 1) ||
      !c->rhs.alloc_zeroed(env, mm + 1) || !c->sense.alloc_zeroed(env, mm + 1) || !c->types.alloc_zeroed(env, nn + 1)) {
    symmetry_free_graph_cache(env, &c);
    return nullptr;
  }
  c->n = n, c->m = m;
  std::size_t at = 0;
  for (int j = 0; j < n; ++j) {
    const std::int64_t b = d->ColStart[j], len = d->ColLen[j];
    c->col_len[static_cast<std::size_t>(j)] = static_cast<int>(len);
    std::copy(d->RowIndex + b, d->RowIndex + b + len, c->row_index.data() + at);
    std::copy(d->ColValue + b, d->ColValue + b + len, c->col_value.data() + at);
    at += static_cast<std::size_t>(len);
  }
  std::copy(d->Obj, d->Obj + n, c->obj.data());
  std::copy(types, types + n, c->types.data());
  std::copy(d->Rhs, d->Rhs + m, c->rhs.data());
  std::copy(d->Sense, d->Sense + m, c->sense.data());
  c->g = std::move(g);
  symmetry_free_graph_cache(env, &ss->graph);
  ss->graph = c;
  return c;
}

}  // namespace

std::uint32_t symmetry_hash_term(std::uint32_t c, std::uint32_t e) {
  constexpr std::uint64_t A = 0x5851f42d4c957f2dull, C = 0x14057b7ef767814full;
  const std::uint64_t s = A * (A * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(e) + C) + C;
  std::uint32_t y = static_cast<std::uint32_t>(s >> 32);
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

int symmetry_compare_columns(char type_a, int len_a, char type_b, int len_b, double obj_a, double lb_a, double ub_a,
                             double obj_b, double lb_b, double ub_b) {
  const auto ta = static_cast<unsigned char>(type_a), tb = static_cast<unsigned char>(type_b);
  if (ta != tb) return ta < tb ? -1 : 1;
  if (len_a != len_b) return len_a < len_b ? -1 : 1;
  const double a[3] = {obj_a, lb_a, ub_a}, b[3] = {obj_b, lb_b, ub_b};
  for (int k = 0; k < 3; ++k) {
    if (a[k] == b[k] || std::fabs(a[k] - b[k]) <= kValueTol) continue;
    return a[k] < b[k] ? -1 : 1;
  }
  return 0;
}

int symmetry_edge_colours(SolverEnv* env, std::int64_t count, const double* values, int* colours, double* work) {
  EnvBuffer<int> idx;
  if (!idx.alloc_zeroed(env, static_cast<std::size_t>(count) + 1)) return 10001;
  for (std::int64_t k = 0; k < count; ++k) idx[static_cast<std::size_t>(k)] = static_cast<int>(k);
  std::stable_sort(idx.data(), idx.data() + count, [values](int a, int b) { return values[a] > values[b]; });
  int colour = 1;
  for (std::int64_t k = 0; k < count; ++k) {
    const int q = idx[static_cast<std::size_t>(k)];
    if (k > 0 && values[idx[static_cast<std::size_t>(k - 1)]] - values[q] > kValueTol) ++colour;
    colours[q] = colour;
  }
  charge(work, 3.0 * static_cast<double>(count));
  return 0;
}

namespace {

// Budget of a call with a negative symmetry mode (work units since entry).
double work_budget(const MipState* s, int m, int n, double z, int small, int all_binary, int e, int f, int gg) {
  const double T = s->summed_work;
  double base = 0, mult = 1;
  if (small) {
    base = 0.02 * T + 1e6;
  } else {
    base = std::max(0.2 * T + 1e6, 100.0 * (m + n) + 40.0 * z);
    mult = all_binary == 2 ? 10 : 1;
  }
  const double factor = std::min(10.0, mult * ((e + 2.0) / e) * ((f + 2.0) / f) * ((gg + 2.0) / gg));
  double limit = factor * base;
  if (s->model->Env->SubMipLevel == 0) limit += 1e8;
  if (s->cut.symmetry < -1) limit *= 10;
  return limit;
}

int count_cells(const int* end, int size) {
  int c = 0;
  for (int p = 0; p < size; p = end[p]) ++c;
  return c;
}

// The final kinds of the list: row-disjoint involutions become 3, continuous-only ones 4 or 5.
void final_kinds(const Graph& g, SymmetryGenerator* list, char* mark_row, double* work) {
  for (SymmetryGenerator* gen = list; gen; gen = gen->next) {
    bool integer = false;
    for (int k = 0; k < gen->col_pairs; ++k) {
      const char t1 = g.type[gen->col_src[k]], t2 = g.type[gen->col_img[k]];
      integer = integer || (t1 != 'C' && t1 != 'S') || (t2 != 'C' && t2 != 'S');
    }
    if (gen->kind == kSymmInvolution) {
      bool disjoint = true;
      // Rows of the first columns get mark 1, of the second mark 2; a row with both fails.
      for (int side = 0; side < 2 && disjoint; ++side)
        for (int k = 0; k < gen->col_pairs && disjoint; ++k) {
          const int j = side == 0 ? gen->col_src[k] : gen->col_img[k];
          for (int q = g.cstart[j]; q < g.cstart[j + 1] && disjoint; ++q) {
            const int r = g.crow[q];
            if (r >= g.quad_from) disjoint = false;
            if (side == 1 && mark_row[r] == 1) disjoint = false;
            if (side == 0) mark_row[r] = 1;
          }
          charge(work, 3.0 * (g.cstart[j + 1] - g.cstart[j]) + 6.0);
        }
      for (int k = 0; k < gen->col_pairs; ++k)
        for (int q = g.cstart[gen->col_src[k]]; q < g.cstart[gen->col_src[k] + 1]; ++q) mark_row[g.crow[q]] = 0;
      if (disjoint) gen->kind = kSymmDisjoint;
    }
    if (!integer) gen->kind = gen->kind == kSymmDisjoint ? kSymmContDisjoint : kSymmContOther;
  }
}

// Builds the structure of a fresh detection from list A and the orbit labels.
SymmetryStructure* build_structure(SolverEnv* env, const Graph& g, SymmetryGenerator* list, const int* labels,
                                   int binary_orbits, double* work) {
  const int n = g.n;
  int G = 0, Gi = 0, Gc = 0, entries = 0, cycle_cap = 0;
  for (SymmetryGenerator* gen = list; gen; gen = gen->next) {
    ++G;
    if (gen->kind <= kSymmDisjoint) ++Gi;
    if (gen->kind == kSymmCycles) ++Gc, entries += gen->col_pairs, cycle_cap += gen->col_pairs;
    else entries += 2 * gen->col_pairs;
  }
  SymmetryStructure* st = symmetry_new_structure(env, G, Gi, Gc, entries, cycle_cap, n);
  if (!st) return nullptr;
  st->binary_orbits = binary_orbits;
  EnvBuffer<int> img;
  EnvBuffer<char> seen;
  if (!img.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !seen.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
    symmetry_free_orbits(env, &st);
    return nullptr;
  }
  int gi = 0, e = 0, cyc = 0, ci = 0;
  EnvBuffer<char> counted;
  if (!counted.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) {
    symmetry_free_orbits(env, &st);
    return nullptr;
  }
  for (int pass = 0; pass < 3; ++pass) {
    for (SymmetryGenerator* gen = list; gen; gen = gen->next) {
      const int k = gen->kind;
      const int want = k == kSymmCycles ? 0 : (k == kSymmInvolution || k == kSymmDisjoint) ? 1 : 2;
      if (want != pass) continue;
      st->kind[gi] = k;
      st->gen_start[gi] = e;
      if (k == kSymmCycles) {
        st->cycle_first[ci++] = cyc;
        for (int p = 0; p < gen->col_pairs; ++p) img[gen->col_src[p]] = gen->col_img[p], seen[gen->col_src[p]] = 0;
        for (int p = 0; p < gen->col_pairs; ++p) {
          const int x = gen->col_src[p];
          if (seen[x]) continue;
          st->cycle_start[cyc++] = e;
          for (int y = x; !seen[y]; y = img[y]) seen[y] = 1, st->entries[e++] = y;
        }
      } else {
        for (int p = 0; p < gen->col_pairs; ++p) {
          st->entries[e++] = gen->col_src[p];
          st->entries[e++] = gen->col_img[p];
        }
        if (k >= kSymmDisjoint) {
          for (int p = 0; p < gen->col_pairs; ++p)
            for (int x : {gen->col_src[p], gen->col_img[p]})
              if (!counted[x]) counted[x] = 1, st->moved_by_kind[k - kSymmDisjoint] += 1;
        }
      }
      ++gi;
      charge(work, 2.0 * gen->col_pairs);
    }
    if (pass == 0) st->cycle_start[cyc] = e;
  }
  st->gen_start[G] = e;
  st->cycle_first[Gc] = cyc;
  st->cycle_count = cyc;
  // Orbit segments.
  for (int j = 0; j < n; ++j) st->order[j] = j;
  std::stable_sort(st->order, st->order + n, [labels](int a, int b) { return labels[a] < labels[b]; });
  for (int p = 0; p < n; ++p) {
    const int j = st->order[p];
    st->orbit_start[j] = p > 0 && labels[st->order[p - 1]] == labels[j] ? st->orbit_start[st->order[p - 1]] : p;
  }
  charge(work, 12.0 * n);
  return st;
}

// Orbits from labels: non-trivial ones and the columns in them.
void count_label_orbits(SolverEnv* env, const int* labels, int n, int* orbits, int* cols) {
  *orbits = *cols = 0;
  EnvBuffer<int> cnt;
  if (!cnt.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return;
  for (int j = 0; j < n; ++j)
    if (labels[j] >= 0 && labels[j] < n) cnt[labels[j]] += 1;
  for (int p = 0; p < n; ++p)
    if (cnt[p] >= 2) *orbits += 1, *cols += cnt[p];
}

// Global bounds made equal across each orbit (valid bounds: their images hold too).
void equalise_global_bounds(MipState* s, const SymmetryStructure* st, double* work) {
  GlobalDomain* dom = s->domain;
  if (!dom || propset_is_infeasible(dom->engine)) return;
  const int n = st->n;
  for (int p = 0; p < n;) {
    int q = p + 1;
    while (q < n && st->orbit_start[st->order[q]] == p) ++q;
    if (q - p >= 2) {
      double u = 1e100, l = -1e100;
      for (int t = p; t < q; ++t) {
        const int j = st->order[t];
        u = std::min(u, dom->ub[j]);
        l = std::max(l, dom->lb[j]);
      }
      if (u >= l - kBoundTol) {
        u = std::max(u, l);
        for (int t = p; t < q && !propset_is_infeasible(dom->engine); ++t) {
          const int j = st->order[t];
          if (dom->lb[j] <= u + 1e-8 && dom->ub[j] > u + 1e-8) propset_change_bound(dom->engine, j, '<', work, u);
          if (dom->ub[j] >= l - 1e-8 && dom->lb[j] < l - 1e-8) propset_change_bound(dom->engine, j, '>', work, l);
        }
      }
    }
    charge(work, 4.0 * (q - p));
    p = q;
  }
  if (!propset_is_infeasible(dom->engine)) propset_propagate(dom->engine, work);
  (void)boundset_propagate(s, work);
}

}  // namespace

namespace {

// The quick transposition step: a cell whose first column c0 meets each row cell at most
// once, whose columns have pairwise disjoint rows, and where every row r of another
// column c equals the row of c0 in r's row cell once c and c0 are exchanged. Each
// (c0, c) is then a symmetry (with the matching row exchange), stored as a one-pair
// generator; the cell becomes one orbit. 0 or 10001.
int quick_transpositions(Search& S, const Parts& L0, double gate, SymmetryGenerator** head, SymmetryGenerator** tail,
                         const int* cell_start, int* labels, const int* order, int* generators) {
  const Graph& g = *S.g;
  const int n = g.n, m = g.m;
  EnvBuffer<int> row_seen, cell_row, cell_seen, col_edge;
  if (!row_seen.alloc_zeroed(S.env, static_cast<std::size_t>(m) + 1) ||
      !cell_row.alloc_zeroed(S.env, static_cast<std::size_t>(m) + 1) ||
      !cell_seen.alloc_zeroed(S.env, static_cast<std::size_t>(m) + 1) ||
      !col_edge.alloc_zeroed(S.env, static_cast<std::size_t>(n) + 1))
    return 10001;
  int cell_token = 0, row_token = 0;
  const int* co = L0.corder();
  const int* rc = L0.rcol();
  for (int p = 0; p < n; p = L0.cend()[p]) {
    const int e = L0.cend()[p];
    if (e - p < 2) continue;
    S.add(5.0);
    const int c0 = co[p];
    ++cell_token;
    ++row_token;
    bool ok = true;
    for (int q = g.cstart[c0]; q < g.cstart[c0 + 1] && ok; ++q) {
      const int r = g.crow[q], cell = rc[r];
      ok = cell_seen[cell] != cell_token;
      cell_seen[cell] = cell_token;
      cell_row[cell] = r;
      row_seen[r] = row_token;
    }
    S.add(2.0 * (g.cstart[c0 + 1] - g.cstart[c0]));
    for (int t = p + 1; t < e && ok; ++t) {
      const int c = co[t];
      for (int q = g.cstart[c]; q < g.cstart[c + 1] && ok; ++q) {
        const int r = g.crow[q];
        ok = row_seen[r] != row_token && cell_seen[rc[r]] == cell_token;
        row_seen[r] = row_token;
        if (!ok) break;
        // r against c0's row r0 of the same cell, with c read as c0.
        const int r0 = cell_row[rc[r]];
        const int len = g.rstart[r + 1] - g.rstart[r];
        ok = len == g.rstart[r0 + 1] - g.rstart[r0];
        if (!ok) break;
        const int tok = ++S.stamp;
        for (int k = g.rstart[r0]; k < g.rstart[r0 + 1]; ++k) {
          S.stamp_c[g.rcol[k]] = tok;
          col_edge[g.rcol[k]] = g.redge[k];
        }
        for (int k = g.rstart[r]; k < g.rstart[r + 1] && ok; ++k) {
          const int y = g.rcol[k] == c ? c0 : g.rcol[k];
          ok = y != c0 || g.rcol[k] == c;
          ok = ok && S.stamp_c[y] == tok && col_edge[y] == g.redge[k];
        }
        S.add(6.0 * len);
      }
    }
    if (!ok) continue;
    for (int t = p + 1; t < e; ++t) {
      const int c = co[t];
      int moved[2] = {c0, c};
      S.perm_c[c0] = c, S.perm_c[c] = c0;
      const int rc2 = symmetry_add_permutation(S.env, n, gate, head, tail, 0, nullptr, nullptr, kSymmInvolution,
                                               S.perm_c.data(), 2, moved, S.perm_r.data(), 0, nullptr, cell_start,
                                               labels, order, &S.spent);
      S.perm_c[c0] = c0, S.perm_c[c] = c;
      if (rc2 != 0) return rc2;
      ++*generators;
    }
  }
  return 0;
}

}  // namespace

int symmetry_find_permutations(MipState* s, MipNode* node, const double* lb_in, const double* ub_in, int small_budget,
                               int continuous_only, SymmetryResult* out, int* labels_out, int fresh, double* work) {
  SymmetryResult res{kSymmIncomplete, 0, 0, 0};
  if (out) *out = res;
  SolverEnv* env = s->model->Env;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m0 = d->NumConstrs;
  if (n < kMinCols || m0 < kMinRows || static_cast<double>(d->NumNZs) > kMaxNonzeros) return 0;
  SymmetryState* ss = symmetry_state_of(s);
  if (!ss) return 10001;
  const SymmetryStructure* old = ss->structure;
  if (!fresh && (!old || old->n != n)) return 0;

  Search S{};
  S.s = s, S.env = env, S.work = work;
  const double start_work = work ? *work : 0.0;
  S.fail_limit = 0.05 * start_work + 1e10;
  // The graph: the one kept from a fresh detection while the model's data is the same
  // (node searches only read it), else built here; a fresh detection keeps what it built.
  Graph built;
  const Graph* gp = &built;
  if (graph_cache_fits(ss->graph, d, s->col_types)) {
    gp = &ss->graph->g;
    replay_build_work(S, *gp);
  } else {
    if (int rc = build_graph(S, built, d, s->col_types); rc != 0) return rc > 0 ? rc : 0;
    if (fresh && !has_special_parts(d))
      if (const SymmetryGraphCache* c = keep_graph(env, ss, built, d, s->col_types)) gp = &c->g;
  }
  const Graph& g = *gp;
  S.g = &g;
  const int m = g.m;
  const double z = g.cstart[n];
  if (z < 10) {
    res.status = kSymmRanToEnd;
    if (out) *out = res;
    return 0;
  }
  const int mode = s->cut.symmetry;
  if (mode == -1 && 1000.0 * m < n) {
    res.status = kSymmTooWide;
    if (out) *out = res;
    return 0;
  }
  // Bounds in use.
  const bool global = ss->breaks > 0 && s->domain;
  const double* glb = global ? tree_local_lower_bounds(s) : d->Lb;
  const double* gub = global ? tree_local_upper_bounds(s) : d->Ub;
  S.lb = lb_in ? lb_in : glb;
  S.ub = ub_in ? ub_in : gub;
  int all_binary = 2;
  for (int j = 0; j < n && all_binary; ++j)
    if (s->col_types[j] != 'B') all_binary = 0;
  const double E = 22.0 * (n + m) + 12.0 * n * log2p(n) + 8.0 * m * log2p(m) + 18.0 * z;
  auto set_budget = [&](int e, int f, int gg, double R) {
    if (mode >= 0) return;
    double lim = work_budget(s, m, n, z, small_budget, all_binary, e, f, gg) - R;
    if (lim == 0) lim = -1;
    S.limit = lim < 0 ? 0 : lim;
    if (lim < 0) S.limit_hit = true;
  };
  set_budget(1, 1, 1, E);

  // Scratch.
  const std::size_t big = static_cast<std::size_t>(std::max(n, m)) + 1;
  if (!S.hash.alloc_zeroed(env, big) || !S.dirty_c.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !S.dirty_r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !S.list_c.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !S.list_r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) || !S.cells.alloc_zeroed(env, big) ||
      !S.perm_c.alloc_zeroed(env, big) || !S.changed.alloc_zeroed(env, big) || !S.stamp_c.alloc_zeroed(env, big) ||
      !S.stamp_r.alloc_zeroed(env, big) || !S.lo.alloc_zeroed(env, big) || !S.ro.alloc_zeroed(env, big) || !S.perm_r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !S.moved_c.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !S.moved_r.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !S.scatter.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !S.sort_key.alloc_unset(env, big) ||
      !S.sort_old.alloc_unset(env, big))
    return 10001;
  Parts L0;
  if (!parts_alloc(env, &L0, n, m)) return 10001;
  struct Freer {
    SolverEnv* env;
    Parts* p;
    Search* S;
    ~Freer() {
      malloc_free(env, p->block);
      for (std::size_t k = 0; k < S->level_blocks.size(); ++k) malloc_free(env, S->level_blocks[k]);
    }
  } freer{env, &L0, &S};

  // Initial column colouring.
  EnvBuffer<char> alone;  // columns that form a cell of their own
  if (!alone.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return 10001;
  for (int j = 0; j < n; ++j) {
    if (continuous_only && s->col_types[j] != 'C') alone[j] = 1;
    if (scenarios_is_indicator_col(s->model, j)) alone[j] = 1;
  }
  int* co = L0.corder();
  for (int j = 0; j < n; ++j) co[j] = j;
  if (fresh) {
    auto cmp = [&](int a, int b) {
      if (alone[a] != alone[b]) return alone[a] < alone[b];
      const int c = symmetry_compare_columns(g.type[a], g.cstart[a + 1] - g.cstart[a], g.type[b],
                                             g.cstart[b + 1] - g.cstart[b], g.obj[a], S.lb[a], S.ub[a], g.obj[b],
                                             S.lb[b], S.ub[b]);
      return c < 0;
    };
    std::stable_sort(co, co + n, cmp);
    colour_runs(n, co, L0.cpos(), L0.ccol(), L0.cend(), [&](int a, int b) {
      return alone[a] || alone[b] || cmp(a, b) || cmp(b, a);
    });
  } else {
    const double* key = lb_in ? lb_in : ub_in ? ub_in : S.lb;
    const int* os = old->orbit_start;
    auto cmp = [&](int a, int b) {
      if (os[a] != os[b]) return os[a] < os[b];
      return key[a] < key[b] - kValueTol;
    };
    std::stable_sort(co, co + n, cmp);
    colour_runs(n, co, L0.cpos(), L0.ccol(), L0.cend(), [&](int a, int b) {
      return alone[a] || alone[b] || os[a] != os[b] || key[b] - key[a] > kValueTol;
    });
  }
  S.add(12.0 * n + 12.0 * n * log2p(n) + 11.0 * n);
  if (count_cells(L0.cend(), n) == n) {
    res.status = kSymmRanToEnd;
    if (out) *out = res;
    return 0;
  }
  // Initial row colouring: sense, length, right-hand side.
  int* ro = L0.rorder();
  for (int i = 0; i < m; ++i) ro[i] = i;
  auto rcmp = [&](int a, int b) {
    const auto sa = static_cast<unsigned char>(g.sense[a]), sb = static_cast<unsigned char>(g.sense[b]);
    if (sa != sb) return sa < sb;
    const int la = g.rstart[a + 1] - g.rstart[a], lb = g.rstart[b + 1] - g.rstart[b];
    if (la != lb) return la < lb;
    return g.rhs[a] < g.rhs[b] - kValueTol;
  };
  std::stable_sort(ro, ro + m, rcmp);
  colour_runs(m, ro, L0.rpos(), L0.rcol(), L0.rend(), [&](int a, int b) {
    return g.sense[a] != g.sense[b] || g.rstart[a + 1] - g.rstart[a] != g.rstart[b + 1] - g.rstart[b] ||
           std::fabs(g.rhs[a] - g.rhs[b]) > kValueTol;
  });
  S.add(8.0 * m + 8.0 * m * log2p(m));
  set_budget(count_cells(L0.cend(), n), count_cells(L0.rend(), m), 1, 18.0 * z);
  if (S.over()) {
    if (out) *out = res;
    return 0;
  }
  // Refinement from everything.
  for (int i = 0; i < m; ++i) S.dirty_r[i] = 1, S.list_r[i] = i;
  for (int j = 0; j < n; ++j) S.dirty_c[j] = 1, S.list_c[j] = j;
  const bool refined = refine(S, L0, m, n);
  set_budget(count_cells(L0.cend(), n), count_cells(L0.rend(), m), 1, 0);
  if (!refined || S.over()) {
    if (out) *out = res;
    return 0;
  }
  if (count_cells(L0.cend(), n) == n) {
    res.status = kSymmRanToEnd;
    if (out) *out = res;
    return 0;
  }
  // All binary columns in one cell keep the all-binary code.
  if (all_binary == 2) {
    for (int j = 0; j < n && all_binary; ++j)
      if (!scenarios_is_indicator_col(s->model, j) && L0.ccol()[j] != L0.ccol()[0]) all_binary = 0;
  }
  set_budget(count_cells(L0.cend(), n), count_cells(L0.rend(), m), 1, 0);
  // The search has no budget of its own under a non-negative mode: the solve limits
  // (and a stop the callback asks for) end it.
  if (boundstr_check_limits(s, node, work)) {
    res.status = kSymmRanToEnd;
    if (out) *out = res;
    return 0;
  }

  // Orbit labels: positions in the refined order; cells as they are now.
  EnvBuffer<int> labels, cell_start, lab_order;
  if (!labels.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) || !cell_start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !lab_order.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return 10001;
  for (int p = 0; p < n; ++p) {
    const int j = L0.corder()[p];
    labels[j] = p;
    cell_start[j] = L0.ccol()[j];
    lab_order[p] = j;
  }
  for (int j = 0; j < n; ++j) S.perm_c[j] = j;
  for (int i = 0; i < m; ++i) S.perm_r[i] = i;

  SymmetryGenerator *head = nullptr, *tail = nullptr, *kept_head = nullptr, *kept_tail = nullptr;
  struct ListFreer {
    SolverEnv* env;
    SymmetryGenerator** a;
    SymmetryGenerator** b;
    ~ListFreer() {
      symmetry_free_record_list(env, a);
      symmetry_free_record_list(env, b);
    }
  } list_freer{env, &head, &kept_head};
  const double gate = continuous_only ? 1.0 : ss->gate;
  int generators = 0;
  int status = kSymmRanToEnd;

  // Cells whose columns sit in rows of their own, each row a copy of one of the first
  // column's rows, are orbits of transpositions: no search needed.
  if (fresh) {
    if (int rc = quick_transpositions(S, L0, gate, &head, &tail, cell_start.data(), labels.data(), lab_order.data(),
                                      &generators);
        rc != 0)
      return rc;
  }

  // Permutations kept from the last fresh detection, checked against the model as it is.
  for (SymmetryGenerator* k = ss->kept; k && !S.over(); k = k->next) {
    S.add(8.0);
    int nmc = 0, nmr = 0;
    bool fits = true;
    for (int p = 0; p < k->col_pairs && fits; ++p) {
      const int x = k->col_src[p], y = k->col_img[p];
      fits = x >= 0 && x < n && y >= 0 && y < n && S.perm_c[x] == x;
      if (fits) S.perm_c[x] = y, S.moved_c[nmc++] = x;
    }
    for (int p = 0; p < k->row_pairs && fits; ++p) {
      const int x = k->row_src[p], y = k->row_img[p];
      fits = x >= 0 && x < m && y >= 0 && y < m && S.perm_r[x] == x;
      if (fits) S.perm_r[x] = y, S.moved_r[nmr++] = x;
    }
    if (fits && nmc > 0 && check_automorphism(S, nmc, nmr)) {
      if (int rc = symmetry_add_permutation(env, n, gate, &head, &tail, fresh, &kept_head, &kept_tail, -1,
                                            S.perm_c.data(), nmc, S.moved_c.data(), S.perm_r.data(), nmr,
                                            S.moved_r.data(), cell_start.data(), labels.data(), lab_order.data(),
                                            &S.spent);
          rc != 0)
        return rc;
      ++generators;
    }
    for (int t = 0; t < nmc; ++t) S.perm_c[S.moved_c[t]] = S.moved_c[t];
    for (int t = 0; t < nmr; ++t) S.perm_r[S.moved_r[t]] = S.moved_r[t];
  }

  // The search.
  Parts L1{nullptr, n, m}, R1{nullptr, n, m};
  {
    Parts tmpL{nullptr, n, m}, tmpR{nullptr, n, m};
    if (!level_parts(S, 0, &tmpL, &tmpR)) return 10001;
    L1 = tmpL, R1 = tmpR;
  }
  int cur = 0;
  bool stop = false;
  while (!stop) {
    // Base cell: the first cell from cur holding columns of different orbits.
    int cs = -1;
    for (int p = cur; p < n; p = L0.cend()[p]) {
      const int e = L0.cend()[p];
      for (int q = p + 1; q < e && cs < 0; ++q)
        if (labels[L0.corder()[q]] != labels[L0.corder()[p]]) cs = p;
      if (cs >= 0) break;
    }
    S.add(2.0 * (n - cur));
    if (cs < 0) break;
    const int e = L0.cend()[cs];
    const int b = L0.corder()[e - 1];
    parts_copy(&L1, L0);
    if (!individualize(S, L1, 0, b)) {
      stop = true;
      break;
    }
    for (int p = cs; p < e - 1 && !stop; ++p) {
      const int c = L0.corder()[p];
      if (labels[c] == labels[b]) continue;
      if (boundstr_check_limits(s, node, work)) {
        stop = true;
        break;
      }
      parts_copy(&R1, L0);
      if (!individualize(S, R1, 0, c)) {
        stop = true;
        break;
      }
      if (!same_shape(S, L1, R1)) continue;
      int nmc = 0, nmr = 0;
      const Leaf r = descend(S, L1, R1, 1, &nmc, &nmr);
      if (r == Leaf::OutOfMemory) return 10001;
      if (r == Leaf::Stop) {
        stop = true;
        break;
      }
      if (r == Leaf::Found) {
        if (int rc = symmetry_add_permutation(env, n, gate, &head, &tail, fresh, &kept_head, &kept_tail, -1,
                                              S.perm_c.data(), nmc, S.moved_c.data(), S.perm_r.data(), nmr,
                                              S.moved_r.data(), cell_start.data(), labels.data(), lab_order.data(),
                                              &S.spent);
            rc != 0)
          return rc;
        ++generators;
        for (int k = 0; k < nmc; ++k) S.perm_c[S.moved_c[k]] = S.moved_c[k];
        for (int k = 0; k < nmr; ++k) S.perm_r[S.moved_r[k]] = S.moved_r[k];
      }
      if (S.over()) stop = true;
    }
    if (stop) break;
    // b's orbit to the back of the cell; the rest (other orbits) becomes a cell of its own.
    int* ord = L0.corder();
    std::stable_partition(ord + cs, ord + e, [&](int x) { return labels[x] != labels[b]; });
    int k = cs;
    while (k < e && labels[ord[k]] != labels[b]) ++k;
    for (int p = cs; p < e; ++p) L0.cpos()[ord[p]] = p;
    if (k > cs) {
      L0.cend()[cs] = k;
      L0.cend()[k] = e;
      int nr = 0;
      for (int p = k; p < e; ++p) {
        const int x = ord[p];
        L0.ccol()[x] = k;
        for (int q = g.cstart[x]; q < g.cstart[x + 1]; ++q) {
          const int r = g.crow[q];
          if (!S.dirty_r[r]) S.dirty_r[r] = 1, S.list_r[nr++] = r;
        }
      }
      if (!refine(S, L0, nr, 0)) break;
      cur = cs;
    } else {
      cur = e;
    }
    S.add(8.0 * (e - cs));
  }
  if (S.limit_hit || S.too_deep) status = kSymmIncomplete;
  res.status = status;
  res.generators = generators;
  count_label_orbits(env, labels.data(), n, &res.orbits, &res.orbit_cols);
  if (fresh) ss->work += S.spent;

  if (!fresh || generators == 0) {
    if (labels_out && generators > 0)
      for (int j = 0; j < n; ++j) labels_out[j] = labels[j];
    if (out) *out = res;
    return 0;
  }
  // Fresh with generators: the structure.
  EnvBuffer<char> mark_row;
  if (!mark_row.alloc_zeroed(env, static_cast<std::size_t>(m) + 1)) return 10001;
  final_kinds(g, head, mark_row.data(), &S.spent);
  int binary_orbits = all_binary;
  if (binary_orbits == 2) {
    for (int j = 0; j < n; ++j)
      if (!scenarios_is_indicator_col(s->model, j) && labels[j] != labels[0]) binary_orbits = 1;
  }
  SymmetryStructure* st = build_structure(env, g, head, labels.data(), binary_orbits, &S.spent);
  if (!st) return 10001;
  st->stop_status = status == kSymmRanToEnd ? 0 : 1;
  st->abandoned = S.abandoned;
  st->work = S.spent;
  // Aggregation side: raising lower bounds pays on covering rows of -1 entries at a point
  // that sits high.
  st->side = 0;
  if (binary_orbits != 0 && node && node->result && node->result->solution) {
    int other_rhs = 0;
    for (int i = 0; i < m0; ++i) other_rhs += d->Rhs[i] != -1.0;
    double sum = 0;
    int cnt = 0;
    bool minus_one = true;
    for (int j = 0; j < n; ++j) {
      if (scenarios_is_indicator_col(s->model, j)) continue;
      sum += node->result->solution[j];
      ++cnt;
      for (std::int64_t k = d->ColStart[j]; k < d->ColStart[j] + d->ColLen[j] && minus_one; ++k)
        minus_one = d->ColValue[k] == -1.0;
    }
    if (other_rhs <= 1 && sum >= 0.25 * cnt && minus_one) st->side = 1;
  }
  symmetry_free_orbits(env, &ss->structure);
  ss->structure = st;
  symmetry_free_record_list(env, &ss->kept);
  ss->kept = kept_head;
  kept_head = nullptr;
  if (labels_out)
    for (int j = 0; j < n; ++j) labels_out[j] = labels[j];
  equalise_global_bounds(s, st, work);
  if (node && s->domain && boundset_is_infeasible(s->domain)) node_set_status(node, NodeStatus::Infeasible);
  if (out) *out = res;
  return 0;
}
