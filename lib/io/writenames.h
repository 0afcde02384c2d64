#pragma once
// The element names of one file write. The model's name check hides, for the write,
// the names of a kind that a file could not hold; the names come back when the object
// goes, however the write ends (the writers' containers may throw).
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/names.h"

class WriteNames {
 public:
  explicit WriteNames(SolverModel* model) : model_(model) {}
  ~WriteNames() { names_restore_names(model_, &hidden_); }
  WriteNames(const WriteNames&) = delete;
  WriteNames& operator=(const WriteNames&) = delete;

  // names_check_names for the selected kinds (its warnings in the log). 0 or 10001;
  // what the check hid before a failure is put back all the same.
  int check(int vars, int constrs, int qconstrs, int bilinear, int genconstrs) {
    HiddenNames found{};
    const int rc = names_check_names(model_, vars, constrs, qconstrs, bilinear, genconstrs, &found);
    keep(found.VarNames, &HiddenNames::VarNames);
    keep(found.ConstrNames, &HiddenNames::ConstrNames);
    keep(found.QCNames, &HiddenNames::QCNames);
    keep(found.BLNames, &HiddenNames::BLNames);
    hidden_.GenConstrNames = hidden_.GenConstrNames || found.GenConstrNames;
    return rc;
  }

  // Hides the names of one kind for the write (nothing when the kind has none).
  void hide(char** ModelData::*names, char** HiddenNames::*slot) {
    ModelData* d = model_->Data;
    if (!(d->*names)) return;
    keep(d->*names, slot);
    d->*names = nullptr;
  }
  // Hides the general-constraint names for the write (their records keep them).
  void hide_genconstrs() {
    if (model_->Data->NumGenConstrs == 0) return;
    genconstrs_hide_names(model_);
    hidden_.GenConstrNames = true;
  }
  void hide_all() {
    hide(&ModelData::VarNames, &HiddenNames::VarNames);
    hide(&ModelData::ConstrNames, &HiddenNames::ConstrNames);
    hide(&ModelData::QCNames, &HiddenNames::QCNames);
    hide(&ModelData::BLNames, &HiddenNames::BLNames);
    hide_genconstrs();
  }

  // Whether the names of a kind were hidden for this write.
  bool vars_hidden() const { return hidden_.VarNames != nullptr; }
  bool constrs_hidden() const { return hidden_.ConstrNames != nullptr; }

 private:
  void keep(char** names, char** HiddenNames::*slot) {
    if (names && !(hidden_.*slot)) hidden_.*slot = names;
  }
  SolverModel* model_;
  HiddenNames hidden_{};
};
