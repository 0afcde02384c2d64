/*
 * Adjusts solver parameters for the length of one solve and puts them back afterwards. A
 * DispatchParams object copies the saved slots when it is built and restores them when it is
 * destroyed, so it must exist before either preset function runs. The presets come partly from
 * tables, whose rows apply_level tests against the current slot values, and partly from direct
 * writes. Compile-time checks tie both kinds to the saved set, so a preset on an unsaved parameter
 * does not build.
 */
#include "solve/presets.h"

#include "runtime/param.h"

namespace {

constexpr int kRowUpdateMode = param_row("UpdateMode");
constexpr int kRowDualReductions = param_row("DualReductions");
constexpr int kRowPresolve = param_row("Presolve");
constexpr int kRowLazyConstraints = param_row("LazyConstraints");
constexpr int kRowPoolSearchMode = param_row("PoolSearchMode");
constexpr int kRowAggFill = param_row("AggFill");
constexpr int kRowObjScale = param_row("ObjScale");
constexpr int kRowNumericFocus = param_row("NumericFocus");
constexpr int kRowConcurrentJobs = param_row("ConcurrentJobs");
constexpr int kRowDistributedMIPJobs = param_row("DistributedMIPJobs");
constexpr int kRowPreSymmPasses = param_row("QUOR_PAR_PRESYMMPASSES");
constexpr int kRowSymmetry = param_row("Symmetry");
constexpr int kRowSimplexEndFac = param_row("QUOR_PAR_SIMPLEXENDFAC");
constexpr int kRowDegenMoves = param_row("DegenMoves");
constexpr int kRowMIPFocus = param_row("MIPFocus");
constexpr int kRowCuts = param_row("Cuts");
constexpr int kRowCutOrthTol = param_row("QUOR_PAR_CUTORTHTOL");

// One conditional write: at `level` of the focus parameter, `row` becomes `value`
// always, when it holds `test`, when it is below `test`, or when it is below `value`.
enum class When : unsigned char { kAlways, kEquals, kBelow, kRaise };
struct PresetRow {
  int level;
  int row;
  When when;
  double test;
  double value;
};

constexpr int kMarkowitz = param_row("MarkowitzTol");
constexpr int kAggMult = param_row("QUOR_PAR_AGGMULTLIMIT");
constexpr int kCutPasses = param_row("CutPasses");
constexpr int kCutAggPasses = param_row("CutAggPasses");
constexpr int kGomory = param_row("GomoryPasses");
constexpr int kQuad = param_row("Quad");

// Levels do not build on each other: only the rows of the exact level apply, which is why level 3
// repeats the MarkowitzTol row of level 2. With kRaise, a MarkowitzTol of 0.6 stays at level 1 but
// becomes 0.9 at level 2.
constexpr PresetRow kNumericFocusPresets[] = {
    {1, kMarkowitz, When::kRaise, 0, 0.5},
    {1, kAggMult, When::kAlways, 0, 1e10},
    {2, kMarkowitz, When::kRaise, 0, 0.9},
    {2, kAggMult, When::kAlways, 0, 1e6},
    {2, kCutPasses, When::kEquals, -1, 3},
    {2, kCutAggPasses, When::kEquals, -1, 1},
    {2, kGomory, When::kEquals, -1, 0},
    {3, kMarkowitz, When::kRaise, 0, 0.9},
    {3, kAggMult, When::kAlways, 0, 1e6},
    {3, kQuad, When::kBelow, 0, 1},
    {3, kCutPasses, When::kEquals, -1, 0},
    {3, kCutAggPasses, When::kEquals, -1, 0},
    {3, kGomory, When::kEquals, -1, 0},
};

constexpr int kHeuristics = param_row("Heuristics");
constexpr int kRins = param_row("RINS");
constexpr int kVarBranch = param_row("VarBranch");
constexpr int kRootQcCutThr = param_row("QUOR_PAR_ROOTQCCUTTHR");
constexpr int kAspire = param_row("QUOR_PAR_ASPIRE");

// Level 4 is the improvement mode that the MIP search sets internally (above the
// public maximum 3).
constexpr PresetRow kMipFocusPresets[] = {
    {1, kRowCuts, When::kEquals, -1, 1},
    {1, kCutPasses, When::kEquals, -1, 5},
    {1, kVarBranch, When::kEquals, -1, 1},
    {1, kHeuristics, When::kEquals, 0.05, 0.2},
    {1, kRins, When::kEquals, -1, 100},
    {1, kRowCutOrthTol, When::kEquals, 0, 0.6},
    {1, kRootQcCutThr, When::kEquals, 0.01, 1e100},
    {2, kRowCuts, When::kEquals, -1, 2},
    {2, kRowPresolve, When::kEquals, -1, 2},
    {2, kRowCutOrthTol, When::kEquals, 0, 0.99},
    {3, kRowCuts, When::kEquals, -1, 3},
    {3, kCutAggPasses, When::kEquals, -1, 8},
    {3, kRowPresolve, When::kEquals, -1, 2},
    {3, kAspire, When::kEquals, 1, 0.2},
    {3, kRowCutOrthTol, When::kEquals, 0, 0.99},
    {4, kHeuristics, When::kAlways, 0, 0.5},
    {4, kRins, When::kAlways, 0, 10},
};

// Runs at compile time over the whole saved set. Types are limited to int and double because
// read_slot and write_slot know just these two; each entry is also compared with those before it
// to find repeats.
consteval bool saved_set_sound() {
  for (int a = 0; a < kDispatchSavedCount; ++a) {
    const int t = parinit[kDispatchSaved[a]].type;
    if (t != kParamInt && t != kParamDbl) return false;
    for (int b = 0; b < a; ++b)
      if (kDispatchSaved[a] == kDispatchSaved[b]) return false;
  }
  return true;
}
static_assert(saved_set_sound(), "dispatch saved set: a repeated or non-numeric parameter");

consteval bool is_saved(int row) {
  for (int r : kDispatchSaved)
    if (r == row) return true;
  return false;
}
// Everything a dispatch writes must come back: each preset row and each parameter
// written in code below is in the saved set.
template <std::size_t N>
consteval bool presets_restored(const PresetRow (&rows)[N]) {
  for (const PresetRow& p : rows)
    if (!is_saved(p.row)) return false;
  return true;
}
static_assert(presets_restored(kNumericFocusPresets), "a NumericFocus preset is not restored");
static_assert(presets_restored(kMipFocusPresets), "a MIPFocus preset is not restored");
// The table checks cannot see writes made in code, so those parameters are listed by hand. A new
// direct write in a preset function needs its row added here and in kDispatchSaved.
static_assert(is_saved(kRowUpdateMode) && is_saved(kRowDualReductions) && is_saved(kRowAggFill) &&
                  is_saved(kRowObjScale) && is_saved(kRowPreSymmPasses) &&
                  is_saved(kRowSimplexEndFac) && is_saved(kRowDegenMoves) &&
                  is_saved(kRowCutOrthTol),
              "a common preset is not restored");

// Returning double lets one table format serve both types; a 32-bit integer fits in a double
// exactly, so the equality tests are reliable.
double read_slot(const SolverEnv* env, int row) {
  return parinit[row].type == kParamInt ? env->Param[row].i : env->Param[row].d;
}
// The cast drops any fraction, so table values for integer parameters must be whole numbers.
void write_slot(SolverEnv* env, int row, double v) {
  if (parinit[row].type == kParamInt)
    env->Param[row].i = static_cast<std::int32_t>(v);
  else
    env->Param[row].d = v;
}

// Rows run in table order and each reads the slot afresh, so a row would see what an earlier one
// wrote to the same parameter.
template <std::size_t N>
void apply_level(SolverEnv* env, const PresetRow (&rows)[N], int level) {
  for (const PresetRow& p : rows) {
    if (p.level != level) continue;
    const double cur = read_slot(env, p.row);
    bool set = false;
    switch (p.when) {
      case When::kAlways: set = true; break;
      // The match is exact, which keeps other settings: at MIPFocus 1 a Heuristics of 0.05 becomes
      // 0.2, while 0.1 stays.
      case When::kEquals: set = cur == p.test; break;
      case When::kBelow: set = cur < p.test; break;
      // Tests against the new value itself, so this case can only increase a parameter.
      case When::kRaise: set = cur < p.value; break;
    }
    if (set) write_slot(env, p.row, p.value);
  }
}

}  // namespace

