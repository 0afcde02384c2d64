// The model copy core. The bulk data (matrix, bounds, objective, names) goes to the new
// model in one load; the parts without a bulk form are added through the building calls,
// one update step per kind. Phases, in order:
//  - the source is brought into the user's signs in place: unscaled (factors kept),
//    '>' rows and a maximisation objective turned back, and restored right after the load;
//  - the load, then the source's exact stored bounds (the load would round integer bounds
//    and widen huge ones);
//  - discrete parts (or their relaxation), side arrays, quadratic constraints, tags,
//    bilinear constraints, cones, general constraints, objectives, scenarios.
// Any failure frees the new model and records the error on the source's environment.
#include "model/transform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/lpchgquad.h"
#include "model/marray.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "model/classify.h"
#include "quorix_c.h"
#include "model/client_model.h"
#include "model/recordmodel.h"
#include "runtime/arrayset.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "model/pwapi.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
// Relaxing a semi-continuous or semi-integer variable puts 0 into its range: a lower
// bound above this goes to 0, an upper bound below its negative goes to 0.
constexpr double kSemiZeroTol = 1e-10;
// Multi-objective values queued before an update step runs.
constexpr long kObjValuesPerUpdate = 1000000;

// Records rc on env as its last error, keeping a message already written.
void record_error(SolverEnv* env, int rc) {
  if (rc == 0) return;
  char text[512];
  errors_default_text(rc, text, sizeof text);
  errors_printf(env, rc, 0, "%s", text);
}

// The failure of a call on the new model, moved to the source's environment: the new
// model goes away with its environment and the message with it.
void move_error(SolverEnv* from, SolverEnv* to, int rc) {
  char text[512];
  errors_copy(from, text, sizeof text);
  if (text[0] != '\0')
    errors_restore(to, rc, text);
  else
    record_error(to, rc);
}

// How the source's data was scaled before the copy unscaled it.
enum class Rescale { None, Factors, NegationOnly };

// Unscales the source (factors kept) so that its data reads in the user's units.
Rescale unscale_source(SolverModel* model) {
  ModelData* d = model->Data;
  if (model->Scaled) return Rescale::None;  // the scaled data lives in its own copy
  if (d->ColScale) {
    model_unscale(model, 1);
    return Rescale::Factors;
  }
  if (d->IsScaled == 1 || d->NegatedCols == 1) {
    model_unscale(model, 1);
    return Rescale::NegationOnly;
  }
  return Rescale::None;
}

// Turns the signs of '>' rows and, with objective, of a maximisation objective; the
// same call undoes it.
void flip_signs(ModelData* d, bool objective) {
  const int n = d->NumVars, m = d->NumConstrs;
  if (d->GreaterRows == 1) {
    for (int j = 0; j < n; ++j)
      for (std::int64_t q = d->ColStart[j]; q < d->ColStart[j] + d->ColLen[j]; ++q)
        if (d->Sense[d->RowIndex[q]] == '>') d->ColValue[q] = -d->ColValue[q];
    for (int i = 0; i < m; ++i)
      if (d->Sense[i] == '>') d->Rhs[i] = -d->Rhs[i];
  }
  if (objective && d->ObjSense == -1) {
    for (int j = 0; j < n; ++j) d->Obj[j] = -d->Obj[j];
    for (int k = 0; k < d->NumQNZs; ++k) d->QVal[k] = -d->QVal[k];
  }
}

// One per-element array of the source, sized for the new model's capacity of its kind.
template <class T>
int copy_side_array(SolverEnv* env, T*& dst, const T* src, int count, int cap, T fill) {
  if (!src) return 0;
  const int size = std::max(count, cap);
  if (!marray_make(env, dst, size, fill)) return kOOM;
  if (count > 0) std::memcpy(dst, src, sizeof(T) * static_cast<std::size_t>(count));
  return 0;
}

