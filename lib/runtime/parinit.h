#pragma once
// The parameter table: every parameter's name, flags, type, range and default.
// Public rows come first, then the marker "EndPublic", then the hidden
// QUOR_PAR_ rows, then "End". The order is the order of every table walk and
// a row's index is the parameter's number. String rows carry no range or
// default here; their default is the empty text, except NodefileDir (".").
#include <cstddef>
#include <iterator>
#include <string_view>

#include "runtime/paramdef.h"

inline constexpr double kParamInfinity = 1e100;   // "no limit" for double ranges
inline constexpr double kParamMaxInt = 2000000000;  // "no limit" for int ranges

// clang-format off
inline constexpr ParamDef parinit[] = {
  {"Cutoff", 0, kParamDbl, -kParamInfinity, kParamInfinity, kParamInfinity},
  {"IterationLimit", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"NodeLimit", kParamInCallback, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"SolutionLimit", 0, kParamInt, 1, kParamMaxInt, kParamMaxInt},
  {"TimeLimit", kParamInCallback, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"WorkLimit", kParamInCallback, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"MemLimit", kParamBeforeStart | kParamMasterOnly, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"BestObjStop", 0, kParamDbl, -kParamInfinity, kParamInfinity, -kParamInfinity},
  {"BestBdStop", 0, kParamDbl, -kParamInfinity, kParamInfinity, kParamInfinity},
  {"FeasibilityTol", 0, kParamDbl, 1e-9, 0.01, 1e-6},
  {"IntFeasTol", 0, kParamDbl, 1e-9, 0.1, 1e-5},
  {"MarkowitzTol", 0, kParamDbl, 0.0001, 0.999, 0.0078125},
  {"MIPGap", 0, kParamDbl, 0, kParamInfinity, 0.0001},
  {"MIPGapAbs", 0, kParamDbl, 0, kParamInfinity, 1e-10},
  {"OptimalityTol", 0, kParamDbl, 1e-9, 0.01, 1e-6},
  {"PSDTol", 0, kParamDbl, 0, kParamInfinity, 1e-6},
  {"Method", 0, kParamInt, -1, 5, -1},
  {"PerturbValue", 0, kParamDbl, 0, kParamInfinity, 0.0002},
  {"ObjScale", 0, kParamDbl, -1, kParamInfinity, 0},
  {"ScaleFlag", 0, kParamInt, -1, 3, -1},
  {"SimplexPricing", 0, kParamInt, -1, 3, -1},
  {"Quad", 0, kParamInt, -1, 1, -1},
  {"NormAdjust", 0, kParamInt, -1, 3, -1},
  {"SiftMethod", 0, kParamInt, -1, 2, -1},
  {"Sifting", 0, kParamInt, -1, 2, -1},
  {"LPWarmStart", 0, kParamInt, 0, 2, 1},
  {"NetworkAlg", 0, kParamInt, -1, 1, 0},
  {"BarIterLimit", kParamInCallback, kParamInt, 0, kParamMaxInt, 1000},
  {"BarConvTol", 0, kParamDbl, 0, 1, 1e-8},
  {"BarCorrectors", 0, kParamInt, -1, kParamMaxInt, -1},
  {"BarHomogeneous", 0, kParamInt, -1, 1, -1},
  {"BarOrder", 0, kParamInt, -1, 1, -1},
  {"BarQCPConvTol", 0, kParamDbl, 0, 1, 1e-6},
  {"Crossover", 0, kParamInt, -1, 5, -1},
  {"CrossoverBasis", 0, kParamInt, -1, 1, -1},
  {"BranchDir", 0, kParamInt, -1, 1, 0},
  {"DegenMoves", 0, kParamInt, -1, kParamMaxInt, -1},
  {"Disconnected", 0, kParamInt, -1, 2, -1},
  {"Heuristics", 0, kParamDbl, 0, 1, 0.05},
  {"IntegralityFocus", 0, kParamInt, 0, 1, 0},
  {"MinRelNodes", 0, kParamInt, -1, kParamMaxInt, -1},
  {"MIPFocus", 0, kParamInt, 0, 3, 0},
  {"NodefileStart", kParamLocalFiles, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"NodefileDir", kParamLocalFiles, kParamStr, 0, 0, 0},  // default "." from param_str_default
  {"NodeMethod", 0, kParamInt, -1, 2, -1},
  {"NoRelHeurTime", 0, kParamDbl, 0, kParamInfinity, 0},
  {"NoRelHeurWork", 0, kParamDbl, 0, kParamInfinity, 0},
  {"PumpPasses", kParamInCallback, kParamInt, -1, kParamMaxInt, -1},
  {"RINS", 0, kParamInt, -1, kParamMaxInt, -1},
  {"NLPHeur", 0, kParamInt, 0, 1, 1},
  {"SolFiles", kParamLocalFiles, kParamStr, 0, 0, 0},
  {"SolutionNumber", kParamNoLog, kParamInt, 0, kParamMaxInt, 0},
  {"StartNodeLimit", 0, kParamInt, -3, kParamMaxInt, -1},
  {"SubMIPNodes", 0, kParamInt, 0, kParamMaxInt, 500},
  {"Symmetry", 0, kParamInt, -1, 2, -1},
  {"VarBranch", 0, kParamInt, -1, 3, -1},
  {"ZeroObjNodes", 0, kParamInt, -1, kParamMaxInt, -1},
  {"Cuts", 0, kParamInt, -1, 3, -1},
  {"CutPasses", 0, kParamInt, -1, kParamMaxInt, -1},
  {"CliqueCuts", 0, kParamInt, -1, 2, -1},
  {"CoverCuts", 0, kParamInt, -1, 2, -1},
  {"CutAggPasses", 0, kParamInt, -1, kParamMaxInt, -1},
  {"FlowCoverCuts", 0, kParamInt, -1, 2, -1},
  {"FlowPathCuts", 0, kParamInt, -1, 2, -1},
  {"GomoryPasses", 0, kParamInt, -1, kParamMaxInt, -1},
  {"GUBCoverCuts", 0, kParamInt, -1, 2, -1},
  {"ImpliedCuts", 0, kParamInt, -1, 2, -1},
  {"ProjImpliedCuts", 0, kParamInt, -1, 2, -1},
  {"MIPSepCuts", 0, kParamInt, -1, 2, -1},
  {"MIRCuts", 0, kParamInt, -1, 2, -1},
  {"StrongCGCuts", 0, kParamInt, -1, 2, -1},
  {"NetworkCuts", 0, kParamInt, -1, 2, -1},
  {"SubMIPCuts", 0, kParamInt, -1, 2, -1},
  {"ZeroHalfCuts", 0, kParamInt, -1, 2, -1},
  {"ModKCuts", 0, kParamInt, -1, 2, -1},
  {"InfProofCuts", 0, kParamInt, -1, 2, -1},
  {"RLTCuts", 0, kParamInt, -1, 2, -1},
  {"RelaxLiftCuts", 0, kParamInt, -1, 2, -1},
  {"BQPCuts", 0, kParamInt, -1, 2, -1},
  {"PSDCuts", 0, kParamInt, -1, 2, -1},
  {"LiftProjectCuts", 0, kParamInt, -1, 2, -1},
  {"WorkerPool", 0, kParamStr, 0, 0, 0},
  {"WorkerPassword", kParamSecret, kParamStr, 0, 0, 0},
  {"ComputeServer", 3 | kParamBeforeStart, kParamStr, 0, 0, 0},  // service kind 3
  {"JobID", kParamFixed | kParamNoCopy, kParamStr, 0, 0, 0},
  {"CSRouter", kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSGroup", kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSQueueTimeout", 0, kParamDbl, -1, kParamInfinity, -1},
  {"ServerPassword", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"ServerTimeout", kParamBeforeStart, kParamInt, 1, kParamMaxInt, 60},
  {"CloudAccessID", 4 | kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},  // service kind 4
  {"CloudSecretKey", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CloudPool", kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CloudHost", kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSPriority", 0, kParamInt, -100, 100, 0},
  {"CSIdleTimeout", 0, kParamInt, -1, kParamMaxInt, -1},
  {"CSTLSInsecure", 0, kParamInt, 0, 1, 0},
  {"CSManager", 5 | kParamBeforeStart, kParamStr, 0, 0, 0},  // service kind 5
  {"CSAuthToken", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSAPIAccessID", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSAPISecret", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSBatchMode", kParamBeforeStart, kParamInt, 0, 1, 0},
  {"Username", kParamSecret | kParamBeforeStart, kParamStr, 0, 0, 0},
  {"CSAppName", 0, kParamStr, 0, 0, 0},
  {"CSClientLog", 0, kParamInt, 0, 3, 0},
  {"Aggregate", 0, kParamInt, 0, 2, 1},
  {"AggFill", 0, kParamInt, -1, kParamMaxInt, -1},
  {"PreDual", 0, kParamInt, -1, 2, -1},
  {"ConcurrentMIP", 0, kParamInt, 1, 64, 1},
  {"ConcurrentJobs", 0, kParamInt, 0, kParamMaxInt, 0},
  {"DisplayInterval", 0, kParamInt, 1, kParamMaxInt, 5},
  {"DistributedMIPJobs", 0, kParamInt, 0, kParamMaxInt, 0},
  {"DualReductions", 0, kParamInt, 0, 1, 1},
  {"IISMethod", 0, kParamInt, -1, 3, -1},
  {"InfUnbdInfo", 0, kParamInt, 0, 1, 0},
  {"JSONSolDetail", 0, kParamInt, 0, 1, 0},
  {"LogFile", kParamNoCopy, kParamStr, 0, 0, 0},
  {"LogToConsole", 0, kParamInt, 0, 1, 1},
  {"MIQCPMethod", 0, kParamInt, -1, 1, -1},
  {"NonConvex", 0, kParamInt, -1, 2, -1},
  {"NumericFocus", 0, kParamInt, 0, 3, 0},
  {"QCPDual", 0, kParamInt, 0, 1, 0},
  {"PreCrush", 0, kParamInt, 0, 1, 0},
  {"PreDepRow", 0, kParamInt, -1, 1, -1},
  {"PreQLinearize", 0, kParamInt, -1, 2, -1},
  {"PrePasses", 0, kParamInt, -1, kParamMaxInt, -1},
  {"Presolve", 0, kParamInt, -1, 2, -1},
  {"PreSOS1BigM", 0, kParamDbl, -1, 1e10, -1},
  {"PreSOS2BigM", 0, kParamDbl, -1, 1e10, -1},
  {"PreSOS1Encoding", 0, kParamInt, -1, 3, -1},
  {"PreSOS2Encoding", 0, kParamInt, -1, 3, -1},
  {"PreSparsify", 0, kParamInt, -1, 1, -1},
  {"PreMIQCPForm", 0, kParamInt, -1, 2, -1},
  {"ResultFile", kParamNoLog | kParamLocalFiles, kParamStr, 0, 0, 0},
  {"Seed", 0, kParamInt, 0, kParamMaxInt, 0},
  {"Threads", 0, kParamInt, 0, 1024, 0},
  {"LazyConstraints", 0, kParamInt, 0, 1, 0},
  {"FeasRelaxBigM", 0, kParamDbl, 0, kParamInfinity, 1e6},
  {"ImproveStartTime", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"ImproveStartGap", 0, kParamDbl, 0, kParamInfinity, 0},
  {"ImproveStartNodes", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"TuneTimeLimit", 0, kParamDbl, -1, kParamInfinity, -1},
  {"TuneResults", 0, kParamInt, -1, kParamMaxInt, -1},
  {"TuneCriterion", 0, kParamInt, -1, 3, -1},
  {"TuneTrials", 0, kParamInt, 0, kParamMaxInt, 0},
  {"TuneOutput", 0, kParamInt, 0, 3, 2},
  {"TuneJobs", 0, kParamInt, 0, kParamMaxInt, 0},
  {"TuneCleanup", 0, kParamDbl, 0, 1, 0},
  {"TuneTargetMIPGap", 0, kParamDbl, 0, kParamInfinity, 0},
  {"TuneTargetTime", 0, kParamDbl, 0, kParamInfinity, 0.005},
  {"TuneMetric", 0, kParamInt, -1, 1, -1},
  {"UpdateMode", 0, kParamInt, 0, 1, 1},
  {"ObjNumber", kParamNoLog, kParamInt, 0, kParamMaxInt, 0},
  {"MultiObjMethod", 0, kParamInt, -1, 2, -1},
  {"MultiObjPre", 0, kParamInt, -1, 2, -1},
  {"ScenarioNumber", kParamNoLog, kParamInt, 0, kParamMaxInt, 0},
  {"Record", kParamBeforeStart | kParamLocalFiles, kParamInt, 0, 1, 0},
  {"PoolSolutions", 0, kParamInt, 1, kParamMaxInt, 10},
  {"PoolSearchMode", 0, kParamInt, 0, 2, 0},
  {"PoolGap", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"PoolGapAbs", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},
  {"IgnoreNames", 0, kParamInt, 0, 1, 0},
  {"StartNumber", kParamNoLog, kParamInt, -1, kParamMaxInt, 0},
  {"PartitionPlace", 0, kParamInt, 0, 31, 15},
  {"FuncPieces", 0, kParamInt, -2, 200000000, 0},
  {"FuncPieceLength", 0, kParamDbl, 1e-5, 1e6, 0.01},
  {"FuncPieceError", 0, kParamDbl, 1e-6, 1e6, 0.001},
  {"FuncPieceRatio", 0, kParamDbl, -1, 1, -1},
  {"FuncMaxVal", 0, kParamDbl, 0.01, kParamInfinity, 1e6},
  {"Dummy", kParamNoCopy, kParamStr, 0, 0, 0},
  {"OutputFlag", 0, kParamInt, 0, 1, 1},
  {"EndPublic", 0, -1, 0, 0, 0},
  {"End", 0xFFFFFFFFu, -1, 0, 0, 0},
};
// clang-format on

// Name keys: only the first 512 characters count, leading underscores stay,
// later underscores are dropped and ASCII letters are upper-cased.
namespace parinit_detail {

inline constexpr std::size_t kKeyMax = 512;

struct KeyCursor {
  std::string_view s;
  std::size_t pos = 0;
  bool leading = true;

  // Next key character, or 0 at the end of the key.
  constexpr char next() {
    while (pos < s.size() && pos < kKeyMax) {
      const char c = s[pos++];
      if (c == '_' && !leading) continue;
      if (c != '_') leading = false;
      return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return 0;
  }
};

constexpr bool same_key(std::string_view a, std::string_view b) {
  KeyCursor x{a}, y{b};
  for (;;) {
    const char ca = x.next(), cb = y.next();
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

constexpr int find_row(std::string_view name) {
  const int n = static_cast<int>(std::size(parinit));
  for (int i = 0; i < n; ++i)
    if (same_key(parinit[i].name, name)) return i;
  return -1;
}

constexpr int first_named(std::string_view name) {
  const int n = static_cast<int>(std::size(parinit));
  for (int i = 0; i < n; ++i)
    if (std::string_view(parinit[i].name) == name) return i;
  return -1;
}

constexpr int count_named(std::string_view name) {
  int k = 0;
  for (const ParamDef& p : parinit) k += std::string_view(p.name) == name;
  return k;
}

consteval bool ranges_hold() {
  for (const ParamDef& p : parinit) {
    if (p.type != kParamInt && p.type != kParamDbl) continue;
    if (!(p.min <= p.max && p.min <= p.def && p.def <= p.max)) return false;
    if (p.type == kParamInt && (p.def != static_cast<double>(static_cast<long long>(p.def))))
      return false;
  }
  return true;
}

consteval bool types_known() {
  for (const ParamDef& p : parinit) {
    const bool marker = p.type == kParamMarker;
    const bool is_marker_name = std::string_view(p.name) == "EndPublic" || std::string_view(p.name) == "End";
    if (marker != is_marker_name) return false;
    if (!marker && p.type != kParamInt && p.type != kParamDbl && p.type != kParamStr) return false;
  }
  return true;
}

consteval bool keys_unique() {
  const std::size_t n = std::size(parinit);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (same_key(parinit[i].name, parinit[j].name)) return false;
  return true;
}

consteval bool hidden_after_marker() {
  const int marker = first_named("EndPublic");
  const int n = static_cast<int>(std::size(parinit)) - 1;
  for (int i = 0; i < n; ++i) {
    const bool hidden = std::string_view(parinit[i].name).starts_with("QUOR_PAR_");
    if (i < marker && hidden) return false;
    if (i > marker && !hidden) return false;
  }
  return true;
}

// Run-time bits live in the environment's entries, never in a row.
consteval bool no_runtime_bits() {
  constexpr std::uint32_t runtime = kParamLocked | kParamSetCalled | kParamTuneFixed | kParamQuiet;
  const int n = static_cast<int>(std::size(parinit)) - 1;
  for (int i = 0; i < n; ++i)
    if ((parinit[i].flags & runtime) != 0) return false;
  return true;
}

// A row's low four bits name a service kind, which only string rows select.
consteval bool service_bits_on_strings() {
  const int n = static_cast<int>(std::size(parinit)) - 1;
  for (int i = 0; i < n; ++i)
    if ((parinit[i].flags & kParamServiceMask) != 0 && parinit[i].type != kParamStr) return false;
  return true;
}

}  // namespace parinit_detail

static_assert(parinit_detail::ranges_hold(),
              "parinit: a default outside its range, min above max, or a fractional int");
static_assert(parinit_detail::types_known(), "parinit: a row with an unknown type, or a misplaced marker");
static_assert(parinit_detail::keys_unique(), "parinit: two rows share a name key");
static_assert(parinit_detail::count_named("EndPublic") == 1, "parinit: need exactly one EndPublic row");
static_assert(parinit_detail::count_named("End") == 1 &&
                  parinit_detail::first_named("End") == static_cast<int>(std::size(parinit)) - 1,
              "parinit: End must be the one last row");
static_assert(parinit[std::size(parinit) - 1].flags == 0xFFFFFFFFu, "parinit: End row carries every flag");
static_assert(parinit_detail::hidden_after_marker(),
              "parinit: hidden QUOR_PAR_ rows belong after EndPublic, public rows before it");
static_assert(parinit_detail::no_runtime_bits(), "parinit: a row carries a run-time flag bit");
static_assert(parinit_detail::service_bits_on_strings(), "parinit: service kind bits on a non-string row");

// Index of the row whose name key matches `name`. A name not in the table
// (the marker rows are not parameters) fails to compile.
consteval int param_row(std::string_view name) {
  const int i = parinit_detail::find_row(name);
  if (i < 0 || parinit[i].type == kParamMarker) throw "param_row: unknown parameter name";
  return i;
}

inline constexpr int kParamPublicCount = parinit_detail::first_named("EndPublic");  // number of public rows
inline constexpr int kParamCount = parinit_detail::first_named("End");              // rows before End

// Default of a string parameter: the empty text, except the node file directory.
constexpr const char* param_str_default(int row) {
  return std::string_view(parinit[row].name) == "NodefileDir" ? "." : "";
}
