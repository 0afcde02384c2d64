// Symmetry: the colour-refinement helpers and generator records as tables of cases,
// detection on small models whose groups are known by construction, orbital fixing at a
// node, the root's orbit tightenings, and whole solves at every Symmetry setting against
// optima worked out by enumeration.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "feasible.h"
#include "mip/boundset.h"
#include "mip/node.h"
#include "mip/restart.h"
#include "mip/symmetry.h"
#include "presolve/prepops.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"
#include "runtime/misc_limits.h"

namespace {

// ---------------------------------------------------------------- tables

TEST(SymmetryTables, ColumnComparisonTolerance) {
  struct Row {
    double obj_b;
    int expect;
  } rows[] = {{1.0 + 1e-10, 0}, {1.0 - 1e-10, 0}, {1.0 + 1e-8, -1}, {1.0 - 1e-8, 1}};
  for (const Row& r : rows)
    EXPECT_EQ(symmetry_compare_columns('B', 2, 'B', 2, 1.0, 0, 1, r.obj_b, 0, 1), r.expect) << r.obj_b;
  // Type before length before values.
  EXPECT_LT(symmetry_compare_columns('B', 9, 'I', 1, 0, 0, 1, 0, 0, 1), 0);
  EXPECT_GT(symmetry_compare_columns('I', 3, 'I', 2, 0, 0, 1, 0, 0, 1), 0);
}

class SymmetryEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override { QRXfreeenv(env_); }
  SolverEnv* senv() { return reinterpret_cast<SolverEnv*>(env_); }
  QRXenv* env_ = nullptr;
};

TEST_F(SymmetryEnv, EdgeColoursMergeWithinTolerance) {
  struct Row {
    double b;
    bool same;
  } rows[] = {{1.0 + 5e-10, true}, {1.0 + 2e-9, false}, {1.0, true}, {0.5, false}};
  for (const Row& r : rows) {
    const double v[2] = {1.0, r.b};
    int c[2] = {0, 0};
    ASSERT_EQ(symmetry_edge_colours(senv(), 2, v, c, nullptr), 0);
    EXPECT_EQ(c[0] == c[1], r.same) << r.b;
  }
  // Descending: the largest value has colour 1.
  const double v[3] = {2.0, 5.0, 3.0};
  int c[3];
  ASSERT_EQ(symmetry_edge_colours(senv(), 3, v, c, nullptr), 0);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 2);
  EXPECT_EQ(c[0], 3);
}

// The stored generators of a permutation handed to the list (as pairs or cycles).
std::vector<std::vector<int>> stored(SolverEnv* env, std::vector<int> perm, int* kinds_first = nullptr) {
  const int n = static_cast<int>(perm.size());
  std::vector<int> cols, labels(n), order(n), cell(n, 0);
  for (int j = 0; j < n; ++j) {
    if (perm[j] != j) cols.push_back(j);
    labels[j] = j;
    order[j] = j;
  }
  SymmetryGenerator *head = nullptr, *tail = nullptr, *kh = nullptr, *kt = nullptr;
  EXPECT_EQ(symmetry_add_permutation(env, n, 0.0, &head, &tail, 0, &kh, &kt, -1, perm.data(),
                                     static_cast<int>(cols.size()), cols.data(), nullptr, 0, nullptr, cell.data(),
                                     labels.data(), order.data(), nullptr),
            0);
  std::vector<std::vector<int>> out;
  for (SymmetryGenerator* g = head; g; g = g->next) {
    std::vector<int> v{g->kind};
    for (int k = 0; k < g->col_pairs; ++k) v.push_back(g->col_src[k]), v.push_back(g->col_img[k]);
    out.push_back(v);
  }
  if (kinds_first && head) *kinds_first = head->kind;
  symmetry_free_record_list(env, &head);
  EXPECT_EQ(kh, nullptr);
  return out;
}

