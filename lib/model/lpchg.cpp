#include "model/lpchg.h"

#include <cctype>
#include <cmath>

#include "quorix_c.h"
#include "runtime/errors.h"

int lpchg_check_nan_array(SolverEnv* env, std::int64_t n, const double* values) {
  if (!values) return 0;
  for (std::int64_t k = 0; k < n; ++k)
    if (std::isnan(values[k])) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Element %lld of a double array is Nan.",
                    static_cast<long long>(k));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  return 0;
}

int lpchg_check_finite_array(SolverEnv* env, std::int64_t n, const double* values) {
  if (!values) return 0;
  for (std::int64_t k = 0; k < n; ++k)
    if (!std::isfinite(values[k])) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0,
                    "Element %lld of a double array is Nan or Inf.", static_cast<long long>(k));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  return 0;
}

int lpchg_check_finite_value(SolverEnv* env, double value) {
  if (std::isfinite(value)) return 0;
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 0, "Double value is Nan or Inf.");
  return QRX_ERROR_INVALID_ARGUMENT;
}

int lpchg_check_vtypes(SolverEnv* env, int n, const char* vtype) {
  if (!vtype) return 0;
  for (int j = 0; j < n; ++j) {
    const int c = std::toupper(static_cast<unsigned char>(vtype[j]));
    if (c != 'B' && c != 'C' && c != 'I' && c != 'N' && c != 'S') {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid variable type '%c'", vtype[j]);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
  }
  return 0;
}
