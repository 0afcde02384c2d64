// The product-term set (see productset.h).
//
// Build: conditional relations from three-term rows (y <= a x + b, or >=, when the binary
// z takes value v, loosened by a shift at the other value); the relations sorted by
// (z, y, x); each relation, read forward and inverted, opens a candidate product whose
// four slots (upper and lower bound of Y at z = 0 and at z = 1) are filled by partner
// relations on the same line and, failing them, by cliques, implied bounds, rows of two
// entries and Y's global bounds; a complete pair of slots with different slopes gives an
// entry. Implied bounds and cliques open candidates of their own. Then the canonical order, the differences
// of entries of one product, and the indexes by factor.
#include "mip/productset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "mip/boundset.h"
#include "mip/cliqueset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

constexpr int kRowFeasTol = param_row("FeasibilityTol");
constexpr double kCoefTol = 1e-10;
constexpr double kLineTol = 1e-10;
constexpr double kUseless = 1e-6;
constexpr double kMinN = 1e-6;
constexpr double kMaxN = 1e10;
constexpr double kInfinite = 1e30;
constexpr double kUnset = 1e101;
constexpr double kNoShift = 1e100;
constexpr int kEqualWindow = 999;
constexpr int kOppositeWindow = 1000;
constexpr int kMaxRelations = 999999999;

struct Relation {
  int z, v, y, x;
  char sense;  // '<' upper bound on y, '>' lower
  double a, b, d;
};

// One slot of a candidate: value of z (0, 1) and kind (0 upper, 1 lower).
struct Slot {
  bool filled = false;
  int rel = -1;  // the relation, -1 for a bound
  double shift = kNoShift;
};

struct Candidate {
  int z = -1, Y = -1, X = -1;
  double slope[2] = {kUnset, kUnset}, icpt[2] = {kUnset, kUnset};
  Slot slot[2][2];
};

bool line_agrees(const Candidate& c, int v, double a, double b) {
  return std::fabs(c.slope[v] - a) <= kLineTol && std::fabs(c.icpt[v] - b) <= kLineTol;
}

// Fills slot (v, kind) with the relation's line unless it is filled or the other slot of
// v holds another line.
bool fill(Candidate& c, int v, int kind, int rel, double a, double b, double shift) {
  if (c.slot[v][kind].filled) return false;
  if (c.slot[v][1 - kind].filled && !line_agrees(c, v, a, b)) return false;
  c.slot[v][kind] = Slot{true, rel, shift};
  c.slope[v] = a;
  c.icpt[v] = b;
  return true;
}

// The relation read forward (dir +1: Y = y, X = x) or inverted (dir -1: Y = x, X = y).
bool read(const Relation& r, int dir, int* Y, int* X, double* a, double* b, double* shift, int* kind) {
  if (dir > 0) {
    *Y = r.y, *X = r.x, *a = r.a, *b = r.b, *shift = r.d;
    *kind = r.sense == '<' ? 0 : 1;
    return true;
  }
  if (std::fabs(r.a) <= kCoefTol) return false;
  *Y = r.x, *X = r.y, *a = 1.0 / r.a, *b = -r.b / r.a, *shift = r.d / std::fabs(r.a);
  const int k = r.sense == '<' ? 0 : 1;
  *kind = r.a > 0 ? 1 - k : k;
  return true;
}

// A row of two entries seen from one of its columns.
struct TwoTerm {
  double cy;     // the column's coefficient
  int other;
  double co;     // the other column's coefficient
  double rhs;
  bool eq;       // an equation: the row bounds the column both ways
};

struct Builder {
  MipState* s = nullptr;
  SolverEnv* env = nullptr;
  ProductTermSet* set = nullptr;
  const double* lb = nullptr;
  const double* ub = nullptr;
  double* work = nullptr;
  EnvVector<Relation> rel;
  EnvVector<unsigned char> used;  // bit 1 upper, bit 2 lower
  // Rows with exactly two entries, per column in its '<' form c_Y Y + c_o X <= rhs.
  EnvVector<int> two_start;
  EnvVector<TwoTerm> two;
  explicit Builder(SolverEnv* e)
      : env(e), rel(EnvAllocator<Relation>(e)), used(EnvAllocator<unsigned char>(e)),
        two_start(EnvAllocator<int>(e)), two(EnvAllocator<TwoTerm>(e)) {}
};

// The relation y (sense) a x + b at z = v, loosened by d at the other value, unless its
// two-term row y - a x <= b (negated for '>') can never bind or holds at best at its
// minimum over the global bounds.
void add_relation(Builder& B, const Relation& r) {
  const double sg = r.sense == '<' ? 1.0 : -1.0;
  // sg (y - a x) <= sg b
  const double cy = sg, cx = -sg * r.a, rhs = sg * r.b;
  auto term_max = [&](double c, int j) { return c > 0 ? c * B.ub[j] : c * B.lb[j]; };
  auto term_min = [&](double c, int j) { return c > 0 ? c * B.lb[j] : c * B.ub[j]; };
  const double mx = term_max(cy, r.y) + term_max(cx, r.x), mn = term_min(cy, r.y) + term_min(cx, r.x);
  if (*B.work += 6; mx <= rhs + kUseless || mn >= rhs - kUseless) return;
  if (static_cast<int>(B.rel.size()) >= kMaxRelations) return;
  B.rel.push_back(r);
}

