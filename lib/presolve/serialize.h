#pragma once
// The transfer record of a PresolveState: one contiguous little-endian block (the
// record's size and 23 words, the maps, then the reduction stack newest first) in which
// a kept presolve state crosses between processes and is deep-copied locally. Its size
// is known before packing, so a record is written at once into one buffer; the
// receiving side takes every reduction from one pool sized to the record.
//
// Unpack trusts nothing: every count and length is checked against the bytes given and
// those left, and a record that does not fit fails with 10003 before anything is read
// past the buffer. Type-1 and type-2 reductions cross without their dual fields and
// come back compact, so dual and basis postsolve refuse the copy; the rebuilt state is
// marked primal-only (no row map nor row duals cross), so dual postsolve, basis
// postsolve and the dual start crush refuse it too. A compact type-2 reduction spreads
// "cannot be expressed" through the crush map where a full one did not: without a
// carried crush map a rebuilt state may drop a start the original would have mapped
// (a start lost, never a wrong one).
#include <cstdint>

struct SolverEnv;
struct PresolveState;

// Byte size of st's transfer record.
std::int64_t serialize_presolve_size(const PresolveState* st);
// Writes st's transfer record into buffer (at least serialize_presolve_size(st) bytes).
// 0, or 10003 when the state holds a reduction the record cannot carry (a negative
// count); nothing beyond the computed size is ever written.
[[nodiscard]] int serialize_presolve_pack(const PresolveState* st, void* buffer);
// A new state rebuilt from the record in buffer[0 .. bytes): 0 and *out set, 10001
// (memory), 10003 (a malformed record: sizes, counts or types that do not fit), or the
// error of rebuilding the flattened records. On failure *out is NULL and nothing leaks.
// The caller frees the state with preputil_free_presolve_state.
[[nodiscard]] int serialize_presolve_unpack(SolverEnv* env, const void* buffer, std::int64_t bytes,
                                            PresolveState** out);