TEST_F(SymmetryEnv, GeneratorStorageAndCycleSplitting) {
  // (0 1)(2 3): an involution, stored as pairs with the smaller column first.
  auto a = stored(senv(), {1, 0, 3, 2, 4});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0], (std::vector<int>{kSymmInvolution, 0, 1, 2, 3}));
  // (0 1)(2 3 4): lengths 2 and 3 share no factor: two generators, the 2-cycle and the 3-cycle.
  auto b = stored(senv(), {1, 0, 3, 4, 2});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], (std::vector<int>{kSymmInvolution, 0, 1}));
  EXPECT_EQ(b[1][0], kSymmCycles);
  EXPECT_EQ(b[1].size(), 7u);
  // (0 1)(2 3 4 5): lengths 2 and 4 share 2: kept whole.
  auto c = stored(senv(), {1, 0, 3, 4, 5, 2});
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0][0], kSymmCycles);
  EXPECT_EQ(c[0].size(), 13u);
  // The identity is never stored.
  EXPECT_TRUE(stored(senv(), {0, 1, 2}).empty());
  SymmetryGenerator *head = nullptr, *tail = nullptr;
  const int id[3] = {0, 1, 2}, list[3] = {0, 1, 2};
  ASSERT_EQ(symmetry_store_generator(senv(), &head, &tail, -1, 0, 0, id, 3, list, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(head, nullptr);
}

// Permutations handed to the list in turn, then what the list stores.
std::vector<std::vector<int>> stored_after(SolverEnv* env, const std::vector<std::vector<int>>& perms, double gate) {
  const int n = static_cast<int>(perms[0].size());
  std::vector<int> labels(n), order(n), cell(n, 0);
  for (int j = 0; j < n; ++j) labels[j] = j, order[j] = j;
  SymmetryGenerator *head = nullptr, *tail = nullptr;
  for (std::vector<int> perm : perms) {
    std::vector<int> cols;
    for (int j = 0; j < n; ++j)
      if (perm[j] != j) cols.push_back(j);
    EXPECT_EQ(symmetry_add_permutation(env, n, gate, &head, &tail, 0, nullptr, nullptr, -1, perm.data(),
                                       static_cast<int>(cols.size()), cols.data(), nullptr, 0, nullptr, cell.data(),
                                       labels.data(), order.data(), nullptr),
              0);
  }
  std::vector<std::vector<int>> out;
  for (SymmetryGenerator* g = head; g; g = g->next) {
    std::vector<int> v{g->kind};
    for (int k = 0; k < g->col_pairs; ++k) v.push_back(g->col_src[k]), v.push_back(g->col_img[k]);
    out.push_back(v);
  }
  symmetry_free_record_list(env, &head);
  return out;
}

TEST_F(SymmetryEnv, SupportReductionByStoredGenerators) {
  struct Row {
    std::vector<std::vector<int>> perms;
    double gate;
    std::vector<int> last;  // what the last permutation is stored as
  } rows[] = {
      // (0 1)(2 3)(4 5) after (0 1): their product (2 3)(4 5) is stored instead.
      {{{1, 0, 2, 3, 4, 5}, {1, 0, 3, 2, 5, 4}}, 0.0, {kSymmInvolution, 2, 3, 4, 5}},
      // The gate switches the reduction off.
      {{{1, 0, 2, 3, 4, 5}, {1, 0, 3, 2, 5, 4}}, 1.0, {kSymmInvolution, 0, 1, 2, 3, 4, 5}},
      // (0 1)(2 3) after (0 1): stored as (2 3).
      {{{1, 0, 2, 3, 4, 5}, {1, 0, 3, 2, 4, 5}}, 0.0, {kSymmInvolution, 2, 3}},
      // A record no pair of which the new permutation maps back is not used.
      {{{0, 1, 2, 3, 5, 4}, {1, 0, 3, 2, 4, 5}}, 0.0, {kSymmInvolution, 0, 1, 2, 3}},
      // The 3-cycle (0 1 2) after (0 1): the product x -> (0 1 2)((0 1)(x)) is (0 2).
      {{{1, 0, 2, 3, 4, 5}, {1, 2, 0, 3, 4, 5}}, 0.0, {kSymmInvolution, 0, 2}},
  };
  for (const Row& r : rows) {
    const auto out = stored_after(senv(), r.perms, r.gate);
    ASSERT_EQ(out.size(), r.perms.size());
    EXPECT_EQ(out.back(), r.last) << r.gate;
  }
}

TEST(SymmetryTables, MergeOrbits) {
  // One cell of five columns; merging relabels the larger label to the smaller.
  std::vector<int> labels{0, 1, 2, 3, 4}, order{0, 1, 2, 3, 4}, cell(5, 0);
  const int src[2] = {3, 1}, img[2] = {1, 4};
  double work = 0;
  symmetry_merge_orbits(5, 2, src, img, nullptr, cell.data(), labels.data(), order.data(), &work);
  EXPECT_EQ(labels, (std::vector<int>{0, 1, 2, 1, 1}));
  int orbits = 0, cols = 0;
  std::vector<int> sorted{0, 1, 3, 4, 2};
  symmetry_count_orbits(sorted.data(), labels.data(), 5, &orbits, &cols);
  EXPECT_EQ(orbits, 1);
  EXPECT_EQ(cols, 3);
  // A pair already in one orbit changes nothing and costs 5 work units.
  const auto before = labels;
  work = 0;
  const int s1 = 4, i1 = 3;
  symmetry_merge_orbits(5, 1, &s1, &i1, nullptr, cell.data(), labels.data(), order.data(), &work);
  EXPECT_EQ(labels, before);
  EXPECT_EQ(work, 5.0);
}

// A structure of one kind-2 generator: a single cycle over columns 0..L-1.
struct OneCycle {
  SolverEnv* env;
  SymmetryStructure* st = nullptr;
  OneCycle(SolverEnv* e, int L) : env(e) {
    st = symmetry_new_structure(env, 1, 1, 1, L, L, L);
    st->kind[0] = kSymmCycles;
    st->gen_start[0] = 0, st->gen_start[1] = L;
    st->cycle_first[0] = 0, st->cycle_first[1] = 1;
    st->cycle_start[0] = 0, st->cycle_start[1] = L;
    for (int j = 0; j < L; ++j) st->entries[j] = j, st->order[j] = j, st->orbit_start[j] = 0;
  }
  ~OneCycle() { symmetry_free_orbits(env, &st); }
};

TEST_F(SymmetryEnv, CheapSearchCyclePeriods) {
  struct Row {
    std::vector<double> bounds;
    int applied;
    std::vector<int> labels;
  } rows[] = {
      // Period 2 (g = 4, d = 1): the square of the cycle keeps the bounds.
      {{1, 0, 1, 0, 1, 0, 1, 0}, 1, {0, 1, 0, 1, 0, 1, 0, 1}},
      // A 4-cycle 1, 0, 1, 0 tests no rotation (g = 2): period 4, the identity.
      {{1, 0, 1, 0}, 0, {0, 1, 2, 3}},
      // Equal bounds: the generator itself.
      {{0, 0, 0, 0}, 1, {0, 0, 0, 0}},
      // Values other than 0 and 1: period = length.
      {{2, 3, 2, 3}, 0, {0, 1, 2, 3}},
  };
  for (const Row& r : rows) {
    const int L = static_cast<int>(r.bounds.size());
    OneCycle c(senv(), L);
    std::vector<int> labels(L);
    int count = -1;
    ASSERT_EQ(symmetry_cheap_search(senv(), c.st, L, labels.data(), r.bounds.data(), c.st->orbit_start, c.st->order,
                                    &count, nullptr),
              0);
    EXPECT_EQ(count, r.applied) << L;
    EXPECT_EQ(labels, r.labels) << L;
  }
}

// Two involutions that each move columns 0 and 1 (bounds 1 and 0) keep no bound array
// alone; their product drops that pair and keeps what the rest moves.
TEST_F(SymmetryEnv, CheapSearchSegmentProducts) {
  struct Row {
    std::vector<double> bounds;
    int applied;
    std::vector<int> labels;
  } rows[] = {
      // (0 1)(2 3) times (0 1)(4 5) is (2 3)(4 5): both pairs keep their bounds.
      {{1, 0, 1, 1, 0, 0}, 1, {0, 1, 2, 2, 4, 4}},
      // Columns 4 and 5 differ: the product moves 4 onto an unequal bound.
      {{1, 0, 1, 1, 0, 1}, 0, {0, 1, 2, 3, 4, 5}},
      // Equal bounds everywhere: each generator on its own.
      {{0, 0, 0, 0, 0, 0}, 2, {0, 0, 2, 2, 4, 4}},
  };
  for (const Row& r : rows) {
    SymmetryStructure* st = symmetry_new_structure(senv(), 2, 2, 0, 8, 0, 6);
    ASSERT_NE(st, nullptr);
    st->kind[0] = st->kind[1] = kSymmInvolution;
    st->gen_start[0] = 0, st->gen_start[1] = 4, st->gen_start[2] = 8;
    const int e[8] = {0, 1, 2, 3, 0, 1, 4, 5};
    std::copy(e, e + 8, st->entries);
    for (int j = 0; j < 6; ++j) st->order[j] = j, st->orbit_start[j] = 0;
    std::vector<int> labels(6);
    int count = -1;
    ASSERT_EQ(symmetry_cheap_search(senv(), st, 6, labels.data(), r.bounds.data(), st->orbit_start, st->order, &count,
                                    nullptr),
              0);
    EXPECT_EQ(count, r.applied);
    EXPECT_EQ(labels, r.labels);
    symmetry_free_orbits(senv(), &st);
  }
}

// ---------------------------------------------------------------- models

// Builds a model from dense rows.
struct Dense {
  std::vector<double> obj, lb, ub;
  std::string vtype;
  std::vector<std::vector<double>> rows;
  std::string senses;
  std::vector<double> rhs;
};

QRXmodel* load(QRXenv* env, const Dense& m, int sense = QRX_MINIMIZE) {
  const int n = static_cast<int>(m.obj.size()), r = static_cast<int>(m.rows.size());
  std::vector<int> beg(n), len(n), ind;
  std::vector<double> val;
  for (int j = 0; j < n; ++j) {
    beg[j] = static_cast<int>(ind.size());
    for (int i = 0; i < r; ++i)
      if (m.rows[i][j] != 0) ind.push_back(i), val.push_back(m.rows[i][j]);
    len[j] = static_cast<int>(ind.size()) - beg[j];
  }
  ind.push_back(0), val.push_back(0);
  QRXmodel* model = nullptr;
  std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub, rhs = m.rhs;
  std::string vt = m.vtype, se = m.senses;
  EXPECT_EQ(QRXloadmodel(env, &model, "symm", n, r, sense, 0.0, obj.data(), se.data(), rhs.data(), beg.data(),
                         len.data(), ind.data(), val.data(), lb.data(), ub.data(), vt.data(), nullptr, nullptr),
            0);
  return model;
}

// p pigeons into h holes: x[i*h + k]; every pigeon in one hole, each hole at most one
// (one row per hole, or, pairwise, one row per hole and pair of pigeons: then the
// relaxation is feasible and only branching proves the model infeasible).
Dense pigeons(int p, int h, bool pairwise = false) {
  Dense d;
  const int n = p * h;
  d.obj.assign(n, 0.0), d.lb.assign(n, 0.0), d.ub.assign(n, 1.0), d.vtype.assign(n, 'B');
  for (int i = 0; i < p; ++i) {
    std::vector<double> row(n, 0.0);
    for (int k = 0; k < h; ++k) row[i * h + k] = 1;
    d.rows.push_back(row), d.senses += '=', d.rhs.push_back(1);
  }
  for (int k = 0; k < h; ++k) {
    if (pairwise) {
      for (int i = 0; i < p; ++i)
        for (int q = i + 1; q < p; ++q) {
          std::vector<double> row(n, 0.0);
          row[i * h + k] = row[q * h + k] = 1;
          d.rows.push_back(row), d.senses += '<', d.rhs.push_back(1);
        }
      continue;
    }
    std::vector<double> row(n, 0.0);
    for (int i = 0; i < p; ++i) row[i * h + k] = 1;
    d.rows.push_back(row), d.senses += '<', d.rhs.push_back(1);
  }
  return d;
}

// Bin packing: bins of capacity cap, items of the given sizes; x[i*B + b] item i in bin
// b, then y[b] bin used; minimise bins used.
Dense binpacking(int B, double cap, const std::vector<double>& sizes) {
  Dense d;
  const int I = static_cast<int>(sizes.size()), n = I * B + B;
  d.obj.assign(n, 0.0), d.lb.assign(n, 0.0), d.ub.assign(n, 1.0), d.vtype.assign(n, 'B');
  for (int b = 0; b < B; ++b) d.obj[I * B + b] = 1;
  for (int i = 0; i < I; ++i) {
    std::vector<double> row(n, 0.0);
    for (int b = 0; b < B; ++b) row[i * B + b] = 1;
    d.rows.push_back(row), d.senses += '=', d.rhs.push_back(1);
  }
  for (int b = 0; b < B; ++b) {
    std::vector<double> row(n, 0.0);
    for (int i = 0; i < I; ++i) row[i * B + b] = sizes[i];
    row[I * B + b] = -cap;
    d.rows.push_back(row), d.senses += '<', d.rhs.push_back(0);
  }
  return d;
}

class SymmetryState : public MipTest {
 protected:
  void TearDown() override {
    if (s_) tree_free_mip_state(menv(), &s_);
    MipTest::TearDown();
  }
  void setup(const Dense& d, int symmetry = -1) {
    model_ = load(env_, d);
    ASSERT_NE(model_, nullptr);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Symmetry", symmetry), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  }
  SymmetryResult detect(int fresh = 1, const double* lb = nullptr, int* labels = nullptr) {
    SymmetryResult r{-1, -1, -1, -1};
    double work = 0;
    EXPECT_EQ(symmetry_find_permutations(s_, nullptr, lb, nullptr, 0, 0, &r, labels, fresh, &work), 0);
    return r;
  }
  MipState* s_ = nullptr;
};

TEST_F(SymmetryState, PigeonholeIsOneOrbit) {
  setup(pigeons(4, 3));
  const SymmetryResult r = detect();
  EXPECT_EQ(r.status, kSymmRanToEnd);
  EXPECT_GT(r.generators, 0);
  EXPECT_EQ(r.orbits, 1);
  EXPECT_EQ(r.orbit_cols, 12);
  const SymmetryStructure* st = symmetry_structure_of(s_);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->binary_orbits, 2);
  // Every generator maps the model onto itself: checked by the detection; the orbit
  // order holds every column once.
  std::vector<int> order(st->order, st->order + 12);
  std::sort(order.begin(), order.end());
  for (int j = 0; j < 12; ++j) EXPECT_EQ(order[j], j);
}

// Thirty interchangeable columns: the cells the search splits hold more than sixteen
// elements, which refinement orders by a sort of its own rather than by insertion.
TEST_F(SymmetryState, LargePigeonholeIsOneOrbit) {
  setup(pigeons(6, 5));
  const SymmetryResult r = detect();
  EXPECT_EQ(r.status, kSymmRanToEnd);
  EXPECT_GT(r.generators, 0);
  EXPECT_EQ(r.orbits, 1);
  EXPECT_EQ(r.orbit_cols, 30);
  const SymmetryStructure* st = symmetry_structure_of(s_);
  ASSERT_NE(st, nullptr);
  std::vector<int> order(st->order, st->order + 30);
  std::sort(order.begin(), order.end());
  for (int j = 0; j < 30; ++j) EXPECT_EQ(order[j], j);
}

// A stop asked for before the search ends the detection once the partition is refined:
// no generator, no structure; the same model searched again finds its orbit. Symmetry 2
// sets the search no work budget of its own, so only the solve limits stop it.
TEST_F(SymmetryState, InterruptedSearchStopsAfterRefinement) {
  setup(pigeons(4, 3), 2);
  QRXterminate(model_);
  SymmetryResult r = detect();
  EXPECT_EQ(r.status, kSymmRanToEnd);
  EXPECT_EQ(r.generators, 0);
  EXPECT_EQ(symmetry_structure_of(s_), nullptr);
  misc_reset_terminate(model()->Env);
  r = detect();
  EXPECT_GT(r.generators, 0);
  EXPECT_EQ(r.orbits, 1);
}

// The graph a fresh detection keeps stands in for a node search's own while the model's
// data stays the same: the same result, labels and work as a graph built anew (node
// searches never keep one); a changed objective coefficient is seen.
TEST_F(SymmetryState, KeptGraphServesNodeSearchesUntilTheDataChanges) {
  setup(pigeons(4, 3), 2);
  ASSERT_GT(detect().generators, 0);
  ASSERT_NE(s_->symm->graph, nullptr);
  std::vector<double> lb(12, 0.0);
  lb[0] = 1;  // pigeon 0 sits in hole 0 at the node
  struct Run {
    SymmetryResult r;
    std::vector<int> labels;
    double work;
  };
  const auto node_search = [&] {
    Run run{{}, std::vector<int>(12, -1), 0.0};
    EXPECT_EQ(symmetry_find_permutations(s_, nullptr, lb.data(), nullptr, 0, 0, &run.r, run.labels.data(), 0,
                                         &run.work),
              0);
    return run;
  };
  const auto expect_same = [](const Run& a, const Run& b, const char* what) {
    EXPECT_EQ(a.r.status, b.r.status) << what;
    EXPECT_EQ(a.r.generators, b.r.generators) << what;
    EXPECT_EQ(a.r.orbits, b.r.orbits) << what;
    EXPECT_EQ(a.r.orbit_cols, b.r.orbit_cols) << what;
    EXPECT_EQ(a.labels, b.labels) << what;
    EXPECT_EQ(a.work, b.work) << what;
  };
  const Run kept = node_search();
  EXPECT_GT(kept.r.generators, 0);
  symmetry_free_graph_cache(menv(), &s_->symm->graph);
  const Run built = node_search();
  EXPECT_EQ(s_->symm->graph, nullptr);
  expect_same(kept, built, "same data");
  // A fresh detection keeps its graph again; then one cost moves off the others.
  ASSERT_GT(detect().generators, 0);
  ASSERT_NE(s_->symm->graph, nullptr);
  model()->Data->Obj[5] = 3;
  const Run changed = node_search();
  symmetry_free_graph_cache(menv(), &s_->symm->graph);
  expect_same(changed, node_search(), "changed objective");
  EXPECT_LT(changed.r.orbit_cols, kept.r.orbit_cols);
}

TEST_F(SymmetryState, TooSmallModelsAreNotExamined) {
  struct Row {
    int cols, rows;
  } rows[] = {{4, 3}, {6, 1}};
  for (const Row& c : rows) {
    Dense d;
    d.obj.assign(c.cols, 0), d.lb.assign(c.cols, 0), d.ub.assign(c.cols, 1), d.vtype.assign(c.cols, 'B');
    for (int i = 0; i < c.rows; ++i) d.rows.push_back(std::vector<double>(c.cols, 1.0)), d.senses += '<', d.rhs.push_back(1);
    setup(d);
    const SymmetryResult r = detect();
    EXPECT_EQ(r.status, kSymmIncomplete) << c.cols << "x" << c.rows;
    EXPECT_EQ(r.generators, 0);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_), model_ = nullptr;
  }
}

