// The tuner's tables and the printer of the public rows. The hidden rows take type,
// range and default from the parameter table, narrowed where a wide range would waste
// draws; every row is checked against the parameter table when this file compiles.
#include "analysis/tunetable.h"

#include <cstdio>

#include "quorix_c.h"

namespace {

// Builds the tuner's parameter table during constant evaluation and exports it together with the
// candidate value lists and the dependency rows. Public rows are written out in full, while hidden
// rows start as bare names that hidden_row completes from parinit and the side lists. build_table
// joins both parts around two markers, and static_asserts compare the result with parinit, so a
// mismatch stops the build instead of surfacing at run time. QRXprinttuneparams later walks the
// finished table up to the first marker.
constexpr double kInf = kParamInfinity;
constexpr double kMaxInt = kParamMaxInt;

// clang-format off
constexpr TuneParamInfo kPublic[kTunePublicRows] = {
  {"Presolve", kTuneLP, kTuneInt, -1, 2, -1, 100},
  {"PrePasses", kTuneLP, kTuneInt, -1, 8, -1, 50},
  {"Aggregate", kTuneLP, kTuneInt, 0, 2, 1, 20},
  {"AggFill", kTuneLP, kTuneInt, -1, 1000, -1, 20},
  {"PreDepRow", kTuneLP, kTuneInt, -1, 1, -1, 10},
  {"PreDual", kTuneLP, kTuneInt, -1, 1, -1, 10},
  {"PreSparsify", kTuneMILP, kTuneInt, -1, 1, -1, 10},
  {"PreMIQCPForm", kTuneMIQCP, kTuneInt, -1, 1, -1, 20},
  {"Method", kTuneLP, kTuneInt, -1, 2, -1, 60},
  {"NormAdjust", kTuneLP, kTuneInt, -1, 3, -1, 30},
  {"SimplexPricing", kTuneLP, kTuneInt, -1, 3, -1, 20},
  {"DegenMoves", kTuneMILP, kTuneInt, -1, 10, -1, 30},
  {"Cuts", kTuneMILP, kTuneInt, -1, 3, -1, 80},
  {"CutPasses", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 50},
  {"GomoryPasses", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 50},
  {"ZeroHalfCuts", kTuneMILP, kTuneInt, -1, 2, -1, 10},
  {"CoverCuts", kTuneMILP, kTuneInt, -1, 2, -1, 10},
  {"FlowCoverCuts", kTuneMILP, kTuneInt, -1, 2, -1, 10},
  {"MIRCuts", kTuneMILP, kTuneInt, -1, 2, -1, 10},
  {"StrongCGCuts", kTuneMILP, kTuneInt, -1, 2, -1, 10},
  {"Heuristics", kTuneMILP, kTuneDbl, 0, 1, 0.05, 100},
  {"MinRelNodes", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 40},
  {"PumpPasses", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 40},
  {"ZeroObjNodes", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 40},
  {"RINS", kTuneMILP, kTuneInt, -1, kMaxInt, -1, 40},
  {"StartNodeLimit", kTuneMILP, kTuneInt, -3, kMaxInt, -1, 10},
  {"NoRelHeurWork", kTuneMILP, kTuneDbl, 0, kInf, 0, 40},
  {"VarBranch", kTuneMILP, kTuneInt, -1, 3, -1, 50},
  {"Symmetry", kTuneMILP, kTuneInt, -1, 2, -1, 50},
  {"BranchDir", kTuneMILP, kTuneInt, -1, 1, 0, 50},
  {"ScaleFlag", kTuneLP, kTuneInt, -1, 2, -1, 10},
  {"ObjScale", kTuneLP, kTuneDbl, -1, kInf, 0, 0},
  {"PreQLinearize", kTuneMIQP, kTuneInt, -1, 2, -1, 50},
  {"MIQCPMethod", kTuneMIQCP, kTuneInt, -1, 1, -1, 50},
  {"MIPFocus", kTuneMILP, kTuneInt, 0, 3, 0, 100},
  {"NumericFocus", kTuneLP, kTuneInt, 0, 3, 0, 10},
};

// The position here fixes the position in the table: entry i lands in table row 37 + i, so
// inserting or reordering names shifts the value vectors that follow the table's order. With fewer
// names than kTuneHiddenRows the array would end in null pointers, which cannot become a
// string_view in constant evaluation, so the build would stop.
constexpr const char* kHidden[kTuneHiddenRows] = {
  "Quad", "SiftMethod", "Sifting", "BarCorrectors", "BarHomogeneous", "BarOrder", "Crossover",
  "CrossoverBasis", "NodeMethod", "SubMIPNodes", "CutAggPasses", "CliqueCuts", "FlowPathCuts",
  "GUBCoverCuts", "ImpliedCuts", "ProjImpliedCuts", "MIPSepCuts", "NetworkCuts", "SubMIPCuts",
  "ModKCuts", "DualReductions", "InfUnbdInfo", "PreCrush", "Disconnected",
  "QUOR_PAR_PRIMDUALSWITCH", "QUOR_PAR_PRIMALPARTIAL", "QUOR_PAR_SIMPLEXENDFAC",
  "QUOR_PAR_EXACTNORM", "QUOR_PAR_WARMBASIS", "QUOR_PAR_MIPLIM", "QUOR_PAR_NODEPRE",
  "QUOR_PAR_ROOTBOUNDPROP", "QUOR_PAR_OBJCUT", "QUOR_PAR_IMPLIEDINT", "QUOR_PAR_NETIMPLIED",
  "QUOR_PAR_PREPROBE", "QUOR_PAR_PREPROBE0", "QUOR_PAR_PRETWOROWS", "QUOR_PAR_PREBOUND",
  "QUOR_PAR_PREDOMINATE", "QUOR_PAR_PRECOEFFICIENT", "QUOR_PAR_PRECLIQUE", "QUOR_PAR_PRECLIQSUB",
  "QUOR_PAR_PRESUBSUME", "QUOR_PAR_PREDUALSLACK", "QUOR_PAR_PREPARALLEL", "QUOR_PAR_RELAXPREP",
  "QUOR_PAR_PRESINGLECOL", "QUOR_PAR_PRESPLITROWS", "QUOR_PAR_QCAGG", "QUOR_PAR_QPSDADJUST",
  "QUOR_PAR_SOLREDUCTION", "QUOR_PAR_NONDEGENFLIP", "QUOR_PAR_UNSCALEDVIO",
  "QUOR_PAR_SIMPLEXCRASH", "QUOR_PAR_STMPFIXES", "QUOR_PAR_INTBASIS", "QUOR_PAR_QRXCUT1",
  "QUOR_PAR_SYMMCUT", "QUOR_PAR_SYMMFIXPASSES", "QUOR_PAR_ALTSCALE", "QUOR_PAR_PRECANCEL",
  "QUOR_PAR_DISJOINT", "QUOR_PAR_PREPOWER", "QUOR_PAR_GREEDYHEUR", "QUOR_PAR_PREPREHEUR",
  "QUOR_PAR_QUICKDIVE", "QUOR_PAR_NOIMPLIED", "QUOR_PAR_BARLOOSE", "QUOR_PAR_BARDENSEGS",
  "QUOR_PAR_BARQUICKSTART", "QUOR_PAR_BARSTART", "QUOR_PAR_BARUNBD", "QUOR_PAR_INFPROP",
  "QUOR_PAR_QPREDUCE", "QUOR_PAR_FORCEQP", "QUOR_PAR_FORCESOCP", "QUOR_PAR_ROOTHELPER",
  "QUOR_PAR_FEASHELPER", "QUOR_PAR_ROOTPROBE", "QUOR_PAR_NODEPROBE", "QUOR_PAR_RCFIX",
  "QUOR_PAR_SBFIX", "QUOR_PAR_MIPBDSTRENGTH", "QUOR_PAR_MIPCOESTRENGTH", "QUOR_PAR_PARPRE",
  "QUOR_PAR_IMPLICITEQ", "QUOR_PAR_ONEROWLP", "QUOR_PAR_CUTLIFT", "QUOR_PAR_PROBECUTS",
  "QUOR_PAR_MIPCLEANUP", "QUOR_PAR_RECROSSOVER", "QUOR_PAR_FIXEDCHARGE", "QUOR_PAR_CROSSOVERLU",
  "QUOR_PAR_LUINTERVAL", "QUOR_PAR_INFPROOF", "QUOR_PAR_BINHEUR", "QUOR_PAR_SLAMHEUR",
  "QUOR_PAR_INT2BINNODES", "QUOR_PAR_PREGUBPROBE", "QUOR_PAR_PRETRANSRED", "QUOR_PAR_CUTDENSEFAC",
  "QUOR_PAR_FORCEHEUR", "QUOR_PAR_CROSSOVERPI", "QUOR_PAR_PRECONNECTED", "QUOR_PAR_SPXCONCURRENT",
  "QUOR_PAR_PAIRVARCUT", "QUOR_PAR_SYMMTRANS", "QUOR_PAR_PREKNAPLIFTLEN", "QUOR_PAR_PAIRVARS",
  "QUOR_PAR_PRESYMMPASSES",
};

// Hidden rows that apply from LP, MIQP or MIQCP on; the rest apply from MILP on.
constexpr const char* kHiddenFromLp[] = {
  "Quad", "SiftMethod", "Sifting", "BarCorrectors", "BarHomogeneous", "BarOrder", "Crossover",
  "CrossoverBasis", "DualReductions", "InfUnbdInfo", "PreCrush", "QUOR_PAR_PRIMDUALSWITCH",
  "QUOR_PAR_PRIMALPARTIAL", "QUOR_PAR_SIMPLEXENDFAC", "QUOR_PAR_EXACTNORM", "QUOR_PAR_WARMBASIS",
  "QUOR_PAR_PREBOUND", "QUOR_PAR_PREPARALLEL", "QUOR_PAR_PRESINGLECOL", "QUOR_PAR_PRESPLITROWS",
  "QUOR_PAR_NONDEGENFLIP", "QUOR_PAR_UNSCALEDVIO", "QUOR_PAR_SIMPLEXCRASH", "QUOR_PAR_STMPFIXES",
  "QUOR_PAR_BARLOOSE", "QUOR_PAR_BARDENSEGS", "QUOR_PAR_BARQUICKSTART", "QUOR_PAR_BARSTART",
  "QUOR_PAR_BARUNBD", "QUOR_PAR_RECROSSOVER", "QUOR_PAR_CROSSOVERLU", "QUOR_PAR_SPXCONCURRENT",
  "QUOR_PAR_PRESYMMPASSES",
};
// hidden_row tests this list and the next one after the LP list, so a name entered in several of
// them takes the type of the last match.
constexpr const char* kHiddenFromMiqp[] = {"QUOR_PAR_QPREDUCE"};
constexpr const char* kHiddenFromMiqcp[] = {"QUOR_PAR_QCAGG", "QUOR_PAR_FORCESOCP"};
// Hidden rows never drawn: they change results or need a user decision.
constexpr const char* kHiddenWeightZero[] = {
  "QUOR_PAR_EXACTNORM", "QUOR_PAR_OBJCUT", "QUOR_PAR_INTBASIS", "QUOR_PAR_FORCEQP",
  "QUOR_PAR_PARPRE", "QUOR_PAR_CUTLIFT",
};

// Narrower draw ranges of hidden rows {name, min, max}.
struct RangeOverride {
  const char* name;
  // Read only for QUOR_PAR_PRESYMMPASSES; the other rows keep the minimum from parinit whatever
  // stands here.
  double min;
  // Replaces the maximum from parinit, except for QUOR_PAR_PRESYMMPASSES. It may lower that
  // maximum but not raise it, or table_consistent fails.
  double max;
};
constexpr RangeOverride kHiddenRanges[] = {
  {"BarCorrectors", -1, 100}, {"SubMIPNodes", -1, 10000}, {"CutAggPasses", -1, 100},
  {"QUOR_PAR_MIPLIM", 0, 100000}, {"QUOR_PAR_STMPFIXES", 0, 1000}, {"QUOR_PAR_GREEDYHEUR", 0, 1000},
  {"QUOR_PAR_ROOTHELPER", -1, 3}, {"QUOR_PAR_LUINTERVAL", 0, 100000}, {"QUOR_PAR_INFPROOF", -1, 1},
  {"QUOR_PAR_PRESYMMPASSES", -1, 0},
};
// clang-format on

template <std::size_t N>
constexpr bool listed(const char* const (&list)[N], std::string_view name) {
  // The comparison goes through string_view and so reads characters; equal names stored at
  // different addresses still match.
  for (const char* s : list)
    if (name == s) return true;
  return false;
}

// Returns a reference into parinit, found by a linear search that takes the first match.
constexpr const ParamDef& def_of(std::string_view name) {
  for (const ParamDef& p : parinit)
    if (name == p.name) return p;
  // Constant evaluation may not reach a throw, so a misspelled name in the tables becomes a
  // compile error at this point, not an exception.
  throw "tunable names a parameter the table lacks";
}

// Starts from the common case, a MILP row of weight 30, and lets the side lists change single
// fields. QUOR_PAR_EXACTNORM, for example, stands in two of them and ends with first type LP and
// weight 0.
consteval TuneParamInfo hidden_row(const char* name) {
  const ParamDef& p = def_of(name);
  // A parameter whose type is not double becomes an Int row.
  TuneParamInfo r{name, kTuneMILP, p.type == kParamDbl ? kTuneDbl : kTuneInt, p.min, p.max, p.def, 30};
  if (listed(kHiddenFromLp, name)) r.first_type = kTuneLP;
  if (listed(kHiddenFromMiqp, name)) r.first_type = kTuneMIQP;
  if (listed(kHiddenFromMiqcp, name)) r.first_type = kTuneMIQCP;
  if (listed(kHiddenWeightZero, name)) r.weight = 0;
  // BarCorrectors, for example, leaves this loop with maximum 100 and the minimum it had in
  // parinit, while QUOR_PAR_PRESYMMPASSES gets minimum -1 and keeps its maximum.
  for (const RangeOverride& o : kHiddenRanges) {
    if (std::string_view(o.name) != name) continue;
    // Only the maximum narrows, except the one row whose minimum moves.
    if (std::string_view(name) == "QUOR_PAR_PRESYMMPASSES") r.min = o.min;
    else r.max = o.max;
  }
  return r;
}

// Layout of the result: rows 0 to 35 are public, row 36 is "EndPublic", rows 37 to 147 are hidden
// and row 148 is "End". tune_table_row relies on exactly one marker between the two groups.
consteval std::array<TuneParamInfo, kTuneTableRows> build_table() {
  std::array<TuneParamInfo, kTuneTableRows> t{};
  for (int i = 0; i < kTunePublicRows; ++i) t[i] = kPublic[i];
  // The first type -1 and the name mark the row as no parameter. It would fail the checks below,
  // which is why they reach rows through tune_table_row.
  t[kTunePublicRows] = {"EndPublic", -1, 0, 0, 0, 0, 0};
  for (int i = 0; i < kTuneHiddenRows; ++i) t[kTunePublicRows + 1 + i] = hidden_row(kHidden[i]);
  t[kTuneTableRows - 1] = {"End", -1, 0, 0, 0, 0, 0};
  return t;
}

// Every row names a parameter of the same kind, draws inside its range and counts its
// default as unchanged; the double rows among the hidden ones are exactly two.
consteval bool table_consistent(const std::array<TuneParamInfo, kTuneTableRows>& t) {
  int hidden_dbl = 0;
  // k counts tunables without markers: k = 35 is table row 35, k = 36 is row 37, and the last one,
  // k = 146, is row 147.
  for (int k = 0; k < kTuneAllRows; ++k) {
    const TuneParamInfo& r = t[tune_table_row(k)];
    const ParamDef& p = def_of(r.name);
    if ((p.type == kParamDbl) != (r.kind == kTuneDbl)) return false;
    // Narrowing a range is allowed and widening it is not; the last test catches an override that
    // would leave the range empty.
    if (r.min < p.min || r.max > p.max || r.min > r.max) return false;
    // Compared exactly, since both sides are meant to be the same constant; a default changed in
    // parinit must be changed in the public row too.
    if (r.def != p.def) return false;
    if (r.first_type < kTuneLP || r.first_type > kTuneMIQCP) return false;
    if (k >= kTunePublicRows && r.kind == kTuneDbl) ++hidden_dbl;
  }
  // Compares each pair of the 147 names once, which also finds a name listed both as public and as
  // hidden.
  for (int i = 0; i < kTuneAllRows; ++i)
    for (int j = i + 1; j < kTuneAllRows; ++j)
      if (std::string_view(t[tune_table_row(i)].name) == t[tune_table_row(j)].name) return false;
  // A hidden parameter that changes between int and double in parinit passes the kind test,
  // because hidden_row copies the kind; this count is what reports it.
  return hidden_dbl == 2 && std::string_view(t[kTunePublicRows].name) == "EndPublic";
}

// constexpr so that the asserts below can read it; the exported tune_prminfo is a copy of it.
constexpr std::array<TuneParamInfo, kTuneTableRows> kTable = build_table();
static_assert(table_consistent(kTable), "tunable table disagrees with the parameter table");

// Counts the hidden rows whose first type is exactly the given one, not those that merely apply to
// it.
consteval int hidden_from(int type) {
  int n = 0;
  for (int k = kTunePublicRows; k < kTuneAllRows; ++k) n += kTable[tune_table_row(k)].first_type == type;
  return n;
}
// The 33, 1 and 2 rows leave 75 of the 111 at MILP. A misspelled name in a type list matches no
// row and lowers its count, so it shows up here; moving a row to another type means updating these
// numbers.
static_assert(hidden_from(kTuneLP) == 33 && hidden_from(kTuneMIQP) == 1 && hidden_from(kTuneMIQCP) == 2,
              "hidden rows by first model type");

// The value lists are candidates picked from within each row's range, and their lengths are
// repeated by hand in tune_setup_lists.
constexpr double kPrepasses[] = {-1, 1, 2, 3, 5, 8};
constexpr double kAggfill[] = {-1, 0, 5, 10, 100, 1000};
constexpr double kGomorypass[] = {-1, 0, 1, 5, 15};
constexpr double kHeuristics[] = {0.05, 0, 0.001, 0.5};
constexpr double kMinrelnodes[] = {-1, 100, 500, 2500};
constexpr double kPumppasses[] = {-1, 10, 25, 50};
constexpr double kZeroobjnodes[] = {-1, 100, 500, 2500};
constexpr double kRins[] = {-1, 0, 100, 500, 2500};
// Begins with -2, which is inside the row's range from -3, whereas the other set-up lists begin
// with the default of their row.
constexpr double kStartnode[] = {-2, 0, 100, 500, 2500};
constexpr double kNorelwork[] = {0, 60, 300, 600, 1800};
// Parallel to tune_branch and summing to 1: -1 and 0 get 0.2 each, 1 gets 0.5 and 3 gets 0.1.
constexpr double kBranchWt[] = {0.2, 0.2, 0.5, 0.1};
// Parallel to tune_mipfocus and summing to 1; the value 2 has the largest share, 0.4.
constexpr double kMipfocusWt[] = {0.2, 0.25, 0.4, 0.15};

}  // namespace

