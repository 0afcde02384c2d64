#pragma once
// The update block: a model's pending changes (and its warm start) as routine 7, the
// change sub-records 100-149 in their fixed order, and routine 8. Written once, over an
// emitter that either sends each element to a compute-server session or writes it
// into a recording, so both carry identical sub-records.
struct SolverEnv;
struct SolverModel;
struct RemoteSession;
struct RpcArgList;

// Routine ids of the frame.
inline constexpr int kRoutineUpdateBegin = 7;
inline constexpr int kRoutineUpdateEnd = 8;

// Where the block goes: a session (the client) or, with none, the recording of env.
// The frame routines carry frame_type/frame_data as their one argument (the model's
// remote id as an int for a session, the model handle in a recording).
struct UpdateSink {
  SolverEnv* env;
  RemoteSession* session;
  int frame_type;
  const void* frame_data;
};

// Element counts of the block: the model's variables and linear constraints, or the
// pending record's when its UpdateMode is 1 (they include queued additions).
void updblock_counts(const SolverModel* model, int* cols, int* rows);
// 1 when the model has anything to send: an open pending-change record, or a warm
// start holding a basis or start vectors.
int updblock_needed(const SolverModel* model);
// Writes the block (nothing when updblock_needed is 0). 0, 10001, or the sink's error.
[[nodiscard]] int updblock_write(SolverModel* model, const UpdateSink& sink);
// One element of a block to the sink. 0 or the sink's error.
[[nodiscard]] int updblock_emit(const UpdateSink& sink, int routine, const RpcArgList& args);
