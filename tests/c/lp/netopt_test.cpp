// The network simplex: the structure test, hand-worked flow problems through the LP
// road (NetworkAlg -1 with the primal side and no presolve), the run's own answers
// (status, basis, values), and seeded min-cost-flow instances whose optimum must equal
// the dual simplex's (Method 1) on the same model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lp/netopt.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/malloc.h"
#include "runtime/timer.h"

namespace {

constexpr double kInf = 1e30;

struct Arc {
  int tail, head;
  double cost, lb = 0, ub = kInf;
};

// A flow problem: node i is row i with inflow - outflow = b[i]; columns are the arcs.
struct Flow {
  std::vector<double> b;
  std::vector<Arc> arcs;
  std::vector<char> senses;  // '=' for every row unless given
};

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
  }
  void TearDown() override {
    if (model_) QRXfreemodel(model_);
    QRXfreeenv(env_);
  }

  SolverModel* load(const Flow& f) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    const int n = static_cast<int>(f.arcs.size()), m = static_cast<int>(f.b.size());
    std::vector<std::int64_t> beg;
    std::vector<int> len, ind;
    std::vector<double> val, obj, lb, ub;
    for (const Arc& a : f.arcs) {
      beg.push_back(static_cast<std::int64_t>(ind.size()));
      len.push_back(2);
      ind.push_back(a.tail), val.push_back(-1.0);
      ind.push_back(a.head), val.push_back(1.0);
      obj.push_back(a.cost), lb.push_back(a.lb), ub.push_back(a.ub);
    }
    std::vector<char> sense = f.senses.empty() ? std::vector<char>(static_cast<std::size_t>(m), '=') : f.senses;
    std::vector<double> rhs = f.b;
    EXPECT_EQ(model_load_quiet(env_, &model_, 1, 1, "net", n, m, 1, 0.0, obj.data(), sense.data(), rhs.data(),
                               beg.data(), len.data(), ind.data(), val.data(), lb.data(), ub.data(), nullptr, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 1),
              0);
    return model_;
  }

  // The network road: NetworkAlg -1, the primal side, no presolve.
  void network_params() {
    ASSERT_EQ(QRXsetintparam(model_->Env, "NetworkAlg", -1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "Method", 0), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);
  }
  void capture_log() {
    ASSERT_EQ(QRXsetintparam(model_->Env, "OutputFlag", 1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "LogToConsole", 0), 0);
    ASSERT_EQ(QRXsetlogcallbackfuncenv(model_->Env, &Net::collect, &lines_), 0);
  }
  static int collect(char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(msg);
    return 0;
  }
  bool logged(const std::string& line) const {
    for (const std::string& l : lines_)
      if (l == line) return true;
    return false;
  }
  int status() {
    int s = 0;
    EXPECT_EQ(QRXgetintattr(model_, "Status", &s), 0);
    return s;
  }
  double objval() {
    double v = 0;
    EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &v), 0);
    return v;
  }
  std::vector<double> x() {
    std::vector<double> v(static_cast<std::size_t>(model_->Data->NumVars));
    EXPECT_EQ(QRXgetdblattrarray(model_, "X", 0, static_cast<int>(v.size()), v.data()), 0);
    return v;
  }

  // One direct run of the network simplex; outputs freed, memory checked.
  struct Run {
    int rc = -1, status = 0;
    double iters = 0;
    std::vector<int> basis;
    std::vector<double> values;
  };
  Run run_direct() {
    SolverEnv* env = model_->Env;
    const std::int64_t before = malloc_bytes_in_use(env);
    Run r;
    WorkTimer t;
    timer_init(&t, 1);
    int* basis = nullptr;
    double* values = nullptr;
    r.rc = netopt_network_simplex(model_, &t, &r.status, &basis, &values);
    const int nm = model_->Data->NumVars + model_->Data->NumConstrs;
    if (basis) r.basis.assign(basis, basis + nm);
    if (values) r.values.assign(values, values + nm);
    malloc_free(env, basis);
    malloc_free(env, values);
    r.iters = model_->Stats ? model_->Stats->IterCount : 0;
    EXPECT_EQ(malloc_bytes_in_use(env), before);
    return r;
  }

  QRXenv* env_ = nullptr;
  SolverModel* model_ = nullptr;
  std::vector<std::string> lines_;
};

