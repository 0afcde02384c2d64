#pragma once
// Dual models: from a model's stored data, the data of its dual problem, for solving
// the dual in place of the model (the dualised LP road, the barrier) and for the
// derived dual model of the interface.
//
// The input is read only and must be unscaled. Every constructor returns a new model
// data record owned by the caller (its arrays from env's tracked allocator, freed with
// model_free_data), or null when memory ran out. inf: bounds at or beyond +-inf are
// infinite (the caller's QUOR_PAR_INFBOUND).
//
// Dual variables, in column order: for the LP the row duals (one per primal row) then
// one column per primal column with a finite upper bound; the QP puts n copies of the
// primal variables first, the cone dual one column per cone member. Dual row j belongs
// to primal column j: '=' when the column has no finite lower bound, '<' otherwise.
struct SolverEnv;
struct SolverModel;
struct ModelData;

// Dual of a linear program: min b~'y + u~'w s.t. -A'y - w (= or <=) c, sense -s,
// objective constant -(c0 + shift). A fixed column's bound column is free with cost 0.
ModelData* sopt_dual_lp(SolverEnv* env, const ModelData* primal, double inf);

// Dual of a convex quadratic program (triplets of QRow, QCol, QVal as the matrix S):
// free copies x of the primal variables with entries -S and the primal's quadratic
// objective, then the LP's columns (bound columns without the fixed-column rule).
ModelData* sopt_dual_qp(SolverEnv* env, const ModelData* primal, double inf);

// Dual of a conic program: one column per cone member (entry +1 in its variable's
// dual row, cost the member's lower-bound shift; lower bound 0 for the head, free
// otherwise) forming the dual cones, then
// the LP's columns as in sopt_dual_qp. No quadratic objective is carried over.
ModelData* sopt_dual_qcp(SolverEnv* env, const ModelData* primal, double inf);

// Which constructor soptdual_model uses.
enum class DualKind { Lp, Qp, Qcp };

// The dual of primal's data hung into a new model record with a private copy of env
// (with callbacks 1 the user callbacks of env inherited; 0 for a dual worked on by
// another thread), its data allocated from that copy; *out owns everything afterwards
// and is null on failure. 0, 10001, or the code of the copy.
int soptdual_model(SolverEnv* env, const ModelData* primal, double inf, DualKind kind, int callbacks,
                   SolverModel** out);

// The dual of an LP model, from its last updated data in the user's units (scale
// factors undone for the build and put back), as a new model with a private copy of
// its environment: what QRXdualmodel hands out and the ".dua" and ".dlp" writers write.
// Its optimum equals the model's. 0 with *out set; 10024 (no message) for a quadratic,
// piecewise-linear or MIP model; 10001 or the code of the scaling.
[[nodiscard]] int soptdual_user_model(SolverModel* model, SolverModel** out);
