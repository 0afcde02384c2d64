#include "model/attrhooks.h"

#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

// Stand-ins: each is replaced by its owner's implementation when that part of the
// library is built (the change queue and update, warm starts, MIP starts, multiple
// objectives, scenarios, general constraints). Nothing can be queued before then.

namespace {
int refuse(SolverModel* model, const char* what) {
  errors_printf(model->Env, QRX_ERROR_NOT_SUPPORTED, 1,
                "Changing attribute '%s' is not supported by this build", what);
  return QRX_ERROR_NOT_SUPPORTED;
}
const char* var_int_name(int bit) {
  switch (bit) {
    case 0x8: return "BranchPriority";
    case 0x20: return "Partition";
    case 0x100: return "VarHintPri";
    case 0x400: return "PoolIgnore";
    case 0x800: return "IISLBForce";
    case 0x1000: return "IISUBForce";
    default: return "variable attribute";
  }
}
}  // namespace

int lpchg_queue_modelsense(SolverModel* model, int) {
  return refuse(model, "ModelSense");
}

int lpchg_queue_objcon(SolverModel* model, double) {
  return refuse(model, "ObjCon");
}

int lpchg_queue_modelname(SolverModel* model, const char*) {
  return refuse(model, "ModelName");
}

int lpchg_queue_bounds(SolverModel* model, int, const int*, const double*, const char*) {
  return refuse(model, "LB/UB");
}

int lpchg_queue_obj(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "Obj");
}

int lpchg_queue_rhs(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "RHS");
}

int lpchg_queue_qcrhs(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "QCRHS");
}

int lpchg_queue_vtype(SolverModel* model, int, int, const int*, const char*) {
  return refuse(model, "VType");
}

int lpchg_queue_sense(SolverModel* model, int, int, const int*, const char*) {
  return refuse(model, "Sense");
}

int lpchg_queue_qcsense(SolverModel* model, int, int, const int*, const char*) {
  return refuse(model, "QCSense");
}

int lpchg_queue_lazy(SolverModel* model, int, int, const int*, const int*) {
  return refuse(model, "Lazy");
}

int lpchg_queue_var_int_attr(SolverModel* model, int bit, int, int, const int*, const int*) {
  return refuse(model, var_int_name(bit));
}

int lpchg_queue_var_dbl_attr(SolverModel* model, int, int, int, const int*, const double*) {
  return refuse(model, "VarHintVal");
}

int lpchg_queue_constr_int_attr(SolverModel* model, int, int, int, const int*, const int*) {
  return refuse(model, "IISConstrForce");
}

int lpchg_queue_sos_int_attr(SolverModel* model, int, int, int, const int*, const int*) {
  return refuse(model, "IISSOSForce");
}

int lpchg_queue_qconstr_int_attr(SolverModel* model, int, int, int, const int*, const int*) {
  return refuse(model, "IISQConstrForce");
}

int lpchg_queue_varname(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "VarName");
}

int lpchg_queue_constrname(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "ConstrName");
}

int lpchg_queue_qcname(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "QCName");
}

int lpchg_queue_vtag(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "VTag");
}

int lpchg_queue_ctag(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "CTag");
}

int lpchg_queue_qctag(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "QCTag");
}

int lpchg_queue_start(SolverModel* model, int, int, const int*, const double*, int) {
  return refuse(model, "Start");
}

int lpchg_set_num_start(SolverModel* model, int) {
  return refuse(model, "NumStart");
}

int lpchg_pending_var_count(const SolverModel*) { return -1; }

int lpchg_pending_constr_count(const SolverModel*) { return -1; }

int model_set_warm_basis(SolverModel* model, const int*, const int*) {
  return refuse(model, "VBasis/CBasis");
}

int model_set_warm_vbasis_elems(SolverModel* model, int, int, const int*, const int*) {
  return refuse(model, "VBasis");
}

int model_set_warm_cbasis_elems(SolverModel* model, int, int, const int*, const int*) {
  return refuse(model, "CBasis");
}

int model_set_warm_starts(SolverModel* model, int kind, int, int, const int*, const double*) {
  return refuse(model, kind == 1 ? "PStart" : "DStart");
}

int model_set_warm_dual_norms(SolverModel* model, int, int, const int*, const double*, int forConstraints) {
  return refuse(model, forConstraints ? "CDualNorm" : "VDualNorm");
}

int multiobj_pending_count(const SolverModel*) { return -1; }

int multiobj_set_objn(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ObjN");
}

int multiobj_set_objncon(SolverModel* model, double) {
  return refuse(model, "ObjNCon");
}

int multiobj_set_objnweight(SolverModel* model, double) {
  return refuse(model, "ObjNWeight");
}

int multiobj_set_objnpriority(SolverModel* model, int) {
  return refuse(model, "ObjNPriority");
}

int multiobj_set_objnreltol(SolverModel* model, double) {
  return refuse(model, "ObjNRelTol");
}

int multiobj_set_objnabstol(SolverModel* model, double) {
  return refuse(model, "ObjNAbsTol");
}

int multiobj_set_objnname(SolverModel* model, const char*) {
  return refuse(model, "ObjNName");
}

int multiobj_set_numobj(SolverModel* model, int) {
  return refuse(model, "NumObj");
}

int scenarios_pending_count(const SolverModel*) { return -1; }

int scenarios_set_scennlb(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNLB");
}

int scenarios_set_scennub(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNUB");
}

int scenarios_set_scennobj(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNObj");
}

int scenarios_set_scennrhs(SolverModel* model, int, int, const int*, const double*) {
  return refuse(model, "ScenNRHS");
}

int scenarios_set_scennname(SolverModel* model, const char*) {
  return refuse(model, "ScenNName");
}

int scenarios_set_numscenarios(SolverModel* model, int) {
  return refuse(model, "NumScenarios");
}

int genconstrs_set_names(SolverModel* model, int, int, const int*, char* const*) {
  return refuse(model, "GenConstrName");
}

int genconstrs_set_func_option(SolverModel* model, int option, int, int, const int*, const void*) {
  return refuse(model, option == 0 ? "FuncPieces" : option == 1 ? "FuncPieceError" : option == 2 ? "FuncPieceLength" : "FuncPieceRatio");
}

int genconstrs_set_iis_force(SolverModel* model, int, int, const int*, const int*) {
  return refuse(model, "IISGenConstrForce");
}