void relations_from_rows(Builder& B) {
  const ModelData* d = B.s->model->Data;
  const char* types = B.s->col_types;
  for (int i = 0; i < d->NumConstrs; ++i) {
    if (d->Sense[i] == '=' || d->RowEnd[i] - d->RowStart[i] != 3) continue;
    *B.work += 3;
    // The row in its stored '<' form ('>' rows are kept negated; turned here otherwise).
    const double sg = model_greater_unturned(d, d->Sense[i]) ? -1.0 : 1.0;
    int col[3];
    double val[3];
    for (int t = 0; t < 3; ++t) {
      col[t] = d->RowColIndex[d->RowStart[i] + t];
      val[t] = sg * d->RowValue[d->RowStart[i] + t];
    }
    const double h = sg * d->Rhs[i];
    for (int t = 0; t < 3; ++t) {
      if (types[col[t]] != 'B') continue;
      const double e = val[t];
      if (std::fabs(e) <= kCoefTol) continue;
      const int iu = t == 0 ? 1 : 0, iw = t == 2 ? 1 : 2;
      const double f = val[iu], g = val[iw];
      int dep = -1;
      char sense = 0;
      if (g > kCoefTol) dep = iw, sense = '<';
      else if (f > kCoefTol) dep = iu, sense = '<';
      else if (g < -kCoefTol) dep = iw, sense = '>';
      else if (f < -kCoefTol) dep = iu, sense = '>';
      if (dep < 0) continue;
      const int oth = dep == iu ? iw : iu;
      const double c = val[dep];
      Relation r{col[t], e > 0 ? 1 : 0, col[dep], col[oth], sense, -val[oth] / c, e > 0 ? (h - e) / c : h / c,
                 std::fabs(e / c)};
      add_relation(B, r);
    }
  }
}

// The rows with exactly two entries, indexed by column, each in its '<' form.
void two_term_rows(Builder& B) {
  const ModelData* d = B.s->model->Data;
  const int n = d->NumVars;
  B.two_start.assign(static_cast<std::size_t>(n) + 2, 0);
  const auto each = [&](auto put) {
    for (int i = 0; i < d->NumConstrs; ++i) {
      if (d->RowEnd[i] - d->RowStart[i] != 2) continue;
      const double sg = model_greater_unturned(d, d->Sense[i]) ? -1.0 : 1.0;
      const std::int64_t e = d->RowStart[i];
      const int c0 = d->RowColIndex[e], c1 = d->RowColIndex[e + 1];
      const double v0 = sg * d->RowValue[e], v1 = sg * d->RowValue[e + 1], h = sg * d->Rhs[i];
      if (std::fabs(v0) <= kCoefTol || std::fabs(v1) <= kCoefTol || c0 == c1) continue;
      const bool eq = d->Sense[i] == '=';
      put(c0, TwoTerm{v0, c1, v1, h, eq});
      put(c1, TwoTerm{v1, c0, v0, h, eq});
    }
  };
  each([&](int j, const TwoTerm&) { ++B.two_start[static_cast<std::size_t>(j) + 2]; });
  for (int j = 0; j < n; ++j) B.two_start[static_cast<std::size_t>(j) + 2] += B.two_start[static_cast<std::size_t>(j) + 1];
  B.two.resize(static_cast<std::size_t>(B.two_start[static_cast<std::size_t>(n) + 1]));
  each([&](int j, const TwoTerm& t) { B.two[static_cast<std::size_t>(B.two_start[static_cast<std::size_t>(j) + 1]++)] = t; });
  *B.work += 2.0 * d->NumConstrs;
}

bool rel_less(const Relation& a, const Relation& b) {
  if (a.z != b.z) return a.z < b.z;
  if (a.y != b.y) return a.y < b.y;
  return a.x < b.x;
}

// The first relation with (z, y, x), or the end.
std::size_t find_run(const Builder& B, int z, int y, int x) {
  Relation key{z, 0, y, x, '<', 0, 0, 0};
  auto it = std::lower_bound(B.rel.begin(), B.rel.end(), key, rel_less);
  *B.work += std::log2(static_cast<double>(B.rel.size()) + 1.0) + 1.0;
  return static_cast<std::size_t>(it - B.rel.begin());
}

double bound_of(const Builder& B, int j, int kind) { return kind == 0 ? B.ub[j] : B.lb[j]; }