const std::array<TuneParamInfo, kTuneTableRows> tune_prminfo = kTable;

// Not part of tune_setup_lists, unlike the three arrays that follow.
const double tune_mipmethod[3] = {-1, 0, 2};
const double tune_cutpasses[5] = {-1, 1, 3, 5, 10};
const double tune_branch[4] = {-1, 0, 1, 3};
const double tune_mipfocus[4] = {0, 1, 2, 3};

// The entries point at arrays of static storage duration, so they stay valid for the whole run.
// The last field must equal the length of the array, and of the probabilities where given, because
// a pointer carries no length; adding a candidate means raising it.
const std::array<TuneValueList, kTuneSetupLists> tune_setup_lists = {{
    {"PrePasses", kPrepasses, nullptr, 6},
    {"AggFill", kAggfill, nullptr, 6},
    {"CutPasses", tune_cutpasses, nullptr, 5},
    {"GomoryPasses", kGomorypass, nullptr, 5},
    {"Heuristics", kHeuristics, nullptr, 4},
    {"MinRelNodes", kMinrelnodes, nullptr, 4},
    {"PumpPasses", kPumppasses, nullptr, 4},
    {"ZeroObjNodes", kZeroobjnodes, nullptr, 4},
    {"RINS", kRins, nullptr, 5},
    {"StartNodeLimit", kStartnode, nullptr, 5},
    {"NoRelHeurWork", kNorelwork, nullptr, 5},
    {"VarBranch", tune_branch, kBranchWt, 4},
    {"MIPFocus", tune_mipfocus, kMipfocusWt, 4},
}};

