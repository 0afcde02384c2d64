// The parameter table checks itself once, here, rather than in every file that
// includes it: the key-uniqueness check is costly at compile time.
#include "runtime/parinit.h"

static_assert(parinit_detail::ranges_hold(),
              "parinit: a default outside its range, min above max, or a fractional int value");
static_assert(parinit_detail::types_known(), "parinit: a row with an unknown type, or a misplaced marker");
static_assert(parinit_detail::keys_unique(), "parinit: two rows share a name key");
static_assert(parinit_detail::count_named("EndPublic") == 1, "parinit: need exactly one EndPublic row");
static_assert(parinit_detail::count_named("End") == 1 &&
                  parinit_detail::first_named("End") == static_cast<int>(std::size(parinit)) - 1,
              "parinit: End must be the one last row");
static_assert(parinit[std::size(parinit) - 1].flags == 0xFFFFFFFFu, "parinit: End row carries every flag");
static_assert(parinit_detail::hidden_after_marker(),
              "parinit: hidden QUOR_PAR_ rows belong after EndPublic, public rows before it");
static_assert(parinit_detail::no_runtime_bits(), "parinit: a row carries a run-time flag bit");
static_assert(parinit_detail::service_bits_on_strings(), "parinit: service kind bits on a non-string row");
