// File types by suffix and the read and write dispatch.
//
// One table row per file type decides, from the file name alone, which reader or
// writer runs. QRXreadmodel probes the name with every model suffix and every
// compression suffix added; QRXread and QRXwrite take the type from the name.
#include "io/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "io/attrfile.h"
#include "io/basfile.h"
#include "io/hintfile.h"
#include "io/ilpmodel.h"
#include "io/mstfile.h"
#include "io/jsonsol.h"
#include "io/lp.h"
#include "io/mpsrw.h"
#include "io/opb.h"
#include "io/solfile.h"
#include "io/sumfile.h"
#include "io/paramfile.h"
#include "io/fopen.h"
#include "lp/soptdual.h"
#include "model/classify.h"
#include "model/clientroutines.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/recordmodel.h"
#include "model/rowmatrix.h"
#include "model/scaling.h"
#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/misc_numeric.h"
#include "runtime/misc_locale.h"
#include "runtime/param.h"
#include "runtime/sort.h"
#include "runtime/strhash.h"

namespace {

constexpr int kParPermutationSeed = param_row("QUOR_PAR_PERMUTATIONSEED");
constexpr int kParPermuteRows = param_row("QUOR_PAR_PERMUTEROWS");
constexpr int kParPermuteCols = param_row("QUOR_PAR_PERMUTECOLS");
constexpr int kParSolutionNumber = param_row("SolutionNumber");

using ModelReader = SolverModel* (*)(SolverEnv* env, const char* path);
using DataReader = int (*)(SolverModel* model, const char* path);
using Writer = int (*)(SolverModel* model, const char* path, int* opened);

// What a file type offers for one direction.
enum class Op : unsigned char {
  Refused,  // never: "Can't import ..." on read, "Unknown file type ..." on write
  Built,
};

// ---- the readers and writers as the table calls them ----
// (Defined here, so that the table's checks can see that each one exists.)

SolverModel* read_mps(SolverEnv* env, const char* path) { return mpsrw_read_model(env, path); }
int write_mps(SolverModel* model, const char* path, int* opened) { return mpsrw_write_model(model, path, opened); }
int write_dual_mps(SolverModel* model, const char* path, int* opened) {
  return mpsrw_write_dual_model(model, path, opened);
}
SolverModel* read_lp(SolverEnv* env, const char* path) { return lp_read_model(env, path); }
int write_lp(SolverModel* model, const char* path, int* opened) { return lp_write_model(model, path, opened); }
int write_dual_lp(SolverModel* model, const char* path, int* opened) {
  return lp_write_dual_model(model, path, opened);
}
SolverModel* read_opb(SolverEnv* env, const char* path) { return opb_read_model(env, path); }
int write_opb(SolverModel* model, const char* path, int* opened) { return opb_write_model(model, path, opened); }


int read_params(SolverModel* model, const char* path) { return param_read_file(model->Env, path); }

int write_params(SolverModel* model, const char* path, int* opened) {
  return param_write_file(model->Env, path, opened);
}

// A MIP's solution file holds the solution that SolutionNumber selects.
int write_sol(SolverModel* model, const char* path, int* opened) {
  const int solution = misc_model_is_mip(model) ? param_int<kParSolutionNumber>(model->Env) : 0;
  return solfile_write_file(model, path, solution, opened);
}
int write_sum(SolverModel* model, const char* path, int* opened) { return sumfile_write_file(model, path, opened); }
int read_hints(SolverModel* model, const char* path) { return hintfile_read_file(model, path); }
int read_basis(SolverModel* model, const char* path) { return mpsrw_read_basis(model, path); }
int write_basis(SolverModel* model, const char* path, int* opened) { return mpsrw_write_basis(model, path, opened); }
int write_hints(SolverModel* model, const char* path, int* opened) { return hintfile_write_file(model, path, opened); }
int write_json(SolverModel* model, const char* path, int* opened) { return jsonsol_write_file(model, path, opened); }
int read_attrs(SolverModel* model, const char* path) { return attrfile_read_file(model, path); }
int read_mst(SolverModel* model, const char* path) { return mstfile_read_file(model, path); }
int write_mst(SolverModel* model, const char* path, int* opened) { return mstfile_write_file(model, path, opened); }
int read_ord(SolverModel* model, const char* path) { return ordfile_read_file(model, path); }
int write_ord(SolverModel* model, const char* path, int* opened) { return ordfile_write_file(model, path, opened); }
int write_attrs(SolverModel* model, const char* path, int* opened) { return attrfile_write_file(model, path, opened); }

// ".ilp": the model's IIS, written in LP format.
int write_iis(SolverModel* model, const char* path, int* opened) {
  if (model->Status != kStatusInfeasible || !model->Iis) {
    errors_printf(model->Env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No IIS available for current model");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  SolverModel* iis = nullptr;
  int rc = io_iis_model(model, &iis);
  // A failed reduction may leave its partial copy behind.
  if (rc == 0) rc = lp_write_model(iis, path, opened);
  model_free(&iis);
  return rc;
}

struct FileTypeEntry {
  int Id;
  const char* Suffix;        // lower case, the dot included
  const char* Upper;         // the same in capitals (probing of QRXreadmodel only)
  std::int64_t ModelFile;    // 1 model formats, 0 data files
  const char* Format;        // format word of a model reader
  ModelReader ReadModel;     // model files; nullptr while the reader is not built
  Op Import;
  DataReader ReadData;
  Op Export;
  Writer Write;
};

constexpr Op R = Op::Refused, B = Op::Built;

// The order decides both the probing order of QRXreadmodel and the first match of
// QRXfiletype.
constexpr FileTypeEntry kSuffix[] = {
    {0, "", "", 1, nullptr, nullptr, R, nullptr, R, nullptr},
    {1, ".mps", ".MPS", 1, "MPS", read_mps, R, nullptr, B, write_mps},
    {2, ".rew", ".REW", 1, "MPS", read_mps, R, nullptr, B, write_mps},
    {10, ".qps", ".QPS", 1, "MPS", read_mps, R, nullptr, R, nullptr},
    {17, ".dua", ".DUA", 1, "MPS", read_mps, R, nullptr, B, write_dual_mps},
    {3, ".lp", ".LP", 1, "LP", read_lp, R, nullptr, B, write_lp},
    {4, ".rlp", ".RLP", 1, "LP", read_lp, R, nullptr, B, write_lp},
    {5, ".ilp", ".ILP", 1, "LP", read_lp, R, nullptr, B, write_iis},
    {18, ".dlp", ".DLP", 1, "LP", read_lp, R, nullptr, B, write_dual_lp},
    {13, ".opb", ".OPB", 1, "OPB", read_opb, R, nullptr, B, write_opb},
    {6, ".mst", ".MST", 0, nullptr, nullptr, B, read_mst, B, write_mst},
    // A solution file reads back as a start: its lines are "name value" pairs too.
    {7, ".sol", ".SOL", 0, nullptr, nullptr, B, read_mst, B, write_sol},
    {8, ".bas", ".BAS", 0, nullptr, nullptr, B, read_basis, B, write_basis},
    {9, ".prm", ".PRM", 0, nullptr, nullptr, B, read_params, B, write_params},
    {11, ".ord", ".ORD", 0, nullptr, nullptr, B, read_ord, B, write_ord},
    {12, ".sum", ".SUM", 0, nullptr, nullptr, R, nullptr, B, write_sum},
    {14, ".hnt", ".HNT", 0, nullptr, nullptr, B, read_hints, B, write_hints},
    {15, ".attr", ".ATTR", 0, nullptr, nullptr, B, read_attrs, B, write_attrs},
    {16, ".json", ".JSON", 0, nullptr, nullptr, R, nullptr, B, write_json},
};

// Compression suffixes, in the order the stream layer uses them.
constexpr const char* kZip[] = {"", ".gz", ".bz2", ".zip", ".7z"};

consteval bool suffix_table_consistent() {
  if (std::size(kSuffix) != 19 || kSuffix[0].Id != 0 || kSuffix[0].Suffix[0] != '\0') return false;
  for (std::size_t r = 0; r < std::size(kSuffix); ++r) {
    const FileTypeEntry& e = kSuffix[r];
    // Model files are the rows 0 to 9 and only they have a format word.
    if ((e.ModelFile == 1) != (r <= 9) || (r > 0 && (e.ModelFile == 1) != (e.Format != nullptr)))
      return false;
    if (e.ModelFile == 1 && (e.Import != Op::Refused || (r > 0 && e.ReadModel == nullptr))) return false;
    if ((e.Import == Op::Built) != (e.ReadData != nullptr)) return false;
    if ((e.Export == Op::Built) != (e.Write != nullptr)) return false;
    if (r == 0) continue;
    // A suffix is a dot and lower-case letters; the upper-case column matches it.
    const std::string_view lo(e.Suffix), up(e.Upper);
    if (lo.size() < 2 || lo[0] != '.' || lo.size() != up.size() || up[0] != '.') return false;
    for (std::size_t k = 1; k < lo.size(); ++k)
      if (lo[k] < 'a' || lo[k] > 'z' || up[k] != lo[k] - 'a' + 'A') return false;
    for (std::size_t s = 0; s < r; ++s)
      if (kSuffix[s].Id == e.Id || std::string_view(kSuffix[s].Suffix) == lo) return false;
  }
  return true;
}
static_assert(suffix_table_consistent(), "file type table is inconsistent");

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const FileTypeEntry* entry_of_id(int id) {
  for (const FileTypeEntry& e : kSuffix)
    if (e.Id == id && id != 0) return &e;
  return nullptr;
}

// An existing file (not a directory) that can be opened for reading.
bool can_open(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return ok;
}

// name + a + b into out (kIoNameMax + 1 bytes); false when it does not fit.
bool candidate(char* out, const char* name, const char* a, const char* b) {
  const std::size_t n = std::strlen(name), la = std::strlen(a), lb = std::strlen(b);
  if (n + la + lb > static_cast<std::size_t>(kIoNameMax)) return false;
  std::memcpy(out, name, n);
  std::memcpy(out + n, a, la);
  std::memcpy(out + n + la, b, lb + 1);
  return true;
}

int name_too_long(SolverEnv* env, const char* name) {
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "File name too long: '%s'", name);
  return QRX_ERROR_INVALID_ARGUMENT;
}

// ---- permutation of a model just read ----

// Rows and columns of a model just read in an order drawn from
// QUOR_PAR_PERMUTATIONSEED. Models with parts that name rows or columns by index
// (SOS, general, quadratic, bilinear and cone constraints, piecewise-linear or
// quadratic objectives, several objectives, scenarios) are left as they are.
int permute_model(SolverModel* model) {
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;
  const int seed = param_int<kParPermutationSeed>(env);
  if (seed <= 0) return 0;
  if (d->NumSOS > 0 || d->NumGenConstrs > 0 || d->NumQConstrs > 0 || d->NumBilinear > 0 ||
      d->NumCones > 0 || d->NumPWLObjVars > 0 || d->PWLStart || d->NumObj > 0 || d->NumQNZs > 0 ||
      d->NumScenarios > 0)
    return 0;
  const int m = d->NumConstrs, n = d->NumVars;
  EnvBuffer<int> rperm, rinv, cperm, cinv;
  if (!rperm.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !rinv.alloc_zeroed(env, static_cast<std::size_t>(m) + 1) ||
      !cperm.alloc_zeroed(env, static_cast<std::size_t>(n) + 1) ||
      !cinv.alloc_zeroed(env, static_cast<std::size_t>(n) + 1))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int i = 0; i < m; ++i) rperm[i] = rinv[i] = i;
  for (int j = 0; j < n; ++j) cperm[j] = cinv[j] = j;
  std::uint64_t state = static_cast<std::uint64_t>(seed);
  if (param_int<kParPermuteRows>(env)) io_shuffle_indices(m, rperm.data(), rinv.data(), &state);
  if (param_int<kParPermuteCols>(env)) io_shuffle_indices(n, cperm.data(), cinv.data(), &state);

  // The matrix in the new order, each column's entries sorted by their new rows.
  const std::int64_t nnz = d->NumNZs;
  const std::size_t cap = static_cast<std::size_t>(d->ColCap > n ? d->ColCap : n);
  const std::size_t nzcap = static_cast<std::size_t>(d->NzCap > nnz ? d->NzCap : nnz);
  auto* start = static_cast<std::int64_t*>(malloc_calloc(env, cap + 1, sizeof(std::int64_t)));
  auto* length = static_cast<int*>(malloc_calloc(env, cap + 1, sizeof(int)));
  auto* rows = static_cast<int*>(malloc_calloc(env, nzcap + 1, sizeof(int)));
  auto* values = static_cast<double*>(malloc_calloc(env, nzcap + 1, sizeof(double)));
  if (!start || !length || !rows || !values) {
    malloc_free(env, start);
    malloc_free(env, length);
    malloc_free(env, rows);
    malloc_free(env, values);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  std::int64_t w = 0;
  for (int jn = 0; jn < n; ++jn) {
    const int j = cperm[jn];
    start[jn] = w;
    const std::int64_t b = d->ColStart[j];
    const int len = d->ColLen[j];
    for (int k = 0; k < len; ++k) {
      rows[w + k] = rinv[d->RowIndex[b + k]];
      values[w + k] = d->ColValue[b + k];
    }
    sort_int_asc_dbl(len, rows + w, values + w);
    length[jn] = len;
    w += len;
  }
  for (std::size_t j = static_cast<std::size_t>(n); j <= cap; ++j) start[j] = w;
  malloc_free(env, d->ColStart);
  malloc_free(env, d->ColLen);
  malloc_free(env, d->RowIndex);
  malloc_free(env, d->ColValue);
  d->ColStart = start;
  d->ColLen = length;
  d->RowIndex = rows;
  d->ColValue = values;

  // Per variable and per constraint data follow their element.
  sort_apply_perm_8byte(n, d->Obj, cperm.data());
  sort_apply_perm_8byte(n, d->Lb, cperm.data());
  sort_apply_perm_8byte(n, d->Ub, cperm.data());
  sort_apply_perm_char(n, d->VType, cperm.data());
  if (d->VarNames) sort_apply_perm_8byte(n, d->VarNames, cperm.data());
  const double inf = mparam_inf_bound(env);
  for (int j = 0; j < n; ++j)
    d->InfFlags[j] = static_cast<unsigned char>((d->Lb[j] <= -inf ? kInfLower : 0) |
                                                (d->Ub[j] >= inf ? kInfUpper : 0));
  sort_apply_perm_8byte(m, d->Rhs, rperm.data());
  sort_apply_perm_char(m, d->Sense, rperm.data());
  if (d->ConstrNames) sort_apply_perm_8byte(m, d->ConstrNames, rperm.data());
  if (model->Lazy) sort_apply_perm_int(m, model->Lazy, rperm.data());

  // Everything derived from the old order goes.
  misc_free_row_matrix(model);
  strhash_free(env, &d->VarIndex);
  strhash_free(env, &d->ConstrIndex);
  lpchg_refresh_slacks(model);
  model->Fingerprint = 0;
  return 0;
}

// The type row of a name, or nullptr.
const FileTypeEntry* entry_of_name(const char* name) { return entry_of_id(QRXfiletype(name)); }

// Probes name with every model suffix and compression suffix added. 0 with the name
// found in `found` and its type row; 10003 when none opens, or when none opens and
// some candidate was too long to try.
int probe_model_file(SolverEnv* env, const char* name, char* found, int* type) {
  bool too_long = false;
  for (std::size_t r = 0; r < std::size(kSuffix) && kSuffix[r].ModelFile == 1; ++r) {
    const FileTypeEntry& e = kSuffix[r];
    for (const char* zip : kZip) {
      for (int upper = 0; upper < 2; ++upper) {
        if (upper == 1 && r == 0) continue;  // the same name twice
        if (!candidate(found, name, upper ? e.Upper : e.Suffix, zip)) {
          too_long = true;
          continue;
        }
        if (!can_open(found)) continue;
        *type = r == 0 ? QRXfiletype(found) : e.Id;
        return 0;
      }
    }
  }
  if (too_long) return name_too_long(env, name);
  errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input", name);
  return QRX_ERROR_INVALID_ARGUMENT;
}

int read_model_core(SolverEnv* env, const char* filename, SolverModel** modelP, double started) {
  if (!filename) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  if (!modelP) {
    errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'modelP' argument supplied");
    return QRX_ERROR_NULL_ARGUMENT;
  }
  *modelP = nullptr;
  char found[kIoNameMax + 1];
  int type = -1;
  if (int rc = probe_model_file(env, filename, found, &type); rc != 0) return rc;
  const FileTypeEntry* e = entry_of_id(type);
  if (!e || e->ModelFile != 1) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unknown file type for file '%s'", filename);
    return QRX_ERROR_FILE_READ;
  }
  SolverModel* model = e->ReadModel(env, found);
  if (!model) return QRX_ERROR_FILE_READ;  // the reader left its message
  if (int rc = permute_model(model); rc != 0) {
    model_free(&model);
    return rc;
  }
  const ModelData* d = model->Data;
  log_printf(env, "Read %s format model from file %s\n", e->Format, found);
  log_printf(env, "Reading time = %.2f seconds\n", malloc_wallclock() - started);
  log_printf(env, "%s: %d rows, %d columns, %lu nonzeros\n", d->ModelName ? d->ModelName : "",
             d->NumConstrs, d->NumVars, static_cast<unsigned long>(d->NumNZs));
  if (mparam_log_models(env) == 1) log_printf(env, "MODEL LOG: QRXreadmodel %p\n", static_cast<void*>(model));
  // The model's environment was copied while this call had switched the locale.
  model->Env->InCLocale = 0;
  *modelP = model;
  return 0;
}

}  // namespace