// Whether a clique of the state holds both literals (a column j as j, its complement as ~j).
bool clique_holds(const Builder& B, int lit_a, int lit_b) {
  const int col = lit_a >= 0 ? lit_a : ~lit_a;
  for (const CliqueTable* t : {B.s->cliques, B.s->row_cliques}) {
    if (!t || col >= t->columns) continue;
    for (int slot = lit_a >= 0 ? t->pos_head[col] : t->neg_head[col]; slot >= 0; slot = t->slot_next[slot]) {
      const int c = t->slot_clique[slot];
      *B.work += 2.0 + (t->starts[c + 1] - t->starts[c]);
      for (int k = t->starts[c]; k < t->starts[c + 1]; ++k) {
        const int lit = t->slot_lit[k];
        if ((lit >= 0 ? lit : ~lit) == (lit_b >= 0 ? lit_b : ~lit_b) && (lit >= 0) == (lit_b >= 0)) return true;
      }
    }
  }
  return false;
}

// The tightest implied bounds of Y when the binary z takes value v (1e100 / -1e100 none).
void implied_bounds_of(const Builder& B, int z, int v, int Y, double* up, double* lo) {
  *up = 1e100;
  *lo = -1e100;
  const GlobalDomain* g = B.s->domain;
  if (!g || g->imp_count == 0 || !g->head_by_binary[v]) return;
  for (int k = g->head_by_binary[v][z]; k >= 0; k = g->imp[k].next_by_binary) {
    const ImpliedBoundEntry& e = g->imp[k];
    *B.work += 2;
    if (e.binary != z || e.col != Y) continue;
    if (e.sense == '<') *up = std::min(*up, e.bound);
    else *lo = std::max(*lo, e.bound);
  }
}

// Value v of the candidate has no slot: a clique (binary Y) or an implied bound of Y
// under z = v gives a line Y = constant; failing them, and while X is unset, a row of Y
// with one other column gives the line and X.
void complete_empty(Builder& B, Candidate& c, int v) {
  const int Y = c.Y, z = c.z;
  const int lit_z = v == 1 ? z : ~z;
  if (B.s->col_types[Y] == 'B') {
    if (clique_holds(B, lit_z, Y)) fill(c, v, 0, -1, 0.0, 0.0, 1.0);
    else if (clique_holds(B, lit_z, ~Y)) fill(c, v, 1, -1, 0.0, 1.0, 1.0);
  } else {
    double up = 0, lo = 0;
    implied_bounds_of(B, z, v, Y, &up, &lo);
    const bool has_up = up < B.ub[Y] - kUseless, has_lo = lo > B.lb[Y] + kUseless;
    if (has_up) fill(c, v, 0, -1, 0.0, up, B.ub[Y] - up);
    if (has_lo && (!has_up || std::fabs(up - lo) <= kLineTol)) fill(c, v, 1, -1, 0.0, lo, lo - B.lb[Y]);
  }
  if (c.slot[v][0].filled || c.slot[v][1].filled || c.X >= 0 || B.two_start.empty()) return;
  const int from = B.two_start[static_cast<std::size_t>(Y)], to = B.two_start[static_cast<std::size_t>(Y) + 1];
  for (int want : {0, 1}) {
    for (int k = from; k < to; ++k) {
      const TwoTerm& t = B.two[static_cast<std::size_t>(k)];
      *B.work += 2;
      if (t.other == z || (want == 0 ? !(t.cy > 0) : !(t.cy < 0))) continue;
      c.X = t.other;
      fill(c, v, want, -1, -t.co / t.cy, t.rhs / t.cy, kNoShift);
      return;
    }
  }
}

// Y's global bound closes a slot of value v when the other slot states the line Y = bound.
// Whether a row of Y and X (neither binary) states Y's bound of this kind on the line.
bool two_term_states(const Builder& B, const Candidate& c, int v, int kind) {
  if (c.X < 0 || B.two_start.empty() || B.s->col_types[c.Y] == 'B' || B.s->col_types[c.X] == 'B') return false;
  for (int k = B.two_start[static_cast<std::size_t>(c.Y)]; k < B.two_start[static_cast<std::size_t>(c.Y) + 1]; ++k) {
    const TwoTerm& t = B.two[static_cast<std::size_t>(k)];
    *B.work += 2;
    if (t.other != c.X) continue;
    const bool gives = t.eq || (kind == 0 ? t.cy > 0 : t.cy < 0);
    if (gives && std::fabs(-t.co / t.cy - c.slope[v]) <= kLineTol && std::fabs(t.rhs / t.cy - c.icpt[v]) <= kLineTol)
      return true;
  }
  return false;
}

