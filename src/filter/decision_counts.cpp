// The message pass's decisions, counted per conference.
#include "filter/decision_counts.h"

namespace {

bool Counting = false;
std::map<std::uint16_t, DecisionCounts> Counts;

}  // namespace

void startCountingDecisions() {
  Counting = true;
  // A second start counts from zero again.
  Counts.clear();
}

void countDecision(Decision decision, std::uint16_t conference) {
  if (!Counting) return;
  // The first decision for a conference creates its entry, so conferences without decisions are
  // absent from the map.
  DecisionCounts& counts = Counts[conference];
  switch (decision) {
    case Decision::Message: ++counts.messages; break;
    case Decision::Twit: ++counts.twits; break;
    case Decision::Duplicate: ++counts.duplicates; break;
    case Decision::Readdressed: ++counts.readdressed; break;
    case Decision::Stripped: ++counts.stripped; break;
  }
}

// The reference is to the live map: later decisions show through it, and a new start empties it.
const std::map<std::uint16_t, DecisionCounts>& decisionCounts() { return Counts; }
