#pragma once
// Seeded small MIPs for the cut-validity tests: knapsacks and multi-knapsacks whose
// weights can fill the capacity exactly, set packing and covering, fixed charge
// (x <= u y), general integer rows, and variants with awkward numbers (coefficients from
// 1e-3 to 1e5, integer columns with fractional bounds, a continuous column of range 1e6).
#include <random>
#include <string>
#include <vector>

#include "cut_harness.h"

namespace cutmodels {

using cutharness::TestMip;

inline int draw(std::mt19937& g, int lo, int hi) { return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)); }
inline double drawd(std::mt19937& g, double lo, double hi) { return lo + (hi - lo) * (g() / 4294967296.0); }

// A knapsack row over cols with weights 1..30 whose capacity is the weight of a random
// subset (so some packing fills it exactly).
inline void knapsack_row(std::mt19937& g, TestMip& t, const std::vector<int>& cols, double scale = 1.0) {
  std::vector<std::pair<int, double>> row;
  double cap = 0;
  for (int j : cols) {
    const double w = draw(g, 1, 30) * scale;
    row.push_back({j, w});
    if (g() % 2) cap += w;
  }
  if (cap == 0) cap = row[0].second;
  t.add_row(row, '<', cap);
}

inline TestMip knapsack(unsigned seed) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "knapsack" + std::to_string(seed);
  t.sense = QRX_MAXIMIZE;
  const int n = draw(g, 8, 12);
  std::vector<int> cols;
  for (int j = 0; j < n; ++j) cols.push_back(t.add_col(draw(g, 1, 20), 0, 1, 'B'));
  knapsack_row(g, t, cols);
  return t;
}

inline TestMip multi_knapsack(unsigned seed) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "multiknap" + std::to_string(seed);
  t.sense = QRX_MAXIMIZE;
  const int n = draw(g, 8, 12);
  std::vector<int> cols;
  for (int j = 0; j < n; ++j) cols.push_back(t.add_col(draw(g, 1, 20), 0, 1, 'B'));
  const int rows = draw(g, 2, 3);
  for (int r = 0; r < rows; ++r) knapsack_row(g, t, cols);
  // An equation on a few columns: both directions are knapsack rows.
  t.add_row({{cols[0], 3}, {cols[1], 5}, {cols[2], 4}, {cols[3], 2}}, '=', 7);
  return t;
}

inline TestMip set_packing(unsigned seed, bool covering) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = std::string(covering ? "setcover" : "setpack") + std::to_string(seed);
  t.sense = covering ? QRX_MINIMIZE : QRX_MAXIMIZE;
  const int n = draw(g, 8, 12);
  for (int j = 0; j < n; ++j) t.add_col(draw(g, 1, 10), 0, 1, 'B');
  const int rows = draw(g, 4, 7);
  for (int r = 0; r < rows; ++r) {
    std::vector<std::pair<int, double>> row;
    for (int j = 0; j < n; ++j)
      if (g() % 3 == 0) row.push_back({j, 1.0});
    if (row.size() < 2) row = {{0, 1.0}, {n - 1, 1.0}};
    t.add_row(row, covering ? '>' : '<', 1);
  }
  // A weighted row on top, so covers have something to find.
  std::vector<int> cols;
  for (int j = 0; j < n; ++j) cols.push_back(j);
  if (covering) {
    std::vector<std::pair<int, double>> row;
    double total = 0;
    for (int j : cols) {
      const double w = draw(g, 1, 20);
      row.push_back({j, w});
      total += w;
    }
    t.add_row(row, '>', std::floor(total / 3));
  } else {
    knapsack_row(g, t, cols);
  }
  return t;
}

