#pragma once
// The result attributes of an LP solve as the attribute table reads them: each row's
// getter checks that the model holds what the attribute needs (10005 otherwise) and
// reads it through the result exports, the basis services or the sensitivity ranges.
// Array getters: element k is object list[k], or start + k; a negative count asks for
// every object of the kind.
struct SolverModel;

int lpattr_x(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_slack(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_rc(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_pi(SolverModel* model, int start, int count, const int* list, double* out);
// QCPi of a barrier result that holds the quadratic constraints' duals, else 10005.
int lpattr_qcpi(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_vbasis(SolverModel* model, int start, int count, const int* list, int* out);
int lpattr_cbasis(SolverModel* model, int start, int count, const int* list, int* out);
int lpattr_hasdualnorm(SolverModel* model, int* out);
// The objective, in the caller's terms, of the primal point where the model's simplex
// run stopped: sum of Obj x X plus ObjCon. 0; 10005 without a work area, or when the
// run's status is not the model's; 10001.
int lpattr_endpoint_objval(SolverModel* model, double* out);
int lpattr_vdualnorm(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_cdualnorm(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_kappa(SolverModel* model, double* out);
int lpattr_kappa_exact(SolverModel* model, double* out);
int lpattr_n2kappa(SolverModel* model, double* out);
int lpattr_farkasproof(SolverModel* model, double* out);
int lpattr_farkasdual(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_unbdray(SolverModel* model, int start, int count, const int* list, double* out);
int lpattr_solcount(SolverModel* model, int* out);
// Sensitivity: which = 0 SAObjLow, 1 SAObjUp, 2 SALBLow, 3 SALBUp, 4 SAUBLow, 5 SAUBUp,
// 6 SARHSLow, 7 SARHSUp.
template <int Which>
int lpattr_sa(SolverModel* model, int start, int count, const int* list, double* out);
