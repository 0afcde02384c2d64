#pragma once
// Seeded symmetric patterns (both triangles, no diagonal) and an independent
// symbolic count of the Cholesky factor of a permuted pattern, for the ordering
// tests.
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace graphs {

struct Pattern {
  int n = 0;
  std::vector<std::int64_t> start;
  std::vector<int> adj;
  std::int64_t nnz() const { return start.empty() ? 0 : start.back(); }
};

inline Pattern from_edges(int n, std::vector<std::pair<int, int>> edges) {
  std::vector<std::set<int>> s(static_cast<std::size_t>(n));
  for (auto [a, b] : edges)
    if (a != b) {
      s[a].insert(b);
      s[b].insert(a);
    }
  Pattern p;
  p.n = n;
  p.start.push_back(0);
  for (int i = 0; i < n; ++i) {
    for (int j : s[i]) p.adj.push_back(j);
    p.start.push_back(static_cast<std::int64_t>(p.adj.size()));
  }
  return p;
}

inline Pattern grid2d(int a, int b) {
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < b; ++j) {
      if (i + 1 < a) e.push_back({i * b + j, (i + 1) * b + j});
      if (j + 1 < b) e.push_back({i * b + j, i * b + j + 1});
    }
  return from_edges(a * b, e);
}

inline Pattern grid3d(int a) {
  std::vector<std::pair<int, int>> e;
  auto id = [a](int i, int j, int k) { return (i * a + j) * a + k; };
  for (int i = 0; i < a; ++i)
    for (int j = 0; j < a; ++j)
      for (int k = 0; k < a; ++k) {
        if (i + 1 < a) e.push_back({id(i, j, k), id(i + 1, j, k)});
        if (j + 1 < a) e.push_back({id(i, j, k), id(i, j + 1, k)});
        if (k + 1 < a) e.push_back({id(i, j, k), id(i, j, k + 1)});
      }
  return from_edges(a * a * a, e);
}

inline Pattern path(int n) {
  std::vector<std::pair<int, int>> e;
  for (int i = 0; i + 1 < n; ++i) e.push_back({i, i + 1});
  return from_edges(n, e);
}

// n nodes, about n * avg / 2 random edges.
inline Pattern random(int n, double avg, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::vector<std::pair<int, int>> e;
  const auto m = static_cast<std::int64_t>(n * avg / 2);
  for (std::int64_t k = 0; k < m; ++k) e.push_back({pick(rng), pick(rng)});
  return from_edges(n, e);
}

// n nodes covered by n random cliques of 2 to size + 1 nodes, like the rows of A A'
// that share a column.
inline Pattern cliques(int n, int size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> e;
  for (int c = 0; c < n; ++c) {
    std::vector<int> m;
    const int s = 2 + static_cast<int>(rng() % static_cast<unsigned>(size));
    for (int t = 0; t < s; ++t) m.push_back(static_cast<int>(rng() % static_cast<unsigned>(n)));
    for (int a : m)
      for (int b : m)
        if (a < b) e.push_back({a, b});
  }
  return from_edges(n, e);
}

struct Counts {
  std::int64_t nnz = 0;  // strictly lower
  double ops = 0;        // sum of squared column counts, diagonal included
};

// Symbolic factorization of P A P' (pos[i] = position of node i): the column
// structures through the elimination tree (each column's rows below the diagonal
// are its own entries plus its children's structures).
inline Counts symbolic(const Pattern& p, const std::vector<int>& pos) {
  const int n = p.n;
  std::vector<int> node(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) node[pos[i]] = i;
  std::vector<std::vector<int>> children(static_cast<std::size_t>(n));
  std::vector<std::vector<int>> str(static_cast<std::size_t>(n));
  Counts c;
  for (int k = 0; k < n; ++k) {
    std::vector<int> s;
    const int v = node[k];
    for (std::int64_t q = p.start[v]; q < p.start[v + 1]; ++q)
      if (pos[p.adj[q]] > k) s.push_back(pos[p.adj[q]]);
    for (int ch : children[k])
      for (int r : str[ch])
        if (r > k) s.push_back(r);
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    for (int ch : children[k]) std::vector<int>().swap(str[ch]);
    c.nnz += static_cast<std::int64_t>(s.size());
    c.ops += static_cast<double>(s.size() + 1) * static_cast<double>(s.size() + 1);
    if (!s.empty()) children[s.front()].push_back(k);
    str[k] = std::move(s);
  }
  return c;
}

inline bool is_permutation(const std::vector<int>& pos) {
  std::vector<char> seen(pos.size(), 0);
  for (int v : pos) {
    if (v < 0 || v >= static_cast<int>(pos.size()) || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

}  // namespace graphs
