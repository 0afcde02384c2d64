// Slot accessors, record allocators and precision dispatch of the simplex work area.
#include "simplex/soptwork.h"

#include "quorix_c.h"
#include "runtime/malloc.h"
#include "simplex/lufac.h"

int sopt_count_distinct(int count, const double* values) {
  double seen[8];
  int found = 0;
  for (int k = 0; k < count; ++k) {
    const double v = values[k];
    if (v == 0.0) continue;
    bool known = false;
    for (int t = 0; t < found; ++t)
      if (seen[t] == v) {
        known = true;
        break;
      }
    if (known) continue;
    if (found == 7) return 8;
    seen[found++] = v;
  }
  return found;
}

const int* sopt_basis_header(const SimplexWork* w) {
  if (!w) return nullptr;
  if (w->Factor) return w->Factor->Header;
  if (w->FactorQ) return w->FactorQ->Header;
  return nullptr;
}

int sopt_factor_update_count(const SimplexWork* w) {
  if (!w) return -1;
  if (w->Factor) return w->Factor->UpdatesSinceFactor;
  if (w->FactorQ) return w->FactorQ->UpdatesSinceFactor;
  return -1;
}

int sopt_factor_state(const SimplexWork* w) {
  if (!w) return 0;
  if (w->Factor) return w->Factor->ReleaseState;
  if (w->FactorQ) return w->FactorQ->ReleaseState;
  return 0;
}

int sopt_factor_valid(const SimplexWork* w) {
  if (!w) return -1;
  if (w->Factor) return w->Factor->SlackBasis;
  if (w->FactorQ) return w->FactorQ->SlackBasis;
  return -1;
}

template <class Real>
int sopt_alloc_factor_record(SimplexWork& w) {
  BasisFactor<Real>*& slot = w.factor<Real>();
  lufac_free(w.Env, slot);
  void* rec = malloc_calloc(w.Env, 1, sizeof(BasisFactor<Real>));
  if (!rec) return QRX_ERROR_OUT_OF_MEMORY;
  slot = ::new (rec) BasisFactor<Real>();
  return 0;
}

int sopt_dispatch_factor_alloc(SimplexWork& w) {
  return w.Precision ? lufac_alloc<Quad>(w) : lufac_alloc<double>(w);
}

template int sopt_alloc_factor_record<double>(SimplexWork&);
template int sopt_alloc_factor_record<Quad>(SimplexWork&);