// Two sources, two sinks. Worked by hand: S2 sends its 5 to D2 at cost 1; S1 fills D1
// (4 at cost 1) and D2's last unit (cost 3): 5 + 4 + 3 = 12.
Flow transport(double d2) {
  Flow f;
  f.b = {-5, -5, 4, d2};
  f.arcs = {{0, 2, 1}, {0, 3, 3}, {1, 2, 2}, {1, 3, 1}};
  return f;
}

TEST_F(Net, TransportationThroughTheLpRoad) {
  load(transport(6));
  network_params();
  capture_log();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(objval(), 12.0, 1e-9);
  const std::vector<double> v = x();
  const std::vector<double> want = {4, 1, 0, 5};
  for (std::size_t j = 0; j < want.size(); ++j) EXPECT_NEAR(v[j], want[j], 1e-9) << j;
  EXPECT_TRUE(logged("Starting network simplex...\n"));
  // The simplex starts from the optimal tree: duals without further pivots.
  double pi[4];
  EXPECT_EQ(QRXgetdblattrarray(model_, "Pi", 0, 4, pi), 0);
  // Reduced costs of the arcs from the duals: c - (pi_head - pi_tail) >= 0, 0 on used arcs.
  const int tail[4] = {0, 0, 1, 1}, head[4] = {2, 3, 2, 3};
  const double cost[4] = {1, 3, 2, 1};
  for (int j = 0; j < 4; ++j) {
    const double d = cost[j] - (pi[head[j]] - pi[tail[j]]);
    EXPECT_GE(d, -1e-9) << j;
    if (v[static_cast<std::size_t>(j)] > 1e-9) {
      EXPECT_NEAR(d, 0.0, 1e-9) << j;
    }
  }
}

TEST_F(Net, UnbalancedSuppliesAreInfeasibleWithoutIterations) {
  load(transport(5));
  network_params();
  capture_log();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_INFEASIBLE);
  EXPECT_EQ(model_->Stats->IterCount, 0);
  EXPECT_FALSE(logged("Starting network simplex...\n"));
}

TEST_F(Net, NetworkAlgOneTakesTheRoadUnderTheDefaultMethod) {
  load(transport(6));
  ASSERT_EQ(QRXsetintparam(model_->Env, "NetworkAlg", 1), 0);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Presolve", 0), 0);  // presolve alone would settle it
  capture_log();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(objval(), 12.0, 1e-9);
  EXPECT_TRUE(logged("Starting network simplex...\n"));
}

// The road is not taken where it is not asked for: the default parameters, or the dual side.
TEST_F(Net, RoadNotTakenByDefault) {
  for (int method : {-1, 1}) {
    lines_.clear();
    load(transport(6));
    ASSERT_EQ(QRXsetintparam(model_->Env, "NetworkAlg", -1), 0);
    ASSERT_EQ(QRXsetintparam(model_->Env, "Method", method), 0);
    capture_log();
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_NEAR(objval(), 12.0, 1e-9);
    EXPECT_FALSE(logged("Starting network simplex...\n")) << method;
  }
}

struct CodeCase {
  const char* name;
  Flow flow;
  int code;
};

std::vector<CodeCase> code_cases() {
  std::vector<CodeCase> c;
  c.push_back({"plain", transport(6), kNetPlain});
  Flow shifted = transport(6);
  shifted.arcs[1].lb = 1;
  c.push_back({"shifted", shifted, kNetShifted});
  c.push_back({"unbalanced", transport(5), kNetUnbalanced});
  Flow ineq = transport(6);
  ineq.senses = {'=', '=', '=', '<'};
  c.push_back({"inequality", ineq, kNetInequality});
  Flow freeArc = transport(6);
  freeArc.arcs[2].lb = -kInf;
  c.push_back({"infinite_lower", freeArc, kNetInfiniteLower});
  Flow noDemand = transport(6);
  noDemand.b = {0, 0, 0, 0};
  c.push_back({"no_demand", noDemand, kNetNoDemand});
  return c;
}

