// Zero-half cuts (see zerohalf.h).
//
// Every usable source row in integer form gives a row of the system modulo 2: its odd
// columns strictly inside their bounds, the parity of its right-hand side, its slack at
// the point. Columns in one row only are moved to their nearer bound, rows with the same
// pattern are merged, and a Gaussian elimination that prefers rows of zero slack as
// pivots combines rows. A row left with parity 1 and slack below 0.5 says that half the
// sum of its source rows, rounded, is violated; in the rich mode every row of small
// slack gives its sum to the cover and MIR rounding instead.
#include "cuts/zerohalf.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "cuts/cover.h"
#include "cuts/cut.h"
#include "cuts/mirround.h"
#include "cuts/modk_system.h"
#include "mip/cutset.h"
#include "mip/node.h"
#include "mip/standin_sideeffect.h"
#include "mip/tree.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/param.h"
#include "runtime/sort.h"

namespace {

constexpr int kZeroHalfType = 12;
constexpr int kGomoryType = 2;
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowInfBound = param_row("QUOR_PAR_INFBOUND");
// System rows whose slack passes this cannot give a violated cut.
constexpr double kMaxSlack = 0.5;
constexpr double kZeroSlack = 1e-6;
// Right-hand sides beyond this have no meaningful parity.
constexpr double kMaxRhs = 1e9;
constexpr double kTiny = 1e-10;

// Work units of a row addition in the zero-half system.
constexpr ModKAddCharge kZeroHalfAddCharge{53.0, 25.0, 8.0};

using modk::IntRow;
using modk::SourceRows;
using modk::System;

// Runs one separation round on a shared system: add_source() fills it, eliminate_singletons() and
// merge() shrink it, eliminate() combines what is left. It owns nothing behind its pointers. When
// a row is deleted, columns it leaves with a single holder are eliminated too, down to a fixed
// recursion depth.
struct ZeroHalf {
  SolverEnv* env;
  MipState* state;
  MipNode* node;
  const double* x;
  SourceRows* src;
  System* sys;
  double* work;
  EnvVector<int>* scratch;

  const double* lb() const { return src->lb(); }
  const double* ub() const { return src->ub(); }

  // Adds the system row of source row s, when it has one.
  void add_source(int s) {
    // A length of zero or less means the source has no usable form. The slack test is negated so
    // that NaN fails it too; a slack just below zero passes as rounding error.
    const IntRow& r = src->form(s);
    if (r.len <= 0 || !(r.slack > -1e-6 && r.slack < kMaxSlack) || std::fabs(r.rhs) > kMaxRhs) return;
    const int* ci = src->cols_of(r);
    const double* cv = src->vals_of(r);
    const double tol = src->int_tol();
    double beta = r.rhs;
    EnvVector<int>& kept = *scratch;
    kept.clear();
    for (int t = 0; t < r.len; ++t) {
      const int j = ci[t];
      // Shifting each column to its lower bound turns beta into the right-hand side in terms of x
      // - lb. A column at its lower bound is then zero and drops out below without touching beta
      // again.
      beta -= cv[t] * lb()[j];
      *work += 4;
      if (modk::residue(cv[t], 2) == 0) continue;
      if (x[j] - lb()[j] <= tol) continue;
      // A column at its upper bound is complemented, which takes its whole range out of beta. With
      // 3x in a row of right-hand side 4, x in [0, 1] and x = 1, beta goes from 4 to 1 and the
      // parity from even to odd.
      if (ub()[j] - x[j] <= tol) {
        beta -= cv[t] * (ub()[j] - lb()[j]);
        continue;
      }
      kept.push_back(j);
    }
    const int parity = modk::residue(beta, 2);
    // An even row without columns reads 0 = 0 modulo 2 and adds nothing. An odd one is kept, as it
    // needs no more elimination.
    if (parity == 0 && kept.empty()) return;
    EnvVector<int> ones(kept.size(), 1, EnvAllocator<int>(env));
    *work += 10.0 * static_cast<double>(kept.size());
    // A slack of 5e-5 is stored as 0; left alone it would exceed kZeroSlack and the row would lose
    // its preference as a pivot. The source number s goes along so that the real rows can be
    // summed at the end.
    sys->append(kept.data(), ones.data(), static_cast<int>(kept.size()), parity, r.slack <= 1e-4 ? 0.0 : r.slack, s);
  }

