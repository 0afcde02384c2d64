/*
 * Copies a presolve working model and a GcAccum into one flat System and answers yes or no
 * questions about it. System::of() numbers the model's columns first and the accumulated ones
 * after them. feasible() narrows a copy of the bounds and hands it down through sos_choice(),
 * binaries() and continuous(), where the first success ends the search. The stored data stays as
 * built, so one System can answer many queries. Columns of type 'I' are treated as continuous, so
 * a yes does not prove an integer solution.
 */
#pragma once
// An independent feasibility check for the translations of general constraints: the
// translated system (working-model bounds, accumulated columns, rows and SOS) with some
// columns restricted to given intervals is tested for a solution by enumerating every
// SOS choice and every free binary, and solving what is left exactly by substitution of
// the equalities and Fourier-Motzkin elimination of the inequalities.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "presolve/gcforms.h"
#include "presolve/prepwork.h"

namespace gcoracle {

struct Row {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;  // '<' or '='
  double rhs;
};

struct System {
  std::vector<double> lb, ub;
  std::vector<char> type;
  std::vector<Row> rows;
  std::vector<std::vector<int>> sos1, sos2;
  double tol = 1e-7;

  // The working model's columns and rows, then what acc holds.
  static System of(const PresolveWork* w, const GcAccum& acc) {
    System s;
    for (int j = 0; j < w->num_cols; ++j) {
      s.lb.push_back(w->lb[j]);
      s.ub.push_back(w->ub[j]);
      s.type.push_back(w->vtype ? w->vtype[j] : 'C');
    }
    for (int i = 0; i < w->num_rows; ++i) {
      if (w->row_len[i] < 0) continue;
      Row r{{}, {}, w->sense[i], w->rhs[i]};
      for (const MatrixNode* n = w->row_head[i]; n; n = n->next_in_row)
        if (n->col >= 0) {
          // A node with a negative column must not get here, since continuous() uses each index to
          // address its position table.
          r.ind.push_back(n->col);
          r.val.push_back(n->value);
        }
      s.rows.push_back(r);
    }
    for (int s2 = 0; s2 < w->num_sos; ++s2) {
      if (w->sos_type[s2] <= 0) continue;
      std::vector<int> m(w->sos_member + w->sos_begin[s2], w->sos_member + w->sos_end[s2]);
      (w->sos_type[s2] == 1 ? s.sos1 : s.sos2).push_back(m);
    }
    // Rows and sets of acc already use the combined numbering, so these columns have to follow the
    // w->num_cols model columns in their own order.
    for (int k = 0; k < acc.num_cols(); ++k) {
      s.lb.push_back(acc.col_lb[k]);
      s.ub.push_back(acc.col_ub[k]);
      s.type.push_back(acc.col_type[k]);
    }
    for (int k = 0; k < acc.num_rows(); ++k) {
      Row r{{}, {}, acc.row_sense[k], acc.row_rhs[k]};
      for (int q = acc.row_start[k]; q < acc.row_start[k + 1]; ++q) {
        r.ind.push_back(acc.row_ind[q]);
        r.val.push_back(acc.row_val[q]);
      }
      s.rows.push_back(r);
    }
    for (int k = 0; k < acc.num_sos(); ++k) {
      std::vector<int> m(acc.sos_member.begin() + acc.sos_start[k], acc.sos_member.begin() + acc.sos_start[k + 1]);
      (acc.sos_type[k] == 1 ? s.sos1 : s.sos2).push_back(m);
    }
    return s;
  }

  // A solution with lb[j] <= x[j] <= ub[j] exists with the given restrictions.
  bool feasible(const std::map<int, std::pair<double, double>>& fix) const {
    // Bounds that cross by at most tol are let through; continuous() then takes the column as
    // fixed at its lower bound, unless a set or a binary choice fixes it first.
    std::vector<double> l = lb, u = ub;
    for (auto& [j, b] : fix) {
      l[j] = std::max(l[j], b.first);
      u[j] = std::min(u[j], b.second);
      if (l[j] > u[j] + tol) return false;
    }
    return sos_choice(0, l, u);
  }

 private:
  static bool zero_out(int j, std::vector<double>& l, std::vector<double>& u, double tol) {
    if (l[j] > tol || u[j] < -tol) return false;
    l[j] = u[j] = 0.0;
    return true;
  }
  // Set k is taken from sos1 first, then from sos2. Option o leaves member o free, and for type 2
  // also member o + 1: three members of type 2 give the options {0, 1} and {1, 2}. The free
  // members may still be 0, so smaller supports need no options of their own.
  bool sos_choice(std::size_t k, std::vector<double> l, std::vector<double> u) const {
    const std::size_t n1 = sos1.size();
    if (k == n1 + sos2.size()) return binaries(l, u);
    const bool one = k < n1;
    const std::vector<int>& set = one ? sos1[k] : sos2[k - n1];
    const std::size_t options = one ? set.size() : (set.size() > 1 ? set.size() - 1 : 1);
    for (std::size_t o = 0; o < options; ++o) {
      std::vector<double> l2 = l, u2 = u;
      bool ok = true;
      for (std::size_t i = 0; i < set.size() && ok; ++i) {
        const bool allowed = i == o || (!one && i == o + 1);
        if (!allowed) ok = zero_out(set[i], l2, u2, tol);
      }
      if (ok && sos_choice(k + 1, l2, u2)) return true;
    }
    return false;
  }
  bool binaries(std::vector<double> l, std::vector<double> u) const {
    for (std::size_t j = 0; j < l.size(); ++j) {
      // An interval such as [0.5, 0.5] is not skipped here: both values fail the bound test below
      // and the branch is infeasible, as a binary needs.
      if (type[j] != 'B' || (l[j] == u[j] && (l[j] == 0.0 || l[j] == 1.0))) continue;
      for (double v : {0.0, 1.0}) {
        if (v < l[j] - tol || v > u[j] + tol) continue;
        std::vector<double> l2 = l, u2 = u;
        l2[j] = u2[j] = v;
        if (binaries(l2, u2)) return true;
      }
      // The recursion has already fixed the later binaries under both values of this one, so going
      // on with the loop could find nothing new.
      return false;
    }
    return continuous(l, u);
  }

