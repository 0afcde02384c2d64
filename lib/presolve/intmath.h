#pragma once
// Integer arithmetic the integer-coefficient passes share.

// For m != 0: the coefficient x of the extended Euclidean algorithm with a x congruent
// to gcd(a, m) modulo m, reduced into 0 .. |m| - 1 (the inverse of a when gcd is 1; 0
// for a = 0). For m = 0: 0 when a is 0, else 1.
int intmath_mod_inverse(int a, int m);
