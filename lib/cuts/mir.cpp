// The MIR family's separator (see mir.h).
//
// One call builds a workspace over the relaxation's rows in an extended column space
// (columns, model-row slacks, cut-row slacks): bounds, types, flags, variable-bound
// partners, row classes and scores, each row's inside part and their column-wise copy,
// and defining rows of continuous columns. Then every start row is aggregated with
// further rows along a path that removes continuous columns strictly inside their
// bounds; each aggregated row goes to mir_aggregate, which runs flow cover, MIR and
// strong CG on it and finishes the cuts. All storage lives for the call.
#include "cuts/mir.h"

#include "cuts/mirws.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cuts/cut.h"
#include "cuts/flowcov.h"
#include "cuts/mirround.h"
#include "mip/standin_sideeffect.h"
#include "cuts/strongcg.h"
#include "mip/boundset.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/rowmatrix.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"
#include "runtime/misc_numeric.h"
#include "runtime/param.h"
#include "runtime/poll.h"

namespace {

// Each constant is a parameter's index into the environment's Param table, worked out at compile
// time, so the reads below need no lookup by name.
constexpr int kRowMIRCuts = param_row("MIRCuts");
constexpr int kRowFlowCoverCuts = param_row("FlowCoverCuts");
constexpr int kRowCutAggPasses = param_row("CutAggPasses");
constexpr int kRowNumericFocus = param_row("NumericFocus");
constexpr int kRowIntFeasTol = param_row("IntFeasTol");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");

// Column flags.
constexpr unsigned kFixed = 0x1, kBinary = 0x2, kGenInt = 0x4, kCont = 0x8, kHasPartner = 0x10, kTight = 0x20,
                   kInside = 0x80, kAtLower = 0x100, kAtUpper = 0x200, kDefRow = 0x400;
// A column at its variable upper bound carries kTight beside kInside and does not count: 0x80
// passes, 0xA0 fails. Such a column can be replaced through its binary partner, so no row needs to
// be spent on removing it.
inline bool inside(unsigned f) { return (f & (kInside | kTight)) == kInside; }

// Row classes.
constexpr int kClassFew = -1, kClassVarBound = -2, kClassBinary = -3, kClassMixed = -4, kClassSettled = -5,
              kClassContinuous = -6, kClassOther = -7, kClassDefining = -8;
// A row on the current path has its class raised by this.
constexpr int kOnPath = 9;

// Models beyond this many nonzeros are not separated.
constexpr double kMaxNonzeros = 1999999999.0;
// Bounds beyond these magnitudes count as absent in the workspace.
constexpr double kBoundCap = 1e6;
// Columns whose bounds are this close are fixed in the rows, in the flags.
constexpr double kRowFixedWidth = 1e-13;
// Wider than kRowFixedWidth on purpose to handle: a column whose bounds are 1e-11 apart stays an
// entry of its stored row yet is flagged fixed, and mir_clean_row later takes it out of the
// aggregated row.
constexpr double kFixedWidth = 1e-10;
// Coefficients up to this size count as zero, and so do lower bounds when a variable-bound partner
// is looked for.
constexpr double kTiny = 1e-10;
// Least violation and efficacy of the family's cuts.
constexpr double kMinEfficacy = 1e-5;
// Violation factors of cut_row_violation for the family's cuts.
constexpr double kRelViolation = 0.0;
constexpr double kTermViolation = 1e-6;
// Candidate pairs of a path step at most.
constexpr int kMaxPairs = 100;
// Partners only for columns whose upper bound is at most this.
constexpr double kVubLimit = 1e9;
// Rank given to pool cuts (the pool keeps no ranks yet).
constexpr int kPoolCutRank = 1;
// The environment keeps no sub-MIP depth yet: every solve is a top-level one.
constexpr int kSubMipDepth = 0;
// Statistics entries of the auxiliary LP: LPs built, cuts they led to.
constexpr int kStatAuxLps = 12;
constexpr int kStatAuxCuts = 13;
// Seed base of the separator's random stream.
constexpr std::uint64_t kSeedBase = 20090626;

// Asks for at least one element, so a model without rows or columns still gets real buffers. The
// contents start at zero, which the flags in "recorded" rely on.
template <class T>
bool alloc(SolverEnv* env, EnvBuffer<T>& b, std::size_t n) {
  return b.alloc_zeroed(env, std::max<std::size_t>(n, 1));
}

// The type a column is searched as: binary also for an integer column within [0, 1].
char column_type(char t, double l, double u) {
  // Types 'S' and 'N' are taken as continuous before the bounds are looked at, so a [0, 1] range
  // never makes them binary.
  if (t == 'C' || t == 'S' || t == 'N') return 'C';
  if (t == 'B' || (l >= 0.0 && u <= 1.0)) return 'B';
  return 'I';
}

// Builds the workspace's rows, bounds, flags, partners, classes, inside parts and the
// column-wise copy. 0 or 10001.
int build(MirWorkspace& w, const double* point, int rank_limit, bool with_cut_rows, std::uint64_t* rng) {
  // The phases depend on each other: bounds come before rows because rows drop fixed columns,
  // slack values before distances, partners before row classes, flags before the inside parts, and
  // scores before the column copy is sorted.
  SolverEnv* env = w.env;
  MipState* s = w.state;
  const ModelData* d = s->model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  const CutList* active = with_cut_rows && s->cuts ? &s->cuts->active : nullptr;
  const int k = active ? active->count : 0;
  w.n = n;
  w.m = m;
  w.rows = m + k;
  // Row r, model or cut, has its slack in column n + r. With n = 5, m = 3 and k = 2 there are 10
  // columns, and the second cut row is row 4 with slack 9.
  w.N = n + m + k;
  const auto N = static_cast<std::size_t>(w.N);
  const auto R = static_cast<std::size_t>(w.rows);
  // An upper bound on the stored entries: all nonzeros plus one slack per row. Fixed columns and
  // the slacks of equations are left out later, so the rows may use less.
  std::int64_t nz = d->NumNZs + m;
  for (int c = 0; c < k; ++c) nz += active->records[c]->len + 1;
  const auto NZ = static_cast<std::size_t>(nz);
  if (!alloc(env, w.x, N) || !alloc(env, w.flags, N) || !alloc(env, w.cls, R) || !alloc(env, w.def_row, N) ||
      !alloc(env, w.def_coef, N) || !alloc(env, w.rhs, R) || !alloc(env, w.start, R) || !alloc(env, w.len, R) ||
      !alloc(env, w.rind, NZ) || !alloc(env, w.rval, NZ) || !alloc(env, w.rank, R) || !alloc(env, w.sense, R) ||
      !alloc(env, w.in_start, R) || !alloc(env, w.in_len, R) || !alloc(env, w.cstart, static_cast<std::size_t>(n) + 1) ||
      !alloc(env, w.clen, static_cast<std::size_t>(n)) || !alloc(env, w.crow, NZ) || !alloc(env, w.cval, NZ) ||
      !alloc(env, w.lb, N) || !alloc(env, w.ub, N) || !alloc(env, w.type, N) || !alloc(env, w.partner, N) ||
      !alloc(env, w.dist, N) || !alloc(env, w.score, R) || !alloc(env, w.e_dist, 2 * N) ||
      !alloc(env, w.e_coef, 2 * N) || !alloc(env, w.e_col, 2 * N) || !alloc(env, w.e_kind, 2 * N) ||
      !alloc(env, w.cand, static_cast<std::size_t>(mir_candidate_room(w.N, std::max(n, 1))) + N) ||
      !alloc(env, w.s_ind, 2 * N) || !alloc(env, w.items, N) || !alloc(env, w.s_val, N) ||
      !alloc(env, w.o_ind, 2 * N) || !alloc(env, w.o_val, N) || !alloc(env, w.compact, 2 * N) ||
      !alloc(env, w.fc_flags, N))
    return 10001;
  for (auto& b : w.fc)
    if (!alloc(env, b, N)) return 10001;
  // kMirEmpty means "not in the index list" and differs from a coefficient that happens to be
  // zero. The buffers come zeroed, so they must be filled here, and whoever scatters a row into
  // them has to put the mark back afterwards.
  for (std::size_t j = 0; j < N; ++j) w.s_val[j] = w.o_val[j] = kMirEmpty;

  // Bounds and types.
  const double* glb = tree_local_lower_bounds(s);
  const double* gub = tree_local_upper_bounds(s);
  const double inf = w.inf;
  // The loop runs past the structural columns into the model-row slacks, whose bounds and types
  // sit behind those of the columns. A slack can therefore be integer here, and its bounds are
  // then rounded as well.
  for (int j = 0; j < n + m; ++j) {
    double l = glb[j], u = gub[j];
    if (u > kBoundCap) u = inf;
    if (l < -kBoundCap) l = -inf;
    const char t = column_type(s->col_types[j], l, u);
    if (t != 'C') {
      // Integer bounds are rounded inwards: a fractional bound is never a cut's base.
      if (l > -inf) l = std::ceil(l - 1e-9);
      // The 1e-9 keeps noise from moving a bound by a whole unit: a lower bound of 2.0000000001
      // stays 2, while 0.3 becomes 1.
      if (u < inf) u = std::floor(u + 1e-9);
    }
    w.lb[j] = l;
    w.ub[j] = u;
    w.type[j] = t;
  }
  for (int c = 0; c < k; ++c) {
    // A cut row's slack is continuous, since nothing makes its value integral. An equation pins it
    // to 0.
    w.lb[n + m + c] = 0.0;
    w.ub[n + m + c] = active->records[c]->sense == '=' ? 0.0 : inf;
    w.type[n + m + c] = 'C';
  }

  // Rows: entries of non-fixed columns, fixed ones in the right-hand side, the slack last.
  std::int64_t pos = 0;
  auto add_row = [&](int r, int cnt, const int* ind, const double* val, double b, char sn, int rk, bool empty) {
    w.start[r] = pos;
    w.sense[r] = sn;
    w.rank[r] = rk;
    double act = 0.0;
    for (int t = 0; t < cnt; ++t) act += val[t] * point[ind[t]];
    // Must use the right-hand side before the loop below shifts it, because act still includes the
    // fixed columns. For 2x + 3y <= 10 with y fixed at 1 and x = 2, the slack is 10 - 7 = 3 and
    // the stored right-hand side becomes 7.
    w.x[n + r] = b - act;
    if (!empty) {
      for (int t = 0; t < cnt; ++t) {
        const int j = ind[t];
        if (w.ub[j] - w.lb[j] <= kRowFixedWidth) {
          b -= val[t] * w.lb[j];
          continue;
        }
        w.rind[pos] = j;
        w.rval[pos++] = val[t];
      }
    } else {
      // An empty row keeps its number, so slack columns still line up, but holds at most its slack
      // and has right-hand side 0. With fewer than two columns it is classed so that no path
      // starts from it.
      b = 0.0;
    }
    if (sn != '=') {
      // The slack enters with +1, so a stored row reads a x + s = b. Code below takes the last
      // entry of an inequality to be its slack, so nothing may be appended after it.
      w.rind[pos] = n + r;
      w.rval[pos++] = 1.0;
    }
    w.rhs[r] = b;
    w.len[r] = static_cast<int>(pos - w.start[r]);
  };
  for (int j = 0; j < n; ++j) w.x[j] = point[j];
  for (int i = 0; i < m; ++i) {
    const std::int64_t b0 = d->RowStart[i];
    // Rows of sense '>' are stored negated: every stored row reads as '<' or '='.
    add_row(i, static_cast<int>(d->RowEnd[i] - b0), d->RowColIndex + b0, d->RowValue + b0, d->Rhs[i],
            d->Sense[i] == '=' ? '=' : '<', 0, false);
  }
  for (int c = 0; c < k; ++c) {
    const CutRecord* cr = active->records[c];
    add_row(m + c, cr->len, cr->ind, cr->val, cr->rhs, cr->sense == '=' ? '=' : '<', kPoolCutRank,
            kPoolCutRank >= rank_limit);
  }
  *w.work += 2.0 * static_cast<double>(pos);

  // Distances and flags.
  for (int j = 0; j < w.N; ++j) {
    const double v = w.x[j], l = w.lb[j], u = w.ub[j];
    // The sign tells the nearer bound and the size is at least 1e-10, so it is never lost to zero.
    // In [0, 10] a value of 3 gives 3 and a value of 8 gives -2.
    w.dist[j] = v <= 0.5 * (l + u) ? std::max(v - l, 1e-10) : std::min(v - u, -1e-10);
    unsigned f = 0;
    const bool eq_slack = j >= n && w.sense[j - n] == '=';
    // The slack of an equation is not an entry of its row, so it is treated as fixed whatever its
    // bounds are.
    if (u - l < kFixedWidth || eq_slack) {
      f = kFixed;
    } else {
      const char t = w.type[j];
      f = t == 'B' ? kBinary : t == 'I' ? kGenInt : kCont;
      if (v > u - w.int_tol) f |= kAtUpper;
      else if (v < l + w.int_tol) f |= kAtLower;
      else f |= kInside;
    }
    w.flags[j] = f;
    w.partner[j] = -1;
    w.def_row[j] = -1;
  }

  // Partners of structural columns: the search's variable-upper-bound binaries, and
  // two-column rows a x_o - c x_b <= r (r <= 0) that force x_o to 0 with x_b.
  {
    EnvBuffer<double> pv;
    if (!alloc(env, pv, static_cast<std::size_t>(n))) return 10001;
    if (s->domain) boundset_pick_vub_binaries(s, w.x.data(), w.partner.data(), pv.data(), n, nullptr);
  }
  for (int i = 0; i < m; ++i) {
    if (w.sense[i] == '=' || w.rhs[i] > 0.0) continue;
    const std::int64_t b0 = w.start[i];
    const int cnt = w.len[i] - 1;  // without the slack
    if (cnt != 2) continue;
    for (int t = 0; t < 2; ++t) {
      const int o = w.rind[b0 + t], bcol = w.rind[b0 + 1 - t];
      const double ao = w.rval[b0 + t], ab = w.rval[b0 + 1 - t];
      if (w.type[bcol] != 'B' || !(ab < 0) || !(ao > 0) || bcol >= n || o >= n) continue;
      // A partner found earlier stays: the search's choice goes before these rows, and among the
      // rows the first one wins.
      if (std::fabs(w.lb[o]) > kTiny || !(w.ub[o] <= kVubLimit) || w.partner[o] >= 0) continue;
      if (w.lb[bcol] != 0.0 || w.ub[bcol] != 1.0) continue;
      w.partner[o] = bcol;
    }
  }
  for (int j = 0; j < n; ++j) {
    const int b = w.partner[j];
    if (b < 0) continue;
    // The bound x_j <= u_j x_b makes sense only with a lower bound of zero and a finite u_j, so
    // other partners are dropped, including those the search supplied.
    if (std::fabs(w.lb[j]) > kTiny || !(w.ub[j] < inf)) {
      w.partner[j] = -1;
      continue;
    }
    w.flags[j] |= kHasPartner;
    // With u_j = 10 and x_b = 0.3 the variable bound stands at 3, so x_j = 3 is tight. The column
    // then stops counting as inside and takes over the distance of its binary, which is what
    // remains fractional once it is substituted.
    if (w.x[b] * w.ub[j] - 1e-10 < w.x[j]) {
      w.flags[j] |= kTight;
      w.dist[j] = w.dist[b];
    }
  }
  *w.work += 4.0 * w.N;

  // Variable-bound rows (two columns and a slack) give the slack a partner.
  for (int r = 0; r < w.rows; ++r) {
    w.cls[r] = 0;
    // Three entries are two columns and the slack, fixed columns having been dropped already. The
    // class is reset first because the classification below keeps kClassVarBound where it finds
    // it.
    if (w.len[r] != 3 || w.sense[r] == '=') continue;
    const std::int64_t b0 = w.start[r];
    const int sl = n + r;
    if (w.type[sl] == 'B' || !(w.ub[sl] < kBoundCap)) continue;
    int bi = -1;
    const int c0 = w.rind[b0], c1 = w.rind[b0 + 1];
    if (w.type[c0] == 'B' && w.rval[b0] <= 0) {
      if (w.rval[b0] < 0) bi = 0;
    } else if (w.type[c1] == 'B' && w.rval[b0 + 1] < 0) {
      bi = 1;
    }
    if (bi < 0) continue;
    const int bcol = w.rind[b0 + bi], o = w.rind[b0 + 1 - bi];
    const double ao = w.rval[b0 + 1 - bi];
    // The bound of the other column that makes the slack largest. If even then no slack is left at
    // x_b = 0, the slack obeys s <= ub x_b. For x_o - 10 x_b <= 0 with x_o >= 0, dd is 0 and the
    // slack 10 x_b - x_o vanishes with x_b.
    const double ob = ao > 0 ? w.lb[o] : w.ub[o];
    if (!(std::fabs(ob) < inf)) continue;
    const double dd = w.rhs[r] - ao * ob;
    if (dd < 1e-10 && std::fabs(w.lb[sl]) <= kTiny) {
      w.cls[r] = kClassVarBound;
      w.partner[sl] = bcol;
      w.flags[sl] |= kHasPartner;
      if (w.x[sl] > w.ub[sl] * w.x[bcol] - 1e-10) {
        w.flags[sl] |= kTight;
        w.dist[sl] = w.dist[bcol];
      }
    }
  }

  // Row classes, inside parts and scores.
  for (int r = 0; r < w.rows; ++r) {
    const std::int64_t b0 = w.start[r];
    const int L = w.len[r];
    const bool has_slack = w.sense[r] != '=';
    const int body = has_slack ? L - 1 : L;
    int nonfixed = 0, bin = 0, gen = 0, part = 0, ins = 0, ins_int = 0;
    double ins_dist = 0.0;
    for (int t = 0; t < L; ++t) {
      // The slack is counted too. An inequality over binaries with a continuous, unfixed slack
      // therefore has bin + gen < nonfixed and ends up as kClassOther, whereas an equation over
      // the same binaries is kClassBinary or kClassSettled.
      const unsigned f = w.flags[w.rind[b0 + t]];
      if (f & kFixed) continue;
      ++nonfixed;
      bin += (f & kBinary) != 0;
      gen += (f & kGenInt) != 0;
      part += (f & kHasPartner) != 0;
      ins += (f & kInside) != 0;
    }
    if (w.cls[r] != kClassVarBound) {
      int c;
      // A settled row has only integer columns and none strictly between its bounds, so rounding
      // it has nothing to gain at this point.
      if (nonfixed < 2) c = (bin + gen == nonfixed && ins == 0) ? kClassSettled : kClassFew;
      else if (bin + gen == 0 && part == 0) c = kClassContinuous;
      else if (bin == nonfixed) c = ins == 0 ? kClassSettled : kClassBinary;
      else if (bin + gen < nonfixed) c = kClassOther;
      else c = ins == 0 ? kClassSettled : kClassMixed;
      w.cls[r] = c;
    }
    // Inside entries (slack excluded) to a contiguous tail in front of the slack.
    int front = 0;
    for (int t = 0; t < body; ++t)
      if (!inside(w.flags[w.rind[b0 + t]])) {
        std::swap(w.rind[b0 + front], w.rind[b0 + t]);
        std::swap(w.rval[b0 + front], w.rval[b0 + t]);
        ++front;
      }
    // The slack stays behind the inside part, so a loop from in_start to start + len covers the
    // inside entries and the slack, while in_len alone leaves the slack out. Both ranges are used
    // below.
    w.in_start[r] = b0 + front;
    w.in_len[r] = body - front;
    for (int t = front; t < body; ++t) {
      const int j = w.rind[b0 + t];
      if (w.flags[j] & kCont) continue;
      ++ins_int;
      ins_dist += std::fabs(w.dist[j]);
    }
    // Low scores are preferred: short rows with few inside integers lying close to their bounds.
    // Four entries with one inside integer at distance 0.5 give 3 + 4 + 25 = 32. The random part
    // is scaled by 1e-6 and so matters only between nearly equal rows.
    w.score[r] = (3.0 * ins_int + L + 100.0 * 0.5 * ins_dist) * (1.0 + 1e-6 * misc_rand_double(rng));
    *w.work += 2.0 * L + 4.0;
  }

  // Column-wise copy of the inside parts (structural columns), rows by ascending score.
  for (int j = 0; j < n; ++j) w.clen[j] = 0;
  for (int r = 0; r < w.rows; ++r)
    for (std::int64_t q = w.in_start[r]; q < w.in_start[r] + w.in_len[r]; ++q)
      if (w.rind[q] < n) ++w.clen[w.rind[q]];
  w.cstart[0] = 0;
  // Starts are running sums of the counts: 2, 0 and 3 give 0, 2, 2, 5. The lengths are then
  // cleared and serve as fill positions, so they end up at the same counts again.
  for (int j = 0; j < n; ++j) w.cstart[j + 1] = w.cstart[j] + w.clen[j];
  for (int j = 0; j < n; ++j) w.clen[j] = 0;
  for (int r = 0; r < w.rows; ++r)
    for (std::int64_t q = w.in_start[r]; q < w.in_start[r] + w.in_len[r]; ++q) {
      const int j = w.rind[q];
      if (j >= n) continue;
      const std::int64_t at = w.cstart[j] + w.clen[j]++;
      w.crow[at] = r;
      w.cval[at] = w.rval[q];
    }
  {
    EnvBuffer<std::int64_t> perm;
    EnvBuffer<int> tr;
    EnvBuffer<double> tv;
    int maxlen = 1;
    for (int j = 0; j < n; ++j) maxlen = std::max(maxlen, w.clen[j]);
    if (!alloc(env, perm, static_cast<std::size_t>(maxlen)) || !alloc(env, tr, static_cast<std::size_t>(maxlen)) ||
        !alloc(env, tv, static_cast<std::size_t>(maxlen)))
      return 10001;
    for (int j = 0; j < n; ++j) {
      const int L = w.clen[j];
      const std::int64_t b0 = w.cstart[j];
      for (int t = 0; t < L; ++t) perm[t] = t;
      // Scans over a column stop early, at the first defining row or at a quota, so the order
      // decides which rows are seen at all. A stable sort keeps equal scores in row order and the
      // result repeatable.
      std::stable_sort(perm.data(), perm.data() + L, [&](std::int64_t p, std::int64_t q) {
        return w.score[w.crow[b0 + p]] < w.score[w.crow[b0 + q]];
      });
      for (int t = 0; t < L; ++t) {
        tr[t] = w.crow[b0 + perm[t]];
        tv[t] = w.cval[b0 + perm[t]];
      }
      for (int t = 0; t < L; ++t) {
        w.crow[b0 + t] = tr[t];
        w.cval[b0 + t] = tv[t];
      }
    }
    *w.work += 2.0 * n;
  }
  return 0;
}

// Defining rows of continuous inside columns (flag 0x400).
void mark_defining_rows(MirWorkspace& w) {
  const int n = w.n;
  // Per row, the continuous inside entries (the slack included).
  EnvBuffer<int> cont;
  if (!alloc(w.env, cont, static_cast<std::size_t>(w.rows))) return;  // only weakens
  for (int r = 0; r < w.rows; ++r) {
    int c = 0;
    // Runs to the end of the row so that a continuous slack strictly inside its bounds counts as
    // well. Such a row would only trade one inside continuous column for another.
    for (std::int64_t q = w.in_start[r]; q < w.start[r] + w.len[r]; ++q) {
      const unsigned f = w.flags[w.rind[q]];
      if (inside(f) && (f & kCont)) ++c;
    }
    cont[r] = c;
  }
  const double limit = 6.0 * (n + 1);
  for (int j = 0; j < n; ++j) {
    const unsigned f = w.flags[j];
    if (!inside(f) || !(f & kCont)) continue;
    for (std::int64_t q = w.cstart[j]; q < w.cstart[j] + w.clen[j]; ++q) {
      const int r = w.crow[q];
      // Being the row's only inside continuous entry, column j can be solved for without bringing
      // in another one. Rows come by ascending score, so the first that fits has the lowest.
      if (cont[r] != 1 || !(w.score[r] < limit)) continue;
      w.flags[j] |= kDefRow;
      w.def_row[j] = r;
      w.def_coef[j] = w.cval[q];
      double dsum = 0.0;
      for (std::int64_t t = w.in_start[r]; t < w.in_start[r] + w.in_len[r]; ++t)
        if (!(w.flags[w.rind[t]] & kCont)) dsum += std::fabs(w.dist[w.rind[t]]);
      // From here on the column's distance is the sum over the integer columns that would replace
      // it, since substituting it moves their fractionality into the row.
      w.dist[j] = dsum;
      w.cls[r] = kClassDefining;
      break;
    }
  }
}

}  // namespace