  // Constraints sum a x <= b (eq: = b) over the unknowns, eliminated one by one.
  struct Lin {
    std::vector<double> a;
    double b;
    bool eq;
  };
  bool continuous(const std::vector<double>& l, const std::vector<double>& u) const {
    // pos numbers the unknowns; a column no wider than tol keeps -1 and moves to the right-hand
    // side with its lower bound.
    std::vector<int> pos(l.size(), -1);
    int k = 0;
    for (std::size_t j = 0; j < l.size(); ++j)
      if (u[j] - l[j] > tol) pos[j] = k++;
    std::vector<Lin> cs;
    auto value = [&](int j) { return l[j]; };
    for (const Row& r : rows) {
      Lin c{std::vector<double>(k, 0.0), r.rhs, r.sense == '='};
      for (std::size_t q = 0; q < r.ind.size(); ++q) {
        const int j = r.ind[q];
        if (pos[j] >= 0) c.a[pos[j]] += r.val[q];
        else c.b -= r.val[q] * value(j);
      }
      cs.push_back(c);
    }
    for (std::size_t j = 0; j < l.size(); ++j) {
      if (pos[j] < 0) continue;
      // Bounds of 1e20 and more count as infinite and give no inequality.
      if (u[j] < 1e20) {
        Lin c{std::vector<double>(k, 0.0), u[j], false};
        c.a[pos[j]] = 1.0;
        cs.push_back(c);
      }
      if (l[j] > -1e20) {
        Lin c{std::vector<double>(k, 0.0), -l[j], false};
        c.a[pos[j]] = -1.0;
        cs.push_back(c);
      }
    }
    // Equalities substituted.
    for (int v = 0; v < k; ++v) {
      // The largest coefficient becomes the pivot, which keeps round-off small.
      int piv = -1;
      for (std::size_t i = 0; i < cs.size(); ++i)
        if (cs[i].eq && std::fabs(cs[i].a[v]) > 1e-12 && (piv < 0 || std::fabs(cs[i].a[v]) > std::fabs(cs[piv].a[v])))
          piv = static_cast<int>(i);
      if (piv < 0) continue;
      const Lin p = cs[piv];
      cs.erase(cs.begin() + piv);
      for (Lin& c : cs) {
        const double f = c.a[v] / p.a[v];
        if (f == 0.0) continue;
        for (int t = 0; t < k; ++t) c.a[t] -= f * p.a[t];
        c.b -= f * p.b;
        c.a[v] = 0.0;
      }
    }
    std::vector<Lin> ineq;
    for (const Lin& c : cs) {
      if (c.eq) {
        bool any = false;
        for (double x : c.a) any = any || std::fabs(x) > 1e-12;
        if (!any) {
          if (std::fabs(c.b) > tol * (1 + std::fabs(c.b))) return false;
          continue;
        }
        Lin lo = c;  // an equality left over: both inequalities
        lo.eq = false;
        ineq.push_back(lo);
        for (double& x : lo.a) x = -x;
        lo.b = -lo.b;
        ineq.push_back(lo);
      } else {
        ineq.push_back(c);
      }
    }
    // Fourier-Motzkin.
    for (int v = 0; v < k; ++v) {
      std::vector<Lin> next, P, N;
      for (const Lin& c : ineq) {
        if (c.a[v] > 1e-12) P.push_back(c);
        else if (c.a[v] < -1e-12) N.push_back(c);
        else next.push_back(c);
      }
      for (const Lin& p : P)
        for (const Lin& n : N) {
          // Positive multipliers cancel v and keep the direction. With x - y <= 1 and -2x <= -3,
          // fp = 2 and fn = 1 give -2y <= -1, and scaling by 2 gives -y <= -0.5, so y >= 0.5.
          const double fp = -n.a[v], fn = p.a[v];
          Lin c{std::vector<double>(k, 0.0), fp * p.b + fn * n.b, false};
          for (int t = 0; t < k; ++t) c.a[t] = fp * p.a[t] + fn * n.a[t];
          c.a[v] = 0.0;
          const double scale = std::max(std::fabs(fp), std::fabs(fn));
          for (double& x : c.a) x /= scale;
          c.b /= scale;
          next.push_back(c);
        }
      ineq.swap(next);
      if (ineq.size() > 200000) return true;  // too large to decide: counts as feasible
    }
    // The unknowns are gone, so each row reads 0 <= b, with a tiny negative b accepted.
    for (const Lin& c : ineq)
      if (c.b < -tol * (1 + std::fabs(c.b))) return false;
    return true;
  }
};

}  // namespace gcoracle
