#pragma once
// The parameter table: every parameter's name, flags, type, range and default.
// Public rows come first, then the marker "EndPublic", then the hidden
// QUOR_PAR_ rows, then "End". The order is the order of every table walk and
// a row's index is the parameter's number. String rows carry no range or
// default here; their default is the empty text, except NodefileDir (".").
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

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
  {"QUOR_PAR_FINGERPRINT", 0, kParamInt, -1, 1, -1},  // fingerprint log line: -1 auto, 0 never, 1 always
  {"QUOR_PAR_ROOTHEURMULT", 0, kParamDbl, 0, kParamInfinity, 1},  // scales the root heuristic effort
  {"QUOR_PAR_TIMESOFTLIMIT", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // soft time limit of a MIP search
  {"QUOR_PAR_VTIMELIMIT", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // limit on the raw work count
  {"QUOR_PAR_VTIMESOFTLIMIT", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // work limit after which a solve can be continued
  {"QUOR_PAR_PRELIMIT", 0, kParamInt, 0, kParamMaxInt, kParamMaxInt},  // presolve pass limit
  {"QUOR_PAR_PWLRC", 0, kParamInt, 0, 1, 1},  // build piecewise-linear reduced costs at the root
  {"QUOR_PAR_DUMP", kParamLocalFiles, kParamInt, 0, 1, 0},  // write the model bundle before optimizing
  {"QUOR_PAR_INFBOUND", 0, kParamDbl, 1e6, kParamInfinity, 1e30},  // bounds at or beyond this magnitude are infinite
  {"QUOR_PAR_PRIMDUALSWITCH", 0, kParamInt, -1, kParamMaxInt, 0},  // initial primal/dual switch count of the simplex
  {"QUOR_PAR_ZERO", 0, kParamDbl, 1e-16, 1e-10, 1e-13},  // coefficients at most this magnitude are dropped
  {"QUOR_PAR_PIVOTTOL", 0, kParamDbl, 0, 1, 1e-7},  // simplex pivot tolerance
  {"QUOR_PAR_ASPIRE", 0, kParamDbl, 0, 1, 1},  // aspiration factor for handing nodes back
  {"QUOR_PAR_BIGTOL", 0, kParamDbl, -1, 1, 1e-5},  // factor accuracy check tolerance
  {"QUOR_PAR_BIGM", 0, kParamDbl, 0, kParamInfinity, 1e6},  // primal phase-one infeasibility weight
  {"QUOR_PAR_SOSBRRAT", 0, kParamDbl, 0, kParamInfinity, 1},  // weight of SOS branching scores
  {"QUOR_PAR_SIMPLEXPWRATIO", 0, kParamInt, 0, 1, 1},  // bound-flipping ratio test
  {"QUOR_PAR_PRIMALPARTIAL", 0, kParamInt, 0, 2, 0},  // primal partial pricing mode; 0 automatic
  {"QUOR_PAR_LU2X2BLOCK", 0, kParamInt, -1, 1, -1},  // 2x2-block phase of the factorization; -1 automatic
  {"QUOR_PAR_SIMPLEXENDFAC", 0, kParamInt, 0, 2, 1},  // refactor at the end of a simplex run
  {"QUOR_PAR_EXACTNORM", 0, kParamInt, -1, 1, 0},  // keep exact dual norms
  {"QUOR_PAR_WARMBASIS", 0, kParamInt, -1, 3, -1},  // warm basis handling; -1 automatic
  {"QUOR_PAR_SPXSTARTUSE", 0, kParamInt, 0, 2, 1},  // use of LP start vectors by the simplex
  {"QUOR_PAR_MIPLIMRATIO", 0, kParamDbl, 0, kParamInfinity, 0.2},  // work share of the restart probe
  {"QUOR_PAR_MIPLIM", 0, kParamDbl, 0, kParamInfinity, 510},  // restart node budget; 1e100 disables restarts
  {"QUOR_PAR_NODEPRE", 0, kParamInt, 0, 1, 1},  // node propagation
  {"QUOR_PAR_ROOTBOUNDPROP", 0, kParamInt, 0, 1, 1},  // root bound propagation
  {"QUOR_PAR_OBJCUT", 0, kParamInt, 0, 1, 0},  // objective cut at the root
  {"QUOR_PAR_MINROOTCUTPASSES", 0, kParamInt, -1, kParamMaxInt, -1},  // root cut passes before the stall rule; -1 automatic
  {"QUOR_PAR_CUTGROWTH", 0, kParamDbl, 0, kParamInfinity, 0},  // cut pool row growth factor; 0 automatic
  {"QUOR_PAR_CUTNZGROWTH", 0, kParamDbl, 0, kParamInfinity, 0},  // cut pool nonzero growth factor; 0 automatic
  {"QUOR_PAR_CUTDENSEFAC", 0, kParamDbl, 0, kParamInfinity, 0},  // cut density factor; 0 automatic
  {"QUOR_PAR_CUTORTHTOL", 0, kParamDbl, 0, 1, 0},  // cut parallelism threshold; 0 automatic
  {"QUOR_PAR_IMPLIEDINT", 0, kParamInt, 0, 1, 1},  // implied-integer detection
  {"QUOR_PAR_NETIMPLIED", 0, kParamInt, 0, 1, 0},  // network step of implied-integer detection
  {"QUOR_PAR_MINBPFORBID", 0, kParamInt, 0, kParamMaxInt, kParamMaxInt},  // branch priority from which presolve keeps a column
  {"QUOR_PAR_RELAXHEUR", 0, kParamInt, 0, 1, 0},  // relaxation heuristic
  {"QUOR_PAR_MOREPREINFO", 0, kParamInt, 0, 1, 0},  // keep the presolve result for later queries
  {"QUOR_PAR_PREPROBE", 0, kParamInt, 0, 3, 1},  // presolve probing level
  {"QUOR_PAR_PREPROBE0", 0, kParamInt, 0, 1, 1},  // presolve probing pass
  {"QUOR_PAR_PREGUBPROBE", 0, kParamInt, -1, 1, -1},  // clique groups in probing; -1 automatic
  {"QUOR_PAR_PRETWOROWS", 0, kParamInt, -1, 2, -1},  // two-row bound pass; -1 automatic
  {"QUOR_PAR_PREMERGEVUBS", 0, kParamInt, -1, 1, -1},  // merge variable upper bounds; -1 automatic
  {"QUOR_PAR_PREBOUND", 0, kParamInt, 0, 2, 1},  // presolve bound propagation
  {"QUOR_PAR_PREDOMINATE", 0, kParamInt, 0, 1, 1},  // dominated-column pass
  {"QUOR_PAR_PRECOEFFICIENT", 0, kParamInt, 0, 1, 1},  // coefficient strengthening passes
  {"QUOR_PAR_PRECLIQUE", 0, kParamInt, 0, 2, 1},  // presolve clique passes
  {"QUOR_PAR_PRECLIQSUB", 0, kParamInt, 0, 1, 0},  // clique subsumption pass
  {"QUOR_PAR_PRECOVERS", 0, kParamInt, 0, 1, 1},  // subsumed-row pass
  {"QUOR_PAR_PRESUBSUME", 0, kParamInt, 0, 1, 0},  // row subsumption pass
  {"QUOR_PAR_PREDUALSLACK", 0, kParamInt, 0, 1, 0},  // equality-row lock fixing
  {"QUOR_PAR_PREPARALLEL", 0, kParamInt, 0, 2, 1},  // parallel rows and columns
  {"QUOR_PAR_OBJGCD", 0, kParamInt, 0, 1, 1},  // objective step from the coefficients' divisor
  {"QUOR_PAR_RELAXPREP", 0, kParamInt, -1, 2, -1},  // presolve of relaxation solves; -1 automatic
  {"QUOR_PAR_PRESINGLECOL", 0, kParamInt, -1, 4, -1},  // singleton-column pass; -1 automatic
  {"QUOR_PAR_PRESPLITROWS", 0, kParamInt, -1, 1, -1},  // split merged parallel rows; -1 LP presolve only
  {"QUOR_PAR_PREPAIRAGG", 0, kParamInt, 0, 3, 3},  // pairwise aggregation
  {"QUOR_PAR_PREPARTOBJ", 0, kParamInt, -1, 1, -1},  // partial objective pass; -1 automatic
  {"QUOR_PAR_PRECANCEL", 0, kParamInt, -1, 4, -1},  // equality cancellation; -1 automatic
  {"QUOR_PAR_PREDUALCONVTOBIN", 0, kParamInt, -1, 1, -1},  // map dual-move candidates onto [0,1]; -1 automatic
  {"QUOR_PAR_PREMAKEEQ", 0, kParamDbl, -1, 1, 0},  // share of inequalities given slacks; negative uses a reference solve
  {"QUOR_PAR_PREINFBND", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // presolve treats bounds beyond this as infinite
  {"QUOR_PAR_PREINFOBJ", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // presolve fixes columns with costs beyond this
  {"QUOR_PAR_QCAGG", 0, kParamInt, 0, 1, 1},  // aggregate a single quadratic constraint into the objective
  {"QUOR_PAR_QPSDADJUST", 0, kParamInt, -1, 1, -1},  // PSD adjustment of quadratic parts; -1 automatic
  {"QUOR_PAR_QPSDCHECK", 0, kParamInt, -1, 1, -1},  // convexity check of the objective; -1 automatic
  {"QUOR_PAR_ROOTREPRE", 0, kParamInt, 0, 1, 0},  // request a restart at the root
  {"QUOR_PAR_SOLREDUCTION", 0, kParamInt, 0, 1, 1},  // solution-based reductions
  {"QUOR_PAR_SIMPLEXALLOCS", 0, kParamInt, 0, kParamMaxInt, 1},  // factor space multiplier
  {"QUOR_PAR_NONDEGENFLIP", 0, kParamInt, -1, 1, 0},  // prefer non-degenerate dual steps; 0 automatic
  {"QUOR_PAR_UNSCALEDVIO", 0, kParamInt, -2, 1, -2},  // continue on unscaled data after violations
  {"QUOR_PAR_SIMPLEXCRASH", 0, kParamInt, -1, 2, -1},  // crash basis: -1 automatic, 1 triangular, 2 penalty
  {"QUOR_PAR_SPXLHEIGHT", 0, kParamInt, 0, 1, 0},  // level structure of the L factor
  {"QUOR_PAR_STMPFIXES", 0, kParamInt, 0, kParamMaxInt, 1000},  // capacity of temporarily fixed simplex variables
  {"QUOR_PAR_WRITEPREMODEL", kParamLocalFiles, kParamInt, 0, 1, 0},  // write the presolved model to a file
  {"QUOR_PAR_INTBASIS", 0, kParamInt, -1, 4, -1},  // integer-basis tracking level
  {"QUOR_PAR_CUTBASIS", 0, kParamInt, -1, 1, -1},  // keep the basis of model rows across cuts; -1 automatic
  {"QUOR_PAR_ADAPTCONSBAS", 0, kParamInt, -1, 1, -1},  // adaptive-row basis handling; -1 automatic
  {"QUOR_PAR_SDISPINTERVAL", 0, kParamDbl, 0, kParamInfinity, 0},  // simplex log interval in iterations; 0 automatic
  {"QUOR_PAR_QRXCUT1", 0, kParamInt, -1, 2, -1},  // probing-and-lifting cuts
  {"QUOR_PAR_SYMMCUT", 0, kParamInt, -1, 2, -1},  // symmetry cuts
  {"QUOR_PAR_WEAKSYMMCUT", 0, kParamInt, -1, 2, -1},  // weak-symmetry cuts
  {"QUOR_PAR_PAIRVARCUT", 0, kParamInt, -1, 2, -1},  // pair-variable cuts
  {"QUOR_PAR_CLOSECUTS", 0, kParamInt, -1, 2, -1},  // separate at a shifted point; -1 automatic
  {"QUOR_PAR_SYMMFIXPASSES", 0, kParamInt, -1, kParamMaxInt, -1},  // symmetry fixing sweeps; -1 automatic
  {"QUOR_PAR_SYMMTRANS", 0, kParamInt, -1, 2, -1},  // symmetry transformation; -1 automatic
  {"QUOR_PAR_ALTSCALE", 0, kParamInt, 0, 1, 0},  // randomised scale factors on working copies
  {"QUOR_PAR_DISJOINT", 0, kParamInt, 0, 1, 1},  // extra bound changes for branching children
  {"QUOR_PAR_PREPOWER", 0, kParamInt, 0, 1, 0},  // cover rule of row strengthening
  {"QUOR_PAR_PREKNAPLIFTLEN", 0, kParamInt, -1, kParamMaxInt, -1},  // longest row for exact knapsack lifting; -1 means 512
  {"QUOR_PAR_PRETRANSRED", 0, kParamInt, 0, 1, 1},  // transitive reduction pass
  {"QUOR_PAR_PREPWLRED", 0, kParamInt, 0, 1, 1},  // piecewise-linear reductions
  {"QUOR_PAR_GREEDYHEUR", 0, kParamInt, 0, kParamMaxInt, 0},  // greedy heuristic frequency; 0 off
  {"QUOR_PAR_PREPREHEUR", 0, kParamInt, -1, 1, -1},  // heuristic before presolve; -1 top level only
  {"QUOR_PAR_FORCEHEUR", 0, kParamInt, -1, 51, 0},  // force one heuristic by number; -1 all
  {"QUOR_PAR_QUICKDIVE", 0, kParamInt, 0, 1, 0},  // quick dive
  {"QUOR_PAR_NOIMPLIED", 0, kParamInt, 0, 1, 0},  // store only violated implications
  {"QUOR_PAR_BARDENSEGS", 0, kParamInt, 0, 1, 0},  // barrier dense-column handling
  {"QUOR_PAR_BARDENSECOUNT", 0, kParamInt, -1, kParamMaxInt, -1},  // dense-column count of the barrier; -1 automatic
  {"QUOR_PAR_BARDENSESEP", 0, kParamInt, -1, 1, -1},  // dense columns by graph separation; -1 automatic
  {"QUOR_PAR_BARDENSETHRESH", 0, kParamInt, -1, kParamMaxInt, -1},  // column length from which barrier columns are dense; -1 automatic
  {"QUOR_PAR_BARFREEPERT", 0, kParamInt, -1, 1, -1},  // free-variable perturbation; -1 only without cones
  {"QUOR_PAR_BARKKT", 0, kParamInt, 0, 2, 0},  // augmented-system factorization of the barrier
  {"QUOR_PAR_BARLOOSE", 0, kParamInt, 0, 1, 1},  // barrier drops redundant upper bounds
  {"QUOR_PAR_BARQUICKSTART", 0, kParamInt, -1, 1, -1},  // single-precision start; -1 automatic
  {"QUOR_PAR_BARSAFE", 0, kParamDbl, 0, kParamInfinity, 0},  // floor of the starting shifts; 0 automatic
  {"QUOR_PAR_BARSTART", 0, kParamInt, 0, 2, 0},  // barrier start: 0 automatic, 1 no dual estimate, 2 estimate
  {"QUOR_PAR_BARUNBD", 0, kParamInt, -1, 1, -1},
  {"QUOR_PAR_SOCPOUTER", 0, kParamInt, 0, 3, 0},  // outer approximation of cones
  {"QUOR_PAR_QCPCLEAN", 0, kParamInt, 0, 1, 1},  // clean quadratic-constraint violations
  {"QUOR_PAR_INFPROP", 0, kParamInt, 0, 1, 0},  // tighten bounds from infeasibility proofs
  {"QUOR_PAR_QPREDUCE", 0, kParamInt, 0, 1, 1},  // quadratic reductions
  {"QUOR_PAR_FORCEQP", 0, kParamInt, 0, 1, 0},  // treat the model as a QP
  {"QUOR_PAR_FORCESOCP", 0, kParamInt, 0, 1, 0},  // treat the model as a QCP
  {"QUOR_PAR_FORCENLP", 0, kParamInt, 0, 1, 0},  // solve continuous models with the nonlinear solver
  {"QUOR_PAR_IOENFORCENUMERICINPUT", 0, kParamInt, 0, 1, 0},  // MPS zeros must be written as numbers
  {"QUOR_PAR_ROOTHELPER", 0, kParamInt, -1, 8, -1},  // root helper threads; -1 automatic
  {"QUOR_PAR_FEASHELPER", 0, kParamInt, -1, 1, -1},  // feasibility helper; -1 automatic
  {"QUOR_PAR_ROOTPROBE", 0, kParamInt, -1, 2, -1},  // probing of fractional nodes; -1 automatic
  {"QUOR_PAR_NODEPROBE", 0, kParamInt, -1, 1, -1},  // node probing; -1 automatic
  {"QUOR_PAR_RCFIX", 0, kParamInt, 0, 1, 1},  // reduced-cost fixing
  {"QUOR_PAR_SBFIX", 0, kParamInt, 0, 1, 1},  // apply strong-branching fixings
  {"QUOR_PAR_MIPBDSTRENGTH", 0, kParamInt, 0, 1, 1},  // bound strengthening from rows
  {"QUOR_PAR_MIPCOESTRENGTH", 0, kParamInt, 0, 1, 1},  // coefficient strengthening in the search
  {"QUOR_PAR_PARPRE", 0, kParamInt, 0, 1, 0},  // parallel presolve helper
  {"QUOR_PAR_IMPLICITEQ", 0, kParamInt, -1, 2, -1},  // implicit equalities; -1 automatic
  {"QUOR_PAR_ONEROWLP", 0, kParamInt, -1, 1, -1},  // one-row strengthening at restarts; -1 automatic
  {"QUOR_PAR_CUTLIFT", 0, kParamInt, -1, 2, -1},  // cut lifting; -1 automatic
  {"QUOR_PAR_CUTSPARSIFY", 0, kParamInt, -1, 1, -1},  // cut sparsification; -1 automatic
  {"QUOR_PAR_PROBECUTS", 0, kParamInt, -1, 2, -1},  // probing cuts; -1 automatic
  {"QUOR_PAR_MIPCLEANUP", 0, kParamInt, -1, 2, -1},
  {"QUOR_PAR_REDUCEX", 0, kParamInt, 0, 3, 0},
  {"QUOR_PAR_RECROSSOVER", 0, kParamInt, 0, 1, 1},  // restart crossover after trouble
  {"QUOR_PAR_FIXEDCHARGE", 0, kParamInt, 0, 1, 0},  // fixed-charge heuristic
  {"QUOR_PAR_DISTRIBUTED", 0, kParamInt, 0, 2, 0},  // distributed MIP role: 1 ramp-up, 2 own node store
  {"QUOR_PAR_DISTRIBUTEDMODE", 0, kParamInt, 0, 1, 0},  // distributed limits: 0 work, 1 time
  {"QUOR_PAR_WORKERLOG", kParamLocalFiles, kParamInt, 0, 1, 0},  // per-worker log files
  {"QUOR_PAR_CROSSOVERLU", 0, kParamInt, -1, 2, -1},  // crossover basis factorization; -1 automatic
  {"QUOR_PAR_CROSSOVERPI", 0, kParamInt, 0, 1, 1},  // dual pre-push of crossover
  {"QUOR_PAR_LUINTERVAL", 0, kParamInt, 0, kParamMaxInt, 0},  // factor update limit; 0 automatic
  {"QUOR_PAR_INFPROOF", 0, kParamInt, -1, 2, -1},  // infeasibility proof level; -1 automatic
  {"QUOR_PAR_PROCGROUPS", 0, kParamInt, 0, kParamMaxInt, 0},
  {"QUOR_PAR_MAXTHREADS", 0, kParamInt, 1, kParamMaxInt, kParamMaxInt},  // cap on the thread count
  {"QUOR_PAR_BINHEUR", 0, kParamInt, 0, 3, 1},  // binary heuristic level
  {"QUOR_PAR_PARTRELAXANDFIXHEUR", 0, kParamInt, 0, 3, 0},  // partial relax-and-fix heuristic level
  {"QUOR_PAR_RINSDIVE", 0, kParamInt, 0, 1, 1},  // RINS dive
  {"QUOR_PAR_SLAMHEUR", 0, kParamInt, -1, 1, -1},  // voting rounding at the root; -1 automatic
  {"QUOR_PAR_INT2BINNODES", 0, kParamInt, -1, kParamMaxInt, -1},  // node limit of the integer-to-binary heuristic; -1 automatic
  {"QUOR_PAR_HAILMARY", 0, kParamInt, 0, 1, 1},  // hail-mary heuristic while there is no incumbent
  {"QUOR_PAR_PRECONNECTED", 0, kParamInt, -1, 1, -1},  // solve small components in presolve; -1 automatic
  {"QUOR_PAR_PREBICONNECTED", 0, kParamInt, 0, 1, 1},  // biconnected components in presolve
  {"QUOR_PAR_PRELIFTGROW", 0, kParamInt, -1, kParamMaxInt, -1},  // lifting while probing; 0 off
  {"QUOR_PAR_PROBEQUAD", 0, kParamInt, -1, 5, -1},  // split quadratic constraints on common binaries; -1 automatic
  {"QUOR_PAR_TARGETMIPGAP", 0, kParamDbl, 0, kParamInfinity, kParamInfinity},  // gap margin for handing nodes back; 1e100 off
  {"QUOR_PAR_AGGMULTLIMIT", 0, kParamDbl, 1, kParamInfinity, 1e14},  // largest aggregation multiplier
  {"QUOR_PAR_RHSSCALE", 0, kParamDbl, 1e-6, kParamInfinity, 1},  // extra right-hand-side scaling
  {"QUOR_PAR_RAMPUPNODES", 0, kParamInt, -1, kParamMaxInt, -1},  // ramp-up nodes of distributed MIP; -1 automatic
  {"QUOR_PAR_PWLMETHOD", 0, kParamInt, -1, 2, -1},  // convexity handling of piecewise-linear objectives; -1 automatic
  {"QUOR_PAR_PERMUTATIONSEED", 0, kParamInt, 0, kParamMaxInt, 0},  // permute a model just read; 0 off
  {"QUOR_PAR_PERMUTEROWS", 0, kParamInt, 0, 1, 1},  // permutation includes the rows
  {"QUOR_PAR_PERMUTECOLS", 0, kParamInt, 0, 1, 1},  // permutation includes the columns
  {"QUOR_PAR_PERTURBITER", 0, kParamInt, -1, kParamMaxInt, -1},  // simplex iteration that perturbs; -1 none
  {"QUOR_PAR_SPXCONCURRENT", 0, kParamInt, 0, 1, 0},  // concurrent primal and dual simplex
  {"QUOR_PAR_CONCURRENTMODE", 0, kParamInt, -1, 1, -1},  // choice among concurrent results; -1 automatic
  {"QUOR_PAR_LOGMODELS", 0, kParamInt, 0, 1, 0},  // log model creation and freeing
  {"QUOR_PAR_UNITCOMMITMENT", 0, kParamInt, 0, 1, 0},  // unit-commitment handling of hints
  {"QUOR_PAR_KEEPLOCALE", 0, kParamInt, 0, 1, 0},  // do not switch to the C locale
  {"QUOR_PAR_CPUAFFINITY", 0, kParamInt, -1, 1, -1},  // pin threads to processors; -1 automatic
  {"QUOR_PAR_PRESS2MIP", 0, kParamInt, 0, 1, 1},  // duplicate subexpression pass
  {"QUOR_PAR_DISAGGMULTIMPL", 0, kParamInt, -1, 1, -1},  // disaggregation at root restarts; -1 automatic
  {"QUOR_PAR_IGNOREHINTS", 0, kParamInt, 0, 1, 0},  // ignore variable hints
  {"QUOR_PAR_PAIRVARS", 0, kParamInt, 0, 1, 1},  // pair-variable detection
  {"QUOR_PAR_PRESYMMPASSES", 0, kParamInt, -3, kParamMaxInt, -1},  // symmetry passes in presolve; -1 automatic
  {"QUOR_PAR_SYMMSPARSE", 0, kParamInt, -1, 2, -1},
  {"QUOR_PAR_PREVUBLIFT", 0, kParamInt, 0, 1, 1},  // lifting of variable upper bounds
  {"QUOR_PAR_IISTOL", 0, kParamDbl, 1e-13, 0.001, 1e-10},  // certificate entries at most this are zero
  {"QUOR_PAR_IISPRESOLVE", 0, kParamInt, 0, 1, 1},  // quick check before the LP IIS
  {"QUOR_PAR_FORCESTART", 0, kParamInt, 0, 1, 0},  // force completion of partial starts
  {"QUOR_PAR_ZEROOBJSTART", 0, kParamInt, 0, 1, 0},  // complete starts without the objective
  {"QUOR_PAR_PREQSUBST", 0, kParamInt, -1, 2, -1},  // quadratic substitution; -1 automatic
  {"QUOR_PAR_INFPROOFPUSH", 0, kParamInt, 0, 1, 1},  // proof push before conflict analysis
  {"QUOR_PAR_ITEST", 0, kParamInt, 0, kParamMaxInt, 0},
  {"QUOR_PAR_TUNEALLPARAMS", 0, kParamInt, 0, 1, 0},  // tune the hidden rows too
  {"QUOR_PAR_TUNEVARIANCEPEN", 0, kParamDbl, 0, 1, 0},  // weight of the deviation in tuning means
  {"QUOR_PAR_CUTOFFPIVOTS", 0, kParamInt, -1, kParamMaxInt, -1},  // iterations past the cutoff before stopping; -1 automatic
  {"QUOR_PAR_DUALDEGENMOVES", 0, kParamInt, -1, kParamMaxInt, -1},  // dual degenerate moves; -1 automatic
  {"QUOR_PAR_PIPUSH", 0, kParamInt, -1, kParamMaxInt, -1},  // dual shifting passes; -1 means 1
  {"QUOR_PAR_BLINDHEUR", 0, kParamInt, -1, 2, -1},  // blind heuristic; -1 automatic
  {"QUOR_PAR_LURKBDHEUR", 0, kParamInt, -1, 1, -1},  // lurking-bound heuristic; -1 automatic
  {"QUOR_PAR_ADAPTCONS", 0, kParamInt, 0, 3, 1},  // adaptive big-M rows level; 0 off
  {"QUOR_PAR_RELSUBMIPCUTS", 0, kParamInt, -1, 2, -1},  // relaxation sub-MIP cuts
  {"QUOR_PAR_STRICTATTRFILE", 0, kParamInt, 0, 1, 0},  // strict attribute file reading
  {"QUOR_PAR_SINGLESCENARIO", 0, kParamDbl, -1, kParamInfinity, -1},  // single-scenario share; negative automatic, 0 off
  {"QUOR_PAR_ROOTQCCUTTHR", 0, kParamDbl, 0, kParamInfinity, 0.01},  // QC violation that keeps the root cut loop going
  {"QUOR_PAR_ROTCONEASBILIN", 0, kParamInt, -1, 2, -1},  // rotated cones as bilinear terms; -1 counts as 0
  {"QUOR_PAR_IMPROVEMETHOD", 0, kParamInt, 0, 1, 0},  // improvement-phase heuristic choice
  {"QUOR_PAR_CARDTWOOPT", 0, kParamInt, -1, 2, -1},  // cardinality 2-opt heuristic; -1 automatic
  {"QUOR_PAR_OBJNABSTOL", 0, kParamDbl, 0, kParamInfinity, 0},  // least allowance of objective stages
  {"QUOR_PAR_FORCEMIP", 0, kParamInt, 0, 1, 0},  // treat the model as a MIP
  {"QUOR_PAR_BUFFERRPC", kParamMasterOnly, kParamInt, -1, 1, -1},  // buffer remote calls; -1 automatic
  {"QUOR_PAR_CSGETRETRYMULT", kParamMasterOnly, kParamDbl, 0, kParamInfinity, 1},  // retry wait multiplier of remote reads
  {"QUOR_PAR_NORELHEURSOLS", 0, kParamInt, 0, kParamMaxInt, kParamMaxInt},  // solutions after which NoRel stops
  {"QUOR_PAR_TRICKLETOL", 0, kParamDbl, 0, 1, 1e-6},  // rounding violation allowed with IntegralityFocus
  {"QUOR_PAR_FLOWPATHPASSES", 0, kParamInt, -1, kParamMaxInt, -1},  // flow path length; -1 means 100
  {"QUOR_PAR_PREDUALREDUNDANT", 0, kParamInt, 0, 1, 1},  // dual redundancy fixing
  {"QUOR_PAR_NOSIGNALS", 0, kParamInt, 0, 1, 0},  // do not install the interrupt handler
  {"QUOR_PAR_OBJNRHSBASE", 0, kParamInt, 0, 1, 0},  // objective stage bound: 0 gap-widened, 1 the stage value
  {"QUOR_PAR_NOSOLCUTOFF", 0, kParamInt, 0, 1, 0},  // no cutoff from solutions
  {"QUOR_PAR_QUBO", 0, kParamInt, 0, 1, 1},  // QUBO heuristic
  {"QUOR_PAR_NLPALG", 0, kParamInt, 0, 2, 1},  // nonlinear method: 1 interior point
  {"QUOR_PAR_NLBARIC", 0, kParamInt, 0, 1, 1},  // inertia correction of the KKT factorization
  {"QUOR_PAR_NLBARLS", 0, kParamInt, 0, 1, 1},  // step-length routine
  {"QUOR_PAR_NLBARITERLIMIT", 0, kParamInt, 0, kParamMaxInt, 1000},  // nonlinear barrier iteration limit
  {"QUOR_PAR_NLBARCONVTOL", 0, kParamDbl, 1e-12, 0.1, 1e-8},  // nonlinear complementarity tolerance
  {"QUOR_PAR_NLBARPFEASTOL", 0, kParamDbl, 1e-12, 0.1, 1e-6},  // nonlinear primal residual tolerance
  {"QUOR_PAR_NLBARDFEASTOL", 0, kParamDbl, 1e-12, 0.1, 1e-6},  // nonlinear dual residual tolerance
  {"QUOR_PAR_SOLUTIONTARGET", 0, kParamInt, -1, 1, -1},  // 0 routes continuous MIP-path models to the nonlinear solver
  {"QUOR_PAR_NLPNOISE", 0, kParamInt, 0, 2, 0},  // nonlinear solver log detail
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
    if (p.type == kParamInt)
      for (double v : {p.min, p.max, p.def})
        if (v != static_cast<double>(static_cast<long long>(v))) return false;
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

constexpr std::uint64_t key_hash(std::string_view name) {
  KeyCursor k{name};
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c = k.next(); c != 0; c = k.next()) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// Sorted key hashes; equal neighbours are compared in full, so a hash
// collision alone never fails the check.
consteval bool keys_unique() {
  constexpr std::size_t n = std::size(parinit);
  std::array<std::pair<std::uint64_t, std::size_t>, n> keys{};
  for (std::size_t i = 0; i < n; ++i) keys[i] = {key_hash(parinit[i].name), i};
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 1; i < n; ++i)
    if (keys[i].first == keys[i - 1].first &&
        same_key(parinit[keys[i].second].name, parinit[keys[i - 1].second].name))
      return false;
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
