// The sub-model solve table (see subsolve.h); empty until the solve layer fills it.
#include "barrier/subsolve.h"

SubsolveOps subsolve_ops{};