TEST_F(SymmetryState, WideModelSkippedOnlyWhenAutomatic) {
  // 10 rows and 10,001 columns (column j in row j mod 10, objectives all different).
  const int n = 10001, m = 10;
  std::vector<int> beg(n), len(n, 1), ind(n);
  std::vector<double> val(n, 1.0), obj(n), lb(n, 0), ub(n, 1), rhs(m, 1);
  for (int j = 0; j < n; ++j) beg[j] = j, ind[j] = j % m, obj[j] = j;
  std::string vt(n, 'B'), se(m, '<');
  for (int symm : {-1, 1}) {
    ASSERT_EQ(QRXloadmodel(env_, &model_, "wide", n, m, 1, 0.0, obj.data(), se.data(), rhs.data(), beg.data(),
                           len.data(), ind.data(), val.data(), lb.data(), ub.data(), vt.data(), nullptr, nullptr),
              0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(model_), "Symmetry", symm), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    const SymmetryResult r = detect();
    EXPECT_EQ(r.status, symm == -1 ? kSymmTooWide : kSymmRanToEnd) << symm;
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_), model_ = nullptr;
  }
}

TEST_F(SymmetryState, SingletonRowsPairColumns) {
  // x1 <= 1 and x2 <= 1, each column alone in its row, same bounds and objective; three
  // other columns tell themselves apart by their objectives.
  Dense d;
  d.obj = {1, 1, 2, 3, 4}, d.lb.assign(5, 0), d.ub.assign(5, 1), d.vtype = "BBBBB";
  d.rows = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 1, 1}, {0, 0, 1, 2, 3}, {1, 1, 1, 1, 1}};
  d.senses = "<<<<<", d.rhs = {1, 1, 2, 4, 3};
  setup(d);
  const SymmetryResult r = detect();
  EXPECT_EQ(r.status, kSymmRanToEnd);
  EXPECT_EQ(r.orbits, 1);
  EXPECT_EQ(r.orbit_cols, 2);
  const SymmetryStructure* st = symmetry_structure_of(s_);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->orbit_start[0], st->orbit_start[1]);
}

