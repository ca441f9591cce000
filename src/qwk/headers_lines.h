// The lines of HEADERS.DAT and VOTING.DAT: .ini sections, each named by
// the byte position of a message's header in MESSAGES.DAT in hexadecimal
// ("[7f80]"), holding "Key: value" (or "Key = value") lines. Lines end
// with CR LF, LF or a lone CR, all alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/buffered_file.h"

// The longest line taken, its line end not counted.
constexpr std::size_t HeadersLineLimit = 64 * 1024;

// One line as read: its bytes and its line end ("\r\n", "\n", "\r", or
// none at the end of the file).
struct HeadersLine {
  std::string_view text;
  std::string_view end;
};

enum class LineRead { Taken, TooLong, NoMore };

// Reads the next line into `into` (at most HeadersLineLimit bytes, its
// line end not stored). TooLong leaves the input inside the line.
LineRead readHeadersLine(host::BufferedFile& input, char* into, HeadersLine& line);

// Passes over the rest of the line the input stands in, its end included.
void skipHeadersLine(host::BufferedFile& input);

// The name of a section header line ("[name]"), or nothing (a null data
// pointer) for any other line.
std::string_view sectionName(std::string_view text);

// A "Key: value" or "Key = value" line: its key (the blanks around it
// left out) and where its value begins (after the first ':' or '=' and the
// blanks after it); false for a line with no key of its own (one that
// begins with a blank, or holds neither sign).
bool splitKeyLine(std::string_view text, std::string_view& key, std::size_t& valueAt);

// The place a section name gives in hexadecimal (1 to 8 digits), or -1.
std::int64_t placeNamed(std::string_view name);
