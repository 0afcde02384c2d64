// The MPS writer: a model as a text file in the form the MPS parser reads back.
//
// Values are written in the caller's terms (the store keeps the objective of a
// maximisation and the rows of sense '>' negated). Names that the parser could not
// read back (missing, empty, holding a blank, a colon or another white space
// character, longer than a name field, or repeated among their kind) are replaced by
// default names for the write, with a warning; the model's names are never changed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "io/gfile.h"
#include "io/io.h"
#include "io/mpsrw.h"
#include "model/classify.h"
#include "model/model.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {

constexpr double kInfinite = 1e30;  // bounds at or beyond this magnitude are infinite

struct NumberText {
  char text[32];
  explicit NumberText(double x) { misc_format_number(text, x); }
};

// A name the parser reads back as it is.
bool name_readable(const char* s) {
  if (!s || s[0] == '\0') return false;
  std::size_t n = 0;
  for (const char* p = s; *p; ++p, ++n)
    if (*p == ' ' || *p == ':' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
      return false;
  return n <= static_cast<std::size_t>(kMpsNameSize - 1);
}

// A set of texts for repeat tests (the texts are not copied).
class NameSet {
 public:
  explicit NameSet(SolverEnv* env) : slots_(EnvAllocator<const char*>(env)) {}
  // Room for n names (std::bad_alloc when memory runs out).
  void reserve(int n) {
    size_ = utility_next_prime(2 * n + 1);
    slots_.assign(static_cast<std::size_t>(size_), nullptr);
  }
  bool contains(const char* s) const {
    for (std::size_t h = slot(s); slots_[h]; h = (h + 1) % slots_.size())
      if (std::strcmp(slots_[h], s) == 0) return true;
    return false;
  }
  // false when s was there already.
  bool insert(const char* s) {
    std::size_t h = slot(s);
    for (; slots_[h]; h = (h + 1) % slots_.size())
      if (std::strcmp(slots_[h], s) == 0) return false;
    slots_[h] = s;
    return true;
  }

 private:
  std::size_t slot(const char* s) const { return static_cast<std::size_t>(misc_string_hash(s, size_)); }
  int size_ = 1;
  EnvVector<const char*> slots_;
};

// Names of one kind as the write uses them: the stored ones, or defaults.
struct NameKind {
  char* const* names = nullptr;   // NULL: default names
  const char* prefix = "";
  const char* get(int i, char* buf) const {
    if (names) return names[i];
    std::snprintf(buf, 32, "%s%d", prefix, i);
    return buf;
  }
};

class MpsWriter {
 public:
  MpsWriter(SolverModel* model, const char* path)
      : model_(model), env_(model->Env), d_(model->Data), path_(path),
        qlin_start_(EnvAllocator<std::int64_t>(model->Env)), qlin_row_(EnvAllocator<int>(model->Env)),
        qlin_val_(EnvAllocator<double>(model->Env)) {}
  int run(int* opened);

 private:
  int prepare();
  bool check_kind(NameKind& kind, int count, char* const* names, NameSet* seen);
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
  void pwlobj();
  const char* var_name(int j) { return vars_.get(j, vbuf_); }
  const char* constr_name(int i) { return constrs_.get(i, cbuf_); }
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
  NameKind vars_, constrs_, qcs_, bilins_;
  char objname_[32] = "OBJ";
  char vbuf_[32], cbuf_[32], qbuf_[32];
  // Column-wise copy of the linear parts of the quadratic and bilinear constraints.
  EnvVector<std::int64_t> qlin_start_;
  EnvVector<int> qlin_row_;
  EnvVector<double> qlin_val_;
};

// Keeps the stored names of a kind when every one can be read back and none repeats
// (seen collects them); else the kind gets default names and false is returned.
bool MpsWriter::check_kind(NameKind& kind, int count, char* const* names, NameSet* seen) {
  kind.names = names;
  if (!names || count == 0) return true;
  for (int i = 0; i < count; ++i)
    if (!name_readable(names[i]) || !seen->insert(names[i])) {
      kind.names = nullptr;
      return false;
    }
  return true;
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
  vars_.prefix = "x";
  constrs_.prefix = "c";
  qcs_.prefix = "qc";
  bilins_.prefix = "bilin";
  if (!rew_) {
    NameSet varset(env_);
    varset.reserve(d_->NumVars);
    if (!check_kind(vars_, d_->NumVars, d_->VarNames, &varset))
      log_printf(env_, "Warning: default variable names used to write mps file\n");
    // Row names of every kind share the ROWS section: a name repeated there would
    // merge two rows when the file is read back.
    NameSet linset(env_), qcset(env_);
    linset.reserve(d_->NumConstrs);
    qcset.reserve(d_->NumQConstrs);
    bool lin_ok = check_kind(constrs_, d_->NumConstrs, d_->ConstrNames, &linset);
    bool qc_ok = d_->NumQConstrs == 0 || check_kind(qcs_, d_->NumQConstrs, d_->QCNames, &qcset);
    if (lin_ok && qc_ok && constrs_.names) {
      char buf[32];
      bool clash = false;
      for (int q = 0; q < d_->NumQConstrs && !clash; ++q) clash = linset.contains(qcs_.get(q, buf));
      for (int b = 0; b < d_->NumBilinear && !clash; ++b) clash = linset.contains(bilins_.get(b, buf));
      if (clash) {
        constrs_.names = nullptr;
        lin_ok = false;
        if (qcs_.names) {
          qcs_.names = nullptr;
          qc_ok = false;
        }
      }
    }
    if (!lin_ok) log_printf(env_, "Warning: default constraint names used to write mps file\n");
    if (!qc_ok) log_printf(env_, "Warning: default Q constraint names used to write mps file\n");
  }
  mip_ = misc_model_is_mip(model_) != 0;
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
  return 0;
}

// "OBJ", unless a row of the file bears that name: then the first free "OBJ_%d".
void MpsWriter::pick_objective_name() {
  const auto taken = [&](const char* cand) {
    char buf[32];
    for (int i = 0; i < d_->NumConstrs; ++i)
      if (std::strcmp(constrs_.get(i, buf), cand) == 0) return true;
    for (int q = 0; q < d_->NumQConstrs; ++q)
      if (std::strcmp(qcs_.get(q, buf), cand) == 0) return true;
    for (int b = 0; b < d_->NumBilinear; ++b)
      if (std::strcmp(bilins_.get(b, buf), cand) == 0) return true;
    return false;
  };
  std::strcpy(objname_, "OBJ");
  for (int k = 1; taken(objname_); ++k) std::snprintf(objname_, sizeof objname_, "OBJ_%d", k);
}

void MpsWriter::rows() {
  gfile_printf(out_, "ROWS\n");
  gfile_printf(out_, " N  %s\n", objname_);
  for (int i = 0; i < d_->NumConstrs; ++i)
    if (!lazy_ || model_->Lazy[i] == 0 ||
        (model_->Lazy[i] != 1 && model_->Lazy[i] != 2 && model_->Lazy[i] != 3 && model_->Lazy[i] != -1))
      row_line(d_->Sense[i], constr_name(i));
  for (int q = 0; q < d_->NumQConstrs; ++q) row_line(d_->QCSense[q], qcs_.get(q, qbuf_));
  for (int b = 0; b < d_->NumBilinear; ++b) row_line(d_->BLSense[b], bilins_.get(b, qbuf_));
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
      row_line(d_->Sense[i], constr_name(i));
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
    const char* name = var_name(j);
    const bool pwl = d_->PWLCount && d_->PWLCount[j] > 0;
    const double c = pwl ? 0.0 : sense * d_->Obj[j];
    const std::int64_t b = d_->ColStart[j];
    const int len = d_->ColLen[j];
    if (c != 0 || len == 0) entry(name, objname_, c);
    for (int k = 0; k < len; ++k) {
      const int i = d_->RowIndex[b + k];
      entry(name, constr_name(i), row_sign(i) * d_->ColValue[b + k]);
    }
    if (!qlin_start_.empty()) {
      for (std::int64_t p = qlin_start_[static_cast<std::size_t>(j)]; p < qlin_start_[static_cast<std::size_t>(j) + 1]; ++p) {
        const int r = qlin_row_[static_cast<std::size_t>(p)];
        const char* row = r < d_->NumQConstrs ? qcs_.get(r, qbuf_) : bilins_.get(r - d_->NumQConstrs, qbuf_);
        entry(name, row, qlin_val_[static_cast<std::size_t>(p)]);
      }
    }
  }
  if (in_block) gfile_printf(out_, "    MARKER    %s                 %s\n", "'MARKER'", "'INTEND'");
  return 0;
}

