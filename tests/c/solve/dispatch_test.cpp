// The dispatcher through QRXoptimize with doubles of the solvers: the road each model
// kind takes, the parameters in force and restored, the roads not in this build, the
// repeat of a non-convex model as a MIP, and the model header.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "model/classify.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/param.h"
#include "solve/presets.h"
#include "solve/solvelog.h"
#include "solve_fixture.h"

namespace {

// Drives QRXoptimize on small models while doubles stand in for the LP and MIP solvers, so the
// checks are about which solver is reached and which parameters it sees, not about numerical
// results. A typical test loads a model, sets parameters, installs a lambda that records what it
// reads from the model it is handed, then compares the record, the return code and the captured
// log lines. The fixture's model_, lines_ and doubles() carry state between those steps, so the
// loops over several models free the model and reset the doubles after each round. The header
// tests skip the solve and call solve_log_model_header directly.
constexpr int kNotCalled = -2;

using Setup = std::function<void(SolveTest&)>;

// ---- roads ----

struct RoadCase {
  const char* name;
  const char* vtype;  // nullptr: continuous
  bool quadratic;     // one diagonal objective term
  // Set in this order after the model is loaded; a parameter that is not listed keeps the value
  // the fixture gives it.
  std::vector<std::pair<const char*, int>> params;
  int rc;
  int lp_method;  // Method seen by the LP entry, kNotCalled when not reached
  // A concurrent MIP counts once per instance, so two instances give 2 here.
  int mip_calls;
  const char* message;  // with a failure
  const char* line;     // a log line the road prints, or nullptr
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

// SolveTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Roads : public SolveTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(Roads, EachModelKindTakesItsRoad) {
  const RoadCase& c = GetParam();
  // The quadratic variant puts a single coefficient of 2.0 at column 0, row 0. Being positive, it
  // makes the objective convex, so the cases that run a convexity check are expected to pass it.
  if (c.quadratic)
    load(1, c.vtype, {0}, {0}, {2.0});
  else
    load(1, c.vtype);
  for (const auto& [n, v] : c.params) ASSERT_EQ(set_int(n, v), 0) << n;
  // Read after the case's parameters are set, so the comparison at the end is with the caller's
  // value and not with the default.
  const int method_before = get_int("Method");
  int seen = kNotCalled;
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    // Read from the environment of the model handed to the solver, because the dispatcher may have
    // replaced the caller's Method for the solve.
    seen = param_int<param_row("Method")>(m->Env);
    m->Status = kStatusOptimal;
    return 0;
  };
  // Drops whatever loading and parameter setting logged, so a match below can only come from the
  // optimize call.
  lines_.clear();
  EXPECT_EQ(QRXoptimize(model_), c.rc);
  // Still kNotCalled when the LP entry was never reached, as for barrier without crossover. The
  // value -2 cannot be mistaken for a Method, whose automatic setting is -1.
  EXPECT_EQ(seen, c.lp_method);
  EXPECT_EQ(doubles().mip_calls, c.mip_calls);
  if (c.rc != 0) {
    EXPECT_STREQ(QRXgetmerrormsg(model_), c.message);
  }
  if (c.line) {
    EXPECT_TRUE(logged(c.line)) << c.line;
  }
  // The solver may see another Method than the caller set: lp_network sets 2, the LP entry reads
  // 0, and 2 must be back here.
  EXPECT_EQ(get_int("Method"), method_before);
}

