#pragma once
// The tuner's fixed data: the table of tunable parameters (public rows, the marker
// "EndPublic", the hidden rows, the marker "End"), the candidate value lists, and the
// dependency rows. The table's row order is the order of every value vector the tuner
// builds, stores on models and applies again. The rows check themselves against the
// parameter table at compile time.
#include <array>
#include <cstdint>
#include <string_view>

#include "runtime/parinit.h"

// Model types in the tuner's order; a row applies to its first type and every later one.
enum TuneModelType : std::int32_t {
  kTuneTypeUnset = -2,
  kTuneLP = 0,
  kTuneQP = 1,
  kTuneQCP = 2,
  kTuneMILP = 3,
  kTuneMIQP = 4,
  kTuneMIQCP = 5,
};

enum TuneKind : std::int32_t { kTuneInt = 0, kTuneDbl = 1 };

struct TuneParamInfo {
  const char* name;
  std::int32_t first_type;  // TuneModelType; -1 on the marker rows
  std::int32_t kind;        // TuneKind
  double min;               // the range the tuner draws from
  double max;
  double def;               // the value that counts as unchanged
  double weight;            // relative chance of being changed; 0 never
};

inline constexpr int kTunePublicRows = 36;
inline constexpr int kTuneHiddenRows = 111;
inline constexpr int kTuneAllRows = kTunePublicRows + kTuneHiddenRows;  // without the markers
inline constexpr int kTuneTableRows = kTuneAllRows + 2;

// The whole table, markers included (149 rows).
extern const std::array<TuneParamInfo, kTuneTableRows> tune_prminfo;

// The tunable rows in table order: the public ones, or all but the two markers.
// tune_table_row(k, all) is the table row of tunable k.
constexpr int tune_table_row(int k) { return k < kTunePublicRows ? k : k + 1; }
constexpr int tune_tunable_count(int all) { return all ? kTuneAllRows : kTunePublicRows; }

// One dependency: when `first` takes `first_value`, `second` means nothing and takes
// `second_value`.
struct TuneInvalidRow {
  const char* first;
  double first_value;
  const char* second;
  double second_value;
};
inline constexpr int kTuneInvalidRows = 21;
extern const std::array<TuneInvalidRow, kTuneInvalidRows> tune_invalid_params;

// A candidate value list with its probabilities (empty probabilities: equal).
struct TuneValueList {
  const char* param;
  const double* values;
  const double* probs;
  int count;
};
// The lists installed at set-up, in installation order.
inline constexpr int kTuneSetupLists = 13;
extern const std::array<TuneValueList, kTuneSetupLists> tune_setup_lists;
// Lists the baseline of a MIP run installs.
extern const double tune_mipmethod[3];
extern const double tune_cutpasses[5];
extern const double tune_branch[4];
extern const double tune_mipfocus[4];

// The label of a model type in the printed table ("LP*", ..., "MIQCP", "LP" for -1).
const char* tune_type_label(int type);
