#pragma once
// What queries from inside a user callback: the what-code table and the answers
// read from the state the reporting solver handed to querycb_invoke.

struct CallbackState;

// Value types of what codes.
inline constexpr int kCbInt = 1;
inline constexpr int kCbDouble = 2;
inline constexpr int kCbString = 3;

// One what code: its number, name, value type, whether it is an array over the
// variables, and the where code that serves it (-1: every where code).
struct CbWhatDef {
  int code;
  const char* name;
  int type;
  int array;
  int where;
};

// The what codes QRXgetcbwhatinfo describes, ascending: the public ones and the
// internal 3500 to 3507 of the library's own callbacks.
inline constexpr CbWhatDef kCbWhatTable[] = {
    {1000, "PRE_COLDEL", kCbInt, 0, 1},
    {1001, "PRE_ROWDEL", kCbInt, 0, 1},
    {1002, "PRE_SENCHG", kCbInt, 0, 1},
    {1003, "PRE_BNDCHG", kCbInt, 0, 1},
    {1004, "PRE_COECHG", kCbInt, 0, 1},
    {2000, "SPX_ITRCNT", kCbDouble, 0, 2},
    {2001, "SPX_OBJVAL", kCbDouble, 0, 2},
    {2002, "SPX_PRIMINF", kCbDouble, 0, 2},
    {2003, "SPX_DUALINF", kCbDouble, 0, 2},
    {2004, "SPX_ISPERT", kCbInt, 0, 2},
    {3000, "MIP_OBJBST", kCbDouble, 0, 3},
    {3001, "MIP_OBJBND", kCbDouble, 0, 3},
    {3002, "MIP_NODCNT", kCbDouble, 0, 3},
    {3003, "MIP_SOLCNT", kCbInt, 0, 3},
    {3004, "MIP_CUTCNT", kCbInt, 0, 3},
    {3005, "MIP_NODLFT", kCbDouble, 0, 3},
    {3006, "MIP_ITRCNT", kCbDouble, 0, 3},
    {3007, "MIP_OPENSCENARIOS", kCbInt, 0, 3},
    {3008, "MIP_PHASE", kCbInt, 0, 3},
    {3500, "", kCbDouble, 0, 3},  // work of the reporting solve
    {3501, "", kCbDouble, 0, 3},  // the double the search keeps
    {3502, "", kCbDouble, 0, 3},  // open nodes
    {3503, "", kCbDouble, 0, 3},  // node relaxation state (answered as an int)
    {3504, "", kCbDouble, 0, 3},  // node bound
    {3505, "", kCbDouble, 0, 3},  // node statistics (answered as ints)
    {3506, "", kCbDouble, 0, 3},
    {3507, "", kCbDouble, 0, 3},  // best bound before its rounding
    {4001, "MIPSOL_SOL", kCbDouble, 1, 4},
    {4002, "MIPSOL_OBJ", kCbDouble, 0, 4},
    {4003, "MIPSOL_OBJBST", kCbDouble, 0, 4},
    {4004, "MIPSOL_OBJBND", kCbDouble, 0, 4},
    {4005, "MIPSOL_NODCNT", kCbDouble, 0, 4},
    {4006, "MIPSOL_SOLCNT", kCbInt, 0, 4},
    {4007, "MIPSOL_OPENSCENARIOS", kCbInt, 0, 4},
    {4008, "MIPSOL_PHASE", kCbInt, 0, 4},
    {5001, "MIPNODE_STATUS", kCbInt, 0, 5},
    {5002, "MIPNODE_REL", kCbDouble, 1, 5},
    {5003, "MIPNODE_OBJBST", kCbDouble, 0, 5},
    {5004, "MIPNODE_OBJBND", kCbDouble, 0, 5},
    {5005, "MIPNODE_NODCNT", kCbDouble, 0, 5},
    {5006, "MIPNODE_SOLCNT", kCbInt, 0, 5},
    {5007, "MIPNODE_BRVAR", kCbInt, 0, 5},
    {5008, "MIPNODE_OPENSCENARIOS", kCbInt, 0, 5},
    {5009, "MIPNODE_PHASE", kCbInt, 0, 5},
    {6001, "MSG_STRING", kCbString, 0, 6},
    {6002, "RUNTIME", kCbDouble, 0, -1},
    {6003, "WORK", kCbDouble, 0, -1},
    {7001, "BARRIER_ITRCNT", kCbInt, 0, 7},
    {7002, "BARRIER_PRIMOBJ", kCbDouble, 0, 7},
    {7003, "BARRIER_DUALOBJ", kCbDouble, 0, 7},
    {7004, "BARRIER_PRIMINF", kCbDouble, 0, 7},
    {7005, "BARRIER_DUALINF", kCbDouble, 0, 7},
    {7006, "BARRIER_COMPL", kCbDouble, 0, 7},
    {8001, "MULTIOBJ_OBJCNT", kCbInt, 0, 8},
    {8002, "MULTIOBJ_SOLCNT", kCbInt, 0, 8},
    {8003, "MULTIOBJ_SOL", kCbDouble, 1, 8},
    {9001, "IIS_CONSTRMIN", kCbInt, 0, 9},
    {9002, "IIS_CONSTRMAX", kCbInt, 0, 9},
    {9003, "IIS_CONSTRGUESS", kCbInt, 0, 9},
    {9004, "IIS_BOUNDMIN", kCbInt, 0, 9},
    {9005, "IIS_BOUNDMAX", kCbInt, 0, 9},
    {9006, "IIS_BOUNDGUESS", kCbInt, 0, 9},
};

consteval bool cbwhat_table_consistent() {
  int last = 0;
  for (const CbWhatDef& d : kCbWhatTable) {
    if (d.code <= last || d.type < kCbInt || d.type > kCbString) return false;
    // The thousands of a public code name its where code (MESSAGE's group also holds
    // RUNTIME and WORK); arrays are doubles.
    if (d.where >= 0 && d.code / 1000 != (d.where == 0 ? 0 : d.where)) return false;
    if (d.array && d.type != kCbDouble) return false;
    last = d.code;
  }
  return true;
}
static_assert(cbwhat_table_consistent(), "what-code table: order, types or where codes");

// The row of a what code in the table, or NULL.
const CbWhatDef* querycb_what(int what) noexcept;
// The answer to one what query at the state's where code, written to buf (an int, a
// double, a char* or an array of doubles over the variables, by the code's type).
// 0; 10011 for a code the where code does not serve or whose data is missing; 10005
// for a solution that does not exist; 10001 when working storage fails.
int querycb_cbget(CallbackState* st, int what, void* buf) noexcept;
// The number of entries of an array answer: the columns of the solving model, else of
// the model the user sees.
int querycb_user_columns(const CallbackState* st) noexcept;
