#pragma once
// Seams to subsystems that are not built yet. Each stand-in only weakens presolve: it
// leaves its input as it is and reports no change.

// Knapsack strengthening of a '<' row (MIP search core). Stand-in: the row unchanged, 0.
inline int stronger_strengthen_row(int* /*count*/, int* /*cols*/, double* /*coefs*/, double* /*rhs*/) { return 0; }

// Marks that sub-solves will set on their environment copies. Stand-ins until the
// environment carries them: a working copy silenced with OutputFlag -1 counts as a quiet
// sub-solve; no environment is a root-relaxation or sub-MIP one yet.
struct SolverEnv;
int prep_env_silent(SolverEnv* env);
inline int prep_env_root_relaxation(SolverEnv* /*env*/) { return 0; }
inline int prep_env_submip_level(SolverEnv* /*env*/) { return 0; }