// ---- names ----

int io_compression_suffix(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  const std::size_t n = std::strlen(dot);
  for (int c = 1; c <= 4; ++c) {
    if (std::strlen(kZip[c]) != n) continue;
    bool same = true;
    for (std::size_t k = 0; k < n && same; ++k) same = lower(dot[k]) == kZip[c][k];
    if (same) return c;
  }
  return 0;
}

extern "C" QRX_EXPORT int QRXfiletype(const char* filename) {
  if (!filename) return -1;
  const int c = io_compression_suffix(filename);
  const std::size_t n = std::strlen(filename);
  const std::size_t lz = std::strlen(kZip[c]);
  for (std::size_t r = 1; r < std::size(kSuffix); ++r) {
    const char* suffix = kSuffix[r].Suffix;
    const std::size_t ls = std::strlen(suffix);
    if (ls + lz >= n) continue;
    const char* tail = filename + n - ls - lz;
    bool same = true;
    for (std::size_t k = 0; k < ls && same; ++k) same = lower(tail[k]) == suffix[k];
    if (same && std::memcmp(tail + ls, kZip[c], lz) == 0) return kSuffix[r].Id;
  }
  return -1;
}

extern "C" QRX_EXPORT int QRXismodelfile(const char* filename) {
  switch (QRXfiletype(filename)) {
    case 1: case 2: case 3: case 4: case 5: case 10: case 13: case 17: case 18: return 1;
    default: return 0;
  }
}

