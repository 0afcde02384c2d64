// Basis files: the line parser, the formatter, and the file reader and writer.
//
// Every line is parsed before anything is stored, so a file that fails on some line
// leaves VBasis and CBasis as they were. Names are searched from the element found
// last, so a file in index order (as written here) reads in linear time. A model on a
// compute server gets the lines by name, in the same order, and the server applies them
// with the same rules (mpsrw_apply_basis_entries).
#include "io/basfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/fopen.h"
#include "io/gfile.h"
#include "io/writenames.h"
#include "lp/lpsol.h"
#include "model/client_model.h"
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
    // Entries mostly follow the model's order: the cursor and the element after it
    // answer without a lookup.
    for (int k = 0; k < count_ && k < 2; ++k) {
      const int i = (cursor_ + k) % count_;
      if (matches(i, token, by_number)) {
        cursor_ = i;
        return i;
      }
    }
    // Elsewhere, with every element named by a name of its own, the name index answers
    // at once: an entry out of order must not cost a scan of the whole model.
    if (uses_index()) {
      int i = -1;
      if (names_lookup(model_, cols_ ? kNamesVars : kNamesConstrs, token, &i) == 0) {
        if (i >= 0) cursor_ = i;
        return i;
      }
      indexed_ = -1;
    }
    for (int k = 2; k < count_; ++k) {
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
  // 1 when the name index gives what the scan from the cursor would: a local model
  // whose elements all carry distinct names. Decided once, on first need.
  bool uses_index() {
    if (indexed_ == 0) {
      indexed_ = -1;
      if (model_->RemoteId > 0 || !names_ || count_ <= 2) return false;
      const int kind = cols_ ? kNamesVars : kNamesConstrs;
      for (int i = 0; i < count_; ++i) {
        int at = -1;
        if (!names_[i] || names_lookup(model_, kind, names_[i], &at) != 0 || at != i) return false;
      }
      indexed_ = 1;
    }
    return indexed_ == 1;
  }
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
  int indexed_ = 0;  // 0 undecided, 1 the name index answers, -1 scan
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

// The statuses being read: each line, or each entry sent by name, applied in order.
class BasisStatuses {
 public:
  BasisStatuses(SolverModel* model, int* vstat, int* cstat)
      : model_(model), vars_(model, true), constrs_(model, false), vstat_(vstat), cstat_(cstat) {}

  // One line of the given kind (XL, XU, BS, UL or LL) naming var and, for XL and XU,
  // con. 0, or 10012 for a name the model does not hold.
  int apply(LineKind kind, const char* var, const char* con) {
    SolverEnv* env = model_->Env;
    const int j = vars_.find(var);
    if (j < 0) {
      log_printf(env, "Error: variable name %s doesn't exist\n", var);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "MPS reader: variable name %s doesn't exist", var);
      return QRX_ERROR_FILE_READ;
    }
    switch (kind) {
      case LineKind::UL:
        vstat_[j] = kAtUpper;
        break;
      case LineKind::LL:
        vstat_[j] = kAtLower;
        break;
      default:
        vstat_[j] = kBasic;
        break;
    }
    if (kind != LineKind::XL && kind != LineKind::XU) return 0;
    const int i = constrs_.find(con);
    if (i < 0) {
      log_printf(env, "Error: row name %s doesn't exist\n", con);
      errors_printf(env, QRX_ERROR_FILE_READ, 1, "MPS reader: row name %s doesn't exist", con);
      return QRX_ERROR_FILE_READ;
    }
    cstat_[i] = kind == LineKind::XL ? kAtLower : kAtUpper;
    return 0;
  }

 private:
  SolverModel* model_;
  NameFinder vars_, constrs_;
  int* vstat_;
  int* cstat_;
};

// Reads the data lines up to the end line and hands each to sink(kind, var, con) (con
// NULL for the one-name kinds); the first non-zero answer of sink ends the reading.
template <class Sink>
int read_lines(SolverEnv* env, std::FILE* f, Sink&& sink) {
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
    if (int rc = sink(kind, names[0], names[1]); rc != 0) return rc;
  }
  if (std::ferror(f)) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Error reading basis file");
    return QRX_ERROR_FILE_READ;
  }
  return 0;
}

int entry_code(LineKind kind) {
  switch (kind) {
    case LineKind::XL: return kBasisEntryPairLower;
    case LineKind::XU: return kBasisEntryPairUpper;
    case LineKind::UL: return kBasisEntryUpper;
    case LineKind::LL: return kBasisEntryLower;
    default: return kBasisEntryBasic;
  }
}

// The entries of a file for a model on a compute server, in file order: a code per
// line, the variable names packed (each with its NUL) and the constraint names of the
// XL and XU lines packed likewise. The server resolves the names.
struct BasisEntries {
  explicit BasisEntries(SolverEnv* env) : codes(EnvAllocator<int>(env)), first(EnvAllocator<char>(env)),
                                          second(EnvAllocator<char>(env)) {}
  EnvVector<int> codes;
  EnvVector<char> first, second;
  int nsecond = 0;
  int add(LineKind kind, const char* var, const char* con) {
    if (codes.size() >= static_cast<std::size_t>(INT_MAX)) return QRX_ERROR_OUT_OF_MEMORY;
    codes.push_back(entry_code(kind));
    first.insert(first.end(), var, var + std::strlen(var) + 1);
    if (con) {
      second.insert(second.end(), con, con + std::strlen(con) + 1);
      ++nsecond;
    }
    return 0;
  }
};