// Pairs of cases pin down what decides a road. With ConcurrentMIP 2, Threads 2 gives two MIP calls
// of one thread each, while Threads 1 falls back to a single search. Method 2 reaches the LP entry
// as 2, but with Crossover 0 the LP entry is not called at all. The closing lambda turns each case
// name into the test's name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Roads,
    ::testing::Values(
        RoadCase{"lp_automatic_is_dual", nullptr, false, {}, 0, 1, 0, nullptr, nullptr},
        RoadCase{"lp_primal", nullptr, false, {{"Method", 0}}, 0, 0, 0, nullptr, nullptr},
        RoadCase{"lp_barrier_with_crossover_through_lp_entry", nullptr, false, {{"Method", 2}}, 0, 2, 0,
                 nullptr, nullptr},
        RoadCase{"lp_barrier_alone", nullptr, false, {{"Method", 2}, {"Crossover", 0}}, 0, kNotCalled, 0,
                 nullptr, nullptr},
        RoadCase{"lp_network", nullptr, false, {{"Method", 2}, {"NetworkAlg", 1}}, 0, 0, 0, nullptr, nullptr},
        RoadCase{"lp_concurrent_solves_alone", nullptr, false, {{"Method", 3}}, 0, 1, 0, nullptr, nullptr},
        RoadCase{"lp_deterministic_concurrent_solves_alone", nullptr, false, {{"Method", 5}}, 0, 1, 0,
                 nullptr, nullptr},
        RoadCase{"lp_distributed_concurrent", nullptr, false, {{"ConcurrentJobs", 2}}, QRX_ERROR_CSWORKER,
                 kNotCalled, 0, "No distributed workers available", nullptr},
        RoadCase{"qp_concurrent_uses_dual", nullptr, true, {{"Method", 4}}, 0, 1, 0, nullptr,
                 "Warning: Concurrent optimizer not supported for QP models\n"},
        RoadCase{"qp_automatic_is_barrier", nullptr, true, {}, 0, kNotCalled, 0, nullptr, nullptr},
        RoadCase{"qp_primal", nullptr, true, {{"Method", 0}}, 0, 0, 0, nullptr, nullptr},
        // A convex objective passes the convexity check and presolve's convexity test.
        RoadCase{"qp_convex_only_needs_the_check", nullptr, true, {{"Method", 1}, {"NonConvex", 0}}, 0, 1, 0,
                 nullptr, nullptr},
        RoadCase{"qp_check_forced", nullptr, true, {{"Method", 1}, {"QUOR_PAR_QPSDCHECK", 1}}, 0, 1, 0, nullptr,
                 nullptr},
        RoadCase{"qp_convex_only_needs_presolve", nullptr, true,
                 {{"Method", 1}, {"NonConvex", 0}, {"QUOR_PAR_QPSDCHECK", 0}}, 0, 1, 0, nullptr, nullptr},
        RoadCase{"qp_distributed_is_solved_locally", nullptr, true, {{"Method", 1}, {"ConcurrentJobs", 2}},
                 0, 1, 0, nullptr, "NOTE: distributed concurrent not available for QP or QCP\n"},
        RoadCase{"qcp_only_barrier", nullptr, false, {{"QUOR_PAR_FORCESOCP", 1}, {"Method", 0}}, 0, kNotCalled, 0,
                 nullptr, "Warning: Only barrier available for SOCP models\n"},
        RoadCase{"mip_search", "IC", false, {}, 0, kNotCalled, 1, nullptr, nullptr},
        RoadCase{"mip_concurrent", "IC", false, {{"ConcurrentMIP", 2}, {"Threads", 2}}, 0, kNotCalled, 2,
                 nullptr, "Concurrent MIP optimizer: 2 concurrent instances (1 thread per instance)\n"},
        RoadCase{"mip_concurrent_needs_threads", "IC", false, {{"ConcurrentMIP", 2}, {"Threads", 1}}, 0,
                 kNotCalled, 1, nullptr, nullptr},
        RoadCase{"mip_distributed_concurrent", "IC", false, {{"ConcurrentJobs", 2}}, QRX_ERROR_CSWORKER,
                 kNotCalled, 0, "No distributed workers available", nullptr},
        RoadCase{"mip_distributed", "IC", false, {{"DistributedMIPJobs", 2}}, QRX_ERROR_CSWORKER, kNotCalled, 0,
                 "No distributed workers available", nullptr},
        RoadCase{"forced_mip", nullptr, false, {{"QUOR_PAR_FORCEMIP", 1}}, 0, kNotCalled, 1, nullptr,
                 "Solving continuous model as a MIP.\n"}),
    [](const ::testing::TestParamInfo<RoadCase>& i) { return std::string(i.param.name); });

