// Reading and writing parameters: the typed setters under every writer of a
// parameter, and the exported getters and setters.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "quorix_c.h"
#include "runtime/envremote.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "runtime/misc.h"
#include "runtime/param.h"
#include "runtime/misc_locale.h"

namespace {

// Stands for infinity in integer parameters: the largest magnitude set_int stores. It fits a
// 32-bit int with room to spare, so clamping to either sign cannot overflow.
constexpr int kIntClamp = 2000000000;

// Makes a NULL string and an empty one the same value, so comparing and printing need no NULL
// case.
const char* or_empty(const char* s) { return s ? s : ""; }

// A master refers to itself or to nothing; an environment whose Master is another one is derived.
bool is_master(const SolverEnv* env) { return env->Master == env || env->Master == nullptr; }

// Marks the entry for re-application at start, with the quiet bit of this call. Not in
// a sub-MIP environment: the table is shared with the environment it derives from, and
// sub-MIPs set their parameters on several threads at once.
void mark_set_called(const SolverEnv* env, ParamEntry* e, int quiet) {
  // Flags belong to the table entry while values sit in env->Param, so a flag written here is seen
  // through every environment that shares the table.
  if (env->SubMipLevel > 0) return;
  e->flags |= kParamSetCalled;
  // The latest call decides: a loud call after a quiet one clears the bit again.
  if (quiet)
    e->flags |= kParamQuiet;
  else
    e->flags &= ~kParamQuiet;
}

// The checks shared by the three setters once the value is known to change. Returns
// -1 to go on storing, or the call's result (0 for the warnings that keep the value).
int check_change(SolverEnv* env, const ParamEntry* e) {
  // Callers reach this only after the equality test, so giving a fixed parameter the value it
  // already has still succeeds without a message.
  if (e->flags & kParamFixed) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to modify fixed parameter %s", e->name);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // Such parameters can still be written while the environment is starting; they close once State
  // has moved past kEnvStarting.
  if ((e->flags & kParamBeforeStart) && env->State > kEnvStarting) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "Unable to modify parameter %s after environment started",
                  e->name);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  // Refused before storing: a value the server cannot take now must not change here.
  if (env->RemoteRole > 0 && !(e->flags & kParamSecret) && envremote_ops.param_held)
    if (int rc = envremote_ops.param_held(env, e->name); rc != 0) return rc;
  return -1;
}

// Warnings of a change on a referenced master or a derived environment, and of a
// locked parameter. Returns -1 to go on, or 0 when the value is kept.
int check_master_and_lock(SolverEnv* env, const ParamEntry* e, const char* kept_text) {
  // The value the environment has now, so the call that switches OutputFlag off is itself still
  // judged with output on.
  const int output = param_int<kParOutputFlag>(env);
  // Given once per environment: WarnedModels silences it from then on. It needs a second reference
  // to the master, and the change itself goes ahead.
  if (is_master(env) && env->RefCount > 1 && !env->WarnedModels && !(e->flags & kParamMasterOnly) &&
      env->ApiType != kApiPython && output > 0) {
    log_printf(env, "Warning: parameter changes on this environment will not affect existing models.\n");
    env->WarnedModels = 1;
  }
  // Returning 0 reports success to the caller although the value is kept; the log line is the only
  // sign of it.
  if (!is_master(env) && (e->flags & kParamMasterOnly) && output > 0) {
    log_printf(env, "Warning: changing parameter %s has only an effect if set in the master environment.\n",
               e->name);
    return 0;
  }
  // A lock is softer than kParamFixed: the caller gets 0 and a warning, not an error code.
  if (e->flags & kParamLocked) {
    if (e->flags & kParamSecret)  // a secret value never reaches the log
      log_printf(env, "Warning: changing parameter %s on this environment is not allowed\n", e->name);
    else
      log_printf(env, "Warning: changing parameter %s on this environment is not allowed, keeping value %s\n",
                 e->name, kept_text);
    return 0;
  }
  return -1;
}