void complete(Builder& B, Candidate& c, int v) {
  if (c.slot[v][0].filled && c.slot[v][1].filled) return;
  if (!c.slot[v][0].filled && !c.slot[v][1].filled) complete_empty(B, c, v);
  // The other slot of a value only from a source on the same line, valid at both values.
  for (int kind = 0; kind < 2; ++kind) {
    if (c.slot[v][kind].filled || !c.slot[v][1 - kind].filled) continue;
    const double bnd = bound_of(B, c.Y, kind);
    if (c.slope[v] == 0.0 && std::fabs(bnd) < kInfinite && std::fabs(bnd - c.icpt[v]) <= kLineTol)
      c.slot[v][kind] = Slot{true, -1, kNoShift};
    else if (c.slope[v] != 0.0 && two_term_states(B, c, v, kind))
      c.slot[v][kind] = Slot{true, -1, kNoShift};
  }
}

// The largest of line_a - line_b over X's bounds, less 1e-10; 2e100 when it is reached
// at an infinite bound.
double max_gap(const Builder& B, const Candidate& c, int va, int vb) {
  const double ds = c.slope[va] - c.slope[vb], di = c.icpt[va] - c.icpt[vb];
  double best = -1e300;
  for (double x : {B.lb[c.X], B.ub[c.X]}) {
    double v = 0;
    if (std::fabs(x) >= kInfinite) v = ds == 0 ? di : (ds * (x > 0 ? 1 : -1) > 0 ? 2e100 : -2e100);
    else v = ds * x + di;
    best = std::max(best, v);
  }
  return best >= 2e100 ? 2e100 : best - 1e-10;
}

int add_entry(Builder& B, Candidate& c) {
  complete(B, c, 1);
  complete(B, c, 0);
  // Global bounds last, for a value with no slot at all.
  for (int v : {1, 0}) {
    if (c.slot[v][0].filled || c.slot[v][1].filled) continue;
    const int kind = c.slot[1 - v][0].filled ? 0 : 1;
    const double bnd = bound_of(B, c.Y, kind);
    if (std::fabs(bnd) >= kInfinite) continue;
    c.slot[v][kind] = Slot{true, -1, kNoShift};
    c.slope[v] = 0.0;
    c.icpt[v] = bnd;
  }
  if (c.X < 0) return 0;
  bool upper = c.slot[0][0].filled && c.slot[1][0].filled, lower = c.slot[0][1].filled && c.slot[1][1].filled;
  if (!upper && !lower) return 0;
  const double L = c.slope[1], P = c.icpt[1], M = c.slope[0], O = c.icpt[0];
  const double N = L - M;
  if (!(std::fabs(N) > kMinN && std::fabs(N) < kMaxN)) return 0;
  const double R = max_gap(B, c, 0, 1), E = max_gap(B, c, 1, 0);
  if (c.slot[1][0].shift < R) c.slot[1][0].filled = false;
  if (c.slot[1][1].shift < E) c.slot[1][1].filled = false;
  if (c.slot[0][0].shift < E) c.slot[0][0].filled = false;
  if (c.slot[0][1].shift < R) c.slot[0][1].filled = false;
  upper = c.slot[0][0].filled && c.slot[1][0].filled;
  lower = c.slot[0][1].filled && c.slot[1][1].filled;
  char sense = 0;
  if (upper && lower) sense = '=';
  else if (upper) sense = N > 0 ? '>' : '<';
  else if (lower) sense = N > 0 ? '<' : '>';
  else return 0;
  const int p = std::min(c.X, c.z), q = std::max(c.X, c.z);
  const double cx = -M / N, cz = -(P - O) / N;
  if (int rc = productset_append(B.env, B.set, p, q, c.Y, sense, 1.0 / N, p == c.X ? cx : cz, p == c.X ? cz : cx,
                                 -O / N);
      rc != 0)
    return rc;
  *B.work += 10;
  for (int v = 0; v < 2; ++v) {
    if (upper && c.slot[v][0].rel >= 0) B.used[static_cast<std::size_t>(c.slot[v][0].rel)] |= 1;
    if (lower && c.slot[v][1].rel >= 0) B.used[static_cast<std::size_t>(c.slot[v][1].rel)] |= 2;
  }
  return 0;
}

int entries_from_relation(Builder& B, std::size_t r, int dir) {
  const unsigned char bit = dir > 0 ? 1 : 2;
  if (B.used[r] & bit) return 0;
  const Relation& R = B.rel[r];
  Candidate c;
  c.z = R.z;
  double a = 0, b = 0, shift = 0;
  int kind = 0;
  if (!read(R, dir, &c.Y, &c.X, &a, &b, &shift, &kind)) return 0;
  fill(c, R.v, kind, static_cast<int>(r), a, b, shift);
  auto all = [&]() { return c.slot[0][0].filled && c.slot[0][1].filled && c.slot[1][0].filled && c.slot[1][1].filled; };
  for (int pdir : {1, -1}) {
    if (all()) break;
    const int y = pdir > 0 ? c.Y : c.X, x = pdir > 0 ? c.X : c.Y;
    for (std::size_t k = find_run(B, c.z, y, x); k < B.rel.size() && !all(); ++k) {
      const Relation& Q = B.rel[k];
      if (Q.z != c.z || Q.y != y || Q.x != x) break;
      *B.work += 4;
      int qY = 0, qX = 0, qk = 0;
      double qa = 0, qb = 0, qs = 0;
      if (!read(Q, pdir, &qY, &qX, &qa, &qb, &qs, &qk)) continue;
      if (B.used[k] & (qk == 0 ? 1 : 2)) continue;
      fill(c, Q.v, qk, static_cast<int>(k), qa, qb, qs);
    }
  }
  return add_entry(B, c);
}

