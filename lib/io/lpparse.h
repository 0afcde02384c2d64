#pragma once
// Inside the LP reader: the token window (LpLexer), everything read before the model
// exists (LpParseData), and the item parsers of the sections (lpparse.cpp), which the
// section machine of lpread.cpp calls.
#include <cstdint>
#include <cstdio>

#include "runtime/malloc.h"

struct Arena;
struct StrHash;

inline constexpr int kLpTokenMax = 255;      // characters of one token
inline constexpr int kLpWindow = 10;         // tokens read ahead after every consumption
inline constexpr int kLpSlots = 64;          // room of the window when a parser looks further
inline constexpr int kLpLabelSize = 1000;    // a label keeps at most this many characters
inline constexpr double kLpInf = 1e30;       // infinite bound
inline constexpr double kLpRhsLimit = 1e100; // right-hand sides are clamped here

// Section stages, in the order the sections may come.
enum LpStage : int {
  kStageNone = 0,
  kStageMultiObj = 1,
  kStageObjective = 2,
  kStageConstraints = 3,
  kStageLazy = 4,
  kStageCones = 5,
  kStageBounds = 6,
  kStageBinaries = 7,
  kStageGenerals = 8,
  kStageSemis = 9,
  kStageSOS = 10,
  kStagePwlObj = 11,
  kStageGenConstrs = 12,
  kStageScenario = 13,    // a scenario's name read
  kStageScenObj = 14,     // inside a scenario: its objective, constraints, bounds
  kStageScenCon = 15,
  kStageScenBnd = 16,
  kStageEnd = 17,
};

// The token window over one input stream. Tokens are words, "::", "^", and the
// line-end token "\n"; line ends at the front are dropped whenever tokens are consumed.
class LpLexer {
 public:
  LpLexer(SolverEnv* env, std::FILE* in) : env_(env), in_(in) {}

  // Token i of the window (read on demand), or NULL past the end of the input or
  // after a tokenizer error.
  const char* tok(int i);
  // 1 when token i exists and is the line end.
  bool is_nl(int i) { const char* t = tok(i); return t && t[0] == '\n'; }
  // The first position at or after i that holds no line end.
  int skip_nl(int i) {
    while (is_nl(i)) ++i;
    return i;
  }
  // Tokens held now (after the last consumption, at least kLpWindow unless the input ended).
  int held() const { return count_; }
  // Drops the first k tokens and the line ends that then lead, and reads ahead again.
  void consume(int k);
  // The text of the window for an error report: tokens from the first on, line ends
  // left out, each followed by a blank, until 45 characters are reached.
  void neighbours(char* out, std::size_t size);

  SolverEnv* env() const { return env_; }
  int line_count() const { return lines_; }
  // The line an error report names: the count of line ends read, but never less than
  // the line (from 1) of the token at which reading stopped, so that an error in a
  // line the window has not read to its end names that line as well.
  int report_line() const;
  int rc() const { return rc_; }
  const char* message() const { return message_; }
  // Records a format error of an item (the first one wins). Returns 10012.
  int fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  int stage = kStageNone;
  int sense = 1;            // -1 once a maximize keyword was read
  int warned_double_eq = 0; // "==" warning logged
  int duplicate_warnings = 0;
  unsigned sections_seen = 0;
  int lazy_value = 0;

 private:
  struct Slot {
    char text[kLpTokenMax + 1];
    int line;               // the line the token starts in, from 1
  };
  int peek(int k);          // character k ahead, or EOF
  void advance(int k);
  bool read_token();        // appends one token; false at the end of the input or an error
  bool fill(int n);         // holds at least n tokens when it returns true
  char* slot(int i) { return slots_[(head_ + i) % kLpSlots].text; }

  SolverEnv* env_;
  std::FILE* in_;
  char buf_[4096];
  int pos_ = 0, len_ = 0;
  bool eof_ = false;
  int lines_ = 0;
  Slot slots_[kLpSlots];
  int head_ = 0, count_ = 0;
  int rc_ = 0;
  int fail_line_ = 0;       // the line of a token the tokenizer refused
  char message_[1000] = "";
};

// Everything read from the file, before the model is created. Names live in one
// arena; every array grows through the environment's allocator.
struct LpParseData {
  explicit LpParseData(SolverEnv* env);
  ~LpParseData();
  LpParseData(const LpParseData&) = delete;
  LpParseData& operator=(const LpParseData&) = delete;

  // A copy of text in the arena (std::bad_alloc when memory runs out).
  char* store_name(const char* text);
  // The index of variable name, created with default data when new.
  int variable(const char* name);
  int find_variable(const char* name) const;

  SolverEnv* env;
  Arena* names = nullptr;
  StrHash* var_index = nullptr;
  StrHash* row_index = nullptr;

