// BQP cuts with the PSD hand-off (see bqpcuts.h).
//
// One call: the product graph (vertices are columns in decreasing order of their
// fractionality, an edge per defined product, stored at its lower vertex), the PSD cuts
// of single violated products, the triangle search over edges and clique pairs, and one
// selection over the cuts of both families at the end.
#include "cuts/bqpcuts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "cuts/psdcuts.h"
#include "mip/cliqueset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/productset.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/meter.h"
#include "runtime/misc_limits.h"
#include "runtime/param.h"

namespace {

// Row of the parameter table, resolved as a constant because param_dbl takes it as a template
// argument when the final selection is called.
constexpr int kRowCutDenseFac = param_row("QUOR_PAR_CUTDENSEFAC");
// Columns wider than this are not scaled (key -1, no bilinear edge).
constexpr double kMaxRange = 1e4;
// Bilinear edges need both ranges above this, since the scaled product value divides by the
// product of the two ranges and would blow up on a nearly fixed column.
constexpr double kMinRange = 1e-6;
// A product relation violated by more than this at the scaled point.
constexpr double kPairViolation = 1e-6;
// Candidates whose relation is satisfied by more than this are no edges.
constexpr double kEdgeSlack = -0.1;
// An '=' definition counts this much more than another of the same pair.
constexpr double kEqualBonus = 0.001;
// Cuts (and conflicting definitions) must be violated by this much.
constexpr double kCutViolation = 1e-4;
// Serves twice in finish_cut: coefficients this small are dropped, and a column whose bounds are
// this close counts as fixed and moves into the right-hand side.
constexpr double kCoefTol = 1e-13;
// Counted per first vertex of the triangle search, not per call, so one vertex with many partners
// can't use up the whole list.
constexpr int kCutsPerVertex = 100;

// The numbers matter: clique_code returns 1 to 4 for the four clique kinds, and separate_psd
// passes those same values on as relation codes. Renumbering here would break both.
enum Rel : int { kOpen = -1, kEdge = 0, kZero = 1, kEqFirst = 2, kEqSecond = 3, kSumMinusOne = 4 };

// A product between two scaled columns. The lower vertex is always lo, and after build_graph the
// array is sorted by (lo, hi) with one edge per pair, which find_edge relies on.
struct Edge {
  int lo, hi;  // vertices
  char sense;  // of the scaled product against y
  // y is the scaled product value that the definition implies at the point. gap is positive when
  // the relation is violated and negative when it holds with slack.
  double y, gap;
  int p;  // product reference: bilinear constraint, or product-term entry p - NumBilinear
  // Edges are flagged instead of erased, so the offsets in start and the indices stored in PairRel
  // stay valid.
  bool removed;
};

// The relation of one pair of a node set.
struct PairRel {
  int kind;  // Rel
  int edge;  // for kEdge
};

// State of one separation call, shared by the helpers below. Bounds, point and work counter are
// borrowed; the vectors and the cut list belong to this object. Vertices and columns are different
// index spaces: order, vertex and t must be indexed with care, because t is per vertex while key
// is per column.
struct Bqp {
  MipNode* node = nullptr;
  MipState* s = nullptr;
  SolverEnv* env = nullptr;
  const ModelData* d = nullptr;
  int n = 0;
  const double* lb = nullptr;
  const double* ub = nullptr;
  const double* x = nullptr;
  double* work = nullptr;
  bool bqp = false, psd = false;
  // order maps a vertex to its column and vertex is the inverse map.
  EnvVector<int> order, vertex;
  EnvVector<double> t, key;
  EnvVector<Edge> edges;
  EnvVector<int> start;  // edges of vertex v: [start[v], start[v+1]) in edges, by partner
  // Per column: the column standing for its square, or -1, and the factor that goes with it. Both
  // stay empty unless PSD cuts are requested, so readers test for emptiness first.
  EnvVector<int> sqcol;
  EnvVector<double> sqfac;
  EnvVector<char> violated;
  // Scratch row with one slot per column. It must be all zero between cuts; touched lists the
  // slots in use so that finish_cut can clear them without a pass over every column.
  EnvVector<double> dense;
  EnvVector<int> touched;
  CutList list{};
  PsdInput in{};

