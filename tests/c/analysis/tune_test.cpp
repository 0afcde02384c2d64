// The tuner's parts on a run state without models: the tunable table, value lists and
// weights, candidate generation, scoring and the early abort, and the text pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/tune.h"
#include "quorix_c.h"
#include "runtime/param.h"

namespace {

constexpr int kLP = kTuneLP, kMILP = kTuneMILP;

struct Env {
  QRXenv* env = nullptr;
  Env() {
    EXPECT_EQ(QRXemptyenv(&env), 0);
    EXPECT_EQ(QRXsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(QRXstartenv(env), 0);
  }
  ~Env() { QRXfreeenv(env); }
};

// A run state over one model with `trials` trials, its tunables installed for `type`.
struct TuneRunState {
  Env user;
  TuneState s;
  explicit TuneRunState(int type, int all = 0, int trials = 1) : s(user.env) {
    s.user = s.base = user.env;
    s.type = type;
    s.nmodels = 1;
    s.ntrials = trials;
    s.start = malloc_wallclock();
    s.total_limit = 1e100;
    s.rng = 0;
    tune_build_tunables(&s, all, 0);
    s.scale.assign(1, 1.0);
    s.ref_obj.assign(1, kTuneInf);
    s.ref_bound.assign(1, -kTuneInf);
    s.vio_ratio.assign(1, 0.0);
    s.user_values.assign(s.ntun, 0.0);
    finish();
  }
  // Weights normalised and the user's values read, as set-up ends.
  void finish() {
    tune_normalize_weights(&s);
    tune_read_values(&s, s.user, s.user_values.data());
  }
  double value(int cand, const char* name) { return s.cands[cand].values[tune_find_param(&s, name)]; }
};

TEST(TuneTable, PublicAndHiddenRows) {
  int from_lp = 0, dbl = 0;
  for (int k = kTunePublicRows; k < kTuneAllRows; ++k) {
    const TuneParamInfo& r = tune_prminfo[tune_table_row(k)];
    from_lp += r.first_type == kTuneLP;
    dbl += r.kind == kTuneDbl;
  }
  EXPECT_EQ(kTuneAllRows - kTunePublicRows, 111);
  EXPECT_EQ(from_lp, 33);
  EXPECT_EQ(dbl, 2);
  EXPECT_STREQ(tune_prminfo[36].name, "EndPublic");
  EXPECT_STREQ(tune_prminfo[148].name, "End");
  TuneRunState pub(kMILP, 0), all(kMILP, 1);
  EXPECT_EQ(pub.s.ntun, 36);
  EXPECT_EQ(all.s.ntun, 147);
  EXPECT_EQ(tune_find_param(&all.s, "QUOR_PAR_PRESYMMPASSES"), 146);
  EXPECT_EQ(tune_find_param(&pub.s, "Quad"), -1);
  // The narrowed and moved ranges.
  const TuneParamInfo& miplim = tune_prminfo[tune_table_row(tune_find_param(&all.s, "QUOR_PAR_MIPLIM"))];
  EXPECT_EQ(miplim.max, 100000);
  EXPECT_EQ(tune_prminfo[tune_table_row(tune_find_param(&all.s, "QUOR_PAR_PRESYMMPASSES"))].min, -1);
}

TEST(TuneTable, ValueListsKeepOrNormaliseProbabilities) {
  TuneRunState r(kMILP);
  const double v[] = {10, 20, 30};
  const double p[] = {0.33333333, 0.33333333, 0.33333329};  // sums to 0.99999995
  tune_set_values(&r.s, "CutPasses", 3, v, p);
  const TuneParamState& cp = r.s.ps[tune_find_param(&r.s, "CutPasses")];
  EXPECT_EQ(cp.probs[0], 0.33333333);
  EXPECT_EQ(cp.probs[2], 0.33333329);
  EXPECT_EQ(cp.vals[2], 30);

  const double p2[] = {0.2, 0.6, 0.15, 0.05, 0};
  tune_set_values(&r.s, "CutPasses", 5, tune_cutpasses, p2);
  const double want_p[] = {0.6, 0.2, 0.15, 0.05, 0};
  const double want_v[] = {1, -1, 3, 5, 10};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cp.probs[i], want_p[i]) << i;
    EXPECT_EQ(cp.vals[i], want_v[i]) << i;
  }
  // Unequal sums are normalised; a weight of 0 is never raised.
  const double p3[] = {1, 3};
  tune_set_values(&r.s, "CutPasses", 2, v, p3);
  EXPECT_DOUBLE_EQ(cp.probs[0], 0.75);
  EXPECT_EQ(cp.vals[0], 20);
  tune_set_weight(&r.s, "ObjScale", 50);
  EXPECT_EQ(r.s.ps[tune_find_param(&r.s, "ObjScale")].weight, 0);
}