// After the value is stored: forward to the server and the recorder.
int forward_change(SolverEnv* env, const ParamEntry* e, const char* text, bool record) {
  // Credentials reach a server only through the connection's authentication step.
  if (env->RemoteRole > 0 && !(e->flags & kParamSecret)) {
    // The value is already stored here when the server is asked. If the server fails, its code
    // goes back to the caller and nothing is recorded.
    if (int rc = envremote_ops.set_param(env, e->name, text); rc != 0) return rc;
  }
  // The recorder gets the same text as the server, so both see one spelling of a number.
  if (record && env->Recording) return envremote_ops.record_param_change(env, e->name, text);
  return 0;
}

// Order matters here: look up, check the callback context, mark, compare, check, clamp, test the
// range, warn, and only then store and forward. Each refusal happens before the stored value is
// touched.
int set_int(SolverEnv* env, const char* name, int value, int quiet) {
  ParamEntry* e = nullptr;
  if (int rc = param_find(env, name, kParamInt, &e); rc != 0) return rc;
  // Set by the context check when a second environment must receive the same value; it stays null
  // otherwise.
  SolverEnv* mirror = nullptr;
  if (int rc = param_check_callback_context(env, e->flags, &mirror); rc != 0) return rc;
  // Done before the equality test, so a call that repeats the current value still marks the
  // parameter for re-application at start.
  mark_set_called(env, e, quiet);
  // A reference into the environment's own values: assigning to it is the actual change, and until
  // then it still yields the old value.
  std::int32_t& stored = env->Param[e->slot].i;
  if (value == stored) return 0;
  if (int rc = check_change(env, e); rc >= 0) return rc;
  // Clamping comes before the range test, so 2100000000 counts as 2000000000 and passes where the
  // maximum is 2000000000. A refusal message shows the clamped number.
  if (value > kIntClamp) value = kIntClamp;
  if (value < -kIntClamp) value = -kIntClamp;
  if (value < e->min) {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Unable to set parameter %s to value %d (minimum is %.0f)",
                  e->name, value, e->min);
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  if (value > e->max) {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Unable to set parameter %s to value %d (maximum is %.0f)",
                  e->name, value, e->max);
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  // In these two interfaces, switching the console log off is itself not announced in the log.
  if (e->slot == kParLogToConsole && value == 0 && (env->ApiType == kApiMatlab || env->ApiType == kApiR)) quiet = 1;
  // The longest 32-bit value, such as -2147483648, takes 11 characters and the terminator, so 16
  // bytes are enough.
  char kept[16];
  std::snprintf(kept, sizeof kept, "%d", stored);
  if (int rc = check_master_and_lock(env, e, kept); rc >= 0) return rc;
  // Record is settled entirely in this branch: it is neither copied to the mirror nor logged nor
  // forwarded, and each outcome returns 0, also when the request was turned down with a warning.
  if (e->slot == kParRecord) {
    // Only a master that nothing else refers to yet may start a recording.
    if (is_master(env) && env->RefCount <= 1) {
      if (env->RemoteRole < 0)
        log_printf(env, "Warning: recording not supported on Worker\n");
      else if (env->ApiType == kApiTuneTool)
        log_printf(env, "Warning: recording not possible for tuning\n");
      else {
        stored = value;
        e->flags |= kParamLocked;  // a requested recording cannot be switched off again
      }
    } else {
      log_printf(env, "Warning: recording must be requested immediately after environment is created\n");
    }
    return 0;
  }
  // Refused for the two remote services before anything is stored; value 0 is accepted with every
  // service. An accepted value skips the mirror and the change log but is still forwarded below.
  if (e->slot == kParDump) {
    if (value != 0 && env->ServiceKind == kServiceComputeServer) {
      log_printf(env, "Error: QUOR_PAR_DUMP not supported with Compute Server\n");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    if (value != 0 && env->ServiceKind == kServiceCloud) {
      log_printf(env, "Error: QUOR_PAR_DUMP not supported with Quorix Nimbral Cloud\n");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    stored = value;
  } else {
    stored = value;
    // The mirror is written directly, without a second round of checks, since the value has just
    // passed them.
    if (mirror) mirror->Param[e->slot].i = value;
    if (!quiet) param_log_change(env, env, e, 1);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return forward_change(env, e, text, true);
}

// Follows the order of set_int, with three differences: the number formatting runs inside a locale
// scope, infinities are folded to 1e100, and no parameter has a special branch.
int set_dbl(SolverEnv* env, const char* name, double value, int quiet) {
  ParamEntry* e = nullptr;
  if (int rc = param_find(env, name, kParamDbl, &e); rc != 0) return rc;
  SolverEnv* mirror = nullptr;
  if (int rc = param_check_callback_context(env, e->flags, &mirror); rc != 0) return rc;
  mark_set_called(env, e, quiet);
  double& stored = env->Param[e->slot].d;
  // A NaN compares unequal to everything, so it always gets past this line and is dealt with by
  // the clamp.
  if (value == stored) return 0;
  // Entered only after the equality test, so an unchanged value costs no switch. The messages, the
  // kept value and the forwarded text below are all formatted while it is held.
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return rc;
  if (int rc = check_change(env, e); rc >= 0) return rc;
  const double given = value;  // a refusal names the value the caller gave, a NaN as nan
  // 1e100 is infinity for double parameters. A NaN takes that value too, so with a maximum of 1 it
  // is refused by the upper bound, while the message still prints the value given.
  if (std::isnan(value) || value >= 1e100) value = 1e100;
  if (value <= -1e100) value = -1e100;
  if (value < e->min) {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Unable to set parameter %s to value %g (minimum is %g)",
                  e->name, given, e->min);
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  if (value > e->max) {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Unable to set parameter %s to value %g (maximum is %g)",
                  e->name, given, e->max);
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  char kept[32];
  // Must be formatted before the store, because stored refers to the live value.
  std::snprintf(kept, sizeof kept, "%g", stored);
  if (int rc = check_master_and_lock(env, e, kept); rc >= 0) return rc;
  stored = value;
  if (mirror) mirror->Param[e->slot].d = value;
  if (!quiet) param_log_change(env, env, e, 1);
  char text[32];
  // Uses its own formatter rather than %g, which keeps six significant digits; that is enough for
  // a warning but would change a value such as 0.12345678 on its way to the server.
  misc_format_number(text, value);
  return forward_change(env, e, text, true);
}

// Dummy: "name number" sets a numeric parameter from text.
int set_through_dummy(SolverEnv* env, const char* text, int quiet) {
  // For " TimeLimit  10" the name becomes TimeLimit and p stops at the blank after it; sscanf then
  // skips the blanks itself and reads 10.
  const char* p = text;
  while (misc_is_blank(*p) || *p == '\n' || *p == '\r') ++p;
  const char* start = p;
  while (*p && !misc_is_blank(*p) && *p != '\n' && *p != '\r') ++p;
  const std::size_t n = static_cast<std::size_t>(p - start);
  // The name needs one byte for its terminator, so a length equal to kNameKeySize is already too
  // long. An empty text ends here as well.
  if (n == 0 || n >= kNameKeySize) return QRX_ERROR_UNKNOWN_PARAMETER;
  char name[kNameKeySize];
  std::memcpy(name, start, n);
  name[n] = '\0';
  double number;
  if (std::sscanf(p, "%le", &number) != 1) return QRX_ERROR_UNKNOWN_PARAMETER;
  const int k = param_lookup(env, name);
  if (k < 0) return QRX_ERROR_UNKNOWN_PARAMETER;
  const int type = env->Params->entries[k].type;
  if (type == kParamInt) {
    // Converting a NaN to int is undefined, and it would pass both comparisons below.
    if (std::isnan(number)) return QRX_ERROR_UNKNOWN_PARAMETER;
    const double t = std::trunc(number);
    // Clamped while still a double, since casting an out-of-range double is undefined: 1e12 gives
    // 2000000000. A fraction is dropped, so 3.7 sets 3, whereas QRXsetparam refuses it.
    const int v = t >= kIntClamp ? kIntClamp : t <= -kIntClamp ? -kIntClamp : static_cast<int>(t);
    // Goes through the full setter, so the named parameter gets its own callback, range and lock
    // checks.
    return param_set_int_core(env, name, v, quiet);
  }
  if (type == kParamDbl) return param_set_dbl_core(env, name, number, quiet);
  // String parameters are refused, Dummy itself included, so this path cannot call itself again.
  return QRX_ERROR_UNKNOWN_PARAMETER;
}

int set_str(SolverEnv* env, const char* name, const char* text, int quiet) {
  ParamEntry* e = nullptr;
  if (int rc = param_find(env, name, kParamStr, &e); rc != 0) return rc;
  const int kind = static_cast<int>(e->flags & kParamServiceMask);
  const int current = env->ServiceKind;
  // Each remote service has its own parameters, and the kind in their flags must match the service
  // in use. Parameters without a kind, and environments without a service yet, pass.
  if (kind != 0 && current != 0 && current != kind && current <= 10 && env->State != kEnvStarting) {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1,
                  "Unable to set parameter %s: the environment already uses another kind of remote service", e->name);
    return QRX_ERROR_INVALID_ARGUMENT;
  }
  SolverEnv* mirror = nullptr;
  if (int rc = param_check_callback_context(env, e->flags, &mirror); rc != 0) return rc;
  mark_set_called(env, e, quiet);
  char*& stored = env->Param[e->slot].s;
  // NULL and "" count as equal, so clearing an already empty parameter changes nothing.
  if (std::strcmp(or_empty(stored), or_empty(text)) == 0) return 0;
  if (int rc = check_change(env, e); rc >= 0) return rc;
  if (int rc = check_master_and_lock(env, e, or_empty(stored)); rc >= 0) return rc;
  // The file is opened before the name is stored, so a failed open leaves the old LogFile value in
  // place.
  if (e->slot == kParLogFile) {
    if (int rc = log_open_file(env, text, nullptr, 1); rc != 0) return rc;
  }
  // Dummy's own slot is never written; its text only carries a setting for another parameter.
  if (e->slot == kParDummy) return set_through_dummy(env, or_empty(text), quiet);
  if (int rc = misc_replace_string(env, &stored, text); rc != 0) return rc;
  if (mirror) misc_replace_string(mirror, &mirror->Param[e->slot].s, text);
  if (!quiet) param_log_change(env, env, e, 1);
  // Parameters tied to a remote service are offered to the server but not to the recorder, hence
  // the record argument kind == 0.
  if (int rc = forward_change(env, e, or_empty(text), kind == 0); rc != 0 || (kind == 0 && env->Recording))
    return rc;
  // A non-empty service parameter selects its service, and clearing it returns the environment to
  // local. Kinds above 9 are left as they are.
  if (kind != 0 && env->ServiceKind <= 9) env->ServiceKind = (text && text[0]) ? kind : kServiceLocal;
  return 0;
}

// Copies a string value into a caller buffer of `size` bytes (size - 1 characters).
void copy_out(char* buf, int size, const char* value) {
  if (!buf || size < 1) return;
  const std::size_t n = std::strlen(value);
  // With size 5 and the value "abcdefg", n is 7 and k is 4: the buffer gets "abcd" and the
  // terminator. Longer values are cut without an error.
  const std::size_t k = n < static_cast<std::size_t>(size - 1) ? n : static_cast<std::size_t>(size - 1);
  std::memcpy(buf, value, k);
  buf[k] = '\0';
}

// The number in the text of QRXsetparam, or false.
bool parse_number(const char* text, double* out) {
  // Tested before sscanf because %le would read "1.#INF" as plain 1. Only the prefix is compared,
  // so "infinity" matches too.
  if (std::strncmp(text, "inf", 3) == 0 || std::strncmp(text, "1.#INF", 6) == 0) {
    *out = 1e100;
    return true;
  }
  if (std::strncmp(text, "-inf", 4) == 0 || std::strncmp(text, "-1.#INF", 7) == 0) {
    *out = -1e100;
    return true;
  }
  // The comparison with 1 also turns down the EOF that an empty text yields.
  return std::sscanf(text, "%le", out) == 1;
}

}  // namespace

// The entry for exported setters and internal callers alike: errors_set_error gets the result of
// every path of set_int, so the many returns there need not do it themselves.
int param_set_int_core(SolverEnv* env, const char* name, int value, int quiet) noexcept {
  return errors_set_error(env, set_int(env, name, value, quiet));
}

int param_set_dbl_core(SolverEnv* env, const char* name, double value, int quiet) noexcept {
  return errors_set_error(env, set_dbl(env, name, value, quiet));
}

int param_set_str_core(SolverEnv* env, const char* name, const char* text, int quiet) noexcept {
  return errors_set_error(env, set_str(env, name, text, quiet));
}

// Carries over only the "off" state: a flag that is on in src leaves dst as it is. Both flags are
// tried even if the first fails, and the first error is returned.
int param_copy_output_flags(SolverEnv* dst, SolverEnv* src) noexcept {
  int first = 0;
  if (param_int<kParOutputFlag>(src) == 0) first = param_set_int_core(dst, "OutputFlag", 0, 0);
  if (param_int<kParLogToConsole>(src) == 0) {
    const int rc = param_set_int_core(dst, "LogToConsole", 0, 0);
    if (first == 0) first = rc;
  }
  return first;
}

// Copies raw values past all checks, flags and logging, using src's slot numbers for both sides,
// so the two environments must share one slot layout. Strings are left out because a slot holds
// just a pointer, and copying it would leave two environments with the same string.
void param_copy_callback_settable(SolverEnv* dst, const SolverEnv* src) noexcept {
  const ParamTable* t = src->Params;
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    if (!(e.flags & kParamInCallback) || e.slot < 0) continue;
    if (e.type == kParamInt || e.type == kParamDbl) dst->Param[e.slot] = src->Param[e.slot];
  }
}

