// The MPS writer: a model as a text file in the form the MPS parser reads back.
//
// Values are written in the caller's terms (the store keeps the objective of a
// maximisation and the rows of sense '>' negated). Names are printed through the
// model's name service: the name check hides, for the write, the names of a kind
// that the file could not hold, and the kind is written under default names, with a
// warning; the model's names are never changed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/gfile.h"
#include "io/io.h"
#include "io/mpsrw.h"
#include "io/scenwrite.h"
#include "io/writenames.h"
#include "model/classify.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/names.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/arrayset.h"
#include "runtime/misc.h"

namespace {

constexpr double kInfinite = 1e30;  // bounds at or beyond this magnitude are infinite

struct NumberText {
  char text[32];
  explicit NumberText(double x) { misc_format_number(text, x); }
};

// A name the parser reads back as it is. The name check has turned away blanks and
// colons already; the parser splits fields at any other white space too.
bool name_readable(const char* s) {
  if (!s || s[0] == '\0') return false;
  std::size_t n = 0;
  for (const char* p = s; *p; ++p, ++n)
    if (*p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') return false;
  return n <= static_cast<std::size_t>(kMpsNameSize - 1);
}

// A name that may stand as the second field of a COLUMNS, quadratic or bilinear line:
// there a leading quote marks a marker line ('MARKER') or sends the line to the fixed
// columns, so such a name would not read back.
bool second_field_readable(const char* s) { return name_readable(s) && s[0] != '\''; }

// Whether name is the default name "<prefix><index>" of one of count elements.
bool is_default_name(const char* name, const char* prefix, int count) {
  const std::size_t k = std::strlen(prefix);
  if (std::strncmp(name, prefix, k) != 0) return false;
  const char* digits = name + k;
  if (digits[0] == '\0' || (digits[0] == '0' && digits[1] != '\0')) return false;
  std::int64_t v = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = 10 * v + (*p - '0');
    if (v >= count) return false;
  }
  return true;
}

// One kind of named rows, as the name check and the ROWS section see it.
struct RowKind {
  char** ModelData::*names;
  char** HiddenNames::*slot;
  int ModelData::*count;
  const char* prefix;  // of the default names
};
constexpr RowKind kRowKinds[] = {
    {&ModelData::ConstrNames, &HiddenNames::ConstrNames, &ModelData::NumConstrs, "c"},
    {&ModelData::QCNames, &HiddenNames::QCNames, &ModelData::NumQConstrs, "qc"},
    {&ModelData::BLNames, &HiddenNames::BLNames, &ModelData::NumBilinear, "bilin"},
};

class MpsWriter {
 public:
  MpsWriter(SolverModel* model, const char* path)
      : model_(model), env_(model->Env), d_(model->Data), path_(path), names_(model), shown_(model),
        qlin_start_(EnvAllocator<std::int64_t>(model->Env)), qlin_row_(EnvAllocator<int>(model->Env)),
        qlin_val_(EnvAllocator<double>(model->Env)), ilin_start_(EnvAllocator<std::int64_t>(model->Env)),
        ilin_con_(EnvAllocator<int>(model->Env)), ilin_val_(EnvAllocator<double>(model->Env)),
        olin_start_(EnvAllocator<std::int64_t>(model->Env)), olin_obj_(EnvAllocator<int>(model->Env)),
        olin_val_(EnvAllocator<double>(model->Env)), objpick_(EnvAllocator<int>(model->Env)) {}
  int run(int* opened);

 private:
  int prepare();
  int prepare_names();
  bool row_default_clash() const;
  void pick_objective_name();
  void row_line(char sense, const char* name) {
    gfile_printf(out_, " %c  %-8s\n", sense == '=' ? 'E' : sense == '<' ? 'L' : 'G', name);
  }
  void entry(const char* a, const char* b, double v) {
    gfile_printf(out_, "    %-8s  %-8s  %s\n", a, b, NumberText(v).text);
  }
  void rows();
  int columns();
  void rhs();
  void bounds();
  void bound_line(const char* kind, const char* var, const double* value) {
    if (value)
      gfile_printf(out_, " %s BND1      %-8s  %s\n", kind, var, NumberText(*value).text);
    else
      gfile_printf(out_, " %s BND1      %-8s\n", kind, var);
  }
  void sos();
  void quadratic();
  void indicators();
  void pwlobj();
  int gencons();
  int scenarios();
  // Objective k's row name: its own when shown and readable, else "OBJ%d".
  const char* objective_name(int k, char* buf) const;
  // Indicator k's row name: never empty.
  const char* indicator_name(int k);
  bool is_indicator(int k) const { return d_->GenConstrs[k]->Type == kGenIndicator; }
  // The caller's sign of stored row i.
  double row_sign(int i) const { return d_->GreaterRows == 1 && d_->Sense[i] == '>' ? -1.0 : 1.0; }