// Automatic Method picks the concurrent optimizer from 30000 nonzeros on. A concurrent
// environment that names no method shows which road was taken: only the concurrent
// optimizer reads it.
TEST_F(SolveTest, ConcurrentLpFromThirtyThousandNonzeros) {
  // One value on each side of the threshold, so a shift by a single nonzero fails the test.
  for (int n : {29999, 30000}) {
    load_wide(n);
    QRXenv* conc = nullptr;
    // The copy is left without a Method, which is what makes the concurrent optimizer reject it.
    ASSERT_EQ(param_env_copy(menv(), &conc, 0), 0);
    // The model only borrows this local array. The checks up to the detaching below are EXPECTs,
    // which do not leave the test, so the clean-up is still reached after a mismatch.
    SolverEnv* list[] = {conc};
    model_->ConcurrentEnvs = list;
    model_->NumConcurrentEnvs = 1;
    const int rc = QRXoptimize(model_);
    if (n < 30000) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(doubles().lp_calls, 1);
    } else {
      EXPECT_EQ(rc, QRX_ERROR_INVALID_ARGUMENT);
      EXPECT_STREQ(QRXgetmerrormsg(model_), "Concurrent sub-algorithm must be simplex or barrier");
    }
    // Detach before releasing the copy and freeing the model; otherwise the model would keep
    // pointers to a released environment and to an array that ends with this round.
    model_->ConcurrentEnvs = nullptr;
    model_->NumConcurrentEnvs = 0;
    param_env_release(&conc);
    QRXfreemodel(model_);
    model_ = nullptr;
    reset_doubles();
  }
}

// ---- the saved parameters ----

struct RestoreCase {
  const char* name;
  const char* vtype;
  bool quadratic;
  std::vector<std::pair<const char*, int>> params;
  // What the LP and MIP doubles return; the field rc is what QRXoptimize must then return. The
  // three differ when a failed LP is repeated as a MIP.
  int lp_rc;
  int mip_rc;
  int rc;
};
void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class Restore : public SolveTest, public ::testing::WithParamInterface<RestoreCase> {};

// Reads a parameter row as a double, picking the member by the row's declared type. An int
// converts to double exactly, so values can be compared with ==. Only numeric rows may be passed.
double slot(SolverEnv* env, int row) {
  return parinit[row].type == kParamInt ? env->Param[row].i : env->Param[row].d;
}

// Every parameter that a preset changes reads as before after the optimize, whatever
// road ran and however it ended.
TEST_P(Restore, EverySavedParameterIsBackAfterOptimize) {
  const RestoreCase& c = GetParam();
  if (c.quadratic)
    load(1, c.vtype, {0}, {0}, {2.0});
  else
    load(1, c.vtype);
  // Values that make most presets fire.
  for (const auto& [n, v] : std::vector<std::pair<const char*, int>>{
           {"NumericFocus", 3}, {"MIPFocus", 1}, {"Presolve", 0}})
    ASSERT_EQ(set_int(n, v), 0);
  // Applied after the shared values, so a case could override one of them.
  for (const auto& [n, v] : c.params) ASSERT_EQ(set_int(n, v), 0) << n;
  // Four more rows are watched beside the dispatcher's own list. A row that occurred twice would
  // merely be compared twice.
  std::vector<int> rows(std::begin(kDispatchSaved), std::end(kDispatchSaved));
  rows.push_back(param_row("Method"));
  rows.push_back(param_row("Crossover"));
  rows.push_back(param_row("QUOR_PAR_FORCEMIP"));
  rows.push_back(param_row("QUOR_PAR_SOLUTIONTARGET"));
  // The baseline is taken after the last set_int, so it holds the caller's settings, not the
  // defaults.
  std::vector<double> before;
  for (int r : rows) before.push_back(slot(menv(), r));
  // 99 marks that neither double ran.
  std::atomic<double> gomory_seen = 99;  // concurrent MIP instances write it at once
  const auto seen = [&](SolverModel* m) { gomory_seen = slot(m->Env, param_row("GomoryPasses")); };
  doubles().lp = [&](SolverModel* m, WorkTimer*) {
    seen(m);
    return c.lp_rc;
  };
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    seen(m);
    return c.mip_rc;
  };
  EXPECT_EQ(QRXoptimize(model_), c.rc);
  for (std::size_t k = 0; k < rows.size(); ++k)
    EXPECT_EQ(slot(menv(), rows[k]), before[k]) << parinit[rows[k]].name;
  // The barrier case calls neither double and leaves 99, so there is nothing to check for it.
  // Otherwise GomoryPasses must have read 0 inside the solver, which shows that the restored
  // values had really been changed.
  if (const double g = gomory_seen; g != 99) {
    EXPECT_EQ(g, 0);  // the NumericFocus preset was in force
  }
}

