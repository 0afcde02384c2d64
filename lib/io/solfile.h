#pragma once
// Solution files (".sol"): the objective value and the value of every variable of
// the current solution or of one pool solution, one "name value" line each. Also
// the variable names that the solution and hint writers print.
struct OutStream;
struct SolverModel;

// Writes the solution file of solution `solution` (0 the current solution, k > 0 pool
// solution k). *opened is set once the output is open. 0, 10013 when the file cannot
// be opened or closed, the attribute code (10005) when there is no solution (the file
// is then left empty), 10001.
int solfile_write_file(SolverModel* model, const char* path, int solution, int* opened);

// The lines of solution 0 (X, ObjVal) or of pool solution k > 0 (Xn, PoolObjVal, read
// with SolutionNumber set to k and put back). Nothing is written unless both reads
// succeed; their code is returned.
int solfile_write_pool(SolverModel* model, OutStream* s, int solution);

// The lines of a solution file for the given values: "# Solution for model %s" when
// the model has a name, "# Objective value = %s", then "name value" per variable.
// Returns 0.
int solfile_write_values(SolverModel* model, const double* x, OutStream* s, double objval);

// The printable name of variable j (buf: 256 bytes): the stored name, cut to 255
// characters, with ':' and ' ' turned into '_'; a variable without a stored name is
// "%c%d(%d)" (type, index, stored coefficients), or "x%d" without types.
void solfile_col_name(const SolverModel* model, int j, char* buf);

// The variable names of one write. check() drops the stored names for the write (the
// model data's array is NULL until the object goes) when a variable has no name, a
// name holds a space or a colon, or two variables share a name, logging the reason.
// The names come back when the object is destroyed, however the write ends.
class WriteVarNames {
 public:
  explicit WriteVarNames(SolverModel* model) : model_(model) {}
  ~WriteVarNames();
  WriteVarNames(const WriteVarNames&) = delete;
  WriteVarNames& operator=(const WriteVarNames&) = delete;
  // 0 or 10001; *dropped tells whether the model's names were dropped.
  int check(bool* dropped);

 private:
  SolverModel* model_;
  char** saved_ = nullptr;
  bool hidden_ = false;
};