class NetCodes : public Net, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(NetCodes, StructureTest) {
  load(GetParam().flow);
  EXPECT_EQ(netopt_is_network(model_), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetCodes, ::testing::ValuesIn(code_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Matrices that are not arc columns: loaded through the dense entry form.
TEST_F(Net, StructureTestOnNonArcColumns) {
  struct Case {
    std::vector<double> col0;  // entries of column 0 on rows 0, 1, 2
    int code;
  } cases[] = {{{-1, 1, 1}, kNetColumnLength}, {{0, 1, 0}, kNetColumnLength}, {{-2, 1, 0}, kNetCoefficients},
               {{1, 1, 0}, kNetCoefficients}};
  for (const Case& k : cases) {
    if (model_) QRXfreemodel(model_), model_ = nullptr;
    std::vector<std::int64_t> beg = {0};
    std::vector<int> ind;
    std::vector<double> val;
    for (int i = 0; i < 3; ++i)
      if (k.col0[static_cast<std::size_t>(i)] != 0) ind.push_back(i), val.push_back(k.col0[static_cast<std::size_t>(i)]);
    int len0 = static_cast<int>(ind.size());
    beg.push_back(len0);
    ind.push_back(1), val.push_back(-1), ind.push_back(2), val.push_back(1);
    std::vector<int> len = {len0, 2};
    double obj[2] = {1, 1}, lb[2] = {0, 0}, ub[2] = {kInf, kInf}, rhs[3] = {-1, 0, 1};
    char sense[3] = {'=', '=', '='};
    ASSERT_EQ(model_load_quiet(env_, &model_, 1, 1, "m", 2, 3, 1, 0.0, obj, sense, rhs, beg.data(), len.data(),
                               ind.data(), val.data(), lb, ub, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               1),
              0);
    EXPECT_EQ(netopt_is_network(model_), k.code);
  }
}

TEST_F(Net, InequalityRowLeavesEverythingUnchanged) {
  Flow f = transport(6);
  f.senses = {'=', '=', '=', '<'};
  load(f);
  const Run r = run_direct();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.basis.empty());
  EXPECT_TRUE(r.values.empty());
}

// An arc with bounds 2 and 5 is solved with capacity 3 and returned as flow + 2. One
// unit from 0 to 2: the direct arc costs 10; the route over node 1 costs 1 + 1 but its
// first arc must carry 2 to 5 units, the surplus going back over 1 -> 0 at cost 0.
TEST_F(Net, LowerBoundShift) {
  Flow f;
  f.b = {-1, 0, 1};
  f.arcs = {{0, 2, 10}, {0, 1, 1, 2, 5}, {1, 2, 1}, {1, 0, 0}};
  load(f);
  const Run r = run_direct();
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.status, 2);
  // Optimum: 2 units 0 -> 1 (cost 2), 1 unit on to 2 (cost 1), 1 unit back: 3.
  ASSERT_EQ(r.values.size(), 7u);
  EXPECT_NEAR(r.values[0], 0.0, 1e-12);
  EXPECT_NEAR(r.values[1], 2.0, 1e-12);
  EXPECT_NEAR(r.values[2], 1.0, 1e-12);
  EXPECT_NEAR(r.values[3], 1.0, 1e-12);
  network_params();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(objval(), 3.0, 1e-9);
}

// One source, one sink: the first tree carries the supply along a cheapest path with
// room for all of it. The cheaper route 0-3-2 (cost 1) is too narrow for the supply of
// 3, so the start takes 0-1-2 (cost 2) and pivots move 1 unit onto the narrow route.
TEST_F(Net, OneSourceOneSinkStartsOnACheapestPath) {
  Flow f;
  f.b = {-3, 0, 3, 0};
  f.arcs = {{0, 1, 1}, {1, 2, 1}, {0, 2, 5}, {0, 3, 0, 0, 1}, {3, 2, 1, 0, 1}};
  load(f);
  Run r = run_direct();
  ASSERT_EQ(r.status, 2);
  EXPECT_NEAR(r.values[0], 2.0, 1e-12);
  EXPECT_NEAR(r.values[3], 1.0, 1e-12);
  // Widen the narrow route: the start takes it and is optimal without a pivot (the
  // artificial start would need pivots to empty the sink's artificial arc).
  f.arcs[3].ub = f.arcs[4].ub = 3;
  load(f);
  r = run_direct();
  ASSERT_EQ(r.status, 2);
  EXPECT_EQ(r.iters, 0.0);
  EXPECT_NEAR(r.values[3], 3.0, 1e-12);
}

// A cycle of negative cost and infinite room is unbounded.
TEST_F(Net, NegativeCycleOfInfiniteRoomIsUnbounded) {
  Flow f;
  f.b = {-1, 1, 0};
  f.arcs = {{0, 1, 1}, {1, 2, -2}, {2, 1, 1}};
  load(f);
  EXPECT_EQ(run_direct().status, 5);
  network_params();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_UNBOUNDED);
}