// Adds mult times row r, slack included, to a sparse row: val is dense, and ind lists the columns
// whose val is not kMirEmpty. The right-hand side is left to the caller, and a column that cancels
// stays listed until mir_clean_row runs.
void mir_add_row_times(const MirWorkspace& w, int r, double mult, int* ind, double* val, int* len) {
  for (std::int64_t q = w.start[r]; q < w.start[r] + w.len[r]; ++q) {
    const int j = w.rind[q];
    if (mir_is_empty(val[j])) {
      ind[(*len)++] = j;
      val[j] = 0.0;
    }
    val[j] += mult * w.rval[q];
  }
}

// Compacts the list in place and moves fixed columns into the right-hand side at the middle of
// their bounds. Dropped columns must get kMirEmpty back; with a plain 0 there, mir_add_row_times
// would take them as listed and later lose their coefficient.
void mir_clean_row(const MirWorkspace& w, int* ind, double* val, int* len, double* rhs) {
  int kept = 0;
  for (int t = 0; t < *len; ++t) {
    const int j = ind[t];
    const double v = val[j];
    if (std::fabs(v) <= kTiny) {
      val[j] = kMirEmpty;
      continue;
    }
    if (w.ub[j] - w.lb[j] <= kFixedWidth) {
      *rhs -= v * 0.5 * (w.lb[j] + w.ub[j]);
      val[j] = kMirEmpty;
      continue;
    }
    ind[kept++] = j;
  }
  *len = kept;
}

