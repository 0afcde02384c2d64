// The presets a dispatch applies, by hand-worked cases, and the guard that puts every
// parameter of the saved set back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "quiet_env.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/param.h"
#include "solve/presets.h"

namespace {

using Env = testenv::QuietEnv;

// Applies the dispatch presets to a new environment per test and checks the values they leave in
// force. In the table-driven test, a case sets its given values, a snapshot is taken,
// DispatchParams guards the saved rows, the presets write over them, and the end of the guard's
// scope puts them back. The helpers reach a parameter by name and carry both integer and double
// parameters as double, so one table can mix the two. The presets have to run while the guard is
// alive, because its end is what undoes them.
double value(SolverEnv* env, const char* name) {
  const int row = param_lookup(env, name);
  EXPECT_GE(row, 0) << name;
  const ParamEntry& e = env->Params->entries[row];
  return e.type == kParamInt ? env->Param[e.slot].i : env->Param[e.slot].d;
}

// The parameter's type in the table picks the setter, and an integer parameter gets the value cast
// to int, so 7.0 arrives as 7. The row check comes first because the type is read from that row.
void set(SolverEnv* env, const char* name, double v) {
  const int row = param_lookup(env, name);
  ASSERT_GE(row, 0) << name;
  if (env->Params->entries[row].type == kParamInt)
    ASSERT_EQ(QRXsetintparam(env, name, static_cast<int>(v)), 0) << name;
  else
    ASSERT_EQ(QRXsetdblparam(env, name, v), 0) << name;
}

using Values = std::vector<std::pair<const char*, double>>;
struct PresetCase {
  const char* name;
  int mip;
  bool mipfocus;  // the MIP road's presets too
  // Set in the order listed, before the snapshot. An empty list leaves the environment as it was
  // built.
  Values given;
  // Compared while the presets are in force. A parameter not named here is not checked at that
  // point.
  Values expected;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

class Presets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(Presets, AreInForceDuringTheDispatchAndGoneAfterIt) {
  const PresetCase& c = GetParam();
  Env e;
  for (const auto& [n, v] : c.given) set(e.env, n, v);
  std::vector<double> before;
  // Taken after the given values are set, so the guard must bring back those and not the defaults:
  // with AggFill given as 7, 7 is what has to return. The same row number indexes both parinit,
  // for the type, and Param, for the value.
  for (int row : kDispatchSaved) before.push_back(parinit[row].type == kParamInt ? e.env->Param[row].i : e.env->Param[row].d);
  {
    // Built before any preset runs, so that it holds the values as given. The inner block ends its
    // life before the comparison below.
    DispatchParams saved(e.env);
    // The common presets go first and the MIPFocus ones work on their result, so the expected
    // values of a MIP case reflect both.
    presets_apply_common(e.env, c.mip);
    if (c.mipfocus) presets_apply_mipfocus(e.env);
    for (const auto& [n, v] : c.expected) EXPECT_EQ(value(e.env, n), v) << n;
  }
  // Walks kDispatchSaved in the order the snapshot was filled, so before[k] belongs to row
  // kDispatchSaved[k]. Every saved row is compared, including those the case never names.
  for (int k = 0; k < kDispatchSavedCount; ++k) {
    const int row = kDispatchSaved[k];
    EXPECT_EQ(parinit[row].type == kParamInt ? e.env->Param[row].i : e.env->Param[row].d, before[k])
        << parinit[row].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandWorked, Presets,
    ::testing::Values(
        PresetCase{"defaults_lp", 0, false, {},
                   {{"UpdateMode", 0}, {"DualReductions", 1}, {"AggFill", 10}, {"ObjScale", 0},
                    {"QUOR_PAR_PRESYMMPASSES", -1}, {"DegenMoves", 5}, {"QUOR_PAR_SIMPLEXENDFAC", 1}}},
        PresetCase{"defaults_mip", 1, true, {},
                   {{"AggFill", 0}, {"ObjScale", -3}, {"QUOR_PAR_PRESYMMPASSES", -3},
                    {"QUOR_PAR_CUTORTHTOL", 0}}},
        PresetCase{"no_presolve_no_dual_reductions", 0, false, {{"Presolve", 0}}, {{"DualReductions", 0}}},
        PresetCase{"lazy_no_dual_reductions", 1, false, {{"LazyConstraints", 1}}, {{"DualReductions", 0}}},
        PresetCase{"pool_mode_2_no_dual_reductions", 1, false, {{"PoolSearchMode", 2}}, {{"DualReductions", 0}}},
        PresetCase{"aggfill_set_kept", 1, false, {{"AggFill", 7}}, {{"AggFill", 7}}},
        PresetCase{"objscale_kept_with_numericfocus", 1, false, {{"NumericFocus", 1}}, {{"ObjScale", 0}}},
        PresetCase{"objscale_kept_with_jobs", 1, false, {{"ConcurrentJobs", 2}}, {{"ObjScale", 0}}},
        PresetCase{"objscale_kept_when_set", 1, false, {{"ObjScale", 0.5}}, {{"ObjScale", 0.5}}},
        PresetCase{"symmetry_off_no_passes", 1, false, {{"Symmetry", 0}}, {{"QUOR_PAR_PRESYMMPASSES", 0}}},
        PresetCase{"symmetry_passes_minus2_kept", 1, false, {{"QUOR_PAR_PRESYMMPASSES", -2}},
                   {{"QUOR_PAR_PRESYMMPASSES", -2}}},
        PresetCase{"numericfocus_1", 0, false, {{"NumericFocus", 1}},
                   {{"MarkowitzTol", 0.5}, {"QUOR_PAR_AGGMULTLIMIT", 1e10}, {"QUOR_PAR_SIMPLEXENDFAC", 2},
                    {"CutPasses", -1}}},
        PresetCase{"numericfocus_1_keeps_higher_markowitz", 0, false,
                   {{"NumericFocus", 1}, {"MarkowitzTol", 0.7}}, {{"MarkowitzTol", 0.7}}},
        PresetCase{"numericfocus_2_cutpasses_minus1", 1, false, {{"NumericFocus", 2}},
                   {{"MarkowitzTol", 0.9}, {"QUOR_PAR_AGGMULTLIMIT", 1e6}, {"CutPasses", 3},
                    {"CutAggPasses", 1}, {"GomoryPasses", 0}, {"Quad", -1}}},
        PresetCase{"numericfocus_2_cutpasses_7_kept", 1, false,
                   {{"NumericFocus", 2}, {"CutPasses", 7}, {"GomoryPasses", 4}},
                   {{"CutPasses", 7}, {"GomoryPasses", 4}}},
        PresetCase{"numericfocus_3", 1, false, {{"NumericFocus", 3}},
                   {{"Quad", 1}, {"CutPasses", 0}, {"CutAggPasses", 0}, {"GomoryPasses", 0}}},
        PresetCase{"numericfocus_3_quad_0_kept", 1, false, {{"NumericFocus", 3}, {"Quad", 0}},
                   {{"Quad", 0}}},
        PresetCase{"endfac_0_kept", 0, false, {{"NumericFocus", 2}, {"QUOR_PAR_SIMPLEXENDFAC", 0}},
                   {{"QUOR_PAR_SIMPLEXENDFAC", 0}}},
        PresetCase{"degenmoves_set_kept", 0, false, {{"DegenMoves", 2}}, {{"DegenMoves", 2}}},
        PresetCase{"mipfocus_1", 1, true, {{"MIPFocus", 1}},
                   {{"Cuts", 1}, {"CutPasses", 5}, {"VarBranch", 1}, {"Heuristics", 0.2}, {"RINS", 100},
                    {"QUOR_PAR_CUTORTHTOL", 0.6}, {"QUOR_PAR_ROOTQCCUTTHR", 1e100}}},
        PresetCase{"mipfocus_1_set_values_kept", 1, true,
                   {{"MIPFocus", 1}, {"Cuts", 0}, {"Heuristics", 0.3}, {"RINS", 5}},
                   {{"Cuts", 0}, {"Heuristics", 0.3}, {"RINS", 5}}},
        PresetCase{"mipfocus_2", 1, true, {{"MIPFocus", 2}},
                   {{"Cuts", 2}, {"Presolve", 2}, {"QUOR_PAR_CUTORTHTOL", 0.99}, {"CutPasses", -1}}},
        PresetCase{"mipfocus_3", 1, true, {{"MIPFocus", 3}},
                   {{"Cuts", 3}, {"CutAggPasses", 8}, {"Presolve", 2}, {"QUOR_PAR_ASPIRE", 0.2},
                    {"QUOR_PAR_CUTORTHTOL", 0.99}}},
        PresetCase{"mipfocus_0_aggressive_cuts", 1, true, {{"Cuts", 2}}, {{"QUOR_PAR_CUTORTHTOL", 0.99}}},
        PresetCase{"mipfocus_0_cuts_1", 1, true, {{"Cuts", 1}}, {{"QUOR_PAR_CUTORTHTOL", 0}}}),
    [](const ::testing::TestParamInfo<PresetCase>& i) { return std::string(i.param.name); });

// The improvement mode sets MIPFocus 4, above its public range, by writing the value.
TEST(Presets, ImprovementModeLevelIsHonoured) {
  Env e;
  // Written straight into the slot, and before the guard is built, so 4 is also the value the
  // guard saves.
  e.env->Param[param_row("MIPFocus")].i = 4;
  // Declared after the environment and therefore destroyed before it, so the restore writes into
  // an environment that still exists.
  DispatchParams saved(e.env);
  presets_apply_mipfocus(e.env);
  // Level 4 has values of its own: level 1 gives Heuristics 0.2 and RINS 100, against 0.5 and 10
  // here.
  EXPECT_EQ(value(e.env, "Heuristics"), 0.5);
  EXPECT_EQ(value(e.env, "RINS"), 10);
}

}  // namespace
