// What the message pass decided, counted per conference when asked for:
// the figures a dry run shows.
#pragma once
#include <cstdint>
#include <map>

// The decisions the pass takes about one message; a message counts once
// under each that applies to it.
enum class Decision {
  Message,      // read from MESSAGES.DAT
  Twit,         // deleted: from or to a name on the twit list
  Duplicate,    // deleted: repeats an earlier message
  Readdressed,  // its To field changed: to its conference's name, or to the user
  Stripped,     // its Internet header lines were stripped
};

struct DecisionCounts {
  std::uint32_t messages = 0;
  std::uint32_t twits = 0;
  std::uint32_t duplicates = 0;
  std::uint32_t readdressed = 0;
  std::uint32_t stripped = 0;
};

// From now on the pass counts its decisions (what was counted before goes).
void startCountingDecisions();

// Counts the decision for a message of the conference, while counting.
void countDecision(Decision decision, std::uint16_t conference);

// The counts by conference number, in rising order.
const std::map<std::uint16_t, DecisionCounts>& decisionCounts();
