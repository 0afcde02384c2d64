#pragma once
// Seams to subsystems that are not built yet. Each stand-in only weakens presolve: it
// leaves its input as it is and reports no change.

// Marks that sub-solves set on their environment copies. A working copy silenced with
// OutputFlag -1 counts as a quiet sub-solve; the root-relaxation mark is the
// environment's own word.
struct SolverEnv;
int prep_env_silent(SolverEnv* env);
int prep_env_root_relaxation(SolverEnv* env);
// The environment's sub-MIP level: 0 in a user's solve, 1 in a sub-MIP, 2 deeper.
int prep_env_submip_level(SolverEnv* env);
