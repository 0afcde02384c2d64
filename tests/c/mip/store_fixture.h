#pragma once
// A MIP state over a small model in an environment whose allocations go through
// counting hooks that can refuse requests: the fixture of the store tests (cut pool,
// global domain, saved solutions, conflict store).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc_budget.h"
#include "mip/tree.h"
#include "model/model.h"
#include "quorix_c.h"

namespace storetest {

struct Row {
  std::vector<double> a;  // dense over the columns
  char sense;
  double rhs;
};

struct Model {
  std::vector<double> obj, lb, ub;
  std::string types;
  std::vector<Row> rows;
  int sense = QRX_MINIMIZE;
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_, testalloc::Hooks::All), 0);
  }
  void TearDown() override {
    if (s_) tree_free_mip_state(menv(), &s_);
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  void load(const Model& m) {
    const int n = static_cast<int>(m.obj.size());
    std::vector<int> beg, len, ind;
    std::vector<double> val;
    for (int j = 0; j < n; ++j) {
      beg.push_back(static_cast<int>(ind.size()));
      int l = 0;
      for (std::size_t i = 0; i < m.rows.size(); ++i)
        if (m.rows[i].a[static_cast<std::size_t>(j)] != 0) {
          ind.push_back(static_cast<int>(i));
          val.push_back(m.rows[i].a[static_cast<std::size_t>(j)]);
          ++l;
        }
      len.push_back(l);
    }
    std::vector<char> senses;
    std::vector<double> rhs;
    for (const Row& r : m.rows) senses.push_back(r.sense), rhs.push_back(r.rhs);
    std::vector<double> obj = m.obj, lb = m.lb, ub = m.ub;
    std::string types = m.types;
    // A model without columns or rows still hands over arrays.
    const auto at = [](auto& v) {
      if (v.empty()) v.resize(1);
      return v.data();
    };
    ASSERT_EQ(QRXloadmodel(env_, &model_, "store", n, static_cast<int>(m.rows.size()), m.sense, 0.0, at(obj),
                           at(senses), at(rhs), at(beg), at(len), at(ind), at(val), at(lb), at(ub), types.data(),
                           nullptr, nullptr),
              0);
    ASSERT_EQ(QRXupdatemodel(model_), 0);
  }
  // The model loaded and a state set up over it.
  void state_of(const Model& m) {
    load(m);
    ASSERT_EQ(tree_setup_mip_state(model(), nullptr, 0, 0, &s_, nullptr), 0);
  }

  SolverModel* model() const { return reinterpret_cast<SolverModel*>(model_); }
  SolverEnv* menv() const { return model()->Env; }
  QRXenv* qenv() const { return QRXgetenv(model_); }

  // Runs f with 0, 1, 2, ... allocations allowed until it succeeds; every failure must
  // be 10001, pass `unchanged` and leave as many live blocks as before.
  template <class F, class G>
  void each_refusal(F f, G unchanged, long most = 200) {
    for (long k = 0; k < most; ++k) {
      const long before = budget_.live.load();
      budget_.allowed = k;
      const int rc = f();
      budget_.allowed = -1;
      if (rc == 0) return;
      ASSERT_EQ(rc, 10001) << "k=" << k;
      ASSERT_EQ(budget_.live.load(), before) << "k=" << k;
      unchanged();
      if (::testing::Test::HasFailure()) return;
    }
    FAIL() << "never succeeded";
  }

  testalloc::Budget budget_;
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
  MipState* s_ = nullptr;
};

// Four binaries, one knapsack row and one equation.
inline Model small_model() {
  return Model{{-10, -13, -7, -8},
               {0, 0, 0, 0},
               {1, 1, 1, 1},
               "BBBB",
               {{{4, 6, 3, 5}, '<', 10}, {{1, 1, 0, 0}, '<', 1}}};
}

}  // namespace storetest