// The cases cover success, failure and repetition. In nonconvex_repeat_as_mip the LP double fails
// with QRX_ERROR_Q_NOT_PSD, the MIP double returns 0, and the optimize as a whole returns 0;
// lp_failed and mip_failed hand their error through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Restore,
    ::testing::Values(
        RestoreCase{"lp_solved", nullptr, false, {}, 0, 0, 0},
        RestoreCase{"lp_failed", nullptr, false, {}, QRX_ERROR_NUMERIC, 0, QRX_ERROR_NUMERIC},
        RestoreCase{"lp_concurrent", nullptr, false, {{"Method", 3}}, 0, 0, 0},
        RestoreCase{"mip_solved", "IB", false, {}, 0, 0, 0},
        RestoreCase{"mip_failed", "IB", false, {}, 0, QRX_ERROR_OUT_OF_MEMORY, QRX_ERROR_OUT_OF_MEMORY},
        RestoreCase{"mip_concurrent", "IB", false, {{"ConcurrentMIP", 4}, {"Threads", 4}}, 0, 0, 0},
        RestoreCase{"qp_barrier", nullptr, true, {}, 0, 0, 0},
        RestoreCase{"forced_mip", nullptr, false, {{"QUOR_PAR_FORCEMIP", 1}}, 0, 0, 0},
        RestoreCase{"forced_nlp", nullptr, false, {{"QUOR_PAR_FORCENLP", 1}}, 0, 0, 0},
        RestoreCase{"nonconvex_repeat_as_mip", nullptr, true,
                    {{"Method", 1}, {"NonConvex", 2}, {"QUOR_PAR_QPSDCHECK", 0}}, QRX_ERROR_Q_NOT_PSD, 0, 0}),
    [](const ::testing::TestParamInfo<RestoreCase>& i) { return std::string(i.param.name); });

TEST_F(SolveTest, MipFocusAndNumericFocusPresetsReachTheMipSearch) {
  load(1, "IC");
  ASSERT_EQ(set_int("NumericFocus", 2), 0);
  // Set by hand to show that a preset leaves an explicit value alone: the search still sees 7,
  // while CutAggPasses, not set here, arrives as 1.
  ASSERT_EQ(set_int("CutPasses", 7), 0);
  int cut_passes = 0, cut_agg = 0;
  double objscale = 0;
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    cut_passes = param_int<param_row("CutPasses")>(m->Env);
    cut_agg = param_int<param_row("CutAggPasses")>(m->Env);
    objscale = param_dbl<param_row("ObjScale")>(m->Env);
    return 0;
  };
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(cut_passes, 7);
  EXPECT_EQ(cut_agg, 1);
  EXPECT_EQ(objscale, 0);  // not with NumericFocus
  ASSERT_EQ(set_int("NumericFocus", 0), 0);
  // The same lambda runs again and overwrites objscale, so the next check sees the value of this
  // second solve.
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(objscale, -3);  // outside the public range, for the solve only
  EXPECT_EQ(get_dbl("ObjScale"), 0);
}

// ---- the MIP road and the repeats ----

TEST_F(SolveTest, MipRoadStartsFromAFreshStatusAndDropsEarlierLpResults) {
  load();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_EQ(status(), QRX_OPTIMAL);
  // No update call follows; the pending type change is applied by the next QRXoptimize, which then
  // takes the MIP road.
  ASSERT_EQ(QRXsetcharattrelement(model_, "VType", 0, 'I'), 0);
  // Not a status the double could report, so the check below also fails if the MIP search is never
  // entered.
  int status_seen = -1;
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    status_seen = m->Status;
    // Failing here means no new result is produced, so a status or ObjVal seen afterwards could
    // only be left over from the first solve.
    return QRX_ERROR_NOT_SUPPORTED;
  };
  EXPECT_EQ(QRXoptimize(model_), QRX_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(status_seen, QRX_LOADED);
  EXPECT_EQ(status(), QRX_LOADED);
  double obj = 0;
  // The objective value of the earlier LP solve must not survive the failed MIP.
  EXPECT_EQ(QRXgetdblattr(model_, "ObjVal", &obj), QRX_ERROR_DATA_NOT_AVAILABLE);
}

