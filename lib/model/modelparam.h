/*
 * Gives the model store typed access to solver parameters, each helper handing a const environment
 * to the lookup and returning its result. The row is found from a string inside a template
 * argument, so it is fixed at compile time, while the value is asked of the environment on each
 * call.
 */
#pragma once
// Parameter values the model store reads.
#include "runtime/param.h"

inline int mparam_ignore_names(const SolverEnv* e) { return param_int<param_row("IgnoreNames")>(e); }
inline int mparam_update_mode(const SolverEnv* e) { return param_int<param_row("UpdateMode")>(e); }
inline int mparam_inf_unbd_info(const SolverEnv* e) { return param_int<param_row("InfUnbdInfo")>(e); }
inline int mparam_seed(const SolverEnv* e) { return param_int<param_row("Seed")>(e); }
inline int mparam_start_number(const SolverEnv* e) { return param_int<param_row("StartNumber")>(e); }
// Picks the objective that the per-objective reads and writes in multiobj.cpp act on, so it must
// be set before those calls.
inline int mparam_obj_number(const SolverEnv* e) { return param_int<param_row("ObjNumber")>(e); }
inline int mparam_scenario_number(const SolverEnv* e) { return param_int<param_row("ScenarioNumber")>(e); }
inline int mparam_log_models(const SolverEnv* e) { return param_int<param_row("QUOR_PAR_LOGMODELS")>(e); }
inline int mparam_force_qp(const SolverEnv* e) { return param_int<param_row("QUOR_PAR_FORCEQP")>(e); }
inline int mparam_force_socp(const SolverEnv* e) { return param_int<param_row("QUOR_PAR_FORCESOCP")>(e); }
inline int mparam_qubo(const SolverEnv* e) { return param_int<param_row("QUOR_PAR_QUBO")>(e); }
inline int mparam_solution_target(const SolverEnv* e) { return param_int<param_row("QUOR_PAR_SOLUTIONTARGET")>(e); }
inline double mparam_zero(const SolverEnv* e) { return param_dbl<param_row("QUOR_PAR_ZERO")>(e); }
inline double mparam_inf_bound(const SolverEnv* e) { return param_dbl<param_row("QUOR_PAR_INFBOUND")>(e); }
