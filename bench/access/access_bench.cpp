/*
 * Benchmarks the accessibility adapter on one large synthetic tree: building the update, checking
 * it with check_complete_update, and applying it to a WindowAdapter as a repeat full update, a
 * one-record update, and a first update onto an empty adapter. Every benchmark takes its records
 * from build_update. That function writes the root first. It then writes each group's children,
 * each label's run just before the label, and each group right after its children.
 */
#include <benchmark/benchmark.h>

#include "access/adapter.h"

namespace zav::access {
namespace {

// 10k records: a root with 100 groups of 99 children each; every tenth child
// is a label holding one text run (1k runs in all).
TreeUpdate build_update(int generation) {
  TreeUpdate u;
  u.tree = TreeInfo{1};
  u.focus = 1;
  u.nodes.reserve(11000);
  Node root;
  root.role = Role::Window;
  root.bounds = Rect{0, 0, 1920, 1080};
  // Ids are handed out in order, with the root at 1 and each group taking 100 ids. Group 0 is id 2
  // and its children are 3 to 101; group 1 is id 102.
  NodeId next = 2;
  std::vector<std::pair<NodeId, Node>> rest;
  rest.reserve(11000);
  for (int g = 0; g < 100; ++g) {
    NodeId group_id = next++;
    root.children.push_back(group_id);
    Node group;
    group.role = Role::Group;
    group.bounds = Rect{0, g * 10.0, 1920, g * 10.0 + 10};
    for (int c = 0; c < 99; ++c) {
      NodeId id = next++;
      group.children.push_back(id);
      Node n;
      n.bounds = Rect{c * 19.0, g * 10.0, c * 19.0 + 18, g * 10.0 + 10};
      if (c % 10 == 0) {
        n.role = Role::Label;
        // Sets the top bit and shifts the child id up 16 bits, so run ids never meet the small
        // sequential ids. For example, child 3 gives 2^63 | 196608.
        NodeId run_id = (NodeId{1} << 63) | (id << 16);
        n.children = {run_id};
        Node run;
        run.role = Role::TextRun;
        // The generation shifts each number in the text, so consecutive generations differ in
        // every run and button label.
        run.value = "label number " + std::to_string(id + generation);
        // Gives one entry per byte of text. Byte i sits at x = 7*i and is 7 wide.
        run.character_lengths.assign(run.value->size(), 1);
        for (std::size_t i = 0; i < run.value->size(); ++i) {
          run.character_positions.push_back(float(i * 7));
          run.character_widths.push_back(7.f);
        }
        // "label " is 6 bytes and "label number " is 13, so words start at "number" and at the
        // digits.
        run.word_starts = {6, 13};
        run.text_direction = TextDirection::LeftToRight;
        run.bounds = n.bounds;
        rest.push_back({run_id, std::move(run)});
      } else {
        n.role = Role::Button;
        n.label = "button " + std::to_string(id + generation);
        n.actions = {Action::Click, Action::Focus};
      }
      rest.push_back({id, std::move(n)});
    }
    rest.push_back({group_id, std::move(group)});
  }
  u.nodes.push_back({1, std::move(root)});
  for (auto& p : rest) u.nodes.push_back(std::move(p));
  return u;
}

void BM_BuildUpdate(benchmark::State& state) {
  for (auto _ : state) {
    auto u = build_update(0);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_BuildUpdate)->Unit(benchmark::kMillisecond);

void BM_CheckCompleteUpdate(benchmark::State& state) {
  auto u = build_update(0);
  // The update is built once outside the loop, so only the check is timed.
  for (auto _ : state) benchmark::DoNotOptimize(check_complete_update(u));
}
BENCHMARK(BM_CheckCompleteUpdate)->Unit(benchmark::kMillisecond);

// What a frame does: apply a complete update onto the tree already held.
void BM_ApplyCompleteUpdate(benchmark::State& state) {
  WindowAdapter adapter;
  // The first full update is applied untimed, so each timed update replaces a tree that is already
  // held.
  adapter.update(build_update(0));
  int gen = 1;
  for (auto _ : state) {
    state.PauseTiming();
    // gen%2 alternates 1, 0, 1, …, so each timed update changes every text. Building it is
    // excluded from the timing.
    auto u = build_update(gen++ % 2);
    state.ResumeTiming();
    auto problem = adapter.update(std::move(u));
    if (problem) state.SkipWithError(problem->c_str());
  }
  // Reports how many records the adapter holds after the last update.
  state.counters["records"] = double(AdapterTestHook::tree(adapter).size());
}
BENCHMARK(BM_ApplyCompleteUpdate)->Unit(benchmark::kMillisecond);

// One record relabelled on a tree of 11k records.
void BM_ApplyOneRecord(benchmark::State& state) {
  WindowAdapter adapter;
  auto full = build_update(0);
  // Index 0 is the root, 1 is the run of label 3, 2 is label 3, and 3 is id 4, a button. It is
  // copied before `full` is moved away.
  const auto sample = full.nodes[3];  // a button below the first group
  adapter.update(std::move(full));
  int n = 0;
  for (auto _ : state) {
    TreeUpdate u;
    u.focus = 1;
    u.nodes.push_back(sample);
    // A new label every iteration makes each update a real change.
    u.nodes.back().second.label = "relabelled " + std::to_string(n++);
    auto problem = adapter.update(std::move(u));
    if (problem) state.SkipWithError(problem->c_str());
  }
}
BENCHMARK(BM_ApplyOneRecord)->Unit(benchmark::kMicrosecond);

void BM_ApplyFirstUpdate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto u = build_update(0);
    // Allocation, construction and deletion are paused, so only the first update onto an empty
    // adapter is timed.
    auto* adapter = new WindowAdapter;
    state.ResumeTiming();
    adapter->update(std::move(u));
    state.PauseTiming();
    delete adapter;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyFirstUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zav::access
