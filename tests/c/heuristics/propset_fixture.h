/*
 * Tests describe a model as a Spec, and PropTest::engine() carries it through: build() makes the
 * model, model_box() reads the starting bounds back from it, and the engine is created over that
 * box. The fixture owns the environment, the model and the engine and holds one of each, so a
 * second engine() call ends the life of the pointers returned by the first. A test that needs a
 * cutoff and a best bound passes a Links, which has to outlive the engine's use of it.
 */
#pragma once
// Fixture of the propagation-engine tests: an environment whose allocations go through
// counting hooks that can refuse requests, small models written as plain tables and
// built through the public interface, and hand-made search links.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "presolve/propset.h"
#include "model/model.h"
#include "alloc_budget.h"
#include "quorix_c.h"

namespace proptest {

using testalloc::Budget;

// val[k] is the coefficient of column ind[k]; build() passes only the length of ind, so val must
// be as long.
struct Row {
  std::vector<int> ind;
  std::vector<double> val;
  char sense;
  double rhs;
};
struct QRow {
  std::vector<int> lind;
  std::vector<double> lval;
  std::vector<int> qi, qj;
  std::vector<double> qval;
  char sense;
  double rhs;
};
// The order of members matters for type 2, where build() turns positions into weights.
struct Sos {
  int type;
  std::vector<int> members;
};

// A model as plain tables.
struct Spec {
  std::vector<double> lb = {}, ub = {}, obj = {};
  std::string types = {};
  std::vector<Row> rows = {};
  std::vector<QRow> qrows = {};
  std::vector<Sos> sos = {};
};

// Search links with hand-set cutoff and best bound.
struct Links {
  PropsetLinks l{};
  double cutoff = 1e100;
  double best = -1e100;
  Links() {
    // The callbacks cast this pointer back to Links and read the fields at call time, so a copied
    // Links would still read the original's values.
    l.search = this;
    l.cutoff = [](const void* s) { return static_cast<const Links*>(s)->cutoff; };
    l.best_bound = [](const void* s) { return static_cast<const Links*>(s)->best; };
    l.rc_constant = -1e100;
  }
};

class PropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(testalloc::budget_started_env(&budget_, &env_, testalloc::Hooks::All), 0);
  }
  void TearDown() override {
    // The engine points to the model, and both are freed through the environment, so the
    // environment goes last.
    propset_free(env_, &e_);
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  SolverModel* build(const Spec& s) {
    if (model_) QRXfreemodel(model_);
    model_ = nullptr;
    // The length of lb sets the column count and ub must match it; obj and types may be shorter
    // and are padded with 0 and 'C'.
    const int n = static_cast<int>(s.lb.size());
    std::vector<double> obj = s.obj;
    obj.resize(n, 0.0);
    std::string types = s.types;
    types.resize(n, 'C');
    EXPECT_EQ(QRXnewmodel(env_, &model_, "p", n, obj.data(), const_cast<double*>(s.lb.data()),
                          const_cast<double*>(s.ub.data()), types.data(), nullptr),
              0);
    for (const Row& r : s.rows)
      EXPECT_EQ(QRXaddconstr(model_, static_cast<int>(r.ind.size()), const_cast<int*>(r.ind.data()),
                             const_cast<double*>(r.val.data()), r.sense, r.rhs, nullptr),
                0);
    for (const QRow& q : s.qrows)
      EXPECT_EQ(QRXaddqconstr(model_, static_cast<int>(q.lind.size()), const_cast<int*>(q.lind.data()),
                              const_cast<double*>(q.lval.data()), static_cast<int>(q.qi.size()),
                              const_cast<int*>(q.qi.data()), const_cast<int*>(q.qj.data()),
                              const_cast<double*>(q.qval.data()), q.sense, q.rhs, nullptr),
                0);
    for (const Sos& k : s.sos) {
      int type = k.type, beg = 0;
      std::vector<double> w(k.members.size());
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<double>(i + 1);
      EXPECT_EQ(QRXaddsos(model_, 1, static_cast<int>(k.members.size()), &type, &beg,
                          const_cast<int*>(k.members.data()), w.data()),
                0);
    }
    // The rows have to be in Data before model_box() and the tests read it.
    EXPECT_EQ(QRXupdatemodel(model_), 0);
    return reinterpret_cast<SolverModel*>(model_);
  }

  // The model's box: its column bounds, then row slacks [0, 1e100] ('=' rows [0, 0]).
  void model_box(const SolverModel* m, std::vector<double>& lb, std::vector<double>& ub) const {
    // The slack of row r lands at index NumVars + r; with 3 columns and rows '<', '=' the upper
    // bounds end in 1e100, 0.
    const ModelData* d = m->Data;
    lb.assign(d->Lb, d->Lb + d->NumVars);
    ub.assign(d->Ub, d->Ub + d->NumVars);
    for (int r = 0; r < d->NumConstrs; ++r) {
      lb.push_back(0.0);
      ub.push_back(d->Sense[r] == '=' ? 0.0 : 1e100);
    }
  }

  // An engine over spec's model with its own box (level 2, no kept changes).
  PropagationSet* engine(const Spec& s, const PropsetLinks* links = nullptr, int objective = 0, int track = 0,
                         double* work = nullptr) {
    SolverModel* m = build(s);
    std::vector<double> lb, ub;
    model_box(m, lb, ub);
    propset_free(env_, &e_);
    // ASSERT cannot be used in a function that returns a value, so callers check the result for
    // null. A created engine may already be infeasible.
    EXPECT_EQ(propset_create(env_, links, m, lb.data(), ub.data(), 0, 2, 1, objective, track, 0, &e_, work), 0);
    return e_;
  }

  SolverEnv* env_ = nullptr;
  Budget budget_;
  QRXmodel* model_ = nullptr;
  PropagationSet* e_ = nullptr;
};

}  // namespace proptest
