// The distributed-MIP routines of the job (43-45, 47-55) against the same transfers on
// a local model: both searched with one thread up to a node limit, so the two stopped
// searches are the same; then each routine's reply is compared with the local call,
// and a table of malformed calls is answered with errors while the search stays as it
// was and the job keeps serving.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "job_driver.h"
#include "job_helpers.h"
#include "mip/cutset.h"
#include "mip/mipstate_xfer.h"
#include "mip/nodeset.h"
#include "mip/pcostset.h"
#include "mip/solutionset.h"
#include "mip/tree.h"
#include "model/model.h"
#include "model/updblock.h"
#include "presolve/preplog.h"
#include "presolve/serialize.h"
#include "quorix_c.h"
#include "remote/rpcargs.h"
#include "runtime/malloc.h"

namespace {

using jobtest::JobDriver;
using namespace jobhelp;

constexpr int kStatusNodeLimit = 8;
constexpr int kInvalidArgument = QRX_ERROR_INVALID_ARGUMENT;

// Two calls share one buffer: the first gives the size, the second writes into exactly that many
// bytes. The vector makes two states comparable by content.
std::vector<unsigned char> pack(const PresolveState* st) {
  std::vector<unsigned char> b(static_cast<std::size_t>(serialize_presolve_size(st)));
  // EXPECT is used here and in the other helpers that return a value, because ASSERT expands to a
  // bare return and compiles in void functions only.
  EXPECT_EQ(serialize_presolve_pack(st, b.data()), 0);
  return b;
}

// A MIP searched up to a few nodes, once here and once on the job, with the same settings.
class JobDist : public ::testing::TestWithParam<const char*> {
 protected:
  // The order matters: the model is uploaded before either side solves, then both sides get the
  // same settings, then both solve. A fatal failure here skips the test body, but TearDown still
  // runs.
  void SetUp() override {
    ASSERT_EQ(QRXemptyenv(&env_), 0);
    ASSERT_EQ(QRXsetintparam(env_, "OutputFlag", 0), 0);
    ASSERT_EQ(QRXstartenv(env_), 0);
    ASSERT_EQ(QRXreadmodel(env_, data(("miplib/" + std::string(GetParam()) + ".mps.gz").c_str()).c_str(), &local_),
              0);
    ASSERT_EQ(QRXgetintattr(local_, "NumVars", &nv_), 0);
    e_ = connect(d_);
    id_ = upload(d_, e_, local_, &menv_);
    ASSERT_GT(id_, 0);
    // Each setting goes to the model's own environment on both sides: QRXgetenv(local_) here and
    // the id menv_, filled in by upload, on the job.
    for (const auto& [name, value] : kSettings) {
      ASSERT_EQ(QRXsetparam(QRXgetenv(local_), name, value), 0) << name;
      ASSERT_EQ(set_param(d_, menv_, name, value), 0) << name;
    }
    ASSERT_EQ(QRXoptimize(local_), 0);
    ASSERT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
    int status = 0;
    ASSERT_EQ(QRXgetintattr(local_, "Status", &status), 0);
    // Both solves must have stopped at the limit. A search that ran to its end would leave no open
    // nodes to move, count or compare.
    ASSERT_EQ(status, kStatusNodeLimit);
    ASSERT_EQ(get_int(d_, id_, "Status"), kStatusNodeLimit);
  }
  void TearDown() override {
    QRXfreemodel(local_);
    QRXfreeenv(env_);
  }
  // The public handle is read as the internal model type, so that the tests can call the mip and
  // presolve functions directly.
  SolverModel* local() const { return reinterpret_cast<SolverModel*>(local_); }
  SolverEnv* lenv() const { return local()->Env; }

  // Routine 48, its slots read into the record.
  MipSearchStats remote_stats() {
    // Zeroed first, so a field that is not filled compares as 0 and not as stray memory.
    MipSearchStats st{};
    EXPECT_EQ(d_.call(48, model_arg(id_), 16), 0);
    EXPECT_EQ(d_.i(0), 0);
    st.columns = d_.i(1);
    // This list and slots run in parallel: values[k] is filled from slot slots[k], so the two must
    // be changed together. For k = 6, tree_start comes from slot 9, since slot 8 is the integer
    // cuts; slot 12 is skipped in the same way for var_branch.
    double* values[] = {&st.objective, &st.bound,     &st.bound_c,         &st.store_bound,
                        &st.nodes,     &st.open,      &st.tree_start,      &st.iterations,
                        &st.root_iterations, &st.obj_step, &st.obj_offset};
    const int slots[] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14};
    for (int k = 0; k < 11; ++k) *values[k] = d_.d(slots[k]);
    st.cuts = d_.i(8);
    st.var_branch = d_.i(12);
    EXPECT_EQ(d_.type(15), kRpcBytes);
    EXPECT_EQ(d_.elems(15), static_cast<std::int64_t>(sizeof st.meters));
    // A failed EXPECT does not stop the function, so the length is tested again before the copy.
    // With another length the meters stay zero and the comparison fails, with no read past the
    // reply.
    if (d_.elems(15) == static_cast<std::int64_t>(sizeof st.meters))
      std::memcpy(st.meters, d_.session()->reply_data[15], sizeof st.meters);
    return st;
  }
  MipSearchStats local_stats() {
    MipSearchStats st{};
    EXPECT_EQ(mipstate_export_stats(local(), &st), 0);
    return st;
  }
  // Slot 0 is the routine's status and slot 1 the count, which travels as a double and is narrowed
  // here to compare with the local int.
  int remote_below(double bound) {
    RpcArgList a = model_arg(id_);
    a.add(kRpcDouble, 1, &bound);
    EXPECT_EQ(d_.call(54, a, 2), 0);
    EXPECT_EQ(d_.i(0), 0);
    return static_cast<int>(d_.d(1));
  }
  int local_below(double bound) {
    // Starts at -1, which no count can equal, so a call that leaves it unset is not taken for an
    // empty store.
    int n = -1;
    EXPECT_EQ(nodeset_count_nodes_below(local(), &n, bound), 0);
    return n;
  }
  // Routine 43: the bytes of up to most nodes.
  std::vector<unsigned char> remote_nodes(int most, int* taken, double* first) {
    // This changes the search: the nodes returned are gone from the job until add_nodes puts them
    // back. The reply holds the status, the number taken, the bytes and a bound, in that order.
    RpcArgList a = model_arg(id_);
    a.add(kRpcInt, 1, &most);
    EXPECT_EQ(d_.call(43, a, 4), 0);
    EXPECT_EQ(d_.i(0), 0);
    *taken = d_.i(1);
    *first = d_.d(3);
    return d_.arr<unsigned char>(2);
  }
  std::vector<unsigned char> local_nodes(int most, int* taken, double* first) {
    // count goes in as the most nodes wanted and comes back as the number taken.
    int count = most;
    long long bytes = 0;
    void* buf = nullptr;
    EXPECT_EQ(nodeset_export_nodes(local(), &count, &bytes, &buf, first), 0);
    *taken = count;
    const auto* p = static_cast<const unsigned char*>(buf);
    // The bytes are copied out before the exported buffer is released, so the result does not
    // depend on the library's memory.
    std::vector<unsigned char> out(p, p + bytes);
    malloc_free(lenv(), buf);
    return out;
  }
  // For routines whose whole reply is one status. The return of call tells whether the exchange
  // worked, slot 0 what the routine answered; the caller judges the second.
  int remote_status_call(int routine, const RpcArgList& a) {
    EXPECT_EQ(d_.call(routine, a, 1), 0);
    return d_.i(0);
  }
  int add_nodes(const std::vector<unsigned char>& block) {
    // The byte count is sent as its own argument before the block, and the two must agree; the
    // NodeCountDiffersFromBytes case sends them one apart.
    const int n = static_cast<int>(block.size());
    RpcArgList a = model_arg(id_);
    a.add(kRpcInt, 1, &n);
    a.add(kRpcBytes, n, block.data());
    return remote_status_call(44, a);
  }