TEST_F(SolveTest, NonConvexContinuousModelIsSolvedAgainAsAMip) {
  for (int nonconvex : {-1, 2}) {
    // The coefficient -2.0 makes the minimised objective concave in the first column.
    load(1, nullptr, {0}, {0}, {-2.0});
    ASSERT_EQ(set_int("Method", 1), 0);
    // With the dispatcher's own check off, the not-PSD error comes from the LP double, which is
    // the path that can lead to a repeat.
    ASSERT_EQ(set_int("QUOR_PAR_QPSDCHECK", 0), 0);
    ASSERT_EQ(set_int("NonConvex", nonconvex), 0);
    doubles().lp = [](SolverModel* m, WorkTimer*) {
      // Records the message as well as returning the code, since QRXgetmerrormsg is compared when
      // no repeat takes place.
      errors_printf(m->Env, QRX_ERROR_Q_NOT_PSD, 1, "Q not PSD");
      return QRX_ERROR_Q_NOT_PSD;
    };
    lines_.clear();
    const int rc = QRXoptimize(model_);
    if (nonconvex == 2) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(doubles().mip_calls, 1);
      EXPECT_TRUE(logged("Continuous model is non-convex -- solving as a MIP\n"));
      // Two solvers run, but the header is printed just once.
      EXPECT_EQ(count_logged("Optimize a model with"), 1);
      EXPECT_TRUE(misc_model_is_mip(model_));  // from now on
    } else {
      EXPECT_EQ(rc, QRX_ERROR_Q_NOT_PSD);
      EXPECT_STREQ(QRXgetmerrormsg(model_), "Q not PSD");
      EXPECT_EQ(doubles().mip_calls, 0);
    }
    QRXfreemodel(model_);
    model_ = nullptr;
    reset_doubles();
  }
}

TEST_F(SolveTest, ForcedNlpRoutesTheContinuousModelForOneSolve) {
  load();
  ASSERT_EQ(set_int("QUOR_PAR_FORCENLP", 1), 0);
  // 99 is neither expected value, so a search that never ran cannot pass.
  int target = 99, forcemip = 99;
  doubles().mip = [&](SolverModel* m, WorkTimer*) {
    target = param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(m->Env);
    forcemip = param_int<param_row("QUOR_PAR_FORCEMIP")>(m->Env);
    return 0;
  };
  lines_.clear();
  ASSERT_EQ(QRXoptimize(model_), 0);
  EXPECT_TRUE(logged("Solving convex model as an NLP.\n"));
  EXPECT_EQ(target, 0);
  // The model reaches the MIP search although QUOR_PAR_FORCEMIP reads 0 during it.
  EXPECT_EQ(forcemip, 0);
  EXPECT_EQ(get_int("QUOR_PAR_SOLUTIONTARGET"), -1);
  // Unlike the non-convex repeat, this road leaves the model continuous.
  EXPECT_FALSE(misc_model_is_mip(model_));
}

// ---- the model header ----

TEST_F(SolveTest, HeaderNamesEveryPartPresentInSingularOrPlural) {
  load(1, nullptr, {0}, {0}, {2.0});
  ASSERT_EQ(set_int("QUOR_PAR_FINGERPRINT", 0), 0);  // the counts below have no data behind them
  ModelData* d = model_->Data;
  // A plain copy of the struct, used only to put the five counts back.
  const ModelData saved = *d;
  d->NumQConstrs = 1;
  d->NumBilinear = 2;
  d->NumSOS = 1;
  d->NumPWLObjVars = 3;
  d->NumGenConstrs = 1;
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  // The counts are put back before the model is used again or freed, because no data exists for
  // the invented parts.
  d->NumQConstrs = saved.NumQConstrs;
  d->NumBilinear = saved.NumBilinear;
  d->NumSOS = saved.NumSOS;
  d->NumPWLObjVars = saved.NumPWLObjVars;
  d->NumGenConstrs = saved.NumGenConstrs;
  const std::vector<std::string> expected = {
      "Optimize a model with 1 rows, 2 columns and 2 nonzeros\n",
      "Model has 1 quadratic objective term\n",
      "Model has 1 quadratic constraint\n",
      "Model has 2 bilinear constraints\n",
      "Model has 1 SOS constraint\n",
      "Model has 3 piecewise-linear objective terms\n",
      "Model has 1 general constraint\n",
      "Variable types: 2 continuous, 0 integer (0 binary)\n",  // SOS make it a MIP
  };
  // Comparing the whole list also fixes the order of the lines and rules out extra ones. Counts of
  // 1 take the singular and 2 or 3 the plural, except in the first line, which reads "1 rows".
  EXPECT_EQ(lines_, expected);
}