namespace {

// clang-format off
constexpr std::array<TuneInvalidRow, kTuneInvalidRows> kInvalid = {{
  {"Method", 2, "NormAdjust", -1}, {"Method", 0, "NormAdjust", -1}, {"Method", 2, "SimplexPricing", -1},
  {"Cuts", 0, "CutPasses", -1}, {"Cuts", 0, "GomoryPasses", -1}, {"Cuts", 0, "ZeroHalfCuts", -1},
  {"Cuts", 0, "CoverCuts", -1}, {"Cuts", 0, "FlowCoverCuts", -1}, {"Cuts", 0, "MIRCuts", -1},
  {"Cuts", 0, "StrongCGCuts", -1},
  {"Presolve", 0, "PrePasses", -1}, {"Presolve", 0, "AggFill", -1}, {"Presolve", 0, "Aggregate", 1},
  {"Presolve", 0, "PreDepRow", -1}, {"Presolve", 0, "PreDual", -1}, {"Presolve", 0, "PreSparsify", -1},
  {"Heuristics", 0, "MinRelNodes", -1}, {"Heuristics", 0, "PumpPasses", -1},
  {"Heuristics", 0, "ZeroObjNodes", -1}, {"Heuristics", 0, "RINS", -1},
  {"Heuristics", 0, "NoRelHeurWork", 0},
}};
// clang-format on

// Dependency rows name public tunables, and the value lists install on public rows.
consteval bool public_name(std::string_view name) {
  // Searches kPublic rather than kTable, so a hidden name counts as unknown here.
  for (const TuneParamInfo& r : kPublic)
    if (name == r.name) return true;
  return false;
}
// Checks names only. The second values are not compared, though each one now equals the default of
// its public row, for example 1 for Aggregate and 0 for NoRelHeurWork; a changed default has to be
// carried over by hand.
consteval bool invalid_consistent() {
  for (const TuneInvalidRow& r : kInvalid)
    if (!public_name(r.first) || !public_name(r.second)) return false;
  return true;
}
static_assert(invalid_consistent(), "dependency rows must name public tunables");

}  // namespace