// A candidate opened by "z = v forces Y (sense) bound" with X unset; the completion
// may find X through a row of Y with one other column.
int entry_from_implication(Builder& B, int z, int v, int Y, char sense, double bound) {
  const int n = B.s->model->Data->NumVars;
  if (z < 0 || Y < 0 || z >= n || Y >= n || z == Y) return 0;
  Candidate c;
  c.z = z;
  c.Y = Y;
  const int kind = sense == '<' ? 0 : 1;
  fill(c, v, kind, -1, 0.0, bound, kind == 0 ? B.ub[Y] - bound : bound - B.lb[Y]);
  return add_entry(B, c);
}

int entries_from_implied_bounds(Builder& B, double limit) {
  const GlobalDomain* g = B.s->domain;
  for (int k = 0; g && k < g->imp_count && *B.work < limit; ++k) {
    const ImpliedBoundEntry& e = g->imp[k];
    if (e.binary < 0) continue;
    if (int rc = entry_from_implication(B, e.binary, e.side, e.col, e.sense, e.bound); rc != 0) return rc;
  }
  return 0;
}

// Cliques seen as implications: a literal of g true makes every other member's literal
// false, and each such member's literal true makes g's false.
int entries_from_cliques(Builder& B, double limit) {
  const int n = B.s->model->Data->NumVars;
  constexpr int kMaxUses = 5;
  constexpr int kMaxMembers = 100;
  EnvVector<int> stamp(static_cast<std::size_t>(n) + 1, -1, EnvAllocator<int>(B.env));
  EnvVector<int> members(EnvAllocator<int>(B.env));
  for (const CliqueTable* t : {B.s->cliques, B.s->row_cliques}) {
    if (!t || t->count == 0) continue;
    EnvVector<int> uses(static_cast<std::size_t>(t->count) + 1, 0, EnvAllocator<int>(B.env));
    int mark = 0;
    for (int gcol = 0; gcol + 1 < n && gcol < t->columns && *B.work < limit; ++gcol) {
      if (B.s->col_types[gcol] != 'B') continue;
      for (const int glit : {gcol, ~gcol}) {
        ++mark;
        members.clear();
        for (int slot = glit >= 0 ? t->pos_head[gcol] : t->neg_head[gcol]; slot >= 0; slot = t->slot_next[slot]) {
          const int c = t->slot_clique[slot];
          if (t->starts[c + 1] - t->starts[c] > kMaxMembers || uses[static_cast<std::size_t>(c)] >= kMaxUses) continue;
          ++uses[static_cast<std::size_t>(c)];
          for (int q = t->starts[c]; q < t->starts[c + 1]; ++q) {
            const int lit = t->slot_lit[q];
            const int m = lit >= 0 ? lit : ~lit;
            if (m <= gcol || m >= n || stamp[static_cast<std::size_t>(m)] == mark) continue;
            stamp[static_cast<std::size_t>(m)] = mark;
            members.push_back(lit);
          }
          *B.work += 2.0 + (t->starts[c + 1] - t->starts[c]);
        }
        const int gv = glit >= 0 ? 1 : 0;
        for (const int lit : members) {
          const int m = lit >= 0 ? lit : ~lit;
          const int mv = lit >= 0 ? 1 : 0;
          // g's literal true: m's literal false, so m = 1 - mv; and the converse.
          if (int rc = entry_from_implication(B, gcol, gv, m, mv == 1 ? '<' : '>', 1.0 - mv); rc != 0) return rc;
          if (int rc = entry_from_implication(B, m, mv, gcol, gv == 1 ? '<' : '>', 1.0 - gv); rc != 0) return rc;
        }
      }
    }
  }
  return 0;
}

int grow(SolverEnv* env, ProductTermSet* set, int cap) {
  auto g = [&](auto*& p) {
    using T = std::remove_reference_t<decltype(*p)>;
    auto* q = static_cast<T*>(malloc_realloc(env, p, sizeof(T) * static_cast<std::size_t>(cap)));
    if (!q) return false;
    p = q;
    return true;
  };
  if (!g(set->p) || !g(set->q) || !g(set->r) || !g(set->sense) || !g(set->c3) || !g(set->c1) || !g(set->c2) ||
      !g(set->c0))
    return 10001;
  set->cap = cap;
  return 0;
}

