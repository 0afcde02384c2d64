// The A A' pattern against a pattern computed from the matrix by brute force, for
// the merge and the scan method, with dense columns, sparse and dense cones and the
// big-cone filter; the neighbour collection of explicit patterns.
#include <random>
#include <set>
#include <string>
#include <vector>

#include "barrier/barfactor.h"
#include "barrier/barkkt.h"
#include "barrier/barpattern.h"
#include "barrier/barstate.h"
#include "barrier/barorder.h"
#include "barrier_fixture.h"
#include "graphs.h"
#include "model/rowmatrix.h"
#include "runtime/meter.h"
#include "runtime/timer.h"

namespace {

struct PatCase {
  std::string name;
  int m = 0;
  std::vector<std::vector<int>> cols;  // rows of each column
  std::vector<int> dense_cols;         // columns taken out as dense nodes
  std::vector<int> cone_sizes;         // cones over the first columns, in order
  std::vector<int> dense_cones;        // cones taken out as dense nodes (after the columns)
  bool expect_scan = false;
  int expect_filter = -1;              // 1 filter built, 0 not, -1 either
};

class PatternTest : public BarrierTest {
 protected:
  void TearDown() override {
    bar_free_aat_pattern(menv(), &s_);
    bar_free_cones(menv(), &s_);
    misc_free_row_matrix(model());
    BarrierTest::TearDown();
  }
  // Loads the matrix and fills the state's dense and cone fields.
  void load(const PatCase& c) {
    const int m = c.m, nc = static_cast<int>(c.cols.size());
    std::vector<int> cbeg(static_cast<std::size_t>(m), 0);
    std::vector<char> sense(static_cast<std::size_t>(m), '<');
    std::vector<double> rhs(static_cast<std::size_t>(m), 1.0);
    ASSERT_EQ(QRXaddconstrs(model_, m, 0, cbeg.data(), nullptr, nullptr, sense.data(), rhs.data(), nullptr), 0);
    std::vector<int> vbeg, vind;
    std::vector<double> vval;
    for (const auto& col : c.cols) {
      vbeg.push_back(static_cast<int>(vind.size()));
      for (int r : col) {
        vind.push_back(r);
        vval.push_back(1.0);
      }
    }
    ASSERT_EQ(QRXaddvars(model_, nc, static_cast<int>(vind.size()), vbeg.data(), vind.data(), vval.data(),
                         nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
    bytes0_ = malloc_bytes_in_use(menv());
    ASSERT_EQ(misc_build_row_matrix(model()), 0);

    s_ = BarrierState{};
    s_.NumRows = m;
    s_.NumCols = nc;
    dense_index_.assign(static_cast<std::size_t>(nc), -1);
    dense_column_.clear();
    for (int j : c.dense_cols) {
      dense_index_[j] = static_cast<int>(dense_column_.size());
      dense_column_.push_back(j);
    }
    const int k = static_cast<int>(c.cone_sizes.size());
    if (k > 0) {
      s_.NumCones = k;
      s_.ConeStart = static_cast<int*>(malloc_alloc(menv(), sizeof(int) * (k + 1)));
      s_.ConeStart[0] = 0;
      for (int q = 0; q < k; ++q) s_.ConeStart[q + 1] = s_.ConeStart[q] + c.cone_sizes[q];
      for (int q : c.dense_cones) {
        dense_column_.push_back(nc + q);
      }
    }
    s_.NumDense = static_cast<int>(dense_column_.size());
    s_.DenseIndex = dense_index_.data();
    s_.DenseColumn = dense_column_.data();
    if (k > 0) {
      ASSERT_EQ(bar_init_cones(model(), &s_), 0);
      // Dense cones are known before the patterns choose the big cone.
      for (std::size_t t = 0; t < c.dense_cones.size(); ++t)
        s_.ConeDense[c.dense_cones[t]] = static_cast<int>(c.dense_cols.size() + t);
      ASSERT_EQ(bar_build_cone_patterns(model(), &s_), 0);
    }
  }

  // Adjacency from the definition: rows sharing a sparse column or a sparse cone;
  // a dense node with every row of its column or cone.
  std::vector<std::set<int>> brute(const PatCase& c) const {
    const int m = c.m, nc = static_cast<int>(c.cols.size());
    std::vector<std::set<int>> a(static_cast<std::size_t>(m + s_.NumDense));
    std::vector<int> coneOf(static_cast<std::size_t>(nc), -1);
    for (int q = 0, j = 0; q < static_cast<int>(c.cone_sizes.size()); ++q)
      for (int t = 0; t < c.cone_sizes[q]; ++t) coneOf[j++] = q;
    auto clique = [&](const std::set<int>& rows) {
      for (int r1 : rows)
        for (int r2 : rows)
          if (r1 != r2) a[r1].insert(r2);
    };
    auto star = [&](int node, const std::set<int>& rows) {
      for (int r : rows) {
        a[node].insert(r);
        a[r].insert(node);
      }
    };
    for (int j = 0; j < nc; ++j) {
      const std::set<int> rows(c.cols[j].begin(), c.cols[j].end());
      if (dense_index_[j] >= 0)
        star(m + dense_index_[j], rows);
      else if (coneOf[j] < 0)
        clique(rows);
    }
    for (int q = 0; q < static_cast<int>(c.cone_sizes.size()); ++q) {
      std::set<int> rows;
      for (int j = 0; j < nc; ++j)
        if (coneOf[j] == q) rows.insert(c.cols[j].begin(), c.cols[j].end());
      if (s_.ConeDense[q] >= 0)
        star(m + s_.ConeDense[q], rows);
      else
        clique(rows);
    }
    return a;
  }

  std::vector<int> list(int node) const {
    return std::vector<int>(s_.AatIndex + s_.AatStart[node], s_.AatIndex + s_.AatStart[node + 1]);
  }

  BarrierState s_{};
  std::vector<int> dense_index_, dense_column_;
};

std::vector<std::vector<int>> random_cols(int m, int nc, int maxlen, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> cols(static_cast<std::size_t>(nc));
  for (auto& col : cols) {
    std::set<int> rows;
    const int len = 1 + static_cast<int>(rng() % maxlen);
    while (static_cast<int>(rows.size()) < len) rows.insert(static_cast<int>(rng() % m));
    col.assign(rows.begin(), rows.end());
  }
  return cols;
}

// Rows 0..19 hold ten columns over rows 0..19 each, so their merge soon costs more
// than a sweep over A; rows 20..39 form a chain of two-row columns.
std::vector<std::vector<int>> long_columns() {
  std::vector<std::vector<int>> cols;
  for (int j = 0; j < 10; ++j) {
    cols.emplace_back();
    for (int r = 0; r < 20; ++r) cols.back().push_back(r);
  }
  for (int i = 0; i < 19; ++i) cols.push_back({20 + i, 21 + i});
  return cols;
}

// One cone over 150 of 300 rows and k - 1 one-row cones, then sparse columns.
PatCase big_cone(int k) {
  PatCase c;
  c.name = "BigCone" + std::to_string(k);
  c.m = 300;
  for (int t = 0; t < 3; ++t) {
    c.cols.emplace_back();
    for (int r = t * 50; r < t * 50 + 50; ++r) c.cols.back().push_back(r);
  }
  c.cone_sizes.push_back(3);
  for (int q = 1; q < k; ++q) {
    c.cols.push_back({100 + 7 * q, 200 + q});
    c.cone_sizes.push_back(1);
  }
  for (auto& col : random_cols(300, 200, 3, 77)) c.cols.push_back(col);
  c.expect_filter = k > 10 ? 1 : 0;
  return c;
}

PatCase make(std::string name, int m, std::vector<std::vector<int>> cols) {
  PatCase c;
  c.name = std::move(name);
  c.m = m;
  c.cols = std::move(cols);
  return c;
}

std::vector<PatCase> cases() {
  std::vector<PatCase> v;
  v.push_back(make("RandomMerge", 60, random_cols(60, 80, 4, 1)));
  PatCase scan = make("LongColumnsScan", 40, long_columns());
  scan.expect_scan = true;
  v.push_back(scan);
  PatCase dense = make("DenseColumns", 50, random_cols(50, 70, 3, 2));
  dense.cols.push_back(random_cols(50, 1, 40, 3)[0]);
  dense.cols.push_back(random_cols(50, 1, 40, 4)[0]);
  dense.dense_cols = {70, 71};
  v.push_back(dense);
  PatCase cones = make("SparseAndDenseCones", 50, random_cols(50, 90, 3, 5));
  cones.cone_sizes = {3, 2, 4, 3};
  cones.dense_cones = {2};
  cones.dense_cols = {80};
  v.push_back(cones);
  v.push_back(big_cone(10));
  v.push_back(big_cone(11));
  return v;
}

class AatPattern : public PatternTest, public ::testing::WithParamInterface<PatCase> {};

TEST_P(AatPattern, EqualsBruteForceAndIsAscending) {
  const PatCase& c = GetParam();
  load(c);
  int scanned = -1;
  WorkTimer work{0, -1, 0, 0};
  ASSERT_EQ(bar_build_aat_pattern_traced(model(), &s_, &work, &scanned), 0);
  if (c.expect_scan) {
    EXPECT_GT(scanned, 0);
  } else {
    EXPECT_EQ(scanned, 0);
  }
  if (c.expect_filter >= 0) {
    EXPECT_EQ(s_.RowBigCone != nullptr, c.expect_filter == 1);
  }
  EXPECT_GT(work.work, 0);
  const auto want = brute(c);
  ASSERT_EQ(s_.AatNodes, static_cast<int>(want.size()));
  std::int64_t total = 0;
  for (int t = 0; t < s_.AatNodes; ++t) {
    const std::vector<int> got = list(t);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end())) << "node " << t;
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), want[t]) << "node " << t;
    EXPECT_EQ(got.size(), want[t].size()) << "duplicates at node " << t;
    total += static_cast<std::int64_t>(got.size());
  }
  EXPECT_EQ(s_.AatNnz, total);
  EXPECT_EQ(s_.AatStart[s_.AatNodes], total);
}