TEST_F(SymmetryState, QuickTranspositionsPairCopiedRows) {
  // Columns 0..3: binary, objective 1, each alone with column 4 in a row of its own
  // (x_k + w <= 1); columns 5..7 tell themselves apart by their objectives. With a
  // coefficient 2 on w in the first row, column 0 leaves the cell.
  for (double first : {1.0, 2.0}) {
    Dense d;
    d.obj = {1, 1, 1, 1, 5, 2, 3, 4}, d.lb.assign(8, 0), d.ub.assign(8, 1), d.vtype = "BBBBBBBB";
    for (int k = 0; k < 4; ++k) {
      std::vector<double> row(8, 0.0);
      row[k] = 1, row[4] = k == 0 ? first : 1.0;
      d.rows.push_back(row), d.senses += '<', d.rhs.push_back(1);
    }
    d.rows.push_back({0, 0, 0, 0, 1, 1, 1, 1}), d.senses += '<', d.rhs.push_back(2);
    d.rows.push_back({0, 0, 0, 0, 0, 1, 2, 3}), d.senses += '<', d.rhs.push_back(4);
    setup(d);
    const SymmetryResult r = detect();
    const int cell = first == 1.0 ? 4 : 3;
    EXPECT_EQ(r.status, kSymmRanToEnd);
    EXPECT_EQ(r.orbits, 1) << first;
    EXPECT_EQ(r.orbit_cols, cell) << first;
    EXPECT_EQ(r.generators, cell - 1) << first;
    const SymmetryStructure* st = symmetry_structure_of(s_);
    ASSERT_NE(st, nullptr);
    for (int j = 1; j < 4; ++j) EXPECT_EQ(st->orbit_start[j], st->orbit_start[3]);
    EXPECT_EQ(st->orbit_start[0] == st->orbit_start[3], first == 1.0);
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_);
    model_ = nullptr;
  }
}

