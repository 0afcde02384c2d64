#pragma once
// The two number types of the simplex: double, and IEEE 754 quadruple precision behind
// the alias Quad (__float128 with libquadmath on x86-64; long double on 64-bit ARM, which
// is the same format). g++ 12 gives __float128 neither std::numeric_limits nor std::abs,
// so the few helpers the kernels need are written once here for both types.
#include <cfloat>
#include <cmath>
#include <type_traits>

#if defined(__x86_64__)
#if __has_include(<quadmath.h>)
#include <quadmath.h>
#else
// clang has the same __float128 and links the same libquadmath, but does not search
// g++'s own include folder where quadmath.h lives: the two routines used here, as
// libquadmath exports them.
extern "C" __float128 sqrtq(__float128) noexcept;
extern "C" int finiteq(__float128) noexcept;
#endif
using Quad = __float128;
#elif defined(__aarch64__)
using Quad = long double;
static_assert(LDBL_MANT_DIG == 113, "long double is not IEEE quadruple precision here");
#else
#error "no 128-bit IEEE floating-point type known for this platform"
#endif

template <class Real>
inline constexpr bool real_is_quad = std::is_same_v<Real, Quad> && !std::is_same_v<Quad, double>;

// |x|.
template <class Real>
inline Real real_abs(Real x) {
  if constexpr (std::is_same_v<Real, double>)
    return std::fabs(x);
  else
    return x < 0 ? -x : x;
}

// Square root.
template <class Real>
inline Real real_sqrt(Real x) {
#if defined(__x86_64__)
  if constexpr (std::is_same_v<Real, Quad>) return sqrtq(x);
#endif
  return std::sqrt(x);
}

// True unless x is infinite or NaN.
template <class Real>
inline bool real_isfinite(Real x) {
#if defined(__x86_64__)
  if constexpr (std::is_same_v<Real, Quad>) return finiteq(x) != 0;
#endif
  return std::isfinite(x);
}

// Machine epsilon, the largest finite value and the smallest normal value of the type.
template <class Real>
inline constexpr Real real_epsilon() {
  if constexpr (std::is_same_v<Real, double>) return DBL_EPSILON;
#if defined(__x86_64__)
  else return 0x1p-112Q;  // FLT128_EPSILON
#else
  else return LDBL_EPSILON;
#endif
}
template <class Real>
inline constexpr Real real_max() {
  if constexpr (std::is_same_v<Real, double>) return DBL_MAX;
#if defined(__x86_64__)
  else return 0x1.ffffffffffffffffffffffffffffp+16383Q;  // FLT128_MAX
#else
  else return LDBL_MAX;
#endif
}
template <class Real>
inline constexpr Real real_min_normal() {
  if constexpr (std::is_same_v<Real, double>) return DBL_MIN;
#if defined(__x86_64__)
  else return 0x1p-16382Q;  // FLT128_MIN
#else
  else return LDBL_MIN;
#endif
}

// Significant decimal digits of the type (15 or 33).
template <class Real>
inline constexpr int real_digits() {
  return std::is_same_v<Real, double> ? DBL_DIG : 33;
}
