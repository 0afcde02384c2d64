// No-op stand-ins of the symmtrans passes: nothing changed, nothing found.
#include "presolve/symmtrans.h"

int symmtrans_transform(SolverEnv*, PresolveWork*) {
  return 0;
}