// What the restart presolve's merge reads of the record: the generators stored as pairs
// (after the cycle ones, whose entries need not be even in number), the record's own
// kind words, and nothing once a global change broke the symmetry or the column counts
// differ. A cycle (0 1 2) first (three entries), then a copy generator of pairs (3, 4)
// and (5, 1).
TEST_F(SymmetryState, RecordViewForTheMergeSkipsCycleGenerators) {
  setup(pigeons(3, 2));
  ::SymmetryState* ss = symmetry_state_of(s_);
  ASSERT_NE(ss, nullptr);
  symmetry_free_orbits(menv(), &ss->structure);
  SymmetryStructure* st = symmetry_new_structure(menv(), 2, 2, 1, 7, 3, 6);
  ASSERT_NE(st, nullptr);
  st->kind[0] = kSymmCycles, st->kind[1] = kSymmDisjoint;
  st->gen_start[0] = 0, st->gen_start[1] = 3, st->gen_start[2] = 7;
  const int e[7] = {0, 1, 2, 3, 4, 5, 1};
  std::copy(e, e + 7, st->entries);
  st->moved_by_kind[0] = 4;
  ss->structure = st;
  SymmetryRecordView view{};
  ASSERT_EQ(symmetry_record_view(s_, 6, &view), 1);
  EXPECT_EQ(view.groups, 1);
  EXPECT_EQ(view.kind, st->kind + 1);
  EXPECT_EQ(view.start[0], 3);
  EXPECT_EQ(view.start[1], 7);
  EXPECT_EQ(view.entries[view.start[0]], 3);
  EXPECT_EQ(view.merged, &ss->merged);
  EXPECT_EQ(symmetry_record_view(s_, 7, &view), 0);
  ss->breaks = 1;
  EXPECT_EQ(symmetry_record_view(s_, 6, &view), 0);
  ss->breaks = 0;
  st->moved_by_kind[0] = 0;  // only kinds 1 and 2: nothing to merge
  EXPECT_EQ(symmetry_record_view(s_, 6, &view), 0);
}

TEST_F(SymmetryState, ContinuousOnlyNeverMovesIntegers) {
  setup(pigeons(3, 3));
  SymmetryResult r{};
  ASSERT_EQ(symmetry_find_permutations(s_, nullptr, nullptr, nullptr, 0, 1, &r, nullptr, 1, nullptr), 0);
  EXPECT_EQ(r.generators, 0);
  EXPECT_EQ(symmetry_structure_of(s_), nullptr);
}

TEST_F(SymmetryState, SosMarkerRowsRestrictTheGroup) {
  // Three continuous columns in an SOS2 x1, x2, x3 and a symmetric row: only x1 <-> x3 can
  // survive the marker rows; with an SOS1 every exchange can.
  for (int type : {2, 1}) {
    Dense d;
    d.obj = {1, 1, 1, 5, 6}, d.lb.assign(5, 0), d.ub = {4, 4, 4, 1, 1}, d.vtype = "CCCBB";
    d.rows = {{1, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 1, 1, 1, 0}};
    d.senses = "<<<", d.rhs = {3, 1, 5};
    model_ = load(env_, d);
    int beg[2] = {0, 3}, ind[3] = {0, 1, 2};
    double w[3] = {1, 2, 3};
    int types[1] = {type};
    ASSERT_EQ(QRXaddsos(model_, 1, 3, types, beg, ind, w), 0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
    const SymmetryResult r = detect();
    const SymmetryStructure* st = symmetry_structure_of(s_);
    ASSERT_NE(st, nullptr) << type;
    if (type == 2) {
      EXPECT_EQ(r.orbit_cols, 2);
      EXPECT_EQ(st->orbit_start[0], st->orbit_start[2]);
      EXPECT_NE(st->orbit_start[0], st->orbit_start[1]);
    } else {
      EXPECT_EQ(r.orbit_cols, 3);
    }
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_), model_ = nullptr;
  }
}

TEST_F(SymmetryState, ScaledModelGetsNoMarkerRows) {
  // A model that needs marker rows (an SOS) but whose data is scaled is not examined;
  // without the scaling marker the same model is.
  Dense d;
  d.obj = {1, 1, 1, 5, 6}, d.lb.assign(5, 0), d.ub = {4, 4, 4, 1, 1}, d.vtype = "CCCBB";
  d.rows = {{1, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 1, 1, 1, 0}};
  d.senses = "<<<", d.rhs = {3, 1, 5};
  model_ = load(env_, d);
  int beg[2] = {0, 3}, ind[3] = {0, 1, 2};
  double w[3] = {1, 2, 3};
  int types[1] = {1};
  ASSERT_EQ(QRXaddsos(model_, 1, 3, types, beg, ind, w), 0);
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  const int was = model()->Data->IsScaled;
  model()->Data->IsScaled = 1;
  const SymmetryResult scaled = detect();
  model()->Data->IsScaled = was;
  EXPECT_EQ(scaled.status, kSymmIncomplete);
  EXPECT_EQ(symmetry_structure_of(s_), nullptr);
  EXPECT_EQ(detect().status, kSymmRanToEnd);
  EXPECT_NE(symmetry_structure_of(s_), nullptr);
}