TEST_F(SolveTest, HeaderCountsQuadraticTermsAndVariableTypes) {
  double obj[5] = {}, lb[5] = {}, ub[5] = {1, 1, 1, 1, 1};
  std::int64_t beg[5] = {};
  int len[5] = {}, qrow[] = {0, 1, 2}, qcol[] = {0, 1, 2};
  double qval[] = {1, 1, 1};
  ASSERT_EQ(model_load_quiet(env_, &model_, 1, 1, "types", 5, 0, 1, 0.0, obj, nullptr, nullptr, beg,
                             len, nullptr, nullptr, lb, ub, "BICSN", 3, qrow, qcol, qval, nullptr,
                             nullptr, 1),
            0);
  ASSERT_EQ(set_int("QUOR_PAR_FINGERPRINT", 0), 0);
  // The model was built here and not by load(), so the test calls watch() itself before relying on
  // lines_.
  watch();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  const std::vector<std::string> expected = {
      "Optimize a model with 0 rows, 5 columns and 0 nonzeros\n",
      "Model has 3 quadratic objective terms\n",
      "Variable types: 1 continuous, 2 integer (1 binary)\n",
      "Semi-Variable types: 1 continuous, 1 integer\n",
  };
  EXPECT_EQ(lines_, expected);
  // Data of kind 7 leaves the plural quadratic line out.
  model_->Data->Kind = 7;
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  EXPECT_EQ(count_logged("Model has"), 0);
}

// The fingerprint line shows the Fingerprint attribute; left out when
// QUOR_PAR_FINGERPRINT is 0, and by default for a warm-started solve.
TEST_F(SolveTest, FingerprintLineShowsTheAttribute) {
  load();
  int fp = 0;
  ASSERT_EQ(QRXgetintattr(model_, "Fingerprint", &fp), 0);
  char line[64];
  // The attribute is a signed int; the cast makes a negative value print as its eight hex digits,
  // so -1 would read 0xffffffff.
  std::snprintf(line, sizeof line, "Model fingerprint: 0x%08x\n", static_cast<unsigned>(fp));
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  EXPECT_TRUE(logged(line));
  ASSERT_EQ(set_int("QUOR_PAR_FINGERPRINT", 0), 0);
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  EXPECT_EQ(count_logged("Model fingerprint"), 0);
  // A warm-started solve leaves it out unless asked for.
  int vb[] = {0, -1}, cb[] = {-1};
  // A starting basis for one row needs one basic member: the first column is marked 0, the other
  // column and the row -1.
  ASSERT_EQ(QRXsetintattrarray(model_, "VBasis", 0, 2, vb), 0);
  ASSERT_EQ(QRXsetintattrarray(model_, "CBasis", 0, 1, cb), 0);
  // The header is called directly, without an optimize to apply pending changes, so the basis has
  // to be put in force here.
  ASSERT_EQ(QRXupdatemodel(model_), 0);
  ASSERT_EQ(set_int("QUOR_PAR_FINGERPRINT", -1), 0);
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  EXPECT_EQ(count_logged("Model fingerprint"), 0);
  // The value 1 prints the line even with the starting basis in place, where -1 left it out.
  ASSERT_EQ(set_int("QUOR_PAR_FINGERPRINT", 1), 0);
  lines_.clear();
  EXPECT_EQ(solve_log_model_header(model_), 0);
  EXPECT_EQ(count_logged("Model fingerprint"), 1);
}

}  // namespace
