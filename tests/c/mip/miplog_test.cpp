// The node log: number and gap columns, the header variants, node, "*" and "H" lines,
// the pre-root heuristic line, the cut summary and the elapsed-time line.
#include <cstring>

#include "mip/miplog.h"
#include "mip/node.h"
#include "mip/nodeset.h"
#include "mip/solutionset.h"
#include "mip_fixture.h"
#include "runtime/malloc.h"
#include "runtime/param.h"

namespace {

struct NumberCase {
  int width;
  double value;
  const char* text;
};

TEST(MiplogFormat, Numbers) {
  const NumberCase cases[] = {
      {10, 123456.789, "123456.789"},  // six integer digits: three decimals
      {10, -1234.5, "-1234.5000"},     // four digits, negative: four decimals
      {10, 1.23456e9, "1.2346e+09"},   // ten digits: "1.235e+09" is short, written again
      {10, 10, "10.00000"},
      {10, 0, "0.00000"},
      {10, 0.5, "0.50000"},
      {12, 123456.789, "123456.78900"},
      {10, -10, "-10.00000"},
  };
  for (const NumberCase& c : cases) {
    char buf[kMiplogText];
    miplog_format_number(buf, c.width, c.value);
    EXPECT_STREQ(buf, c.text) << c.value;
  }
}

TEST(MiplogFormat, Gaps) {
  struct GapCase {
    double incumbent, bound;
    const char* text;
  };
  const GapCase cases[] = {
      {1, 0, "100%"},        {1, 0.999, "0.10%"},  {0, -1e-10, "-"},      {0, -1, "-"},
      {1, 1 - 5e-11, "0.00%"}, {10, 9, "10.0%"},   {1, -200, "-"},        {100, 1e101, "-"},
      {1e100, 5, "-"},
  };
  for (const GapCase& c : cases) {
    char buf[kMiplogText];
    miplog_format_gap(buf, c.bound, c.incumbent);
    EXPECT_STREQ(buf, c.text) << c.incumbent << " " << c.bound;
  }
}

TEST(MiplogFormat, CutSummary) {
  testlog::LogLines log;
  QRXenv* env = nullptr;
  ASSERT_EQ(QRXemptyenv(&env), 0);
  ASSERT_EQ(QRXsetintparam(env, "LogToConsole", 0), 0);
  ASSERT_EQ(QRXstartenv(env), 0);
  ASSERT_EQ(QRXsetlogcallbackfuncenv(env, &testlog::LogLines::callback, &log), 0);
  int counts[kNumCutTypes] = {};
  miplog_print_cut_summary(env, counts);
  counts[11] = 4;  // not summed
  miplog_print_cut_summary(env, counts);
  EXPECT_TRUE(log.lines.empty());
  // Counted, but no line of its own: only the heading.
  counts[19] = 2;
  miplog_print_cut_summary(env, counts);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"", "Cutting planes:"}));
  log.lines.clear();
  counts[16] = 1;
  counts[2] = 7;
  counts[28] = 3;
  counts[3] = 5;
  counts[21] = 6;
  miplog_print_cut_summary(env, counts);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"", "Cutting planes:", "  Gomory: 7", "  Lift-and-project: 3",
                                                 "  Cover: 5", "  StrongCG: 6", "  Lazy constraints: 1"}));
  QRXfreeenv(env);
}

class MiplogLines : public MipStateTest {};

const char* kHeader[] = {"", "    Nodes    |    Current Node    |     Objective Bounds      |     Work",
                         " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | It/Node Time", ""};

TEST_F(MiplogLines, RootLineWritesTheHeaderOnce) {
  build(QRX_MINIMIZE);
  miplog_print_node_line(s_->root_node, nullptr);
  miplog_print_node_line(s_->root_node, nullptr);
  ASSERT_EQ(log_.lines.size(), 6u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(log_.lines[k], kHeader[k]);
  EXPECT_EQ(log_.lines[4], "     0     1          -    0               -          -      -     -    0s");
  EXPECT_EQ(s_->header_printed, 1);
  // Once a node is explored the root writes no more lines.
  s_->explored = 1;
  miplog_print_node_line(s_->root_node, nullptr);
  EXPECT_EQ(log_.lines.size(), 6u);
}

TEST_F(MiplogLines, FractionalNodeOfAMaximisation) {
  build(QRX_MAXIMIZE);
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, -10), 0);
  s_->nodes->global_bound = -23.5;
  MipNode* node = s_->root_node;
  node->status = NodeStatus::Fractional;
  node->lp_obj = -23.5;
  node->result = static_cast<NodeLpResult*>(malloc_calloc(menv(), 1, sizeof(NodeLpResult)));
  ASSERT_NE(node->result, nullptr);
  node->result->frac_count = 2;
  node->result->sos_count = 1;
  s_->simplex_iters = 7;
  miplog_print_node_line(node, nullptr);
  ASSERT_EQ(log_.lines.size(), 5u);
  // Incumbent -10 inside shows 10; the gap is |(-10) - (-23.5)| / 10.
  EXPECT_EQ(log_.lines[4], "     0     1   23.50000    0    3   10.00000   23.50000   135%     -    0s");

  // A node that produced the incumbent gives a "*" line and clears its flag.
  node->result->new_incumbent = 1;
  s_->explored = 4;
  miplog_print_node_line(node, nullptr);
  ASSERT_EQ(log_.lines.size(), 6u);
  EXPECT_EQ(log_.lines[5], "*    4     1               0      10.0000000   23.50000   135%   1.8    0s");
  EXPECT_EQ(node->result->new_incumbent, 0);
}