TEST_F(SymmetryState, NodeOrbitFixing) {
  // Orbit {x0, x1, x2} of binaries with x1 <= 0 at a node: x0 and x2 get upper bound 0; a
  // continuous mate x3..x5 orbit keeps its bounds.
  Dense d;
  d.obj = {1, 1, 1, 0, 0, 0}, d.lb.assign(6, 0), d.ub = {1, 1, 1, 2, 2, 2}, d.vtype = "BBBCCC";
  d.rows = {{1, 1, 1, 0, 0, 0}, {1, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {0, 0, 0, 1, 1, 1}};
  d.senses = ">>>><", d.rhs = {1, 1, 1, 1, 5};
  setup(d, 2);
  const SymmetryResult r = detect();
  ASSERT_GT(r.generators, 0);
  MipNode* root = s_->root_node;
  ASSERT_NE(root, nullptr);
  MipNode* child = nullptr;
  ASSERT_EQ(node_create_child(s_, root, &child), 0);
  const int col = 1;
  const double v = 0;
  const char sense = '<';
  ASSERT_EQ(node_add_bound_changes(&child, 1, &col, &v, &sense, 1, nullptr), 0);
  symmetry_note_branching(child);
  ASSERT_EQ(node_setup_bounds(child, nullptr), 0);
  child->data->keeps_bounds = 1;
  int count = 0;
  ASSERT_EQ(symmetry_node_orbit_fixing(&child, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, 2);
  const double* ub = node_upper_bounds(child);
  EXPECT_EQ(ub[0], 0.0);
  EXPECT_EQ(ub[1], 0.0);
  EXPECT_EQ(ub[2], 0.0);
  for (int j = 3; j < 6; ++j) EXPECT_EQ(ub[j], 2.0) << j;
  // A node whose flag is 0 returns at once.
  child->data->symmetry = 0;
  ASSERT_EQ(symmetry_node_orbit_fixing(&child, nullptr, &count, nullptr), 0);
  EXPECT_EQ(count, -1);
  // The root stays with the search (its release does not climb past it).
  root->held = 1;
  node_release(menv(), &child);
  root->held = 0;
}

TEST_F(SymmetryState, ObjectiveOrbitFixing) {
  // Ten unit binaries in one orbit, incumbent 10 (all ones), best bound 9, step 1: the
  // first gets 0, the other nine 1.
  Dense d;
  d.obj.assign(10, 1.0), d.lb.assign(10, 0), d.ub.assign(10, 1), d.vtype.assign(10, 'B');
  d.rows = {std::vector<double>(10, 1.0), std::vector<double>(10, 1.0)};
  d.senses = "><", d.rhs = {9, 10};
  for (double bound : {9.0, 8.0}) {
    setup(d);
    ASSERT_EQ(tree_compute_objective_step(s_), 0);
    ASSERT_EQ(detect().orbit_cols, 10);
    std::vector<double> ones(10, 1.0);
    ASSERT_EQ(tree_submit_solution(model(), s_, ones.data(), 0, 0, 0, nullptr), 0);
    tree_raise_best_bound(s_, bound);
    ASSERT_EQ(tree_incumbent_objective(s_), 10.0);
    boundstr_symmetry_objective_fixing(s_->root_node, nullptr);
    const double* lb = tree_local_lower_bounds(s_);
    const double* ub = tree_local_upper_bounds(s_);
    if (bound == 9.0) {
      EXPECT_EQ(ub[0], 0.0);
      for (int j = 1; j < 10; ++j) EXPECT_EQ(lb[j], 1.0) << j;
    } else {
      for (int j = 0; j < 10; ++j) EXPECT_TRUE(lb[j] == 0.0 && ub[j] == 1.0) << j;
    }
    tree_free_mip_state(menv(), &s_);
    QRXfreemodel(model_), model_ = nullptr;
  }
}

TEST_F(SymmetryState, OrbitRowTightening) {
  // -x1 - x2 - x3 <= -2 on an orbit of integers in [0, 5]: the first lower bound becomes 1.
  Dense d;
  d.obj = {1, 1, 1, 0, 0}, d.lb.assign(5, 0), d.ub = {5, 5, 5, 1, 1}, d.vtype = "IIIBB";
  d.rows = {{-1, -1, -1, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {1, 1, 1, 1, 1}};
  d.senses = "<<<<", d.rhs = {-2, 12, 1, 20};
  setup(d);
  ASSERT_EQ(detect().orbit_cols, 5);
  ASSERT_EQ(boundstr_symmetry_row_tightening(s_->root_node, 0, nullptr), 0);
  const double* lb = tree_local_lower_bounds(s_);
  EXPECT_EQ(lb[0], 1.0);
  EXPECT_EQ(lb[1], 0.0);
  EXPECT_EQ(lb[2], 0.0);
  EXPECT_EQ(symmetry_structure_of(s_), nullptr);
}

TEST_F(SymmetryState, OrbitRowTighteningPropagatesBetweenFinds) {
  // x1 + x2 + x3 >= 2 on an orbit of integers in [0, 5] gives x1 >= 1; propagated through
  // x1 + z1 <= 5 that leaves z1 <= 4, so w1 + w2 + z1 + z2 + z3 >= 17 asks w1 + w2 >= 3
  // of the orbit {w1, w2}: w1 >= 2 (1 when z1 kept its upper bound 5).
  Dense d;
  d.obj = {1, 1, 1, 2, 2, 3, 3, 3}, d.lb.assign(8, 0), d.ub.assign(8, 5), d.vtype = "IIIIICCC";
  d.rows = {{-1, -1, -1, 0, 0, 0, 0, 0},
            {1, 0, 0, 0, 0, 1, 0, 0},
            {0, 1, 0, 0, 0, 0, 1, 0},
            {0, 0, 1, 0, 0, 0, 0, 1},
            {0, 0, 0, -1, -1, -1, -1, -1}};
  d.senses = "<<<<<", d.rhs = {-2, 5, 5, 5, -17};
  setup(d);
  ASSERT_EQ(detect().orbit_cols, 8);
  ASSERT_EQ(boundstr_symmetry_row_tightening(s_->root_node, 0, nullptr), 0);
  const double* lb = tree_local_lower_bounds(s_);
  const double* ub = tree_local_upper_bounds(s_);
  EXPECT_EQ(lb[0], 1.0);
  EXPECT_EQ(ub[5], 4.0);
  EXPECT_EQ(lb[3], 2.0);
  EXPECT_EQ(lb[4], 0.0);
  EXPECT_NE(s_->root_node->status, NodeStatus::Infeasible);
}

// ---------------------------------------------------------------- solves

struct Solved {
  int status;
  double obj;
  double nodes;
  std::vector<double> x;
};

Solved solve(QRXenv* env, const Dense& d, int symmetry, int threads = 1, bool keep_pairs = false, bool plain = false) {
  QRXmodel* m = load(env, d);
  QRXenv* e = QRXgetenv(m);
  // Without cuts and heuristics the search has to branch where symmetry matters.
  if (plain) {
    EXPECT_EQ(QRXsetintparam(e, "Cuts", 0), 0);
    EXPECT_EQ(QRXsetdblparam(e, "Heuristics", 0.0), 0);
  }
  // Presolve would merge pairwise conflict rows into one row per hole, and cut lifting
  // would lift the pool's cuts over them to whole holes.
  if (keep_pairs) {
    EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_PRECLIQUE", 0), 0);
    EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_CUTLIFT", 0), 0);
  }
  EXPECT_EQ(QRXsetintparam(e, "OutputFlag", 0), 0);
  EXPECT_EQ(QRXsetintparam(e, "Symmetry", symmetry), 0);
  EXPECT_EQ(QRXsetintparam(e, "Threads", threads), 0);
  EXPECT_EQ(QRXoptimize(m), 0);
  Solved s{0, NAN, 0, {}};
  EXPECT_EQ(QRXgetintattr(m, "Status", &s.status), 0);
  QRXgetdblattr(m, "NodeCount", &s.nodes);
  int sc = 0;
  QRXgetintattr(m, "SolCount", &sc);
  if (sc > 0) {
    QRXgetdblattr(m, "ObjVal", &s.obj);
    s.x.resize(d.obj.size());
    EXPECT_EQ(QRXgetdblattrarray(m, "X", 0, static_cast<int>(d.obj.size()), s.x.data()), 0);
    EXPECT_EQ(mipcheck::violation_of(m, s.x), "");
  }
  QRXfreemodel(m);
  return s;
}

class SymmetrySolve : public SymmetryEnv, public ::testing::WithParamInterface<int> {};

TEST_P(SymmetrySolve, BinPackingAndPigeonhole) {
  const int symm = GetParam();
  // Items 6, 5, 4, 3 (total 18) in bins of 10: two bins (6+4, 5+3), never one.
  const Solved bp = solve(env_, binpacking(3, 10, {6, 5, 4, 3}), symm);
  EXPECT_EQ(bp.status, QRX_OPTIMAL);
  EXPECT_NEAR(bp.obj, 2.0, 1e-9);
  for (bool pairwise : {false, true}) {
    const Solved ph = solve(env_, pigeons(4, 3, pairwise), symm, 1, pairwise);
    EXPECT_EQ(ph.status, QRX_INFEASIBLE) << pairwise;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, SymmetrySolve, ::testing::Values(-1, 0, 1, 2));

TEST_F(SymmetryEnv, PigeonholeNodesFewerWithSymmetry) {
  const Solved off = solve(env_, pigeons(8, 7, true), 0, 1, true);
  const Solved on = solve(env_, pigeons(8, 7, true), -1, 1, true);
  EXPECT_EQ(off.status, QRX_INFEASIBLE);
  EXPECT_EQ(on.status, QRX_INFEASIBLE);
  EXPECT_LT(4 * on.nodes, off.nodes) << on.nodes << " " << off.nodes;
}

TEST_F(SymmetryEnv, ThreadedRunsRepeat) {
  const Dense bp = binpacking(3, 10, {6, 5, 4, 3});
  double nodes[2], iters[2], work[2];
  for (int k = 0; k < 2; ++k) {
    QRXmodel* m = load(env_, bp);
    QRXenv* e = QRXgetenv(m);
    ASSERT_EQ(QRXsetintparam(e, "Threads", 4), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    QRXgetdblattr(m, "NodeCount", &nodes[k]);
    QRXgetdblattr(m, "IterCount", &iters[k]);
    QRXgetdblattr(m, "Work", &work[k]);
    QRXfreemodel(m);
  }
  EXPECT_EQ(nodes[0], nodes[1]);
  EXPECT_EQ(iters[0], iters[1]);
  EXPECT_EQ(work[0], work[1]);
}

// Three facilities of capacity 2.5 per opened unit (y integer in [0, 3], cost 10) serve
// six customers of demand 1 (x continuous, cost 1): 2.5 (y1 + y2 + y3) >= 6 needs three
// units, so the optimum is 36. Only the 18 continuous columns are integers at most a
// quarter of the model; the customers are interchangeable, so the continuous-only
// detection finds orbits of 6 columns each.
Dense facilities() {
  const int F = 3, C = 6, n = F * C + F;
  Dense d;
  d.obj.assign(n, 1.0), d.lb.assign(n, 0.0), d.ub.assign(n, 1.0), d.vtype.assign(n, 'C');
  for (int f = 0; f < F; ++f) d.obj[F * C + f] = 10, d.ub[F * C + f] = 3, d.vtype[F * C + f] = 'I';
  for (int c = 0; c < C; ++c) {
    std::vector<double> row(n, 0.0);
    for (int f = 0; f < F; ++f) row[f * C + c] = 1;
    d.rows.push_back(row), d.senses += '=', d.rhs.push_back(1);
  }
  for (int f = 0; f < F; ++f) {
    std::vector<double> row(n, 0.0);
    for (int c = 0; c < C; ++c) row[f * C + c] = 1;
    row[F * C + f] = -2.5;
    d.rows.push_back(row), d.senses += '<', d.rhs.push_back(0);
  }
  return d;
}

int g_restarts = 0;
int count_restart(MipState*) {
  ++g_restarts;
  return 0;
}

// The request waits for restarts and never comes without symmetry handling; and since
// presolve's symmetric aggregation merges the interchangeable customers first, the
// root's continuous-only detection stands down on this model even with restarts on.
TEST_F(SymmetryEnv, ContinuousOrbitsMergedInPresolveAskForNoRestart) {
  struct Row {
    int symmetry;
    double miplim;  // 0: the default (restarts off)
  };
  const Row rows[] = {{-1, 0}, {-1, 1e9}, {0, 1e9}};
  restart_test_fail = count_restart;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.symmetry);
    SCOPED_TRACE(r.miplim);
    const Dense d = facilities();
    QRXmodel* m = load(env_, d);
    QRXenv* e = QRXgetenv(m);
    EXPECT_EQ(QRXsetintparam(e, "Symmetry", r.symmetry), 0);
    // Without the objective step: with it the root bound 30 rounds up to the incumbent 36
    // and the search ends before any restart could start.
    EXPECT_EQ(QRXsetintparam(e, "QUOR_PAR_OBJGCD", 0), 0);
    // Presolve's symmetric aggregation would merge the interchangeable customers first.
    if (r.miplim > 0) {
      EXPECT_EQ(QRXsetdblparam(e, "QUOR_PAR_MIPLIM", r.miplim), 0);
    }
    g_restarts = 0;
    EXPECT_EQ(QRXoptimize(m), 0);
    int status = 0;
    double obj = 0;
    EXPECT_EQ(QRXgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, QRX_OPTIMAL);
    EXPECT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 36.0, 1e-6);
    EXPECT_EQ(g_restarts, 0);
    QRXfreemodel(m);
  }
  restart_test_fail = nullptr;
}

// Seeded symmetric MIPs: three or four copies of a small random knapsack block (columns
// permuted), linked by a shared row; optima by enumeration over the bounded integer
// points. Solved without cuts and heuristics so that several of them branch.
struct Seeded {
  Dense d;
  double opt;  // 1e100: infeasible
};

Seeded seeded(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int copies = pick(3, 4), bn = pick(3, 4), brows = 2;
  std::vector<double> c(bn);
  std::vector<int> u(bn);
  std::vector<std::vector<double>> a(brows, std::vector<double>(bn));
  std::vector<double> b(brows);
  // General integers only while the enumeration stays below 2^18 points.
  for (int j = 0; j < bn; ++j) c[j] = pick(-5, 5), u[j] = copies * bn <= 10 ? pick(1, 2) : 1;
  // Knapsack rows (half the weight fits) against profits: the relaxation is fractional.
  for (int i = 0; i < brows; ++i) {
    double sum = 0;
    for (int j = 0; j < bn; ++j) a[i][j] = pick(2, 9), sum += a[i][j] * u[j];
    b[i] = std::floor(sum / 2);
  }
  for (int j = 0; j < bn; ++j) c[j] = -pick(1, 9);
  const double link = pick(1, 2 * copies);
  const int n = copies * bn;
  // Column order permuted so that the copies interleave.
  std::vector<int> place(n);
  std::iota(place.begin(), place.end(), 0);
  std::shuffle(place.begin(), place.end(), rng);
  Seeded s;
  Dense& d = s.d;
  d.obj.assign(n, 0), d.lb.assign(n, 0), d.ub.assign(n, 0), d.vtype.assign(n, 'I');
  for (int k = 0; k < copies; ++k)
    for (int j = 0; j < bn; ++j) {
      const int col = place[k * bn + j];
      d.obj[col] = c[j], d.ub[col] = u[j], d.vtype[col] = u[j] == 1 ? 'B' : 'I';
    }
  for (int k = 0; k < copies; ++k)
    for (int i = 0; i < brows; ++i) {
      std::vector<double> row(n, 0.0);
      for (int j = 0; j < bn; ++j) row[place[k * bn + j]] = a[i][j];
      d.rows.push_back(row), d.senses += '<', d.rhs.push_back(b[i]);
    }
  {
    std::vector<double> row(n, 0.0);
    for (int k = 0; k < copies; ++k) row[place[k * bn]] = 1;
    d.rows.push_back(row), d.senses += '<', d.rhs.push_back(link);
  }
  // Enumeration.
  s.opt = 1e100;
  std::vector<int> x(n, 0);
  for (;;) {
    bool ok = true;
    for (std::size_t i = 0; i < d.rows.size() && ok; ++i) {
      double act = 0;
      for (int j = 0; j < n; ++j) act += d.rows[i][j] * x[j];
      ok = act <= d.rhs[i] + 1e-9;
    }
    if (ok) {
      double v = 0;
      for (int j = 0; j < n; ++j) v += d.obj[j] * x[j];
      s.opt = std::min(s.opt, v);
    }
    int j = 0;
    while (j < n && x[j] == static_cast<int>(d.ub[j])) x[j++] = 0;
    if (j == n) break;
    ++x[j];
  }
  return s;
}

TEST_F(SymmetryEnv, SeededSymmetricModelsAgreeAcrossSettings) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    const Seeded m = seeded(seed);
    for (int symm : {0, -1, 2}) {
      const Solved r = solve(env_, m.d, symm, 1, false, true);
      if (m.opt >= 1e99) {
        EXPECT_EQ(r.status, QRX_INFEASIBLE) << seed << " " << symm;
      } else {
        EXPECT_EQ(r.status, QRX_OPTIMAL) << seed << " " << symm;
        EXPECT_NEAR(r.obj, m.opt, 1e-6) << seed << " " << symm;
      }
    }
  }
}