  // Deletes row r; columns left in one row are moved to their bound at once.
  void remove(int r, int depth) {
    sys->remove(r, work);
    if (depth >= 100) return;
    EnvVector<int> cols(sys->row(r).col, EnvAllocator<int>(env));
    for (int j : cols)
      if (sys->count(j) == 1) eliminate_column(j, depth + 1);
  }

  // Column j lies in one row only: move it to its nearer bound there.
  void eliminate_column(int j, int depth) {
    EnvVector<int> rows{EnvAllocator<int>(env)};
    sys->rows_of(j, &rows);
    *work += 22.0 * static_cast<double>(rows.size());
    if (rows.size() != 1) return;
    const int g = rows[0];
    // The move is limited by kMaxSlack. When it costs the row its place, the row's other columns
    // lose a holder, and those left with one are eliminated in turn.
    if (sys->eliminate(g, j, x, lb(), ub(), kMaxSlack, work)) {
      // eliminate() marked the row deleted; release its other columns.
      if (depth >= 100) return;
      EnvVector<int> cols(sys->row(g).col, EnvAllocator<int>(env));
      for (int c : cols)
        if (c != j && sys->count(c) == 1) eliminate_column(c, depth + 1);
    }
  }

  void eliminate_singletons() {
    for (int j = 0; j < src->cols(); ++j) {
      *work += 1;
      if (sys->count(j) == 1) eliminate_column(j, 0);
    }
  }

  // t += s; t goes when its slack passes the limit.
  void add_rows(int t, int s) {
    // Modulo 2, adding s cancels the columns both rows share. The slacks add up too: 0.3 and 0.3
    // give 0.6, which is over the limit, so t is removed.
    sys->add_to(t, s, 1, work);
    if (sys->row(t).slack > kMaxSlack) remove(t, 0);
  }

  // Rows with the same pattern: the weaker goes, or different parities leave an empty
  // row of parity 1.
  void merge() {
    const int R = sys->size();
    // The key of a row is the sum of 1 / (j + 1) over its columns. Equal patterns give equal keys
    // up to rounding, so only neighbours in key order need comparing. Different patterns can share
    // a key: columns {1, 11} and {2, 3} both give 7/12, hence the call of same() below.
    EnvVector<double> key(static_cast<std::size_t>(R) + 1, 0.0, EnvAllocator<double>(env));
    EnvVector<int> idx{EnvAllocator<int>(env)};
    for (int r = 0; r < R; ++r) {
      if (sys->columns(r) <= 0) continue;
      double k = 0;
      for (int j : sys->row(r).col) k += 1.0 / (j + 1.0);
      *work += 22.0 * static_cast<double>(sys->row(r).col.size());
      key[static_cast<std::size_t>(idx.size())] = k;
      idx.push_back(r);
    }
    const int cnt = static_cast<int>(idx.size());
    EnvVector<int> order(static_cast<std::size_t>(cnt), 0, EnvAllocator<int>(env));
    EnvVector<double> keys(key.begin(), key.begin() + cnt, EnvAllocator<double>(env));
    for (int t = 0; t < cnt; ++t) order[static_cast<std::size_t>(t)] = t;
    sort_index_by_dbl_asc(cnt, keys.data(), order.data());
    for (int a = 0; a < cnt; ++a) {
      const int r1 = idx[static_cast<std::size_t>(order[static_cast<std::size_t>(a)])];
      const double k1 = keys[static_cast<std::size_t>(order[static_cast<std::size_t>(a)])];
      for (int b = a + 1; b < cnt && sys->columns(r1) > 0; ++b) {
        const double k2 = keys[static_cast<std::size_t>(order[static_cast<std::size_t>(b)])];
        // Keys ascend, so the first one beyond the tolerance ends the run of possible duplicates.
        if (k2 > k1 + 1e-10) break;
        const int r2 = idx[static_cast<std::size_t>(order[static_cast<std::size_t>(b)])];
        *work += 4;
        if (sys->columns(r2) != sys->columns(r1) || !sys->same(r1, r2)) continue;
        const double s1 = sys->row(r1).slack, s2 = sys->row(r2).slack;
        if (sys->row(r1).residue == sys->row(r2).residue) {
          // With equal parity the row of smaller slack is enough. Slacks 0.1 and 0.3 remove r2;
          // when they differ by less than 1e-6, r1 goes and r2 meets the rest of the run on its
          // own turn.
          remove(s2 >= s1 + 1e-6 ? r2 : r1, 0);
        } else if (s2 < s1) {
          // The sum replaces the row of larger slack, so the tighter row keeps its columns and can
          // still serve as a pivot.
          add_rows(r1, r2);
        } else {
          add_rows(r2, r1);
        }
      }
    }
    // Adding two equal rows empties one of them without checking the counts of its columns, so new
    // singletons are collected here.
    eliminate_singletons();
  }