extern "C" QRX_EXPORT int QRXisattrfile(const char* filename) {
  switch (QRXfiletype(filename)) {
    case 6: case 7: case 8: case 11: case 14: case 15: return 1;
    default: return 0;
  }
}

extern "C" QRX_EXPORT int QRXisrecordfile(const char* filename) {
  if (!filename) return 0;
  const std::size_t n = std::strlen(filename);
  if (n <= 5) return 0;
  char tail[16];
  std::snprintf(tail, sizeof tail, ".qrxr%s", kZip[io_compression_suffix(filename)]);
  const std::size_t lt = std::strlen(tail);
  if (lt >= n) return 0;
  for (std::size_t k = 0; k < lt; ++k)
    if (lower(filename[n - lt + k]) != tail[k]) return 0;
  return 1;
}

void io_shuffle_indices(int count, int* idx, int* inverse, std::uint64_t* state) {
  for (int k = count - 1; k >= 1; --k) {
    const int j = static_cast<int>(misc_rand_double(state) * (k + 1));
    const int t = idx[j];
    idx[j] = idx[k];
    idx[k] = t;
  }
  if (inverse)
    for (int k = 0; k < count; ++k) inverse[idx[k]] = k;
}

int io_unscale_for_write(SolverModel* model) {
  const ModelData* d = scale_target(model);
  if (!d->ColScale && d->NegatedCols != 1) return -1;
  const int mode = d->ColScale ? 1 : 0;
  model_unscale(model, 1);
  return mode;
}