  // NodeLimit 3 is what leaves open nodes behind, and tests that finish the search must raise it
  // on both sides. Presolve stays at -1 and not 0, as the chain read by routine 55 is expected to
  // hold at least one state.
  static constexpr std::pair<const char*, const char*> kSettings[] = {
      {"Threads", "1"}, {"Cuts", "0"}, {"Heuristics", "0"}, {"NodeLimit", "3"}, {"Presolve", "-1"}};
  JobDriver d_;
  QRXenv* env_ = nullptr;
  QRXmodel* local_ = nullptr;
  // e_ comes from connect; id_ and menv_ come from upload and name the model and its environment
  // on the job. nv_ counts the original model's columns, which need not equal the search's
  // st.columns: offered solutions have nv_ entries, pseudocost tables 2 * st.columns.
  int e_ = 0, id_ = 0, nv_ = 0, menv_ = 0;
};

// Doubles are compared exactly, without a tolerance: both searches take the same steps, so a
// difference in the last digit already means that they parted or that a value was changed on the
// way.
void expect_same_stats(const MipSearchStats& r, const MipSearchStats& l) {
  EXPECT_EQ(r.columns, l.columns);
  EXPECT_EQ(r.objective, l.objective);
  EXPECT_EQ(r.bound, l.bound);
  EXPECT_EQ(r.bound_c, l.bound_c);
  EXPECT_EQ(r.store_bound, l.store_bound);
  EXPECT_EQ(r.nodes, l.nodes);
  EXPECT_EQ(r.open, l.open);
  EXPECT_EQ(r.cuts, l.cuts);
  EXPECT_EQ(r.tree_start, l.tree_start);
  EXPECT_EQ(r.iterations, l.iterations);
  EXPECT_EQ(r.root_iterations, l.root_iterations);
  EXPECT_EQ(r.var_branch, l.var_branch);
  EXPECT_EQ(r.obj_step, l.obj_step);
  EXPECT_EQ(r.obj_offset, l.obj_offset);
  for (int k = 0; k < kMipSearchMeters; ++k) EXPECT_EQ(r.meters[k], l.meters[k]) << "meter " << k;
}