  explicit Bqp(SolverEnv* e)
      : env(e),
        order(EnvAllocator<int>(e)),
        vertex(EnvAllocator<int>(e)),
        t(EnvAllocator<double>(e)),
        key(EnvAllocator<double>(e)),
        edges(EnvAllocator<Edge>(e)),
        start(EnvAllocator<int>(e)),
        sqcol(EnvAllocator<int>(e)),
        sqfac(EnvAllocator<double>(e)),
        violated(EnvAllocator<char>(e)),
        dense(EnvAllocator<double>(e)),
        touched(EnvAllocator<int>(e)) {}
  // Releases the collected cuts on each way out of bqpcuts_separate, early returns and exceptions
  // included.
  ~Bqp() {
    cutset_free_list_cuts(env, &list);
    cutset_free_list(env, &list);
  }
  // A copy would hold the same list, and both destructors would release it.
  Bqp(const Bqp&) = delete;
  Bqp& operator=(const Bqp&) = delete;
};

// The floor keeps the divisions in build_cut defined when a column is fixed.
double range(const Bqp& w, int c) { return std::max(w.ub[c] - w.lb[c], 1e-13); }

// The point may lie outside the local bounds. With crossed bounds the result falls back to the
// lower bound.
double clipped(const Bqp& w, int c) { return std::min(std::max(w.x[c], w.lb[c]), std::max(w.ub[c], w.lb[c])); }

// Zero means "not yet touched". A sum that cancels to exactly zero is therefore set to 1e-100, so
// a later addition doesn't list the column twice; finish_cut drops such a tiny value anyway.
void dense_add(Bqp& w, int c, double v) {
  double& a = w.dense[static_cast<std::size_t>(c)];
  if (a == 0.0) w.touched.push_back(c);
  a += v;
  if (a == 0.0) a = 1e-100;
}

// alpha times R_p into the dense row, its constant into *constant.
void add_product_term(Bqp& w, int p, double alpha, double* constant) {
  const ModelData* d = w.d;
  // References from NumBilinear upward denote entries of the product-term set, whose value is a
  // linear form in its three columns plus a constant.
  if (p >= d->NumBilinear) {
    int ep = 0, eq = 0, er = 0;
    double c[3] = {0, 0, 0}, c0 = 0;
    productset_get_entry(w.s->product_set, p - d->NumBilinear, &ep, &eq, &er, nullptr, &c[0], &c[1], &c[2], &c0);
    const int col[3] = {er, ep, eq};
    for (int t = 0; t < 3; ++t)
      if (std::fabs(c[t]) > kCoefTol) dense_add(w, col[t], alpha * c[t]);
    *constant += alpha * c0;
    *w.work += 12;
    return;
  }
  // Solves the bilinear row for its product: q*xi*xj + a.x = rhs gives xi*xj = (rhs - a.x)/q. With
  // q = 2, a single term -z and rhs = 4, the product is 2 + 0.5*z, so alpha = 1 adds 0.5 to z and
  // 2 to the constant.
  const double q = d->BLCoef[p];
  for (int k = d->BLStart[p]; k < d->BLStart[p + 1]; ++k) dense_add(w, d->BLInd[k], -alpha * d->BLVal[k] / q);
  *constant += alpha * d->BLRhs[p] / q;
  *w.work += 4.0 * (d->BLStart[p + 1] - d->BLStart[p]);
}

// dense . x <= rhs as a cut of the call's list when violated by 1e-4.
int finish_cut(Bqp& w, double rhs) {
  EnvVector<int> ind{EnvAllocator<int>(w.env)};
  EnvVector<double> val{EnvAllocator<double>(w.env)};
  double act = 0;
  for (int c : w.touched) {
    const double a = w.dense[static_cast<std::size_t>(c)];
    // Cleared before either continue below, so skipped columns leave no residue for the next cut.
    w.dense[static_cast<std::size_t>(c)] = 0.0;
    *w.work += 3;
    if (std::fabs(a) <= kCoefTol) continue;
    // A fixed column contributes a constant, which goes to the right-hand side. It is left out of
    // act as well, so both sides stay comparable.
    if (w.ub[c] - w.lb[c] <= kCoefTol) {
      rhs -= a * w.lb[c];
      continue;
    }
    ind.push_back(c);
    val.push_back(a);
    act += a * w.x[c];
  }
  w.touched.clear();
  // Written as a negated comparison so that a NaN activity also rejects the cut. Returning 0 here
  // means "no cut", not a failure.
  if (ind.empty() || !(act - rhs >= kCutViolation)) return 0;
  return cutset_add_new_cut(w.s, static_cast<int>(ind.size()), ind.data(), val.data(), '<', kBqpCutType, 1, &w.list,
                            rhs, 1.0, w.work);
}

// The pair bounds of a relation on the scaled product of members with values tk, tl.
void pair_bounds(const Bqp& w, const PairRel& r, double tk, double tl, double* lo, double* up) {
  switch (r.kind) {
    case kEdge: {
      // '<' bounds the product above by y and leaves 0 below; '>' bounds it below by y and leaves
      // 1 above; '=' pins both ends to y.
      const Edge& e = w.edges[static_cast<std::size_t>(r.edge)];
      *lo = e.sense == '<' ? 0.0 : e.y;
      *up = e.sense == '>' ? 1.0 : e.y;
      return;
    }
    case kZero: *lo = *up = 0; return;
    case kEqFirst: *lo = *up = tk; return;
    case kEqSecond: *lo = *up = tl; return;
    case kSumMinusOne: *lo = *up = tk + tl - 1; return;
    default: *lo = 0, *up = 1; return;
  }
}

// Checks whether the relation fails at the product of the two scaled values. An open pair states
// nothing and so is never violated.
bool pair_violated(const Bqp& w, double tk, double tl, const PairRel& r) {
  const double p = tk * tl;
  switch (r.kind) {
    case kEdge: return w.edges[static_cast<std::size_t>(r.edge)].gap > kPairViolation;
    case kZero: return p > kPairViolation;
    case kEqFirst: return std::fabs(p - tk) > kPairViolation;
    case kEqSecond: return std::fabs(p - tl) > kPairViolation;
    case kSumMinusOne: return std::fabs(p - (tk + tl - 1)) > kPairViolation;
    default: return false;
  }
}

bool square_violated(const Bqp& w, int c) {
  // Before search fills the square map, or without PSD cuts, no square counts as violated.
  if (w.sqcol.empty() || w.sqcol[static_cast<std::size_t>(c)] < 0) return false;
  const int z = w.sqcol[static_cast<std::size_t>(c)];
  return w.sqfac[static_cast<std::size_t>(c)] * w.x[c] * w.x[c] - w.x[z] > kPairViolation;
}

// Tests which pair of literals shares a clique; -(c + 1) is the complement of column c. For
// instance, a clique of xi and the complement of xj rules out xi = 1 with xj = 0, so the product
// equals xi, which is code 2. The result depends on the argument order, and 0 means no common
// clique.
int clique_code(Bqp& w, int ci, int cj) {
  if (w.s->col_types[ci] != 'B' || w.s->col_types[cj] != 'B') return 0;
  const int lits[4][2] = {{ci, cj}, {ci, -(cj + 1)}, {-(ci + 1), cj}, {-(ci + 1), -(cj + 1)}};
  for (int c = 0; c < 4; ++c)
    for (const CliqueTable* tb : {w.s->cliques, w.s->row_cliques})
      if (tb && tb->count > 0 && ci < tb->columns && cj < tb->columns &&
          cliqueset_common_clique(tb, lits[c][0], lits[c][1], w.work) >= 0)
        return c + 1;
  return 0;
}

// The edge between vertices u < v, -1 when none.
int find_edge(const Bqp& w, int u, int v) {
  const auto first = w.edges.begin() + w.start[static_cast<std::size_t>(u)];
  const auto last = w.edges.begin() + w.start[static_cast<std::size_t>(u) + 1];
  // Binary search by upper partner within the range of u. A removed edge is reported as absent, so
  // the caller falls back to the cliques.
  auto it = std::lower_bound(first, last, v, [](const Edge& e, int h) { return e.hi < h; });
  if (it == last || it->hi != v || it->removed) return -1;
  return static_cast<int>(it - w.edges.begin());
}

// An edge takes precedence over a clique. Edge lookup needs the sorted pair, but the clique code
// is taken in the given order, because "equal to the first" must refer to u. Code 0 is mapped to
// kOpen, since 0 as a Rel would mean an edge.
PairRel relation(Bqp& w, int u, int v) {
  const int a = std::min(u, v), b = std::max(u, v);
  const int e = find_edge(w, a, b);
  if (e >= 0) return {kEdge, e};
  const int c = clique_code(w, w.order[static_cast<std::size_t>(u)], w.order[static_cast<std::size_t>(v)]);
  return {c == 0 ? kOpen : c, -1};
}

// The cut of members (vertices) mem[0..m-1] with the relations of their pairs in row
// order under switching mask F.
int build_cut(Bqp& w, int m, const int* mem, const PairRel* rels, int F) {
  // Room for ten members and their 45 pairs; m must not exceed 10. A switched member enters as 1 -
  // t, hence alpha -1 and constant +1.
  double alpha[10] = {}, constant = 0;
  for (int k = 0; k < m; ++k) {
    alpha[k] = (F >> k) & 1 ? -1.0 : 1.0;
    if ((F >> k) & 1) constant += 1;
  }
  double beta_prod[45] = {};
  int r = 0;
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      // Expands minus the switched product. With only l switched it is -tk*(1 - tl) = y - tk; with
      // both switched it is tk + tl - 1 - y. beta is the resulting factor of y. Switching only the
      // first of three members yields -ta + yab + yac - ybc + 1 <= 1.
      const bool sk = (F >> k) & 1, sl = (F >> l) & 1;
      double beta = -1;
      if (!sk && sl) beta = 1, alpha[k] -= 1;
      else if (sk && !sl) beta = 1, alpha[l] -= 1;
      else if (sk && sl) alpha[k] += 1, alpha[l] += 1, constant -= 1;
      const PairRel& pr = rels[r];
      switch (pr.kind) {
        case kEdge: {
          const char s = w.edges[static_cast<std::size_t>(pr.edge)].sense;
          // The defining row may replace the product only where its sense keeps the cut valid: an
          // upper estimate for beta < 0, a lower one for beta > 0. Otherwise the trivial bounds
          // serve: 1 when beta is negative, and 0, which adds nothing, when it is positive.
          if (s == '=' || (s == '<' && beta < 0) || (s == '>' && beta > 0)) beta_prod[r] = beta;
          else if (s == '>') constant += beta;  // taken at 1
          break;
        }
        case kZero: break;
        // Clique relations make the product linear in the members, so beta goes straight into
        // alpha and the constant and no product row is needed.
        case kEqFirst: alpha[k] += beta; break;
        case kEqSecond: alpha[l] += beta; break;
        case kSumMinusOne:
          alpha[k] += beta;
          alpha[l] += beta;
          constant -= beta;
          break;
        default:
          if (beta < 0) constant += beta;  // taken at 1
          break;
      }
    }
  // Back to the model's columns through t = (x - lb)/range. With bounds 2 and 6 and alpha = 1, the
  // coefficient is 0.25 and the constant falls by 0.5.
  for (int k = 0; k < m; ++k) {
    const int c = w.order[static_cast<std::size_t>(mem[k])];
    const double rk = range(w, c);
    dense_add(w, c, alpha[k] / rk);
    constant -= w.lb[c] * alpha[k] / rk;
  }
  r = 0;
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      if (beta_prod[r] == 0.0) continue;
      const int ck = w.order[static_cast<std::size_t>(mem[k])], cl = w.order[static_cast<std::size_t>(mem[l])];
      // The scaled product is (xi*xj - lj*xi - li*xj + li*lj)/(ri*rj). Its product term comes from
      // the defining row; the two linear terms and the constant are added here.
      const double f = beta_prod[r] / (range(w, ck) * range(w, cl));
      add_product_term(w, w.edges[static_cast<std::size_t>(rels[r].edge)].p, f, &constant);
      dense_add(w, ck, -w.lb[cl] * f);
      dense_add(w, cl, -w.lb[ck] * f);
      constant += w.lb[ck] * w.lb[cl] * f;
    }
  // The row reads dense.x + constant <= 1, so the constant moves to the right.
  return finish_cut(w, 1.0 - constant);
}

