#pragma once
// The workspace the MIR family's modules share for one separation call: the extended
// column space (columns, model-row slacks, cut-row slacks) with its bounds, types,
// flags and partners, the rows with their inside parts and classes, the column-wise
// copy of the inside parts, and the scratch of the generators. Dense coefficient
// arrays stay at kMirEmpty between uses.
#include <cstdint>

#include "cuts/mirround.h"
#include "runtime/malloc.h"

struct MipNode;
struct MipState;
struct SolverEnv;

// Column flag bits the modules share.
inline constexpr unsigned kMirFlagCont = 0x8;
inline constexpr unsigned kMirFlagDefRow = 0x400;

struct MirWorkspace {
  MipNode* node;
  MipState* state;
  SolverEnv* env;
  int n, m, N, rows;
  int mir, flow, scg;
  double h;              // multiplier ratio
  double inf, int_tol;
  double* work;

  EnvBuffer<double> x;   // the point over the extended space
  EnvBuffer<unsigned> flags;
  EnvBuffer<int> cls;
  EnvBuffer<int> def_row;
  EnvBuffer<double> def_coef;
  EnvBuffer<double> rhs;
  EnvBuffer<std::int64_t> start;
  EnvBuffer<int> len;
  EnvBuffer<int> rind;
  EnvBuffer<double> rval;
  EnvBuffer<int> rank;
  EnvBuffer<char> sense;
  EnvBuffer<std::int64_t> in_start;
  EnvBuffer<int> in_len;
  EnvBuffer<std::int64_t> cstart;
  EnvBuffer<int> clen;
  EnvBuffer<int> crow;
  EnvBuffer<double> cval;
  EnvBuffer<double> lb, ub;
  EnvBuffer<char> type;
  EnvBuffer<int> partner;
  EnvBuffer<double> dist;
  EnvBuffer<double> score;

  // Scratch for mir_aggregate and the generators.
  EnvBuffer<double> e_dist, e_coef, cand;
  EnvBuffer<int> e_col, e_kind;
  EnvBuffer<int> s_ind, items;
  EnvBuffer<double> s_val;
  EnvBuffer<int> o_ind;
  EnvBuffer<double> o_val, compact;
  EnvBuffer<int> fc_flags;
  EnvBuffer<double> fc[7];

  MirRows row_view() const { return {n, start.data(), len.data(), rind.data(), rval.data(), rhs.data()}; }
};

// Adds mult times row r (slack included) to the row (ind, dense val, *len).
void mir_add_row_times(const MirWorkspace& w, int r, double mult, int* ind, double* val, int* len);
// Drops entries within 1e-10 of 0 and moves columns whose bounds are within 1e-10 to
// the right-hand side at their midpoint.
void mir_clean_row(const MirWorkspace& w, int* ind, double* val, int* len, double* rhs);
// Turns one aggregated row (n columns in ind, dense val, read only) into cuts: copy,
// eliminations through defining rows (from step 1 on), clean-up, then flow cover, MIR
// and strong CG as their levels say, each finished and added with rank + 1. *result:
// -1 when the row is empty, else the cuts added. 0 or the error of adding a cut.
[[nodiscard]] int mir_aggregate(MirWorkspace& w, int n, const int* ind, const double* val, int rank, int step,
                                int* result, double rhs);

// The 32-bit wrapping hash of row r's inside part (columns, sign pattern up to
// negation), and 0 when rows r1 and r2 have equal inside patterns (else 1).
std::uint32_t mir_row_hash(const MirWorkspace& w, int r);
int mir_row_equal(const MirWorkspace& w, int r1, int r2);

// The auxiliary LP over nearly active rows, solved once per recorded start row (given
// in rec, count nrec; shuffled in place). stats entries 12 and 13 count the LPs built
// and the cuts they led to. 0, 10001, or the error of a model call or of adding a cut.
[[nodiscard]] int mir_auxlp_separate(MirWorkspace& w, int* rec, int nrec, double* stats);