int sense_rank(char s) { return s == '=' ? 0 : s == '<' ? 1 : 2; }

// Entry b's side minus entry a's side (same product) into cols/coefs/constant.
int side_difference(const ProductTermSet* set, int b, int a, int* cols, double* coefs, double* constant) {
  int len = 0;
  auto put = [&](int j, double v) {
    for (int t = 0; t < len; ++t)
      if (cols[t] == j) {
        coefs[t] += v;
        return;
      }
    cols[len] = j;
    coefs[len++] = v;
  };
  put(set->r[b], set->c3[b]);
  put(set->p[b], set->c1[b]);
  put(set->q[b], set->c2[b]);
  put(set->r[a], -set->c3[a]);
  put(set->p[a], -set->c1[a]);
  put(set->q[a], -set->c2[a]);
  *constant = set->c0[b] - set->c0[a];
  return len;
}

}  // namespace

int productset_difference_test(int len, const int* cols, const double* coefs, double constant, char sense,
                               const double* lb, const double* ub, double tol, int* redundant) {
  double mn = constant, mx = constant;
  for (int t = 0; t < len; ++t) {
    const double a = coefs[t];
    const int j = cols[t];
    if (std::fabs(a) <= 1e-13) continue;
    if (ub[j] - lb[j] <= 1e-13) {
      const double mid = 0.5 * (lb[j] + ub[j]);
      mn += a * mid, mx += a * mid;
      continue;
    }
    const double lo = a > 0 ? lb[j] : ub[j], hi = a > 0 ? ub[j] : lb[j];
    mn = std::fabs(lo) >= kInfinite ? -1e300 : mn + a * lo;
    mx = std::fabs(hi) >= kInfinite ? 1e300 : mx + a * hi;
    if (mn <= -1e300) mn = -1e300;
    if (mx >= 1e300) mx = 1e300;
  }
  const bool le = sense == '<' || sense == '=', ge = sense == '>' || sense == '=';
  *redundant = (!le || mx <= tol) && (!ge || mn >= -tol) ? 1 : 0;
  return (le && mn > tol) || (ge && mx < -tol) ? 1 : 0;
}

int productset_create(SolverEnv* env, int ncols, ProductTermSet** out) {
  *out = static_cast<ProductTermSet*>(malloc_calloc(env, 1, sizeof(ProductTermSet)));
  if (!*out) return 10001;
  (*out)->ncols = ncols;
  if (grow(env, *out, 128) != 0) {
    productset_free(env, out);
    return 10001;
  }
  return 0;
}

int productset_append(SolverEnv* env, ProductTermSet* set, int p, int q, int r, char sense, double c3, double c1,
                      double c2, double c0) {
  if (set->count + 1 > set->cap)
    if (int rc = grow(env, set, 2 * set->cap); rc != 0) return rc;
  const int k = set->count++;
  set->p[k] = p, set->q[k] = q, set->r[k] = r, set->sense[k] = sense;
  set->c3[k] = c3, set->c1[k] = c1, set->c2[k] = c2, set->c0[k] = c0;
  return 0;
}

