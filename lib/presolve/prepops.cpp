// Presolve's table of the layers above it (see prepops.h); empty until they fill it.
#include "presolve/prepops.h"

PrepOps prep_ops{};