int io_rescale_after_write(SolverModel* model, int mode) {
  return mode < 0 ? 0 : utility_scale_model(model, mode);
}

int io_dual_model(SolverModel* model, SolverModel** dual) { return soptdual_user_model(model, dual); }

// ---- reading ----

extern "C" QRX_EXPORT int QRXreadmodel(QRXenv* env, const char* filename, QRXmodel** modelP) {
  const double started = malloc_wallclock();
  if (int rc = misc_check_env(env); rc != 0) return rc;
  errors_clear(env);
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  return api_call(env, [&] { return read_model_core(env, filename, modelP, started); });
}

int io_import_file(SolverModel* model, const char* name) {
  SolverEnv* env = model->Env;
  const int type = QRXfiletype(name);
  char found[kIoNameMax + 1];
  bool opened = false, too_long = false;
  for (const char* zip : kZip) {
    if (!candidate(found, name, "", zip)) {
      too_long = true;
      continue;
    }
    if (can_open(found)) {
      opened = true;
      break;
    }
  }
  if (!opened && too_long) return errors_set_error(env, name_too_long(env, name));
  if (!opened) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to open file '%s' for input", name);
    return errors_set_error(env, QRX_ERROR_INVALID_ARGUMENT);
  }
  const FileTypeEntry* e = entry_of_id(type);
  int rc;
  if (!e) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Unknown file type for file '%s'", name);
    rc = QRX_ERROR_FILE_READ;
  } else if (e->Import == Op::Refused) {
    errors_printf(env, QRX_ERROR_FILE_READ, 1, "Can't import file '%s' into a model", name);
    rc = QRX_ERROR_FILE_READ;
  } else {
    rc = e->ReadData(model, found);
    if (rc == 0) rc = lpchg_update_model(model);
  }
  return errors_set_error(env, rc);
}