  // The Gaussian elimination, within the budget.
  void eliminate(double limit) {
    // Each round picks a pivot row and one of its columns, cancels the column in the other rows,
    // then moves it to its bound in the pivot row. No row is appended here, so R stays valid.
    const int R = sys->size();
    EnvVector<int> holders{EnvAllocator<int>(env)};
    while (*work < limit && state->status == kMipInProgress) {
      int piv = -1;
      double best = 0;
      for (int r = 0; r < R; ++r) {
        const int c = sys->columns(r);
        if (c <= 0) continue;
        const System::Row& w = sys->row(r);
        // Tight rows rank by the number of sources they combine, in steps of ten, then by column
        // count: 9 sources with 500 columns give 0.0005 and beat 12 sources with 7 columns at
        // 1.000007. Other rows get R plus their slack, for example 50.2 with 50 rows, which puts
        // them behind.
        const double k = w.slack < kZeroSlack ? static_cast<double>(w.comb.size() / 10) + 1e-6 * c : R + w.slack;
        if (piv < 0 || k < best) {
          piv = r;
          best = k;
        }
      }
      *work += 3.0 * R;
      if (piv < 0) return;
      int pc = -1;
      double dist = -1;
      for (int j : sys->row(piv).col) {
        // The column farthest from both bounds is the one to cancel by row additions, because
        // moving it to a bound would cost the most slack.
        const double d = std::min(x[j] - lb()[j], ub()[j] - x[j]);
        if (d > dist) {
          dist = d;
          pc = j;
        }
      }
      *work += 26.0 * static_cast<double>(sys->row(piv).col.size());
      sys->rows_of(pc, &holders);
      *work += 25.0 * static_cast<double>(holders.size());
      // One addition can trigger removals that delete later holders or the pivot row itself, so
      // both are checked each time.
      for (int r : holders)
        if (r != piv && sys->columns(piv) > 0 && sys->live(r)) add_rows(r, piv);
      if (!sys->live(piv)) continue;
      EnvVector<int> cols(sys->row(piv).col, EnvAllocator<int>(env));
      *work += 23.0 * static_cast<double>(cols.size());
      // The pivot column now normally lies in the pivot row alone and goes to its bound, as do
      // other columns down to one holder. find() is needed because an earlier step of this loop
      // can already have taken j out of the row.
      for (int j : cols)
        if (sys->live(piv) && sys->count(j) == 1 && sys->find(piv, j) >= 0) eliminate_column(j, 0);
    }
  }

  int rank_of(const System::Row& w) const {
    int rank = 0;
    for (int s : w.comb) rank = std::max(rank, src->rank_of(s));
    return rank + 1;
  }
};

}  // namespace