int copy_side_arrays(SolverModel* src, SolverModel* dst) {
  SolverEnv* env = dst->Env;
  const ModelData* s = src->Data;
  const ModelData* d = dst->Data;
  const int n = s->NumVars, vcap = d->ColCap;
  if (src->Starts && src->NumStart > 0) {
    if (!marray_make(env, dst->Starts, src->NumStart, static_cast<double*>(nullptr))) return kOOM;
    dst->NumStart = src->NumStart;
    for (int k = 0; k < src->NumStart; ++k) {
      if (!marray_make(env, dst->Starts[k], std::max(n, vcap), kNotAvailable)) return kOOM;
      if (src->Starts[k] && n > 0)
        std::memcpy(dst->Starts[k], src->Starts[k], sizeof(double) * static_cast<std::size_t>(n));
    }
  } else {
    dst->NumStart = src->NumStart;
  }
  int rc = 0;
  const auto ints = [&](int* SolverModel::*field, int count, int cap, int fill) {
    if (rc == 0) rc = copy_side_array(env, dst->*field, src->*field, count, cap, fill);
  };
  ints(&SolverModel::BranchPriority, n, vcap, 0);
  if (rc == 0) rc = copy_side_array(env, dst->VarHintVal, src->VarHintVal, n, vcap, kNotAvailable);
  ints(&SolverModel::VarHintPri, n, vcap, 0);
  ints(&SolverModel::Partition, n, vcap, -1);
  ints(&SolverModel::PoolIgnore, n, vcap, 0);
  ints(&SolverModel::IISLBForce, n, vcap, -1);
  ints(&SolverModel::IISUBForce, n, vcap, -1);
  ints(&SolverModel::IISConstrForce, s->NumConstrs, d->RowCap, -1);
  ints(&SolverModel::IISSOSForce, s->NumSOS, d->SOSCap, -1);
  ints(&SolverModel::IISQConstrForce, s->NumQConstrs, d->QCCap, -1);
  ints(&SolverModel::IISGenConstrForce, s->NumGenConstrs, d->GenConstrCap, -1);
  return rc;
}

// Tags that are set and not empty, one list call per kind.
int copy_tags(SolverModel* nm, const char* attr, char* const* tags, int count) {
  if (!tags || count <= 0) return 0;
  EnvVector<int> ind{EnvAllocator<int>(nm->Env)};
  EnvVector<char*> val{EnvAllocator<char*>(nm->Env)};
  for (int k = 0; k < count; ++k)
    if (tags[k] && tags[k][0] != '\0') {
      ind.push_back(k);
      val.push_back(tags[k]);
    }
  if (ind.empty()) return 0;
  return QRXsetstrattrlist(nm, attr, static_cast<int>(ind.size()), ind.data(), val.data());
}

// Row `row` of a set as a dense vector of `width` entries (the set's default elsewhere).
int dense_row(SolverEnv* env, ArraySet* set, int row, int width, EnvBuffer<double>& out) {
  if (!out.alloc_zeroed(env, static_cast<std::size_t>(std::max(width, 1)))) return kOOM;
  std::fill(out.data(), out.data() + width, arrayset_default(set));
  return arrayset_scatter_row(env, set, row, out.data());
}

int copy_objectives(SolverModel* src, SolverModel* nm) {
  ModelData* s = src->Data;
  SolverEnv* env = nm->Env;
  const int n = s->NumVars;
  if (int rc = QRXsetintattr(nm, "NumObj", s->NumObj); rc != 0) return rc;
  long queued = 0;
  for (int o = 0; o < s->NumObj; ++o) {
    if (int rc = param_set_int_core(env, "ObjNumber", o, 1); rc != 0) return rc;
    if (s->ObjN && n > 0) {
      EnvBuffer<double> row;
      if (int rc = dense_row(src->Env, s->ObjN, o, n, row); rc != 0) return rc;
      if (int rc = QRXsetdblattrarray(nm, "ObjN", 0, n, row.data()); rc != 0) return rc;
    }
    int rc = 0;
    if (s->ObjNCon) rc = QRXsetdblattr(nm, "ObjNCon", s->ObjNCon[o]);
    if (rc == 0 && s->ObjNName && s->ObjNName[o]) rc = QRXsetstrattr(nm, "ObjNName", s->ObjNName[o]);
    if (rc == 0 && s->ObjNPriority) rc = QRXsetintattr(nm, "ObjNPriority", s->ObjNPriority[o]);
    if (rc == 0 && s->ObjNWeight) rc = QRXsetdblattr(nm, "ObjNWeight", s->ObjNWeight[o]);
    if (rc == 0 && s->ObjNAbsTol) rc = QRXsetdblattr(nm, "ObjNAbsTol", s->ObjNAbsTol[o]);
    if (rc == 0 && s->ObjNRelTol) rc = QRXsetdblattr(nm, "ObjNRelTol", s->ObjNRelTol[o]);
    if (rc != 0) return rc;
    queued += n;
    if (queued > kObjValuesPerUpdate) {
      if (int r = QRXupdatemodel(nm); r != 0) return r;
      queued = 0;
    }
  }
  if (int rc = param_set_int_core(env, "ObjNumber", 0, 1); rc != 0) return rc;
  return QRXupdatemodel(nm);
}

