// The exported adders of the seventeen kinds of general constraint, the options
// text of function constraints, and the by-type adder of copies and readers.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "model/genconstrs.h"
#include "model/lpchg.h"
#include "model/lpchgcall.h"
#include "model/model.h"
#include "quorix_c.h"
#include "runtime/errors.h"

namespace {

// Turns the arguments of each public adder into one GenConstrArgs and queues the constraint on the
// model. Function constraints first pass through lpchg_add_funcconstr, which parses the options
// text into four numbers, while lpchg_add_genconstr_by_type takes those numbers ready-made. Both
// paths end, like the other adders, in lpchg_add_genconstr_va, the one place that calls
// genconstrs_add and drops the pending changes when that fails. Var1, Var2 and Scalar change
// meaning with the kind, so whoever fills them and whoever reads them must agree.
constexpr const char* kFailure = "Problem adding general constraint";

// Arrays the type reads: a NULL one with a positive count is refused before any check.
bool arrays_missing(std::uint32_t type, const GenConstrArgs& a) {
  // With no entries there is nothing to read, so a NULL array passes here, and a negative count is
  // left for genconstrs_add to judge.
  if (a.Count <= 0) return false;
  switch (type) {
    case kGenMax: case kGenMin: case kGenAnd: case kGenOr: case kGenNorm:
      return !a.Ind;
    case kGenIndicator:
      return !a.Ind || !a.Val;
    case kGenPwl:
      return !a.Val || !a.ValY;
    default:
      return false;   // POLY reports a missing array as an empty polynomial
  }
}

// Reads "KEY=value" words into the option block; 0 or 10003 with the message.
int parse_options(SolverEnv* env, const char* text, double block[4]) {
  static constexpr const char* kNames[] = {"FUNCPIECES", "FUNCPIECELENGTH", "FUNCPIECEERROR", "FUNCPIECERATIO"};
  const auto bad = [&]() {
    errors_printf(env, QRX_ERROR_INVALID_ARGUMENT, 1, "invalid options '%s' for function constraint", text);
    return QRX_ERROR_INVALID_ARGUMENT;
  };
  const char* s = text;
  // Values enter the block as soon as they are parsed: a key given twice keeps its last value, and
  // after a refusal the block may already hold earlier words, so the caller must discard it.
  for (int words = 0; words < 4; ++words) {
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
    if (!*s) break;
    char word[52];
    int len = 0;
    while (s[len] && s[len] != ' ' && s[len] != '\t' && s[len] != '\n' && s[len] != '\r') {
      // The test runs before the 51st character is stored, so the terminator lands at index 50 at
      // the latest, inside the 52 bytes.
      if (len == 50) return bad();   // words are at most 50 characters
      word[len] = s[len];
      ++len;
    }
    word[len] = '\0';
    s += len;
    char* eq = std::strchr(word, '=');
    if (!eq) return bad();
    *eq = '\0';
    for (char* c = word; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    const std::size_t keylen = std::strlen(word);
    int option = -1;
    // Only as many characters as the typed key has are compared, so keys may be shortened and the
    // first fitting name wins: funcpiecel=0.5 sets the length at index 1, while funcpiece=8 fits
    // all four names and sets the pieces at index 0.
    for (int k = 0; k < 4 && option < 0; ++k)
      if (std::strncmp(kNames[k], word, keylen) == 0) option = k;
    if (option < 0) return bad();
    const char* vtext = eq + 1;
    char* end = nullptr;
    const double v = std::strtod(vtext, &end);
    if (end == vtext || *end != '\0') return bad();
    if (option == 0) {
      // The negated test also refuses NaN and infinity, because infinity minus infinity is NaN and
      // NaN <= 1e-10 is false. 100 passes, 2.5 does not.
      if (!(std::fabs(v - std::round(v)) <= 1e-10)) return bad();
      block[0] = std::trunc(v);
    } else {
      block[option] = v;   // order of the block: pieces, length, error, ratio
    }
  }
  return 0;
}

}  // namespace

// A refused constraint discards the model's whole batch of pending changes, as every
// change call does; only the norm and option-text checks of the exported adders come
// before it and keep the batch.
int lpchg_add_genconstr_va(SolverModel* model, const char* name, std::uint32_t type, const GenConstrArgs& args) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  SolverEnv* env = model->Env;
  return api_call(env, [&]() -> int {
    // This refusal returns before the reset further down, so a call made during an optimization
    // leaves the pending batch as it was.
    if (model->Optimizing) {
      errors_printf(env, QRX_ERROR_OPTIMIZATION_IN_PROGRESS, 0, "%s", kFailure);
      return QRX_ERROR_OPTIMIZATION_IN_PROGRESS;
    }
    int rc = arrays_missing(type, args) ? QRX_ERROR_NULL_ARGUMENT : 0;
    // Running out of memory becomes an ordinary code here, so it is reported and resets the batch
    // like other failures of the add.
    try {
      if (rc == 0) rc = genconstrs_add(model, name, type, args);
    } catch (const std::bad_alloc&) {
      rc = QRX_ERROR_OUT_OF_MEMORY;
    }
    if (rc != 0) {
      errors_printf(env, rc, 0, "%s", kFailure);
      model_reset_pending_changes(model);
    }
    return rc;
  });
}

