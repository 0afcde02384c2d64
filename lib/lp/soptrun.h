#pragma once
// The simplex run on a model: builds or reuses the work area, installs a start, calls
// the dual or primal driver again and again while the internal status asks for a
// remedy (switch of side, 128-bit arithmetic, restart from the logical basis, release
// of temporary fixings), then records the outcome in
// the model's status and solve statistics.
struct SolverModel;
struct WorkTimer;

// Slots of SolveStats' generic words that the LP road uses.
inline constexpr int kStatsRunTime = 0;          // Dbl: elapsed seconds of the last run
inline constexpr int kStatsPresolvedStatus = 0;  // Int: status of the presolved model (2: optimal)
inline constexpr int kStatsHeaderMark = 1;       // Int: the run printed its table header
inline constexpr int kStatsCarriedIters = 1;     // Dbl: iterations of the presolved model that the
                                                 // clean-up run after uncrush continues from (-1 none)

// side 0 primal, 1 dual, -1 by Method. The status arrays (0 basic) come together or
// not at all; start values may be null. Returns 0 (outcome in the model's status and
// statistics), 100001 (singular warm basis: discard the work area and solve again),
// or an error code.
int sopt_simplex_run(SolverModel* model, int side, const int* colStatus, const int* rowStatus,
                     const double* colValues, const double* rowSlacks, const double* colDuals,
                     const double* rowDuals, WorkTimer* timer);