// Statistics, pseudocosts, cuts, the presolve chain and open-node counts read on the
// job equal the local reads; set statistics and pseudocosts read back as set.
TEST_P(JobDist, ReadsAndSetsAnswerAsTheLocalCalls) {
  const MipSearchStats st = local_stats();
  expect_same_stats(remote_stats(), st);
  ASSERT_GT(st.columns, 0);
  EXPECT_GT(st.open, 0);
  // Three bounds are tried: one above all nodes, one below all, where the answer must be 0, and
  // one just past the store's own bound, where a wrong comparison at the edge would show.
  EXPECT_EQ(remote_below(1e100), local_below(1e100));
  EXPECT_EQ(remote_below(-1e100), 0);
  EXPECT_EQ(remote_below(st.store_bound + 1e-9), local_below(st.store_bound + 1e-9));

  // Pseudocosts over the search's columns.
  const std::size_t n2 = 2 * static_cast<std::size_t>(st.columns);
  // One entry more than the table needs, dropped again after the export so that the sizes match
  // the reply: 30 columns give 60 entries, held in 61 and cut back to 60.
  std::vector<int> counts(n2 + 1);
  std::vector<double> sums(n2 + 1);
  int threshold = 0, reliability = 0;
  double total = 0, maximum = 0;
  ASSERT_EQ(pcostset_export(local(), st.columns, &threshold, &reliability, &total, &maximum, counts.data(),
                            sums.data()),
            0);
  counts.pop_back();
  sums.pop_back();
  ASSERT_EQ(d_.call(50, model_arg(id_), 7), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), threshold);
  EXPECT_EQ(d_.i(2), reliability);
  EXPECT_EQ(d_.d(3), total);
  EXPECT_EQ(d_.d(4), maximum);
  EXPECT_EQ(d_.arr<int>(5), counts);
  EXPECT_EQ(d_.arr<double>(6), sums);

  // The active cuts with their types and levels.
  int ncuts = -1, *starts = nullptr, *ind = nullptr, *type = nullptr, *level = nullptr;
  double *val = nullptr, *rhs = nullptr;
  char* sense = nullptr;
  // The export allocates all seven arrays and leaves them to the caller, who releases them after
  // the comparison.
  ASSERT_EQ(cutset_export_cuts(lenv(), local(), nullptr, 1, &ncuts, &starts, &ind, &val, &sense, &rhs, &type, &level),
            0);
  ASSERT_EQ(d_.call(47, model_arg(id_), 9), 0);
  ASSERT_EQ(d_.i(0), 0);
  EXPECT_EQ(d_.i(1), ncuts);
  // The starts have one entry more than there are cuts, and the last one, starts[ncuts], is the
  // length of the index and value arrays. With no cuts there is a single start and the other
  // ranges are empty.
  EXPECT_EQ(d_.arr<int>(2), std::vector<int>(starts, starts + ncuts + 1));
  EXPECT_EQ(d_.arr<int>(3), std::vector<int>(ind, ind + starts[ncuts]));
  EXPECT_EQ(d_.arr<double>(4), std::vector<double>(val, val + starts[ncuts]));
  EXPECT_EQ(d_.arr<char>(5), std::vector<char>(sense, sense + ncuts));
  EXPECT_EQ(d_.arr<double>(6), std::vector<double>(rhs, rhs + ncuts));
  EXPECT_EQ(d_.arr<int>(7), std::vector<int>(type, type + ncuts));
  EXPECT_EQ(d_.arr<int>(8), std::vector<int>(level, level + ncuts));
  for (void* p : {static_cast<void*>(starts), static_cast<void*>(ind), static_cast<void*>(val),
                  static_cast<void*>(sense), static_cast<void*>(rhs), static_cast<void*>(type),
                  static_cast<void*>(level)})
    malloc_free(lenv(), p);

  // The presolve chain: one record per state, the local copies' bytes.
  int count = 0;
  PresolveState** list = nullptr;
  ASSERT_EQ(mipstate_export_presolve_chain(local(), &count, &list), 0);
  // The first reply gives only the status and the number of states; each state then follows as a
  // message of its own.
  ASSERT_EQ(d_.call(55, model_arg(id_), 2), 0);
  ASSERT_EQ(d_.i(0), 0);
  ASSERT_EQ(d_.i(1), count);
  EXPECT_GT(count, 0);
  // As many messages are awaited as were announced, so that none is left over when the next call
  // looks for its reply. Comparing position by position also checks the order of the chain.
  for (int k = 0; k < count; ++k) {
    ASSERT_EQ(d_.await(2), 0);
    EXPECT_EQ(d_.routine(), 55);
    EXPECT_EQ(d_.i(0), 0);
    EXPECT_EQ(d_.arr<unsigned char>(1), pack(list[k])) << "level " << k;
    // The exported states are the caller's copies: each is freed once its bytes are compared, and
    // the list that held them after the loop.
    preputil_free_presolve_state(lenv(), &list[k]);
  }
  malloc_free(lenv(), list);

  // Routine 46 copies the search's model (the current level's), as the local driver
  // takes it for the jobs' restart, and the presolved model.
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    RpcArgList a = model_arg(id_);
    a.add(kRpcInt, 1, &which);
    // The copy comes in parts: this reply of 18 slots with the sizes, then messages of 5, 1 and 1
    // slots, which are awaited below in that order.
    ASSERT_EQ(d_.call(46, a, 18), 0);
    ASSERT_EQ(d_.i(0), 0);
    // Kind 1 is compared with the presolved model, kind 2 with the model of the search. Without a
    // presolved model, kind 1 is compared with the search's model too.
    const SolverModel* want = which == 1 ? local()->Presolved : nullptr;
    if (!want) {
      // The search belongs to the presolved model when there is one, else to the model itself.
      // From its root state the origin is preferred where it is set, and that state's model is the
      // one expected.
      const MipState* s = tree_model_mip(local()->Presolved ? local()->Presolved : local())->root;
      want = (s->origin ? s->origin : s)->model;
    }
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(d_.i(1), want->Data->NumConstrs);
    EXPECT_EQ(d_.i(2), want->Data->NumVars);
    if (which == 2) {
      // The copied search model must span the same columns that the statistics report, since
      // pseudocosts are laid out over them.
      EXPECT_EQ(d_.i(2), st.columns);
    }
    ASSERT_EQ(d_.await(5), 0);
    ASSERT_EQ(d_.await(1), 0);
    ASSERT_EQ(d_.i(0), 0);  // no general constraints
    ASSERT_EQ(d_.await(1), 0);
    EXPECT_EQ(d_.i(0), 0);
  }

  // Set: counters and meters, read back; pseudocosts changed, read back.
  double meters[kMipSearchMeters];
  // Each meter moves by a different amount, 1000 for the first, 2000 for the second and so on, so
  // meters stored in the wrong place would show.
  for (int k = 0; k < kMipSearchMeters; ++k) meters[k] = st.meters[k] + 1000.0 * (k + 1);
  // In the order of the arguments: nodes, tree start, iterations. The three offsets differ, so
  // swapped arguments would show as well.
  const double three[3] = {st.nodes + 50, st.nodes + 3, st.iterations + 400};
  RpcArgList set = model_arg(id_);
  for (const double& v : three) set.add(kRpcDouble, 1, &v);
  set.add(kRpcDoubleArray, kMipSearchMeters, meters);
  EXPECT_EQ(remote_status_call(49, set), 0);
  // The same values are set locally, so the whole records can be compared again, including the
  // fields that setting may change indirectly.
  ASSERT_EQ(mipstate_import_stats(local(), meters, three[0], three[1], three[2]), 0);
  expect_same_stats(remote_stats(), local_stats());
  // Checked against the value itself: the comparison above would also hold if both sides had
  // ignored the call.
  EXPECT_EQ(remote_stats().tree_start, three[1]);

  // Every entry is changed before it is sent, so a reply that still carries the old table cannot
  // pass.
  for (double& s : sums) s += 0.25;
  for (int& c : counts) c += 2;
  const int two[2] = {threshold + 1, reliability + 1};
  const double values[2] = {total + 1, maximum + 1};
  RpcArgList pc = model_arg(id_);
  pc.add(kRpcInt, 1, &two[0]);
  pc.add(kRpcInt, 1, &two[1]);
  pc.add(kRpcDouble, 1, &values[0]);
  pc.add(kRpcDouble, 1, &values[1]);
  pc.add(kRpcIntArray, static_cast<std::int64_t>(n2), counts.data());
  pc.add(kRpcDoubleArray, static_cast<std::int64_t>(n2), sums.data());
  EXPECT_EQ(remote_status_call(51, pc), 0);
  ASSERT_EQ(d_.call(50, model_arg(id_), 7), 0);
  EXPECT_EQ(d_.i(1), two[0]);
  EXPECT_EQ(d_.d(4), values[1]);
  EXPECT_EQ(d_.arr<int>(5), counts);
  EXPECT_EQ(d_.arr<double>(6), sums);
}

