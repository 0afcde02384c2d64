#include "runtime/misc_locale.h"

#include <cstring>

#include "quorix_c.h"
#include "runtime/env.h"
#include "runtime/param.h"

namespace {
constexpr int kRowKeepLocale = param_row("QUOR_PAR_KEEPLOCALE");
}  // namespace

int misc_locale_enter_c(SolverEnv* env, SavedLocale* saved) {
  saved->previous = nullptr;
  saved->c_locale = nullptr;
  if (param_int<kRowKeepLocale>(env) != 0 || env->InCLocale) return 0;
  // A thread that runs under a locale of its own is switched whatever the process
  // locale is: that locale, not the process one, is what formatting would use.
  if (uselocale(static_cast<locale_t>(0)) == LC_GLOBAL_LOCALE) {
    const char* process = setlocale(LC_ALL, nullptr);
    if (process && std::strcmp(process, "C") == 0) return 0;
  }
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (!c) return QRX_ERROR_OUT_OF_MEMORY;
  locale_t previous = uselocale(c);
  if (!previous) {
    freelocale(c);
    return QRX_ERROR_OUT_OF_MEMORY;
  }
  saved->previous = previous;
  saved->c_locale = c;
  return 0;
}

void misc_locale_restore(SavedLocale* saved) {
  if (saved->previous) uselocale(saved->previous);
  if (saved->c_locale) freelocale(saved->c_locale);
  saved->previous = nullptr;
  saved->c_locale = nullptr;
}

CLocaleScope::~CLocaleScope() {
  if (!env_) return;
  misc_locale_restore(&saved_);
  env_->InCLocale = 0;
}

int CLocaleScope::enter(SolverEnv* env) {
  if (int rc = misc_locale_enter_c(env, &saved_); rc != 0) return rc;
  if (saved_.c_locale) {
    env_ = env;
    env->InCLocale = 1;
  }
  return 0;
}