  SolverModel* model_;
  SolverEnv* env_;
  ModelData* d_;
  const char* path_;
  OutStream* out_ = nullptr;
  bool rew_ = false;
  bool mip_ = false;
  bool lazy_ = false;
  WriteNames names_;
  WriterNames shown_;
  char objname_[32] = "OBJ";
  // Several objectives: per objective -1 for its own name, 0 for "OBJ%d", k for "OBJ%d_%d".
  EnvVector<int> objpick_;
  // Column-wise copy of the linear parts of the quadratic and bilinear constraints.
  EnvVector<std::int64_t> qlin_start_;
  EnvVector<int> qlin_row_;
  EnvVector<double> qlin_val_;
  // Column-wise copy of the linear parts of the indicators (general-constraint index).
  EnvVector<std::int64_t> ilin_start_;
  EnvVector<int> ilin_con_;
  EnvVector<double> ilin_val_;
  // Several objectives: per variable its (objective, coefficient) pairs.
  bool several_ = false;
  EnvVector<std::int64_t> olin_start_;
  EnvVector<int> olin_obj_;
  EnvVector<double> olin_val_;
  char ibuf_[64];
};

// A stored row name equal to the default name of a row of another kind that is
// written under default names: the two rows would merge when the file is read back.
bool MpsWriter::row_default_clash() const {
  for (const RowKind& kind : kRowKinds) {
    char* const* names = d_->*kind.names;
    if (!names) continue;
    for (const RowKind& other : kRowKinds) {
      if (&other == &kind || d_->*other.names || d_->*other.count == 0) continue;
      for (int i = 0; i < d_->*kind.count; ++i)
        if (is_default_name(names[i], other.prefix, d_->*other.count)) return true;
    }
  }
  return false;
}

// The names of the write: defaults only for ".rew"; otherwise the stored names of
// every kind that passes the name check and reads back as it is.
int MpsWriter::prepare_names() {
  if (rew_) {
    names_.hide_all();
    return 0;
  }
  const bool had[] = {d_->VarNames != nullptr, d_->ConstrNames != nullptr, d_->QCNames != nullptr,
                      d_->BLNames != nullptr};
  if (int rc = names_.check(1, 1, 1, 1, 1); rc != 0) return rc;
  // Variables stand second on the lines of the quadratic and bilinear sections, rows
  // on every COLUMNS line.
  const bool var_second = d_->NumQConstrs > 0 || d_->NumBilinear > 0 || d_->NumQNZs > 0;
  if (d_->VarNames)
    for (int j = 0; j < d_->NumVars; ++j)
      if (!(var_second ? second_field_readable : name_readable)(d_->VarNames[j])) {
        names_.hide(&ModelData::VarNames, &HiddenNames::VarNames);
        break;
      }
  for (const RowKind& k : kRowKinds) {
    char* const* names = d_->*k.names;
    if (!names) continue;
    for (int i = 0; i < d_->*k.count; ++i)
      if (!second_field_readable(names[i])) {
        names_.hide(k.names, k.slot);
        break;
      }
  }
  // Indicators are rows of the file under their general-constraint names.
  for (int k = 0; k < d_->NumGenConstrs; ++k)
    if (is_indicator(k)) {
      const char* name = shown_.genconstr(k);
      if (name[0] != '\0' && !second_field_readable(name)) {
        names_.hide_genconstrs();
        break;
      }
    }
  // Default names of different kinds never meet; a stored name may meet one.
  if (row_default_clash())
    for (const RowKind& k : kRowKinds) names_.hide(k.names, k.slot);
  if (had[0] && !d_->VarNames) log_printf(env_, "Warning: default variable names used to write mps file\n");
  if (had[1] && !d_->ConstrNames) log_printf(env_, "Warning: default constraint names used to write mps file\n");
  if (had[2] && !d_->QCNames && d_->NumQConstrs > 0)
    log_printf(env_, "Warning: default Q constraint names used to write mps file\n");
  if (had[3] && !d_->BLNames && d_->NumBilinear > 0)
    log_printf(env_, "Warning: default bilinear constraint names used to write mps file\n");
  return 0;
}

int MpsWriter::prepare() {
  // ".rew" (less a compression suffix, exact case) writes default names only.
  std::size_t n = std::strlen(path_);
  for (const char* z : {".bz2", ".zip", ".7z", ".gz"}) {
    const std::size_t k = std::strlen(z);
    if (n > k && std::strcmp(path_ + n - k, z) == 0) {
      n -= k;
      break;
    }
  }
  rew_ = n >= 3 && (path_[n - 3] | 0x20) == 'r' && (path_[n - 2] | 0x20) == 'e' && (path_[n - 1] | 0x20) == 'w';
  if (int rc = prepare_names(); rc != 0) return rc;
  mip_ = misc_model_is_mip(model_) != 0;
  several_ = d_->NumObj > 0 && d_->ObjN;
  if (model_->Lazy)
    for (int i = 0; i < d_->NumConstrs && !lazy_; ++i) lazy_ = model_->Lazy[i] != 0;
  pick_objective_name();

  if (d_->NumQConstrs > 0 || d_->NumBilinear > 0) {
    const int nv = d_->NumVars;
    qlin_start_.assign(static_cast<std::size_t>(nv) + 1, 0);
    const auto add_counts = [&](int rows, const int* start, const int* ind) {
      for (int r = 0; r < rows; ++r)
        for (int k = start[r]; k < start[r + 1]; ++k) ++qlin_start_[static_cast<std::size_t>(ind[k]) + 1];
    };
    if (d_->NumQConstrs > 0) add_counts(d_->NumQConstrs, d_->QCLinStart, d_->QCLinInd);
    if (d_->NumBilinear > 0) add_counts(d_->NumBilinear, d_->BLStart, d_->BLInd);
    for (int j = 0; j < nv; ++j) qlin_start_[static_cast<std::size_t>(j) + 1] += qlin_start_[static_cast<std::size_t>(j)];
    const std::size_t total = static_cast<std::size_t>(qlin_start_[static_cast<std::size_t>(nv)]);
    qlin_row_.assign(total, 0);
    qlin_val_.assign(total, 0.0);
    EnvVector<std::int64_t> fill(qlin_start_);
    const auto place = [&](int rows, const int* start, const int* ind, const double* val, int offset) {
      for (int r = 0; r < rows; ++r)
        for (int k = start[r]; k < start[r + 1]; ++k) {
          const auto p = static_cast<std::size_t>(fill[static_cast<std::size_t>(ind[k])]++);
          qlin_row_[p] = offset + r;
          qlin_val_[p] = val[k];
        }
    };
    if (d_->NumQConstrs > 0) place(d_->NumQConstrs, d_->QCLinStart, d_->QCLinInd, d_->QCLinVal, 0);
    if (d_->NumBilinear > 0) place(d_->NumBilinear, d_->BLStart, d_->BLInd, d_->BLVal, d_->NumQConstrs);
  }
  // The same for the linear parts of the indicators, and for the objectives.
  const auto transpose = [&](int rows, const auto& row_of, EnvVector<std::int64_t>& start, EnvVector<int>& who,
                             EnvVector<double>& val) {
    const int nv = d_->NumVars;
    start.assign(static_cast<std::size_t>(nv) + 1, 0);
    for (int r = 0; r < rows; ++r) {
      int len = 0;
      const int* ind = nullptr;
      const double* v = nullptr;
      if (int rc = row_of(r, &len, &ind, &v); rc != 0) return rc;
      for (int k = 0; k < len; ++k) ++start[static_cast<std::size_t>(ind[k]) + 1];
    }
    for (int j = 0; j < nv; ++j) start[static_cast<std::size_t>(j) + 1] += start[static_cast<std::size_t>(j)];
    who.assign(static_cast<std::size_t>(start[static_cast<std::size_t>(nv)]), 0);
    val.assign(who.size(), 0.0);
    EnvVector<std::int64_t> fill(start);
    for (int r = 0; r < rows; ++r) {
      int len = 0;
      const int* ind = nullptr;
      const double* v = nullptr;
      if (int rc = row_of(r, &len, &ind, &v); rc != 0) return rc;
      for (int k = 0; k < len; ++k) {
        const auto p = static_cast<std::size_t>(fill[static_cast<std::size_t>(ind[k])]++);
        who[p] = r;
        val[p] = v[k];
      }
    }
    return 0;
  };
  bool any_indicator = false;
  for (int k = 0; k < d_->NumGenConstrs && !any_indicator; ++k) any_indicator = is_indicator(k);
  if (any_indicator) {
    const auto row_of = [&](int k, int* len, const int** ind, const double** val) {
      const GenConstrRecord* r = d_->GenConstrs[k];
      *len = r->Type == kGenIndicator ? r->Count : 0;
      *ind = r->Ind;
      *val = r->Val;
      return 0;
    };
    if (int rc = transpose(d_->NumGenConstrs, row_of, ilin_start_, ilin_con_, ilin_val_); rc != 0) return rc;
  }
  if (several_) {
    const auto row_of = [&](int o, int* len, const int** ind, const double** val) {
      int* i = nullptr;
      double* v = nullptr;
      const int rc = arrayset_get_row(env_, d_->ObjN, o, len, &i, &v);
      *ind = i;
      *val = v;
      return rc;
    };
    if (int rc = transpose(d_->NumObj, row_of, olin_start_, olin_obj_, olin_val_); rc != 0) return rc;
  }
  return 0;
}

const char* MpsWriter::objective_name(int k, char* buf) const {
  const int pick = objpick_[static_cast<std::size_t>(k)];
  if (pick < 0) return d_->ObjNName[k];
  if (pick == 0)
    std::snprintf(buf, 32, "OBJ%d", k);
  else
    std::snprintf(buf, 32, "OBJ%d_%d", k, pick);
  return buf;
}

const char* MpsWriter::indicator_name(int k) {
  const char* name = shown_.genconstr(k);
  if (name[0] != '\0') return name;
  std::snprintf(ibuf_, sizeof ibuf_, "gen%d", k);
  return ibuf_;
}

// "OBJ", unless a row of the file bears that name: then the first free "OBJ_%d". Several
// objectives take their own names, else "OBJ%d", else the first free "OBJ%d_%d": rows
// of one name, indicators and earlier objectives included, are one row for the reader.
void MpsWriter::pick_objective_name() {
  char buf[32];
  const auto taken = [&](const char* cand, int objectives_before) {
    for (int i = 0; i < d_->NumConstrs; ++i)
      if (std::strcmp(shown_.constr(i), cand) == 0) return true;
    for (int q = 0; q < d_->NumQConstrs; ++q)
      if (std::strcmp(shown_.qconstr(q), cand) == 0) return true;
    for (int b = 0; b < d_->NumBilinear; ++b)
      if (std::strcmp(shown_.bilinear(b), cand) == 0) return true;
    for (int k = 0; k < d_->NumGenConstrs; ++k)
      if (is_indicator(k) && std::strcmp(indicator_name(k), cand) == 0) return true;
    for (int o = 0; o < objectives_before; ++o)
      if (std::strcmp(objective_name(o, buf), cand) == 0) return true;
    return false;
  };
  std::strcpy(objname_, "OBJ");
  for (int k = 1; taken(objname_, 0); ++k) std::snprintf(objname_, sizeof objname_, "OBJ_%d", k);
  if (!several_) return;
  objpick_.assign(static_cast<std::size_t>(d_->NumObj), 0);
  char cand[32];
  for (int o = 0; o < d_->NumObj; ++o) {
    int& pick = objpick_[static_cast<std::size_t>(o)];
    const char* name = d_->ObjNName ? d_->ObjNName[o] : nullptr;
    if (!rew_ && name && second_field_readable(name) && mpsrw_is_separator(name) && !taken(name, o)) {
      pick = -1;
      continue;
    }
    std::snprintf(cand, sizeof cand, "OBJ%d", o);
    while (taken(cand, o)) std::snprintf(cand, sizeof cand, "OBJ%d_%d", o, ++pick);
  }
}

void MpsWriter::rows() {
  gfile_printf(out_, "ROWS\n");
  if (several_) {
    char buf[32];
    for (int k = 0; k < d_->NumObj; ++k) {
      gfile_printf(out_, " N  %s", objective_name(k, buf));
      gfile_printf(out_, "       %d", d_->ObjNPriority ? d_->ObjNPriority[k] : 0);
      gfile_printf(out_, "  %s", NumberText(d_->ObjNWeight ? d_->ObjNWeight[k] : 1.0).text);
      gfile_printf(out_, "  %s", NumberText(d_->ObjNAbsTol ? d_->ObjNAbsTol[k] : 0.0).text);
      gfile_printf(out_, "  %s\n", NumberText(d_->ObjNRelTol ? d_->ObjNRelTol[k] : 0.0).text);
    }
  } else {
    gfile_printf(out_, " N  %s\n", objname_);
  }
  for (int i = 0; i < d_->NumConstrs; ++i)
    if (!lazy_ || model_->Lazy[i] == 0 ||
        (model_->Lazy[i] != 1 && model_->Lazy[i] != 2 && model_->Lazy[i] != 3 && model_->Lazy[i] != -1))
      row_line(d_->Sense[i], shown_.constr(i));
  for (int k = 0; k < d_->NumGenConstrs; ++k)
    if (is_indicator(k)) row_line(d_->GenConstrs[k]->Sense, indicator_name(k));
  for (int q = 0; q < d_->NumQConstrs; ++q) row_line(d_->QCSense[q], shown_.qconstr(q));
  for (int b = 0; b < d_->NumBilinear; ++b) row_line(d_->BLSense[b], shown_.bilinear(b));
  if (!lazy_) return;
  static constexpr struct {
    int level;
    const char* head;
  } kLazyHeads[] = {{1, "LAZYCONS"}, {2, "LAZYCONS 2"}, {3, "LAZYCONS 3"}, {-1, "USERCUTS"}};
  for (const auto& h : kLazyHeads) {
    bool head = false;
    for (int i = 0; i < d_->NumConstrs; ++i) {
      if (model_->Lazy[i] != h.level) continue;
      if (!head) gfile_printf(out_, "%s\n", h.head);
      head = true;
      row_line(d_->Sense[i], shown_.constr(i));
    }
  }
}

int MpsWriter::columns() {
  gfile_printf(out_, "COLUMNS\n");
  bool in_block = false;
  const double sense = d_->ObjSense == -1 ? -1.0 : 1.0;
  for (int j = 0; j < d_->NumVars; ++j) {
    const char t = d_->VType[j];
    if (mip_) {
      const bool integral = t == 'B' || t == 'I' || t == 'N';
      if (integral && !in_block) {
        gfile_printf(out_, "    MARKER    %s                 %s\n", "'MARKER'", "'INTORG'");
        in_block = true;
      } else if (!integral && in_block) {
        gfile_printf(out_, "    MARKER    %s                 %s\n", "'MARKER'", "'INTEND'");
        in_block = false;
      }
    }
    const char* name = shown_.var(j);
    const bool pwl = d_->PWLCount && d_->PWLCount[j] > 0;
    const double c = pwl ? 0.0 : sense * d_->Obj[j];
    const std::int64_t b = d_->ColStart[j];
    const int len = d_->ColLen[j];
    if (several_) {
      char buf[32];
      const auto b0 = static_cast<std::size_t>(olin_start_[static_cast<std::size_t>(j)]);
      const auto e0 = static_cast<std::size_t>(olin_start_[static_cast<std::size_t>(j) + 1]);
      bool any = false;
      for (std::size_t p = b0; p < e0; ++p) {
        if (olin_val_[p] == 0) continue;
        entry(name, objective_name(olin_obj_[p], buf), olin_val_[p]);
        any = true;
      }
      if (!any && len == 0) entry(name, objective_name(0, buf), 0.0);
    } else if (c != 0 || len == 0) {
      entry(name, objname_, c);
    }
    for (int k = 0; k < len; ++k) {
      const int i = d_->RowIndex[b + k];
      entry(name, shown_.constr(i), row_sign(i) * d_->ColValue[b + k]);
    }
    if (!qlin_start_.empty()) {
      for (std::int64_t p = qlin_start_[static_cast<std::size_t>(j)]; p < qlin_start_[static_cast<std::size_t>(j) + 1]; ++p) {
        const int r = qlin_row_[static_cast<std::size_t>(p)];
        const char* row = r < d_->NumQConstrs ? shown_.qconstr(r) : shown_.bilinear(r - d_->NumQConstrs);
        entry(name, row, qlin_val_[static_cast<std::size_t>(p)]);
      }
    }
    if (!ilin_start_.empty()) {
      for (std::int64_t p = ilin_start_[static_cast<std::size_t>(j)]; p < ilin_start_[static_cast<std::size_t>(j) + 1]; ++p)
        entry(name, indicator_name(ilin_con_[static_cast<std::size_t>(p)]), ilin_val_[static_cast<std::size_t>(p)]);
    }
  }
  if (in_block) gfile_printf(out_, "    MARKER    %s                 %s\n", "'MARKER'", "'INTEND'");
  return 0;
}

void MpsWriter::rhs() {
  gfile_printf(out_, "RHS\n");
  // The store's constant holds the shift of the piecewise-linear objective, which
  // the PWLOBJ section brings back on reading.
  const double objcon = (d_->ObjSense == -1 ? -1.0 : 1.0) * (d_->ObjCon - d_->PWLObjShift);
  const auto line = [&](const char* row, double v) {
    gfile_printf(out_, "    RHS1      %-8s  %s\n", row, NumberText(v).text);
  };
  if (several_) {
    char buf[32];
    for (int k = 0; k < d_->NumObj; ++k)
      if (d_->ObjNCon && d_->ObjNCon[k] != 0) line(objective_name(k, buf), -d_->ObjNCon[k]);
  } else if (objcon != 0) {
    line(objname_, -objcon);
  }
  for (int i = 0; i < d_->NumConstrs; ++i)
    if (d_->Rhs[i] != 0) line(shown_.constr(i), row_sign(i) * d_->Rhs[i]);
  for (int q = 0; q < d_->NumQConstrs; ++q)
    if (d_->QCRhs[q] != 0) line(shown_.qconstr(q), d_->QCRhs[q]);
  for (int b = 0; b < d_->NumBilinear; ++b)
    if (d_->BLRhs[b] != 0) line(shown_.bilinear(b), d_->BLRhs[b]);
  for (int k = 0; k < d_->NumGenConstrs; ++k)
    if (is_indicator(k)) line(indicator_name(k), d_->GenConstrs[k]->Scalar);
}

void MpsWriter::bounds() {
  gfile_printf(out_, "BOUNDS\n");
  for (int j = 0; j < d_->NumVars; ++j) {
    const char t = d_->VType[j];
    double lb = d_->Lb[j], ub = d_->Ub[j];
    if (t == 'B') {
      if (ub >= 1) ub = 1;
      if (lb <= 0) lb = 0;
    }
    const char* name = shown_.var(j);
    const bool lb_inf = lb <= -kInfinite, ub_inf = ub >= kInfinite;
    const bool semi = t == 'S' || t == 'N';
    if (lb_inf) {
      if (semi && !ub_inf) {
        // {0} and (-inf, ub]: "SC" keeps the column semi-continuous (semi-integer).
        bound_line("MI", name, nullptr);
        bound_line("SC", name, &ub);
      } else if (ub_inf) {
        bound_line("FR", name, nullptr);
      } else {
        bound_line("MI", name, nullptr);
        bound_line("UP", name, &ub);
      }
      continue;
    }
    if (lb == ub && !semi) {
      bound_line("FX", name, &lb);
      if (t == 'B' && mip_) bound_line("BV", name, nullptr);
      continue;
    }
    if (lb != ub && mip_) {
      if (t == 'B') {
        // The reader takes BV as the column's bounds when none came before it, and
        // refuses later bound lines as duplicates: other bounds go first. A binary's
        // domain is {0, 1} within its bounds, so they are written clipped to [0, 1]; an
        // empty one (lower above 1 or upper below 0) as [1, 0], which BV accepts.
        if (lb != 0 || ub != 1) {
          double lo = std::max(lb, 0.0), up = std::min(ub, 1.0);
          if (lo > up) lo = 1, up = 0;
          if (lo != 0) bound_line("LO", name, &lo);
          bound_line("UP", name, &up);
        }
        bound_line("BV", name, nullptr);
        continue;
      } else if (t == 'I' && ub_inf) {
        bound_line("LI", name, &lb);
        continue;
      }
    }
    // A negative upper bound alone reads back with lower bound -infinity.
    if (lb != 0 || (ub < 0 && !ub_inf)) bound_line("LO", name, &lb);
    if (semi) {
      bound_line("SC", name, &ub);
      continue;
    }
    if (!ub_inf) {
      bound_line("UP", name, &ub);
    }
  }
}

void MpsWriter::sos() {
  if (d_->NumSOS <= 0) return;
  gfile_printf(out_, "SOS\n");
  for (int s = 0; s < d_->NumSOS; ++s) {
    gfile_printf(out_, " S%d s%d\n", d_->SOSType[s] == 1 ? 1 : 2, s);
    for (int k = d_->SOSStart[s]; k < d_->SOSStart[s + 1]; ++k)
      gfile_printf(out_, "    %-8s     %s\n", shown_.var(d_->SOSMember[k]), NumberText(d_->SOSWeight[k]).text);
  }
}

void MpsWriter::quadratic() {
  char a[256], b[256];
  if (d_->NumQNZs > 0) {
    gfile_printf(out_, "QUADOBJ\n");
    // The store holds twice the caller's coefficient u of x_i x_j (minimisation form);
    // QUADOBJ reads one half of its values on the diagonal.
    const double f = d_->ObjSense == -1 ? -0.5 : 0.5;
    for (int k = 0; k < d_->NumQNZs; ++k) {
      const int i = d_->QRow[k], j = d_->QCol[k];
      const double u = f * d_->QVal[k];
      entry(shown_.var(i, a), shown_.var(j, b), i == j ? 2 * u : u);
    }
  }
  // QCMATRIX holds each pair once with its mirror: (i, j) and (j, i) of the store
  // are merged and repeats summed first.
  struct Term {
    int i, j;
    double v;
  };
  EnvVector<Term> terms{EnvAllocator<Term>(env_)};
  for (int q = 0; q < d_->NumQConstrs; ++q) {
    gfile_printf(out_, "QCMATRIX   %-8s\n", shown_.qconstr(q));
    terms.clear();
    for (int k = d_->QCQuadStart[q]; k < d_->QCQuadStart[q + 1]; ++k) {
      const int r = d_->QCQuadRow[k], c = d_->QCQuadCol[k];
      terms.push_back(Term{r < c ? r : c, r < c ? c : r, d_->QCQuadVal[k]});
    }
    std::stable_sort(terms.begin(), terms.end(),
                     [](const Term& a, const Term& b) { return a.i != b.i ? a.i < b.i : a.j < b.j; });
    std::size_t kept = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (kept > 0 && terms[kept - 1].i == terms[k].i && terms[kept - 1].j == terms[k].j)
        terms[kept - 1].v += terms[k].v;
      else
        terms[kept++] = terms[k];
    }
    terms.resize(kept);
    for (const Term& t : terms) {
      const int i = t.i, j = t.j;
      const double v = t.v;
      if (v == 0) continue;
      if (i == j) {
        entry(shown_.var(i, a), shown_.var(j, b), v);
      } else {
        entry(shown_.var(i, a), shown_.var(j, b), v / 2);
        entry(shown_.var(j, a), shown_.var(i, b), v / 2);
      }
    }
  }
  for (int k = 0; k < d_->NumBilinear; ++k) {
    gfile_printf(out_, "BILINEAR   %-8s\n", shown_.bilinear(k));
    entry(shown_.var(d_->BLVar1[k], a), shown_.var(d_->BLVar2[k], b), d_->BLCoef[k]);
  }
}

