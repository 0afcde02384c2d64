// Stand-in for the simplex's row-wise nonbasic copy until the simplex builds one: no
// work area of this build holds such a copy, so there is nothing to mark stale.
#include "model/simplexsvc.h"

void rowmat_invalidate(NonbasicRowMatrix*, int) {}