int productset_finish(SolverEnv* env, ProductTermSet* set, const double* lb, const double* ub, double feastol,
                      int* infeasible, double* work) {
  *infeasible = 0;
  const int n = set->count;
  try {
    // Canonical order, duplicates of (p, q, sense, r) after the first dropped.
    EnvVector<int> ord(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env));
    for (int k = 0; k < n; ++k) ord[static_cast<std::size_t>(k)] = k;
    std::stable_sort(ord.begin(), ord.end(), [&](int a, int b) {
      if (set->p[a] != set->p[b]) return set->p[a] < set->p[b];
      if (set->q[a] != set->q[b]) return set->q[a] < set->q[b];
      if (set->sense[a] != set->sense[b]) return sense_rank(set->sense[a]) < sense_rank(set->sense[b]);
      return set->r[a] < set->r[b];
    });
    if (work) *work += 2.0 * n * std::log2(n + 1.0);
    EnvVector<char> removed(static_cast<std::size_t>(n), 0, EnvAllocator<char>(env));
    for (int t = 1; t < n; ++t) {
      const int a = ord[static_cast<std::size_t>(t - 1)], b = ord[static_cast<std::size_t>(t)];
      if (set->p[a] == set->p[b] && set->q[a] == set->q[b] && set->sense[a] == set->sense[b] && set->r[a] == set->r[b])
        removed[static_cast<std::size_t>(b)] = 1;
    }
    // Differences within each product.
    int cols[6];
    double coefs[6];
    for (int g0 = 0; g0 < n;) {
      int g1 = g0;
      const int f = ord[static_cast<std::size_t>(g0)];
      while (g1 < n && set->p[ord[static_cast<std::size_t>(g1)]] == set->p[f] &&
             set->q[ord[static_cast<std::size_t>(g1)]] == set->q[f])
        ++g1;
      for (int u = g0; u < g1; ++u) {
        const int a = ord[static_cast<std::size_t>(u)];
        if (removed[static_cast<std::size_t>(a)]) continue;
        if (set->sense[a] == '=') {
          // Later entries an equation implies go.
          for (int w = u + 1; w < g1 && w <= u + kEqualWindow; ++w) {
            const int b = ord[static_cast<std::size_t>(w)];
            if (removed[static_cast<std::size_t>(b)]) continue;
            // a's side (sense of b) b's side: a - b (sense) 0.
            double c0 = 0;
            const int len = side_difference(set, a, b, cols, coefs, &c0);
            int red = 0;
            if (productset_difference_test(len, cols, coefs, c0, set->sense[b], lb, ub, feastol, &red)) {
              *infeasible = 1;
              return 0;
            }
            if (red) removed[static_cast<std::size_t>(b)] = 1;
            if (work) *work += 12;
          }
        } else if (set->sense[a] == '<') {
          int seen = 0;
          for (int w = u + 1; w < g1 && seen < kOppositeWindow; ++w) {
            const int b = ord[static_cast<std::size_t>(w)];
            if (removed[static_cast<std::size_t>(b)] || set->sense[b] != '>') continue;
            ++seen;
            if (work) *work += 12;
            if (set->r[a] == set->r[b] && std::fabs(set->c3[a] - set->c3[b]) <= kLineTol &&
                std::fabs(set->c1[a] - set->c1[b]) <= kLineTol && std::fabs(set->c2[a] - set->c2[b]) <= kLineTol &&
                std::fabs(set->c0[a] - set->c0[b]) <= kLineTol) {
              set->sense[a] = '=';
              removed[static_cast<std::size_t>(b)] = 1;
              break;
            }
            // The lower side may not exceed the upper one: b - a <= 0.
            double c0 = 0;
            const int len = side_difference(set, b, a, cols, coefs, &c0);
            int red = 0;
            if (productset_difference_test(len, cols, coefs, c0, '<', lb, ub, feastol, &red)) {
              *infeasible = 1;
              return 0;
            }
          }
        }
      }
      g0 = g1;
    }
    // Compact in canonical order (an '=' made from a '<' keeps its place before the next
    // product) and index.
    EnvVector<int> keep{EnvAllocator<int>(env)};
    for (int k : ord)
      if (!removed[static_cast<std::size_t>(k)]) keep.push_back(k);
    std::stable_sort(keep.begin(), keep.end(), [&](int a, int b) {
      if (set->p[a] != set->p[b]) return set->p[a] < set->p[b];
      if (set->q[a] != set->q[b]) return set->q[a] < set->q[b];
      if (set->sense[a] != set->sense[b]) return sense_rank(set->sense[a]) < sense_rank(set->sense[b]);
      return set->r[a] < set->r[b];
    });
    const int m = static_cast<int>(keep.size());
    const EnvAllocator<int> ai(env);
    const EnvAllocator<double> ad(env);
    EnvVector<int> ip(ai), iq(ai), ir(ai);
    EnvVector<char> is{EnvAllocator<char>(env)};
    EnvVector<double> d3(ad), d1(ad), d2(ad), d0(ad);
    for (int k : keep) {
      ip.push_back(set->p[k]), iq.push_back(set->q[k]), ir.push_back(set->r[k]), is.push_back(set->sense[k]);
      d3.push_back(set->c3[k]), d1.push_back(set->c1[k]), d2.push_back(set->c2[k]), d0.push_back(set->c0[k]);
    }
    std::copy(ip.begin(), ip.end(), set->p);
    std::copy(iq.begin(), iq.end(), set->q);
    std::copy(ir.begin(), ir.end(), set->r);
    std::copy(is.begin(), is.end(), set->sense);
    std::copy(d3.begin(), d3.end(), set->c3);
    std::copy(d1.begin(), d1.end(), set->c1);
    std::copy(d2.begin(), d2.end(), set->c2);
    std::copy(d0.begin(), d0.end(), set->c0);
    set->count = m;
    const std::size_t nc = static_cast<std::size_t>(set->ncols);
    malloc_free(env, set->first_start);
    malloc_free(env, set->second_head);
    malloc_free(env, set->second_next);
    set->first_start = static_cast<int*>(malloc_calloc(env, nc + 1, sizeof(int)));
    set->second_head = static_cast<int*>(malloc_calloc(env, nc + 1, sizeof(int)));
    set->second_next = static_cast<int*>(malloc_calloc(env, static_cast<std::size_t>(m) + 1, sizeof(int)));
    if (!set->first_start || !set->second_head || !set->second_next) return 10001;
    for (int k = 0; k < m; ++k) ++set->first_start[set->p[k] + 1];
    for (std::size_t j = 0; j < nc; ++j) set->first_start[j + 1] += set->first_start[j];
    std::fill(set->second_head, set->second_head + nc, -1);
    for (int k = 0; k < m; ++k) {
      set->second_next[k] = set->second_head[set->q[k]];
      set->second_head[set->q[k]] = k;
    }
    if (work) *work += 4.0 * m + static_cast<double>(nc);
    return 0;
  } catch (const std::bad_alloc&) {
    return 10001;
  }
}

