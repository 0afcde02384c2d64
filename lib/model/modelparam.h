#pragma once
// Parameter values the model store reads, by table row. Rows that the table may
// not hold yet read as their documented default, so the model store keeps working
// while the table grows.
#include <string_view>

#include "runtime/param.h"

consteval int modelparam_row(std::string_view name) {
  for (int i = 0; i < kParamRows; ++i)
    if (std::string_view(parinit[i].name) == name) return i;
  return -1;
}

template <int Row>
inline int modelparam_int(const SolverEnv* env, int fallback) noexcept {
  if constexpr (Row < 0) {
    return fallback;
  } else {
    static_assert(parinit[Row].type == kParamInt, "not an int parameter");
    return env->Param[Row].i;
  }
}
template <int Row>
inline double modelparam_dbl(const SolverEnv* env, double fallback) noexcept {
  if constexpr (Row < 0) {
    return fallback;
  } else {
    static_assert(parinit[Row].type == kParamDbl, "not a double parameter");
    return env->Param[Row].d;
  }
}

inline int mparam_ignore_names(const SolverEnv* e) { return modelparam_int<modelparam_row("IgnoreNames")>(e, 0); }
inline int mparam_update_mode(const SolverEnv* e) { return modelparam_int<modelparam_row("UpdateMode")>(e, 1); }
inline int mparam_seed(const SolverEnv* e) { return modelparam_int<modelparam_row("Seed")>(e, 0); }
inline int mparam_start_number(const SolverEnv* e) { return modelparam_int<modelparam_row("StartNumber")>(e, 0); }
inline int mparam_obj_number(const SolverEnv* e) { return modelparam_int<modelparam_row("ObjNumber")>(e, 0); }
inline int mparam_scenario_number(const SolverEnv* e) { return modelparam_int<modelparam_row("ScenarioNumber")>(e, 0); }
inline int mparam_log_models(const SolverEnv* e) { return modelparam_int<modelparam_row("QUOR_PAR_LOGMODELS")>(e, 0); }
inline int mparam_force_qp(const SolverEnv* e) { return modelparam_int<modelparam_row("QUOR_PAR_FORCEQP")>(e, 0); }
inline int mparam_force_socp(const SolverEnv* e) { return modelparam_int<modelparam_row("QUOR_PAR_FORCESOCP")>(e, 0); }
inline int mparam_qubo(const SolverEnv* e) { return modelparam_int<modelparam_row("QUOR_PAR_QUBO")>(e, 0); }
inline int mparam_solution_target(const SolverEnv* e) { return modelparam_int<modelparam_row("QUOR_PAR_SOLUTIONTARGET")>(e, -1); }
inline double mparam_zero(const SolverEnv* e) { return modelparam_dbl<modelparam_row("QUOR_PAR_ZERO")>(e, 1e-13); }
inline double mparam_inf_bound(const SolverEnv* e) { return modelparam_dbl<modelparam_row("QUOR_PAR_INFBOUND")>(e, 1e30); }
