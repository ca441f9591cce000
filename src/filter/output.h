// The only ways bytes reach MESSAGES.NEW (passState.output), and how the
// duplicate check reads them back.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the bytes to MESSAGES.NEW and folds them into the MessageHash; a
// failed write ends the run ("I/O error on Write - is your disk full?").
void writeOut(const void* bytes, std::size_t count);
void putOut(unsigned char byte);

// MESSAGES.NEW's bytes that are final as written (its header block) go
// into passState.kept.
void keepOutput(const void* bytes, std::size_t count);
// The message just written is kept: its header as it is now and the
// bodyLength bytes written after it (summed from the stage where it is
// staged whole, else by writeOut and putOut in passState.bodyCrc once it
// outgrew the stage) go into passState.kept.
// So the sum is of MESSAGES.NEW's final bytes, never read back: a header
// rewritten after its body counts as rewritten, a duplicate written over
// never counts.
void keepMessage(const void* header, std::size_t headerSize, std::int64_t bodyLength);

// Ends the run with the write error.
[[noreturn]] void abortWriteFailed();

// Ends the run with the console text, leaving MESSAGES.NEW as far as the
// pass has written it: the staged message and what duplicates taken out
// while staged left beyond it go out first (a failed write there is not
// reported; the text is the run's message).
[[noreturn]] void abortKeepingOutput(const char* text);

// Ends the run so on a MESSAGES.DAT whose messages cannot be read as they
// say.
[[noreturn]] void abortInvalidMessageData();

// Staging: from beginStagedMessage() to endStagedMessage() the bytes written
// collect in memory (as far as the stage holds them) and reach MESSAGES.NEW
// in one write at the end, so that the message's header can be rewritten
// in place. While a message is staged, MESSAGES.NEW stands at its start.
void beginStagedMessage(std::int64_t position);
// Replaces the first count bytes of the current message, in the stage or,
// where it outgrew the stage, in MESSAGES.NEW (which then stands where it
// stood); neither the message's hash nor its CRC-32 counts them.
void rewriteMessageStart(const void* bytes, std::size_t count);
void endStagedMessage();
// Takes a staged message out without writing it: a duplicate. Its bytes
// are kept aside only for a run that ends before the messages after it
// have covered them (abortKeepingOutput).
void dropStagedMessage();

// Reads count bytes of MESSAGES.NEW at position as written so far, the
// staged message included, without moving MESSAGES.NEW; false on a short
// read.
bool readOutputAt(std::int64_t position, void* bytes, std::size_t count);