// Open nodes leave both searches as the same records, go back in, are discarded; then
// the optimum offered to both searches, which resume from what they hold and end alike.
TEST_P(JobDist, NodesMoveAndSolutionsAreTakenAsLocally) {
  const int open = local_below(1e100);
  // Two nodes are taken below, so at least two must be open for the counts to come out.
  ASSERT_GT(open, 1);
  int rt = 0, lt = 0;
  double rb = 0, lb = 0;
  // Both sides give up two nodes. Equal bytes mean the same nodes were chosen, in the same order
  // and with the same contents.
  const std::vector<unsigned char> rnodes = remote_nodes(2, &rt, &rb);
  const std::vector<unsigned char> lnodes = local_nodes(2, &lt, &lb);
  EXPECT_EQ(rt, 2);
  EXPECT_EQ(rt, lt);
  EXPECT_EQ(rb, lb);
  EXPECT_EQ(rnodes, lnodes);
  // Exporting removes the nodes from the search; they are moved, not copied.
  EXPECT_EQ(remote_below(1e100), open - 2);
  // The local search's nodes go to the job: it holds them and its own again.
  EXPECT_EQ(add_nodes(lnodes), 0);
  // The local block fills the job's gap exactly, because it equals the block the job gave away.
  EXPECT_EQ(remote_below(1e100), open);
  // None wanted: an empty block.
  const std::vector<unsigned char> none = remote_nodes(0, &rt, &rb);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(rt, 0);
  // With no node taken there is no bound to report, and the reply carries -1e100 instead.
  EXPECT_EQ(rb, -1e100);
  EXPECT_EQ(remote_status_call(45, model_arg(id_)), 0);
  EXPECT_EQ(remote_below(1e100), 0);
  EXPECT_EQ(get_dbl(d_, id_, "TOpen"), 0.0);
  // Until here the local store is two nodes short, while the job got its two back. Emptying both
  // brings them level again, which the equal results at the end rest on.
  ASSERT_EQ(nodeset_discard_nodes(local()), 0);

  // The optimum from a full solve, offered to both; the searches end with it.
  QRXmodel* full = QRXcopymodel(local_);
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(full), "NodeLimit", 1e100), 0);
  ASSERT_EQ(QRXoptimize(full), 0);
  // The solution is in the original model's columns, as X reports it, not in the presolved ones.
  std::vector<double> x(static_cast<std::size_t>(nv_));
  ASSERT_EQ(QRXgetdblattrarray(full, "X", 0, nv_, x.data()), 0);
  double opt = 0;
  ASSERT_EQ(QRXgetdblattr(full, "ObjVal", &opt), 0);
  QRXfreemodel(full);
  RpcArgList offer = model_arg(id_);
  offer.add(kRpcDoubleArray, nv_, x.data());
  EXPECT_EQ(remote_status_call(53, offer), 0);
  ASSERT_EQ(solutionset_submit_solution(local(), x.data()), 0);
  // The limit must be raised on both sides before they resume, or the limit of 3 nodes would still
  // hold them.
  ASSERT_EQ(QRXsetdblparam(QRXgetenv(local_), "NodeLimit", 1e100), 0);
  ASSERT_EQ(set_param(d_, menv_, "NodeLimit", "1e100"), 0);
  ASSERT_EQ(QRXoptimize(local_), 0);
  ASSERT_EQ(run_job(d_, 9, model_arg(id_)).status, 0);
  double lobj = 0, lnodes_done = 0;
  ASSERT_EQ(QRXgetdblattr(local_, "ObjVal", &lobj), 0);
  ASSERT_EQ(QRXgetdblattr(local_, "NodeCount", &lnodes_done), 0);
  // The tolerance is relative: for an optimum of 99 it is 1e-6 * 100 = 1e-4. It serves only the
  // comparison with the separate full solve; job and local search are compared exactly below.
  EXPECT_NEAR(lobj, opt, 1e-6 * (1 + std::fabs(opt)));
  EXPECT_EQ(get_dbl(d_, id_, "ObjVal"), lobj);
  EXPECT_EQ(get_dbl(d_, id_, "NodeCount"), lnodes_done);
}