int param_reset_one(SolverEnv* env, const char* name) noexcept {
  const int k = env->Params ? param_lookup(env, name) : -1;
  if (k < 0) {
    errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 1, "Unknown parameter: %s", name ? name : "(null)");
    return QRX_ERROR_UNKNOWN_PARAMETER;
  }
  ParamEntry* e = &env->Params->entries[k];
  // Entries without a slot have no stored value to reset.
  if (e->slot < 0) return QRX_ERROR_INVALID_ARGUMENT;
  int rc = 0;
  if (param_entry_nondefault(env, e)) {
    log_printf(env, "Reset param %s to default value\n", e->name);
    if (e->type == kParamInt)
      rc = param_set_int_core(env, e->name, static_cast<int>(e->def), 1);
    else if (e->type == kParamDbl)
      rc = param_set_dbl_core(env, e->name, e->def, 1);
    else
      rc = param_set_str_core(env, e->name, e->strdef, 1);
  }
  // Locked only after the reset, since the setter would otherwise keep the old value. The lock is
  // set even if the value was already the default, and param_reset_all skips the entry from then
  // on.
  e->flags |= kParamLocked;
  return rc;
}

int param_reset_all(SolverEnv* env) noexcept {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  if (env->RemoteRole > 0 && envremote_ops.param_held)
    if (int rc = envremote_ops.param_held(env, nullptr); rc != 0) return rc;
  const int saved_output = param_int<kParOutputFlag>(env);
  // Written directly, not through the setter, so muting the output is neither logged nor forwarded
  // nor recorded.
  param_int<kParOutputFlag>(env) = 0;  // the reset prints nothing
  // Every early return after the muting must go through here, or the environment would stay silent
  // after a failed reset.
  auto fail = [&](int rc) {
    param_int<kParOutputFlag>(env) = saved_output;
    return rc;
  };
  const ParamTable* t = env->Params;
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    // OutputFlag is left for last, because resetting it inside the loop could end the muting
    // halfway.
    if (e.slot < 0 || e.slot == kParOutputFlag) continue;
    if (e.flags & (kParamLocked | kParamFixed)) continue;
    if ((e.flags & kParamBeforeStart) && env->State == kEnvStarted) continue;
    if (!param_entry_nondefault(env, &e)) continue;
    int rc;
    if (e.type == kParamInt)
      rc = param_set_int_core(env, e.name, static_cast<int>(e.def), 1);
    else if (e.type == kParamDbl)
      rc = param_set_dbl_core(env, e.name, e.def, 1);
    else
      rc = param_set_str_core(env, e.name, e.strdef, 1);
    if (rc != 0) return fail(rc);
  }
  // On success the saved value is dropped and the default takes its place, set by name so that the
  // checks and forwarding apply to it as well.
  if (int rc = param_set_int_core(env, "OutputFlag", static_cast<int>(t->entries[kParOutputFlag].def), 1); rc != 0)
    return fail(rc);
  // The server and the recorder are told only after all local resets succeeded.
  if (env->RemoteRole > 0) {
    if (int rc = envremote_ops.reset_params(env); rc != 0) return fail(rc);
  }
  if (env->Recording) {
    if (int rc = envremote_ops.record_reset_params(env); rc != 0) return fail(rc);
  }
  return 0;
}