INSTANTIATE_TEST_SUITE_P(Matrices, AatPattern, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A row whose columns are all dense is adjacent to their dense nodes only; a dense
// cone is one node adjacent to exactly the rows of its pattern.
TEST_F(PatternTest, DenseColumnsAndDenseCone) {
  // Cone 0 = column 0; cone 1 = columns 1, 2 over rows 3, 4, 5, taken out as dense;
  // columns 3 and 4 dense, the only columns of row 0.
  PatCase c = make("x", 6, {{1, 4}, {3, 5}, {4, 5}, {0, 1}, {0, 2, 3}, {2, 5}});
  c.cone_sizes = {1, 2};
  c.dense_cols = {3, 4};
  c.dense_cones = {1};
  load(c);
  ASSERT_EQ(bar_build_aat_pattern(model(), &s_, nullptr), 0);
  const int m = 6;
  EXPECT_EQ(list(0), (std::vector<int>{m + 0, m + 1}));
  EXPECT_EQ(list(m + 2), (std::vector<int>{3, 4, 5}));
  for (int r : {3, 4, 5}) {
    const auto l = list(r);
    EXPECT_NE(std::find(l.begin(), l.end(), m + 2), l.end()) << r;
  }
  // Rows 3 and 5 meet only in the dense cone: not adjacent.
  const auto l3 = list(3);
  EXPECT_EQ(std::find(l3.begin(), l3.end(), 5), l3.end());
}

// The driver orders the state's pattern: rows first, the dense nodes last, with
// the predicted counts of the permuted pattern.
TEST_F(PatternTest, DriverOrdersStatePatternDenseNodesLast) {
  load(cases()[3]);
  ASSERT_EQ(bar_build_aat_pattern(model(), &s_, nullptr), 0);
  CholeskyFactor f{};
  f.Threads = 2;
  WorkMeter meter;
  meter_init(&meter, 1);
  std::int64_t nnz = 0;
  double ops = 0;
  ASSERT_EQ(barorder_choose(model(), &s_, &f, 1, &nnz, &ops, &meter, nullptr), 0);
  const int n = s_.AatNodes, m = s_.NumRows;
  std::vector<int> pos(f.Perm, f.Perm + n);
  malloc_free(menv(), f.Perm);
  ASSERT_TRUE(graphs::is_permutation(pos));
  for (int t = m; t < n; ++t) EXPECT_GE(pos[t], m) << t;
  graphs::Pattern p;
  p.n = n;
  p.start.assign(s_.AatStart, s_.AatStart + n + 1);
  p.adj.assign(s_.AatIndex, s_.AatIndex + s_.AatNnz);
  const graphs::Counts c = graphs::symbolic(p, pos);
  EXPECT_EQ(nnz, c.nnz);
  EXPECT_DOUBLE_EQ(ops, c.ops);
  EXPECT_EQ(log_.count_prefix("Ordering time: "), 1);
}

// The neighbour collection of an explicit pattern: entries of the node's original
// column, permuted, above the node, each once.
TEST(BarkktNeighbours, PermutedEntriesAboveTheNode) {
  // Path 0 - 1 - 2 - 3 in original numbering, ordered 3, 1, 0, 2.
  std::vector<std::int64_t> start{0, 1, 3, 5, 6};
  std::vector<int> idx{1, 0, 2, 1, 3, 2};
  CholeskyFactor f{};
  f.n = 4;
  f.PatStart = start.data();
  f.PatIndex = idx.data();
  const std::vector<int> perm{2, 1, 3, 0}, inv{3, 1, 0, 2};
  std::vector<int> marks(4, -1), list(4);
  int count = 0;
  barkkt_collect_neighbours(&f, 1, perm.data(), inv.data(), marks.data(), list.data(), &count);
  // Position 1 is node 1: neighbours 0 and 2 sit at positions 2 and 3.
  EXPECT_EQ(std::vector<int>(list.begin(), list.begin() + count), (std::vector<int>{2, 3}));
  count = 0;
  barkkt_collect_neighbours(&f, 2, perm.data(), inv.data(), marks.data(), list.data(), &count);
  EXPECT_EQ(count, 0);  // node 0's only neighbour (node 1) sits below it
}

}  // namespace