extern "C" QRX_EXPORT int QRXread(QRXmodel* model, const char* filename) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  errors_clear(env);
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  return api_call(env, [&]() -> int {
    if (!filename) {
      errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
      return QRX_ERROR_NULL_ARGUMENT;
    }
    return io_import_file(model, filename);
  });
}

// ---- writing ----

int io_write_file(SolverModel* model, const char* name) {
  SolverEnv* env = model->Env;
  if (QRXismodelfile(name) || QRXisattrfile(name)) {
    if (int rc = lpchg_update_model(model); rc != 0) return errors_set_error(env, rc);
  }
  const FileTypeEntry* e = entry_of_name(name);
  int rc;
  int opened = 0;
  if (!e || e->Export == Op::Refused) {
    errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unknown file type for file '%s'", name);
    rc = QRX_ERROR_FILE_WRITE;
  } else if (model->RemoteId > 0) {
    // The server writes the file and streams it here: the local file must open first.
    char kind = 0;
    char msg[512] = "";
    if (std::FILE* f = fopen_open_file(name, "w", &kind, msg)) {
      (void)fopen_close_file(f, kind);
      // As a local write, a failed one leaves no file behind.
      const int written = client_write_file(model, name);
      if (written != 0) std::remove(name);
      return errors_set_error(env, written);
    }
    if (msg[0])
      errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "'%s'", msg);
    else
      errors_printf(env, QRX_ERROR_FILE_WRITE, 1, "Unable to write to file '%s'", name);
    return errors_set_error(env, QRX_ERROR_FILE_WRITE);
  } else {
    rc = e->Write(model, name, &opened);
  }
  if (rc == QRX_ERROR_FILE_WRITE)
    errors_printf(env, rc, 0, "Unable to open file '%s' for output", name);
  else if (rc != 0)
    errors_printf(env, rc, 0, "Failed to write '%s'", name);
  return errors_set_error(env, rc);
}