int param_copy_all(SolverEnv* dst, SolverEnv* src) noexcept {
  if (int rc = misc_check_env(src); rc != 0) return rc;
  if (int rc = misc_check_env(dst); rc != 0) return rc;
  // Starting from defaults is what allows the loop to skip source values that are defaults.
  if (int rc = param_reset_all(dst); rc != 0) return rc;
  const bool both_masters = is_master(dst) && is_master(src);
  const ParamTable* st = src->Params;
  const ParamTable* dt = dst->Params;
  // Entries are paired by index, so both tables must list the parameters in the same order. Values
  // come from se, while the flags that forbid a copy come from de.
  for (int i = 0; i < st->count; ++i) {
    const ParamEntry& se = st->entries[i];
    const ParamEntry& de = dt->entries[i];
    if (se.slot < 0) continue;
    if (dst->State == kEnvStarted && (de.flags & kParamBeforeStart)) continue;
    if (de.flags & (kParamNoCopy | kParamFixed | kParamLocked)) continue;
    if ((de.flags & kParamMasterOnly) && !both_masters) continue;
    int rc = 0;
    switch (se.type) {
      case kParamInt: {
        const int v = param_entry_int(src, &se);
        // With default 0, a source value of 5 is set, while a source value of 0 is skipped because
        // the reset has already dealt with it.
        if (v == param_entry_int(dst, &de) || v == static_cast<int>(se.def)) continue;
        rc = param_set_int_core(dst, se.name, v, 1);
        break;
      }
      case kParamDbl: {
        const double v = param_entry_dbl(src, &se);
        if (v == param_entry_dbl(dst, &de) || v == se.def) continue;
        rc = param_set_dbl_core(dst, se.name, v, 1);
        break;
      }
      default: {
        const char* v = param_entry_str(src, &se);
        if (!v || std::strcmp(v, or_empty(param_entry_str(dst, &de))) == 0 || std::strcmp(v, se.strdef) == 0)
          continue;
        rc = param_set_str_core(dst, se.name, v, 1);
        break;
      }
    }
    // Stops at the first failure; parameters copied before it keep their new values.
    if (rc != 0) return rc;
  }
  return 0;
}