// Passes the members and their relations to the PSD separator, which gets the same list as the BQP
// cuts. One open pair is enough to give up, since its product has no known value.
int separate_psd(Bqp& w, int m, const int* mem, const PairRel* rels) {
  int cols[10];
  PsdRelation pr[45];
  int r = 0;
  for (int k = 0; k < m; ++k) cols[k] = w.order[static_cast<std::size_t>(mem[k])];
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      if (rels[r].kind == kOpen) return 0;
      pr[r].code = rels[r].kind == kEdge ? kPsdProduct : rels[r].kind;
      pr[r].product = rels[r].kind == kEdge ? w.edges[static_cast<std::size_t>(rels[r].edge)].p : -1;
    }
  return psdcuts_separate(w.node, w.x, w.sqcol.empty() ? nullptr : w.sqcol.data(),
                          w.sqfac.empty() ? nullptr : w.sqfac.data(), m, cols, pr, &w.list, nullptr, w.work);
}

int triangle(Bqp& w, int a, int b, int c, PairRel ab, PairRel ac, PairRel bc) {
  const int mem[3] = {a, b, c};
  const PairRel rels[3] = {ab, ac, bc};
  const double ta = w.t[static_cast<std::size_t>(a)], tb = w.t[static_cast<std::size_t>(b)],
               tc = w.t[static_cast<std::size_t>(c)];
  // Screening: every member needs a violated square or pair (a pair without an edge
  // counts as a zero product).
  auto screen_rel = [](const PairRel& r) { return r.kind == kEdge ? r : PairRel{kZero, -1}; };
  const bool va = square_violated(w, w.order[static_cast<std::size_t>(a)]) ||
                  pair_violated(w, ta, tb, screen_rel(ab)) || pair_violated(w, ta, tc, screen_rel(ac));
  const bool vb = square_violated(w, w.order[static_cast<std::size_t>(b)]) ||
                  pair_violated(w, ta, tb, screen_rel(ab)) || pair_violated(w, tb, tc, screen_rel(bc));
  const bool vc = square_violated(w, w.order[static_cast<std::size_t>(c)]) ||
                  pair_violated(w, ta, tc, screen_rel(ac)) || pair_violated(w, tb, tc, screen_rel(bc));
  // A member whose own square and pairs all hold can't be part of a useful triangle, so the dearer
  // steps are skipped.
  if (!va || !vb || !vc) return 0;
  double tt[3] = {ta, tb, tc}, lo[3], up[3];
  pair_bounds(w, ab, ta, tb, &lo[0], &up[0]);
  pair_bounds(w, ac, ta, tc, &lo[1], &up[1]);
  pair_bounds(w, bc, tb, tc, &lo[2], &up[2]);
  // BQP comes first. Once its violation passes the threshold the triangle is finished, even if
  // finish_cut then rejects the row; only the other triangles reach the PSD separator.
  if (w.bqp) {
    int mask = 0;
    double viol = 0;
    bqpcuts_max_violated_switching(3, tt, lo, up, &mask, &viol, w.work);
    if (viol > kCutViolation) return build_cut(w, 3, mem, rels, mask);
  }
  if (w.psd) return separate_psd(w, 3, mem, rels);
  return 0;
}