int send_by_name(SolverModel* model, std::FILE* f) {
  SolverEnv* env = model->Env;
  try {
    BasisEntries e(env);
    if (int rc = read_lines(env, f, [&](LineKind kind, const char* var, const char* con) { return e.add(kind, var, con); });
        rc != 0)
      return rc;
    return client_send_basis_file(model, static_cast<int>(e.codes.size()), e.codes.data(), e.first.data(),
                                  static_cast<std::int64_t>(e.first.size()), e.nsecond, e.second.data(),
                                  static_cast<std::int64_t>(e.second.size()));
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}

// The start values: every variable at its lower bound, a free one superbasic, every
// constraint basic.
void start_statuses(SolverModel* model, int* vstat, int* cstat) {
  const ModelData* d = model->Data;
  const double inf = mparam_inf_bound(model->Env);
  for (int j = 0; j < d->NumVars; ++j) vstat[j] = (d->Lb[j] <= -inf && d->Ub[j] >= inf) ? kSuperbasic : kAtLower;
  for (int i = 0; i < d->NumConstrs; ++i) cstat[i] = kBasic;
}

int store_statuses(SolverModel* model, const int* vstat, const int* cstat) {
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (int rc = query_set_attr_array(model, "VBasis", kAttrInt, 0, n, nullptr, const_cast<int*>(vstat)); rc != 0)
    return rc;
  return query_set_attr_array(model, "CBasis", kAttrInt, 0, m, nullptr, const_cast<int*>(cstat));
}

int refuse_empty(SolverModel* model) {
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  if (n != 0 && m != 0) return 0;
  errors_printf(model->Env, QRX_ERROR_FILE_READ, 1, "Cannot read a basis for a model with %d cols and %d rows", n, m);
  return QRX_ERROR_FILE_READ;
}

}  // namespace

int mpsrw_parse_basis(SolverModel* model, std::FILE* f) {
  if (int rc = refuse_empty(model); rc != 0) return rc;
  // A model on a compute server: its names are resolved there.
  if (model->RemoteId > 0) return send_by_name(model, f);
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars, m = model->Data->NumConstrs;
  EnvBuffer<int> vstat, cstat;
  if (!vstat.alloc_zeroed(env, static_cast<std::size_t>(n)) || !cstat.alloc_zeroed(env, static_cast<std::size_t>(m)))
    return QRX_ERROR_OUT_OF_MEMORY;
  start_statuses(model, vstat.data(), cstat.data());
  BasisStatuses st(model, vstat.data(), cstat.data());
  if (int rc = read_lines(env, f, [&](LineKind kind, const char* var, const char* con) { return st.apply(kind, var, con); });
      rc != 0)
    return rc;
  return store_statuses(model, vstat.data(), cstat.data());
}

int mpsrw_apply_basis_entries(SolverModel* model, int n, const int* codes, const char* const* first, int nsecond,
                              const char* const* second) {
  if (int rc = refuse_empty(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  const int nv = model->Data->NumVars, nc = model->Data->NumConstrs;
  EnvBuffer<int> vstat, cstat;
  if (!vstat.alloc_zeroed(env, static_cast<std::size_t>(nv)) || !cstat.alloc_zeroed(env, static_cast<std::size_t>(nc)))
    return QRX_ERROR_OUT_OF_MEMORY;
  start_statuses(model, vstat.data(), cstat.data());
  BasisStatuses st(model, vstat.data(), cstat.data());
  int next_second = 0;
  for (int k = 0; k < n; ++k) {
    LineKind kind;
    switch (codes[k]) {
      case kBasisEntryBasic: kind = LineKind::BS; break;
      case kBasisEntryLower: kind = LineKind::LL; break;
      case kBasisEntryUpper: kind = LineKind::UL; break;
      case kBasisEntryPairLower: kind = LineKind::XL; break;
      case kBasisEntryPairUpper: kind = LineKind::XU; break;
      default:
        errors_printf(env, QRX_ERROR_FILE_READ, 1, "Basis entry %d: unknown code %d", k, codes[k]);
        return QRX_ERROR_FILE_READ;
    }
    const char* con = nullptr;
    if (kind == LineKind::XL || kind == LineKind::XU) {
      if (next_second >= nsecond) {
        errors_printf(env, QRX_ERROR_FILE_READ, 1, "Basis entry %d: no constraint name left (%d given)", k, nsecond);
        return QRX_ERROR_FILE_READ;
      }
      con = second[next_second++] ? second[next_second - 1] : "";
    }
    if (int rc = st.apply(kind, first[k] ? first[k] : "", con); rc != 0) return rc;
  }
  if (next_second != nsecond) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Basis entries: %d constraint names given, %d used", nsecond, next_second);
    return QRX_ERROR_FILE_READ;
  }
  return store_statuses(model, vstat.data(), cstat.data());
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
  rc = gfile_close_after(env, s, path, rc);
  // A failed write leaves no partial file behind.
  if (rc != 0) std::remove(path);
  return rc;
}