void MpsWriter::rhs() {
  gfile_printf(out_, "RHS\n");
  const double objcon = (d_->ObjSense == -1 ? -1.0 : 1.0) * d_->ObjCon;
  const auto line = [&](const char* row, double v) {
    gfile_printf(out_, "    RHS1      %-8s  %s\n", row, NumberText(v).text);
  };
  if (objcon != 0) line(objname_, -objcon);
  for (int i = 0; i < d_->NumConstrs; ++i)
    if (d_->Rhs[i] != 0) line(constr_name(i), row_sign(i) * d_->Rhs[i]);
  for (int q = 0; q < d_->NumQConstrs; ++q)
    if (d_->QCRhs[q] != 0) line(qcs_.get(q, qbuf_), d_->QCRhs[q]);
  for (int b = 0; b < d_->NumBilinear; ++b)
    if (d_->BLRhs[b] != 0) line(bilins_.get(b, qbuf_), d_->BLRhs[b]);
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
    const char* name = var_name(j);
    const bool lb_inf = lb <= -kInfinite, ub_inf = ub >= kInfinite;
    if (lb_inf) {
      if (ub_inf) {
        bound_line("FR", name, nullptr);
      } else {
        bound_line("MI", name, nullptr);
        bound_line("UP", name, &ub);
      }
      continue;
    }
    const bool semi = t == 'S' || t == 'N';
    if (lb == ub && !semi) {
      bound_line("FX", name, &lb);
      if (t == 'B' && mip_) bound_line("BV", name, nullptr);
      continue;
    }
    if (lb != ub && mip_) {
      if (t == 'B') {
        bound_line("BV", name, nullptr);
        if (lb == 0 && ub == 1) continue;
      } else if (t == 'I' && ub_inf) {
        bound_line("LI", name, &lb);
        continue;
      }
    }
    if (lb != 0) bound_line("LO", name, &lb);
    if (semi) {
      bound_line("SC", name, &ub);
      continue;
    }
    if (!ub_inf) {
      if (ub < 0 && lb == 0) bound_line("LO", name, &lb);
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
      gfile_printf(out_, "    %-8s     %s\n", var_name(d_->SOSMember[k]), NumberText(d_->SOSWeight[k]).text);
  }
}