// The job's MIP progress messages carry the node-log figures of the latest solved node
// (line kind 2, its objective, depth and integer infeasibilities): the root's first,
// fractional, then nodes below it.
TEST(JobDistProgress, MipMessagesCarryTheNodeLogFigures) {
  JobDriver d;
  QRXenv* env = nullptr;
  QRXmodel* local = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXreadmodel(env, data("miplib/p0033.mps.gz").c_str(), &local), 0);
  const int e = connect(d);
  int menv = 0;
  const int id = upload(d, e, local, &menv);
  for (const char* p : {"Cuts", "Heuristics"}) ASSERT_EQ(set_param(d, menv, p, "0"), 0);
  ASSERT_EQ(set_param(d, menv, "NodeLimit", "20"), 0);
  // Before any search there is no search model to copy.
  {
    const int which = 2;
    RpcArgList a = model_arg(id);
    a.add(kRpcInt, 1, &which);
    // Even with an error the reply keeps the routine's full 18 slots, and only the status is read.
    ASSERT_EQ(d.call(46, a, 18), 0);
    EXPECT_EQ(d.i(0), QRX_ERROR_DATA_NOT_AVAILABLE);
  }
  int solved = 0, deeper = 0;
  double root_obj = 0;
  // The callback sees the messages that arrive during the solve. It keeps those of routine 1002
  // whose slot 11 is 2 and reads slots 12 to 14 of these alone.
  const JobSeen seen = run_job(d, 9, model_arg(id), [&](int r) {
    if (r != 1002 || d.i(11) != 2) return;
    ++solved;
    const double obj = d.d(12);
    const int depth = d.i(13), intinf = d.i(14);
    EXPECT_GT(obj, -1e100);
    EXPECT_GE(depth, 0);
    EXPECT_GE(intinf, 0);
    // A root_obj of 0 stands for "no root seen yet", so only the first message at depth 0 sets it.
    if (depth == 0 && root_obj == 0) {
      root_obj = obj;
      EXPECT_GT(intinf, 0) << "the root relaxation of p0033 is fractional";
    }
    if (depth > 0) {
      ++deeper;
      // A node below the root only adds restrictions, so in this minimization its relaxation
      // cannot be better than the root's, apart from rounding.
      EXPECT_GE(obj, root_obj - 1e-6);
    }
  });
  EXPECT_EQ(seen.status, 0);
  // The checks in the callback run only when messages come. These two counts make sure that they
  // did, both for solved nodes and for nodes below the root.
  EXPECT_GT(solved, 0);
  EXPECT_GT(deeper, 0);
  QRXfreemodel(local);
  QRXfreeenv(env);
}

// Forwards the block writer's calls to the job as the client's sender does.
int forward(void* usr, int, int routine, const RpcArgList* args) {
  return static_cast<JobDriver*>(usr)->send(routine, *args);
}

// Cuts stored through routine 52 name the model's columns at the time: an update that
// deletes most of them (from 10 on, of 2000) drops the stored cuts, and the next search
// solves the smaller model. The model: min -(10 x0 + 10 x1 + x2 + ... + x1999),
// 2 x0 + ... + 2 x1999 <= 9, binaries; of its first ten columns the optimum takes x0,
// x1 and two more (-22), where the relaxation takes 2.5 more. The stored cut
// x0 + x1 <= 0, which that relaxation violates, would hold it at -4.
TEST(JobDistCuts, StoredCutsGoWhenTheColumnsAreDeleted) {
  constexpr int kCols = 2000, kKept = 10;
  JobDriver d;
  QRXenv* env = nullptr;
  QRXmodel* local = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  std::vector<double> obj(kCols, -1.0), lb(kCols, 0.0), ub(kCols, 1.0), val(kCols, 2.0);
  obj[0] = obj[1] = -10.0;
  std::vector<int> beg(kCols), len(kCols, 1), ind(kCols, 0);
  // Every column has a single entry, in row 0, so column j starts at position j with length 1.
  for (int j = 0; j < kCols; ++j) beg[j] = j;
  std::vector<char> vtype(kCols, 'B');
  char sense = '<';
  double rhs = 9;
  ASSERT_EQ(QRXloadmodel(env, &local, "wide", kCols, 1, QRX_MINIMIZE, 0.0, obj.data(), &sense, &rhs, beg.data(),
                         len.data(), ind.data(), val.data(), lb.data(), ub.data(), vtype.data(), nullptr, nullptr),
            0);
  const int e = connect(d);
  int menv = 0;
  const int id = upload(d, e, local, &menv);
  ASSERT_GT(id, 0);
  for (const char* p : {"Presolve", "Heuristics"}) ASSERT_EQ(set_param(d, menv, p, "0"), 0);
  ASSERT_EQ(set_param(d, menv, "Threads", "1"), 0);

  // Routine 52: x0 + x1 <= 0 and x1990 + x1999 <= 1.
  {
    // The starts split the columns in two: cut 0 takes positions 0 and 1, cut 1 positions 2 and 3.
    // The columns of cut 0 survive the deletion and those of cut 1 do not, so the first can vanish
    // only if the stored cuts are dropped as a whole.
    const int count = 2, starts[3] = {0, 2, 4}, cols[4] = {0, 1, 1990, 1999}, type[2] = {0, 0},
              level[2] = {1, 1};
    const double coef[4] = {1, 1, 1, 1}, right[2] = {0, 1};
    RpcArgList a = model_arg(id);
    a.add(kRpcInt, 1, &count);
    a.add(kRpcIntArray, 3, starts);
    a.add(kRpcIntArray, 4, cols);
    a.add(kRpcDoubleArray, 4, coef);
    a.add(kRpcBytes, 2, "<<");
    a.add(kRpcDoubleArray, 2, right);
    a.add(kRpcIntArray, 2, type);
    a.add(kRpcIntArray, 2, level);
    ASSERT_EQ(d.call(52, a, 1), 0);
    ASSERT_EQ(d.i(0), 0);
  }

  // The deletion, queued on the local model and sent as the client's update block.
  std::vector<int> del;
  for (int j = kKept; j < kCols; ++j) del.push_back(j);
  // The deletion is only queued: the local model is not updated, so the block writer still finds
  // the change to send.
  ASSERT_EQ(QRXdelvars(local, static_cast<int>(del.size()), del.data()), 0);
  // From here to the reset, the calls of the block writer go to this test's job through forward.
  rpc_set_capture(forward, &d);
  const UpdateSink sink{reinterpret_cast<SolverModel*>(local)->Env, nullptr, kRpcInt, &id};
  const int wrc = updblock_write(reinterpret_cast<SolverModel*>(local), sink);
  // The capture is reset before wrc is asserted: a failed ASSERT returns at once and would leave
  // the hook pointing at a driver that no longer exists.
  rpc_set_capture(nullptr, nullptr);
  ASSERT_EQ(wrc, 0);
  // The writer only sends; the job's answer to the update, from routine 8 with 15 slots, is
  // fetched here. Slot 2 is the number of columns left.
  ASSERT_EQ(d.await(15), 0);
  ASSERT_EQ(d.routine(), 8);
  ASSERT_EQ(d.i(0), 0);
  EXPECT_EQ(d.i(2), kKept);

  EXPECT_EQ(run_job(d, 9, model_arg(id)).status, 0);
  EXPECT_EQ(get_int(d, id, "Status"), QRX_OPTIMAL);
  // Each column weighs 2, so four fit into 9, as 8 <= 9 and 10 > 9. The best four give -10 - 10 -
  // 1 - 1 = -22.
  EXPECT_NEAR(get_dbl(d, id, "ObjVal"), -22.0, 1e-9);
  QRXfreemodel(local);
  QRXfreeenv(env);
}