// Builds vertices and edges: scale the columns, sort them, collect candidate products, evaluate
// them at the point, merge duplicates and index the rest by lower vertex. Needs w.in filled
// beforehand; may already add cuts to the list.
int build_graph(Bqp& w) {
  const ModelData* d = w.d;
  const int n = w.n;
  const auto N = static_cast<std::size_t>(n);
  w.t.assign(N, 0.0);
  w.key.assign(N, -1.0);
  w.order.resize(N);
  w.vertex.resize(N);
  EnvVector<double> tc(N, 0.0, EnvAllocator<double>(w.env));
  for (int c = 0; c < n; ++c) {
    const double r = w.ub[c] - w.lb[c];
    tc[static_cast<std::size_t>(c)] = (clipped(w, c) - w.lb[c]) / std::max(r, 1e-13);
    // Distance to the nearer bound in scaled terms: t = 0.5, 0.9, 0.2 give keys 0.5, 0.1, 0.2 and
    // the order 0, 2, 1. The key -1 sorts wide columns to the end.
    w.key[static_cast<std::size_t>(c)] =
        r <= kMaxRange ? std::min(tc[static_cast<std::size_t>(c)], 1 - tc[static_cast<std::size_t>(c)]) : -1.0;
    w.order[static_cast<std::size_t>(c)] = c;
  }
  *w.work += 6.0 * n;
  std::stable_sort(w.order.begin(), w.order.end(),
                   [&](int a, int b) { return w.key[static_cast<std::size_t>(a)] > w.key[static_cast<std::size_t>(b)]; });
  for (int v = 0; v < n; ++v) {
    w.vertex[static_cast<std::size_t>(w.order[static_cast<std::size_t>(v)])] = v;
    w.t[static_cast<std::size_t>(v)] = tc[static_cast<std::size_t>(w.order[static_cast<std::size_t>(v)])];
  }
  // Candidate products, sorted by their vertex pair.
  for (int p = 0; p < d->NumBilinear; ++p) {
    const int i = d->BLVar1[p], j = d->BLVar2[p];
    *w.work += 5;
    if (i == j) continue;
    const double ri = w.ub[i] - w.lb[i], rj = w.ub[j] - w.lb[j];
    if (!(ri > kMinRange && ri <= kMaxRange && rj > kMinRange && rj <= kMaxRange)) continue;
    const int vi = w.vertex[static_cast<std::size_t>(i)], vj = w.vertex[static_cast<std::size_t>(j)];
    // Sense, y and gap are placeholders until the evaluation loop below.
    Edge e{std::min(vi, vj), std::max(vi, vj), '=', 0, 0, p, false};
    w.edges.push_back(e);
  }
  // Entries of the product-term set that are a multiple of their product column plus a
  // constant; the second column's range has no upper limit here.
  const ProductTermSet* ps = w.s->product_set;
  for (int k = 0; k < productset_count(ps); ++k) {
    int i = 0, j = 0;
    double c1 = 0, c2 = 0;
    productset_get_entry(ps, k, &i, &j, nullptr, nullptr, nullptr, &c1, &c2, nullptr);
    *w.work += 10;
    if (i == j || std::fabs(c1) > kCoefTol || std::fabs(c2) > kCoefTol) continue;
    const double ri = w.ub[i] - w.lb[i], rj = w.ub[j] - w.lb[j];
    if (!(ri > kMinRange && ri <= kMaxRange && rj > kMinRange)) continue;
    const int vi = w.vertex[static_cast<std::size_t>(i)], vj = w.vertex[static_cast<std::size_t>(j)];
    w.edges.push_back(Edge{std::min(vi, vj), std::max(vi, vj), '=', 0, 0, d->NumBilinear + k, false});
  }
  // Sorting puts definitions of the same pair next to each other, so the merge needs to look only
  // at the last kept edge.
  std::stable_sort(w.edges.begin(), w.edges.end(),
                   [](const Edge& a, const Edge& b) { return a.lo != b.lo ? a.lo < b.lo : a.hi < b.hi; });
  w.violated.assign(N, 0);
  EnvVector<Edge> kept{EnvAllocator<Edge>(w.env)};
  for (Edge e : w.edges) {
    *w.work += 12;
    const int ci = w.order[static_cast<std::size_t>(e.lo)], cj = w.order[static_cast<std::size_t>(e.hi)];
    const double wv = psdcuts_product_value(w.in, e.p, &e.sense);
    // With lower bounds 0, ranges 2 and 4 and an implied product of 6, y is 0.75. If both columns
    // sit at mid-range, t*t is 0.25, and an '=' definition has a gap of 0.5.
    e.y = (wv - clipped(w, ci) * w.lb[cj] - clipped(w, cj) * w.lb[ci] + w.lb[ci] * w.lb[cj]) /
          ((w.ub[ci] - w.lb[ci]) * (w.ub[cj] - w.lb[cj]));
    const double tt = w.t[static_cast<std::size_t>(e.lo)] * w.t[static_cast<std::size_t>(e.hi)];
    e.gap = e.sense == '<' ? tt - e.y : e.sense == '>' ? e.y - tt : std::fabs(tt - e.y);
    if (e.gap < kEdgeSlack) continue;
    // Marked before duplicates are merged, so a vertex stays marked even if this definition loses
    // to another one.
    if (e.gap > kPairViolation) w.violated[static_cast<std::size_t>(e.lo)] = w.violated[static_cast<std::size_t>(e.hi)] = 1;
    if (!kept.empty() && kept.back().lo == e.lo && kept.back().hi == e.hi) {
      Edge& K = kept.back();
      // Conflicting definitions of one product: the lower one may not exceed the upper.
      if (w.bqp) {
        // Tries both roles, lower and upper, for the two definitions. If L gives 0.6 and U gives
        // 0.4, the cut R_L - R_U <= 0 is violated by the current point.
        for (int dir = 0; dir < 2; ++dir) {
          const Edge& L = dir == 0 ? K : e;
          const Edge& U = dir == 0 ? e : K;
          if ((L.sense == '>' || L.sense == '=') && (U.sense == '<' || U.sense == '=') && L.y - U.y > kCutViolation) {
            double constant = 0;
            add_product_term(w, L.p, 1.0, &constant);
            add_product_term(w, U.p, -1.0, &constant);
            if (int rc = finish_cut(w, -constant); rc != 0) return rc;
          }
        }
      }
      // The definition with the larger gap survives: an '=' with gap 0.2 counts 0.201 and beats a
      // '<' with 0.2005. On a tie the earlier one stays.
      const double gk = K.gap + (K.sense == '=' ? kEqualBonus : 0), ge = e.gap + (e.sense == '=' ? kEqualBonus : 0);
      if (ge > gk) K = e;
      continue;
    }
    kept.push_back(e);
  }
  w.edges.swap(kept);
  // Counts go one slot up and are then summed into offsets. Lower vertices 0, 0, 2 with n = 3 give
  // 0, 2, 2, 3, so vertex 1 has an empty range.
  w.start.assign(N + 1, 0);
  for (const Edge& e : w.edges) ++w.start[static_cast<std::size_t>(e.lo) + 1];
  for (int v = 0; v < n; ++v) w.start[static_cast<std::size_t>(v) + 1] += w.start[static_cast<std::size_t>(v)];
  return 0;
}