extern "C" QRX_EXPORT int QRXwrite(QRXmodel* model, const char* filename) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  errors_clear(env);
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
  return api_call(env, [&]() -> int {
    if (!filename) {
      errors_printf(env, QRX_ERROR_NULL_ARGUMENT, 1, "No 'filename' argument supplied");
      return QRX_ERROR_NULL_ARGUMENT;
    }
    // A model file applies the queued changes: the recording gets them first.
    if (model->Recording && (QRXismodelfile(filename) || QRXisattrfile(filename)))
      if (int rc = record_pending_changes(model); rc != 0) return rc;
    const int rc = io_write_file(model, filename);
    if (rc != 0 || !model->Recording) return rc;
    return record_write_file(model, filename);
  });
}

int io_write_model_bundle(SolverModel* model, const char* base) {
  static constexpr const char* kParts[] = {".mps", ".prm", ".attr"};
  constexpr std::size_t kBundleName = 518;
  const int optimizing = model->Optimizing;
  model->Optimizing = 0;  // the writers' queries are not refused during a solve
  int rc = 0;
  for (const char* part : kParts) {
    char name[kBundleName];
    if (std::strlen(base) + std::strlen(part) >= kBundleName) {
      rc = name_too_long(model->Env, base);
      break;
    }
    std::snprintf(name, sizeof name, "%s%s", base, part);
    rc = io_write_file(model, name);
    // Nothing for the attribute file, or no attribute writer in this build: the dump
    // holds what can be written.
    if ((rc == QRX_ERROR_DATA_NOT_AVAILABLE || rc == QRX_ERROR_NOT_SUPPORTED) && std::strcmp(part, ".attr") == 0)
      rc = errors_set_error(model->Env, 0);
    if (rc != 0) break;
  }
  model->Optimizing = optimizing;
  return rc;
}
