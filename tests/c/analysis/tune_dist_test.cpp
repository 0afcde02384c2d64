// The distributed tuning loop on a worker layer of local environments: asynchronous
// solves stand for the remote ones, and scripted 10022 answers stand for lost workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "analysis/tune.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"

namespace {

// Scripted worker layer behind the tuning loop's callbacks. The vectors run in parallel, one entry
// per created worker: create fills them in step, start and sync move the counters, and status is
// the call on which a worker can be lost. Tests set max_workers and lose_at beforehand and read
// starts and max_active afterwards.
struct Layer {
  int max_workers = 3;
  std::vector<QRXenv*> envs;
  std::vector<int> lose_at;  // per worker: status polls before it is lost (-1 never)
  std::vector<int> polls;
  std::vector<char> lost;
  int starts = 0;
  // Solves started and not yet synced or lost. Each one is taken off exactly once, either in sync
  // or in gone.
  int active = 0;
  int max_active = 0;

  int index_of(SolverModel* wm) {
    // A worker model has its own environment, whose Master is the environment that create handed
    // out. A model from elsewhere gives -1, which gone treats as not lost.
    for (std::size_t w = 0; w < envs.size(); ++w)
      if (wm->Env->Master == envs[w]) return static_cast<int>(w);
    return -1;
  }
  // A lost worker's solve is waited for first, so nothing runs on after it.
  bool gone(SolverModel* wm, bool counting) {
    const int w = index_of(wm);
    if (w < 0) return false;
    // Only status passes counting, so lose_at measures polls and not starts or syncs. The
    // post-increment makes 0 lose the worker on its first poll, while 2 lets two polls through and
    // loses it on the third. Once set, the flag stays, so the wait and the decrement below happen
    // once per worker.
    if (!lost[w] && counting && lose_at[w] >= 0 && polls[w]++ >= lose_at[w]) {
      lost[w] = 1;
      QRXsync(wm);
      --active;
    }
    return lost[w];
  }
};

int create(SolverEnv*, int index, SolverEnv** out, void* data) {
  auto* l = static_cast<Layer*>(data);
  // Refusing the index caps the pool: with max_workers 2 and four jobs asked for, indices 0 and 1
  // succeed and index 2 fails.
  if (index >= l->max_workers) return QRX_ERROR_CSWORKER;
  QRXenv* e = nullptr;
  if (int rc = QRXemptyenv(&e); rc != 0) return rc;
  QRXsetintparam(e, "OutputFlag", 0);
  if (int rc = QRXstartenv(e); rc != 0) return rc;
  l->envs.push_back(e);
  // Keeps an entry scripted by the test and adds -1 only for a worker beyond the script. The
  // comparison relies on envs having grown just above.
  if (l->lose_at.size() < l->envs.size()) l->lose_at.push_back(-1);
  l->polls.push_back(0);
  l->lost.push_back(0);
  *out = e;
  return 0;
}

void release(SolverEnv** env, void*) {
  QRXfreeenv(*env);
  *env = nullptr;
}

int start(SolverModel* wm, void* data) {
  auto* l = static_cast<Layer*>(data);
  if (l->gone(wm, false)) return QRX_ERROR_NETWORK;
  const int rc = QRXoptimizeasync(wm);
  // Only accepted solves count, so a job run again after a loss adds a second start.
  if (rc == 0) {
    ++l->starts;
    l->max_active = std::max(l->max_active, ++l->active);
  }
  return rc;
}

int status(SolverModel* wm, int* st, void* data) {
  auto* l = static_cast<Layer*>(data);
  if (l->gone(wm, true)) return QRX_ERROR_NETWORK;
  const int rc = QRXgetintattr(wm, "Status", st);
  // While the asynchronous solve runs, the attribute query itself returns an error. It is turned
  // into status 14 with return code 0, so that a busy worker is not mistaken for a failed one.
  if (rc == QRX_ERROR_OPTIMIZATION_IN_PROGRESS) {
    *st = 14;
    return 0;
  }
  return rc;
}

int sync(SolverModel* wm, void* data) {
  auto* l = static_cast<Layer*>(data);
  // A lost worker returns here before the decrement below, since gone has already waited for its
  // solve and lowered active.
  if (l->gone(wm, false)) return QRX_ERROR_NETWORK;
  const int rc = QRXsync(wm);
  --l->active;
  return rc;
}

void terminate(SolverModel* wm, void*) { QRXterminate(wm); }

// Stores the address of the layer, so the layer must outlive the returned table and any run using
// it.
TuneWorkerOps ops_of(Layer& l) { return TuneWorkerOps{create, release, start, status, sync, terminate, &l}; }

int log_collect(char* msg, void* data) {
  static_cast<std::string*>(data)->append(msg);
  return 0;
}

// max 3x + 5y; x <= 4; 2y <= 12; 3x + 2y <= 18, with the last right-hand side given.
QRXmodel* lp(QRXenv* env, double rhs) {
  QRXmodel* m = nullptr;
  double obj[] = {3, 5};
  EXPECT_EQ(QRXnewmodel(env, &m, "LP", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
  QRXsetintattr(m, "ModelSense", -1);
  int i0[] = {0}, i1[] = {1}, i01[] = {0, 1};
  double v1[] = {1}, v2[] = {2}, v32[] = {3, 2};
  QRXaddconstr(m, 1, i0, v1, '<', 4, nullptr);
  QRXaddconstr(m, 1, i1, v2, '<', 12, nullptr);
  QRXaddconstr(m, 2, i01, v32, '<', rhs, nullptr);
  EXPECT_EQ(QRXupdatemodel(m), 0);
  return m;
}

struct Fixture {
  QRXenv* env = nullptr;
  std::string log;
  Fixture() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    // Output stays on so that the log callback receives the messages the tests search for; only
    // the console is silenced.
    QRXsetintparam(env, "OutputFlag", 1);
    QRXsetintparam(env, "LogToConsole", 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  // Tests free their models before the fixture goes out of scope, as the models were created from
  // this environment.
  ~Fixture() { QRXfreeenv(env); }
};

TEST(TuneDistributed, BaselineJobsRunAtMostOnePerWorker) {
  Fixture f;
  QRXmodel* models[] = {lp(f.env, 18), lp(f.env, 16)};
  QRXsetlogcallbackfunc(models[0], log_collect, &f.log);
  QRXenv* user = QRXgetenv(models[0]);
  QRXsetintparam(user, "TuneJobs", 3);
  QRXsetintparam(user, "TuneOutput", 1);
  QRXsetintparam(user, "TuneTrials", 3);
  QRXsetintparam(f.env, "TuneTrials", 3);
  QRXsetintparam(f.env, "TuneJobs", 3);
  // Any baseline meets this target: the run ends after the baseline.
  QRXsetdblparam(f.env, "TuneTargetTime", 1e10);
  Layer layer;
  const TuneWorkerOps ops = ops_of(layer);
  {
    // The state holds a pointer to ops, so it lives in an inner block that closes before ops, the
    // layer and the models go away.
    TuneState s(f.env);
    s.ops = &ops;
    int end = -1;
    ASSERT_EQ(tune_run_distributed(&s, user, f.env, models, 2, nullptr, nullptr, 0, &end), 0)
        << QRXgetmerrormsg(models[0]);
    EXPECT_EQ(s.nworkers, 3);
    // The baseline meets the target time: its six jobs are all.
    EXPECT_EQ(layer.starts, 6);
    EXPECT_LE(layer.max_active, 3);
    // Such small solves may finish before the next one starts, so overlap is not guaranteed and
    // only one active solve is required.
    EXPECT_GE(layer.max_active, 1);
    EXPECT_EQ(s.cands[0].done, 1);
    EXPECT_LT(s.cands[0].raw[kCritRuntime], kTuneInf);
  }
  EXPECT_NE(f.log.find("Distributed tuning: launched 3 distributed worker jobs\n"), std::string::npos) << f.log;
  QRXfreemodel(models[0]);
  QRXfreemodel(models[1]);
}

TEST(TuneDistributed, FewerWorkersThanJobs) {
  Fixture f;
  QRXmodel* m = lp(f.env, 18);
  QRXsetlogcallbackfunc(m, log_collect, &f.log);
  QRXsetintparam(QRXgetenv(m), "TuneJobs", 4);
  QRXsetdblparam(QRXgetenv(m), "TuneTargetTime", 1e10);
  Layer layer;
  // Four jobs are requested but the third create call fails; the run must carry on with the two
  // workers it has.
  layer.max_workers = 2;
  const TuneWorkerOps ops = ops_of(layer);
  ASSERT_EQ(tune_model_with_workers(m, &ops), 0) << QRXgetmerrormsg(m);
  EXPECT_NE(f.log.find("launched 2 distributed worker jobs"), std::string::npos) << f.log;
  int count = -1;
  EXPECT_EQ(QRXgetintattr(m, "TuneResultCount", &count), 0);
  EXPECT_EQ(count, 0);
  QRXfreemodel(m);
}

TEST(TuneDistributed, LostWorkersAreDroppedThenTheRunEnds) {
  {
    Fixture f;
    QRXmodel* m = lp(f.env, 18);
    QRXsetlogcallbackfunc(m, log_collect, &f.log);
    QRXsetintparam(QRXgetenv(m), "TuneJobs", 3);
    QRXsetintparam(QRXgetenv(m), "TuneTrials", 3);
    QRXsetdblparam(QRXgetenv(m), "TuneTargetTime", 1e10);
    Layer layer;
    // Worker 1 is lost on its first status poll, after its job was started, which forces that job
    // onto another worker.
    layer.lose_at = {-1, 0, -1};
    const TuneWorkerOps ops = ops_of(layer);
    ASSERT_EQ(tune_model_with_workers(m, &ops), 0) << QRXgetmerrormsg(m);
    EXPECT_NE(f.log.find("Warning: lost contact with worker 1 - job count now 2\n"), std::string::npos) << f.log;
    // The lost job ran again elsewhere: four starts for three trials.
    EXPECT_EQ(layer.starts, 4);
    QRXfreemodel(m);
  }
  {
    Fixture f;
    QRXmodel* m = lp(f.env, 18);
    QRXsetlogcallbackfunc(m, log_collect, &f.log);
    QRXsetintparam(QRXgetenv(m), "TuneJobs", 2);
    QRXsetintparam(QRXgetenv(m), "TuneTrials", 3);
    Layer layer;
    layer.max_workers = 2;
    // Both workers vanish on their first poll. The first loss only lowers the job count to 1; the
    // second leaves nobody to take the jobs, so the run returns the network error.
    layer.lose_at = {0, 0};
    const TuneWorkerOps ops = ops_of(layer);
    EXPECT_EQ(tune_model_with_workers(m, &ops), QRX_ERROR_NETWORK);
    EXPECT_NE(f.log.find("Warning: lost contact with worker 0 - job count now 1\n"), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("Lost contact with worker - exiting\n"), std::string::npos) << f.log;
    QRXfreemodel(m);
  }
}

}  // namespace
