// Names of variables and constraints: name indexes and lookups, printable names
// for writers, and the name check before a write.
#include "model/names.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "model/attrdef.h"
#include "model/genconstrs.h"
#include "model/lifecycle.h"
#include "model/model.h"
#include "model/query.h"
#include "model/utility.h"
#include "quorix_c.h"
#include "model/client_model.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/strhash.h"

namespace {

constexpr int kOOM = QRX_ERROR_OUT_OF_MEMORY;
constexpr int kMaxPrinted = 255;  // writers' buffers hold 256 bytes

struct IndexKind {
  char** ModelData::*names;
  int ModelData::*count;
  StrHash* ModelData::*index;
  const char* none;     // message when the kind has no names
  const char* failed;   // message of a failed lookup
};

constexpr IndexKind kIndexKinds[] = {
    {&ModelData::VarNames, &ModelData::NumVars, &ModelData::VarIndex,
     "No variable names available to index", "Failed to retrieve variable"},
    {&ModelData::ConstrNames, &ModelData::NumConstrs, &ModelData::ConstrIndex,
     "No constraint names available to index", "Failed to retrieve constraint"},
    {&ModelData::QCNames, &ModelData::NumQConstrs, &ModelData::QCIndex,
     "No quadratic constraint names available to index", "Failed to retrieve quadratic constraint"},
};

// Bucket count of a name index: the least prime not below 1.4 n, within 1 .. 2e9.
int index_buckets(int n) {
  const double want = std::ceil(1.4 * n);
  if (want >= 2e9) return 2000000000;
  const int p = utility_next_prime(static_cast<int>(want));
  return p < 1 ? 1 : (p > 2000000000 ? 2000000000 : p);
}

// Copies a stored name for printing: at most 255 characters, ':' and ' ' as '_'.
void copy_printable(char* buf, const char* name) {
  int k = 0;
  for (; k < kMaxPrinted && name[k]; ++k) buf[k] = (name[k] == ':' || name[k] == ' ') ? '_' : name[k];
  buf[k] = '\0';
}

// The printable name of one constraint kind: stored name or "<prefix><index>".
int printable(SolverModel* model, char* const* names, int count, int k, char* buf, const char* what,
              const char* prefix) {
  if (!buf) {
    errors_printf(model->Env, QRX_ERROR_NULL_ARGUMENT, 0, "Failed to retrieve name for %s %d", what, k);
    return QRX_ERROR_NULL_ARGUMENT;
  }
  if (k < 0 || k >= count) {
    errors_printf(model->Env, QRX_ERROR_INDEX_OUT_OF_RANGE, 0, "Failed to retrieve name for %s %d", what, k);
    return QRX_ERROR_INDEX_OUT_OF_RANGE;
  }
  if (names && names[k])
    copy_printable(buf, names[k]);
  else
    std::snprintf(buf, kMaxPrinted + 1, "%s%d", prefix, k);
  return 0;
}

// ---------------------------------------------------------------- name check

// One kind of the check, in the order the check visits them. General constraints
// keep their names in their records: no array to hide, the records hide them.
struct CheckKind {
  const char* noun;     // as the warnings name one element
  const char* word;     // as the cross-kind warning names the kind
  char** ModelData::*names;
  char** HiddenNames::*saved;
};

constexpr CheckKind kVarsKind = {"variable", "variable", &ModelData::VarNames, &HiddenNames::VarNames};
constexpr int kGeneral = 3;
constexpr CheckKind kConstrKinds[] = {
    {"constraint", "linear", &ModelData::ConstrNames, &HiddenNames::ConstrNames},
    {"Q constraint", "quadratic", &ModelData::QCNames, &HiddenNames::QCNames},
    {"bilinear constraint", "bilinear", &ModelData::BLNames, &HiddenNames::BLNames},
    {"general constraint", "general", nullptr, nullptr},
};

void hide(ModelData* d, HiddenNames* hidden, const CheckKind& k) {
  hidden->*k.saved = d->*k.names;
  d->*k.names = nullptr;
}

// The per-kind tests: a missing name, a space, a colon. True when the kind passes;
// otherwise the warning is logged.
bool kind_passes(SolverEnv* env, const CheckKind& k, char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (!names[i]) {
      log_printf(env, "Warning: %s %i doesn't have a name\n", k.noun, i);
      return false;
    }
  for (char c : {' ', ':'}) {
    const int i = names_find_char(count, names, c);
    if (i >= 0) {
      log_printf(env, "Warning: %s name \"%s\" has %s\n", k.noun, names[i], c == ' ' ? "a space" : "a colon");
      return false;
    }
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- indexes and lookups

int names_build_index(SolverModel* model, int kind) {
  SolverEnv* env = model->Env;
  if (kind < 0 || kind > 2) return QRX_ERROR_DATA_NOT_AVAILABLE;
  const IndexKind& k = kIndexKinds[kind];
  ModelData* d = model->Data;
  char* const* names = d->*k.names;
  if (!names) {
    errors_printf(env, QRX_ERROR_DATA_NOT_AVAILABLE, 0, "%s", k.none);
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  StrHash*& index = d->*k.index;
  strhash_free(env, &index);
  const int n = d->*k.count;
  if (int rc = strhash_create(env, index_buckets(n), 0, &index); rc != 0) return rc;
  for (int i = 0; i < n; ++i) {
    if (!names[i] || strhash_lookup(index, names[i]) >= 0) continue;
    if (int rc = strhash_insert(env, index, names[i], i); rc != 0) {
      strhash_free(env, &index);  // a partial index would miss names
      return rc;
    }
  }
  return 0;
}

int names_lookup(SolverModel* model, int kind, const char* name, int* index) {
  *index = -1;
  if (model->RemoteId > 0) {
    if (kind == kNamesVars) return client_get_var_by_name(model, name, index);
    if (kind == kNamesConstrs) return client_get_constr_by_name(model, name, index);
    return client_get_qconstr_by_name(model, name, index);
  }
  StrHash* table = model->Data->*kIndexKinds[kind].index;
  if (!table) {
    if (int rc = names_build_index(model, kind); rc != 0) return rc;
    table = model->Data->*kIndexKinds[kind].index;
  }
  *index = strhash_lookup(table, name);
  return 0;
}

namespace {

int lookup_call(SolverModel* model, int kind, const char* name, int* index) {
  if (index) *index = -1;
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;  // clears an earlier message
  SolverEnv* env = model->Env;
  return api_call(env, [&] {
    int rc = (!index || !name) ? QRX_ERROR_NULL_ARGUMENT : names_lookup(model, kind, name, index);
    if (rc != 0) {
      if (index) *index = -1;
      errors_printf(env, rc, 0, "%s", kIndexKinds[kind].failed);
    }
    return rc;
  });
}

}  // namespace

extern "C" QRX_EXPORT int QRXgetvarbyname(QRXmodel* model, const char* name, int* indexP) {
  return lookup_call(model, kNamesVars, name, indexP);
}

extern "C" QRX_EXPORT int QRXgetconstrbyname(QRXmodel* model, const char* name, int* indexP) {
  return lookup_call(model, kNamesConstrs, name, indexP);
}

extern "C" QRX_EXPORT int QRXgetqconstrbyname(QRXmodel* model, const char* name, int* indexP) {
  return lookup_call(model, kNamesQConstrs, name, indexP);
}

// ---------------------------------------------------------------- printable names

int names_row_name(SolverModel* model, int row, char* buf) {
  const ModelData* d = model->Data;
  return printable(model, d->ConstrNames, d->NumConstrs, row, buf, "row", "c");
}

int names_qconstr_name(SolverModel* model, int qc, char* buf) {
  const ModelData* d = model->Data;
  return printable(model, d->QCNames, d->NumQConstrs, qc, buf, "quadratic constraint", "qc");
}

int names_bilinear_name(SolverModel* model, int bl, char* buf) {
  const ModelData* d = model->Data;
  return printable(model, d->BLNames, d->NumBilinear, bl, buf, "bilinear constraint", "bilin");
}

int names_col_name(SolverModel* model, int col, char* buf) {
  SolverEnv* env = model->Env;
  const ModelData* d = model->Data;
  if (!buf || col < 0 || col >= d->NumVars) {
    const int rc = buf ? QRX_ERROR_INDEX_OUT_OF_RANGE : QRX_ERROR_NULL_ARGUMENT;
    errors_printf(env, rc, 0, "Failed to retrieve name for column %d", col);
    return rc;
  }
  if (d->VarNames && d->VarNames[col]) {
    copy_printable(buf, d->VarNames[col]);
    return 0;
  }
  // A local model's VarName attribute reads the array just looked at; only a model
  // on a server can know a name that is not stored here.
  if (model->Root == model && model->RemoteId > 0) {
    char* name = nullptr;
    const int rc = query_get_attr_array(model, "VarName", kAttrStr, col, 1, nullptr, &name);
    if (rc != 0 && rc != QRX_ERROR_DATA_NOT_AVAILABLE) {
      errors_printf(env, rc, 0, "Failed to retrieve name for column %d", col);
      return rc;
    }
    if (rc == 0 && name) {
      copy_printable(buf, name);
      return 0;
    }
  }
  if (d->VType)
    std::snprintf(buf, kMaxPrinted + 1, "%c%d(%d)", d->VType[col], col, d->ColLen ? d->ColLen[col] : 0);
  else
    std::snprintf(buf, kMaxPrinted + 1, "x%d", col);
  return 0;
}

// ---------------------------------------------------------------- name check

int names_find_char(int count, const char* const* names, char c) {
  for (int i = 0; i < count; ++i)
    if (names[i] && std::strchr(names[i], c)) return i;
  return -1;
}

int names_find_duplicate(SolverEnv* env, int count, const char* const* names, int* first, int* second) {
  *first = -1;
  *second = -1;
  if (count < 2) return 0;
  const double want = std::ceil(1.4 * count);
  const int nb = want >= 2147483647.0 ? count : utility_next_prime(static_cast<int>(want));
  // Names per bucket, then each bucket's members laid out in index order.
  EnvBuffer<int> head;
  EnvBuffer<int> members;
  EnvBuffer<int> bucket_of;
  if (!head.alloc_zeroed(env, static_cast<std::size_t>(nb) + 1) ||
      !members.alloc_zeroed(env, static_cast<std::size_t>(count)) ||
      !bucket_of.alloc_zeroed(env, static_cast<std::size_t>(count)))
    return kOOM;
  for (int i = 0; i < count; ++i) {
    if (!names[i]) continue;
    const int b = misc_string_hash(names[i], nb);
    bucket_of[static_cast<std::size_t>(i)] = b;
    ++head[static_cast<std::size_t>(b) + 1];
  }
  for (int b = 0; b < nb; ++b) head[static_cast<std::size_t>(b) + 1] += head[static_cast<std::size_t>(b)];
  // head[b] now marks where bucket b's next member goes; members placed so far in
  // bucket b run from its start to head[b].
  EnvBuffer<int> start;
  if (!start.alloc_zeroed(env, static_cast<std::size_t>(nb))) return kOOM;
  for (int b = 0; b < nb; ++b) start[static_cast<std::size_t>(b)] = head[static_cast<std::size_t>(b)];
  for (int i = 0; i < count; ++i) {
    if (!names[i]) continue;
    const std::size_t b = static_cast<std::size_t>(bucket_of[static_cast<std::size_t>(i)]);
    for (int p = start[b]; p < head[b]; ++p) {
      const int j = members[static_cast<std::size_t>(p)];
      if (std::strcmp(names[j], names[i]) == 0) {
        *first = j;
        *second = i;
        return 0;
      }
    }
    members[static_cast<std::size_t>(head[b]++)] = i;
  }
  return 0;
}

int names_check_names(SolverModel* model, int vars, int constrs, int qconstrs, int bilinear, int genconstrs,
                      HiddenNames* hidden) {
  if (!hidden) return QRX_ERROR_NULL_ARGUMENT;
  *hidden = HiddenNames{};
  SolverEnv* env = model->Env;
  ModelData* d = model->Data;

  // Variables: the three tests, then equal names.
  if (vars && d->VarNames) {
    if (!kind_passes(env, kVarsKind, d->VarNames, d->NumVars)) {
      hide(d, hidden, kVarsKind);
    } else {
      int a = -1, b = -1;
      if (int rc = names_find_duplicate(env, d->NumVars, d->VarNames, &a, &b); rc != 0) return rc;
      if (a >= 0) {
        log_printf(env, "Warning: variables %d and %d have the same name \"%s\"\n", a, b, d->VarNames[a]);
        hide(d, hidden, kVarsKind);
      }
    }
  }

  // The names of each constraint kind; general-constraint names are read out of
  // their records (none while they are hidden).
  const int counts[] = {d->NumConstrs, d->NumQConstrs, d->NumBilinear, d->NumGenConstrs};
  char* const* names[] = {d->ConstrNames, d->QCNames, d->BLNames, nullptr};
  EnvBuffer<char*> general;
  if (genconstrs && counts[kGeneral] > 0) {
    if (!general.alloc_zeroed(env, static_cast<std::size_t>(counts[kGeneral]))) return kOOM;
    genconstrs_get_names(model, 0, -1, nullptr, general.data());
    for (int i = 0; i < counts[kGeneral] && !names[kGeneral]; ++i)
      if (general[static_cast<std::size_t>(i)]) names[kGeneral] = general.data();
  }
  // General-constraint names are hidden once the check is done with them, and on a
  // failure as well, so the record tells the writer what to put back.
  bool hide_general = false;
  const auto done = [&](int rc) {
    if (hide_general) {
      genconstrs_hide_names(model);
      hidden->GenConstrNames = true;
    }
    return rc;
  };
  const auto drop = [&](int k) {
    if (k == kGeneral)
      hide_general = true;
    else
      hide(d, hidden, kConstrKinds[k]);
  };

  // Constraint kinds: the three tests each.
  const int selected[] = {constrs, qconstrs && counts[1] > 0, bilinear && counts[2] > 0,
                          genconstrs && counts[kGeneral] > 0};
  bool kept[4];
  for (int k = 0; k < 4; ++k) {
    kept[k] = selected[k] && names[k];
    if (kept[k] && !kind_passes(env, kConstrKinds[k], names[k], counts[k])) {
      drop(k);
      kept[k] = false;
    }
  }

  // Constraint names must differ across the kinds still kept; the kind of the later
  // name of a colliding pair loses its names, and the search runs again.
  std::int64_t total = 0;
  for (int k = 0; k < 4; ++k) total += kept[k] ? counts[k] : 0;
  if (total < 2) return done(0);
  if (total > 2147483647) total = 2147483647;
  EnvBuffer<const char*> joined;
  if (!joined.alloc_zeroed(env, static_cast<std::size_t>(total))) return done(kOOM);
  for (;;) {
    int n = 0, offset[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      offset[k] = n;
      if (!kept[k]) continue;
      for (int i = 0; i < counts[k] && n < total; ++i) joined[static_cast<std::size_t>(n++)] = names[k][i];
    }
    int a = -1, b = -1;
    if (int rc = names_find_duplicate(env, n, joined.data(), &a, &b); rc != 0) return done(rc);
    if (a < 0) return done(0);
    const auto kind_of = [&](int pos) {
      int k = 3;
      while (k > 0 && (!kept[k] || pos < offset[k])) --k;
      return k;
    };
    const int ka = kind_of(a), kb = kind_of(b);
    log_printf(env, "Warning: %s constraint %d and %s constraint %d have the same name \"%s\"\n",
               kConstrKinds[ka].word, a - offset[ka], kConstrKinds[kb].word, b - offset[kb],
               joined[static_cast<std::size_t>(a)]);
    drop(kb);
    kept[kb] = false;
  }
}

void names_restore_names(SolverModel* model, HiddenNames* hidden) {
  if (!hidden) return;
  ModelData* d = model->Data;
  if (hidden->VarNames) d->VarNames = hidden->VarNames;
  for (int k = 0; k < kGeneral; ++k)
    if (hidden->*kConstrKinds[k].saved) d->*kConstrKinds[k].names = hidden->*kConstrKinds[k].saved;
  if (hidden->GenConstrNames) genconstrs_restore_names(model);
  *hidden = HiddenNames{};
}