int search(Bqp& w, WorkMeter* meter) {
  const int n = w.n;
  // w.in keeps raw pointers into these vectors, so they must not be resized after this block.
  if (w.psd) {
    w.sqcol.assign(static_cast<std::size_t>(n), -1);
    w.sqfac.assign(static_cast<std::size_t>(n), 0.0);
    psdcuts_build_square_map(w.d, w.sqcol.data(), w.sqfac.data());
    w.in.square_col = w.sqcol.data();
    w.in.square_fac = w.sqfac.data();
  }
  // Vertices without a reason to separate lose their edges.
  for (int v = 0; v < n; ++v) {
    const int c = w.order[static_cast<std::size_t>(v)];
    const double xv = w.x[c];
    const bool keep = w.violated[static_cast<std::size_t>(v)] ||
                      (w.s->col_types[c] == 'B' && xv - std::floor(xv + 1e-6) >= 1e-6) || square_violated(w, c);
    if (keep) continue;
    // Drops only the edges stored at v, that is, those to later vertices. An edge from an earlier
    // vertex that is kept survives.
    for (int e = w.start[static_cast<std::size_t>(v)]; e < w.start[static_cast<std::size_t>(v) + 1]; ++e) {
      w.edges[static_cast<std::size_t>(e)].removed = true;
      *w.work += 5;
    }
  }
  // Single violated products go to the PSD separator.
  if (w.psd) {
    for (std::size_t e = 0; e < w.edges.size(); ++e) {
      Edge& ed = w.edges[e];
      if (ed.removed || !(ed.gap > kPairViolation)) continue;
      const int mem[2] = {ed.lo, ed.hi};
      const PairRel rel{kEdge, static_cast<int>(e)};
      const int before = w.list.count;
      if (int rc = separate_psd(w, 2, mem, &rel); rc != 0) return rc;
      // A product that gave a cut here is left out of the triangle search, except where a clique
      // still relates the pair.
      if (w.list.count > before) ed.removed = true;
    }
  }
  // Triangles from each active vertex.
  EnvVector<int> third{EnvAllocator<int>(w.env)};
  for (int a = 0; a < n; ++a) {
    // Skips columns at a bound and those too wide to be scaled.
    if (!(w.key[static_cast<std::size_t>(w.order[static_cast<std::size_t>(a)])] > 1e-6)) continue;
    const int es = w.start[static_cast<std::size_t>(a)], ee = w.start[static_cast<std::size_t>(a) + 1];
    bool any = false;
    for (int e = es; e < ee && !any; ++e) any = !w.edges[static_cast<std::size_t>(e)].removed;
    if (!any) continue;
    if (meter_limit_reached(meter, w.work) || misc_check_limits(w.env, nullptr) != 0) break;
    const int at_start = w.list.count;
    for (int e1 = es; e1 < ee && w.list.count - at_start < kCutsPerVertex; ++e1) {
      if (w.edges[static_cast<std::size_t>(e1)].removed) continue;
      // Running out of work is not an error: the cuts found so far still go to the selection.
      if (meter_limit_reached(meter, w.work)) return 0;
      const int b = w.edges[static_cast<std::size_t>(e1)].hi;
      const PairRel ab{kEdge, e1};
      // Third members: every later vertex related to a or b by an edge; then a's
      // clique neighbours (binary columns only).
      third.clear();
      // Edges after e1 lead to vertices beyond b, and so do b's own edges. Hence a < b < c, and
      // the pairs come in the row order that triangle expects.
      for (int e = e1 + 1; e < ee; ++e)
        if (!w.edges[static_cast<std::size_t>(e)].removed) third.push_back(w.edges[static_cast<std::size_t>(e)].hi);
      for (int e = w.start[static_cast<std::size_t>(b)]; e < w.start[static_cast<std::size_t>(b) + 1]; ++e)
        if (!w.edges[static_cast<std::size_t>(e)].removed) third.push_back(w.edges[static_cast<std::size_t>(e)].hi);
      std::sort(third.begin(), third.end());
      // A vertex joined to both a and b appears twice and must be tried once.
      third.erase(std::unique(third.begin(), third.end()), third.end());
      *w.work += 2.0 * static_cast<double>(third.size());
      for (int c : third) {
        if (w.list.count - at_start >= kCutsPerVertex) break;
        if (int rc = triangle(w, a, b, c, ab, relation(w, a, c), relation(w, b, c)); rc != 0) return rc;
      }
      // Clique relations exist only between binaries, so the scan below would find nothing for
      // another type.
      if (w.s->col_types[w.order[static_cast<std::size_t>(a)]] != 'B') continue;
      for (int c = b + 1; c < n && w.list.count - at_start < kCutsPerVertex; ++c) {
        *w.work += 1;
        // Vertices with an edge to a or b were covered by the loop above.
        if (find_edge(w, a, c) >= 0 || find_edge(w, b, c) >= 0) continue;
        if (w.s->col_types[w.order[static_cast<std::size_t>(c)]] != 'B') continue;
        const PairRel ac = relation(w, a, c);
        if (ac.kind == kOpen) continue;
        if (int rc = triangle(w, a, b, c, ab, ac, relation(w, b, c)); rc != 0) return rc;
      }
    }
  }
  return 0;
}

}  // namespace

