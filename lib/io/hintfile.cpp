// Hint files: reading and writing MIP variable hints.
//
// Reading collects every line first and touches the model only when the whole file
// has been read, so a file that fails part way (a bad line, a broken compressed
// stream) leaves the hints as they were.
#include "io/hintfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "io/attrfile_lines.h"
#include "io/fopen.h"
#include "io/gfile.h"
#include "io/linefile_read.h"
#include "io/writenames.h"
#include "model/model.h"
#include "model/names.h"
#include "model/query.h"
#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"

namespace {

constexpr const char* kHintForm = "[var_name] [float_value] [integer_value]";
constexpr std::size_t kFirstEntries = 10000;
constexpr std::size_t kFirstNameText = 100000;

// The hints of a file as read: names packed one after the other with their NULs.
class HintList {
 public:
  explicit HintList(SolverEnv* env) : env_(env) {}
  bool init() {
    return val_.alloc_zeroed(env_, kFirstEntries) && pri_.alloc_zeroed(env_, kFirstEntries) &&
           pos_.alloc_zeroed(env_, kFirstEntries) && text_.alloc_zeroed(env_, kFirstNameText);
  }
  // false when memory runs out.
  bool add(const char* name, double value, int priority) {
    if (count_ == val_.size()) {
      const std::size_t grown = count_ + count_ / 5 + 1;
      if (!val_.resize(grown) || !pri_.resize(grown) || !pos_.resize(grown)) return false;
    }
    const std::size_t len = std::strlen(name) + 1;
    if (used_ + len > text_.size()) {
      const std::size_t grown = used_ + len + (used_ + len) / 5;
      if (!text_.resize(grown)) return false;
    }
    std::memcpy(text_.data() + used_, name, len);
    pos_[count_] = used_;
    val_[count_] = value;
    pri_[count_] = priority;
    used_ += len;
    ++count_;
    return true;
  }
  int count() const { return static_cast<int>(count_); }
  const char* name(int k) const { return text_.data() + pos_[static_cast<std::size_t>(k)]; }
  double value(int k) const { return val_[static_cast<std::size_t>(k)]; }
  int priority(int k) const { return pri_[static_cast<std::size_t>(k)]; }

 private:
  SolverEnv* env_;
  EnvBuffer<double> val_;
  EnvBuffer<int> pri_;
  EnvBuffer<std::size_t> pos_;
  EnvBuffer<char> text_;
  std::size_t count_ = 0, used_ = 0;
};

// Hint lines from the reader into the list, until the end of the input or (with
// section) the first line that is not a hint line.
int collect(SolverEnv* env, LineTokens* lt, std::FILE* f, int section, HintList* list) {
  if (lt->Count < 0) return 0;
  for (;;) {
    if (lt->Count == 0)
      if (int rc = attrfile_read_line(env, lt, f, 0); rc != 0) return rc;
    if (lt->Count < 0) return 0;
    if (lt->Count == 0) continue;
    double value = 0.0;
    int priority = 0;
    if (lt->Count == 3 && std::sscanf(lt->Tokens[1], "%lf", &value) == 1 &&
        std::sscanf(lt->Tokens[2], "%d", &priority) == 1) {
      if (!list->add(lt->Tokens[0], value, priority)) return QRX_ERROR_OUT_OF_MEMORY;
      lt->Count = 0;
      continue;
    }
    if (section) return 0;
    return attrfile_format_error(env, QRX_ERROR_FILE_READ, lt, kHintForm);
  }
}

// Index of every listed name among the variables, -1 for an unknown one, through the
// model's variable-name index (of two equal names the lower index wins).
int lookup_names(SolverModel* model, const HintList& list, int* index) {
  for (int k = 0; k < list.count(); ++k)
    if (int rc = names_lookup(model, kNamesVars, list.name(k), &index[k]); rc != 0) return rc;
  return 0;
}

// Clears the hints of every variable and sets those of the known listed ones.
int apply(SolverModel* model, const HintList& list) {
  SolverEnv* env = model->Env;
  const int count = list.count();
  if (count == 0) return 0;
  EnvBuffer<int> index, known;
  EnvBuffer<double> val;
  EnvBuffer<int> pri;
  const auto c = static_cast<std::size_t>(count);
  if (!index.alloc_zeroed(env, c) || !known.alloc_zeroed(env, c) || !val.alloc_zeroed(env, c) ||
      !pri.alloc_zeroed(env, c))
    return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = lookup_names(model, list, index.data()); rc != 0) return rc;
  int k = 0;
  for (int e = 0; e < count; ++e) {
    if (index[e] < 0) {
      log_printf(env, "Unknown variable '%s' in MIP hint - ignored\n", list.name(e));
      continue;
    }
    // The setter would refuse a NaN after the old hints were cleared: refuse it first.
    if (std::isnan(list.value(e))) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Hint value of variable '%s' is NaN", list.name(e));
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    known[k] = index[e];
    val[k] = list.value(e);
    pri[k] = list.priority(e);
    ++k;
  }
  if (k == 0) return 0;
  const int n = model->Data->NumVars;
  EnvBuffer<double> no_val;
  EnvBuffer<int> no_pri;
  if (!no_val.alloc_zeroed(env, static_cast<std::size_t>(n)) || !no_pri.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return QRX_ERROR_OUT_OF_MEMORY;
  for (int j = 0; j < n; ++j) no_val[j] = kNotAvailable;
  int rc = query_set_attr_array(model, "VarHintVal", kAttrDbl, 0, n, nullptr, no_val.data());
  if (rc == 0) rc = query_set_attr_array(model, "VarHintPri", kAttrInt, 0, n, nullptr, no_pri.data());
  if (rc == 0) rc = query_set_attr_array(model, "VarHintVal", kAttrDbl, 0, k, known.data(), val.data());
  if (rc == 0) rc = query_set_attr_array(model, "VarHintPri", kAttrInt, 0, k, known.data(), pri.data());
  return rc;
}

}  // namespace