// Fixed charge: flows x_i in [0, u_i] with x_i <= u_i y_i, a demand to meet and a
// capacity row mixing flows and binaries.
inline TestMip fixed_charge(unsigned seed, bool huge_range) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = std::string(huge_range ? "fixedcharge_wide" : "fixedcharge") + std::to_string(seed);
  t.sense = QRX_MINIMIZE;
  const int k = 4;
  std::vector<int> xs, ys;
  std::vector<double> u;
  for (int i = 0; i < k; ++i) {
    const double ui = huge_range && i == 0 ? 1e6 : draw(g, 5, 20);
    u.push_back(ui);
    xs.push_back(t.add_col(drawd(g, 1, 3), 0, ui, 'C'));
  }
  for (int i = 0; i < k; ++i) ys.push_back(t.add_col(draw(g, 10, 40), 0, 1, 'B'));
  const int extra = draw(g, 1, 2);
  std::vector<int> zs;
  for (int i = 0; i < extra; ++i) zs.push_back(t.add_col(draw(g, 1, 9), 0, 1, 'B'));
  for (int i = 0; i < k; ++i) t.add_row({{xs[static_cast<std::size_t>(i)], 1.0}, {ys[static_cast<std::size_t>(i)], -u[static_cast<std::size_t>(i)]}}, '<', 0);
  double demand = 0;
  for (int i = 1; i < k; ++i) demand += u[static_cast<std::size_t>(i)];
  std::vector<std::pair<int, double>> dem;
  for (int x : xs) dem.push_back({x, 1.0});
  t.add_row(dem, '>', std::floor(demand / 2) + 1);
  // Capacity: flows and the extra binaries share a budget.
  std::vector<std::pair<int, double>> cap;
  double cap_rhs = 0;
  for (int i = 1; i < k; ++i) cap.push_back({xs[static_cast<std::size_t>(i)], 1.0}), cap_rhs += u[static_cast<std::size_t>(i)];
  for (int z : zs) {
    const double w = draw(g, 3, 12);
    cap.push_back({z, w});
    cap_rhs += w / 2;
  }
  t.add_row(cap, '<', std::floor(cap_rhs * 0.7));
  // Each extra binary pays for a flow it opens.
  for (std::size_t i = 0; i < zs.size(); ++i) t.add_row({{zs[i], 1.0}, {ys[i % ys.size()], 1.0}}, '<', 1.5);
  return t;
}

// Rows with general integer columns beside binaries.
inline TestMip general_integer(unsigned seed, bool fractional_bounds) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = std::string(fractional_bounds ? "genint_frac" : "genint") + std::to_string(seed);
  t.sense = QRX_MAXIMIZE;
  std::vector<int> ints, bins;
  for (int i = 0; i < 3; ++i) ints.push_back(t.add_col(draw(g, 1, 9), fractional_bounds ? 0.4 : 0, fractional_bounds ? 2.5 : 3, 'I'));
  for (int i = 0; i < 7; ++i) bins.push_back(t.add_col(draw(g, 1, 12), 0, 1, 'B'));
  for (int r = 0; r < 3; ++r) {
    std::vector<std::pair<int, double>> row;
    double rhs = 0;
    for (int j : ints)
      if (g() % 2) {
        const double a = draw(g, -4, 6);
        if (a != 0) row.push_back({j, a}), rhs += std::max(a, 0.0);
      }
    for (int j : bins) {
      const double a = draw(g, -5, 15);
      if (a != 0) row.push_back({j, a}), rhs += std::max(a, 0.0) * (g() % 2);
    }
    if (row.empty()) row.push_back({bins[0], 1.0});
    t.add_row(row, '<', std::floor(rhs / 2) + 1);
  }
  return t;
}

// Knapsack rows whose coefficients span 1e-3 to 1e5.
inline TestMip awkward_knapsack(unsigned seed) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "awkward" + std::to_string(seed);
  t.sense = QRX_MAXIMIZE;
  const int n = draw(g, 8, 11);
  std::vector<int> cols;
  for (int j = 0; j < n; ++j) cols.push_back(t.add_col(draw(g, 1, 20), 0, 1, 'B'));
  knapsack_row(g, t, cols, 1e4);
  std::vector<std::pair<int, double>> row;
  double rhs = 0;
  for (int j : cols) {
    const double exps[] = {1e-3, 1e-1, 1.0, 1e2, 1e5};
    const double a = exps[g() % 5] * draw(g, 1, 9);
    row.push_back({j, a});
    if (g() % 2) rhs += a;
  }
  t.add_row(row, '<', rhs);
  return t;
}

// Lot sizing over T periods: x_t + s_(t-1) - s_t = d_t, x_t <= M y_t with M twice the
// total demand; production dearer by the period and cheap holding make the relaxation
// produce early and carry stock, half-opening the first period's set-up.
inline TestMip lot_sizing(unsigned seed, int T) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "lotsizing" + std::to_string(seed);
  std::vector<int> d(static_cast<std::size_t>(T));
  int total = 0;
  for (int& v : d) total += (v = 2 + static_cast<int>(g() % 7));
  const double M = 2.0 * total;
  std::vector<int> x, s, y;
  for (int p = 0; p < T; ++p) x.push_back(t.add_col(1 + p + 0.1 * (g() % 5), 0, M, 'C'));
  for (int p = 0; p < T; ++p) s.push_back(t.add_col(0.5, 0, M, 'C'));
  for (int p = 0; p < T; ++p) y.push_back(t.add_col(10 + g() % 20, 0, 1, 'B'));
  for (int p = 0; p < T; ++p) {
    std::vector<std::pair<int, double>> row{{x[static_cast<std::size_t>(p)], 1.0}, {s[static_cast<std::size_t>(p)], -1.0}};
    if (p > 0) row.push_back({s[static_cast<std::size_t>(p - 1)], 1.0});
    t.add_row(row, '=', d[static_cast<std::size_t>(p)]);
  }
  for (int p = 0; p < T; ++p)
    t.add_row({{x[static_cast<std::size_t>(p)], 1.0}, {y[static_cast<std::size_t>(p)], -M}}, '<', 0);
  return t;
}

