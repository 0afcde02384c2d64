// The run-time parameter table: built from parinit, indexed by normalised name, and
// bound to the value slots of the environment.
#include "runtime/param.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "quorix_c.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/malloc.h"
#include "runtime/misc.h"
#include "runtime/querycb.h"

namespace {

constexpr int kPublicCount = kParamPublicCount;

// Orders two names by their keys (case and inner underscores ignored): negative, zero
// (same key) or positive.
constexpr int compare_keys(std::string_view a, std::string_view b) {
  // A cursor at the end of its key yields 0, so a key that is a prefix of another sorts before it.
  // Comparing as unsigned char keeps bytes above 127 after ASCII whether or not char is signed.
  parinit_detail::KeyCursor x{a}, y{b};
  for (;;) {
    const auto ca = static_cast<unsigned char>(x.next()), cb = static_cast<unsigned char>(y.next());
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

static_assert(kParamCount <= 32767, "parinit: row numbers must fit the key order's entries");

using KeyOrder = std::array<std::int16_t, kParamCount>;

// The rows before "End" (markers included) in the order of their name keys, so that a
// name is found by binary search in one table shared by every environment: an
// environment then builds no name index of its own. Sorted on first use rather than at
// compile time, where sorting some four hundred names runs past clang's constexpr step
// limit; the static's initialisation is thread-safe.
const KeyOrder& key_order() noexcept {
  static const KeyOrder order = [] {
    KeyOrder o{};
    for (int i = 0; i < kParamCount; ++i) o[i] = static_cast<std::int16_t>(i);
    // Sorts row numbers rather than rows, so parinit keeps its own order and a search hit is
    // directly a table index.
    std::sort(o.begin(), o.end(), [](int a, int b) { return compare_keys(parinit[a].name, parinit[b].name) < 0; });
    return o;
  }();
  return order;
}

const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

// Copies parinit row by row, so entry i describes row i; param_lookup and param_bind_all rely on
// that shared index. The table is linked to env only when complete, so a failed allocation leaves
// env->Params NULL.
int param_table_build(SolverEnv* env) noexcept {
  if (env->Params) return 0;
  auto* t = static_cast<ParamTable*>(malloc_calloc(env, 1, sizeof(ParamTable)));
  if (!t) return QRX_ERROR_OUT_OF_MEMORY;
  t->entries = static_cast<ParamEntry*>(malloc_calloc(env, kParamRows, sizeof(ParamEntry)));
  if (!t->entries) {
    malloc_free(env, t);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  t->count = kParamRows;
  t->public_count = kPublicCount;
  for (int i = 0; i < kParamRows; ++i) {
    const ParamDef& row = parinit[i];
    ParamEntry& e = t->entries[i];
    e.name = row.name;
    e.min = row.min;
    e.max = row.max;
    e.def = row.def;
    e.strdef = param_str_default(i);
    e.flags = row.flags;
    e.type = row.type;
    // -1 marks an entry without a value slot. param_find refuses such entries until param_bind_all
    // has run, and markers keep it for good.
    e.slot = -1;
  }
  env->Params = t;
  return 0;
}

void param_table_free(SolverEnv* env) noexcept {
  ParamTable* t = env->Params;
  if (!t) return;
  malloc_free(env, t->entries);
  malloc_free(env, t);
  env->Params = nullptr;
}

// Searches the shared key order, not the environment's table, but still demands env->Params
// because callers use the result to index its entries. Marker names can be found here too;
// param_find rejects them.
int param_lookup(const SolverEnv* env, const char* name) noexcept {
  if (!env->Params || !name) return -1;
  const std::string_view key(name);
  const KeyOrder& order = key_order();
  const auto at = std::lower_bound(order.begin(), order.end(), key, [](int row, std::string_view k) {
    return compare_keys(parinit[row].name, k) < 0;
  });
  // lower_bound gives the first row whose key is not less than the wanted one, which may be a
  // different name or the end, so equality needs its own test.
  if (at == order.end() || compare_keys(parinit[*at].name, key) != 0) return -1;
  return *at;
}

int param_find(SolverEnv* env, const char* name, int type, ParamEntry** out) noexcept {
  // Must come before the lookup, which dereferences env without a check.
  if (int rc = misc_check_env(env); rc != 0) return rc;
  const int k = param_lookup(env, name);
  if (k < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 1, "Unknown parameter: %s", name ? name : "(null)");
    return QRX_ERROR_UNKNOWN_PARAMETER;
  }
  ParamEntry* e = &env->Params->entries[k];
  // Markers skip the type test so that they fall through to the slot test and are reported as
  // unknown, not as wrongly typed.
  if (type != -1 && type != e->type && e->type != kParamMarker) {
    errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 1, "Wrong type for parameter: %s", e->name);
    return QRX_ERROR_UNKNOWN_PARAMETER;
  }
  if (e->slot < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 0, "Unknown parameter: %s", name);
    return QRX_ERROR_UNKNOWN_PARAMETER;
  }
  *out = e;
  return 0;
}

// Needs the table from param_table_build, since t is used unchecked. The slot number equals the
// row number, which lets param_int and its siblings index Param by compile-time row and reach the
// same value as an entry does.
int param_bind_all(SolverEnv* env) noexcept {
  ParamTable* t = env->Params;
  for (int i = 0; i < t->count; ++i) {
    ParamEntry& e = t->entries[i];
    if (e.type == kParamMarker) continue;
    e.slot = i;
    switch (e.type) {
      case kParamInt:
        env->Param[i].i = static_cast<std::int32_t>(e.def);
        break;
      case kParamDbl:
        env->Param[i].d = e.def;
        break;
      default:
        // LogFile holds no name until a log file is named.
        if (i == kParLogFile) break;
        // A failure returns with the earlier strings already stored; param_env_create then
        // releases the environment, which frees them.
        if (int rc = misc_replace_string(env, &env->Param[i].s, e.strdef); rc != 0) return rc;
        break;
    }
  }
  return 0;
}

int param_name_by_index(const SolverEnv* env, int number, const char** name) noexcept {
  if (!name) return QRX_ERROR_NULL_ARGUMENT;
  // The valid range is 0 to count - 1, so a number equal to count is refused.
  if (!env->Params || number < 0 || number >= env->Params->count) {
    *name = nullptr;
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  *name = env->Params->entries[number].name;
  return 0;
}

int param_entry_nondefault(const SolverEnv* env, const ParamEntry* e) noexcept {
  switch (e->type) {
    case kParamInt:
      // Casts the default just as param_bind_all does, so an untouched value compares equal.
      return param_entry_int(env, e) != static_cast<std::int32_t>(e->def);
    case kParamDbl:
      // A NaN equals nothing, so it counts as non-default.
      return !(param_entry_dbl(env, e) == e->def);
    case kParamStr:
      // A NULL value, such as LogFile before a file is named, is compared as the empty text.
      return std::strcmp(or_empty(param_entry_str(env, e)), e->strdef) != 0;
    default:
      return 0;
  }
}

int param_strieq(const char* a, const char* b) noexcept {
  if (!a || !b) return a == b;
  // With equal lengths the loop can stop at the end of a alone without running past b.
  if (std::strlen(a) != std::strlen(b)) return 0;
  for (; *a; ++a, ++b) {
    // Folds only A to Z, whatever the locale: 'Q' is 81 - 65 + 97 = 113, which is 'q'.
    const int x = (*a >= 'A' && *a <= 'Z') ? *a - 'A' + 'a' : *a;
    const int y = (*b >= 'A' && *b <= 'Z') ? *b - 'A' + 'a' : *b;
    if (x != y) return 0;
  }
  return 1;
}

void param_lock_logfile(SolverEnv* env) noexcept {
  // Copies made by param_env_copy keep the same table pointer, so the lock holds for them and
  // their master alike.
  if (env->Params) env->Params->entries[kParLogFile].flags |= kParamLocked;
}

void param_log_change(SolverEnv* env, SolverEnv* logenv, const ParamEntry* e, int force) noexcept {
  // Comes first, so that even force cannot log such a parameter.
  if (e->flags & kParamNoLog) return;
  const bool secret = (e->flags & kParamSecret) != 0;
  if (!force && !param_entry_nondefault(env, e)) return;
  if (secret) {
    log_printf(logenv, "Set parameter %s\n", e->name);
    return;
  }
  switch (e->type) {
    case kParamInt:
      log_printf(logenv, "Set parameter %s to value %d\n", e->name, param_entry_int(env, e));
      break;
    case kParamDbl: {
      char num[32];
      misc_format_number(num, param_entry_dbl(env, e));
      log_printf(logenv, "Set parameter %s to value %s\n", e->name, num);
      break;
    }
    case kParamStr:
      log_printf(logenv, "Set parameter %s to value \"%s\"\n", e->name, or_empty(param_entry_str(env, e)));
      break;
    default:
      break;
  }
}

void param_print_start_messages(SolverEnv* env, SolverEnv* logenv) noexcept {
  if (env->EnvFileRead) log_printf(logenv, "Using quorix.env file\n");
  for (int i = 0; i < env->Params->count; ++i) {
    const ParamEntry& e = env->Params->entries[i];
    // Entries without a slot have no value to read. With force 0, parameters still at their
    // default print nothing.
    if (e.slot >= 0) param_log_change(env, logenv, &e, 0);
  }
}

int param_check_callback_context(SolverEnv* env, std::uint32_t flags, SolverEnv** mirror) noexcept {
  *mirror = nullptr;
  // CbState is read below only once this test has said that env is in a callback. The checks run
  // in order, and the first that applies decides the message.
  if (querycb_in_callback(env)) {
    if (!(flags & kParamInCallback)) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Parameter not settable in callback");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    if (env->CbState->where == kCbPolling) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "In a polling callback parameter changes are not allowed");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    if (env->RemoteRole > 0) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                    "Parameter change in callback not supported for Compute Server");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    // The environment of the model being solved receives the change as well once
    // solves run on working copies; with the callback on the solved model's own
    // environment there is no mirror.
    return 0;
  }
  // Here env itself is not in a callback, but the model its polling function serves may be, and a
  // change is then refused whatever the parameter's flags.
  if (env->PollFunc && env->PollModel && querycb_model_in_callback(env->PollModel)) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "In a polling callback parameter changes are not allowed");
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  return 0;
}
