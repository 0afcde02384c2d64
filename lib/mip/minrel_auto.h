#pragma once
// The automatic MinRel schedule of a stalled search (MinRelNodes -1): the search asks
// for a run between cycles, the heuristic dispatcher grants it at its next call and
// runs MinRel (heuristics/minrel.h) with the granted node count.
struct MipState;

// The automatic node counts of MinRelNodes -1: a first run of 50000 nodes, then one of
// 500000 once the nodes since the last restart reach five times what was granted.
inline constexpr int kMinRelAutoFirst = 50000;
inline constexpr int kMinRelAutoSecond = 500000;
// Nodes since the last restart above which a stalled search asks for MinRel.
inline constexpr double kMinRelAutoNodes = 50000;

// The stalled search's MinRel trigger. root: the root state (its pending and granted
// counts); searched: the state being searched (root node, incumbent, model).
// since_restart: nodes explored since the last restart. When MinRelNodes is -1, the
// objective is empty, no solution is known, general integers make over 1% of the
// columns and more than 50000 nodes passed, records the next automatic count as
// pending and returns 1 (the next dispatcher call grants it and runs MinRel);
// otherwise 0 and nothing changes. Called between cycles, with no worker running.
int minrel_auto_request(MipState* root, const MipState* searched, double since_restart);

// The dispatcher's grant under MinRelNodes -1: when root holds a pending count p > 0,
// adds p to the granted total, clears the pending count and returns p, with *focus 1
// when an earlier count was granted (else -1). Returns 0 when nothing is pending.
int minrel_auto_grant(MipState* root, int* focus);
