/*
 * Exercises the sparse row set, which keeps for each row only the entries that differ from a
 * default value and lends out one row at a time as a dense array. A row checked out for writing is
 * compressed back when a later call needs it, so tests edit the dense array first and then read
 * the row through the stored form. Direct sets, scatters, hashes and resizes are checked against
 * this working row as well as against rows at rest. The last test mixes these edits at random and
 * compares them with a plain matrix.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/arrayset.h"
#include "test_env.h"

namespace {

// Frees the set at the end of the test. It must be declared after the environment, so that it is
// destroyed first and the environment is still there for the free.
struct SetOwner {
  SolverEnv* env;
  ArraySet* s = nullptr;
  SetOwner(SolverEnv* e, int width, int rows, double def) : env(e) {
    EXPECT_EQ(arrayset_create(env, &s, width, rows, def), 0);
  }
  ~SetOwner() { arrayset_free(env, &s); }
};

// Reading a row this way first stores the working row back, so the call is part of what is tested.
// The pairs are copied, so later edits of the set do not alter a result. If the read fails, len
// stays -1 and the result is empty.
std::vector<std::pair<int, double>> stored(SolverEnv* env, ArraySet* s, int row) {
  int len = -1;
  int* ind = nullptr;
  double* val = nullptr;
  EXPECT_EQ(arrayset_get_row(env, s, row, &len, &ind, &val), 0);
  std::vector<std::pair<int, double>> out;
  for (int k = 0; k < len; ++k) out.emplace_back(ind[k], val[k]);
  return out;
}

using Row = std::vector<std::pair<int, double>>;

TEST(ArraySet, ReadCheckoutStoresNothing) {
  TestEnv env;
  SetOwner o(env, 6, 5, 0.0);
  const int ind[] = {2};
  const double val[] = {4.0};
  ASSERT_EQ(arrayset_set_row(env, o.s, 3, 1, ind, val), 0);
  double* d = nullptr;
  ASSERT_EQ(arrayset_checkout_row(env, o.s, 3, 0, &d), 0);
  EXPECT_EQ(d[2], 4.0);
  d[0] = 9.0;  // written through a read check-out: dropped at the next load
  arrayset_release_row(o.s, &d);
  EXPECT_EQ(d, nullptr);
  // Loading row 4 replaces the dense contents, which is the moment when the edit of row 3 would
  // have been stored had it been checked out for writing.
  ASSERT_EQ(arrayset_checkout_row(env, o.s, 4, 0, &d), 0);
  EXPECT_EQ(stored(env, o.s, 3), (Row{{2, 4.0}}));
}

TEST(ArraySet, WriteCheckoutCompressesAgainstTheDefault) {
  TestEnv env;
  SetOwner o(env, 5, 2, -1.0);
  double* d = nullptr;
  ASSERT_EQ(arrayset_checkout_row(env, o.s, 1, 1, &d), 0);
  // A row that was never set reads as the default in each column.
  for (int j = 0; j < 5; ++j) EXPECT_EQ(d[j], -1.0);
  d[4] = 2.0;
  // With a default of -1, a 0.0 is an ordinary value and has to be stored.
  d[1] = 0.0;
  EXPECT_EQ(stored(env, o.s, 1), (Row{{1, 0.0}, {4, 2.0}}));  // get stores the working row back
  // The pointer stays usable after the read above: the store-back does not end the check-out.
  // Setting both entries back to the default leaves the row with none.
  d[1] = -1.0;
  d[4] = -1.0;
  EXPECT_TRUE(stored(env, o.s, 1).empty());
  std::vector<double> dense(5, 7.0);
  d[3] = 5.0;
  ASSERT_EQ(arrayset_scatter_row(env, o.s, 1, dense.data()), 0);
  // Scatter writes the stored entries only, so the other places keep the 7 they held before.
  EXPECT_EQ(dense, (std::vector<double>{7, 7, 7, 5, 7}));
  arrayset_fill_default(o.s, 1, dense.data(), 1, 4);
  // The range is half open: columns 1, 2 and 3 get the default and column 4 keeps its 7.
  EXPECT_EQ(dense, (std::vector<double>{7, -1, -1, -1, 7}));
}

TEST(ArraySet, SetRowSortsByIndex) {
  TestEnv env;
  SetOwner o(env, 8, 1, 0.0);
  const int ind[] = {5, 1, 3};
  const double val[] = {50, 10, 30};
  ASSERT_EQ(arrayset_set_row(env, o.s, 0, 3, ind, val), 0);
  EXPECT_EQ(stored(env, o.s, 0), (Row{{1, 10}, {3, 30}, {5, 50}}));
}

TEST(ArraySet, RowHash) {
  TestEnv env;
  SetOwner o(env, 4, 2, 0.0);
  const int i0[] = {2}, i1[] = {1};
  const double v0[] = {0.0}, v1[] = {1.0};
  ASSERT_EQ(arrayset_set_row(env, o.s, 0, 1, i0, v0), 0);
  ASSERT_EQ(arrayset_set_row(env, o.s, 1, 1, i1, v1), 0);
  std::uint64_t h = 0;
  ASSERT_EQ(arrayset_hash_row(env, o.s, 0, &h), 0);
  // The expected hashes are exact values, so a change of the formula fails here.
  EXPECT_EQ(h, 62u);
  h = 0;
  ASSERT_EQ(arrayset_hash_row(env, o.s, 1, &h), 0);
  EXPECT_EQ(h, 4611485508049604810ull);
}

TEST(ArraySet, ResizeWidthAndRows) {
  TestEnv env;
  SetOwner o(env, 4, 2, 1.5);
  const int ind[] = {0, 2, 3};
  const double val[] = {1, 2, 3};
  ASSERT_EQ(arrayset_set_row(env, o.s, 0, 3, ind, val), 0);
  ASSERT_EQ(arrayset_resize_width(env, o.s, 3), 0);
  // Narrowing to 3 columns drops the entry at index 3 and keeps those at 0 and 2.
  EXPECT_EQ(stored(env, o.s, 0), (Row{{0, 1}, {2, 2}}));

  double* d = nullptr;
  ASSERT_EQ(arrayset_checkout_row(env, o.s, 1, 1, &d), 0);
  ASSERT_EQ(arrayset_resize_width(env, o.s, 6), 0);
  d = o.s->dense;  // the dense row may have moved
  // Columns gained while a row is checked out must hold the default 1.5, or the store-back would
  // turn them into entries.
  for (int j = 3; j < 6; ++j) EXPECT_EQ(d[j], 1.5);
  d[5] = 8.0;
  EXPECT_EQ(stored(env, o.s, 1), (Row{{5, 8.0}}));

  ASSERT_EQ(arrayset_resize_rows(env, o.s, 5), 0);
  EXPECT_TRUE(stored(env, o.s, 4).empty());
  EXPECT_EQ(o.s->working_row, 1);
  ASSERT_EQ(arrayset_resize_rows(env, o.s, 1), 0);
  // Row 1 was the working row and no longer exists, so none is checked out; had it stayed, the
  // next store-back would write to a removed row.
  EXPECT_EQ(o.s->working_row, -1);
  EXPECT_EQ(stored(env, o.s, 0), (Row{{0, 1}, {2, 2}}));
}

// Seeded edits through the dense row and direct sets, against a plain matrix.
TEST(ArraySet, SeededEditsMatchADenseMatrix) {
  TestEnv env;
  const int width = 12, rows = 7;
  const double def = 0.25;
  SetOwner o(env, width, rows, def);
  std::vector<std::vector<double>> ref(rows, std::vector<double>(width, def));
  std::mt19937 r(5);
  std::uniform_int_distribution<int> row_d(0, rows - 1), col_d(0, width - 1), op_d(0, 4), v_d(0, 3);
  // One draw in four gives the default, which must vanish from storage. The rest draw again from 0
  // to 3, so 0.0 occurs too and, unlike the default 0.25, must be stored.
  auto value = [&] { return v_d(r) == 0 ? def : static_cast<double>(v_d(r)); };
  for (int step = 0; step < 2000; ++step) {
    const int row = row_d(r);
    // Of the five equally likely operations, two edit the dense row, one sets a row directly and
    // two compare.
    switch (op_d(r)) {
      case 0:
      case 1: {
        double* d = nullptr;
        ASSERT_EQ(arrayset_checkout_row(env, o.s, row, 1, &d), 0);
        for (int k = 0; k < 3; ++k) {
          const int j = col_d(r);
          // The same value goes to both sides. If a column is drawn twice, the later write wins in
          // both.
          d[j] = ref[row][j] = value();
        }
        arrayset_release_row(o.s, &d);
        break;
      }
      case 2: {
        std::vector<int> ind;
        std::vector<double> val;
        std::vector<double> nr(width, def);
        // Walks downwards so that the indices reach the set in descending order and it has to sort
        // them.
        for (int j = width - 1; j >= 0; --j)
          if (v_d(r) == 0) {
            ind.push_back(j);
            val.push_back(static_cast<double>(j) + 0.5);
            nr[j] = val.back();
          }
        // The row may be the one just edited through the dense array, so the direct set must win
        // over any edit still waiting to be stored.
        ASSERT_EQ(arrayset_set_row(env, o.s, row, static_cast<int>(ind.size()), ind.data(),
                                   val.data()),
                  0);
        ref[row] = nr;
        break;
      }
      default: {
        // Prefilled with the default because scatter leaves columns without an entry untouched.
        std::vector<double> dense(width, def);
        ASSERT_EQ(arrayset_scatter_row(env, o.s, row, dense.data()), 0);
        ASSERT_EQ(dense, ref[row]) << "row " << row << " step " << step;
        const Row got = stored(env, o.s, row);
        // Strictly ascending indices also rule out a column stored twice.
        for (std::size_t k = 1; k < got.size(); ++k) ASSERT_LT(got[k - 1].first, got[k].first);
      }
    }
  }
}

}  // namespace
