#pragma once
// The manager's watch over nodes, and its answers for the jobs of lost nodes.
//
// A registered node (in qrx:nodes) whose entry has expired went 5 s without a heartbeat:
// it is lost. Its claims are released at once, in one script: a job it had claimed but
// not started goes back to the queue at its old place; a running session or worker job
// is marked lost, since its state lived in the process, and the manager answers its
// client from then on; batch jobs go back to the batch store's queue. The node is fenced
// (qrx:fence:<node>): it may neither heartbeat nor claim until it has ended its job
// processes and lifted the fence itself.
//
// Right after Redis itself (re)started, entries may have expired while nobody could
// renew them: nodes are judged only once Redis has been up longer than an entry lives.
//
// Keys besides those of store.h:
//   qrx:nodes            set of registered node ids
//   qrx:fence:<node>     set while a lost node has not yet ended its job processes
//   qrx:job:<id> fields  open: routine of the open job routine (0 none), noted by the node;
//                        text: 1 while a lost job's error fetch waits for its reply
#include <string>

#include "http.h"

// One pass over the registered nodes (the manager calls it every second).
void reaper_tick();

// A node that starts releases what a previous run under its id still holds in Redis (it
// was killed and restarted before the manager noticed): those processes died with it.
// False when the store did not answer it all; the node tries again before it serves.
bool reaper_release_restarted_node(const std::string& node);

// The answer to a worker, keep-alive or queue request of a lost job: the open job routine
// gets its final reply 10030, the error fetch (routine 15) "Compute Server node lost",
// requests the client's job wait sends on its own are taken, everything else gets 503.
HttpResponse reaper_answer_lost(const HttpRequest& req, const std::string& id, const std::string& what);

