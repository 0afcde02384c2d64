#pragma once
// The node's batch runs. A claimed batch job runs on a thread of its own and holds one of
// the node's slots: it moves the job to running (fenced by the claim's attempt), fetches
// the batch's inputs from the manager's internal store with the cluster token, inflating
// them under a cap into the job directory (model.mps, model.prm, model.attr), starts
// `quorix_server --role job --batch` there, and delivers its solution.json.gz to the
// manager, or fails the batch with the job's code and message. A run whose record is no
// longer its own (aborted, requeued after a lapse) kills its process and stops.
#include <atomic>
#include <cstdint>
#include <string>

struct BatchNodeConfig {
  std::string node_id;
  std::string cluster_token;
  std::string data_dir;
  std::string self_exe;          // the server executable, started for the job process
  std::string manager_url;       // where the node fetches inputs and delivers results
  std::string manager_cafile;    // verifies a manager on HTTPS; empty: the system's
  int threads_per_job = 0;
  long job_memory_mb = 0;
  std::uint64_t input_cap = 0;   // inflated bytes of one batch's inputs together
};

void batch_node_init(const BatchNodeConfig& config);
// After a claim: true when the job is a batch job, whose run has then started (or when
// the node began stopping while the store did not answer: the claim is left for the
// requeue). Asks the store again while it does not answer.
bool batch_node_take(const std::string& job, const std::string& attempt, const std::atomic<bool>& stopping);
// Runs in progress: each holds a slot.
int batch_node_running();
// Ends every run (the node stops): processes killed, records left for the requeue.
void batch_node_stop();