// Common path of the function kinds: coefficients come in p, a single parameter in a, and a kind
// without one passes nullptr or 0.0. The model is checked here as well because Optimizing and Env
// are read before the shared adder runs.
int lpchg_add_funcconstr(SolverModel* model, const char* name, int xvar, int yvar, std::uint32_t type, int plen,
                         const double* p, const char* options, double a) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  GenConstrArgs args;
  args.Var1 = xvar;
  args.Var2 = yvar;
  args.Count = plen;
  args.Val = p;
  args.Scalar = a;
  // The text is not parsed during an optimization, so the caller hears about the running
  // optimization and not about a bad option.
  if (model->Optimizing) return lpchg_add_genconstr_va(model, name, type, args);
  // NULL and empty text both leave the Options that GenConstrArgs starts with. Bad text returns
  // before anything is queued or reset.
  if (options && *options)
    if (int rc = parse_options(model->Env, options, args.Options); rc != 0) return rc;
  return lpchg_add_genconstr_va(model, name, type, args);
}

// Serves callers that hold the options as numbers, such as genconstrs_add_records. Other kinds are
// refused, as the signature has no room for index lists or a sense, and that refusal keeps the
// pending batch. Note that a stands between funcpieces and length, unlike in the option block.
int lpchg_add_genconstr_by_type(SolverModel* model, const char* name, int first, int second, std::uint32_t type,
                                int count, const double* values, int funcpieces, double a, double length,
                                double error, double ratio) {
  if (!genconstrs_is_function_type(type)) {
    if (int rc = QRXcheckmodel(model); rc != 0) return rc;
    return errors_set_error(model->Env, QRX_ERROR_INVALID_ARGUMENT);
  }
  GenConstrArgs args;
  args.Var1 = first;
  args.Var2 = second;
  args.Count = count;
  args.Val = values;
  args.Scalar = a;
  args.Options[0] = funcpieces;
  args.Options[1] = length;
  args.Options[2] = error;
  args.Options[3] = ratio;
  return lpchg_add_genconstr_va(model, name, type, args);
}

