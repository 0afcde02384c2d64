// Basis files: the line parser, the formatter, and the file reader and writer.
//
// Every line is parsed before anything is stored, so a file that fails on some line
// leaves VBasis and CBasis as they were. Names are searched from the element found
// last, so a file in index order (as written here) reads in linear time.
#include "io/basfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "io/fopen.h"
#include "io/gfile.h"
#include "io/writenames.h"
#include "lp/lpsol.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/names.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"

namespace {

// A line of the file is read into this many bytes (its end included). No line of a
// file written here comes close: names hold at most 255 characters.
constexpr int kBasisLineBuf = 2000;
// A name token holds fewer characters than this.
constexpr int kBasisNameField = 512;

// Basis statuses of VBasis and CBasis.
constexpr int kBasic = 0;
constexpr int kAtLower = -1;
constexpr int kAtUpper = -2;
constexpr int kSuperbasic = -3;

enum class LineKind { XL, XU, BS, UL, LL, Other };

LineKind kind_of(const char* line) {
  switch (line[1]) {
    case 'X':
    case 'x':
      return (line[2] == 'L' || line[2] == 'l') ? LineKind::XL : LineKind::XU;
    case 'B':
    case 'b':
      return LineKind::BS;
    case 'U':
    case 'u':
      return LineKind::UL;
    case 'L':
    case 'l':
      return LineKind::LL;
    default:
      return LineKind::Other;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Next whitespace-separated token from *p: its start and length (0 when none).
const char* next_token(const char** p, std::size_t* len) {
  const char* s = *p;
  while (*s && is_blank(*s)) ++s;
  const char* e = s;
  while (*e && !is_blank(*e)) ++e;
  *p = e;
  *len = static_cast<std::size_t>(e - s);
  return s;
}

// The index that an unnamed element's token gives after its letter: the decimal
// number that follows (trailing characters ignored), or -1.
int index_after_letter(const char* token, char letter) {
  if (token[0] != letter || token[1] < '0' || token[1] > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(token + 1, &end, 10);
  if (errno != 0 || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

// Finds variables (cols) or constraints by name from a cursor, cyclically.
class NameFinder {
 public:
  NameFinder(SolverModel* model, bool cols)
      : model_(model), cols_(cols), count_(cols ? model->Data->NumVars : model->Data->NumConstrs),
        names_(cols ? model->Data->VarNames : model->Data->ConstrNames) {}

  // Index of the first element from the cursor that the token names, -1 when none.
  int find(const char* token) {
    // An unnamed element answers to "C<index>" / "R<index>" and to the default name
    // the writer prints for it.
    const int by_number = index_after_letter(token, cols_ ? 'C' : 'R');
    for (int k = 0; k < count_; ++k) {
      int i = cursor_ + k;
      if (i >= count_) i -= count_;
      if (matches(i, token, by_number)) {
        cursor_ = i;
        return i;
      }
    }
    return -1;
  }

 private:
  bool matches(int i, const char* token, int by_number) {
    if (names_ && names_[i]) return std::strcmp(names_[i], token) == 0;
    if (by_number == i) return true;
    const int rc = cols_ ? names_col_name(model_, i, buf_) : names_row_name(model_, i, buf_);
    return rc == 0 && std::strcmp(buf_, token) == 0;
  }
  SolverModel* model_;
  bool cols_;
  int count_;
  char** names_;
  int cursor_ = 0;
  char buf_[256];
};

// Records a fault of one line with 10012.
int line_fault(SolverEnv* env, int line, const char* what) {
  errors_printf(env, QRX_ERROR_FILE_READ, 1, "Basis file line %d: %s", line, what);
  return QRX_ERROR_FILE_READ;
}

// Reads one line (its end dropped) into buf. false at the end of the file; *whole
// is false when the line did not fit, and then the rest of it has been skipped.
bool read_line(std::FILE* f, char* buf, int size, bool* whole) {
  int len = 0, c = 0;
  *whole = true;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
    if (len < size - 1)
      buf[len++] = static_cast<char>(c);
    else
      *whole = false;
  }
  buf[len] = '\0';
  return c != EOF || len > 0 || !*whole;
}

// The lines into the status arrays (already at their start values).
int parse_lines(SolverModel* model, std::FILE* f, int* vstat, int* cstat) {
  SolverEnv* env = model->Env;
  NameFinder vars(model, true), constrs(model, false);
  char line[kBasisLineBuf];
  char var[kBasisNameField], con[kBasisNameField];
  bool whole = true;
  for (int number = 1; read_line(f, line, sizeof line, &whole); ++number) {
    if (line[0] == 'E' || line[0] == 'e') return 0;
    // Not a data line: its length does not matter.
    if (line[0] != ' ') continue;
    const LineKind kind = kind_of(line);
    if (kind == LineKind::Other) continue;
    if (!whole) return line_fault(env, number, "line too long");
    const bool paired = kind == LineKind::XL || kind == LineKind::XU;
    const char* p = line;
    std::size_t n = 0;
    next_token(&p, &n);  // the code
    const char* names[2] = {nullptr, nullptr};
    char* fields[2] = {var, con};
    for (int t = 0; t < (paired ? 2 : 1); ++t) {
      const char* s = next_token(&p, &n);
      if (n == 0) return line_fault(env, number, paired ? "a variable and a constraint name expected" : "a variable name expected");
      if (n >= static_cast<std::size_t>(kBasisNameField)) return line_fault(env, number, "name too long");
      std::memcpy(fields[t], s, n);
      fields[t][n] = '\0';
      names[t] = fields[t];
    }
    // A line holds its code and names only: more would be dropped unseen.
    next_token(&p, &n);
    if (n != 0) return line_fault(env, number, "text after the names");
    const int j = vars.find(names[0]);
    if (j < 0) {
      log_printf(env, "Error: variable name %s doesn't exist\n", names[0]);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "MPS reader: variable name %s doesn't exist", names[0]);
      return QRX_ERROR_FILE_READ;
    }
    switch (kind) {
      case LineKind::UL:
        vstat[j] = kAtUpper;
        break;
      case LineKind::LL:
        vstat[j] = kAtLower;
        break;
      default:
        vstat[j] = kBasic;
        break;
    }
    if (!paired) continue;
    const int i = constrs.find(names[1]);
    if (i < 0) {
      log_printf(env, "Error: row name %s doesn't exist\n", names[1]);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "MPS reader: row name %s doesn't exist", names[1]);
      return QRX_ERROR_FILE_READ;
    }
    cstat[i] = kind == LineKind::XL ? kAtLower : kAtUpper;
  }
  if (std::ferror(f)) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error reading basis file");
    return QRX_ERROR_FILE_READ;
  }
  return 0;
}

}  // namespace

int mpsrw_parse_basis(SolverModel* model, std::FILE* f) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  if (n == 0 || m == 0) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Cannot read a basis for a model with %d cols and %d rows", n, m);
    return QRX_ERROR_FILE_READ;
  }
  EnvBuffer<int> vstat, cstat;
  if (!vstat.alloc_zeroed(env, static_cast<std::size_t>(n)) || !cstat.alloc_zeroed(env, static_cast<std::size_t>(m)))
    return QRX_ERROR_OUT_OF_MEMORY;
  const double inf = mparam_inf_bound(env);
  for (int j = 0; j < n; ++j) vstat[j] = (d->Lb[j] <= -inf && d->Ub[j] >= inf) ? kSuperbasic : kAtLower;
  if (int rc = parse_lines(model, f, vstat.data(), cstat.data()); rc != 0) return rc;
  if (int rc = query_set_attr_array(model, "VBasis", kAttrInt, 0, n, nullptr, vstat.data()); rc != 0) return rc;
  return query_set_attr_array(model, "CBasis", kAttrInt, 0, m, nullptr, cstat.data());
}

