#pragma once
// The IIS a model keeps: one entry per element over the element index space (bounds
// of the n variables, then the m linear, SOS, quadratic and general constraints), the
// minimal flag, and copies of the force arrays it was computed under. Owned by the
// model; freed by any change, reset or free of the model (model_free_iis_result), so a
// kept result always belongs to the current data.
#include <cstdint>

struct SolverEnv;
struct SolverModel;

// Value of SolverModel::Optimizing while an IIS is computed: calls that change or free
// the model are refused as during a solve, reads stay allowed from any thread.
inline constexpr int kModelBusyIis = 2;

// Bits of a variable's entry.
inline constexpr int kIisLower = 1;
inline constexpr int kIisUpper = 2;

struct IisResult {
  int* Members;              // Size entries; variables: kIisLower | kIisUpper, others nonzero
  std::int64_t Size;         // n + m for the LP IIS, the whole index space otherwise
  int Minimal;               // 1 when every member is proven necessary
  // Force arrays at the time of the computation (NULL: none, all -1).
  int* ForceLB;
  int* ForceUB;
  int* ForceConstr;
  int* ForceSOS;
  int* ForceQConstr;
  int* ForceGenConstr;
};

// (model_free_iis_result, in model/lifecycle.h, frees it.)
// The model's result, NULL when there is none.
IisResult* iisresult_of(const SolverModel* model);
// Replaces the model's result by a fresh one with size zeroed members and no force
// copies. 0 or 10001 (the old result is freed either way).
[[nodiscard]] int iisresult_create(SolverModel* model, std::int64_t size);
// The whole element index space of the model's current data.
std::int64_t iisresult_space(const SolverModel* model);

// Attribute readers: 10005 unless the model's status is INFEASIBLE and a result with
// members exists (IISSOS also needs a MIP). kind is kKindVar with bit kIisLower or
// kIisUpper, or the kind of a constraint (bit unused).
int iisresult_minimal(SolverModel* model, int* out);
template <int Kind, int Bit>
int iisresult_members(SolverModel* model, int start, int len, const int* list, int* out);