int copy_scenarios(SolverModel* src, SolverModel* nm) {
  ModelData* s = src->Data;
  SolverEnv* env = nm->Env;
  const int n = s->NumVars, m = s->NumConstrs;
  if (int rc = QRXsetintattr(nm, "NumScenarios", s->NumScenarios); rc != 0) return rc;
  struct Vec {
    ArraySet* set;
    const char* attr;
    int width;
  };
  const Vec vecs[] = {{s->ScenLB, "ScenNLB", n}, {s->ScenUB, "ScenNUB", n},
                      {s->ScenObj, "ScenNObj", n}, {s->ScenRHS, "ScenNRHS", m}};
  for (int k = 0; k < s->NumScenarios; ++k) {
    if (int rc = param_set_int_core(env, "ScenarioNumber", k, 1); rc != 0) return rc;
    for (const Vec& v : vecs) {
      if (!v.set || v.width <= 0) continue;
      EnvBuffer<double> row;
      if (int rc = dense_row(src->Env, v.set, k, v.width, row); rc != 0) return rc;
      if (int rc = QRXsetdblattrarray(nm, v.attr, 0, v.width, row.data()); rc != 0) return rc;
    }
    if (s->ScenName && s->ScenName[k])
      if (int rc = QRXsetstrattr(nm, "ScenNName", s->ScenName[k]); rc != 0) return rc;
  }
  if (int rc = param_set_int_core(env, "ScenarioNumber", 0, 1); rc != 0) return rc;
  return QRXupdatemodel(nm);
}

// Everything after the load, on the new model; its error is the new model's.
int copy_parts(SolverModel* src, SolverModel* nm, const CopySwitches& sw, bool is_mip) {
  ModelData* s = src->Data;
  ModelData* d = nm->Data;
  const int n = s->NumVars;

  if (sw.Relax) {
    if (is_mip) {
      for (int j = 0; j < n; ++j) {
        if (d->VType[j] == 'N' || d->VType[j] == 'S') {
          if (d->Lb[j] > -kSemiZeroTol) d->Lb[j] = 0.0;
          if (d->Ub[j] < kSemiZeroTol) d->Ub[j] = 0.0;
        }
        d->VType[j] = 'C';
      }
      d->NumIntVars = 0;
      d->NumBinVars = 0;
    }
  } else {
    if (s->NumSOS > 0) {
      const int members = s->SOSStart[s->NumSOS] - s->SOSStart[0];
      if (int rc = QRXaddsos(nm, s->NumSOS, members, s->SOSType, s->SOSStart, s->SOSMember, s->SOSWeight);
          rc != 0)
        return rc;
      if (int rc = QRXupdatemodel(nm); rc != 0) return rc;
    }
    if (src->Lazy && s->NumConstrs > 0) {
      if (int rc = QRXsetintattrarray(nm, "Lazy", 0, s->NumConstrs, src->Lazy); rc != 0) return rc;
      if (int rc = QRXupdatemodel(nm); rc != 0) return rc;
    }
  }

  if (sw.SideArrays)
    if (int rc = copy_side_arrays(src, nm); rc != 0) return rc;

  for (int k = 0; k < s->NumQConstrs; ++k) {
    const int lb = s->QCLinStart[k], qb = s->QCQuadStart[k];
    const int rc = QRXaddqconstr(nm, s->QCLinStart[k + 1] - lb, s->QCLinInd + lb, s->QCLinVal + lb,
                                 s->QCQuadStart[k + 1] - qb, s->QCQuadRow + qb, s->QCQuadCol + qb,
                                 s->QCQuadVal + qb, s->QCSense[k], s->QCRhs[k],
                                 s->QCNames ? s->QCNames[k] : nullptr);
    if (rc != 0) return rc;
  }
  if (s->NumQConstrs > 0)
    if (int rc = QRXupdatemodel(nm); rc != 0) return rc;

  {
    int rc = copy_tags(nm, "VTag", s->VTags, s->NumVars);
    if (rc == 0) rc = copy_tags(nm, "CTag", s->CTags, s->NumConstrs);
    if (rc == 0) rc = copy_tags(nm, "QCTag", s->QCTags, s->NumQConstrs);
    if (rc == 0 && lpchg_has_pending_changes(nm)) rc = QRXupdatemodel(nm);
    if (rc != 0) return rc;
  }

  for (int k = 0; k < s->NumBilinear; ++k) {
    const int b = s->BLStart[k], len = s->BLStart[k + 1] - b;
    int v1 = s->BLVar1[k], v2 = s->BLVar2[k];
    double coef = s->BLCoef[k];
    const char* name = s->BLNames ? s->BLNames[k] : nullptr;
    const int rc = sw.BilinearAsQuadratic
                       ? QRXaddqconstr(nm, len, s->BLInd + b, s->BLVal + b, 1, &v1, &v2, &coef,
                                       s->BLSense[k], s->BLRhs[k], name)
                       : lpchg_add_qconstr_core(nm->Env, nm, len, s->BLInd + b, s->BLVal + b, v1, v2,
                                                s->BLSense[k], coef, s->BLRhs[k], name, 0);
    if (rc != 0) return rc;
  }
  if (s->NumBilinear > 0)
    if (int rc = QRXupdatemodel(nm); rc != 0) return rc;

  for (int k = 0; k < s->NumCones; ++k) {
    const int b = s->ConeStart[k];
    if (int rc = QRXaddcone(nm, s->ConeStart[k + 1] - b, s->ConeMember + b); rc != 0) return rc;
  }
  if (s->NumCones > 0)
    if (int rc = QRXupdatemodel(nm); rc != 0) return rc;

  if (!sw.Relax && s->NumGenConstrs > 0) {
    if (int rc = genconstrs_add_records(nm, s->NumGenConstrs, s->GenConstrs); rc != 0) return rc;
    if (int rc = QRXupdatemodel(nm); rc != 0) return rc;
  }

  if (!sw.NoObjective) {
    if (s->NumPWLObjVars > 0 && s->PWLCount) {
      for (int j = 0; j < n; ++j) {
        const int np = s->PWLCount[j];
        if (np <= 0) continue;
        const int b = s->PWLStart[j];
        if (int rc = QRXsetpwlobj(nm, j, np, s->PWLX + b, s->PWLY + b); rc != 0) return rc;
      }
      if (int rc = QRXupdatemodel(nm); rc != 0) return rc;
    }
    if (s->NumObj >= 1)
      if (int rc = copy_objectives(src, nm); rc != 0) return rc;
  }

  // The extended form of a multi-scenario model carries no indicator range in this
  // store; the scenarios themselves are all there is to take over.
  if (!sw.Relax && s->NumScenarios >= 1)
    if (int rc = copy_scenarios(src, nm); rc != 0) return rc;
  return 0;
}