int mpsrw_read_basis(SolverModel* model, const char* path) {
  SolverEnv* env = model->Env;
  if (model->Data->NumVars == 0 || model->Data->NumConstrs == 0) return 0;
  char msg[512];
  msg[0] = '\0';
  char kind = 'f';
  std::FILE* f = fopen_open_file(path, "r", &kind, msg);
  if (!f) {
    if (msg[0] != '\0') {
      log_printf(env, "Error: %s\n", msg);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "%s", msg);
    } else {
      log_printf(env, "Error: Unable to open file %s\n", path);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unable to open file %s", path);
    }
    return QRX_ERROR_FILE_READ;
  }
  int rc = mpsrw_parse_basis(model, f);
  const int closed = fopen_close_file(f, kind);
  if (rc == 0 && closed != 0) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error reading basis file %s", path);
    rc = QRX_ERROR_FILE_READ;
  }
  return rc;
}

int mpsrw_format_basis(SolverModel* model, OutStream* s, const int* vbasis, const int* cbasis) {
  const ModelData* d = model->Data;
  const int n = d->NumVars, m = d->NumConstrs;
  gfile_printf(s, "NAME %s %d Variables %d Constraints\n", d->ModelName ? d->ModelName : "", n, m);
  WriterNames names(model);
  // Each basic variable is paired with the next nonbasic constraint; basic variables
  // left over once the constraints run out get BS lines.
  int i = -1;
  for (int j = 0; j < n; ++j) {
    if (vbasis[j] < kBasic) continue;
    if (i < m) {
      do {
        ++i;
      } while (i < m && cbasis[i] >= 0);
    }
    if (i < m) {
      const char* v = names.var(j);
      gfile_printf(s, " XL %-8s  %-8s\n", v, names.constr(i));
    } else {
      gfile_printf(s, " BS %-8s\n", names.var(j));
    }
    if (names.error() != 0) return names.error();
  }
  for (int j = 0; j < n; ++j) {
    if (vbasis[j] != kAtUpper) continue;
    gfile_printf(s, " UL %-8s\n", names.var(j));
    if (names.error() != 0) return names.error();
  }
  gfile_printf(s, "ENDATA\n");
  return 0;
}

