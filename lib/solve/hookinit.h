#pragma once
// The tables of function pointers through which a lower folder of lib/ reaches a
// higher one (lib/layers.txt): each is declared in the lower folder's header and
// filled here, once, before the first environment starts.

// Fills every table; later calls return at once. Safe from several threads.
void hookinit_install() noexcept;