// The load of the bulk data from the source in the user's signs; *out NULL on failure.
int load_copy(SolverModel* model, SolverEnv* env, SolverModel** out, const CopySwitches& sw,
              bool is_mip) {
  ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;

  // "<name>_copy"; an unnamed model formats an empty name.
  const char* base = d->ModelName ? d->ModelName : "";
  const std::size_t len = std::strlen(base) + 6;
  EnvBuffer<char> name;
  if (!name.alloc_zeroed(env, len)) return kOOM;
  std::snprintf(name.data(), len, "%s_copy", base);

  const bool objective = !sw.NoObjective;
  const int sense = objective ? d->ObjSense : 1;
  const double objcon = objective ? d->ObjSense * (d->ObjCon - d->PWLObjShift) : 0.0;

  flip_signs(d, objective);
  const int rc = model_load_quiet(
      env, out, 1, 1, name.data(), n, m, sense, objcon, objective ? d->Obj : nullptr, d->Sense, d->Rhs,
      d->ColStart, d->ColLen, d->RowIndex, d->ColValue, d->Lb, d->Ub, is_mip ? d->VType : nullptr,
      objective ? d->NumQNZs : 0, d->QRow, d->QCol, d->QVal, d->VarNames, d->ConstrNames, 1);
  flip_signs(d, objective);
  if (rc != 0) return rc;

  // The source's stored bounds as they are: the load rounds the bounds of integer
  // columns and widens huge ones, which bounds set later through attributes escaped.
  ModelData* c = (*out)->Data;
  const double inf = mparam_inf_bound((*out)->Env);
  for (int j = 0; j < n; ++j) {
    c->Lb[j] = d->Lb[j];
    c->Ub[j] = d->Ub[j];
    c->InfFlags[j] =
        static_cast<unsigned char>((c->Lb[j] <= -inf ? kInfLower : 0) | (c->Ub[j] >= inf ? kInfUpper : 0));
  }
  return 0;
}

}  // namespace