extern "C" {

// The constant operand travels in Scalar; a NULL vars with a positive nvars is caught later by
// arrays_missing.
QRX_EXPORT int QRXaddgenconstrMax(QRXmodel* model, const char* name, int resvar, int nvars, const int* vars,
                                  double constant) {
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Count = nvars;
  a.Ind = vars;
  a.Scalar = constant;
  return lpchg_add_genconstr_va(model, name, kGenMax, a);
}

QRX_EXPORT int QRXaddgenconstrMin(QRXmodel* model, const char* name, int resvar, int nvars, const int* vars,
                                  double constant) {
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Count = nvars;
  a.Ind = vars;
  a.Scalar = constant;
  return lpchg_add_genconstr_va(model, name, kGenMin, a);
}

QRX_EXPORT int QRXaddgenconstrAbs(QRXmodel* model, const char* name, int resvar, int argvar) {
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Var2 = argvar;
  return lpchg_add_genconstr_va(model, name, kGenAbs, a);
}

QRX_EXPORT int QRXaddgenconstrAnd(QRXmodel* model, const char* name, int resvar, int nvars, const int* vars) {
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Count = nvars;
  a.Ind = vars;
  return lpchg_add_genconstr_va(model, name, kGenAnd, a);
}

QRX_EXPORT int QRXaddgenconstrOr(QRXmodel* model, const char* name, int resvar, int nvars, const int* vars) {
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Count = nvars;
  a.Ind = vars;
  return lpchg_add_genconstr_va(model, name, kGenOr, a);
}

QRX_EXPORT int QRXaddgenconstrNorm(QRXmodel* model, const char* name, int resvar, int nvars, const int* vars,
                                   double which) {
  if (int rc = QRXcheckmodel(model); rc != 0) return rc;
  // Values from 1e100 up, infinity included, become exactly 1e100, so the infinity norm is stored
  // as one number. NaN fails this test and differs from 0, 1 and 2, so it is refused just as 3.0
  // is.
  if (which >= 1e100) {
    which = 1e100;
  } else if (which != 0.0 && which != 1.0 && which != 2.0) {
    errors_printf(model->Env, QRX_ERROR_VALUE_OUT_OF_RANGE, 1, "Only 0, 1, 2, and INF norms supported");
    return QRX_ERROR_VALUE_OUT_OF_RANGE;
  }
  GenConstrArgs a;
  a.Var1 = resvar;
  a.Count = nvars;
  a.Ind = vars;
  a.Scalar = which;
  return lpchg_add_genconstr_va(model, name, kGenNorm, a);
}

// Var2 carries binval, a value and not a variable index, which is why genconstrs_mark_record_vars
// leaves it out for this kind. The right-hand side goes into Scalar.
QRX_EXPORT int QRXaddgenconstrIndicator(QRXmodel* model, const char* name, int binvar, int binval, int nvars,
                                        const int* ind, const double* val, char sense, double rhs) {
  GenConstrArgs a;
  a.Var1 = binvar;
  a.Var2 = binval;
  a.Count = nvars;
  a.Ind = ind;
  a.Val = val;
  a.Sense = sense;
  a.Scalar = rhs;
  return lpchg_add_genconstr_va(model, name, kGenIndicator, a);
}

QRX_EXPORT int QRXaddgenconstrPWL(QRXmodel* model, const char* name, int xvar, int yvar, int npts,
                                  const double* xpts, const double* ypts) {
  GenConstrArgs a;
  a.Var1 = xvar;
  a.Var2 = yvar;
  a.Count = npts;
  a.Val = xpts;
  a.ValY = ypts;
  return lpchg_add_genconstr_va(model, name, kGenPwl, a);
}

// The one function adder that sends an array; plen is its number of entries, stored as Count.
QRX_EXPORT int QRXaddgenconstrPoly(QRXmodel* model, const char* name, int xvar, int yvar, int plen,
                                   const double* p, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenPoly, plen, p, options, 0.0);
}

QRX_EXPORT int QRXaddgenconstrExp(QRXmodel* model, const char* name, int xvar, int yvar, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenExp, 0, nullptr, options, 0.0);
}

QRX_EXPORT int QRXaddgenconstrExpA(QRXmodel* model, const char* name, int xvar, int yvar, double a,
                                   const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenExpA, 0, nullptr, options, a);
}

QRX_EXPORT int QRXaddgenconstrLog(QRXmodel* model, const char* name, int xvar, int yvar, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenLog, 0, nullptr, options, 0.0);
}

QRX_EXPORT int QRXaddgenconstrLogA(QRXmodel* model, const char* name, int xvar, int yvar, double a,
                                   const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenLogA, 0, nullptr, options, a);
}

QRX_EXPORT int QRXaddgenconstrPow(QRXmodel* model, const char* name, int xvar, int yvar, double a,
                                  const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenPow, 0, nullptr, options, a);
}

QRX_EXPORT int QRXaddgenconstrSin(QRXmodel* model, const char* name, int xvar, int yvar, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenSin, 0, nullptr, options, 0.0);
}

QRX_EXPORT int QRXaddgenconstrCos(QRXmodel* model, const char* name, int xvar, int yvar, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenCos, 0, nullptr, options, 0.0);
}

QRX_EXPORT int QRXaddgenconstrTan(QRXmodel* model, const char* name, int xvar, int yvar, const char* options) {
  return lpchg_add_funcconstr(model, name, xvar, yvar, kGenTan, 0, nullptr, options, 0.0);
}

}  // extern "C"