// Works on a copy in s_ind and s_val, so the caller's path row is unchanged and can be extended
// after a failed try. *result is the number of cuts, 0 for none, or -1 when the row cancelled to
// nothing. Apart from an error, which is returned, the caller steers its path by this.
int mir_aggregate(MirWorkspace& w, int n, const int* ind, const double* val, int rank, int step, int* result,
                  double rhs) {
  int* sind = w.s_ind.data();
  double* sval = w.s_val.data();
  int len = 0;
  for (int t = 0; t < n; ++t) {
    const int j = ind[t];
    const double a = val[j];
    if (!(std::fabs(a) > kTiny)) continue;
    if (mir_is_empty(sval[j])) {
      sind[len++] = j;
      sval[j] = 0.0;
    }
    sval[j] += a;
  }
  bool eliminated = false;
  if (step >= 1) {
    // The length is frozen because mir_add_row_times appends to the list being walked. What a
    // defining row brings in is not searched for further eliminations.
    const int first = len;
    for (int t = 0; t < first; ++t) {
      const int j = sind[t];
      if (!(w.flags[j] & kDefRow) || !(w.ub[j] - w.lb[j] > kTiny)) continue;
      const double a = sval[j];
      if (!(std::fabs(a) > kTiny)) continue;
      const int r = w.def_row[j];
      // With a coefficient of 6 and a defining coefficient of 2 the multiplier is -3. When its
      // size falls outside 1/h to h, the column simply stays, so that badly scaled rows are not
      // mixed.
      const double mult = -a / w.def_coef[j];
      if (std::fabs(mult) < 1.0 / w.h || std::fabs(mult) > w.h) continue;
      mir_add_row_times(w, r, mult, sind, sval, &len);
      rhs += mult * w.rhs[r];
      sval[j] = 0.0;  // cancelled exactly
      // Model rows have rank 0, so only cut rows can raise the rank. A cut made from the result
      // gets this rank plus one.
      if (r >= w.m) rank = std::max(rank, w.rank[r]);
      eliminated = true;
    }
  }
  mir_clean_row(w, sind, sval, &len, &rhs);
  *w.work += 3.0 * len;
  if (eliminated) {
    const int rc = mir_propagate_row(w.state, len, sind, sval, w.compact.data(), w.n + w.m, rhs, w.work);
    if (rc != 0) {
      for (int t = 0; t < len; ++t) sval[sind[t]] = kMirEmpty;
      return rc;
    }
  }
  // Nothing needs resetting on this exit, because mir_clean_row has already put kMirEmpty back for
  // each column it dropped.
  if (len == 0) {
    *result = -1;
    return 0;
  }
  int added = 0;
  int rc = 0;
  const MirRows rows = w.row_view();
  const double* x = w.x.data();
  // Flow cover: at level 2 always; at level 1 only without inside general integers and
  // with some partner.
  bool flow = w.flow >= 2;
  if (w.flow == 1) {
    bool gen_inside = false, any_partner = false;
    for (int t = 0; t < len; ++t) {
      const unsigned f = w.flags[sind[t]];
      if ((f & kGenInt) && inside(f)) gen_inside = true;
      if (f & kHasPartner) any_partner = true;
    }
    flow = !gen_inside && any_partner;
  }
  if (flow) {
    // Flow cover gets its own index list, because s_ind must survive for MIR, strong CG and the
    // reset at the end.
    int* items = w.items.data();
    for (int t = 0; t < len; ++t) items[t] = sind[t];
    FlowCoverScratch fs{w.fc_flags.data(), w.fc[0].data(), w.fc[1].data(), w.fc[2].data(),
                        w.fc[3].data(),    w.fc[4].data(), w.fc[5].data(), w.fc[6].data()};
    int cn = 0;
    double crhs = 0.0;
    flowcov_lifted_cut(len, items, sval, w.lb.data(), w.ub.data(), x, rhs, w.inf, w.int_tol, kMinEfficacy,
                       w.type.data(), w.partner.data(), &fs, &cn, &crhs, w.o_ind.data(), w.o_val.data(), w.work);
    if (cn > 0)
      rc = mir_finish_cut(w.node, x, w.lb.data(), w.ub.data(), &rows, &cn, w.o_ind.data(), w.o_val.data(),
                          w.compact.data(), crhs, kRelViolation, kTermViolation, -1.0, kFlowCoverCutType, rank + 1,
                          &added, w.work);
  }
  MirEntries ent{w.e_dist.data(), w.e_col.data(), w.e_coef.data(), w.e_kind.data(), 2 * w.N};
  // All enabled separators try the same row, even after one has found a cut. An error skips the
  // rest but still reaches the reset below.
  if (rc == 0 && w.mir) {
    int cn = 0;
    double crhs = 0.0;
    mir_round(len, sind, sval, rhs, w.lb.data(), w.ub.data(), w.partner.data(), x, w.type.data(), nullptr, w.inf,
              w.int_tol,
              kMinEfficacy, w.n, &ent, w.cand.data(), w.o_ind.data(), w.o_val.data(), &cn, &crhs, w.work);
    if (cn > 0)
      rc = mir_finish_cut(w.node, x, w.lb.data(), w.ub.data(), &rows, &cn, w.o_ind.data(), w.o_val.data(),
                          w.compact.data(), crhs, kRelViolation, kTermViolation, -1.0, kMirCutType, rank + 1,
                          &added, w.work);
  }
  if (rc == 0 && w.scg) {
    int cn = 0;
    double crhs = 0.0;
    (void)strongcg_separate_row(w.flags.data(), len, sind, sval, w.lb.data(), w.ub.data(), x, rhs, kMinEfficacy,
                                w.int_tol, w.partner.data(), w.n, w.inf, w.cand.data(), &ent, w.o_ind.data(),
                                w.o_val.data(), &cn, &crhs, w.work);
    if (cn > 0)
      rc = mir_finish_cut(w.node, x, w.lb.data(), w.ub.data(), &rows, &cn, w.o_ind.data(), w.o_val.data(),
                          w.compact.data(), crhs, kRelViolation, kTermViolation, -1.0, kStrongCGCutType, rank + 1,
                          &added, w.work);
  }
  // The next call expects an empty s_val. A value left behind would count as already listed and
  // leak into another row.
  for (int t = 0; t < len; ++t) sval[sind[t]] = kMirEmpty;
  *result = added;
  return rc;
}