void MpsWriter::pwlobj() {
  if (!d_->PWLCount || !d_->PWLStart || !d_->PWLX || !d_->PWLY) return;
  bool head = false;
  for (int j = 0; j < d_->NumVars; ++j) {
    const int n = d_->PWLCount[j];
    if (n <= 0) continue;
    if (!head) gfile_printf(out_, "PWLOBJ\n");
    head = true;
    const int b = d_->PWLStart[j];
    for (int k = b; k < b + n; ++k)
      gfile_printf(out_, "    %-8s  %s  %s\n", shown_.var(j), NumberText(d_->PWLX[k]).text,
                   NumberText(d_->PWLY[k]).text);
  }
}

void MpsWriter::indicators() {
  bool head = false;
  char a[256];
  for (int k = 0; k < d_->NumGenConstrs; ++k) {
    if (!is_indicator(k)) continue;
    if (!head) gfile_printf(out_, "INDICATORS\n");
    head = true;
    const GenConstrRecord* r = d_->GenConstrs[k];
    gfile_printf(out_, " IF %-8s  %-8s  %d\n", indicator_name(k), shown_.var(r->Var1, a), r->Var2);
  }
}

int MpsWriter::gencons() {
  bool any = false;
  for (int k = 0; k < d_->NumGenConstrs && !any; ++k) any = !is_indicator(k);
  if (!any) return 0;
  gfile_printf(out_, "GENCONS\n");
  char a[256];
  const auto var_line = [&](int j) { gfile_printf(out_, "    %s\n", shown_.var(j)); };
  const auto xy_line = [&](int x, int y) { gfile_printf(out_, "    %s  %s\n", shown_.var(x, a), shown_.var(y)); };
  for (int k = 0; k < d_->NumGenConstrs; ++k) {
    const GenConstrRecord* r = d_->GenConstrs[k];
    if (r->Type == kGenIndicator) continue;
    if (r->Type > kGenLastType) {
      errors_printf(env_, QRX_ERROR_INVALID_ARGUMENT, 1, "Invalid general constraint type %u", r->Type);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    const char* tname = genconstrs_type_name(r->Type);
    const char* name = shown_.genconstr(k);
    if (r->Type <= kGenNorm) {
      gfile_printf(out_, " %s ", tname);
      if (r->Type == kGenNorm) {
        if (r->Scalar >= 1e100)
          gfile_printf(out_, "INF ");
        else
          gfile_printf(out_, "%.0f ", r->Scalar);
      }
      gfile_printf(out_, "%s\n", name);
      var_line(r->Var1);
      if (r->Type == kGenAbs) {
        var_line(r->Var2);
        continue;
      }
      for (int p = 0; p < r->Count; ++p) var_line(r->Ind[p]);
      if ((r->Type == kGenMax && r->Scalar > -kInfinite) || (r->Type == kGenMin && r->Scalar < kInfinite))
        gfile_printf(out_, "    %s\n", NumberText(r->Scalar).text);
      continue;
    }
    if (r->Type == kGenPwl) {
      if (name[0])
        gfile_printf(out_, " PWL %s\n", name);
      else
        gfile_printf(out_, " PWL\n");
      xy_line(r->Var1, r->Var2);
      for (int p = 0; p < r->Count; ++p)
        gfile_printf(out_, "    %s  %s\n", NumberText(r->Val[p]).text, NumberText(r->ValY[p]).text);
      continue;
    }
    if (name[0])
      gfile_printf(out_, " %s %s\n", tname, name);
    else
      gfile_printf(out_, " %s\n", tname);
    gfile_printf(out_, "    Options  %d", r->FuncPieces);
    gfile_printf(out_, "  %s", NumberText(r->FuncPieceLength).text);
    gfile_printf(out_, "  %s", NumberText(r->FuncPieceError).text);
    gfile_printf(out_, "  %s\n", NumberText(r->FuncPieceRatio).text);
    xy_line(r->Var1, r->Var2);
    if (r->Type == kGenExpA || r->Type == kGenLogA || r->Type == kGenPow)
      gfile_printf(out_, "    %s\n", NumberText(r->Scalar).text);
    if (r->Type == kGenPoly) {
      bool written = false;
      for (int i = 0; i < r->Count; ++i) {
        if (r->Val[i] == 0) continue;
        gfile_printf(out_, "    %d  %s\n", r->Count - 1 - i, NumberText(r->Val[i]).text);
        written = true;
      }
      if (!written) gfile_printf(out_, "    0  0\n");
    }
  }
  return 0;
}

int MpsWriter::scenarios() {
  if (d_->NumScenarios < 1) return 0;
  gfile_printf(out_, "SCENARIOS %d\n", d_->NumScenarios);
  const auto row_of = [&](ArraySet* set, int s, int* len, int** ind, double** val) {
    return scenwrite_row(env_, set, s, len, ind, val);
  };
  const auto bound = [&](const char* kind, int j, const double* v) {
    if (v)
      gfile_printf(out_, "    %s BND1   %-8s  %s\n", kind, shown_.var(j), NumberText(*v).text);
    else
      gfile_printf(out_, "    %s BND1   %-8s\n", kind, shown_.var(j));
  };
  for (int s = 0; s < d_->NumScenarios; ++s) {
    const char* name = d_->ScenName ? d_->ScenName[s] : nullptr;
    if (!rew_ && name && name[0] && mpsrw_is_separator(name) && std::strlen(name) < kMpsNameSize)
      gfile_printf(out_, " NAME %s\n", name);
    else
      gfile_printf(out_, " NAME %d\n", s);
    int len = 0;
    int* ind = nullptr;
    double* val = nullptr;
    if (int rc = row_of(d_->ScenObj, s, &len, &ind, &val); rc != 0) return rc;
    bool head = false;
    for (int k = 0; k < len; ++k) {
      if (val[k] == arrayset_default(d_->ScenObj)) continue;
      if (!head) gfile_printf(out_, " COLUMNS\n");
      head = true;
      entry(shown_.var(ind[k]), objname_, val[k]);
    }
    if (int rc = row_of(d_->ScenRHS, s, &len, &ind, &val); rc != 0) return rc;
    head = false;
    for (int k = 0; k < len; ++k) {
      if (val[k] == arrayset_default(d_->ScenRHS)) continue;
      if (!head) gfile_printf(out_, " RHS\n");
      head = true;
      gfile_printf(out_, "    RHS1      %-8s  %s\n", shown_.constr(ind[k]), NumberText(val[k]).text);
    }
    // Lower and upper bound changes, merged by variable.
    head = false;
    const auto write_bound = [&](int j, bool has_l, double l, bool has_u, double u) {
      if (!head) gfile_printf(out_, " BOUNDS\n");
      head = true;
      // A binary whose base domain is empty went out as [1, 0] (bounds()): the bound a
      // scenario leaves alone would read back as that stand-in, so both go out.
      if (mip_ && d_->VType[j] == 'B' && std::max(d_->Lb[j], 0.0) > std::min(d_->Ub[j], 1.0)) {
        if (!has_l) l = d_->Lb[j];
        if (!has_u) u = d_->Ub[j];
        has_l = has_u = true;
      }
      if (has_l && has_u) {
        if (l <= -kInfinite && u >= kInfinite) {
          bound("FR", j, nullptr);
        } else if (l == u) {
          bound("FX", j, &l);
        } else {
          if (l <= -kInfinite)
            bound("MI", j, nullptr);
          else
            bound("LO", j, &l);
          if (u >= kInfinite)
            bound("PL", j, nullptr);
          else
            bound("UP", j, &u);
        }
      } else if (has_u) {
        if (u >= kInfinite)
          bound("PL", j, nullptr);
        else
          bound("UP", j, &u);
      } else if (l <= -kInfinite) {
        bound("MI", j, nullptr);
      } else {
        bound("LO", j, &l);
      }
    };
    if (int rc = scenwrite_bound_changes(env_, d_->ScenLB, d_->ScenUB, s, write_bound); rc != 0) return rc;
  }
  return 0;
}

int MpsWriter::run(int* opened) {
  if (int rc = prepare(); rc != 0) return rc;
  if (shown_.error() != 0) return shown_.error();
  out_ = gfile_open_write(nullptr, model_, path_);
  if (!out_) {
    errors_printf(env_, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path_);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  if (!rew_) gfile_printf(out_, "NAME %s\n", d_->ModelName ? d_->ModelName : "");
  if (d_->ObjSense == -1) gfile_printf(out_, "OBJSENSE MAX\n");
  rows();
  int rc = shown_.error() != 0 ? shown_.error() : columns();
  if (rc == 0) rc = shown_.error();
  using Section = void (MpsWriter::*)();
  for (const Section section : {&MpsWriter::rhs, &MpsWriter::bounds, &MpsWriter::sos, &MpsWriter::quadratic,
                                &MpsWriter::indicators, &MpsWriter::pwlobj}) {
    if (rc != 0) break;
    (this->*section)();
    rc = shown_.error();
  }
  if (rc == 0) rc = gencons();
  if (rc == 0) rc = shown_.error();
  if (rc == 0) rc = scenarios();
  if (rc == 0) rc = shown_.error();
  if (rc == 0) gfile_printf(out_, "ENDATA\n");
  OutStream* out = out_;
  out_ = nullptr;
  return gfile_close_after(env_, out, path_, rc);
}

}  // namespace

int mpsrw_write_model(SolverModel* model, const char* path, int* opened) {
  return io_write_unscaled(model, [&] {
    MpsWriter writer(model, path);
    return writer.run(opened);
  });
}

int mpsrw_write_dual_model(SolverModel* model, const char* path, int* opened) {
  SolverModel* dual = nullptr;
  if (int rc = io_dual_model(model, &dual); rc != 0) return rc;
  dual->RemoteId = model->RemoteId;
  const int rc = mpsrw_write_model(dual, path, opened);
  QRXfreemodel(dual);
  return rc;
}
