#pragma once
// Runs a parameter call that formats or parses numbers in the "C" locale and gives
// the calling thread its own locale back afterwards. Nothing is switched when
// QUOR_PAR_KEEPLOCALE is set, when an outer call already switched, or when the
// process locale is "C" already.
#include <clocale>
#include <cstring>
#include <locale.h>

#include "runtime/env.h"

inline constexpr int kParKeepLocale = param_row("QUOR_PAR_KEEPLOCALE");

class ParamCLocale {
 public:
  // With mark_env, the environment's "C"-locale flag is set while the switch holds.
  ParamCLocale(SolverEnv* env, bool mark_env) noexcept : env_(env) {
    if (env->Param[kParKeepLocale].i != 0 || env->InCLocale) return;
    const char* current = std::setlocale(LC_ALL, nullptr);
    if (current && std::strcmp(current, "C") == 0) return;
    c_ = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!c_) {
      failed_ = true;
      return;
    }
    prev_ = uselocale(c_);
    if (!prev_) {
      freelocale(c_);
      c_ = static_cast<locale_t>(0);
      failed_ = true;
      return;
    }
    if (mark_env) {
      env->InCLocale = 1;
      marked_ = true;
    }
  }
  ~ParamCLocale() {
    if (prev_) uselocale(prev_);
    if (c_) freelocale(c_);
    if (marked_) env_->InCLocale = 0;
  }
  ParamCLocale(const ParamCLocale&) = delete;
  ParamCLocale& operator=(const ParamCLocale&) = delete;
  // The switch could not be made (10001 for the caller).
  bool failed() const noexcept { return failed_; }

 private:
  SolverEnv* env_;
  locale_t c_ = static_cast<locale_t>(0);
  locale_t prev_ = static_cast<locale_t>(0);
  bool failed_ = false;
  bool marked_ = false;
};