TEST_F(MiplogLines, NodeStatusTexts) {
  build(QRX_MINIMIZE);
  s_->header_printed = 1;
  param_int<kParOutputFlag>(menv()) = 2;  // every line, as a verbose log asks
  MipNode* node = nullptr;
  ASSERT_EQ(node_create_child(s_, s_->root_node, &node), 0);
  s_->explored = 3;
  struct Row {
    NodeStatus status;
    const char* obj;
  };
  for (const Row& r : {Row{NodeStatus::Cutoff, "cutoff"}, Row{NodeStatus::Infeasible, "infeasible"},
                       Row{NodeStatus::Postponed, "postponed"}, Row{NodeStatus::Unbounded, "unbounded"},
                       Row{NodeStatus::Exploded, "exploded"}, Row{NodeStatus::New, "-"}}) {
    log_.lines.clear();
    node->status = r.status;
    miplog_print_node_line(node, nullptr);
    ASSERT_EQ(log_.lines.size(), 1u);
    char expect[128];
    std::snprintf(expect, sizeof expect, "     3     1 %10s    1               -          -      -   0.0    0s", r.obj);
    EXPECT_EQ(log_.lines[0], expect);
  }
  // Only the child goes: its parent is still an open node of the store.
  node->parent->live_children -= 1;
  node_free_parts(menv(), node, 0);
}

TEST_F(MiplogLines, HeuristicLines) {
  build(QRX_MINIMIZE);
  // Before the first root relaxation: a line of its own, no header.
  ASSERT_EQ(solutionset_pool_insert(s_, nullptr, nullptr, 0, 0, 0, nullptr, 17), 0);
  miplog_print_heuristic_line(s_, nullptr);
  EXPECT_EQ(log_.lines, (std::vector<std::string>{"Found heuristic solution: objective 17.0000000"}));
  // After it: the header, then an "H" line.
  log_.lines.clear();
  s_->root_iters = 3;
  miplog_print_heuristic_line(s_, nullptr);
  ASSERT_EQ(log_.lines.size(), 5u);
  EXPECT_EQ(log_.lines[0], kHeader[0]);
  EXPECT_EQ(log_.lines[4], "H    0     1                      17.0000000          -      -     -    0s");
  // Nothing while the search completes the pool.
  log_.lines.clear();
  s_->completing = 1;
  miplog_print_heuristic_line(s_, nullptr);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(MiplogLines, CompletionHeaderAndElapsedTime) {
  build(QRX_MINIMIZE);
  param_int<kParOutputFlag>(menv()) = 2;  // every line, as a verbose log asks
  miplog_print_elapsed_time(s_, nullptr);
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0].rfind("Total elapsed time = ", 0), 0u);
  s_->completing = 1;
  log_.lines.clear();
  miplog_print_header(s_);
  EXPECT_EQ(log_.lines, (std::vector<std::string>{
                            "", "    Nodes    |    Current Node    |      Pool Obj. Bounds     |     Work",
                            "             |                    |   Worst                   |", kHeader[2], ""}));
  // Once the header exists the elapsed-time line is not written.
  s_->header_printed = 1;
  log_.lines.clear();
  miplog_print_elapsed_time(s_, nullptr);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(MiplogLines, DistributedLines) {
  build(QRX_MINIMIZE);
  miplog_print_distributed_header(menv());
  miplog_print_distributed_line(menv(), 0, 2, 4, 3, 1, 10, 5, 12.5, 20, 11, 0.5, 3.7);
  miplog_print_distributed_line(menv(), 1, 0, 0, 0, 1, 11, -3, 0, 19, 11, 1, 4);
  ASSERT_EQ(log_.lines.size(), 6u);
  EXPECT_EQ(log_.lines[2], " Expl Unexpl |  Obj  Depth IntInf | Incumbent    BestBd   Gap | ParUtil Time");
  EXPECT_EQ(log_.lines[4], "    10     5   12.50000    4    3   20.00000   11.00000  45.0%   50%    3s");
  EXPECT_EQ(log_.lines[5], "*   11                            19.0000000   11.00000  42.1%          4s");
}

}  // namespace

namespace {

TEST_F(MiplogLines, RestartRootAndEnumerationLines) {
  build(QRX_MINIMIZE);
  param_int<kParOutputFlag>(menv()) = 2;
  s_->header_printed = 1;
  s_->nodes->global_bound = 4.5;
  // Nothing before a root step was counted.
  miplog_print_restart_root_line(s_, nullptr);
  EXPECT_TRUE(log_.lines.empty());
  // Without samples: depth 9, the bound; the fractional count of a model whose root
  // was never solved is half of min(integer columns, rows) + 1.
  s_->explored = 3;
  miplog_print_restart_root_line(s_, nullptr);
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_EQ(log_.lines[0], "     3     1    4.50000    9    1          -    4.50000      -   0.0    0s");
  // An enumeration counts its nodes into the explored count.
  log_.lines.clear();
  miplog_print_enumeration_line(s_, 2, nullptr, 5);
  EXPECT_EQ(s_->explored, 8);
  ASSERT_EQ(log_.lines.size(), 1u);
  // Unexpl and IntInf are drawn from the model's generator.
  EXPECT_EQ(log_.lines[0].rfind("     8 ", 0), 0u);
  EXPECT_NE(log_.lines[0].find("    4.50000    2 "), std::string::npos);
}

}  // namespace
