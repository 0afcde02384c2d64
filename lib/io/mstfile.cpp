// MIP start and branch priority files.
//
// Both readers collect every line first and touch the model only when the whole file
// has been read, so a file that fails part way leaves the model as it was.
#include "io/mstfile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/attrfile_lines.h"
#include "io/fopen.h"
#include "io/gfile.h"
#include "io/linefile_read.h"
#include "io/writenames.h"
#include "model/attrdef.h"
#include "model/genconstrs.h"
#include "model/model.h"
#include "model/modelparam.h"
#include "model/names.h"
#include "model/query.h"
#include "model/savedsols.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {

// Shown by collect's format error when a line outside a section is not a name and a number.
constexpr const char* kPairForm = "[var_name] [float_value]";
constexpr std::size_t kFirstEntries = 10000;
constexpr std::size_t kFirstNameText = 100000;
constexpr std::size_t kNameMax = 255;
// Bound that apply_start clamps to, so an infinite value from the file reaches the model as 1e100
// or -1e100.
constexpr double kHuge = 1e100;

// "name value" pairs as read: names packed one after the other with their NULs.
class PairList {
 public:
  explicit PairList(SolverEnv* env) : env_(env) {}
  bool init() {
    return val_.alloc_zeroed(env_, kFirstEntries) && pos_.alloc_zeroed(env_, kFirstEntries) &&
           text_.alloc_zeroed(env_, kFirstNameText);
  }
  // false when memory runs out or a size would overflow.
  bool add(const char* name, double value) {
    // Both per-entry arrays grow together by a fifth plus one, for example from 10000 to 12001.
    // The plus one guarantees growth even for tiny sizes, where the fifth rounds down to 0.
    if (count_ == val_.size()) {
      if (count_ > SIZE_MAX / 2) return false;
      const std::size_t grown = count_ + count_ / 5 + 1;
      if (!val_.resize(grown) || !pos_.resize(grown)) return false;
    }
    const std::size_t len = std::strlen(name) + 1;
    if (used_ + len > text_.size()) {
      if (used_ > SIZE_MAX / 2) return false;
      // Sized from what is needed, not from the old size, so one resize is enough for any name.
      // With 99998 characters used and a 4-letter name (5 with its NUL), 100003 are needed and
      // 120003 are requested.
      const std::size_t grown = used_ + len + (used_ + len) / 5;
      if (!text_.resize(grown)) return false;
    }
    std::memcpy(text_.data() + used_, name, len);
    // Stores an offset rather than a pointer, so earlier entries stay valid if a later resize
    // moves the text.
    pos_[count_] = used_;
    val_[count_] = value;
    used_ += len;
    ++count_;
    return true;
  }
  int count() const { return static_cast<int>(count_); }
  // The pointer leads into the shared text buffer, so do not hold it across another add, which may
  // resize that buffer.
  const char* name(int k) const { return text_.data() + pos_[static_cast<std::size_t>(k)]; }
  double value(int k) const { return val_[static_cast<std::size_t>(k)]; }

 private:
  SolverEnv* env_;
  EnvBuffer<double> val_;
  EnvBuffer<std::size_t> pos_;
  EnvBuffer<char> text_;
  std::size_t count_ = 0, used_ = 0;
};

// The whole token as a number: trailing text or NaN make it none.
bool whole_number(const char* text, double* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // A number too large for a double still passes: strtod turns 1e400 into infinity, and the apply
  // functions deal with the range. On refusal the output is left untouched.
  if (end == text || *end != '\0' || std::isnan(v)) return false;
  *out = v;
  return true;
}

// Pair lines from the reader into the list, until the end of the input or (with
// section) the first line of another form.
int collect(SolverEnv* env, LineTokens* lt, std::FILE* f, int section, PairList* list) {
  // A negative Count marks the end of the input, a positive one a line still waiting in lt, and 0
  // asks for the next line. A line the caller has already read is therefore taken first, not lost.
  if (lt->Count < 0) return 0;
  for (;;) {
    if (lt->Count == 0)
      if (int rc = attrfile_read_line(env, lt, f, 0); rc != 0) return rc;
    if (lt->Count < 0) return 0;
    // A line without tokens is skipped and does not end a section.
    if (lt->Count == 0) continue;
    double value = 0.0;
    if (lt->Count == 2 && std::strlen(lt->Tokens[0]) <= kNameMax && whole_number(lt->Tokens[1], &value)) {
      if (!list->add(lt->Tokens[0], value)) return QRX_ERROR_OUT_OF_MEMORY;
      // Marks the line as consumed; without this the same pair would be added forever.
      lt->Count = 0;
      continue;
    }
    // Count stays as it is, so the caller finds the line that ended the section still in lt and
    // can interpret it itself.
    if (section) return 0;
    return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, kPairForm);
  }
}

using Apply = int (*)(SolverModel*, const PairList&);