  // variables
  EnvVector<double> obj, lb, ub;
  EnvVector<char> vtype;
  EnvVector<const char*> vname;
  // linear rows: terms row_start[i] .. row_start[i + 1] - 1
  EnvVector<std::int64_t> row_start;
  EnvVector<char> row_sense;
  EnvVector<double> row_rhs;
  EnvVector<const char*> row_name;  // NULL for an unlabelled row
  EnvVector<int> row_lazy;          // per row once a lazy section opened
  bool lazy_open = false;
  EnvVector<int> term_ind;
  EnvVector<double> term_val;
  // quadratic constraints
  EnvVector<int> qc_lin_start, qc_quad_start;
  EnvVector<char> qc_sense;
  EnvVector<double> qc_rhs;
  EnvVector<const char*> qc_name;
  EnvVector<int> qc_lin_ind, qc_q1, qc_q2;
  EnvVector<double> qc_lin_val, qc_qv;
  // objective
  char obj_label[kLpLabelSize + 1] = "";
  EnvVector<int> obj_q1, obj_q2;
  EnvVector<double> obj_qv;
  // objectives of a multi-objective section
  EnvVector<std::int64_t> mo_start;
  EnvVector<const char*> mo_name;
  EnvVector<int> mo_priority;
  EnvVector<double> mo_weight, mo_abstol, mo_reltol;
  EnvVector<int> mo_ind;
  EnvVector<double> mo_val;
  // SOS
  EnvVector<int> sos_type, sos_start, sos_ind;
  EnvVector<double> sos_weight;
  // cones
  EnvVector<int> cone_start, cone_member;
  // piecewise-linear objective
  EnvVector<int> pwl_var, pwl_start;
  EnvVector<double> pwl_x, pwl_y;
  // indicator constraints
  EnvVector<const char*> ind_name;
  EnvVector<int> ind_var, ind_value, ind_start;
  EnvVector<char> ind_sense;
  EnvVector<double> ind_rhs;
  EnvVector<int> ind_term;
  EnvVector<double> ind_coef;
  // general constraints of the General Constraints section, in the order read:
  // MAX .. NORM: gc_int result, operands; gc_const the constant or the norm;
  // PWL: gc_int x, y; gc_dbl the x values, then the y values;
  // POLY .. TAN: gc_int x, y, FuncPieces; gc_dbl a, FuncPieceLength,
  //   FuncPieceError, FuncPieceRatio, then the coefficients, highest power first.
  EnvVector<char> gc_type;
  EnvVector<const char*> gc_name;
  EnvVector<std::int64_t> gc_istart, gc_dstart;
  EnvVector<int> gc_int;
  EnvVector<double> gc_dbl, gc_const;
  // scenarios: names, and every change as (scenario, list, index, value) with the
  // lists objective 0, right-hand side 1, lower bound 2, upper bound 3
  EnvVector<const char*> scen_name;
  EnvVector<int> sc_scen, sc_list, sc_ind;
  EnvVector<double> sc_val;
  // per variable (per row for the right-hand sides): 1 + the last scenario that changed it
  EnvVector<int> mark_obj, mark_rhs, mark_lb, mark_ub;
  // the current expression
  EnvVector<int> lin_ind;
  EnvVector<double> lin_val;
  EnvVector<int> q1, q2;
  EnvVector<double> qv;
  bool bracket = false;
};

// Number of a token by the C library's reading (the longest leading part that forms a
// number); *ok false when the token holds none.
double lp_parse_number(const char* text, bool* ok);
// "name:" at the front of the window (or "name" ":"), consumed; out gets the name cut
// to capacity characters, or "" when there is no label.
void lp_parse_label(LpLexer& lx, char* out, int capacity);
// 1 for a token of at least 8 characters that begins with "priority" (any case).
bool lp_is_priority_word(const char* t);
bool lp_ends_with_colon(const char* t);

// Item parsers: each consumes the tokens of one item and returns 0 or 10012 (message
// recorded on the lexer); running out of memory throws std::bad_alloc.
int lp_parse_objective(LpLexer& lx, LpParseData& pd);
int lp_parse_multiobj_item(LpLexer& lx, LpParseData& pd);
int lp_parse_constraint(LpLexer& lx, LpParseData& pd, int lazy);
int lp_parse_cone(LpLexer& lx, LpParseData& pd);
int lp_parse_bound(LpLexer& lx, LpParseData& pd);
int lp_parse_type_section(LpLexer& lx, LpParseData& pd, char type);
int lp_parse_sos(LpLexer& lx, LpParseData& pd);
int lp_parse_pwlobj(LpLexer& lx, LpParseData& pd);
// One point "(x, y)" of a piecewise-linear list, consumed.
int lp_parse_point(LpLexer& lx, double* x, double* y);
// "<=" (or another sense) and the value that ends its line, consumed.
int lp_parse_sense_rhs(LpLexer& lx, char* sense, double* rhs);
// A bound line of 2, 3 or 5 tokens, not consumed: 0, 1 when the line has no bound
// shape, or the lexer's code.
struct LpBoundLine {
  char name[kLpTokenMax + 1];
  bool is_free = false, has_lo = false, has_up = false;
  double lo = 0, up = 0;
  int tokens = 0;
};
int lp_read_bound_line(LpLexer& lx, LpParseData& pd, LpBoundLine* b);
// One item of the General Constraints section (lpgeneral.cpp).
int lp_parse_genconstr(LpLexer& lx, LpParseData& pd);
// Scenario sections (lpgeneral.cpp): the name after the keyword "scenario", the
// objective part, one constraint item, one bound item.
int lp_start_scenario(LpLexer& lx, LpParseData& pd);
int lp_parse_scenario_objective(LpLexer& lx, LpParseData& pd);
int lp_parse_scenario_constraint(LpLexer& lx, LpParseData& pd);
int lp_parse_scenario_bound(LpLexer& lx, LpParseData& pd);
// Row clean-up after the last section: repeated variables merged, tiny terms dropped,
// quadratic parts canonical. 0 (std::bad_alloc when memory runs out).
int lp_merge_rows(LpParseData& pd);