// A fixed-charge network: node 0 supplies the demands of the others. Every node has two
// ways in (from its predecessor and from node 0; node 1 also from node 2), so no arc is
// forced open; random chords fill up to the arc count. Arc a carries x_a <= u_a y_a.
inline TestMip fc_network(unsigned seed, int nodes, int arcs) {
  std::mt19937 g(seed);
  TestMip t;
  t.name = "fcnet" + std::to_string(seed);
  std::vector<std::pair<int, int>> ends;
  for (int v = 0; v + 1 < nodes; ++v) ends.push_back({v, v + 1});
  for (int v = 2; v < nodes; ++v) ends.push_back({0, v});
  if (nodes > 2) ends.push_back({2, 1});
  while (static_cast<int>(ends.size()) < arcs) {
    const int a = static_cast<int>(g() % static_cast<unsigned>(nodes)), b = static_cast<int>(g() % static_cast<unsigned>(nodes));
    if (a != b) ends.push_back({a, b});
  }
  arcs = static_cast<int>(ends.size());
  std::vector<double> demand(static_cast<std::size_t>(nodes), 0.0);
  for (int v = 1; v < nodes; ++v) {
    demand[static_cast<std::size_t>(v)] = 1 + g() % 5;
    demand[0] -= demand[static_cast<std::size_t>(v)];
  }
  std::vector<int> x, y;
  for (int a = 0; a < arcs; ++a) x.push_back(t.add_col(1 + g() % 4, 0, 40, 'C'));
  for (int a = 0; a < arcs; ++a) y.push_back(t.add_col(5 + g() % 20, 0, 1, 'B'));
  for (int v = 0; v < nodes; ++v) {
    std::vector<std::pair<int, double>> row;
    for (int a = 0; a < arcs; ++a) {
      if (ends[static_cast<std::size_t>(a)].second == v) row.push_back({x[static_cast<std::size_t>(a)], 1.0});
      if (ends[static_cast<std::size_t>(a)].first == v) row.push_back({x[static_cast<std::size_t>(a)], -1.0});
    }
    t.add_row(row, '=', demand[static_cast<std::size_t>(v)]);
  }
  // Every arc can carry the whole demand, so any tree of open arcs is feasible.
  for (int a = 0; a < arcs; ++a) {
    const double u = -demand[0] + g() % 5;
    t.add_row({{x[static_cast<std::size_t>(a)], 1.0}, {y[static_cast<std::size_t>(a)], -u}}, '<', 0);
  }
  return t;
}

// The network above where every third arc may add modules of 4 to its capacity:
// x_a <= u_a y_a + 4 z_a, z_a integer in [0, 2] at a cost; no binary alone switches
// such an arc off.
inline TestMip fc_network_modules(unsigned seed, int nodes, int arcs) {
  TestMip t = fc_network(seed, nodes, arcs);
  t.name = "fcmod" + std::to_string(seed);
  const int m = t.m();
  for (int i = 0, capacity = 0; i < m; ++i) {
    if (t.row_sense[static_cast<std::size_t>(i)] != '<' || capacity++ % 3 != 0) continue;
    const int z = t.add_col(3, 0, 2, 'I');
    t.rows[static_cast<std::size_t>(i)].push_back({z, -4.0});
  }
  return t;
}

// About forty models over all kinds.
inline std::vector<TestMip> all_models() {
  std::vector<TestMip> v;
  for (unsigned s = 1; s <= 8; ++s) v.push_back(knapsack(s));
  for (unsigned s = 1; s <= 6; ++s) v.push_back(multi_knapsack(100 + s));
  for (unsigned s = 1; s <= 3; ++s) v.push_back(set_packing(200 + s, false));
  for (unsigned s = 1; s <= 3; ++s) v.push_back(set_packing(300 + s, true));
  for (unsigned s = 1; s <= 5; ++s) v.push_back(fixed_charge(400 + s, false));
  for (unsigned s = 1; s <= 2; ++s) v.push_back(fixed_charge(450 + s, true));
  for (unsigned s = 1; s <= 4; ++s) v.push_back(general_integer(500 + s, false));
  for (unsigned s = 1; s <= 3; ++s) v.push_back(general_integer(550 + s, true));
  for (unsigned s = 1; s <= 6; ++s) v.push_back(awkward_knapsack(600 + s));
  return v;
}

}  // namespace cutmodels
