// Replay of a recording: open (through the decompressor for a compressed name), the
// header, then one record after another in file order until the end record or the end
// of the file, and the finish that frees what the recording left open. The recorded
// handles are mapped to this process's environments and models by two tables.
#include "solve/replay.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "io/fopen.h"
#include "model/client_model.h"
#include "model/lifecycle.h"
#include "model/lpchg.h"
#include "model/model.h"
#include "quorix_c.h"
#include "remote/record.h"
#include "remote/rpc.h"
#include "runtime/env.h"
#include "runtime/malloc.h"
#include "runtime/param.h"
#include "runtime/paramdef.h"
#include "solve/envstart.h"
#include "solve/hookinit.h"
#include "solve/replaysrc.h"

namespace {

// Routine ids a replay acts on.
enum : int {
  // These values are compared with ids read from the recording, so they cannot be renumbered. An
  // id that is not listed ends in the default case of dispatch and is skipped.
  kRoutineEnvStart = 1, kRoutineEnvFree = 2, kRoutineNewModel = 3, kRoutineReset = 4, kRoutineFreeModel = 5,
  kRoutineDerived = 6, kRoutineUpdate = 7, kRoutineOptimize = 9, kRoutineWrite = 10, kRoutineIis = 11,
  kRoutineFeasRelax = 12, kRoutineParam = 16, kRoutineResetParams = 17, kRoutineTune = 33, kRoutineModelEnv = 40,
  kRoutineEnd = 41, kRoutineCores = 58, kRoutineSizes = 2000, kRoutineResults = 2001,
};

// Arguments of a model creation record.
constexpr int kNewModelArgs = 23;

// Handle table: objects and the handles they had in the recording.
struct Table {
  // The two arrays run in parallel. A null obj marks a free slot, whatever its handle entry still
  // holds, so freeing an entry means clearing obj alone.
  void** obj = nullptr;
  std::uint64_t* handle = nullptr;
  int cap = 0;
  ~Table() {
    malloc_free(nullptr, obj);
    malloc_free(nullptr, handle);
  }
  // The zeroed memory makes each slot free. After a failure cap is already n while an array may be
  // null, so the table must not be searched then; run returns at once and the destructor releases
  // what was allocated.
  int init(int n) {
    obj = static_cast<void**>(malloc_calloc(nullptr, static_cast<std::size_t>(n), sizeof(void*)));
    handle = static_cast<std::uint64_t*>(malloc_calloc(nullptr, static_cast<std::size_t>(n), sizeof(std::uint64_t)));
    cap = n;
    return obj && handle ? 0 : QRX_ERROR_OUT_OF_MEMORY;
  }
  // Takes the first free slot and grows the table when there is none. Handles are not checked for
  // duplicates: with two live entries of one handle, find returns the one in the lower slot.
  int add(void* o, std::uint64_t h) {
    for (int k = 0; k < cap; ++k)
      if (!obj[k]) {
        obj[k] = o;
        handle[k] = h;
        return 0;
      }
    // Growth is by a fifth plus 10, so a table of 10 slots goes to 22 and then to 36. The constant
    // part makes even a very small table grow.
    const int grown = static_cast<int>(cap * 1.2 + 10);
    auto* o2 = static_cast<void**>(malloc_realloc(nullptr, obj, static_cast<std::size_t>(grown) * sizeof(void*)));
    if (!o2) return QRX_ERROR_OUT_OF_MEMORY;
    // The moved array is stored before the second allocation is tried, because the old pointer is
    // no longer valid. If that second one fails, cap is unchanged and both arrays still cover it.
    obj = o2;
    auto* h2 = static_cast<std::uint64_t*>(
        malloc_realloc(nullptr, handle, static_cast<std::size_t>(grown) * sizeof(std::uint64_t)));
    if (!h2) return QRX_ERROR_OUT_OF_MEMORY;
    handle = h2;
    // Memory added by a realloc has no defined content, so the new slots are cleared; otherwise
    // find and add would take garbage for live objects.
    for (int k = cap; k < grown; ++k) {
      obj[k] = nullptr;
      handle[k] = 0;
    }
    obj[cap] = o;
    handle[cap] = h;
    cap = grown;
    return 0;
  }
  // The test of obj is needed because a released slot keeps its old handle, which must not match
  // any more.
  int find(std::uint64_t h) const {
    for (int k = 0; k < cap; ++k)
      if (obj[k] && handle[k] == h) return k;
    return -1;
  }
  // Pass a non-null object: null would match the first free slot. The result is the lowest slot,
  // so an object entered several times has to be looked up again after each removal, as
  // release_model does.
  int find_object(const void* o) const {
    for (int k = 0; k < cap; ++k)
      if (obj[k] == o) return k;
    return -1;
  }
};

// The tables own their arrays but not the objects in them. Environments and models are released by
// their free records or, if still listed at the end, by finish. An entry in cores refers to an
// environment that envs lists too.
struct Replay {
  ReplaySource src;
  Table envs, models;
  // Recorded processor counts of environments not started yet (logical << 32 | physical):
  // the start reads the machine's, so they are set again after it.
  Table cores;
  // Wall-clock seconds, added up by run after each successful record.
  double api_time = 0, solve_time = 0;
};

int bad_record() { return QRX_ERROR_FILE_READ; }

// A scalar argument of the given type (count 1), or 10012.
template <class T>
int scalar(const ReplayArgs& a, int k, int type, T* out) {
  // Type, count and presence are checked before sizeof(T) bytes are copied, so T must be the C++
  // type that belongs to the wire type. The index test comes first, which lets callers ask for an
  // argument that the record does not have.
  if (k >= a.n || a.type[k] != type || a.count[k] != 1 || !a.data[k]) return bad_record();
  std::memcpy(out, a.data[k], sizeof(T));
  return 0;
}

int handle_of(const ReplayArgs& a, int k, std::uint64_t* h) { return scalar(a, k, kRpcHandle, h); }

// A string argument (NULL when absent), or 10012.
int string_of(const ReplayArgs& a, int k, const char** s) {
  // A null string passes this check and the caller decides: param_record and write_file refuse a
  // null name, param_record turns a null value into an empty one, and new_model hands a null name
  // on.
  if (k >= a.n || (a.type[k] != kRpcString && a.type[k] != kRpcBytes)) return bad_record();
  *s = static_cast<const char*>(a.data[k]);
  return 0;
}

// An array argument of count n, or absent (count 0) when optional. 10012 otherwise.
template <class T>
int array_of(const ReplayArgs& a, int k, int type, std::int64_t n, bool optional, const T** out) {
  *out = nullptr;
  // With n = 5 a count of 5 is accepted, a count of 0 gives a null array if optional is set, and a
  // count of 3 is refused. When n is 0 an empty array passes even if it is not optional.
  if (k >= a.n || a.type[k] != type) return bad_record();
  if (a.count[k] == 0 && (optional || n == 0)) return 0;
  if (a.count[k] != n) return bad_record();
  *out = static_cast<const T*>(a.data[k]);
  return 0;
}

int find_env(Replay& r, const ReplayArgs& a, SolverEnv** env) {
  std::uint64_t h = 0;
  // Argument 0 holds the handle of the object that a record acts on. An unknown handle is an
  // error, and as run stops at the first nonzero code, it ends the replay.
  if (int rc = handle_of(a, 0, &h); rc != 0) return rc;
  const int k = r.envs.find(h);
  if (k < 0) {
    replay_print("*Replay* Unable to find Quorix environment\n");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  *env = static_cast<SolverEnv*>(r.envs.obj[k]);
  return 0;
}

int find_model(Replay& r, const ReplayArgs& a, SolverModel** model) {
  std::uint64_t h = 0;
  // Works as find_env does, but on the model table. A model whose creation was skipped by
  // derived_model has no entry and ends up in the error below.
  if (int rc = handle_of(a, 0, &h); rc != 0) return rc;
  const int k = r.models.find(h);
  if (k < 0) {
    replay_print("*Replay* Unable to find Quorix model\n");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  *model = static_cast<SolverModel*>(r.models.obj[k]);
  return 0;
}

// ---------------------------------------------------------------- environments

int env_start(Replay& r, const ReplayArgs& a) {
  std::uint64_t h = 0;
  if (int rc = handle_of(a, 0, &h); rc != 0) return rc;
  replay_print("*Replay* Load new Quorix environment\n");
  SolverEnv* env = nullptr;
  // The environment is created but not started. Parameter records that follow reach it in that
  // state, and start_env starts it when the first model is made. A failed creation may still have
  // returned an object, which is therefore freed.
  if (int rc = QRXemptyenv(&env); rc != 0) {
    QRXfreeenv(env);
    return rc;
  }
  env->ServiceKind = kServiceFromParams;  // the remote parameters recorded decide at start
  // Until it is in the table, finish cannot see the environment, so it has to be freed here when
  // the entry fails.
  if (int rc = r.envs.add(env, h); rc != 0) {
    QRXfreeenv(env);
    return rc;
  }
  return 0;
}

int core_counts(Replay& r, const ReplayArgs& a) {
  SolverEnv* env = nullptr;
  if (int rc = find_env(r, a, &env); rc != 0) return rc;
  int logical = 0, physical = 0;
  if (int rc = scalar(a, 1, kRpcInt, &logical); rc != 0) return rc;
  if (int rc = scalar(a, 2, kRpcInt, &physical); rc != 0) return rc;
  // There must be at least one physical processor and no more physical than logical ones: 8
  // logical with 4 physical passes, 4 logical with 8 physical is refused.
  if (logical < 1 || physical < 1 || logical > kMaxCpus || physical > logical) return bad_record();
  if (logical != env->NumLogical || physical != env->NumPhysical)
    replay_print("*Replay* Change core count (from %d/%d to %d/%d)\n", env->NumPhysical, env->NumLogical, physical,
                 logical);
  env->NumLogical = logical;
  env->NumPhysical = physical;
  // A started environment keeps the counts just set. For one not yet started they are also put in
  // cores, from where start_env restores them.
  if (env->State == kEnvStarted) return 0;
  // 8 logical and 4 physical give 0x0000000800000004. start_env takes the halves apart again with
  // the shift by 32 and the mask.
  const std::uint64_t packed = (static_cast<std::uint64_t>(logical) << 32) | static_cast<std::uint32_t>(physical);
  // A repeated record replaces the earlier counts, so an environment has one entry here and
  // start_env applies the latest.
  if (const int k = r.cores.find_object(env); k >= 0) {
    r.cores.handle[k] = packed;
    return 0;
  }
  return r.cores.add(env, packed);
}

// Starts a recorded environment at its first model, with the recorded processor counts.
int start_env(Replay& r, SolverEnv* env) {
  // Called for each model creation, so a second model on the same environment returns here without
  // starting it again.
  if (env->State == kEnvStarted) return 0;
  if (int rc = envstart_start(env, nullptr, 0); rc != 0) return rc;
  if (const int k = r.cores.find_object(env); k >= 0) {
    env->NumLogical = static_cast<std::int32_t>(r.cores.handle[k] >> 32);
    env->NumPhysical = static_cast<std::int32_t>(r.cores.handle[k] & 0xffffffffu);
    // The counts are needed once; clearing the entry frees the slot for another environment.
    r.cores.obj[k] = nullptr;
  }
  return 0;
}

int env_free(Replay& r, const ReplayArgs& a) {
  SolverEnv* env = nullptr;
  if (int rc = find_env(r, a, &env); rc != 0) return rc;
  // Only an application's own environment is freed by this record: a model's
  // environment belongs to its model and goes with it.
  if (env->Master != env) return bad_record();
  replay_print("*Replay* Free Quorix environment\n");
  // The entries go before the environment does, so that finish cannot release it a second time and
  // no later record finds it. find_env has just found it in this table, so find_object cannot
  // return -1 here.
  r.envs.obj[r.envs.find_object(env)] = nullptr;
  if (const int k = r.cores.find_object(env); k >= 0) r.cores.obj[k] = nullptr;
  QRXfreeenv(env);
  return 0;
}

int model_env(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  std::uint64_t h = 0;
  if (int rc = handle_of(a, 1, &h); rc != 0) return rc;
  // Lists the model's environment under its own handle, so that parameter and core count records
  // can address it. free_model relies on this entry. A repeated record adds a second one, and
  // release_model clears both.
  return r.envs.add(model->Env, h);
}

// ---------------------------------------------------------------- parameters

const char* env_or(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  return v ? v : fallback;
}

int set_param(SolverEnv* env, const char* name, const char* value, bool secret) {
  // The flag changes the printed line alone; the real value still goes to QRXsetparam. A caller
  // with a secret value must therefore pass true.
  replay_print("*Replay* Set parameter '%s' to value '%s'\n", name, secret ? "(hidden)" : value);
  const int k = param_lookup(env, name);
  const int rc = QRXsetparam(env, name, value);
  // A setting that only a fresh environment takes is left as it is on a started one.
  if (rc == QRX_ERROR_INVALID_ARGUMENT && k >= 0 && (env->Params->entries[k].flags & kParamBeforeStart) &&
      env->State == kEnvStarted)
    return 0;
  return rc;
}

// The recorder's rewrite of a local file name, applied again: a recording from any
// producer names files in the current directory only. out: kRecordPathMax + 1 bytes.
void local_value(const char* name, const char* value, char* out) {
  // This parameter can hold several names separated by commas. Each is renamed on its own and the
  // results are joined again in the same order.
  if (std::strcmp(name, "ResultFile") == 0) {
    std::size_t w = 0;
    const char* p = value;
    while (true) {
      const char* end = std::strchr(p, ',');
      std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
      char item[kRecordPathMax + 1], renamed[kRecordPathMax + 1];
      // An overlong item is cut so that it and its terminator fit the local buffer.
      if (n > kRecordPathMax) n = kRecordPathMax;
      std::memcpy(item, p, n);
      item[n] = '\0';
      record_result_name(item, renamed);
      const std::size_t len = std::strlen(renamed);
      // The 2 leaves room for a comma and the terminator. When the next name does not fit, it and
      // the rest of the list are dropped, so no name is cut in the middle.
      if (w + len + 2 > kRecordPathMax) break;
      if (w > 0) out[w++] = ',';
      std::memcpy(out + w, renamed, len);
      w += len;
      if (!end) break;
      p = end + 1;
    }
    out[w] = '\0';
    return;
  }
  // These three get a fixed value whatever was recorded: a LogFile of "logs/run7.txt" becomes
  // "replay.log".
  const char* fixed = std::strcmp(name, "SolFiles") == 0      ? "solfiles"
                      : std::strcmp(name, "LogFile") == 0     ? "replay.log"
                      : std::strcmp(name, "NodefileDir") == 0 ? "."
                                                               : nullptr;
  if (fixed) {
    std::snprintf(out, kRecordPathMax + 1, "%s", fixed);
    return;
  }
  // Any other name keeps the part after its last separator of either kind: "data/in/start.mst" and
  // "data\in\start.mst" both become "start.mst". A value that ends in a separator gives an empty
  // string.
  const char* base = value;
  for (const char* p = value; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  std::snprintf(out, kRecordPathMax + 1, "%s", base);
}

// A remote target: the recorded value is replaced by the replaying user's choice.
int redirect(SolverEnv* env, const char* name, const char* value, bool* done) {
  *done = true;
  // A recording does not get to lower the replaying user's TLS checks either: the
  // client takes QRX_TLS_INSECURE from the user's own environment.
  if (std::strcmp(name, "JobID") == 0 || std::strcmp(name, "CSAppName") == 0 || std::strcmp(name, "CSBatchMode") == 0 ||
      std::strcmp(name, "CSTLSInsecure") == 0) {
    replay_print("*Replay* Ignore setting parameter %s to %s\n", name, value);
    return 0;
  }
  // An empty value names no target, so there is nothing to redirect and param_record sets it as
  // recorded. The names ignored above are ignored even when empty.
  if (!*value) {
    *done = false;
    return 0;
  }
  // Read once, because it also overrides a recorded cluster manager further down.
  const char* server = std::getenv("QRX_COMPUTESERVER");
  if (std::strcmp(name, "ComputeServer") == 0) {
    const char* v = server ? server : kReplayLocalServer;
    replay_print("*Replay* Set Compute Server to %s instead of %s\n", v, value);
    return set_param(env, "ComputeServer", v, false);
  }
  if (std::strcmp(name, "CSManager") == 0) {
    // A server chosen by the user wins over the manager. ComputeServer is then set and CSManager
    // is left alone.
    if (server) {
      replay_print("*Replay* Set Compute Server to %s instead of running via Cluster Manager %s\n", server, value);
      return set_param(env, "ComputeServer", server, false);
    }
    const char* v = env_or("QRX_CSMANAGER", "");
    replay_print("*Replay* Set CSManager to %s instead of %s\n", v, value);
    return set_param(env, name, v, false);
  }
  if (std::strcmp(name, "WorkerPool") == 0) {
    const char* v = std::getenv("QRX_WORKERPOOL");
    // There is no fallback for this one: without the variable the error goes back to run and the
    // replay ends.
    if (!v || !*v) {
      replay_print("*Replay* Ignore WorkerPool %s, environment 'QRX_WORKERPOOL' needs to be set for replay\n", value);
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    replay_print("*Replay* Set WorkerPool to %s instead of %s\n", v, value);
    return set_param(env, name, v, false);
  }
  struct Row {
    const char* param;
    const char* var;
    const char* label;
  };
  // For these parameters an unset variable means an empty string, so the recorded value is not
  // used in either case. The label serves the message and may differ from the parameter, as with
  // CSRouter.
  static constexpr Row kRows[] = {
      {"CSGroup", "QRX_CSGROUP", "CSGroup"},
      {"CSRouter", "QRX_ROUTER", "Router"},
      {"CloudHost", "QRX_CLOUDHOST", "CloudHost"},
      {"CloudPool", "QRX_CLOUDPOOL", "CloudPool"},
  };
  for (const Row& row : kRows)
    if (std::strcmp(name, row.param) == 0) {
      const char* v = env_or(row.var, "");
      replay_print("*Replay* Set %s to %s instead of %s\n", row.label, v, value);
      return set_param(env, name, v, false);
    }
  *done = false;
  return 0;
}

// Secrets never come from the recording (it holds "dummy"); only the replaying
// user's own variables supply them, and their values are never printed.
int opaque(SolverEnv* env, const char* name, const char* value) {
  // An empty recorded id does not mark a cloud recording; it falls through to the last message and
  // is ignored.
  if (std::strcmp(name, "CloudAccessID") == 0 && *value) {
    if (const char* server = std::getenv("QRX_COMPUTESERVER")) {
      replay_print("*Replay* Set Compute Server to %s instead of running on the cloud (cloudaccessid not used)\n",
                   server);
      return set_param(env, "ComputeServer", server, false);
    }
    const char* id = std::getenv("QRX_CLOUDACCESSID");
    if (!id) {
      replay_print("*Replay* This is a cloud recording, environment variable 'QRX_CLOUDACCESSID' or "
                   "'QRX_COMPUTESERVER' needs to be set for replay\n");
      return QRX_ERROR_INVALID_ARGUMENT;
    }
    replay_print("*Replay* Set CloudAccessID from QRX_CLOUDACCESSID\n");
    // Server and router values set by earlier records would otherwise stay next to the cloud id.
    // They are cleared before the id is set, and only while the environment has not been started.
    if (env->State != kEnvStarted) {
      for (const char* clear : {"ComputeServer", "CSRouter"}) {
        replay_print("*Replay* Clear '%s' parameter\n", clear);
        if (int rc = set_param(env, clear, "", false); rc != 0) return rc;
      }
    }
    return set_param(env, name, id, true);
  }
  if (std::strcmp(name, "CloudSecretKey") == 0 && *value) {
    const char* key = std::getenv("QRX_CLOUDSECRETKEY");
    // A missing key is passed over and the replay goes on, whereas a missing access id above ends
    // it.
    if (!key) {
      replay_print("*Replay* Ignore CloudSecretKey\n");
      return 0;
    }
    replay_print("*Replay* Set CloudSecretKey from QRX_CLOUDSECRETKEY\n");
    return set_param(env, name, key, true);
  }
  replay_print("*Replay* Ignore setting opaque parameter %s\n", name);
  return 0;
}

int param_record(Replay& r, const ReplayArgs& a) {
  SolverEnv* env = nullptr;
  if (int rc = find_env(r, a, &env); rc != 0) return rc;
  const char* name = nullptr;
  const char* value = nullptr;
  if (int rc = string_of(a, 1, &name); rc != 0) return rc;
  if (int rc = string_of(a, 2, &value); rc != 0) return rc;
  if (!name) return bad_record();
  if (!value) value = "";
  // Skipped, so that a recording does not switch on recording in the process that replays it.
  if (std::strcmp(name, "Record") == 0) return 0;
  const int k = param_lookup(env, name);
  // A parameter this library does not know is passed over and does not fail the replay.
  if (k < 0) return 0;
  const ParamEntry& e = env->Params->entries[k];
  // This test has to come before redirect and the plain set_param calls, because both print the
  // recorded value.
  if (e.flags & kParamSecret) return opaque(env, name, value);
  bool done = false;
  // Stops on an error as well as on a setting that redirect has finished with; otherwise the
  // recorded target would be set after all.
  if (int rc = redirect(env, name, value, &done); rc != 0 || done) return rc;
  // Only a non-empty string is rewritten. An empty LogFile stays empty and does not turn into
  // "replay.log".
  if (e.type == kParamStr && *value && ((e.flags & kParamLocalFiles) || std::strcmp(name, "LogFile") == 0)) {
    char local[kRecordPathMax + 1];
    local_value(name, value, local);
    return set_param(env, name, local, false);
  }
  return set_param(env, name, value, false);
}

int reset_params(Replay& r, const ReplayArgs& a) {
  SolverEnv* env = nullptr;
  if (int rc = find_env(r, a, &env); rc != 0) return rc;
  replay_print("*Replay* Reset parameters\n");
  return QRXresetparams(env);
}

// ---------------------------------------------------------------- models

// Unpacks a names block of n names into a fresh array (NULL entries for empty names).
int unpack_names(const ReplayArgs& a, int k, int n, char*** out) {
  *out = nullptr;
  if (k >= a.n || a.type[k] != kRpcBytes) return bad_record();
  // A record without names leaves the result null, and new_model passes that null on to the load.
  if (a.count[k] == 0 || n == 0) return 0;
  auto** names = static_cast<char**>(malloc_calloc(nullptr, static_cast<std::size_t>(n), sizeof(char*)));
  if (!names) return QRX_ERROR_OUT_OF_MEMORY;
  if (rpc_unpack_strings(n, static_cast<char*>(a.data[k]), a.count[k], names) != 0) {
    malloc_free(nullptr, names);
    return bad_record();
  }
  *out = names;
  return 0;
}

// Frees the pointer array on each way out of new_model, also when the second names block or the
// load fails. It does not free the strings one by one.
struct NamesOwner {
  char** v = nullptr;
  ~NamesOwner() { malloc_free(nullptr, v); }
};

int new_model(Replay& r, const ReplayArgs& a) {
  // The exact count is required because the arguments are read by fixed position, up to index 22.
  if (a.n != kNewModelArgs) return bad_record();
  SolverEnv* env = nullptr;
  if (int rc = find_env(r, a, &env); rc != 0) return rc;
  std::uint64_t h = 0;
  int numvars = 0, numconstrs = 0, sense = 1, numqnz = 0;
  double objcon = 0;
  const char* name = nullptr;
  if (int rc = handle_of(a, 1, &h); rc != 0) return rc;
  if (int rc = string_of(a, 2, &name); rc != 0) return rc;
  // The sizes are read and tested for negative values first, since the expected array lengths and
  // the loops below depend on them.
  if (scalar(a, 3, kRpcInt, &numvars) || scalar(a, 4, kRpcInt, &numconstrs) || scalar(a, 5, kRpcInt, &sense) ||
      scalar(a, 6, kRpcDouble, &objcon) || scalar(a, 17, kRpcInt, &numqnz) || numvars < 0 || numconstrs < 0 ||
      numqnz < 0)
    return bad_record();
  const double *obj, *rhs, *vval, *lb, *ub, *qval;
  const char *csense, *vtype;
  const std::int64_t* vbeg;
  const int *vlen, *vind, *qrow, *qcol;
  // The record has no separate nonzero count; the length of the row index array, argument 12,
  // supplies it. The value array, argument 13, must then have the same length and may not be left
  // out.
  const std::int64_t nnz = a.n > 12 ? a.count[12] : 0;
  if (array_of(a, 7, kRpcDoubleArray, numvars, true, &obj) || array_of(a, 8, kRpcBytes, numconstrs, true, &csense) ||
      array_of(a, 9, kRpcDoubleArray, numconstrs, true, &rhs) ||
      array_of(a, 10, kRpcSizeArray, numvars, true, &vbeg) || array_of(a, 11, kRpcIntArray, numvars, true, &vlen) ||
      array_of(a, 12, kRpcIntArray, nnz, true, &vind) || array_of(a, 13, kRpcDoubleArray, nnz, false, &vval) ||
      array_of(a, 14, kRpcDoubleArray, numvars, true, &lb) || array_of(a, 15, kRpcDoubleArray, numvars, true, &ub) ||
      array_of(a, 16, kRpcBytes, numvars, true, &vtype) || array_of(a, 18, kRpcIntArray, numqnz, true, &qrow) ||
      array_of(a, 19, kRpcIntArray, numqnz, true, &qcol) || array_of(a, 20, kRpcDoubleArray, numqnz, true, &qval))
    return bad_record();
  // The columns must lie inside the nonzeros the record holds.
  if (nnz > 0) {
    if (!vbeg || !vlen) return bad_record();
    // The length is compared with what remains after the start, which avoids a sum that could
    // overflow. With 10 nonzeros a column starting at 8 may have 2 entries, while 3 are refused.
    for (int j = 0; j < numvars; ++j)
      if (vbeg[j] < 0 || vlen[j] < 0 || vbeg[j] > nnz || vlen[j] > nnz - vbeg[j]) return bad_record();
  } else {
    // Without nonzeros the recorded starts and lengths have nothing to point into, so the load
    // gets null for both and does not see their unchecked values.
    vbeg = nullptr;
    vlen = nullptr;
  }
  // Rows need both a sense and a right-hand side, although array_of accepted them as optional;
  // that leniency serves a model without rows.
  if (numconstrs > 0 && (!csense || !rhs)) return bad_record();
  // If one of the three arrays is absent, the quadratic terms are dropped as a whole and the model
  // is created without them.
  if (numqnz > 0 && (!qrow || !qcol || !qval)) numqnz = 0;
  for (int k = 0; k < numqnz; ++k)
    if (qrow[k] < 0 || qrow[k] >= numvars || qcol[k] < 0 || qcol[k] >= numvars) return bad_record();
  // The checks the creation calls make on their callers' data, before the core reads it.
  if (int rc = lpchg_check_finite_value(env, objcon); rc != 0) return rc;
  for (const double* v : {obj, lb, ub})
    if (int rc = lpchg_check_nan_array(env, numvars, v); rc != 0) return rc;
  if (int rc = lpchg_check_nan_array(env, numconstrs, rhs); rc != 0) return rc;
  if (int rc = lpchg_check_finite_array(env, numqnz, qval); rc != 0) return rc;
  if (nnz > 0) {
    if (int rc = lpchg_check_finite_array(env, nnz, vval); rc != 0) return rc;
    // One zeroed mark per row, shared by the checks of all columns so that it is allocated once.
    // The starts and lengths were bounded above, so the pointer into vind stays inside the array.
    EnvBuffer<int> marks;
    if (!marks.alloc_zeroed(env, static_cast<std::size_t>(numconstrs))) return QRX_ERROR_OUT_OF_MEMORY;
    for (int j = 0; j < numvars; ++j)
      if (int rc = model_check_column_rows(vlen[j], numconstrs, vind + vbeg[j], marks.data()); rc != 0) return rc;
  }
  NamesOwner vn, cn;
  if (int rc = unpack_names(a, 21, numvars, &vn.v); rc != 0) return rc;
  if (int rc = unpack_names(a, 22, numconstrs, &cn.v); rc != 0) return rc;
  replay_print("*Replay* Create new Quorix model (%d rows, %d cols)\n", numconstrs, numvars);
  // Started only now, after the record has passed its checks, so a malformed record does not start
  // the environment. The parameters recorded up to this point are already set.
  if (int rc = start_env(r, env); rc != 0) return rc;
  SolverModel* model = nullptr;
  const int rc = model_load_warn(env, &model, 1, 1, name, numvars, numconstrs, sense, objcon, obj, csense, rhs, vbeg,
                                 vlen, vind, vval, lb, ub, vtype, numqnz, qrow, qcol, qval, vn.v, cn.v, 1);
  if (rc != 0) return rc;
  // A model that is in no table would be missed by finish, so it is freed here if the entry fails.
  if (int arc = r.models.add(model, h); arc != 0) {
    QRXfreemodel(model);
    return arc;
  }
  return 0;
}

int derived_model(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  std::uint64_t h = 0;
  int kind = 0;
  if (handle_of(a, 1, &h) || scalar(a, 2, kRpcInt, &kind)) return bad_record();
  replay_print("*Replay* Create a derived Quorix model (type = %d)\n", kind);
  SolverModel* made = nullptr;
  int rc = 0;
  switch (kind) {
    case 0:
      made = QRXcopymodel(model);
      // The copy call returns a pointer and no code, unlike the other cases. The reason is taken
      // from the environment's last error, with out of memory as the answer when none is recorded.
      if (!made) rc = model->Env->LastError ? model->Env->LastError : QRX_ERROR_OUT_OF_MEMORY;
      break;
    case 1: rc = QRXfixmodel(model, &made); break;
    case 2: rc = QRXrelaxmodel(model, &made); break;
    case 3: rc = QRXpresolvemodel(model, &made); break;
    case 4: rc = QRXfeasibility(model, &made); break;
    case 5: rc = QRXlinearizemodel(model, &made); break;
    case 6: rc = QRXiismodel(model, &made); break;
    case 7: rc = QRXsinglescenariomodel(model, &made); break;
    case 8: rc = QRXdualmodel(model, &made); break;
    default: return 0;  // no model: later records naming it find nothing
  }
  if (rc != 0) {
    QRXfreemodel(made);
    return rc;
  }
  // A call may succeed without making a model. Nothing is entered then, as a null object would
  // look like a free slot.
  if (!made) return 0;
  if (int arc = r.models.add(made, h); arc != 0) {
    QRXfreemodel(made);
    return arc;
  }
  return 0;
}

int reset_model(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  int clearall = 0;
  if (scalar(a, 1, kRpcInt, &clearall)) return bad_record();
  replay_print("*Replay* Reset Quorix model (clearall = %d)\n", clearall);
  return QRXreset(model, clearall);
}

// Frees a model and forgets its environment's entry.
void release_model(Replay& r, SolverModel* model) {
  // The environment can be listed more than once, so the search repeats until no entry is left.
  // This has to happen before the model is freed: its environment goes with it, and finish would
  // otherwise follow a dangling pointer.
  for (int k = r.envs.find_object(model->Env); k >= 0; k = r.envs.find_object(model->Env)) r.envs.obj[k] = nullptr;
  r.models.obj[r.models.find_object(model)] = nullptr;
  QRXfreemodel(model);
}

int free_model(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  // The environment must have been listed by a model environment record before the model can be
  // freed; without one the record fails and the model stays for finish to release.
  if (r.envs.find_object(model->Env) < 0) {
    replay_print("*Replay* Unable to find Quorix environment\n");
    return QRX_ERROR_DATA_NOT_AVAILABLE;
  }
  replay_print("*Replay* Free Quorix model\n");
  release_model(r, model);
  return 0;
}

int optimize(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  replay_print("*Replay* Optimize\n");
  // A model of a compute server solves with the core counts the recording gave its
  // environment (routine 58).
  if (model->RemoteId > 0)
    if (int rc = client_set_core_counts(model, model->Env->NumLogical, model->Env->NumPhysical); rc != 0) return rc;
  return QRXoptimize(model);
}

int write_file(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  const char* name = nullptr;
  if (int rc = string_of(a, 1, &name); rc != 0 || !name) return bad_record();
  // Two passes strip both kinds of separator: "out/tmp\m.lp" first becomes "tmp\m.lp" and then
  // "m.lp".
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '/') base = p + 1;
  for (const char* p = base; *p; ++p)
    if (*p == '\\') base = p + 1;
  // Only a file of this directory: no parent, no directory itself.
  if (!*base || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return bad_record();
  if (base != name) replay_print("*Replay* Use current directory to write file '%s' (original value was %s)\n", base, name);
  replay_print("*Replay* Write to file '%s'\n", base);
  return QRXwrite(model, base);
}

int compute_iis(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  replay_print("*Replay* Compute IIS\n");
  return QRXcomputeIIS(model);
}

int tune(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  replay_print("*Replay* Tune\n");
  return QRXtunemodel(model);
}

int feasrelax(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  int type = 0, minrelax = 0;
  if (scalar(a, 1, kRpcInt, &type) || scalar(a, 2, kRpcInt, &minrelax)) return bad_record();
  int cols = 0, rows = 0;
  // The penalty arrays carry no sizes of their own to rely on, so their lengths are checked
  // against the model as it is now: one entry per column for the bounds and one per row for the
  // right-hand side. An absent array is passed as null.
  if (QRXgetintattr(model, "NumVars", &cols) != 0 || QRXgetintattr(model, "NumConstrs", &rows) != 0)
    return bad_record();
  const double *lbpen, *ubpen, *rhspen;
  if (array_of(a, 3, kRpcDoubleArray, cols, true, &lbpen) || array_of(a, 4, kRpcDoubleArray, cols, true, &ubpen) ||
      array_of(a, 5, kRpcDoubleArray, rows, true, &rhspen))
    return bad_record();
  replay_print("*Replay* FeasRelax\n");
  // The call needs a place for this value, but the replay does not use it.
  double feasobj = 0;
  return QRXfeasrelax(model, type, minrelax, const_cast<double*>(lbpen), const_cast<double*>(ubpen),
                      const_cast<double*>(rhspen), &feasobj);
}

int compare_sizes(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  // rec, now and kLines share one order, rows first and general constraints last. A new size has
  // to be added at the same position in all three and in the recorded arguments.
  int rec[6];
  for (int k = 0; k < 6; ++k)
    if (scalar(a, k + 1, kRpcInt, &rec[k])) return bad_record();
  const ModelData* d = model->Data;
  const int now[6] = {d->NumConstrs, d->NumVars, d->NumSOS, d->NumQConstrs, d->NumBilinear, d->NumGenConstrs};
  static constexpr const char* kLines[6] = {
      "\n*Replay* Row count mismatch (%d vs %d)\n",     "\n*Replay* Col count mismatch (%d vs %d)\n",
      "\n*Replay* SOS count mismatch (%d vs %d)\n",     "\n*Replay* QConstr count mismatch (%d vs %d)\n",
      "\n*Replay* bilinear count mismatch (%d vs %d)\n", "\n*Replay* GenConstr count mismatch (%d vs %d)\n"};
  for (int k = 0; k < 6; ++k)
    if (now[k] != rec[k]) replay_print(kLines[k], now[k], rec[k]);
  return 0;
}

int compare_results(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  int status = 0;
  double objval = 0, runvtime = 0;
  if (scalar(a, 1, kRpcInt, &status) || scalar(a, 2, kRpcDouble, &objval) || scalar(a, 3, kRpcDouble, &runvtime))
    return bad_record();
  int s = 1;
  double o = 1e100, v = 0;
  // An attribute that cannot be read takes a fixed default, so a result that was not available can
  // still be compared with the recording. A failed read is no error of the replay.
  if (QRXgetintattr(model, "Status", &s) != 0) s = 1;
  if (QRXgetdblattr(model, "ObjVal", &o) != 0) o = 1e100;
  if (QRXgetdblattr(model, "RunVTime", &v) != 0) v = 0;
  if (s != status) replay_print("\n*Replay* Status mismatch (%d vs %d)\n", s, status);
  // The comparison is exact, so a difference in the last bit is reported. At 16 digits the two
  // printed numbers can then look the same.
  if (o != objval) replay_print("\n*Replay* Objective value mismatch (%.16g vs %.16g)\n", o, objval);
  if (v != runvtime) replay_print("\n*Replay* Internal solver state mismatch\n");
  return 0;
}

int update_block(Replay& r, const ReplayArgs& a) {
  SolverModel* model = nullptr;
  if (int rc = find_model(r, a, &model); rc != 0) return rc;
  // The stream is handed over, not just the arguments, so the block is read from where the
  // arguments ended. It must be read completely, or run would take the rest of it for the next
  // routine id.
  return replay_update_block(&r.src, model);
}

// A nonzero result ends the replay in run. The arguments were read before this call, so skipping
// an unknown routine leaves the stream at the next record.
int dispatch(Replay& r, int routine, const ReplayArgs& a, bool* end) {
  switch (routine) {
    case kRoutineEnvStart: return env_start(r, a);
    case kRoutineCores: return core_counts(r, a);
    case kRoutineModelEnv: return model_env(r, a);
    case kRoutineEnvFree: return env_free(r, a);
    case kRoutineNewModel: return new_model(r, a);
    case kRoutineReset: return reset_model(r, a);
    case kRoutineDerived: return derived_model(r, a);
    case kRoutineFeasRelax: return feasrelax(r, a);
    case kRoutineFreeModel: return free_model(r, a);
    case kRoutineOptimize: return optimize(r, a);
    case kRoutineWrite: return write_file(r, a);
    case kRoutineIis: return compute_iis(r, a);
    case kRoutineTune: return tune(r, a);
    case kRoutineSizes: return compare_sizes(r, a);
    case kRoutineResults: return compare_results(r, a);
    case kRoutineParam: return param_record(r, a);
    case kRoutineResetParams: return reset_params(r, a);
    case kRoutineUpdate: return update_block(r, a);
    case kRoutineEnd: *end = true; return 0;
    default: return 0;  // a routine without an action is skipped
  }
}

// ---------------------------------------------------------------- header and finish

int read_text(ReplaySource* src, char* buf) {
  std::uint32_t len = 0;
  if (int rc = replay_read_u32(src, &len); rc != 0) return rc;
  // Checked before the read, because the buffers in header hold kReplayHeaderText + 1 bytes.
  if (len > static_cast<std::uint32_t>(kReplayHeaderText)) return bad_record();
  if (int rc = replay_read_exact(src, len, buf); rc != 0) return rc;
  // The stored length counts the terminator: for "abc" it is 4 and index 3 is set to zero. Text
  // stored without one loses its last character but always ends inside the buffer.
  buf[len < 1 ? 0 : len - 1] = '\0';
  if (len == 0) buf[0] = '\0';
  return 0;
}

// Reads and prints the header; *mismatch when the recording is of another version.
int header(Replay& r, const char* filename, bool* mismatch) {
  char when[kReplayHeaderText + 1], platform[kReplayHeaderText + 1];
  std::uint32_t v[5];
  if (int rc = read_text(&r.src, when); rc != 0) return rc;
  if (int rc = read_text(&r.src, platform); rc != 0) return rc;
  // The five numbers follow the two texts in a fixed order: major, minor, technical, interface and
  // interface version. They are all read before any use, which leaves the stream at the first
  // record.
  for (std::uint32_t& x : v)
    if (int rc = replay_read_u32(&r.src, &x); rc != 0) return rc;
  const int major = static_cast<int>(v[0]), minor = static_cast<int>(v[1]), technical = static_cast<int>(v[2]);
  const int api = static_cast<int>(v[3]), code = static_cast<int>(v[4]);
  replay_print("\n\n");
  replay_print("*Replay* Replay of file '%s'\n", filename);
  replay_print("*Replay* Recording captured %s\n", when);
  replay_print("*Replay* Recording captured with Quorix version %d.%d.%d (%s)\n", major, minor, technical, platform);
  if (api != kApiC) {
    char apiname[16];
    param_apitype_name(api, apiname);
    // The interface version is packed into one number with 32 steps for each lower part: 3140 is 3
    // * 1024 + 2 * 32 + 4 and prints as 3.2.4.
    replay_print("*Replay* Recording captured with Quorix %s version %d.%d.%d\n", apiname, code / 1024,
                 (code % 1024) / 32, code % 32);
  }
  replay_print("\n\n");
  *mismatch = major != QRX_VERSION_MAJOR || minor != QRX_VERSION_MINOR;
  // Only major and minor count; a different technical number is accepted. A mismatch is no error:
  // header returns 0, and run goes straight to finish without replaying a record.
  if (*mismatch)
    replay_print("\n*Replay* Version mismatch (current version is %d.%d)\n", QRX_VERSION_MAJOR, QRX_VERSION_MINOR);
  return 0;
}

int finish(Replay& r, int result) {
  if (result != 0) replay_print("*Replay* Error during replay\n");
  replay_print("\n\n");
  int models = 0, envs = 0;
  // Models come first, because release_model also removes their environments from the other table.
  // What the second loop finds is then not an environment of a model that was just freed.
  for (int k = 0; k < r.models.cap; ++k)
    if (auto* m = static_cast<SolverModel*>(r.models.obj[k])) {
      release_model(r, m);
      ++models;
    }
  // Every environment still open is released; the count says the recording leaked it.
  for (int k = 0; k < r.envs.cap; ++k)
    if (auto* e = static_cast<SolverEnv*>(r.envs.obj[k])) {
      r.envs.obj[k] = nullptr;
      ++envs;
      // An environment with another master is counted and forgotten but not freed, the same rule
      // env_free applies.
      if (e->Master == e) QRXfreeenv(e);
    }
  // Open environments are reported only when no model was left open.
  if (models > 0) {
    replay_print("\n");
    replay_print("*Replay* Models leaked: %d\n", models);
  } else if (envs > 0) {
    replay_print("\n");
    replay_print("*Replay* Environments leaked: %d\n", envs);
  }
  if (result == 0) {
    replay_print("*Replay* Replay complete\n");
    replay_print("\n");
    replay_print("*Replay* Quorix API routine runtime: %.2fs\n", r.api_time);
    replay_print("*Replay* Quorix solve routine runtime: %.2fs\n", r.solve_time);
    replay_print("\n\n");
  } else {
    replay_print("*Replay* Replay terminated unexpectedly\n");
  }
  // Passed through unchanged, so that callers can return the outcome of finish directly.
  return result;
}

int run(Replay& r, const char* filename) {
  char msg[512] = "";
  // The open may leave a text of its own in msg; if it stays empty, the general message below is
  // printed.
  r.src.file = fopen_open_file(filename, "r", &r.src.kind, msg);
  if (!r.src.file) {
    if (msg[0])
      replay_print("Error: %s\n", msg);
    else
      replay_print("Error: Unable to open file %s\n", filename);
    return QRX_ERROR_FILE_READ;
  }
  struct stat st;
  // The size on disk tells how many bytes are left only for a regular file read directly. For a
  // pipe or another kind of source no limit is set here.
  if (r.src.kind == 'f' && fstat(fileno(r.src.file), &st) == 0 && S_ISREG(st.st_mode)) {
    r.src.sized = true;
    r.src.left = st.st_size;
  }
  // The tables must exist before the header is read, since errors from there on go through finish,
  // which walks them. Until then there is nothing to release and a plain return is enough.
  if (int rc = r.envs.init(10); rc != 0) return rc;
  if (int rc = r.models.init(10); rc != 0) return rc;
  if (int rc = r.cores.init(10); rc != 0) return rc;
  bool mismatch = false;
  int rc = header(r, filename, &mismatch);
  if (rc != 0 || mismatch) return finish(r, rc);
  while (true) {
    // The end of the file at a record boundary is a normal finish, even without an end record. A
    // file that stops inside a record makes one of the reads below fail.
    if (replay_at_end(&r.src)) {
      replay_print("*Replay* Reached end of replay file\n");
      return finish(r, 0);
    }
    int routine = 0;
    // Declared inside the loop, so that each record starts with fresh arguments.
    ReplayArgs args;
    if ((rc = replay_read_routine(&r.src, &routine)) != 0) return finish(r, rc);
    if ((rc = replay_read_args(&r.src, &args)) != 0) return finish(r, rc);
    // The clock starts after the arguments are read, so the times cover the replayed calls and not
    // the reading of ordinary records. The time of a failing record is not added.
    const double start = malloc_wallclock();
    bool end = false;
    if ((rc = dispatch(r, routine, args, &end)) != 0) return finish(r, rc);
    const double spent = malloc_wallclock() - start;
    // Only optimize and IIS records count as solving; tuning and the rest go to the API time.
    if (routine == kRoutineOptimize || routine == kRoutineIis)
      r.solve_time += spent;
    else
      r.api_time += spent;
    if (end) return finish(r, 0);
  }
}

}  // namespace

void replay_print(const char* fmt, ...) noexcept {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  // Flushed after each message, so that the text is visible before a long solve begins and stays
  // in order with output written by other means.
  std::fflush(stdout);
}

extern "C" QRX_EXPORT int QRXreplay(const char* filename) {
  if (!filename) return QRX_ERROR_NULL_ARGUMENT;
  hookinit_install();
  // An allocation failure thrown further down becomes an error code here, as a C caller cannot
  // handle an exception.
  try {
    Replay r;
    const int rc = run(r, filename);
    // run returns from several places, so the file is closed here once for all of them. It is null
    // when the open failed.
    if (r.src.file) fopen_close_file(r.src.file, r.src.kind);
    return rc;
  } catch (const std::bad_alloc&) {
    return QRX_ERROR_OUT_OF_MEMORY;
  }
}
