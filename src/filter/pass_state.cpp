// The message pass's state and its one reset.
#include "filter/pass_state.h"

#include "host/memory.h"

PassState passState;

void resetPassState() {
  PassState& s = passState;
  s.input.close();
  s.output.close();
  s.messageCount = 0;
  s.bodyByteCount = 0;
  s.messageHash = 0;
  s.headerMessageCount = 0;
  s.furthestOutput = 0;
  s.spinnerIndex = 0;
  s.kept = OutputSum{};
  s.bodyCrc = 0;
  s.outputIdentity = host::FileIdentity{};
  // A terminator in front is enough to make a slot an empty string; the old characters behind it
  // stay.
  for (HeaderSlot& slot : s.headerSlots) slot[0] = '\0';
  s.staged.length = 0;
  s.staged.active = false;
  s.staged.start = 0;
  s.dropped.start = 0;
  s.dropped.end = 0;

  emptyDuplicateIndex(s.duplicates);
  s.places.file.close();
  s.places.recording = false;
  s.places.count = 0;
  s.places.stretchFirst = 0;
  s.places.stretchLength = 0;
  closeHeadersFacts(s.headers);
  prepareNames();
}

void emptyDuplicateIndex(DuplicateIndex& index) {
  if (index.table) host::releaseParagraphs(index.table);
  // Cleared so that a second call does not release the same table again.
  index.table = nullptr;
  // The links between entries keep their old values: with each bucket's first entry at 0, no list
  // leads to them.
  index.bucketFirst.fill(0);
  index.bucketLast.fill(0);
  index.indexed.fill(false);
  index.highestIndexed = 0;
}
