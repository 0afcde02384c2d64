// Integer arithmetic the integer-coefficient passes share.
#include "presolve/intmath.h"

#include <cstdint>
#include <cstdlib>

int intmath_mod_inverse(int a, int m) {
  if (m == 0) return a == 0 ? 0 : 1;
  const std::int64_t mod = std::llabs(static_cast<std::int64_t>(m));
  std::int64_t r0 = ((a % mod) + mod) % mod, r1 = mod;
  std::int64_t x0 = 1, x1 = 0;  // r0 = x0 a (mod m), r1 = x1 a (mod m)
  if (r0 == 0) return 0;
  while (r1 != 0) {
    const std::int64_t q = r0 / r1;
    std::int64_t t = r0 - q * r1;
    r0 = r1;
    r1 = t;
    t = x0 - q * x1;
    x0 = x1;
    x1 = t;
  }
  return static_cast<int>(((x0 % mod) + mod) % mod);
}