// Malformed calls: each answers an error in its routine's reply shape; the search is
// as it was (same statistics, same open nodes) and the job goes on serving.
using BadCallBuild =
    std::function<void(RpcArgList&, int id, int nv, int cols, std::vector<std::vector<unsigned char>>& keep)>;
// replies is the number of slots awaited, which stays that of the routine even when it refuses the
// call. build fills in the arguments after the model id, and buffers it puts in keep live until
// the call is done.
struct BadCall {
  const char* name;
  int routine;
  int replies;
  int status;  // 0: any error
  BadCallBuild build;
};

// A suite of its own, so that the table of cases can run on other models than the JobDist tests.
class JobDistBad : public JobDist {};

// Routine 51 with a table over the search's columns whose first count and first sum,
// total and maximum are the given values.
BadCallBuild pseudocosts_with(int count, double sum, double total, double maximum) {
  // The values are captured now, but the tables are built when the case runs, because the number
  // of columns is known only after the search.
  return [=](RpcArgList& a, int, int, int cols, std::vector<std::vector<unsigned char>>& keep) {
    std::vector<int> counts(2 * static_cast<std::size_t>(cols), 1);
    std::vector<double> sums(2 * static_cast<std::size_t>(cols), 1.0);
    // Only the first entry is replaced and all others are 1, so pseudocosts_with(-1, 1.0, 0.0,
    // 0.0) sends the counts -1, 1, 1 and so on, with a single reason to be refused.
    counts[0] = count;
    sums[0] = sum;
    const auto bytes = [](const auto& v) {
      const auto* p = reinterpret_cast<const unsigned char*>(v.data());
      return std::vector<unsigned char>(p, p + v.size() * sizeof(v[0]));
    };
    keep.push_back(bytes(counts));
    keep.push_back(bytes(sums));
    keep.push_back(bytes(std::vector<double>{total, maximum}));
    static const int zero = 0;
    a.add(kRpcInt, 1, &zero);
    a.add(kRpcInt, 1, &zero);
    // The pointers are taken after the last push_back. Counted from the end of keep, the pair of
    // total and maximum is last, the sums second to last and the counts third to last.
    const auto* two = reinterpret_cast<const double*>(keep.back().data());
    a.add(kRpcDouble, 1, &two[0]);
    a.add(kRpcDouble, 1, &two[1]);
    a.add(kRpcIntArray, 2 * cols, keep[keep.size() - 3].data());
    a.add(kRpcDoubleArray, 2 * cols, keep[keep.size() - 2].data());
  };
}

