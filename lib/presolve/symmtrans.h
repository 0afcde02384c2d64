#pragma once
// Orientation of binary columns for symmetry detection: a column whose mirror image
// (x replaced by 1 - x) matches another column is complemented, and a column that
// matches its own mirror image gets an explicit complement x' with x + x' = 1.
#include <cstdint>

#include "presolve/prepwork.h"

// Column kinds of the orientation.
enum SymmTransKind {
  kSymmTransIneligible = 0,  // not a binary in [0, 1] without flags, or removed
  kSymmTransPositive = 1,
  kSymmTransNegative = 2,
  kSymmTransUndecided = 3,  // cost 0 and as many positive as negative entries
};

// Codes of the orientation.
enum SymmTransCode {
  kSymmTransKeep = -1,
  kSymmTransComplement = -2,
  kSymmTransSplit = -3,
};

// Orients the binary columns: complemented columns get an affine record x = 1 - x';
// split columns a new binary and a row x + x' = 1 (their count in extra_count). Nothing
// on a model with quadratic parts. 0, 10001 or the error of an append or a record.
[[nodiscard]] int symmtrans_orient_binaries(SolverEnv* env, PresolveWork* w);

// The tempered generator step over (a, 256 x rounded): unsigned 32-bit mixing.
std::uint32_t symmtrans_hash_pair(std::int32_t a, double x);
// Hash of a signed column reference (j, or -1 - j for its complement) under the row
// hashes given; sum over the live entries, modulo 2^32.
std::uint32_t symmtrans_column_hash(const PresolveWork* w, const std::int32_t* row_hash, int ref);
// 0 when both references have the same entry count and signed costs within 1e-10; else 1.
int symmtrans_column_equal(const PresolveWork* w, int ref1, int ref2);
