// The table of what the LP layer needs of the solve layer; zero until environment start.
#include "lp/lpops.h"

LpSolveOps lp_solve_ops{};