// Minus the switched product, with y replaced by the bound that makes the term smallest, which
// keeps the inequality valid for whatever the product really is. With tk = tl = 0.5 and bounds 0
// and 0.3, the unswitched term is -0.3 and the term with k switched is -0.5.
double bqpcuts_switched_pair_term(double tk, double tl, double lower, double upper, bool sk, bool sl) {
  if (!sk && !sl) return -upper;
  if (sk && !sl) return lower - tl;
  if (!sk && sl) return lower - tk;
  return tk - 1 + tl - upper;
}

void bqpcuts_max_violated_switching(int m, const double* t, const double* lower, const double* upper, int* mask,
                                    double* violation, double* work) {
  // Left-hand side under mask F, where bit k means member k is switched. The pair index r runs in
  // the same row order as the bounds.
  auto lhs = [&](int F) {
    double v = 0;
    for (int k = 0; k < m; ++k) v += (F >> k) & 1 ? 1 - t[k] : t[k];
    int r = 0;
    for (int k = 0; k < m; ++k)
      for (int l = k + 1; l < m; ++l, ++r)
        v += bqpcuts_switched_pair_term(t[k], t[l], lower[r], upper[r], (F >> k) & 1, (F >> l) & 1);
    return v;
  };
  if (work) *work += 4.0 * m + 5.0 * m * (m - 1) / 2;
  // Products within their bounds: no switched inequality can be violated.
  bool consistent = true;
  int r = 0;
  for (int k = 0; k < m; ++k)
    for (int l = k + 1; l < m; ++l, ++r) {
      const double p = t[k] * t[l];
      if (!(lower[r] - 1e-6 <= p && p <= upper[r] + 1e-6)) consistent = false;
    }
  if (consistent) {
    *mask = 0;
    *violation = lhs(0) - 1;
    return;
  }
  // Three members at 0.5 with products fixed to 0 give lhs 1.5 unswitched and 0.5 with the first
  // switched, so mask 0 wins with violation 0.5.
  int best = 0;
  double bv = lhs(0);
  if (m <= 5) {
    // A mask and its complement give the same triangle: three members keep the third unswitched.
    const int masks = m == 3 ? 4 : 1 << m;
    for (int F = 1; F < masks; ++F) {
      const double v = lhs(F);
      if (work) *work += 6.0 * m;
      if (v > bv) bv = v, best = F;
    }
  } else {
    // One greedy pass by score, then the 16 settings of the first four members.
    int F = 0;
    for (int pass = 0; pass < m; ++pass) {
      // Members are tried once in index order, and a flip stays only if it raises the left-hand
      // side.
      const int k = pass;
      const double v = lhs(F ^ (1 << k));
      if (v > bv) bv = v, F ^= 1 << k;
    }
    best = F;
    // Starts at 1 because g = 0 would repeat the greedy mask.
    for (int g = 1; g < 16; ++g) {
      const int G = (F & ~15) | ((F ^ g) & 15);
      const double v = lhs(G);
      if (v > bv) bv = v, best = G;
    }
  }
  *mask = best;
  *violation = bv - 1;
}