TEST(TuneTable, NormalisedWeightsOnlyForTheModelType) {
  TuneRunState lp(kLP);
  double sum = 0;
  for (int k = 0; k < lp.s.ntun; ++k) {
    sum += lp.s.normw[k];
    if (k > 0) {
      EXPECT_GE(lp.s.normw[k - 1], lp.s.normw[k]);
    }
    if (lp.s.normw[k] > 0) {
      EXPECT_EQ(tune_row(&lp.s, lp.s.normidx[k]).first_type, kLP);
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // Presolve (100) leads among the LP rows.
  EXPECT_STREQ(tune_row(&lp.s, lp.s.normidx[0]).name, "Presolve");
}

TEST(TuneCandidates, ZeroWeightRowsAreNeverDrawn) {
  TuneRunState r(kMILP, 1);
  tune_new_candidate_record(&r.s, -1);
  const char* never[] = {"ObjScale", "QUOR_PAR_EXACTNORM", "QUOR_PAR_OBJCUT", "QUOR_PAR_INTBASIS",
                         "QUOR_PAR_FORCEQP", "QUOR_PAR_PARPRE", "QUOR_PAR_CUTLIFT"};
  for (int n = 0; n < 300; ++n) {
    ASSERT_EQ(tune_new_candidate(&r.s), 0);
    // Random walk from the newest set, so that changes pile up.
    r.s.best_pen_id = static_cast<int>(r.s.cands.size()) - 1;
  }
  for (const TuneCandidate& c : r.s.cands)
    for (const char* name : never)
      EXPECT_EQ(c.values[tune_find_param(&r.s, name)], r.s.ps[tune_find_param(&r.s, name)].def) << name;
}

TEST(TuneCandidates, LpMethodsFollowTheBaseline) {
  TuneRunState r(kLP);
  tune_new_candidate_record(&r.s, -1);
  for (int n = 0; n < 3; ++n) ASSERT_EQ(tune_new_candidate(&r.s), 0);
  EXPECT_EQ(r.value(0, "Method"), -1);
  EXPECT_EQ(r.value(1, "Method"), 2);
  EXPECT_EQ(r.value(2, "Method"), 1);
  EXPECT_EQ(r.value(3, "Method"), 0);
  for (int c = 1; c <= 3; ++c) EXPECT_EQ(r.s.cands[c].nchanged, 1);
}

TEST(TuneCandidates, TuningEnvironmentsComeFirstThenDefaults) {
  TuneRunState r(kLP);
  QRXenv* a = nullptr;
  QRXenv* b = nullptr;
  ASSERT_EQ(QRXemptyenv(&a), 0);
  ASSERT_EQ(QRXemptyenv(&b), 0);
  ASSERT_EQ(QRXsetintparam(a, "Presolve", 1), 0);
  ASSERT_EQ(QRXsetintparam(b, "Presolve", 2), 0);
  SolverEnv* envs[] = {a, nullptr, b};
  r.s.tune_envs = envs;
  r.s.ntune_envs = 3;
  tune_new_candidate_record(&r.s, -1);
  ASSERT_EQ(tune_new_candidate(&r.s), 0);
  ASSERT_EQ(tune_new_candidate(&r.s), 0);
  EXPECT_EQ(r.value(0, "Presolve"), 1);
  EXPECT_EQ(r.value(1, "Presolve"), 2);
  EXPECT_EQ(r.value(2, "Presolve"), -1);
  EXPECT_EQ(r.s.cands[2].nchanged, 0);
  QRXfreeenv(a);
  QRXfreeenv(b);
}

TEST(TuneCandidates, DependencyRowsRepairAndBlock) {
  // Cuts 0 takes the cut rows down with it.
  TuneRunState r(kMILP);
  QRXenv* a = nullptr;
  QRXenv* b = nullptr;
  ASSERT_EQ(QRXemptyenv(&a), 0);
  ASSERT_EQ(QRXemptyenv(&b), 0);
  ASSERT_EQ(QRXsetintparam(b, "Cuts", 0), 0);
  ASSERT_EQ(QRXsetintparam(b, "GomoryPasses", 5), 0);
  ASSERT_EQ(QRXsetintparam(b, "MIRCuts", 2), 0);
  SolverEnv* envs[] = {a, b};
  r.s.tune_envs = envs;
  r.s.ntune_envs = 2;
  tune_new_candidate_record(&r.s, -1);
  ASSERT_EQ(tune_new_candidate(&r.s), 0);
  EXPECT_EQ(r.value(1, "Cuts"), 0);
  for (const char* q : {"CutPasses", "GomoryPasses", "ZeroHalfCuts", "CoverCuts", "FlowCoverCuts", "MIRCuts",
                        "StrongCGCuts"})
    EXPECT_EQ(r.value(1, q), -1) << q;
  QRXfreeenv(a);
  QRXfreeenv(b);

  // A user who chose PrePasses never gets Presolve 0 from the search.
  TuneRunState u(kLP);
  ASSERT_EQ(QRXsetintparam(u.user.env, "PrePasses", 5), 0);
  u.finish();
  tune_new_candidate_record(&u.s, -1);
  for (int n = 0; n < 200; ++n) {
    if (tune_new_candidate(&u.s) != 0) break;
    u.s.best_pen_id = static_cast<int>(u.s.cands.size()) - 1;
  }
  ASSERT_GT(u.s.cands.size(), 50u);
  int presolve_changed = 0;
  for (const TuneCandidate& c : u.s.cands) {
    EXPECT_NE(c.values[tune_find_param(&u.s, "Presolve")], 0);
    presolve_changed += c.values[tune_find_param(&u.s, "Presolve")] != -1;
  }
  EXPECT_GT(presolve_changed, 0);
}

TEST(TuneCandidates, SmallSearchSpaceIsExhausted) {
  TuneRunState r(kMILP);
  for (int k = 0; k < r.s.ntun; ++k) r.s.ps[k].weight = std::string(tune_row(&r.s, k).name) == "Symmetry" ? 1 : 0;
  r.finish();
  tune_new_candidate_record(&r.s, -1);
  int made = 1;
  while (tune_new_candidate(&r.s) == 0) ++made;
  EXPECT_EQ(made, 4);
  EXPECT_EQ(r.s.cands.size(), 4u);
  double seen = 0;
  for (const TuneCandidate& c : r.s.cands) seen += c.values[tune_find_param(&r.s, "Symmetry")];
  EXPECT_EQ(seen, -1 + 0 + 1 + 2);
}

TEST(TuneCandidates, SameSeedSameCandidates) {
  auto draw = [](int seed) {
    TuneRunState r(kMILP);
    r.s.rng = static_cast<std::uint64_t>(seed);
    tune_new_candidate_record(&r.s, -1);
    double fp = 0;
    for (int n = 0; n < 40; ++n) {
      EXPECT_EQ(tune_new_candidate(&r.s), 0);
      fp += r.s.cands.back().fingerprint * (n + 1);
    }
    return fp;
  };
  EXPECT_EQ(draw(7), draw(7));
  EXPECT_NE(draw(7), draw(8));
}

// Results of one candidate whose entries all ended with the given runtimes.
TuneTrialResults results_with(SolverEnv* env, std::initializer_list<double> runtimes, int status = 2) {
  TuneTrialResults r(env);
  r.nentries = static_cast<int>(runtimes.size());
  r.e.assign(r.nentries, TuneEntry{});
  int e = 0;
  for (double t : runtimes) {
    r.e[e].status = status;
    r.e[e].runtime = r.e[e].crit[kCritRuntime] = t;
    ++e;
  }
  r.nrecorded = e;
  return r;
}

TEST(TuneScore, PenaltiesAndVariance) {
  TuneRunState one(kLP);
  tune_new_candidate_record(&one.s, -1);
  TuneCandidate& c = one.s.cands[0];
  c.nchanged = 2;
  TuneTrialResults r = results_with(one.s.env, {10});
  ASSERT_EQ(tune_score_candidate(&one.s, &c, &r), 0);
  EXPECT_NEAR(c.raw[kCritRuntime], 10, 1e-12);
  EXPECT_NEAR(c.pen[kCritRuntime], 12.1, 1e-12);
  EXPECT_NEAR(tune_penalised(kCritGap, 1, 1), 2.2, 1e-12);
  EXPECT_NEAR(tune_penalised(kCritObj, -10, 1), -9, 1e-12);

  TuneRunState three(kLP, 0, 3);
  ASSERT_EQ(QRXsetdblparam(three.user.env, "QUOR_PAR_TUNEVARIANCEPEN", 0.5), 0);
  tune_new_candidate_record(&three.s, -1);
  TuneTrialResults r3 = results_with(three.s.env, {1, 2, 3});
  ASSERT_EQ(tune_score_candidate(&three.s, &three.s.cands[0], &r3), 0);
  EXPECT_NEAR(three.s.cands[0].raw[kCritRuntime], 2.5, 1e-12);
}

TEST(TuneScore, EarlyAbortAgainstTheBest) {
  struct Case {
    int metric;
    double best;
    int aborts_at;  // first entry index that aborts, 3 for none
  };
  for (const Case& k : {Case{-1, 3, 2}, Case{1, 5, 2}, Case{-1, 20, 3}, Case{0, 0.5, 1}}) {
    TuneRunState r(kLP, 0, 3);
    r.s.metric = k.metric;
    tune_new_candidate_record(&r.s, -1);
    tune_new_candidate_record(&r.s, 0);
    r.s.best_flag = 0;
    r.s.best_raw = k.best;
    r.s.best_raw_id = 0;
    TuneTrialResults res = results_with(r.s.env, {1, 2, 10});
    int first = 3;
    for (int e = 0; e < 3 && first == 3; ++e)
      if (tune_should_abort(&r.s, &res, e)) first = e;
    EXPECT_EQ(first, k.aborts_at) << "metric " << k.metric << " best " << k.best;
  }
}

TEST(TuneScore, FailedTrialsAgainstAFailureFreeBest) {
  TuneRunState r(kLP, 0, 3);
  tune_new_candidate_record(&r.s, -1);
  tune_new_candidate_record(&r.s, 0);
  r.s.best_flag = 0;
  r.s.best_raw = 100;
  TuneTrialResults res = results_with(r.s.env, {1, 2, 3});
  res.e[1].status = 9;  // time limit
  EXPECT_EQ(tune_should_abort(&r.s, &res, 0), 0);
  EXPECT_EQ(tune_should_abort(&r.s, &res, 1), 1);
  ASSERT_EQ(tune_score_candidate(&r.s, &r.s.cands[1], &res), 0);
  EXPECT_EQ(r.s.cands[1].fail[kFailTimeLimit], 1);
  EXPECT_EQ(r.s.cands[1].raw[kCritRuntime], kTuneInf);
}

TEST(TuneText, FormatValues) {
  struct Case {
    int crit, status;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {kCritGap, 0, 0.25, "0.25%"}, {kCritGap, 0, 50, "50.0%"},   {kCritGap, 0, 100, "100%"},
      {kCritGap, -2, 50, "50.0%+"}, {kCritGap, 0, 1e100, "-"},    {kCritRuntime, 9, 12, "12.00s+"},
      {kCritRuntime, 0, 0.5, "0.50s"}, {kCritRuntime, -2, 3, "3.00s+"}, {kCritRuntime, 2, 1e100, "-"},
      {kCritObj, 0, 1.5, "1.500000e+00"}, {kCritBound, 0, 1.5, "-1.500000e+00"},
  };
  for (const Case& c : cases) {
    char buf[32];
    tune_format_value(c.crit, c.status, c.value, buf);
    EXPECT_STREQ(buf, c.text) << c.crit << " " << c.value;
  }
  char label[kTuneLabelSize];
  tune_value_label(kCritRuntime, 3, 0.12, label);
  EXPECT_STREQ(label, "runtime 0.12s (infeasible)");
  tune_value_label(kCritGap, 0, 0.25, label);
  EXPECT_STREQ(label, "MIP gap 0.25%");
}

TEST(TuneText, FailureLabels) {
  TuneRunState r(kLP, 0, 3);
  tune_new_candidate_record(&r.s, -1);
  TuneCandidate& c = r.s.cands[0];
  char label[kTuneLabelSize];
  c.fail[kFailNumeric] = 2;
  c.fail[kFailTimeLimit] = 1;
  c.nfailed = 3;
  tune_candidate_label(&r.s, &c, label);
  EXPECT_STREQ(label, "2 numeric, 1 time_limit");
  c.fail[kFailNumeric] = 0;
  c.nfailed = 1;
  c.raw[kCritRuntime] = 2;
  tune_candidate_label(&r.s, &c, label);
  EXPECT_STREQ(label, "1 time_limit, mean runtime 2.00s");
  r.s.ntrials = 1;
  c.fail[kFailTimeLimit] = 0;
  c.nfailed = 0;
  tune_candidate_label(&r.s, &c, label);
  EXPECT_STREQ(label, "runtime 2.00s");
}

TEST(TuneText, ListingShowsChangedAndFixedParameters) {
  Env e;
  EnvVector<char> buf = tune_vec<char>(e.env);
  tune_list_params(nullptr, &buf, e.env, e.env);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "\n\tDefault parameters\n\n");
  ASSERT_EQ(QRXsetintparam(e.env, "Presolve", 2), 0);
  ASSERT_EQ(QRXsetdblparam(e.env, "TimeLimit", 5), 0);  // never listed
  ASSERT_EQ(QRXsetdblparam(e.env, "Heuristics", 0.5), 0);
  ASSERT_EQ(QRXfixtuneparam(e.env, "Method"), 0);
  buf.clear();
  tune_list_params(nullptr, &buf, e.env, e.env);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "\n\tMethod -1 (fixed)\n\tHeuristics 0.5\n\tPresolve 2\n\n");
}

int count_lines(char*, void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

TEST(TuneText, PrintTuneParams) {
  Env e;
  int logged = 0;
  ASSERT_EQ(QRXsetintparam(e.env, "OutputFlag", 1), 0);
  ASSERT_EQ(QRXsetintparam(e.env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(e.env, count_lines, &logged), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QRXprinttuneparams(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(logged, 0);
  const std::string head = "Model type order\n\tLP, QP, QCP, MILP, MIQP, MIQCP\n\n";
  ASSERT_EQ(out.compare(0, head.size(), head), 0);
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  EXPECT_EQ(lines, 3 + 1 + 36);
  EXPECT_NE(out.find("Presolve                       LP*     Int       -1        2       -1\n"), std::string::npos);
  EXPECT_NE(out.find("Heuristics                     MILP*   Dbl        0        1     0.05\n"), std::string::npos);
  EXPECT_EQ(out.find("EndPublic"), std::string::npos);
}

}  // namespace
