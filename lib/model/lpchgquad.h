#pragma once
// Quadratic objective terms, quadratic and bilinear constraints, SOS and cones:
// queuing them in a model's change batch, and the update steps that apply them.
#include <cstdint>

struct SolverEnv;
struct SolverModel;
struct PendingChanges;
struct PendingQConstrBuffer;
struct PendingBilinearBuffer;
struct PendingSOSBuffer;
struct PendingConeBuffer;

// ---- buffers: each maker returns NULL when memory runs out ----
PendingQConstrBuffer* lpchg_new_qconstr_buffer(SolverEnv* env, int constraints, int linnz,
                                               int quadnz);
PendingBilinearBuffer* lpchg_new_aux_buffer(SolverEnv* env, int constraints, int linnz);
PendingSOSBuffer* lpchg_new_sos_buffer(SolverEnv* env, int sos, int members);
// Destructors of the bilinear and cone buffers; an empty slot is accepted.
void lpchg_free_bilinear_buffer(SolverEnv* env, PendingBilinearBuffer** slot);
void lpchg_free_cone_buffer(SolverEnv* env, PendingConeBuffer** slot);

// ---- appending ----
// One quadratic constraint: linear and quadratic parts cleaned (sorted, merged, tiny
// sums dropped with a one-time warning), sense normalised. 0, 10001 or 10003.
int lpchg_append_qconstr(SolverEnv* env, SolverModel* model, PendingQConstrBuffer* b, int numlnz,
                         const int* lind, const double* lval, int numqnz, const int* qrow,
                         const int* qcol, const double* qval, double rhs, char sense);
// Opens the batch and queues lval.x + coef x[var1] x[var2] (sense) rhs. Indices and
// numbers are the caller's responsibility. With flip, a '>' row is turned into '<'.
int lpchg_add_qconstr_core(SolverEnv* env, SolverModel* model, int numlnz, const int* lind,
                           const double* lval, int var1, int var2, char sense, double coef,
                           double rhs, const char* name, int flip);
// numsos SOS with starts beg over nummembers members; weight NULL weights each member
// by its position in its SOS. 0 or 10001.
int lpchg_append_sos(SolverEnv* env, PendingSOSBuffer* b, int numsos, int nummembers,
                     const int* types, const int* beg, const int* ind, const double* weight);

// ---- update steps: each empties the part of the batch it consumes ----
// Queued quadratic objective terms merged into the stored objective. 0 or 10001.
int lpchg_merge_qterms(SolverModel* model);
// SOS force values, deletions and additions; weights sorted afterwards. 0 or 10001.
int lpchg_apply_sos_changes(SolverModel* model);
// Marks of existing quadratic constraints (sense, rhs, force, deletion), then the
// queued ones. 0 or 10001.
int lpchg_apply_qconstr_changes(SolverModel* model);
int lpchg_apply_bilinear_changes(SolverModel* model);
int lpchg_apply_cone_changes(SolverModel* model);
// Cone members renumbered through an old-to-new variable map (-1: deleted).
void lpchg_remap_cones(SolverModel* model, const int* map);
// Frees the SOS part of the model data.
void lpchg_clear_sos(SolverModel* model);
