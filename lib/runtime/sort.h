#pragma once
// In-place array sorts. Each entry point sorts n keys and moves its companion
// arrays the same way; index sorts reorder an index array by the keys it points
// into and leave the keys alone. Quicksort with a three-way partition, finished
// by a shell sort; not stable, but the order of equal keys is fixed by the
// algorithm, so results are the same on every run. Nothing is allocated and
// nothing can fail; n <= 1 leaves the arrays as they are. NaN keys are not ordered.
#include <cstdint>

// The 128-bit float key of sort_ldbl_desc_int.
#if defined(__x86_64__) || defined(__i386__)
using SortQuad = __float128;
#else
using SortQuad = long double;
#endif

// Int keys.
void sort_int_asc(int n, int* key);
void sort_int_asc_int(int n, int* key, int* a);
void sort_int_desc_int(int n, int* key, int* a);
void sort_int_desc_int_cut8(int n, int* key, int* a);  // shell sort below 8 instead of 100
void sort_int_asc_dbl(int n, int* key, double* a);
void sort_int_asc_int64(int n, int* key, std::int64_t* a);
void sort_int_asc_ptr(int n, int* key, void** a);
void sort_int_asc_int_dbl(int n, int* key, int* a, double* b);
void sort_int_asc_int_int64(int n, int* key, int* a, std::int64_t* b);
void sort_int_asc_ptr_ptr(int n, int* key, void** a, void** b);
void sort_int_desc_int_int(int n, int* key, int* a, int* b);
void sort_int_desc_int_int_cut8(int n, int* key, int* a, int* b);  // shell sort below 8
void sort_int_asc_int_int_int64(int n, int* key, int* a, int* b, std::int64_t* c);
void sort_int_asc_int_int64_int64(int n, int* key, int* a, std::int64_t* b, std::int64_t* c);
void sort_int_asc_int_int_int_ptr(int n, int* key, int* a, int* b, int* c, void** d);
void sort_int_asc_int_char(int n, int* key, int* a, char* b);
void sort_int_asc_uint_int_char_dbl(int n, int* key, unsigned* a, int* b, char* c, double* d);
void sort_int_asc_int_uint_int_char_dbl(int n, int* key, int* a, unsigned* b, int* c, char* d,
                                        double* e);

// Double and 128-bit float keys.
void sort_dbl_desc(int n, double* key);
void sort_dbl_desc_int(int n, double* key, int* a);
void sort_dbl_asc_dbl_int(int n, double* key, double* a, int* b);
void sort_dbl_desc_dbl_int(int n, double* key, double* a, int* b);
void sort_dbl_asc_int(int n, double* key, int* a);
void sort_dbl_desc_int_int(int n, double* key, int* a, int* b);
void sort_dbl_desc_int_char(int n, double* key, int* a, char* b);
void sort_dbl_asc_dbl_int_char(int n, double* key, double* a, int* b, char* c);
void sort_dbl_desc_ptr_uint_char(int n, double* key, void** a, unsigned* b, char* c);
void sort_dbl_asc_ptr(int n, double* key, void** a);
void sort_dbl_desc_int64(int n, double* key, std::int64_t* a);
void sort_ldbl_desc_int(int n, SortQuad* key, int* a);
void sort_dbl_by_abs_int(int n, double* key, int* a);  // descending by |key|

// Index sorts: idx is reordered so that key[idx[p]] is in order; key is not touched.
void sort_index_by_int_asc(int n, const int* key, int* idx);
void sort_index_by_int_desc(int n, const int* key, int* idx);
void sort_index_by_int64_asc(int n, const std::uint64_t* key, int* idx);
void sort_index_by_dbl_asc(int n, const double* key, int* idx);
void sort_index_by_dbl_desc(int n, const double* key, int* idx);
void sort_index_by_dbl_asc_int64(int n, const double* key, int* idx, std::int64_t* a);

// Pair keys: (hi, lo) ordered as the unsigned 64-bit number (hi mod 2^32) * 2^32 + lo,
// lo sign-extended (a pair with lo < 0 sorts as (hi - 1, 2^32 + lo)); a char lo or
// char hi is taken as an unsigned byte.
void sort_intpair_asc(int n, unsigned* hi, int* lo);
void sort_intpair_asc_dbl(int n, int* hi, int* lo, double* a);
void sort_int_char_pair_asc(int n, unsigned* hi, char* lo);
void sort_intpair_asc_int(int n, unsigned* hi, int* lo, int* a);
void sort_intpair_desc_int(int n, unsigned* hi, int* lo, int* a);
void sort_intpair_asc_char_dbl(int n, unsigned* hi, int* lo, char* a, double* b);
void sort_index_by_intpair_asc(int n, const int* hi, const int* lo, int* idx);
void sort_index_by_charint_asc(int n, const char* hi, const int* lo, int* idx);
void sort_index_by_intpair_desc_int64(int n, const int* hi, const int* lo, std::int64_t* idx);

// data[i] = old data[perm[i]] in place. perm must be a permutation of 0..n-1; it is
// used as scratch marks and is the same on return.
void sort_apply_perm_int(int n, int* data, int* perm);
void sort_apply_perm_8byte(int n, void* data, int* perm);
void sort_apply_perm_char(int n, char* data, int* perm);
