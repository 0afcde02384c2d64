#pragma once
// The status codes a model carries after a solve (the Status attribute), one table for
// every solver, the limit checks and the result bookkeeping.
inline constexpr int kStatusLoaded = 1;
inline constexpr int kStatusOptimal = 2;
inline constexpr int kStatusInfeasible = 3;
inline constexpr int kStatusInfOrUnbd = 4;
inline constexpr int kStatusUnbounded = 5;
inline constexpr int kStatusCutoff = 6;
inline constexpr int kStatusIterLimit = 7;
inline constexpr int kStatusNodeLimit = 8;
inline constexpr int kStatusTimeLimit = 9;
inline constexpr int kStatusSolutionLimit = 10;
inline constexpr int kStatusInterrupted = 11;
inline constexpr int kStatusNumeric = 12;
inline constexpr int kStatusSuboptimal = 13;
inline constexpr int kStatusInProgress = 14;
inline constexpr int kStatusUserObjLimit = 15;
inline constexpr int kStatusWorkLimit = 16;
