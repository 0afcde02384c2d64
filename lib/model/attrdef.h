#pragma once
// One row of the attribute table, and the typed forms of the row functions.
//
// Row functions are written with their element type and their shape in the C++
// signature: a scalar getter is int(SolverModel*, T* out), an array getter is
// int(SolverModel*, int start, int len, const int* list, T* out), and setters take
// `const T*`. The row builders below turn them into the uniform shapes of
// model.h and record what each function accepts, so that the table can check at
// compile time that every row's type and kind agree with its functions.
#include <cstdint>
#include <type_traits>

#include "model/model.h"

template <class T>
using ScalarGet = int (*)(SolverModel*, T*);
template <class T>
using ArrayGet = int (*)(SolverModel*, int, int, const int*, T*);
template <class T>
using ScalarSet = int (*)(SolverModel*, const T*);
template <class T>
using ArraySet_ = int (*)(SolverModel*, int, int, const int*, const T*);

// Element type -> attribute data type.
template <class T>
inline constexpr int attr_type_of = -1;
template <>
inline constexpr int attr_type_of<char> = kAttrChar;
template <>
inline constexpr int attr_type_of<int> = kAttrInt;
template <>
inline constexpr int attr_type_of<double> = kAttrDbl;
template <>
inline constexpr int attr_type_of<char*> = kAttrStr;

// What a row function accepts: element type and whether it serves scalars or arrays.
struct AttrFnSig {
  int Type = -1;     // AttrType, -1 when the row has no such function
  int Scalar = -1;   // 1 scalar shape, 0 array shape, -1 none
};

struct AttrDef {
  const char* Name;
  std::int32_t Type;       // AttrType
  std::int32_t Kind;       // ObjectKind
  AttrOnDemand OnDemand;
  AttrGetter Getter;
  AttrSetter Setter;
  std::int32_t Settable;
  std::int32_t Result;
  AttrFnSig GetSig;        // what Getter accepts
  AttrFnSig SetSig;        // what Setter accepts
};

// ---- thunks from the typed shapes to the uniform shapes ----
template <class T, ScalarGet<T> F>
int attr_thunk_sget(SolverModel* m, int, int, int, const int*, void* out) {
  return F(m, static_cast<T*>(out));
}
template <class T, ArrayGet<T> F>
int attr_thunk_aget(SolverModel* m, int, int start, int len, const int* list, void* out) {
  return F(m, start, len, list, static_cast<T*>(out));
}
template <class T, ScalarSet<T> F>
int attr_thunk_sset(SolverModel* m, int, int, const int*, const void* in) {
  return F(m, static_cast<const T*>(in));
}
template <class T, ArraySet_<T> F>
int attr_thunk_aset(SolverModel* m, int start, int len, const int* list, const void* in) {
  return F(m, start, len, list, static_cast<const T*>(in));
}

// A row function with its signature record.
struct AttrGetFn {
  AttrGetter Fn = nullptr;
  AttrFnSig Sig;
};
struct AttrSetFn {
  AttrSetter Fn = nullptr;
  AttrFnSig Sig;
};

// Builders: attr_getter<F>() / attr_setter<F>() take T and the shape from F's signature.
template <auto F>
consteval AttrGetFn attr_getter() {
  using FT = decltype(F);
  if constexpr (std::is_same_v<FT, ScalarGet<char>>) return {&attr_thunk_sget<char, F>, {kAttrChar, 1}};
  else if constexpr (std::is_same_v<FT, ScalarGet<int>>) return {&attr_thunk_sget<int, F>, {kAttrInt, 1}};
  else if constexpr (std::is_same_v<FT, ScalarGet<double>>) return {&attr_thunk_sget<double, F>, {kAttrDbl, 1}};
  else if constexpr (std::is_same_v<FT, ScalarGet<char*>>) return {&attr_thunk_sget<char*, F>, {kAttrStr, 1}};
  else if constexpr (std::is_same_v<FT, ArrayGet<char>>) return {&attr_thunk_aget<char, F>, {kAttrChar, 0}};
  else if constexpr (std::is_same_v<FT, ArrayGet<int>>) return {&attr_thunk_aget<int, F>, {kAttrInt, 0}};
  else if constexpr (std::is_same_v<FT, ArrayGet<double>>) return {&attr_thunk_aget<double, F>, {kAttrDbl, 0}};
  else if constexpr (std::is_same_v<FT, ArrayGet<char*>>) return {&attr_thunk_aget<char*, F>, {kAttrStr, 0}};
  else static_assert(sizeof(FT) == 0, "not an attribute getter shape");
}

template <auto F>
consteval AttrSetFn attr_setter() {
  using FT = decltype(F);
  if constexpr (std::is_same_v<FT, ScalarSet<char>>) return {&attr_thunk_sset<char, F>, {kAttrChar, 1}};
  else if constexpr (std::is_same_v<FT, ScalarSet<int>>) return {&attr_thunk_sset<int, F>, {kAttrInt, 1}};
  else if constexpr (std::is_same_v<FT, ScalarSet<double>>) return {&attr_thunk_sset<double, F>, {kAttrDbl, 1}};
  else if constexpr (std::is_same_v<FT, ScalarSet<char*>>) return {&attr_thunk_sset<char*, F>, {kAttrStr, 1}};
  else if constexpr (std::is_same_v<FT, ArraySet_<char>>) return {&attr_thunk_aset<char, F>, {kAttrChar, 0}};
  else if constexpr (std::is_same_v<FT, ArraySet_<int>>) return {&attr_thunk_aset<int, F>, {kAttrInt, 0}};
  else if constexpr (std::is_same_v<FT, ArraySet_<double>>) return {&attr_thunk_aset<double, F>, {kAttrDbl, 0}};
  else if constexpr (std::is_same_v<FT, ArraySet_<char*>>) return {&attr_thunk_aset<char*, F>, {kAttrStr, 0}};
  else static_assert(sizeof(FT) == 0, "not an attribute setter shape");
}

// A row. Settable rows must have a setter; the functions must match type and shape.
consteval AttrDef attr_row(const char* name, int type, int kind, int settable, int result,
                           AttrGetFn get = {}, AttrSetFn set = {}) {
  return AttrDef{name, type, kind, nullptr, get.Fn, set.Fn, settable, result, get.Sig, set.Sig};
}
consteval AttrDef attr_ondemand(const char* name, int type, AttrSetter fn) {
  return AttrDef{name, type, kKindModel, fn, nullptr, nullptr, 0, 1, {}, {}};
}

// The checks every row must pass (used by the table's static_assert and by tests).
constexpr bool attr_row_consistent(const AttrDef& r) {
  if (r.Type < kAttrChar || r.Type > kAttrStr) return false;
  if (r.Kind < kKindModel || r.Kind > kKindGenConstr) return false;
  if (r.Settable != 0 && r.Settable != 1) return false;
  if (r.Result != 0 && r.Result != 1) return false;
  // Presence is read from the signatures: comparing function addresses is not a
  // constant expression under the sanitizers.
  const bool has_getter = r.GetSig.Type >= 0, has_setter = r.SetSig.Type >= 0;
  if (has_setter != (r.Settable == 1)) return false;
  const int scalar = r.Kind == kKindModel ? 1 : 0;
  if (has_getter && (r.GetSig.Type != r.Type || r.GetSig.Scalar != scalar)) return false;
  if (has_setter && (r.SetSig.Type != r.Type || r.SetSig.Scalar != scalar)) return false;
  return true;  // on-demand rows are model rows by construction (attr_ondemand)
}