int zerohalf_separate(MipNode* node, MipState* state, const double* x, const int* implied_lower,
                      const int* implied_upper, int level, int* cut_count, double* work) {
  if (!node || !state || !state->model || !state->model->Data || !x || !state->col_types) return 0;
  const ModelData* d = state->model->Data;
  // Parity needs integer coefficients on integer columns, which scaling does not preserve, so such
  // models get no cuts here.
  if (d->ColScale || d->RowScale || (d->NegatedCols == 1 && d->ColNegated)) return 0;
  const int n = d->NumVars, m = d->NumConstrs;
  // Source numbers are ints, two for each model row and then one for each pool cut. The product is
  // formed in double so that the test itself cannot overflow.
  if (2.0 * m > 2e9 || n == 0) return 0;
  SolverEnv* env = state->model->Env;
  double scratch_work = 0;
  if (!work) work = &scratch_work;
  int scratch_count = 0;
  if (!cut_count) cut_count = &scratch_count;

  // The pool list and the rank limit.
  const bool aggressive = env->Param[kRowCuts].i >= 2 || state->cut.gomory == -3;
  const bool at_root = node == state->root_node || node->depth == 0;
  const CutList* list = nullptr;
  int rank_limit = 0;
  const CutPool* pool = state->cuts;
  // Aggressive mode together with level 2 or more reads the candidates with rank limit 10. Only
  // one of the two gives limit 5. Neither leaves the list empty, so model rows alone are combined.
  if (at_root) {
    if (aggressive && level >= 2) {
      list = pool ? &pool->candidates : nullptr;
      rank_limit = 10;
    } else if (aggressive || level >= 2) {
      rank_limit = 5;
      // With 100 rows, 499 candidates are still taken; from 500 on the active cuts are used
      // instead.
      if (pool) list = pool->candidates.count < 5.0 * m ? &pool->candidates : &pool->active;
    }
  } else {
    list = pool ? &pool->active : nullptr;
    rank_limit = 2;
  }
  if (list && 2.0 * m + list->count > 2e9) list = nullptr;
  const int K = list ? list->count : 0;
  const bool rich = rank_limit >= 5;

  try {
    modk::FormRules rules;
    rules.k = 2;
    rules.pool_slack = 0.1;
    rules.divide = true;
    SourceRows src(env, state, x, implied_lower, implied_upper, list ? list->records : nullptr, K, rules, work);
    if (int rc = src.init(); rc != 0) return rc;
    System sys(env, 2, n, src.rows(), kZeroHalfAddCharge);
    EnvVector<int> scratch{EnvAllocator<int>(env)};
    ZeroHalf z{env, state, node, x, &src, &sys, work, &scratch};
    // The budget counts from here, after the row forms were built. A counter at 2e9 lets the
    // elimination run to 2.3e9 and the extraction to 2.36e9, so extraction has work left even when
    // the elimination uses up its share.
    const double start = *work;
    const double limit = start + 0.1 * start + 1e8;

    for (int i = 0; i < m; ++i) {
      z.add_source(m + i);
      z.add_source(i);
    }
    for (int j = 0; j < K; ++j) {
      const CutRecord* c = list->records[j];
      *work += 3;
      if (c && c->type != kGomoryType && c->level < rank_limit) z.add_source(2 * m + j);
    }
    z.eliminate_singletons();
    z.merge();
    z.eliminate(limit);

    if (state->status != kMipInProgress) return 0;
    const double* lb = src.lb();
    const double* ub = src.ub();
    const double extract_limit = start + 1.2 * (limit - start);
    EnvVector<int> ind{EnvAllocator<int>(env)};
    EnvVector<double> val{EnvAllocator<double>(env)};
    // MIR scratch for the rich mode.
    const EnvAllocator<double> ad(env);
    const EnvAllocator<int> ai(env);
    EnvVector<double> dense(ad), out_val(ad), cand(ad), e_dist(ad), e_coef(ad);
    EnvVector<int> partner(ai), out_ind(ai), e_col(ai), e_kind(ai);
    // The rows of the loop below share these arrays. dense and out_val must hold kMirEmpty between
    // rows, so each row resets the entries it used instead of refilling all n.
    if (rich) {
      const auto N = static_cast<std::size_t>(n);
      dense = EnvVector<double>(N, kMirEmpty, EnvAllocator<double>(env));
      out_val = EnvVector<double>(N, kMirEmpty, EnvAllocator<double>(env));
      cand = EnvVector<double>(static_cast<std::size_t>(mir_candidate_room(n, n)) + N, 0.0, EnvAllocator<double>(env));
      e_dist = EnvVector<double>(2 * N + 2, 0.0, EnvAllocator<double>(env));
      e_coef = EnvVector<double>(2 * N + 2, 0.0, EnvAllocator<double>(env));
      partner = EnvVector<int>(N, -1, EnvAllocator<int>(env));
      out_ind = EnvVector<int>(2 * N + 2, 0, EnvAllocator<int>(env));
      e_col = EnvVector<int>(2 * N + 2, 0, EnvAllocator<int>(env));
      e_kind = EnvVector<int>(2 * N + 2, 0, EnvAllocator<int>(env));
    }
    const double inf = env->Param[kRowInfBound].d;
    for (int r = 0; r < sys.size() && *work < extract_limit; ++r) {
      *work += 4;
      if (!sys.live(r)) continue;
      System::Row& w = sys.row(r);
      if (!rich) {
        // The remaining columns go to their nearer bounds.
        while (!w.col.empty() && !w.deleted) {
          (void)sys.eliminate(r, w.col.back(), x, lb, ub, 1e100, work);
          *work += 27;
        }
        if (w.residue != 1 || w.comb.size() < 2 || !(w.slack < kMaxSlack)) continue;
        double rhs = 0;
        src.sum(static_cast<int>(w.comb.size()), w.comb.data(), nullptr, &ind, &val, &rhs);
        // Odd coefficients become even at the nearer bound; then halve and round.
        bool ok = true;
        for (std::size_t t = 0; t < ind.size() && ok; ++t) {
          const int j = ind[t];
          *work += 6;
          if (modk::residue(val[t], 2) == 0) continue;
          // Adding x_j <= ub_j or -x_j <= -lb_j changes the odd coefficient by one. 3x <= 4 with x
          // near its upper bound 1 becomes 4x <= 5, halves to 2x <= 2.5 and rounds to 2x <= 2. An
          // infinite bound makes the right-hand side infinite and drops the row.
          if (ub[j] - x[j] < x[j] - lb[j]) {
            val[t] += 1;
            rhs += ub[j];
          } else {
            val[t] -= 1;
            rhs -= lb[j];
          }
          ok = std::isfinite(rhs);
        }
        if (!ok) continue;
        EnvVector<int> ci{EnvAllocator<int>(env)};
        EnvVector<double> cv{EnvAllocator<double>(env)};
        // Rounding a coefficient down is valid only for a column that cannot be negative, so the
        // rounding works on x - lb: the bounds are taken out here and c * lb is put back below.
        double shifted = rhs / 2;
        for (std::size_t t = 0; t < ind.size(); ++t) shifted -= val[t] / 2 * lb[ind[t]];
        // The added 1e-4 keeps numerical noise from costing a whole unit: 2.99995 gives 3, not 2.
        double crhs = std::floor(shifted + 1e-4);
        for (std::size_t t = 0; t < ind.size(); ++t) {
          const double c = std::floor(val[t] / 2 + 1e-10);
          if (c == 0.0) continue;
          crhs += c * lb[ind[t]];
          ci.push_back(ind[t]);
          cv.push_back(c);
        }
        *work += 3.0 * static_cast<double>(ci.size());
        if (ci.empty()) continue;
        if (int rc = sideeffect_add_cut(node, static_cast<int>(ci.size()), ci.data(), cv.data(), '<', kZeroHalfType,
                                        z.rank_of(w), work, crhs, 1.0);
            rc != 0)
          return rc;
        ++*cut_count;
      } else {
        // Parity is not tested in this mode, since cover and MIR do their own rounding.
        if (!(w.slack < kMaxSlack)) continue;
        const int rank = z.rank_of(w);
        double rhs = 0;
        src.sum(static_cast<int>(w.comb.size()), w.comb.data(), nullptr, &ind, &val, &rhs);
        int len = 0;
        for (std::size_t t = 0; t < ind.size(); ++t)
          if (std::fabs(val[t]) > kTiny) {
            ind[static_cast<std::size_t>(len)] = ind[t];
            val[static_cast<std::size_t>(len++)] = val[t];
          }
        *work += 3.0 * static_cast<double>(ind.size());
        if (len == 0) continue;
        // Only rank limit 10 tries a cover cut, and only when the row's columns are all binary.
        // MIR rounding follows whether or not a cover was found, so one row can add two cuts.
        if (rank_limit > 5) {
          bool binary = true;
          for (int t = 0; t < len && binary; ++t) binary = state->col_types[ind[static_cast<std::size_t>(t)]] == 'B';
          if (binary) {
            for (int t = 0; t < len; ++t) dense[static_cast<std::size_t>(ind[static_cast<std::size_t>(t)])] = val[static_cast<std::size_t>(t)];
            EnvVector<double> xt(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env)),
                wt(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env)), ov(static_cast<std::size_t>(n) + 1, 0.0, EnvAllocator<double>(env));
            EnvVector<int> items(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env)),
                fl(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env)), ord(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env)),
                lf(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env)), oi(static_cast<std::size_t>(n) + 1, 0, EnvAllocator<int>(env)),
                si(static_cast<std::size_t>(n), 0, EnvAllocator<int>(env));
            EnvVector<double> sv(static_cast<std::size_t>(n), 0.0, EnvAllocator<double>(env));
            CoverScratch cs{xt.data(), items.data(), wt.data(), fl.data(), ord.data(), lf.data(), si.data(), sv.data()};
            int clen = 0;
            double crhs = 0;
            const int rc = cover_cut_from_row(state, n, state->col_types, lb, ub, x, nullptr, implied_lower,
                                              implied_upper, rhs, src.int_tol(), len, ind.data(), dense.data(), &cs,
                                              &clen, &crhs, oi.data(), ov.data(), work);
            for (int t = 0; t < len; ++t) dense[static_cast<std::size_t>(ind[static_cast<std::size_t>(t)])] = kMirEmpty;
            if (rc != 0) return rc;
            if (clen > 0) {
              if (int rc2 = sideeffect_add_cut(node, clen, oi.data(), ov.data(), '<', kZeroHalfType, rank, work, crhs, 1.0);
                  rc2 != 0)
                return rc2;
              ++*cut_count;
            }
          }
        }
        for (int t = 0; t < len; ++t) dense[static_cast<std::size_t>(ind[static_cast<std::size_t>(t)])] = val[static_cast<std::size_t>(t)];
        MirEntries ent{e_dist.data(), e_col.data(), e_coef.data(), e_kind.data(), 2 * n + 2};
        int cn = 0;
        double crhs = 0;
        mir_round(len, ind.data(), dense.data(), rhs, lb, ub, partner.data(), x, state->col_types, nullptr, inf,
                  src.int_tol(), 0.01, n, &ent, cand.data(), out_ind.data(), out_val.data(), &cn, &crhs, work);
        for (int t = 0; t < len; ++t) dense[static_cast<std::size_t>(ind[static_cast<std::size_t>(t)])] = kMirEmpty;
        if (cn <= 0) continue;
        EnvVector<int> ci{EnvAllocator<int>(env)};
        EnvVector<double> cv{EnvAllocator<double>(env)};
        // out_ind is read by position but out_val by column number. The values are packed into ci
        // and cv, and each slot is reset for the next row.
        for (int t = 0; t < cn; ++t) {
          const int j = out_ind[static_cast<std::size_t>(t)];
          ci.push_back(j);
          cv.push_back(out_val[static_cast<std::size_t>(j)]);
          out_val[static_cast<std::size_t>(j)] = kMirEmpty;
        }
        *work += 2.0 * cn;
        int clen = cn;
        // Tiny terms go to the bound that keeps the cut valid.
        cut_drop_small_coefs(lb, ub, &clen, &crhs, ci.data(), cv.data(), kTiny);
        if (clen == 0) continue;
        if (int rc = sideeffect_add_cut(node, clen, ci.data(), cv.data(), '<', kZeroHalfType, rank, work, crhs, 1.0);
            rc != 0)
          return rc;
        ++*cut_count;
      }
    }
  } catch (const std::bad_alloc&) {
    // Cuts added before memory ran out stay on the node and remain counted.
    return 10001;
  }
  return 0;
}