int mpsrw_write_basis(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (n == 0 || m == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to retrieve basis for current model");
    return QRX_ERROR_FILE_WRITE;
  }
  OutStream* s = gfile_open_write(nullptr, model, path);
  if (!s) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 0, "Unable to write to file '%s'", path);
    return QRX_ERROR_FILE_WRITE;
  }
  *opened = 1;
  int rc;
  {
    WriteNames hidden(model);
    rc = hidden.check(1, 1, 0, 0, 0);
    if (rc == 0) {
      if (hidden.vars_hidden()) log_printf(env, "Warning: default variable names used to write basis file\n");
      if (hidden.constrs_hidden()) log_printf(env, "Warning: default constraint names used to write basis file\n");
      EnvBuffer<int> vbasis, cbasis;
      if (!vbasis.alloc_zeroed(env, static_cast<std::size_t>(n)) || !cbasis.alloc_zeroed(env, static_cast<std::size_t>(m))) {
        rc = QRX_ERROR_OUT_OF_MEMORY;
      } else if ((rc = lpsol_get_basis(model, vbasis.data(), cbasis.data())) != 0) {
        errors_printf(env, rc, 1, "Unable to retrieve basis for current model");
      } else {
        rc = mpsrw_format_basis(model, s, vbasis.data(), cbasis.data());
      }
    }
  }
  if (gfile_close(env, s) != 0 && rc == 0) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", path);
    rc = QRX_ERROR_FILE_WRITE;
  }
  // A failed write leaves no partial file behind.
  if (rc != 0) std::remove(path);
  return rc;
}
