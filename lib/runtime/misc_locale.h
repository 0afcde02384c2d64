#pragma once
// The "C" locale around interface calls that read or write numbers as text. The
// switch is per thread, so other threads keep their locales, and the caller's locale
// is back in force when the call returns.
#include <locale.h>

struct SolverEnv;

// The thread's previous locale and the "C" locale made for the call; both empty when
// nothing was switched.
struct SavedLocale {
  locale_t previous;
  locale_t c_locale;
};

// Switches the calling thread to "C" unless QUOR_PAR_KEEPLOCALE is set, env is already
// in the "C" locale for a call under way, or the thread uses the process locale and
// that is "C". 0 or 10001.
int misc_locale_enter_c(SolverEnv* env, SavedLocale* saved);
// Puts the saved locale back and frees the created one; an empty pair does nothing.
void misc_locale_restore(SavedLocale* saved);

// The bracket of an interface call: enter() switches and marks env, the destructor
// restores and clears the mark when this scope set it.
class CLocaleScope {
 public:
  CLocaleScope() = default;
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;
  ~CLocaleScope();
  [[nodiscard]] int enter(SolverEnv* env);

 private:
  SolverEnv* env_ = nullptr;
  SavedLocale saved_{};
};