// Calls the server directly instead of using the setters: nothing changes locally, so there is
// nothing to check, log or record.
int param_send_nondefaults_to_server(SolverEnv* env, int skip_bufferrpc) noexcept {
  if (env->RemoteRole <= 0) return 0;
  CLocaleScope locale;
  if (int rc = locale.enter(env); rc != 0) return rc;
  const ParamTable* t = env->Params;
  for (int i = 0; i < t->count; ++i) {
    const ParamEntry& e = t->entries[i];
    if (e.slot < 0 || (e.flags & (kParamNoCopy | kParamSecret))) continue;
    if ((e.flags & kParamBeforeStart) && env->State == kEnvStarted) continue;
    if (skip_bufferrpc && e.slot == kParBufferRpc) continue;
    // Room for 512 characters and the terminator; the %.512s below cuts longer strings to that.
    char text[513];
    if (e.type == kParamInt) {
      if (param_entry_int(env, &e) == static_cast<int>(e.def)) continue;
      std::snprintf(text, sizeof text, "%d", param_entry_int(env, &e));
    } else if (e.type == kParamDbl) {
      if (param_entry_dbl(env, &e) == e.def) continue;
      misc_format_number(text, param_entry_dbl(env, &e));
    } else {
      const char* v = param_entry_str(env, &e);
      if (!v || std::strcmp(v, e.strdef) == 0) continue;
      std::snprintf(text, sizeof text, "%.512s", v);
    }
    if (int rc = envremote_ops.set_param(env, e.name, text); rc != 0) return rc;
  }
  return 0;
}