int productset_build(ProductTermSet** slot, MipState* s, double* work) {
  *slot = nullptr;
  MipState* root = s->root ? s->root : s;
  if (root->status != kMipInProgress || !s->domain || !s->col_types) return 0;
  SolverModel* model = s->model;
  const ModelData* d = model->Data;
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  SolverEnv* env = model->Env;
  double scratch = 0;
  if (!work) work = &scratch;
  if (!d->RowStart)
    if (int rc = misc_build_row_matrix(model); rc != 0) return rc;
  ProductTermSet* set = nullptr;
  try {
    Builder B(env);
    B.s = s;
    B.lb = s->domain->lb;
    B.ub = s->domain->ub;
    B.work = work;
    relations_from_rows(B);
    const bool implications = (s->domain->imp_count > 0) || (s->cliques && s->cliques->count > 0) ||
                              (s->row_cliques && s->row_cliques->count > 0);
    if (B.rel.empty() && !implications) return 0;
    std::stable_sort(B.rel.begin(), B.rel.end(), rel_less);
    B.used.assign(B.rel.size(), 0);
    two_term_rows(B);
    if (int rc = productset_create(env, d->NumVars, &set); rc != 0) return rc;
    B.set = set;
    const double limit = *work + 0.1 * tree_root_state(s)->summed_work + 1e9;
    int rc = 0;
    for (std::size_t r = 0; r < B.rel.size() && *work < limit && rc == 0; ++r)
      for (int dir : {1, -1})
        if (rc == 0) rc = entries_from_relation(B, r, dir);
    // A step that ran out of work skips the ones after it.
    if (rc == 0 && *work < limit) rc = entries_from_implied_bounds(B, limit);
    if (rc == 0 && *work < limit) rc = entries_from_cliques(B, limit);
    if (rc != 0) {
      productset_free(env, &set);
      return rc;
    }
    int infeasible = 0;
    if (int rc = productset_finish(env, set, B.lb, B.ub, param_dbl<kRowFeasTol>(env), &infeasible, work); rc != 0) {
      productset_free(env, &set);
      return rc;
    }
    if (infeasible) {
      root->status = kMipInfeasible;
      productset_free(env, &set);
      return 0;
    }
    if (set->count == 0 || root->status != kMipInProgress) {
      productset_free(env, &set);
      return 0;
    }
    *slot = set;
    return 0;
  } catch (const std::bad_alloc&) {
    productset_free(env, &set);
    return 10001;
  }
}

void productset_free(SolverEnv* env, ProductTermSet** slot) {
  if (!slot || !*slot) return;
  ProductTermSet* s = *slot;
  for (void* p : {static_cast<void*>(s->p), static_cast<void*>(s->q), static_cast<void*>(s->r),
                  static_cast<void*>(s->sense), static_cast<void*>(s->c3), static_cast<void*>(s->c1),
                  static_cast<void*>(s->c2), static_cast<void*>(s->c0), static_cast<void*>(s->first_start),
                  static_cast<void*>(s->second_head), static_cast<void*>(s->second_next)})
    malloc_free(env, p);
  malloc_free(env, s);
  *slot = nullptr;
}

int productset_count(const ProductTermSet* set) { return set ? set->count : 0; }

void productset_get_entry(const ProductTermSet* set, int k, int* p, int* q, int* r, char* sense, double* c3,
                          double* c1, double* c2, double* c0) {
  if (p) *p = set->p[k];
  if (q) *q = set->q[k];
  if (r) *r = set->r[k];
  if (sense) *sense = set->sense[k];
  if (c3) *c3 = set->c3[k];
  if (c1) *c1 = set->c1[k];
  if (c2) *c2 = set->c2[k];
  if (c0) *c0 = set->c0[k];
}

void productset_first_factor_range(const ProductTermSet* set, int column, int* start, int* end) {
  if (!set || !set->first_start || column < 0 || column >= set->ncols) {
    *start = *end = 0;
    return;
  }
  *start = set->first_start[column];
  *end = set->first_start[column + 1];
}

int productset_second_factor_head(const ProductTermSet* set, int column) {
  if (!set || !set->second_head || column < 0 || column >= set->ncols) return -1;
  return set->second_head[column];
}

int productset_second_factor_next(const ProductTermSet* set, int k) { return set->second_next[k]; }

double productset_entry_value(const ProductTermSet* set, int k, const double* x) {
  return set->c3[k] * x[set->r[k]] + set->c1[k] * x[set->p[k]] + set->c2[k] * x[set->q[k]] + set->c0[k];
}