// Every allocation refused in turn: the detection returns 10001 and leaves the state's
// records as they were (no structure, nothing leaked).
TEST(SymmetryMemory, RefusedAllocationsLeaveNoStructure) {
  testalloc::Budget budget;
  QRXenv* env = nullptr;
  ASSERT_EQ(testalloc::budget_env(&budget, &env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXsetintparam(env, "Presolve", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* model = load(env, pigeons(3, 3));
  ASSERT_EQ(QRXupdatemodel(model), 0);
  auto* sm = reinterpret_cast<SolverModel*>(model);
  bool succeeded = false;
  for (long k = 0; k < 400 && !succeeded; ++k) {
    MipState* s = nullptr;
    ASSERT_EQ(tree_setup_mip_state(sm, nullptr, 0, 0, &s, nullptr), 0);
    budget.allowed = k;
    SymmetryResult r{};
    const int rc = symmetry_find_permutations(s, nullptr, nullptr, nullptr, 0, 0, &r, nullptr, 1, nullptr);
    budget.allowed = -1;
    if (rc == 0) {
      succeeded = true;
      EXPECT_NE(symmetry_structure_of(s), nullptr);
    } else {
      EXPECT_EQ(rc, 10001);
      EXPECT_EQ(symmetry_structure_of(s), nullptr);
      EXPECT_TRUE(s->symm == nullptr || s->symm->kept == nullptr);
    }
    tree_free_mip_state(sm->Env, &s);
  }
  EXPECT_TRUE(succeeded);
  QRXfreemodel(model);
  QRXfreeenv(env);
  EXPECT_EQ(budget.live.load(), 0);
}

}  // namespace

namespace {

// stein27 (published optimum 18) with symmetry handling off and automatic: both settings
// reach the optimum, and the orbits shorten the search.
TEST_F(SymmetryEnv, Stein27ReachesItsOptimumWithAndWithoutSymmetry) {
  double nodes[2] = {0, 0};
  int k = 0;
  for (int symm : {0, -1}) {
    QRXmodel* m = nullptr;
    ASSERT_EQ(QRXreadmodel(env_, (std::string(QRX_TEST_DATA_DIR) + "/miplib/stein27.mps.gz").c_str(), &m), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Symmetry", symm), 0);
    ASSERT_EQ(QRXsetintparam(QRXgetenv(m), "Threads", 1), 0);
    ASSERT_EQ(QRXoptimize(m), 0);
    int status = 0;
    double obj = 0;
    ASSERT_EQ(QRXgetintattr(m, "Status", &status), 0);
    ASSERT_EQ(QRXgetdblattr(m, "ObjVal", &obj), 0);
    ASSERT_EQ(QRXgetdblattr(m, "NodeCount", &nodes[k++]), 0);
    EXPECT_EQ(status, QRX_OPTIMAL) << symm;
    EXPECT_NEAR(obj, 18.0, 1e-6) << symm;
    QRXfreemodel(m);
  }
  EXPECT_LT(nodes[1], nodes[0]);
}

}  // namespace
