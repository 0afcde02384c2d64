#pragma once
// The environment record: parameter values, log, last error, callbacks, system
// hooks, memory accounting, processor counts and the master/copy bookkeeping.
// Allocated zeroed, never moved, and copied whole for derived environments, so
// it stays a plain trivially copyable record.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "runtime/parinit.h"

struct SolverModel;    // the public model handle (QRXmodel)
struct StrHash;
struct CallbackState;  // user-callback data (runtime/querycb.h)
struct RemoteSession;  // compute-server session (runtime/envremote.h)
struct WorkerLink;     // a server worker's connection to its client (runtime/envremote.h)

inline constexpr std::uint32_t kEnvCheckWord = 0x129e2d82u;
// Interface version 9.5.1 coded as major*1024 + minor*32 + technical.
inline constexpr std::int32_t kEnvVersionCode = 9 * 1024 + 5 * 32 + 1;
inline constexpr int kErrorMsgSize = 513;  // 511 characters, newline room, NUL
inline constexpr int kLogLineSize = 1024;  // pending log text, plus a NUL byte
inline constexpr int kLogPieceMax = 511;   // longest piece emitted at once
inline constexpr int kMaxCpus = 1024;

enum EnvState : std::int32_t { kEnvCreated = 0, kEnvStarting = 1, kEnvStarted = 2 };

// Service kinds: which remote service an environment uses.
enum ServiceKind : std::int32_t {
  kServiceLocal = 0,
  kServiceComputeServer = 3,
  kServiceCloud = 4,
  kServiceManager = 5,
  kServiceDistributed = 12,
  kServiceFromParams = 13,  // chosen at start from the remote parameters that are set
};

// API types of the interface that created an environment.
enum ApiType : std::int32_t {
  kApiC = -1,
  kApiPython = 0,
  kApiCpp = 1,
  kApiJava = 2,
  kApiDotNet = 3,
  kApiMatlab = 4,
  kApiR = 5,
  kApiCommandLine = 6,
  kApiTuneTool = 7,
};

// Log destinations.
enum LogDest : std::uint8_t {
  kLogStdout = 1,
  kLogFile = 2,
  kLogUserCallback = 4,
  kLogCallback = 8,
  kLogClient = 16,
};

// System hooks given to QRXemptyenvadv and QRXloadenvsyscb.
using MallocHook = void* (*)(std::size_t size, void* usrdata);
using CallocHook = void* (*)(std::size_t count, std::size_t size, void* usrdata);
using ReallocHook = void* (*)(void* block, std::size_t size, void* usrdata);
using FreeHook = void (*)(void* block, void* usrdata);
using ThreadCreateHook = int (*)(void** handle, void* (*start)(void*), void* arg, void* usrdata);
using ThreadJoinHook = void (*)(void* handle, void* usrdata);

// User callback (model, callback data, where, user data) and log callback (line, user data).
using UserCallbackFn = int (*)(SolverModel* model, void* cbdata, int where, void* usrdata);
using LogCallbackFn = int (*)(char* msg, void* logdata);

// ---- Parameter table rows ----

// One value slot per table row before "End" (the marker "EndPublic" included).
// Code names a parameter by its compile-time row, param_row("TimeLimit"), from parinit.h.
inline constexpr int kParamRows = kParamCount;

// One value per table row; the type of the row says which member is live.
// A string value is a tracked NUL-terminated copy; NULL stands for the empty text.
union ParamSlot {
  std::int32_t i;
  double d;
  char* s;
};

// One parameter of a master's run-time table (shared by its derived environments).
struct ParamEntry {
  const char* name;     // the row's text, not copied
  double min;
  double max;
  double def;
  const char* strdef;   // "" for every string parameter but NodefileDir (".")
  std::uint32_t flags;  // row flags plus the run-time bits
  std::int32_t type;    // kParamInt, kParamDbl, kParamStr, or kParamMarker
  std::int32_t slot;    // index into SolverEnv::Param; -1 unbound (the marker row)
};

struct ParamTable {
  ParamEntry* entries;  // one per row before "End"
  std::int32_t count;
  std::int32_t public_count;  // index of "EndPublic"
};

