// Concurrent, multi-objective and tuning environments: slots made on first request,
// settings of their own, LogFile locked across the master, discards, and nothing
// left behind when the owners go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "envtest.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"

namespace {

struct Fix {
  envtest::LogCapture log;
  QRXenv* env = nullptr;
  QRXmodel* m = nullptr;
  Fix() {
    env = envtest::started_env(&log);
    EXPECT_EQ(QRXnewmodel(env, &m, "s", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  }
  ~Fix() {
    QRXfreemodel(m);
    QRXfreeenv(env);
  }
  std::string str(QRXenv* e, const char* name) {
    char buf[512];
    EXPECT_EQ(QRXgetstrparam(e, name, buf), 0);
    return buf;
  }
};

TEST(SubEnvs, ConcurrentSlotsAreMadeOnFirstRequest) {
  Fix f;
  EXPECT_EQ(QRXgetconcurrentenv(f.m, 64), nullptr);
  EXPECT_EQ(QRXgetconcurrentenv(f.m, -1), nullptr);
  EXPECT_EQ(QRXgetconcurrentenv(nullptr, 0), nullptr);
  EXPECT_EQ(f.m->NumConcurrentEnvs, 0);
  QRXenv* c3 = QRXgetconcurrentenv(f.m, 3);
  ASSERT_NE(c3, nullptr);
  EXPECT_EQ(f.m->NumConcurrentEnvs, 4);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.m->ConcurrentEnvs[k], nullptr);
  EXPECT_EQ(QRXgetconcurrentenv(f.m, 3), c3);
  QRXenv* c0 = QRXgetconcurrentenv(f.m, 0);
  ASSERT_NE(c0, nullptr);
  EXPECT_NE(c0, c3);
  EXPECT_EQ(f.m->NumConcurrentEnvs, 4);
  EXPECT_NE(QRXgetconcurrentenv(f.m, 63), nullptr);
  // Multi-objective environments have no upper index.
  ASSERT_NE(QRXgetmultiobjenv(f.m, 100), nullptr);
  EXPECT_EQ(f.m->NumMultiObjEnvs, 101);
  EXPECT_EQ(QRXgetmultiobjenv(f.m, -1), nullptr);
  QRXdiscardmultiobjenvs(f.m);
  EXPECT_EQ(f.m->NumMultiObjEnvs, 0);
  EXPECT_EQ(f.m->MultiObjEnvs, nullptr);
  QRXdiscardconcurrentenvs(nullptr);  // nothing happens
  QRXdiscardconcurrentenvs(f.m);
  EXPECT_EQ(f.m->NumConcurrentEnvs, 0);
}

TEST(SubEnvs, SettingsAreTheirOwnButLogFileIsLockedAcrossTheMaster) {
  envtest::ScratchDir dir;
  Fix f;
  QRXenv* menv = QRXgetenv(f.m);
  QRXenv* c = QRXgetconcurrentenv(f.m, 1);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(QRXsetintparam(c, "Threads", 2), 0);
  int v = -1;
  ASSERT_EQ(QRXgetintparam(menv, "Threads", &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(QRXgetintparam(c, "Threads", &v), 0);
  EXPECT_EQ(v, 2);
  // LogFile can no longer be changed on the model's, the concurrent or the master's
  // environment: the call keeps the value and says so.
  for (QRXenv* e : {menv, c, f.env}) {
    EXPECT_EQ(QRXsetstrparam(e, "LogFile", "x.log"), 0);
    EXPECT_EQ(f.str(e, "LogFile"), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("x.log")));
  EXPECT_GE(f.log.index_of("Warning: changing parameter LogFile on this environment is not allowed, keeping value "),
            0);
  // Other parameters stay free on the master.
  EXPECT_EQ(QRXsetintparam(f.env, "Threads", 3), 0);
}

TEST(SubEnvs, TuningEnvironmentsComeFromTheEnvironmentAndComeBackFresh) {
  Fix f;
  EXPECT_EQ(QRXgettuneenv(nullptr, 0), nullptr);
  EXPECT_EQ(QRXgettuneenv(f.env, -1), nullptr);
  QRXenv* t = QRXgettuneenv(f.env, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(QRXsetintparam(t, "Method", 1), 0);
  EXPECT_EQ(QRXgettuneenv(f.env, 0), t);
  int v = -7;
  ASSERT_EQ(QRXgetintparam(f.env, "Method", &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(QRXsetstrparam(f.env, "LogFile", "t.log"), 0);
  EXPECT_EQ(f.str(f.env, "LogFile"), "");
  QRXdiscardtuneenvs(f.env);
  EXPECT_EQ(f.env->NumTuneEnvs, 0);
  QRXenv* again = QRXgettuneenv(f.env, 0);
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(QRXgetintparam(again, "Method", &v), 0);
  EXPECT_EQ(v, -1);
  // The model's own environment keeps tuning environments of its own.
  ASSERT_NE(QRXgettuneenv(QRXgetenv(f.m), 2), nullptr);
  EXPECT_EQ(QRXgetenv(f.m)->NumTuneEnvs, 3);
}

// Memory hooks that count live blocks, so that every environment and array can be
// seen to be released when the owners are freed.
struct Counter {
  long live = 0;
};
void* count_malloc(std::size_t n, void* u) {
  ++static_cast<Counter*>(u)->live;
  return std::malloc(n);
}
void count_free(void* p, void* u) {
  if (p) --static_cast<Counter*>(u)->live;
  std::free(p);
}
void* count_realloc(void* p, std::size_t n, void* u) {
  if (!p) ++static_cast<Counter*>(u)->live;
  return std::realloc(p, n);
}

TEST(SubEnvs, FreeingTheOwnersReleasesEverything) {
  Counter count;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, count_malloc, nullptr, count_realloc, count_free, nullptr, nullptr,
                           &count),
            0);
  ASSERT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  QRXmodel* m = nullptr;
  ASSERT_EQ(QRXnewmodel(env, &m, "s", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(QRXgetconcurrentenv(m, 2), nullptr);
  ASSERT_NE(QRXgetmultiobjenv(m, 1), nullptr);
  ASSERT_NE(QRXgettuneenv(env, 1), nullptr);
  ASSERT_NE(QRXgettuneenv(QRXgetenv(m), 0), nullptr);
  // The creator frees its environment first: the model keeps it alive, and the
  // tuning environments it owns go with it once the model is freed.
  QRXfreeenv(env);
  QRXfreemodel(m);
  EXPECT_EQ(count.live, 0);
}

TEST(SubEnvs, TuningEnvironmentsDoNotKeepTheirOwnerAlive) {
  Counter count;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenvadv(&env, -1, 9, 5, 1, count_malloc, nullptr, count_realloc, count_free, nullptr, nullptr,
                           &count),
            0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_NE(QRXgettuneenv(env, 0), nullptr);
  QRXfreeenv(env);
  EXPECT_EQ(count.live, 0);
}

}  // namespace
