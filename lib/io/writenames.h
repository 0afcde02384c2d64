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

// Printable element names for a writer. A failed name read prints as an empty name
// and ends the write with its code after the section in progress; the first such
// code is kept. Constraint and quadratic/bilinear names have buffers of their own,
// so a writer may hold one of each at once.
class WriterNames {
 public:
  explicit WriterNames(SolverModel* model) : model_(model) {}
  WriterNames(const WriterNames&) = delete;
  WriterNames& operator=(const WriterNames&) = delete;

  const char* var(int j, char* buf) { return named(names_col_name(model_, j, buf), buf); }
  const char* var(int j) { return var(j, vbuf_); }
  const char* constr(int i) { return named(names_row_name(model_, i, cbuf_), cbuf_); }
  const char* qconstr(int q) { return named(names_qconstr_name(model_, q, qbuf_), qbuf_); }
  const char* bilinear(int b) { return named(names_bilinear_name(model_, b, qbuf_), qbuf_); }
  const char* genconstr(int k) { return named(genconstrs_name(model_, k, cbuf_), cbuf_); }

  // The code of the first failed name read, 0 when all were read.
  int error() const { return rc_; }

 private:
  const char* named(int rc, char* buf) {
    if (rc != 0) {
      if (rc_ == 0) rc_ = rc;
      buf[0] = '\0';
    }
    return buf;
  }
  SolverModel* model_;
  int rc_ = 0;
  char vbuf_[256], cbuf_[256], qbuf_[256];  // the name service writes up to 256 bytes
};