// Whole slots are copied, whichever type they hold. Only a pointer to the environment is kept, so
// the environment must outlive this object.
DispatchParams::DispatchParams(SolverEnv* env) noexcept : env_(env) {
  for (int k = 0; k < kDispatchSavedCount; ++k) saved_[k] = env->Param[kDispatchSaved[k]];
}

// Writes back each saved slot without looking at who changed it, so any change made to these
// parameters during the object's lifetime is lost.
DispatchParams::~DispatchParams() {
  for (int k = 0; k < kDispatchSavedCount; ++k) env_->Param[kDispatchSaved[k]] = saved_[k];
}

void presets_apply_common(SolverEnv* env, int mip) noexcept {
  param_int<kRowUpdateMode>(env) = 0;
  // Dual reductions may remove solutions that still matter when lazy constraints arrive later or
  // when several pool solutions are wanted.
  if (param_int<kRowPresolve>(env) == 0 || param_int<kRowLazyConstraints>(env) != 0 ||
      param_int<kRowPoolSearchMode>(env) > 1)
    param_int<kRowDualReductions>(env) = 0;
  // A negative value means the choice is open: 0 for a MIP, 10 otherwise. A value of 0 or more is
  // kept.
  if (param_int<kRowAggFill>(env) < 0) param_int<kRowAggFill>(env) = mip ? 0 : 10;
  // Applies only to a MIP whose ObjScale is still 0, and not together with NumericFocus or with
  // concurrent or distributed jobs.
  if (mip && param_dbl<kRowObjScale>(env) == 0.0 && param_int<kRowNumericFocus>(env) == 0 &&
      param_int<kRowConcurrentJobs>(env) == 0 && param_int<kRowDistributedMIPJobs>(env) == 0)
    param_dbl<kRowObjScale>(env) = -3.0;
  std::int32_t& symm = param_int<kRowPreSymmPasses>(env);
  // Only negative values are replaced. With Symmetry 0 they become 0; otherwise a MIP turns -1
  // into -3, while -2, or -1 on a continuous model, stays.
  if (symm < 0) {
    if (param_int<kRowSymmetry>(env) == 0)
      symm = 0;
    else if (mip && symm == -1)
      symm = -3;
  }
  if (const int focus = param_int<kRowNumericFocus>(env); focus > 0) {
    if (param_int<kRowSimplexEndFac>(env) == 1) param_int<kRowSimplexEndFac>(env) = 2;
    apply_level(env, kNumericFocusPresets, focus);
  }
  if (param_int<kRowDegenMoves>(env) == -1) param_int<kRowDegenMoves>(env) = 5;
}

// Most rows fire only on an untouched value, so the order of the two functions matters. After
// presets_apply_common with NumericFocus 2, a CutPasses of -1 is already 3, and the MIPFocus 1 row
// that would write 5 no longer matches.
void presets_apply_mipfocus(SolverEnv* env) noexcept {
  const int focus = param_int<kRowMIPFocus>(env);
  if (focus >= 1 && focus <= 4) {
    apply_level(env, kMipFocusPresets, focus);
  } else if (param_int<kRowCuts>(env) > 1 && param_dbl<kRowCutOrthTol>(env) == 0.0) {
    // Without a focus level, Cuts above 1 brings the same 0.99 that levels 2 and 3 set, again only
    // if the slot still holds 0.
    param_dbl<kRowCutOrthTol>(env) = 0.99;
  }
}
