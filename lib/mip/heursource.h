#pragma once
// Source ids of heuristic solutions: every submission carries one; they index the
// dispatcher's per-heuristic meters (meter kMipSearchMeters + 11 + id of a state) and
// statistics (entries 18 + id: calls, 69 + id: calls that found a solution). Ids 0, 2,
// 3 and 36 are not used by heuristics. A solution the improvement installs directly
// carries its id plus kHeurImprovedOffset.
inline constexpr int kHeurRelaxation = 1;       // node relaxations, relaxation vectors
inline constexpr int kHeurMipStart = 4;         // completion of MIP starts
inline constexpr int kHeurBlind = 5;
inline constexpr int kHeurRoundLp = 6;          // round_lp_solution
inline constexpr int kHeurRoundRepair = 7;      // round_and_repair
inline constexpr int kHeurFixLpPoint = 8;       // round_fix_lp_point
inline constexpr int kHeurFixContinuous = 9;    // round_fix_continuous_by_reduced_cost
inline constexpr int kHeurShort = 10;
inline constexpr int kHeurBinary = 11;
inline constexpr int kHeurFixIntegral = 12;     // round_fix_integral_first, round_fix_at_global_bounds
inline constexpr int kHeurLowerBoundFix = 13;
inline constexpr int kHeurFixBranchScores = 14; // round_fix_by_branching_scores
inline constexpr int kHeurLagrange = 15;
inline constexpr int kHeurGreedy = 16;
inline constexpr int kHeurHint = 17;
inline constexpr int kHeurRinsDive = 18;
inline constexpr int kHeurFixDive0 = 19;
inline constexpr int kHeurFixDive1 = 20;
inline constexpr int kHeurFixDive2 = 21;
inline constexpr int kHeurHailMary = 22;
inline constexpr int kHeurRins = 23;
inline constexpr int kHeurRinsRandom = 24;
inline constexpr int kHeurRins2 = 25;
inline constexpr int kHeurPoolAverage = 26;
inline constexpr int kHeurNoRel = 27;
inline constexpr int kHeurPump = 28;
inline constexpr int kHeurZeroObj = 29;
inline constexpr int kHeurObjFix = 30;
inline constexpr int kHeurMinRel = 31;
inline constexpr int kHeurComponents = 32;
inline constexpr int kHeurRepaired = 33;
inline constexpr int kHeurFixedCharge = 34;
inline constexpr int kHeurIntToBin = 35;
inline constexpr int kHeurRelax = 37;
inline constexpr int kHeurFixRootRange = 38;    // round_fix_to_root_range
inline constexpr int kHeurLurkingBound = 39;
inline constexpr int kHeurGuidedRins = 40;
inline constexpr int kHeurScenarios = 41;
inline constexpr int kHeurCardTwoOpt = 42;
inline constexpr int kHeurImprove = 43;
inline constexpr int kHeurRelaxAndFix = 44;
inline constexpr int kHeurInfImprove = 45;
inline constexpr int kHeurSetPartition = 46;
inline constexpr int kHeurQubo = 47;
inline constexpr int kHeurNlp = 48;
inline constexpr int kHeurPartition = 49;
inline constexpr int kHeurDegenMoves = 50;
inline constexpr int kHeurSourceCount = 51;
inline constexpr int kHeurImprovedOffset = 100;