int bqpcuts_separate(MipNode* node, const double* x, int bqp, int psd, int* cut_count, double* work) {
  // Guards: a node of a search with its pool, a point, at least three products.
  if (!node || !node->owner || !x || (!bqp && !psd)) return 0;
  MipState* s = node->owner;
  SolverModel* model = s->model;
  if (!model || !model->Data || !s->cuts || !s->col_types) return 0;
  const ModelData* d = model->Data;
  if (d->NumBilinear + productset_count(s->product_set) < 3) return 0;
  if (d->ColScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  // Callers may pass null for either counter; the locals let the rest of the code write without
  // testing.
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  // The allowance grows with the work summed at the root, plus a fixed amount that leaves room
  // early in the search.
  const double budget = 0.2 * tree_root_state(s)->summed_work + 1e9;
  WorkMeter meter;
  meter_init_start(&meter, work, 0);
  meter_set_limit(&meter, budget);
  try {
    Bqp w(model->Env);
    w.node = node;
    w.s = s;
    w.d = d;
    w.n = d->NumVars;
    w.lb = tree_local_lower_bounds(s);
    w.ub = tree_local_upper_bounds(s);
    w.x = x;
    w.work = work;
    w.bqp = bqp != 0;
    w.psd = psd != 0;
    if (!w.lb || !w.ub) return 0;
    // Must precede build_graph, which evaluates products through it. The square pointers stay null
    // until search sets them.
    w.in = PsdInput{d, s->product_set, s->bilinear_senses, w.lb, w.ub, x, nullptr, nullptr};
    w.dense.assign(static_cast<std::size_t>(w.n), 0.0);
    if (int rc = build_graph(w); rc != 0) return rc;
    // Conflicting definitions may already have produced cuts, so an empty graph alone doesn't end
    // the call.
    if (w.edges.empty() && w.list.count == 0) return 0;
    if (int rc = search(w, &meter); rc != 0) return rc;
    if (w.list.count == 0) return 0;
    CutList chosen{};
    int added = 0;
    int rc = cutset_select_cuts(node, &w.list, &chosen, x, tree_incumbent_vector(s), 0, -1, -1, 0.7,
                                param_dbl<kRowCutDenseFac>(w.env), 2000000000, 2000000000, 0, nullptr, &added,
                                nullptr, work);
    // Stops at the first failure; cuts handed over before it remain counted in *cut_count.
    for (int k = 0; rc == 0 && k < chosen.count; ++k) {
      const CutRecord* c = chosen.records[k];
      rc = sideeffect_add_cut(node, c->len, c->ind, c->val, c->sense, c->type, c->level, work, c->rhs, 1.0);
      if (rc == 0) {
        ++*cut_count;
        *work += 6;
      }
    }
    // Also reached after an error. Only the list is released here, while the cuts are left to
    // w.list and its destructor.
    cutset_free_list(w.env, &chosen);
    return rc;
  } catch (const std::bad_alloc&) {
    // Allocation failures in the vectors become an error code here; w and its list have already
    // been destroyed by then.
    return 10001;
  }
}
