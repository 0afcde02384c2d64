#pragma once
// The parameters that one dispatch changes for the length of a solve: the saved
// set with the guard that writes it back, and the presets that other parameters
// imply. Presets are written to the value slots directly (some lie outside the
// public range: ObjScale -3), so the restore writes the slots directly too.
#include <cstddef>
#include <iterator>

#include "runtime/env.h"
#include "runtime/parinit.h"

// Every parameter that a dispatch writes. Method is set and restored around each
// solver call instead; Crossover is only read.
inline constexpr int kDispatchSaved[] = {
    param_row("DualReductions"),        param_row("OutputFlag"),
    param_row("Cuts"),                  param_row("CutPasses"),
    param_row("VarBranch"),             param_row("BranchDir"),
    param_row("CutAggPasses"),          param_row("RINS"),
    param_row("Presolve"),              param_row("AggFill"),
    param_row("QUOR_PAR_SIMPLEXENDFAC"), param_row("Seed"),
    param_row("QUOR_PAR_PRESYMMPASSES"), param_row("LPWarmStart"),
    param_row("Quad"),                  param_row("Heuristics"),
    param_row("ObjScale"),              param_row("QUOR_PAR_ASPIRE"),
    param_row("QUOR_PAR_CUTORTHTOL"),   param_row("QUOR_PAR_ROOTQCCUTTHR"),
    param_row("MarkowitzTol"),          param_row("QUOR_PAR_AGGMULTLIMIT"),
    param_row("DegenMoves"),            param_row("QUOR_PAR_ROOTPROBE"),
    param_row("QUOR_PAR_NODEPROBE"),    param_row("UpdateMode"),
    param_row("QUOR_PAR_DUMP"),         param_row("NonConvex"),
    param_row("GomoryPasses"),  // set by the NumericFocus presets
};
inline constexpr int kDispatchSavedCount = static_cast<int>(std::size(kDispatchSaved));

// Holds the saved set's values from construction and writes them back when it ends.
class DispatchParams {
 public:
  explicit DispatchParams(SolverEnv* env) noexcept;
  ~DispatchParams();
  DispatchParams(const DispatchParams&) = delete;
  DispatchParams& operator=(const DispatchParams&) = delete;

 private:
  SolverEnv* env_;
  ParamSlot saved_[kDispatchSavedCount];
};

// The presets of every model: UpdateMode, DualReductions, AggFill, ObjScale,
// presolve symmetry passes, the NumericFocus levels and DegenMoves.
void presets_apply_common(SolverEnv* env, int mip) noexcept;
// The MIPFocus presets of the MIP road.
void presets_apply_mipfocus(SolverEnv* env) noexcept;