struct SolverEnv {
  std::uint32_t CheckWord;   // kEnvCheckWord while valid; 0 after destruction
  std::int32_t State;        // EnvState
  std::int32_t ServiceKind;  // ServiceKind
  std::int32_t RemoteRole;   // >0 client of a remote service, <0 worker inside a server
  std::int32_t RunningThreads;   // kept on the master
  void* Recording;               // the recorder's state, present while calls are being recorded
  RemoteSession* Remote;
  WorkerLink* Worker;            // link to the client, for a worker inside a server

  SolverEnv** TuneEnvs;  // derived environments of the tuning tool
  std::int32_t NumTuneEnvs;

  void* Upload;                  // the manager upload (UploadStream) the file writers write into, NULL when none
  void* Async;                   // the asynchronous optimize of the master, NULL when none
  pthread_mutex_t* EnvMutex;  // guards Async

  // Memory accounting, read on the master. The accounting mutex exists only while
  // accounting is on and serves as the switch; the counts change by atomic adds.
  pthread_mutex_t* AccountingMutex;
  std::int64_t BytesInUse;
  std::int64_t PeakBytes;

  std::int32_t NumLogical;
  std::int32_t NumPhysical;
  std::int32_t CoreTable[kMaxCpus];  // first logical processor of the same core, -1 unknown

  std::int32_t TerminateOwn;
  std::int32_t Proceed;
  std::int32_t ConcurrentStop;
  std::int32_t* TerminateFlags[3];  // all point at TerminateOwn at creation

  std::int32_t ApiType;      // ApiType
  std::int32_t VersionCode;  // of the interface that created the environment
  std::int32_t EnvFileRead;  // start read quorix.env

  SolverEnv* Master;         // itself for an environment made by a creation call
  std::int32_t RefCount;     // used on the master
  pthread_mutex_t* MasterMutex;  // on a master only; guards RefCount
  std::int32_t WarnedModels;     // the "will not affect existing models" warning was given

  char* ErrorMsg;            // kErrorMsgSize bytes, shared with derived environments
  std::int32_t LastError;
  std::int32_t HoldMessage;

  ParamTable* Params;        // shared with derived environments
  StrHash* AttrIndex;        // attribute name index (model store)
  StrHash* BatchAttrIndex;   // batch attribute name index (remote services)

  ParamSlot Param[kParamRows];  // the value of every parameter, by table row
  double SavedCutoff;

  double OuterLimit;         // 1e100 at creation
  double* OuterLimitLink;    // the limit cell in force, shared by cooperating solves
  // Sub-MIP level: 0 in a user's environment, 1 in a sub-MIP of a top-level search, 2
  // in a sub-MIP of a sub-MIP (or one made nested); heuristics run less above 0.
  std::int32_t SubMipLevel;
  // Root-relaxation mark: 0 outside a MIP root relaxation, else the MIP's objective sense
  // (-1 for maximisation). The LP presolve labels its lines "Root relaxation presolve".
  std::int32_t RootRelaxMark;
  // Concurrent runs: 1 on instance 0's environment, 2 on the other instances', 0
  // outside one (the instance mark for log printers, the lead mark for the MIP
  // termination test).
  std::int32_t ConcurrentMark;
  std::int32_t ConcurrentLead;
  // Set by a MIP search on a relaxation solved with automatic Method (1 or 2).
  std::int32_t RelaxHint;
  // Suppresses the closing "Solved in"/"Stopped in" and status lines of an LP solve.
  std::int32_t NoLpSummary;
  // The view record of a component search (mip/decomp.h) on the environment of one
  // component's model while that model exists: its node log and open-node count speak
  // in the whole model's terms. Never handed on to copies.
  void* ComponentView;

  std::FILE* LogStream;

  UserCallbackFn UserCallback;
  CallbackState* CbState;
  LogCallbackFn LogCallback;
  void* LogCallbackData;
  // Polling slot: a parent's callback that sub-solves forward their calls to.
  UserCallbackFn PollFunc;
  SolverModel* PollModel;
  void* PollData;

  std::int32_t InCLocale;    // an interface call has switched this thread to "C"

  char LogLine[kLogLineSize + 1];
  std::uint8_t LogLineDest;  // destination set the pending text was written for

  MallocHook MallocFn;
  CallocHook CallocFn;
  ReallocHook ReallocFn;
  FreeHook FreeFn;
  ThreadCreateHook ThreadCreateFn;
  ThreadJoinHook ThreadJoinFn;
  void* HookData;
};
static_assert(std::is_trivially_copyable_v<SolverEnv>, "SolverEnv is copied whole");