int hintfile_parse_lines(SolverModel* model, LineTokens* lt, std::FILE* f, int section) {
  SolverEnv* env = model->Env;
  EnvBuffer<LineTokens> own;
  if (!lt) {
    if (!own.alloc_zeroed(env, 1)) return QRX_ERROR_OUT_OF_MEMORY;
    lt = own.data();
  }
  HintList list(env);
  if (!list.init()) return QRX_ERROR_OUT_OF_MEMORY;
  if (int rc = collect(env, lt, f, section, &list); rc != 0) return rc;
  return apply(model, list);
}

int hintfile_read_file(SolverModel* model, const char* path) {
  return linefile_read<HintList>(model, path, collect, apply, "Problem reading MIP hints", false);
}

int hintfile_write_lines(SolverModel* model, OutStream* s) {
  SolverEnv* env = model->Env;
  const int n = model->Data->NumVars;
  EnvBuffer<double> val;
  EnvBuffer<int> pri;
  if (!val.alloc_zeroed(env, static_cast<std::size_t>(n)) || !pri.alloc_zeroed(env, static_cast<std::size_t>(n)))
    return QRX_ERROR_OUT_OF_MEMORY;
  int rc = query_get_attr_array(model, "VarHintVal", kAttrDbl, 0, n, nullptr, val.data());
  if (rc == 0) rc = query_get_attr_array(model, "VarHintPri", kAttrInt, 0, n, nullptr, pri.data());
  if (rc != 0) {
    errors_printf(env, rc, 1, "No MIP hints available");
    return rc;
  }
  gfile_printf(s, "# MIP variable hints\n");
  char name[256], num[32];
  for (int j = 0; j < n; ++j) {
    if (val[j] == kNotAvailable) continue;
    if (int r = names_col_name(model, j, name); r != 0) return r;
    misc_format_number(num, val[j]);
    gfile_printf(s, "%s %s %d\n", name, num, pri[j]);
  }
  return 0;
}

int hintfile_write_file(SolverModel* model, const char* path, int* opened) {
  SolverEnv* env = model->Env;
  return gfile_write_file(model, path, opened, [&](OutStream* s) {
    WriteNames names(model);
    int rc = names.check(1, 0, 0, 0, 0);
    if (rc == 0) {
      if (names.vars_hidden()) log_printf(env, "Warning: default variable names used to write MIP hint file\n");
      rc = hintfile_write_lines(model, s);
    }
    return rc;
  });
}