// ---- Exported getters ----

extern "C" QRX_EXPORT int QRXgetintparam(QRXenv* env, const char* paramname, int* valueP) {
  return api_call(env, [&] {
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamInt, &e); rc != 0) return rc;
    // Checked after the lookup, so an unknown name is reported first even if the pointer is NULL
    // too.
    if (!valueP) return errors_null_argument(env, "valueP");
    *valueP = param_entry_int(env, e);
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetdblparam(QRXenv* env, const char* paramname, double* valueP) {
  return api_call(env, [&] {
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamDbl, &e); rc != 0) return rc;
    if (!valueP) return errors_null_argument(env, "valueP");
    *valueP = param_entry_dbl(env, e);
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetlongstrparam(QRXenv* env, const char* paramname, char* value, int size, int* lenP) {
  return api_call(env, [&] {
    // Cleared first so that a failed lookup leaves 0 rather than an old length.
    if (lenP) *lenP = 0;
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamStr, &e); rc != 0) return rc;
    const char* v = or_empty(param_entry_str(env, e));
    copy_out(value, size, v);
    // The full length, not the number of characters copied: a value of 600 characters with size
    // 512 copies 511 and reports 600, so the caller can tell it was cut.
    if (lenP) *lenP = static_cast<int>(std::strlen(v));
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetstrparam(QRXenv* env, const char* paramname, char* value) {
  // The caller's buffer must hold at least 512 bytes, as no size is passed in.
  return QRXgetlongstrparam(env, paramname, value, 512, nullptr);
}

extern "C" QRX_EXPORT int QRXgetparamtype(QRXenv* env, const char* paramname) {
  ParamEntry* e = nullptr;
  // The -1 accepts a parameter of any type; the -1 returned means the lookup failed.
  if (param_find(env, paramname, -1, &e) != 0) return -1;
  return e->type;
}

extern "C" QRX_EXPORT int QRXgetparamflags(QRXenv* env, const char* paramname, int* flagsP) {
  return api_call(env, [&] {
    if (!flagsP) {
      errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "NULL 'flagsP' argument supplied");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    *flagsP = 0;
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, -1, &e); rc != 0) return rc;
    *flagsP = static_cast<int>(e->flags);
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetintparaminfo(QRXenv* env, const char* paramname, int* valueP, int* minP, int* maxP,
                                             int* defP) {
  return api_call(env, [&] {
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamInt, &e); rc != 0) return rc;
    // Each output is optional, so a caller passes NULL for whatever it does not need.
    if (valueP) *valueP = param_entry_int(env, e);
    if (minP) *minP = static_cast<int>(e->min);
    if (maxP) *maxP = static_cast<int>(e->max);
    if (defP) *defP = static_cast<int>(e->def);
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetdblparaminfo(QRXenv* env, const char* paramname, double* valueP, double* minP,
                                             double* maxP, double* defP) {
  return api_call(env, [&] {
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamDbl, &e); rc != 0) return rc;
    if (valueP) *valueP = param_entry_dbl(env, e);
    if (minP) *minP = e->min;
    if (maxP) *maxP = e->max;
    if (defP) *defP = e->def;
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetstrparaminfo(QRXenv* env, const char* paramname, char* valueP, char* defP) {
  return api_call(env, [&] {
    ParamEntry* e = nullptr;
    if (int rc = param_find(env, paramname, kParamStr, &e); rc != 0) return rc;
    // Both buffers need 512 bytes; copy_out skips one that is NULL.
    copy_out(valueP, 512, or_empty(param_entry_str(env, e)));
    copy_out(defP, 512, e->strdef);
    return 0;
  });
}

extern "C" QRX_EXPORT int QRXgetnumparams(QRXenv* env) {
  if (misc_check_env(env) != 0 || !env->Params) return 0;
  return env->Params->public_count;
}

extern "C" QRX_EXPORT int QRXgetparamname(QRXenv* env, int i, char** paramnameP) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    if (!paramnameP) return errors_null_argument(env, "paramnameP");
    // Only the first public_count entries can be listed, so internal ones must stay behind them in
    // the table. The name handed out points into the table and is not the caller's to free or
    // change.
    if (!env->Params || i < 0 || i >= env->Params->public_count) {
      *paramnameP = nullptr;
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    *paramnameP = const_cast<char*>(env->Params->entries[i].name);
    return 0;
  });
}

// ---- Exported setters ----

extern "C" QRX_EXPORT int QRXsetintparam(QRXenv* env, const char* paramname, int value) {
  return api_call(env, [&] { return param_set_int_core(env, paramname, value, 0); });
}

extern "C" QRX_EXPORT int QRXsetdblparam(QRXenv* env, const char* paramname, double value) {
  return api_call(env, [&] { return param_set_dbl_core(env, paramname, value, 0); });
}

extern "C" QRX_EXPORT int QRXsetstrparam(QRXenv* env, const char* paramname, const char* value) {
  return api_call(env, [&] { return param_set_str_core(env, paramname, value, 0); });
}

// Takes any parameter as text: looks up the type, parses a number if one is needed, then calls the
// typed exported setter, which does the range and lock checks.
extern "C" QRX_EXPORT int QRXsetparam(QRXenv* env, const char* paramname, const char* value) {
  if (int rc = misc_check_env(env); rc != 0) return rc;
  const int type = QRXgetparamtype(env, paramname);
  if (type == -1) {
    errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 1, "Unknown parameter: '%s'", paramname ? paramname : "(null)");
    return QRX_ERROR_UNKNOWN_PARAMETER;
  }
  if (!value) return errors_null_argument(env, "value");
  if (type == kParamStr) return QRXsetstrparam(env, paramname, value);
  double x;
  bool ok;
  {
    // The inner block ends the scope right after parsing, before a setter runs.
    CLocaleScope locale;
    if (int rc = locale.enter(env); rc != 0) return errors_set_error(env, rc);
    ok = parse_number(value, &x);
  }
  auto invalid = [&] {
    errors_printf(env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Invalid value '%s' for parameter '%s'", value, paramname);
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  };
  if (!ok) return invalid();
  if (type == kParamDbl) return QRXsetdblparam(env, paramname, x);
  int v;
  // Infinity becomes the integer clamp, so "inf" sets 2000000000 and "-inf" sets -2000000000.
  if (x >= 1e100) {
    v = kIntClamp;
  } else if (x <= -1e100) {
    v = -kIntClamp;
  } else if (!(std::fabs(x) <= 2e9)) {
    return invalid();
  } else {
    const double t = std::trunc(x);
    // Tolerates a tiny excess from decimal text: 5.00000000001 is taken as 5, while 5.5 is
    // refused.
    if (!(std::fabs(x - t) <= 1e-10)) return invalid();
    v = static_cast<int>(t);
  }
  return QRXsetintparam(env, paramname, v);
}

extern "C" QRX_EXPORT int QRXresetparams(QRXenv* env) {
  return api_call(env, [&] { return param_reset_all(env); });
}

extern "C" QRX_EXPORT int QRXcopyparams(QRXenv* dest, QRXenv* src) {
  return api_call(dest, [&] { return param_copy_all(dest, src); });
}

extern "C" QRX_EXPORT int QRXfixtuneparam(QRXenv* env, const char* paramname) {
  return api_call(env, [&] {
    if (int rc = misc_check_env(env); rc != 0) return rc;
    const int k = param_lookup(env, paramname);
    if (k < 0) {
      errors_printf(env, QRX_ERROR_UNKNOWN_PARAMETER, 1, "Unknown parameter: %s", paramname ? paramname : "(null)");
      return QRX_ERROR_UNKNOWN_PARAMETER;
    }
    // Marked in the local table first; a remote environment then passes the name on, and that
    // call's result is returned.
    env->Params->entries[k].flags |= kParamTuneFixed;
    if (env->RemoteRole > 0) return envremote_ops.fix_tune_param(env, paramname);
    return 0;
  });
}