// A negative cycle whose benefit dwarfs a big M scaled by the largest cost alone: the
// feasible flow A -> C -> B fills the arc C -> B, so the cycle C -> B -> D -> C cannot
// run; optimum 0.
TEST_F(Net, CheapCycleBehindAFullArcStaysOptimal) {
  Flow f;
  f.b = {-1, 1, 0, 0};  // A, B, C, D
  f.arcs = {{0, 2, 0}, {2, 1, 0, 0, 1}, {1, 3, -1000, 0, 1}, {3, 2, 0, 0, 1}};
  load(f);
  const Run r = run_direct();
  EXPECT_EQ(r.status, 2);
  network_params();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  EXPECT_NEAR(objval(), 0.0, 1e-9);
}

// An assignment problem with equal costs everywhere: nearly every pivot is degenerate
// (step 0); the run still ends optimal, the tree is a basis (m positions) and the flows
// an assignment.
TEST_F(Net, DegeneratePivotsEndInABasis) {
  Flow f;
  const int k = 6;
  for (int i = 0; i < k; ++i) f.b.push_back(-1);
  for (int i = 0; i < k; ++i) f.b.push_back(1);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) f.arcs.push_back({i, k + j, 1, 0, 1});
  load(f);
  const Run r = run_direct();
  ASSERT_EQ(r.status, 2);
  const int n = k * k, m = 2 * k;
  int basic = 0;
  std::vector<int> pos;
  for (int a = 0; a < n + m; ++a)
    if (r.basis[static_cast<std::size_t>(a)] >= 0) pos.push_back(r.basis[static_cast<std::size_t>(a)]), ++basic;
  EXPECT_EQ(basic, m);
  for (int p = 0; p < basic; ++p) EXPECT_EQ(pos[static_cast<std::size_t>(p)], p);
  double total = 0;
  for (int a = 0; a < n; ++a) {
    const double v = r.values[static_cast<std::size_t>(a)];
    EXPECT_TRUE(std::fabs(v) < 1e-12 || std::fabs(v - 1) < 1e-12) << a;
    total += v;
  }
  EXPECT_NEAR(total, k, 1e-12);
}

// The transportation model needs at least two pivots (two demand nodes start on
// artificial arcs): the limit stops it after exactly as many as allowed.
TEST_F(Net, IterationLimitStops) {
  for (double limit : {0.0, 1.0}) {
    load(transport(6));
    network_params();
    ASSERT_EQ(QRXsetdblparam(model_->Env, "IterationLimit", limit), 0);
    ASSERT_EQ(QRXoptimize(model_), 0);
    EXPECT_EQ(status(), 7) << limit;  // iteration limit
    EXPECT_EQ(model_->Stats->IterCount, limit);
  }
}

// Seeded instances of the common kinds: the network road's optimum equals Method 1's.
struct RandomCase {
  const char* name;
  int kind;  // 0 transportation, 1 assignment, 2 capacitated transshipment with lower
             // bounds, 3 with negative costs on capacitated arcs
  unsigned seed;
};