// The start StartNumber selects: cleared, then the known listed values.
int apply_start(SolverModel* model, const PairList& list) {
  SolverEnv* env = model->Env;
  const int count = list.count();
  // Returning before anything is cleared keeps the present start when the file lists nothing.
  // apply_priorities has no such exit.
  if (count == 0) return 0;
  const int n = model->Data->NumVars;
  EnvBuffer<double> start;
  // The extra element keeps the request above zero for a model without variables.
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  // Columns the file does not list stay undefined, and mstfile_write_lines later skips them by the
  // same mark.
  for (int j = 0; j < n; ++j) start[j] = kNotAvailable;
  const int number = mparam_start_number(env);
  for (int e = 0; e < count; ++e) {
    int j = -1;
    if (int rc = names_lookup(model, kNamesVars, list.name(e), &j); rc != 0) return rc;
    if (j < 0) {
      log_printf(env, "Unknown variable '%s' in MIP start %d - ignored\n", list.name(e), number);
      continue;
    }
    const double v = list.value(e);
    // A name listed twice keeps its last value.
    start[j] = v >= kHuge ? kHuge : v <= -kHuge ? -kHuge : v;
  }
  // Checked only after the loop, so a model without variables still gets its unknown names logged.
  if (n == 0) return 0;
  return query_set_attr_array(model, "Start", kAttrDbl, 0, n, nullptr, start.data());
}

// Every priority back to 0, then the known listed integral ones.
int apply_priorities(SolverModel* model, const PairList& list) {
  SolverEnv* env = model->Env;
  const int count = list.count();
  const int n = model->Data->NumVars;
  EnvBuffer<int> pri;
  // The zeroed buffer is itself the reset: columns not listed are sent to the model as 0, so an
  // empty file clears every priority.
  if (!pri.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  for (int e = 0; e < count; ++e) {
    const double v = list.value(e);
    // The 2e9 limit keeps the later cast within int and also stops infinity, which equals its own
    // floor. Thus 2.5 and 3e9 are ignored while -4 is accepted. An ignored line leaves any earlier
    // priority for the same name in force.
    if (v != std::floor(v) || std::fabs(v) > 2e9) {
      log_printf(env, "Warning: Branch priority must be integral - ignoring value '%g'\n", v);
      continue;
    }
    int j = -1;
    if (int rc = names_lookup(model, kNamesVars, list.name(e), &j); rc != 0) return rc;
    if (j < 0) {
      log_printf(env, "Unknown variable '%s' in priority file - ignored\n", list.name(e));
      continue;
    }
    pri[j] = static_cast<int>(v);
  }
  if (n == 0) return 0;
  return query_set_attr_array(model, "BranchPriority", kAttrInt, 0, n, nullptr, pri.data());
}

// Shared path of both section readers: collect fills a list, then the given apply function alone
// changes the model. Any error from collect returns first and drops the list.
int parse(SolverModel* model, LineTokens* lt, std::FILE* f, int section, Apply apply) {
  SolverEnv* env = model->Env;
  EnvBuffer<LineTokens> own;
  if (!lt) {
    // Zeroed, so Count starts at 0 and collect begins by reading a line.
    if (!own.alloc_zeroed(env, 1)) return QRX_ERROR_OUT_OF_MEMORY;
    lt = own.data();
  }
  PairList list(env);
  if (!list.init()) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = collect(env, lt, f, section, &list); rc != 0) return rc;
  return apply(model, list);
}

// Variables whose solution value a start file keeps: the non-continuous ones, the
// members of SOS constraints, the two columns of a bilinear row and the columns of a
// general constraint (the start must settle what those constraints tie together).
void mark_kept(const ModelData* d, std::vector<char>& keep) {
  const int n = d->NumVars;
  // Indices outside 0 to n - 1 are passed over, so fields that hold no column can be handed in
  // unchecked.
  auto mark = [&](int j) {
    if (j >= 0 && j < n) keep[static_cast<std::size_t>(j)] = 1;
  };
  // This assigns every entry, so it has to run before the marks below or it would erase them.
  // Without a VType array all columns count as continuous.
  for (int j = 0; j < n; ++j) keep[static_cast<std::size_t>(j)] = d->VType && d->VType[j] != 'C';
  for (int k = 0; k < d->NumSOS; ++k)
    for (int p = d->SOSStart[k]; p < d->SOSStart[k + 1]; ++p) mark(d->SOSMember[p]);
  for (int k = 0; k < d->NumBilinear; ++k) {
    mark(d->BLVar1[k]);
    mark(d->BLVar2[k]);
  }
  for (int k = 0; k < d->NumGenConstrs; ++k) {
    const GenConstrRecord* g = d->GenConstrs[k];
    if (!g) continue;
    mark(g->Var1);
    // An indicator's second field is the triggering value, not a column.
    if (g->Type != kGenIndicator && g->Type != kGenMax && g->Type != kGenMin && g->Type != kGenAnd &&
        g->Type != kGenOr && g->Type != kGenNorm)
      mark(g->Var2);
    // The comparison relies on the numeric order of the type constants: Ind is read as column
    // indices only for types below kGenPoly, except kGenPwl. A new type's place in that order
    // decides whether its Ind is marked here.
    if (g->Ind && g->Type != kGenPwl && g->Type < kGenPoly)
      for (int p = 0; p < g->Count; ++p) mark(g->Ind[p]);
  }
}

}  // namespace

int mstfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section) {
  return parse(model, lt, f, section, apply_start);
}

int mstfile_read_file(SolverModel* model, const char* path) {
  // Uses the same collect and apply_start as mstfile_parse_lines, so a whole file and a section
  // follow the same rules for pairs, unknown names and clamping.
  return linefile_read<PairList>(model, path, collect, apply_start, "Problem reading MIP start", true);
}

int mstfile_write_lines(SolverModel* model, OutStream* s, int use_solution) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  const int n = d->NumVars;
  const SavedSolutionStore* rec = model->Saved;
  // Room for 255 characters and the NUL, matching the longest name collect accepts.
  char name[256], num[40];
  // A solution takes precedence over any start when the caller allows it; otherwise control falls
  // through to the selected start.
  if (use_solution && rec && rec->SolCount > 0 && rec->X) {
    std::vector<char> keep(static_cast<std::size_t>(n) + 1, 0);
    mark_kept(d, keep);
    gfile_printf(s, "# MIP start\n");
    for (int j = 0; j < n; ++j) {
      if (!keep[static_cast<std::size_t>(j)]) continue;
      // A failure here returns after earlier lines have already gone to the stream.
      if (int r = names_col_name(model, j, name); r != 0) return r;
      misc_format_number(num, rec->X[j]);
      gfile_printf(s, "%s %s\n", name, num);
    }
    return 0;
  }
  const int k = mparam_start_number(env);
  // Only an existing start can be written, so the -1 that appends a start when reading is an error
  // here.
  if (k < 0 || k >= model->NumStart || !model->Starts || !model->Starts[k]) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No MIP start available");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  const double* x = model->Starts[k];
  gfile_printf(s, "# MIP start\n");
  for (int j = 0; j < n; ++j) {
    if (x[j] >= kNotAvailable) continue;
    if (int r = names_col_name(model, j, name); r != 0) return r;
    misc_format_number(num, x[j]);
    gfile_printf(s, "%s %s\n", name, num);
  }
  return 0;
}

int mstfile_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  // Nothing to write opens no file.
  const SavedSolutionStore* rec = model->Saved;
  const int k = mparam_start_number(env);
  if (!(rec && rec->SolCount > 0 && rec->X) && (k < 0 || k >= model->NumStart)) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No MIP start available");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  return gfile_write_file(model, path, opened, [&](OutStream* s) {
    WriteNames names(model);
    int rc = names.check(1, 0, 0, 0, 0);
    if (rc == 0) {
      if (names.vars_hidden()) log_printf(env, "Warning: default variable names used to write MIP start file\n");
      // Passing 1 lets the solution win whenever there is one, and the selected start is written
      // only without it.
      rc = mstfile_write_lines(model, s, 1);
    }
    return rc;
  });
}

int ordfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section) {
  return parse(model, lt, f, section, apply_priorities);
}

int ordfile_read_file(SolverModel* model, const char* path) {
  return linefile_read<PairList>(model, path, collect, apply_priorities, "Problem reading priority file", true);
}

int ordfile_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  EnvBuffer<int> pri;
  if (!pri.alloc_zeroed(env, static_cast<std::size_t>(n) + 1)) return QRX_ERROR_OUT_OF_MEMORY;
  bool any = false;
  // A failed query leaves any false and so ends in the same "No priorities available" error as all
  // zeros. The values are fetched before the file is opened, which is why that error creates no
  // file.
  if (n > 0 && query_get_attr_array(model, "BranchPriority", kAttrInt, 0, n, nullptr, pri.data()) == 0)
    for (int j = 0; j < n && !any; ++j) any = pri[j] != 0;
  if (!any) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 1, "No priorities available");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  return gfile_write_file(model, path, opened, [&](OutStream* s) {
    WriteNames names(model);
    int rc = names.check(1, 0, 0, 0, 0);
    if (rc != 0) return rc;
    if (names.vars_hidden())
      log_printf(env, "Warning: default variable names used to write MIP branching priority file\n");
    gfile_printf(s, "# MIP branch priorities\n");
    char name[256];
    for (int j = 0; j < n; ++j) {
      // Zeros can be left out because apply_priorities starts from all zeros, so reading the file
      // back gives unlisted variables 0 again.
      if (pri[j] == 0) continue;
      if ((rc = names_col_name(model, j, name)) != 0) return rc;
      gfile_printf(s, "%s %d\n", name, pri[j]);
    }
    return 0;
  });
}