int transform_copy_core(SolverModel* model, SolverEnv* env, SolverModel** out, const CopySwitches& sw) {
  *out = nullptr;
  SolverEnv* src_env = model->Env;
  if (model->RemoteId > 0) {
    const int rc = client_fetch_model_copy(model, env, out, kCopyModel);
    if (rc != 0) {
      model_free(out);
      record_error(src_env, rc);
    }
    return rc;
  }
  ModelData* d = model->Data;
  if (d->NumPWLObjVars > 0 && !d->PWLCount) {
    if (int rc = pwapi_rebuild_user_pwl(model); rc != 0) {
      record_error(src_env, rc);
      return rc;
    }
  }
  const bool had_rows = d->RowStart != nullptr;
  const bool is_mip = misc_model_is_mip(model) != 0;

  const Rescale rescale = unscale_source(model);
  int rc = load_copy(model, env, out, sw, is_mip);
  // A failed load leaves the source unscaled with its factors kept: still a valid state.
  if (rc == 0 && rescale != Rescale::None)
    rc = utility_scale_model(model, rescale == Rescale::Factors ? 1 : 0);
  if (rc == 0 && had_rows && !d->RowStart) rc = misc_build_row_matrix(model);
  if (rc != 0) {
    model_free(out);
    record_error(src_env, rc);
    return rc;
  }

  rc = copy_parts(model, *out, sw, is_mip);
  if (rc != 0) {
    move_error((*out)->Env, src_env, rc);
    model_free(out);
    return rc;
  }
  return 0;
}

int transform_copy_model(SolverModel* model, SolverEnv* env, SolverModel** out) {
  return transform_copy_core(model, env, out, CopySwitches{});
}

int transform_copy_bilinear_as_quadratic(SolverModel* model, SolverEnv* env, SolverModel** out) {
  CopySwitches sw{};
  sw.BilinearAsQuadratic = 1;
  return transform_copy_core(model, env, out, sw);
}

int transform_copy_with_extras(SolverModel* model, SolverEnv* env, SolverModel** out) {
  CopySwitches sw{};
  sw.SideArrays = 1;
  return transform_copy_core(model, env, out, sw);
}

int transform_relaxed_copy(SolverModel* model, SolverModel** out) {
  CopySwitches sw{};
  sw.Relax = 1;
  return transform_copy_core(model, model->Env, out, sw);
}

int transform_feasibility_copy(SolverModel* model, SolverModel** out) {
  CopySwitches sw{};
  sw.NoObjective = 1;
  return transform_copy_core(model, model->Env, out, sw);
}

int transform_copy_variant(SolverModel* model, SolverEnv* env, SolverModel** out, int kind) {
  *out = nullptr;
  if (kind != kCopyModel && kind != kCopyPresolved && kind != kCopyRelaxation) return 0;
  if (model->RemoteId > 0) {
    const int rc = client_fetch_model_copy(model, env, out, kind);
    if (rc != 0) {
      model_free(out);
      record_error(model->Env, rc);
    }
    return rc;
  }
  if (kind == kCopyModel) return transform_copy_model(model, env, out);
  // The MIP search keeps no relaxation model in this build, so that link is always missing.
  if (kind == kCopyRelaxation || !model->Presolved) {
    errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "%s",
                  kind == kCopyPresolved ? "No presolved model available"
                                         : "No relaxation model of a MIP search available");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  return transform_copy_model(model->Presolved, env, out);
}

extern "C" QRX_EXPORT QRXmodel* QRXcopymodel(QRXmodel* model) {
  if (QRXcheckmodel(model) != 0) return nullptr;
  SolverEnv* env = model->Env;
  SolverModel* copy = nullptr;
  const int rc = api_call(env, [&]() -> int {
    CLocaleScope locale;
    if (int r = locale.enter(env); r != 0) return r;
    if (lpchg_has_pending_changes(model)) {
      log_printf(env, "Warning: model has pending changes.\n");
      log_printf(env, "New model does not contain these changes.\n");
    }
    int r = model->RemoteId > 0 ? client_derived_model(model, &copy, kCopyModel)
                                : transform_copy_model(model, env, &copy);
    if (r == 0 && copy && model->Recording) r = record_derived_model(model, copy, kCopyModel);
    // The copy's environment was made while this call held the locale guard.
    if (copy) copy->Env->InCLocale = 0;
    return r;
  });
  if (rc != 0) model_free(&copy);
  return copy;
}
