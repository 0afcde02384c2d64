// Callback actions seen from a real MIP solve through the public header: lazy
// constraints from MIPSOL and MIPNODE calls cut solutions off, user cuts are taken;
// solutions offered at a node are taken when feasible (a partial one once completed).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorix_c.h"

namespace {

struct Action {
  const char* name;
  int where;
  std::function<int(void*)> call;
  const char* message;
};

struct Seen {
  const Action* action = nullptr;
  bool pass_on = false;  // hand the action's code back as the callback's result
  int calls = 0;
  int rc = -1;
  std::string msg;
};

int act(QRXmodel* model, void* cbdata, int where, void* usr) {
  auto* s = static_cast<Seen*>(usr);
  if (where != s->action->where || s->calls > 0) return 0;
  ++s->calls;
  s->rc = s->action->call(cbdata);
  s->msg = QRXgetmerrormsg(model);
  return s->pass_on ? s->rc : 0;
}

class CallbackRowsSolve : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    // A small knapsack the search has to branch on (presolve off so that it is the
    // search itself that reports).
    double obj[] = {10, 13, 7, 8}, a[] = {4, 6, 3, 5}, ub[] = {1, 1, 1, 1};
    int beg[] = {0, 1, 2, 3}, len[] = {1, 1, 1, 1}, ind[] = {0, 0, 0, 0};
    char sense[] = {'<'}, vtype[] = {'B', 'B', 'B', 'B'};
    double rhs[] = {10};
    ASSERT_EQ(QRXloadmodel(env_, &model_, "k1", 4, 1, QRX_MAXIMIZE, 0.0, obj, sense, rhs, beg, len, ind, a,
                           nullptr, ub, vtype, nullptr, nullptr),
              0);
    QRXenv* menv = QRXgetenv(model_);
    ASSERT_EQ(QRXsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(QRXsetintparam(menv, "LazyConstraints", 1), 0);
    // Without an objective step and reduced-cost fixing: with either, the bound of this
    // small model closes at the root (the row's dual holds its integral slack at 0).
    ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_OBJGCD", 0), 0);
    ASSERT_EQ(QRXsetintparam(menv, "QUOR_PAR_RCFIX", 0), 0);
  }
  void TearDown() override {
    QRXfreemodel(model_);
    QRXfreeenv(env_);
  }
  QRXenv* env_ = nullptr;
  QRXmodel* model_ = nullptr;
};

int kInd[] = {0};
double kVal[] = {1.0};

// x1 <= 0 as a lazy constraint: the optimum without x1 is {x2, x3} (13 + 7 = 20, weight
// 9); at MIPNODE and as a user cut it is only taken.
const Action kActions[] = {
    {"lazy at MIPSOL", QRX_CB_MIPSOL, [](void* cb) { return QRXcblazy(cb, 1, kInd, kVal, '<', 0.0); }, ""},
    {"lazy at MIPNODE", QRX_CB_MIPNODE, [](void* cb) { return QRXcblazy(cb, 1, kInd, kVal, '<', 0.0); }, ""},
    {"cut at MIPNODE", QRX_CB_MIPNODE, [](void* cb) { return QRXcbcut(cb, 1, kInd, kVal, '<', 0.0); }, ""},
};

TEST_F(CallbackRowsSolve, RowsAreTakenAndLazyOnesEnforced) {
  for (const Action& a : kActions) {
    SCOPED_TRACE(a.name);
    Seen s;
    s.action = &a;
    s.pass_on = true;
    ASSERT_EQ(QRXreset(model_, 0), 0);
    ASSERT_EQ(QRXsetcallbackfunc(model_, act, &s), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(s.calls, 1);
    EXPECT_EQ(s.rc, 0);
    // From MIPSOL the row refuses every solution with x1 = 1 (one found before a MIPNODE
    // call would stay).
    if (a.where == QRX_CB_MIPSOL) {
      double obj = 0, x1 = -1;
      ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), 0);
      ASSERT_EQ(QRXgetdblattrelement(model_, "X", 0, &x1), 0);
      EXPECT_NEAR(obj, 20, 1e-6);
      EXPECT_NEAR(x1, 0, 1e-6);
    }
  }
}

// The first MIPNODE call offers one vector; every MIPSOL call is recorded.
struct Offer {
  std::vector<double> x;
  int rc = -1;
  double obj = 0;
  std::vector<double> mipsol;  // MIPSOL_OBJ of each call
  std::vector<std::vector<double>> sols;
};

int offer(QRXmodel*, void* cbdata, int where, void* usr) {
  auto* o = static_cast<Offer*>(usr);
  if (where == QRX_CB_MIPNODE && o->rc == -1) {
    o->rc = QRXcbsolution(cbdata, o->x.data(), &o->obj);
  } else if (where == QRX_CB_MIPSOL) {
    double v = 0;
    std::vector<double> x(4);
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_OBJ, &v) == 0) o->mipsol.push_back(v);
    if (QRXcbget(cbdata, where, QRX_CB_MIPSOL_SOL, x.data()) == 0) o->sols.push_back(x);
  }
  return 0;
}

struct OfferCase {
  const char* name;
  std::vector<double> x;
  double reported;  // the objective QRXcbsolution gives back (1e100: not taken)
  bool seen;        // MIPSOL reports it
};

// The optimum is 23 (x1, x2). A feasible 17 offered at the first node is taken and
// reported before the search finds better; a vector with a value not given is completed
// (x2 = 1 fills the row); one breaking the row is not taken.
const OfferCase kOffers[] = {
    {"feasible", {1, 0, 1, 0}, 17, true},
    {"optimal", {1, 1, 0, 0}, 23, true},
    {"partial", {1, 1e101, 0, 0}, 23, false},  // reported completed, not as offered
    {"infeasible", {1, 1, 1, 1}, 1e100, false},
};

TEST_F(CallbackRowsSolve, SolutionsOfferedAtANodeAreTakenWhenCompleteAndFeasible) {
  // No heuristic finds a solution before the first node's call.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(model_), "Heuristics", 0.0), 0);
  for (const OfferCase& c : kOffers) {
    SCOPED_TRACE(c.name);
    Offer o;
    o.x = c.x;
    ASSERT_EQ(QRXreset(model_, 0), 0);
    ASSERT_EQ(QRXsetcallbackfunc(model_, offer, &o), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.obj, c.reported);
    double best = 0;
    ASSERT_EQ(QRXgetdblattr(model_, "ObjVal", &best), 0);
    EXPECT_NEAR(best, 23, 1e-9);
    bool seen = false;
    for (std::size_t k = 0; k < o.sols.size(); ++k) {
      if (k > 0) {
        EXPECT_GT(o.mipsol[k], o.mipsol[k - 1]);
      }
      seen |= o.sols[k] == c.x;
      // Every reported solution meets the row.
      EXPECT_LE(4 * o.sols[k][0] + 6 * o.sols[k][1] + 3 * o.sols[k][2] + 5 * o.sols[k][3], 10 + 1e-6);
    }
    EXPECT_EQ(seen, c.seen);
  }
}

}  // namespace