const std::array<TuneInvalidRow, kTuneInvalidRows> tune_invalid_params = kInvalid;

// The star marks types that have later ones to which the row also applies, so MIQCP, the last
// type, has none. The result is a string literal and must not be freed.
const char* tune_type_label(int type) {
  switch (type) {
    case kTuneLP: return "LP*";
    case kTuneQP: return "QP*";
    case kTuneQCP: return "QCP*";
    case kTuneMILP: return "MILP*";
    case kTuneMIQP: return "MIQP*";
    case kTuneMIQCP: return "MIQCP";
    default: return "LP";
  }
}

// Writes to standard output and returns 0 without looking at the results of the print calls.
extern "C" QRX_EXPORT int QRXprinttuneparams(void) {
  std::printf("Model type order\n");
  std::printf("\tLP, QP, QCP, MILP, MIQP, MIQCP\n");
  std::printf("\n");
  std::printf("%-30s %-5s %5s %8s %8s %8s\n", "Name", "Model", "Typ", "Min", "Max", "Default");
  for (const TuneParamInfo& r : tune_prminfo) {
    // Stopping at the marker keeps the hidden rows out of the listing.
    if (std::string_view(r.name) == "EndPublic") break;
    // The widths match those of the heading line. %g drops trailing zeros, so Heuristics prints as
    // 0, 1 and 0.05.
    std::printf("%-30s %-5s %5s %8g %8g %8g\n", r.name, tune_type_label(r.first_type),
                r.kind == kTuneDbl ? "Dbl" : "Int", r.min, r.max, r.def);
  }
  std::fflush(stdout);
  return 0;
}