TEST_P(JobDistBad, MalformedCallsAreRefusedAndChangeNothing) {
  const MipSearchStats before = remote_stats();
  const int open = remote_below(1e100);
  int taken = 0;
  double first = 0;
  // A valid block of this search's nodes (taken out for the cases, put back below).
  const std::vector<unsigned char> block = local_nodes(1, &taken, &first);
  ASSERT_EQ(taken, 1);
  const int cols = before.columns;
  ASSERT_EQ(d_.call(50, model_arg(id_), 7), 0);
  ASSERT_EQ(d_.i(0), 0);
  const std::vector<int> counts_before = d_.arr<int>(5);
  const std::vector<double> sums_before = d_.arr<double>(6);
  // The builders return before the call is sent, so the values they pass are static or held in
  // keep; plain locals would be gone by then.
  static const std::vector<BadCall> kCases = {
      {"StatsWithExtraArgument", 48, 16, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int extra = 1;
         a.add(kRpcInt, 1, &extra);
       }},
      {"UnknownModel", 48, 16, kInvalidArgument, [](RpcArgList&, int, int, int, auto&) {}},
      {"SetStatusShortMeters", 49, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto& keep) {
         // 21 meters, one fewer than the 22 of the next case. The three counters before them all
         // read the same zero.
         keep.emplace_back(sizeof(double) * 21, 0);
         for (int k = 0; k < 3; ++k) a.add(kRpcDouble, 1, keep.back().data());
         a.add(kRpcDoubleArray, 21, keep.back().data());
       }},
      {"SetStatusNegativeNodes", 49, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto& keep) {
         keep.emplace_back(sizeof(double) * 22, 0);
         // The meters have their full length and the other counters are 0, which leaves the -5 as
         // the only reason to refuse.
         static const double minus = -5;
         a.add(kRpcDouble, 1, &minus);
         a.add(kRpcDouble, 1, keep.back().data());
         a.add(kRpcDouble, 1, keep.back().data());
         a.add(kRpcDoubleArray, 22, keep.back().data());
       }},
      {"PseudocostsOfAnotherSize", 51, 1, QRX_ERROR_DATA_NOT_AVAILABLE,
       [](RpcArgList& a, int, int, int cols, auto& keep) {
         // Both arrays are sized for one column too many but agree with each other, hence a
         // different status from the cases where the arguments contradict themselves. The buffer
         // is sized for doubles and serves the int array as well.
         const int n2 = 2 * cols + 2;
         keep.emplace_back(sizeof(double) * n2, 0);
         static const int zero = 0;
         static const double dz = 0;
         a.add(kRpcInt, 1, &zero);
         a.add(kRpcInt, 1, &zero);
         a.add(kRpcDouble, 1, &dz);
         a.add(kRpcDouble, 1, &dz);
         a.add(kRpcIntArray, n2, keep.back().data());
         a.add(kRpcDoubleArray, n2, keep.back().data());
       }},
      {"PseudocostArraysDiffer", 51, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int cols, auto& keep) {
         keep.emplace_back(sizeof(double) * 2 * cols, 0);
         static const int zero = 0;
         static const double dz = 0;
         a.add(kRpcInt, 1, &zero);
         a.add(kRpcInt, 1, &zero);
         a.add(kRpcDouble, 1, &dz);
         a.add(kRpcDouble, 1, &dz);
         a.add(kRpcIntArray, 2 * cols, keep.back().data());
         // The sums are one entry shorter than the counts.
         a.add(kRpcDoubleArray, 2 * cols - 1, keep.back().data());
       }},
      {"PseudocostCountNegative", 51, 1, kInvalidArgument, pseudocosts_with(-1, 1.0, 0.0, 0.0)},
      {"PseudocostCountAtIntMax", 51, 1, kInvalidArgument, pseudocosts_with(INT_MAX, 1.0, 0.0, 0.0)},
      {"PseudocostSumNaN", 51, 1, kInvalidArgument, pseudocosts_with(1, NAN, 0.0, 0.0)},
      {"PseudocostSumInfinite", 51, 1, kInvalidArgument, pseudocosts_with(1, -INFINITY, 0.0, 0.0)},
      {"PseudocostTotalInfinite", 51, 1, kInvalidArgument, pseudocosts_with(1, 1.0, INFINITY, 0.0)},
      {"PseudocostMaximumNaN", 51, 1, kInvalidArgument, pseudocosts_with(1, 1.0, 0.0, NAN)},
      {"OfferShortSolution", 53, 1, kInvalidArgument,
       [](RpcArgList& a, int, int nv, int, auto& keep) {
         keep.emplace_back(sizeof(double) * nv, 0);
         a.add(kRpcDoubleArray, nv - 1, keep.back().data());
       }},
      {"OfferLongSolution", 53, 1, kInvalidArgument,
       [](RpcArgList& a, int, int nv, int, auto& keep) {
         keep.emplace_back(sizeof(double) * (nv + 1), 0);
         a.add(kRpcDoubleArray, nv + 1, keep.back().data());
       }},
      {"OfferNaN", 53, 1, kInvalidArgument,
       [](RpcArgList& a, int, int nv, int, auto& keep) {
         // The length is right, so only the values can be refused.
         std::vector<double> x(static_cast<std::size_t>(nv), NAN);
         keep.emplace_back(reinterpret_cast<unsigned char*>(x.data()),
                           reinterpret_cast<unsigned char*>(x.data() + nv));
         a.add(kRpcDoubleArray, nv, keep.back().data());
       }},
      {"CountWithIntBound", 54, 2, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         // The bound is sent as an int where the routine takes a double, so the type alone makes
         // the call invalid.
         static const int bound = 3;
         a.add(kRpcInt, 1, &bound);
       }},
      {"FetchNegativeCount", 43, 4, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int most = -1;
         a.add(kRpcInt, 1, &most);
       }},
      {"CutColumnOutOfRange", 52, 1, kInvalidArgument,
       [](RpcArgList& a, int, int nv, int, auto& keep) {
         static const int one = 1;
         static const int beg[2] = {0, 1};
         static int col;
         // Columns run from 0 to nv - 1, so nv is the first index out of range. It is assigned on
         // each run because a static initializer would keep the first value.
         col = nv;
         static const double val = 1, rhs = 1;
         static const int type = 0, level = 1;
         a.add(kRpcInt, 1, &one);
         a.add(kRpcIntArray, 2, beg);
         a.add(kRpcIntArray, 1, &col);
         a.add(kRpcDoubleArray, 1, &val);
         a.add(kRpcBytes, 1, "<");
         a.add(kRpcDoubleArray, 1, &rhs);
         a.add(kRpcIntArray, 1, &type);
         a.add(kRpcIntArray, 1, &level);
         (void)keep;
       }},
      {"CutStartsPastIndices", 52, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int one = 1;
         // The last start announces two entries, while only one index and one coefficient are
         // sent.
         static const int beg[2] = {0, 2};
         static const int col = 0;
         static const double val = 1, rhs = 1;
         static const int type = 0, level = 1;
         a.add(kRpcInt, 1, &one);
         a.add(kRpcIntArray, 2, beg);
         a.add(kRpcIntArray, 1, &col);
         a.add(kRpcDoubleArray, 1, &val);
         a.add(kRpcBytes, 1, "<");
         a.add(kRpcDoubleArray, 1, &rhs);
         a.add(kRpcIntArray, 1, &type);
         a.add(kRpcIntArray, 1, &level);
       }},
      {"CutStartsNotFromZero", 52, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int one = 1;
         // The starts do not decrease, but they begin at 1 and would leave the entry at position 0
         // to no cut.
         static const int beg[2] = {1, 1};
         static const int col = 0;
         static const double val = 1, rhs = 1;
         static const int type = 0, level = 1;
         a.add(kRpcInt, 1, &one);
         a.add(kRpcIntArray, 2, beg);
         a.add(kRpcIntArray, 1, &col);
         a.add(kRpcDoubleArray, 1, &val);
         a.add(kRpcBytes, 1, "<");
         a.add(kRpcDoubleArray, 1, &rhs);
         a.add(kRpcIntArray, 1, &type);
         a.add(kRpcIntArray, 1, &level);
       }},
      {"CutSenseUnknown", 52, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int one = 1;
         static const int beg[2] = {0, 1};
         static const int col = 0;
         static const double val = 1, rhs = 1;
         static const int type = 0, level = 1;
         a.add(kRpcInt, 1, &one);
         a.add(kRpcIntArray, 2, beg);
         a.add(kRpcIntArray, 1, &col);
         a.add(kRpcDoubleArray, 1, &val);
         a.add(kRpcBytes, 1, "x");
         a.add(kRpcDoubleArray, 1, &rhs);
         a.add(kRpcIntArray, 1, &type);
         a.add(kRpcIntArray, 1, &level);
       }},
      {"NodeCountDiffersFromBytes", 44, 1, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto& keep) {
         // The announced count is one more than the bytes sent, which are the whole valid block.
         const int n = static_cast<int>(keep[0].size()) + 1;
         static int count;
         count = n;
         a.add(kRpcInt, 1, &count);
         a.add(kRpcBytes, n - 1, keep[0].data());
       }},
      {"NodesTruncated", 44, 1, 0,
       [](RpcArgList& a, int, int, int, auto& keep) {
         static int count;
         // The count matches the shortened bytes, so the mismatch shows only when the records
         // themselves are read. Any error status will do, as in the next three cases.
         count = static_cast<int>(keep[0].size()) - 4;
         a.add(kRpcInt, 1, &count);
         a.add(kRpcBytes, count, keep[0].data());
       }},
      {"NodesLengthened", 44, 1, 0,
       [](RpcArgList& a, int, int, int, auto& keep) {
         keep.push_back(keep[0]);
         // The valid block is followed by 16 extra bytes and the count includes them, so the block
         // must be refused for what is left after its records.
         keep.back().resize(keep.back().size() + 16, 0xab);
         static int count;
         count = static_cast<int>(keep.back().size());
         a.add(kRpcInt, 1, &count);
         a.add(kRpcBytes, count, keep.back().data());
       }},
      {"NodesOfAnotherColumnSpace", 44, 1, 0,
       [](RpcArgList& a, int, int, int, auto& keep) {
         keep.push_back(keep[0]);
         // One bit of the first byte is flipped in a copy; keep[0] stays valid and the length is
         // unchanged.
         keep.back()[0] ^= 1;
         static int count;
         count = static_cast<int>(keep.back().size());
         a.add(kRpcInt, 1, &count);
         a.add(kRpcBytes, count, keep.back().data());
       }},
      {"NodesWithTwoRecordsAnnounced", 44, 1, 0,
       [](RpcArgList& a, int, int, int, auto& keep) {
         keep.push_back(keep[0]);
         // The block was exported with one node. Its byte 4 becomes 2, while the length still fits
         // a single record.
         keep.back()[4] = 2;
         static int count;
         count = static_cast<int>(keep.back().size());
         a.add(kRpcInt, 1, &count);
         a.add(kRpcBytes, count, keep.back().data());
       }},
      {"CopyOfAnUnknownKind", 46, 18, QRX_ERROR_DATA_NOT_AVAILABLE,
       [](RpcArgList& a, int, int, int, auto&) {
         // Kinds 1 and 2 are the ones the other tests copy. Another kind gets the same status as a
         // copy asked for before any search.
         static const int which = 5;
         a.add(kRpcInt, 1, &which);
       }},
      {"ChainWithArgument", 55, 2, kInvalidArgument,
       [](RpcArgList& a, int, int, int, auto&) {
         static const int extra = 0;
         a.add(kRpcInt, 1, &extra);
       }},
  };
  for (const BadCall& bc : kCases) {
    SCOPED_TRACE(bc.name);
    // Each case starts with a fresh keep whose first entry is the valid block; the builders that
    // alter a block work on a copy of it.
    std::vector<std::vector<unsigned char>> keep{block};
    // UnknownModel adds no argument of its own: its only fault is the id, which is 100 past the
    // uploaded model's.
    const int target = std::string(bc.name) == "UnknownModel" ? id_ + 100 : id_;
    RpcArgList a = model_arg(target);
    bc.build(a, id_, nv_, cols, keep);
    ASSERT_EQ(d_.call(bc.routine, a, bc.replies), 0);
    EXPECT_EQ(d_.routine(), bc.routine);
    // Slot 0 must hold the listed status, or any nonzero one where the table says 0.
    if (bc.status) EXPECT_EQ(d_.i(0), bc.status);
    else EXPECT_NE(d_.i(0), 0);
    // Checked after every case and not once at the end, so the trace names the call that changed
    // the search.
    expect_same_stats(remote_stats(), before);
    EXPECT_EQ(remote_below(1e100), open);
  }
  // The pseudocost table is the search's own still.
  ASSERT_EQ(d_.call(50, model_arg(id_), 7), 0);
  EXPECT_EQ(d_.arr<int>(5), counts_before);
  EXPECT_EQ(d_.arr<double>(6), sums_before);
  // The valid block is taken whole.
  EXPECT_EQ(add_nodes(block), 0);
  // One more than before, as the node came from the local search and the job had kept all of its
  // own.
  EXPECT_EQ(remote_below(1e100), open + 1);
}

INSTANTIATE_TEST_SUITE_P(Miplib, JobDist, ::testing::Values("p0033", "stein27"),
                         [](const auto& info) { return std::string(info.param); });
// The malformed calls run on one model only; JobDist's own tests are not repeated for this suite.
INSTANTIATE_TEST_SUITE_P(Miplib, JobDistBad, ::testing::Values("p0033"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