void MpsWriter::quadratic() {
  char a[32], b[32];
  if (d_->NumQNZs > 0) {
    gfile_printf(out_, "QUADOBJ\n");
    // The store holds twice the caller's coefficient u of x_i x_j (minimisation form);
    // QUADOBJ reads one half of its values on the diagonal.
    const double f = d_->ObjSense == -1 ? -0.5 : 0.5;
    for (int k = 0; k < d_->NumQNZs; ++k) {
      const int i = d_->QRow[k], j = d_->QCol[k];
      const double u = f * d_->QVal[k];
      entry(vars_.get(i, a), vars_.get(j, b), i == j ? 2 * u : u);
    }
  }
  for (int q = 0; q < d_->NumQConstrs; ++q) {
    gfile_printf(out_, "QCMATRIX   %-8s\n", qcs_.get(q, qbuf_));
    for (int k = d_->QCQuadStart[q]; k < d_->QCQuadStart[q + 1]; ++k) {
      const int i = d_->QCQuadRow[k], j = d_->QCQuadCol[k];
      const double v = d_->QCQuadVal[k];
      if (i == j) {
        entry(vars_.get(i, a), vars_.get(j, b), v);
      } else {
        entry(vars_.get(i, a), vars_.get(j, b), v / 2);
        entry(vars_.get(j, a), vars_.get(i, b), v / 2);
      }
    }
  }
  for (int k = 0; k < d_->NumBilinear; ++k) {
    gfile_printf(out_, "BILINEAR   %-8s\n", bilins_.get(k, qbuf_));
    entry(vars_.get(d_->BLVar1[k], a), vars_.get(d_->BLVar2[k], b), d_->BLCoef[k]);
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
      gfile_printf(out_, "    %-8s  %s  %s\n", var_name(j), NumberText(d_->PWLX[k]).text,
                   NumberText(d_->PWLY[k]).text);
  }
}

int MpsWriter::run(int* opened) {
  // Parts that the model store cannot hold yet have no writer either: refuse rather
  // than leave them out of the file.
  if (d_->NumObj > 0 || d_->NumScenarios > 0 || d_->NumGenConstrs > 0) {
    errors_printf(env_, QRX_ERROR_NOT_SUPPORTED, 1,
                  "Writing models with several objectives, scenarios or general constraints is not "
                  "supported by this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (d_->ColScale || d_->NegatedCols == 1) {
    errors_printf(env_, QRX_ERROR_NOT_SUPPORTED, 1, "Writing a scaled model is not supported by this build");
    return QRX_ERROR_NOT_SUPPORTED;
  }
  if (int rc = prepare(); rc != 0) return rc;
  out_ = gfile_open_write(nullptr, model_, path_);
  if (!out_) {
    errors_printf(env_, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path_);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  if (!rew_) gfile_printf(out_, "NAME %s\n", d_->ModelName ? d_->ModelName : "");
  if (d_->ObjSense == -1) gfile_printf(out_, "OBJSENSE MAX\n");
  rows();
  int rc = columns();
  if (rc == 0) {
    rhs();
    bounds();
    sos();
    quadratic();
    pwlobj();
    gfile_printf(out_, "ENDATA\n");
  }
  const int closed = gfile_close(env_, out_);
  out_ = nullptr;
  if (rc == 0 && closed != 0) {
    errors_printf(env_, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", path_);
    rc = QRX_ERROR_FILE_WRITE;
  }
  return rc;
}

}  // namespace

int mpsrw_write_model(SolverModel* model, const char* path, int* opened) {
  MpsWriter writer(model, path);
  return writer.run(opened);
}

int mpsrw_write_dual_model(SolverModel* model, const char* path, int* opened) {
  SolverModel* dual = nullptr;
  if (int rc = io_dual_model(model, &dual); rc != 0) return rc;
  dual->RemoteId = model->RemoteId;
  const int rc = mpsrw_write_model(dual, path, opened);
  QRXfreemodel(dual);
  return rc;
}
