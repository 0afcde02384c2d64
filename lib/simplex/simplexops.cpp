// The table of what the simplex needs of the LP layer; zero until environment start.
#include "simplex/simplexops.h"

SimplexLpOps simplex_lp_ops{};