namespace {

// A row that may join the path, with the multiplier that cancels one chosen column of the
// aggregated row.
struct Pair {
  int row;
  double mult;
};

}  // namespace

// Builds the workspace once, then runs a greedy path from each eligible row until a cut appears,
// the row vanishes, no partner row is left or the path limit is hit. Returns 0, also when there is
// nothing to do, or an error code; cuts added before an error stay counted in *cut_count.
int mir_separate(MipNode* node, MipState* state, const double* x, const double* reduced_costs, int mir_value,
                 int flow_cover_value, int reserved, int strong_cg_value, void* none, const int* implied_lower,
                 const int* implied_upper, int* cut_count, double* stats, double* work) {
  (void)reduced_costs;
  (void)reserved;
  (void)none;
  (void)implied_lower;
  (void)implied_upper;
  double scratch_work = 0.0;
  if (!work) work = &scratch_work;
  // Only with something to do.
  if (!node || !state || !x || (mir_value == 0 && flow_cover_value == 0 && strong_cg_value == 0)) return 0;
  SolverEnv* env = state->model->Env;
  ModelData* d = state->model->Data;
  // Not on models whose rows are not read as stored.
  if (!cut_stored_form_is_plain(d)) return 0;
  const CutPool* pool = state->cuts;
  double nz = static_cast<double>(d->NumNZs);
  if (pool) nz += static_cast<double>(pool->active.nonzeros);
  if (nz > kMaxNonzeros) return 0;
  const MipState* main = state->root ? state->root : state;
  // Not on large models with few integer columns before a restart, in automatic mode.
  if (env->Param[kRowMIRCuts].i == -1 && env->Param[kRowFlowCoverCuts].i == -1 && mir_value <= 1 &&
      flow_cover_value <= 1 && main->restart_count == 0 && d->NumIntVars <= 10 && d->NumVars >= 5000)
    return 0;
  if (d->NumConstrs > 0 && !d->RowStart) {
    if (int rc = misc_build_row_matrix(state->model); rc != 0) return rc;
  }

  MirWorkspace w{};
  w.node = node;
  w.state = state;
  w.env = env;
  w.mir = mir_value;
  w.flow = flow_cover_value;
  w.scg = strong_cg_value;
  w.inf = env->Param[kRowInfBound].d;
  w.int_tol = env->Param[kRowIntFeasTol].d;
  w.work = work;

  // Settings.
  int rank_limit;
  bool cut_rows;
  // Numeric focus and nodes below the root use model rows only, and the focus also narrows
  // multipliers to 0.1 through 10 instead of 0.01 through 100. Cut rows take part at the root
  // alone, under a rank limit that a higher level practically lifts.
  if (env->Param[kRowNumericFocus].i > 0) {
    rank_limit = 1;
    w.h = 10.0;
    cut_rows = false;
  } else if (node->depth > 0) {
    rank_limit = 1;
    w.h = 100.0;
    cut_rows = false;
  } else {
    w.h = 100.0;
    cut_rows = true;
    rank_limit = (mir_value > 1 || flow_cover_value > 1) ? 2000000000 : 3;
  }
  int path_limit = state->cut.agg_passes;
  // -1 stands for automatic and gives two steps. Below the root the automatic setting gives two as
  // well, whatever the state's own value is.
  if (path_limit == -1 || (env->Param[kRowCutAggPasses].i == -1 && node->depth > 0)) path_limit = 2;
  // Grows with the square root of the column count: 10000 columns allow 1000 rows per column, and
  // up to 100 columns the floor of 100 applies.
  const int rows_per_col = std::max(100, static_cast<int>(std::floor(10.0 * std::sqrt(static_cast<double>(d->NumVars)))));
  // The seed depends only on model size, restarts and depth, so the same node situation repeats
  // the same tie-breaking.
  std::uint64_t rng = kSeedBase + static_cast<std::uint64_t>(d->NumVars) * 31u +
                      static_cast<std::uint64_t>(state->restart_count) + static_cast<std::uint64_t>(node->depth);

  if (int rc = build(w, x, rank_limit, cut_rows, &rng); rc != 0) return rc;
  mark_defining_rows(w);

  // Path aggregation from every start row.
  const int N = w.N;
  EnvBuffer<int> aind, path;
  EnvBuffer<double> aval;
  EnvBuffer<Pair> pairs;
  EnvBuffer<int> ccols;
  // A row cannot join a path twice, so a path holds at most the start row plus the smaller of the
  // step limit and the row count.
  if (!alloc(env, aind, static_cast<std::size_t>(N)) || !alloc(env, aval, static_cast<std::size_t>(N)) ||
      !alloc(env, path, static_cast<std::size_t>(std::min(std::max(path_limit, 0), w.rows)) + 2) || !alloc(env, pairs, kMaxPairs + 1) ||
      !alloc(env, ccols, static_cast<std::size_t>(N)))
    return 10001;
  for (int j = 0; j < N; ++j) aval[j] = kMirEmpty;
  // Start rows whose path ended without a cut, for the auxiliary LP (top-level search,
  // root node, no numeric focus, while the LPs so far led to cuts).
  bool any_inside = false;
  for (int r = 0; r < w.rows && !any_inside; ++r) any_inside = w.in_len[r] > 0;
  // Once three LPs have been built they must have led to at least two cuts each: 3 LPs with 6 cuts
  // go on, 3 with 5 stop the recording.
  const bool recording = kSubMipDepth == 0 && env->Param[kRowNumericFocus].i == 0 && node->depth == 0 && stats &&
                         any_inside && w.rows > 0 && !(stats[kStatAuxLps] >= 3 && stats[kStatAuxCuts] < 2 * stats[kStatAuxLps]);
  EnvBuffer<int> rec;
  EnvBuffer<char> recorded;
  if (recording && (!alloc(env, rec, static_cast<std::size_t>(w.rows)) ||
                    !alloc(env, recorded, static_cast<std::size_t>(w.rows))))
    return 10001;
  int nrec = 0;
  auto record = [&](int r) {
    // An equation is started in both directions and may fail in both. The list has room for each
    // row once, so the mark also keeps it within its size.
    if (recording && !recorded[r]) {
      recorded[r] = 1;
      rec[nrec++] = r;
    }
  };
  const int pair_limit = std::min(N, kMaxPairs);
  int starts = 0;
  for (int r0 = 0; r0 < w.rows; ++r0) {
    const int c0 = w.cls[r0];
    // Settled, binary, variable-bound and nearly empty rows start no path. Binary and settled rows
    // may still join one as a further row.
    if (c0 != kClassDefining && c0 != kClassOther && c0 != kClassContinuous && c0 != kClassMixed) continue;
    if (++starts % 16 == 0 && misc_check_limits(env, nullptr) != 0) break;
    const bool equation = w.sense[r0] == '=';
    // An equation is valid with either sign and the two can round to different cuts, so both are
    // tried. Negating an inequality would turn its sense, so it runs with +1 only.
    for (int dir = equation ? 0 : 1; dir < 2; ++dir) {
      const double m0 = dir == 0 ? -1.0 : 1.0;
      // The start row without its slack.
      int alen = 0;
      double arhs = m0 * w.rhs[r0];
      for (std::int64_t q = w.start[r0]; q < w.start[r0] + w.len[r0]; ++q) {
        const int j = w.rind[q];
        // Without its slack the start row reads as "<=". Rows added later may carry a negative
        // multiplier and therefore keep their slacks, which hold the sum valid.
        if (j == w.n + r0) continue;
        if (mir_is_empty(aval[j])) {
          aind[alen++] = j;
          aval[j] = 0.0;
        }
        aval[j] += m0 * w.rval[q];
      }
      int rank = 0, step = 0, plen = 1;
      path[0] = r0;
      // Classes are at most 0 and at least -8, so the raised value is at least 1 and fails the
      // candidate test below, which wants a class under -2. It must be lowered again on every way
      // out of the path.
      w.cls[r0] += kOnPath;
      int rc = 0;
      for (;;) {
        int result = 0;
        rc = mir_aggregate(w, alen, aind.data(), aval.data(), rank, step, &result, arhs);
        if (rc != 0) break;
        if (result > 0) {
          if (cut_count) *cut_count += result;
          break;
        }
        if (result < 0) break;
        if (step >= path_limit) {
          record(r0);
          break;
        }
        // The plain start row was tried first. If it holds columns with defining rows, it is tried
        // again with those substituted, before any other row is added; from then on each try
        // substitutes them.
        if (step == 0) {
          bool def = false;
          for (int t = 0; t < alen && !def; ++t) {
            const int j = aind[t];
            def = (w.flags[j] & kDefRow) && std::fabs(aval[j]) > kTiny;
          }
          if (def && path_limit >= 1) {
            step = 1;
            rc = mir_aggregate(w, alen, aind.data(), aval.data(), rank, step, &result, arhs);
            if (rc != 0) break;
            if (result > 0) {
              if (cut_count) *cut_count += result;
              break;
            }
            if (result < 0) break;
            if (step >= path_limit) {
              record(r0);
              break;
            }
          }
        }
        // Candidate pairs from the structural inside columns.
        int ncols = 0;
        // The column type is not tested, so an integer column strictly inside its bounds may be
        // cancelled as well.
        for (int t = 0; t < alen; ++t) {
          const int j = aind[t];
          if (j < w.n && inside(w.flags[j]) && std::fabs(aval[j]) > kTiny) ccols[ncols++] = j;
        }
        *work += 3.0 * alen;
        int npairs = 0;
        for (int ci = 0; ci < ncols && npairs < pair_limit; ++ci) {
          const int c = ccols[ci];
          // The pairs left are split evenly, rounded up, over the columns left: 100 pairs and 3
          // columns give 34, 33 and 33. What one column does not use passes on to the later ones.
          const int quota = (pair_limit - npairs + (ncols - ci) - 1) / (ncols - ci);
          int got = 0, scanned = 0;
          for (std::int64_t q = w.cstart[c]; q < w.cstart[c] + w.clen[c] && scanned < rows_per_col && got < quota;
               ++q, ++scanned) {
            const int r = w.crow[q];
            // Refuses variable-bound rows, rows with too few columns and rows already on the path.
            // The length test keeps the result sparse: a row of 5 entries accepts partners of up
            // to 150.
            if (w.cls[r] >= kClassVarBound || w.len[r] > 10 * alen + 100) continue;
            const double mult = -aval[c] / w.cval[q];
            if (std::fabs(mult) < 1.0 / w.h || std::fabs(mult) > w.h) continue;
            bool dup = false;
            // Two columns can lead to the same row with the same multiplier, which then cancels
            // both. One copy is enough, but different multipliers remain separate choices.
            for (int t = 0; t < npairs && !dup; ++t) dup = pairs[t].row == r && std::fabs(pairs[t].mult - mult) <= 1e-10;
            if (dup) continue;
            pairs[npairs++] = {r, mult};
            ++got;
          }
          *work += 6.0 * scanned + 4.0;
        }
        if (npairs == 0) {
          if (ncols > 0) record(r0);
          break;
        }
        int best = 0;
        if (npairs > 1) {
          double best_score = 0.0;
          for (int t = 0; t < npairs; ++t) {
            const int r = pairs[t].row;
            const double mult = pairs[t].mult;
            // W is the change in weighted column count and C the change in distance; the lowest
            // sum wins, the earliest on ties. Cancelling a continuous column with coefficient 2 at
            // distance 1.5 while gaining an integer at distance 0.2 gives -27 and -2.9, so -317.
            double W = 0.0, C = 0.0;
            for (std::int64_t q = w.in_start[r]; q < w.start[r] + w.len[r]; ++q) {
              const int j = w.rind[q];
              const double old = mir_is_empty(aval[j]) ? 0.0 : aval[j];
              const double nw = old + mult * w.rval[q];
              const unsigned f = w.flags[j];
              double weight = 1.0, cn = 0.0, co = 0.0;
              if (inside(f) && (f & kCont) && !(f & kDefRow)) {
                weight = 30.0;
                cn = std::fabs(nw * w.dist[j]);
                co = std::fabs(old * w.dist[j]);
              } else if (inside(f) || (f & kDefRow)) {
                weight = 3.0;
                cn = co = 0.5 * std::fabs(w.dist[j]);
              }
              if (std::fabs(nw) > kTiny) W += weight, C += cn;
              if (std::fabs(old) > kTiny) W -= weight, C -= co;
            }
            *work += 5.0 * (w.start[r] + w.len[r] - w.in_start[r]) + 3.0;
            const double sc = W + 100.0 * C;
            if (t == 0 || sc < best_score) {
              best_score = sc;
              best = t;
            }
          }
        }
        // The chosen row joins the path.
        const int r = pairs[best].row;
        const double mult = pairs[best].mult;
        mir_add_row_times(w, r, mult, aind.data(), aval.data(), &alen);
        arhs += mult * w.rhs[r];
        if (r >= w.m) rank = std::max(rank, w.rank[r]);
        w.cls[r] += kOnPath;
        path[plen++] = r;
        // Removes the column just cancelled, along with any others that vanished, so the next step
        // does not pick them again.
        mir_clean_row(w, aind.data(), aval.data(), &alen, &arhs);
        if (!tree_defers_global_changes(state)) {
          // The workspace has its own copies of the bounds, so the rows and flags of this call
          // stay consistent whatever the propagation changes in the search state.
          rc = mir_propagate_row(state, alen, aind.data(), aval.data(), w.compact.data(), w.n + w.m, arhs, work);
          if (rc != 0) break;
        }
        if (alen == 0) break;
        ++step;
      }
      // Runs before the error return, so classes and the scattered row are restored on failure
      // too. Clearing only the listed columns keeps the cost in line with the row's length.
      for (int t = 0; t < plen; ++t) w.cls[path[t]] -= kOnPath;
      for (int t = 0; t < alen; ++t) aval[aind[t]] = kMirEmpty;
      if (rc != 0) return rc;
    }
    poll_callback(env, nullptr);
  }
  // Runs after the last path, when the classes are back at their own values and the workspace is
  // still alive for the LP to read.
  if (nrec > 0) return mir_auxlp_separate(w, rec.data(), nrec, stats);
  return 0;
}