Flow random_flow(const RandomCase& c) {
  std::mt19937 g(c.seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(g); };
  Flow f;
  if (c.kind == 0 || c.kind == 1) {
    const int s = pick(3, 8), t = c.kind == 1 ? s : pick(3, 8);
    std::vector<double> sup(static_cast<std::size_t>(s)), dem(static_cast<std::size_t>(t), 0.0);
    double total = 0;
    for (double& v : sup) v = c.kind == 1 ? 1 : pick(1, 20), total += v;
    if (c.kind == 1) {
      dem.assign(static_cast<std::size_t>(t), 1.0);
    } else {
      for (int u = 0; u < total; ++u) dem[static_cast<std::size_t>(pick(0, t - 1))] += 1;
    }
    for (double v : sup) f.b.push_back(-v);
    for (double v : dem) f.b.push_back(v);
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < t; ++j) f.arcs.push_back({i, s + j, static_cast<double>(pick(0, 30))});
    return f;
  }
  const int m = pick(8, 25);
  f.b.assign(static_cast<std::size_t>(m), 0.0);
  // A ring of wide arcs keeps it feasible; random arcs on top.
  for (int i = 0; i < m; ++i) f.arcs.push_back({i, (i + 1) % m, static_cast<double>(pick(5, 40)), 0, 200});
  const int extra = pick(2 * m, 5 * m);
  for (int k = 0; k < extra; ++k) {
    const int u = pick(0, m - 1);
    int v = pick(0, m - 2);
    if (v >= u) ++v;
    Arc a{u, v, static_cast<double>(pick(0, 30))};
    if (pick(0, 2) == 0) a.ub = pick(1, 15);
    if (c.kind == 2 && pick(0, 4) == 0) a.lb = pick(1, 3), a.ub = a.lb + pick(0, 10);
    if (c.kind == 3 && pick(0, 3) == 0) a.cost = -pick(1, 25), a.ub = pick(1, 10);
    f.arcs.push_back(a);
  }
  for (int k = 0; k < m / 2; ++k) {
    const int u = pick(0, m - 1), v = pick(0, m - 1), amount = pick(1, 10);
    f.b[static_cast<std::size_t>(u)] -= amount;
    f.b[static_cast<std::size_t>(v)] += amount;
  }
  if (std::all_of(f.b.begin(), f.b.end(), [](double v) { return v <= 0; })) f.b[0] -= 1, f.b[1] += 1;
  return f;
}

std::vector<RandomCase> random_cases() {
  std::vector<RandomCase> c;
  static const char* names[4][6] = {
      {"transport_1", "transport_2", "transport_3", "transport_4", "transport_5", "transport_6"},
      {"assign_1", "assign_2", "assign_3", "assign_4", "assign_5", "assign_6"},
      {"capacities_1", "capacities_2", "capacities_3", "capacities_4", "capacities_5", "capacities_6"},
      {"negative_1", "negative_2", "negative_3", "negative_4", "negative_5", "negative_6"}};
  for (int kind = 0; kind < 4; ++kind)
    for (int k = 0; k < 6; ++k) c.push_back({names[kind][k], kind, 1000u * (kind + 1) + k});
  return c;
}

class NetRandom : public Net, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(NetRandom, EqualsTheDualSimplex) {
  const Flow f = random_flow(GetParam());
  load(f);
  ASSERT_EQ(QRXsetintparam(model_->Env, "Method", 1), 0);
  ASSERT_EQ(QRXoptimize(model_), 0);
  const int refStatus = status();
  const double ref = refStatus == QRX_OPTIMAL ? objval() : 0.0;

  load(f);
  network_params();
  capture_log();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(logged("Starting network simplex...\n"));
  // The dual simplex may only know "infeasible or unbounded" where the run proves infeasible.
  const auto cls = [](int s) { return s == QRX_INF_OR_UNBD ? QRX_INFEASIBLE : s; };
  ASSERT_EQ(cls(status()), cls(refStatus));
  if (refStatus != QRX_OPTIMAL) return;
  EXPECT_NEAR(objval(), ref, 1e-9 * (1 + std::fabs(ref)));
  // The values are a flow within the bounds.
  const std::vector<double> v = x();
  std::vector<double> net(f.b.size(), 0.0);
  for (std::size_t j = 0; j < f.arcs.size(); ++j) {
    EXPECT_GE(v[j], f.arcs[j].lb - 1e-9);
    EXPECT_LE(v[j], f.arcs[j].ub + 1e-9);
    net[static_cast<std::size_t>(f.arcs[j].head)] += v[j];
    net[static_cast<std::size_t>(f.arcs[j].tail)] -= v[j];
  }
  for (std::size_t i = 0; i < f.b.size(); ++i) EXPECT_NEAR(net[i], f.b[i], 1e-9) << i;
}

INSTANTIATE_TEST_SUITE_P(Seeded, NetRandom, ::testing::ValuesIn(random_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
