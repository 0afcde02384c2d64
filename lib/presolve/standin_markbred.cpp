// No-op stand-in of the dense equality-system search: nothing changed, nothing found.
#include "presolve/markbred.h"

int markbred_dense_equality_system(void*, PresolveWork*, WorkMeter*) {
  return 0;
}
