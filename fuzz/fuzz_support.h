// What the fuzzing cases share: the work directory, the console capture,
// the property check and the in-process run of code that may end the run.
// Header-only, so that the regression tests replay the very same cases.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/console.h"

namespace fuzzing {

// A violated property: fuzzers trap, so that libFuzzer keeps the input;
// the regression tests put in a handler that fails the test instead.
using ViolationHandler = void (*)(const char* property);
[[noreturn]] inline void trapOnViolation(const char* property) {
  std::fprintf(stderr, "\nPROPERTY VIOLATED: %s\n", property);
  __builtin_trap();
}
inline ViolationHandler OnViolation = nullptr;

inline void check(bool holds, const char* property) {
  if (holds) return;
  if (OnViolation) OnViolation(property);
  trapOnViolation(property);
}

inline std::string readWholeFile(const char* name) {
  std::string bytes;
  FILE* file = std::fopen(name, "rb");
  if (!file) return bytes;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  std::fclose(file);
  return bytes;
}

inline bool writeWholeFile(const char* name, const void* bytes, std::size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (!file) return false;
  bool written = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

inline bool fileExists(const char* name) { return access(name, F_OK) == 0; }

// Removes every entry of the current directory except the names kept, so
// that no case sees the files of an earlier one.
inline void clearDirectory(const std::vector<std::string>& keep = {}) {
  DIR* directory = opendir(".");
  if (!directory) return;
  std::vector<std::string> doomed;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool kept = false;
    for (const std::string& k : keep) kept = kept || k == name;
    if (!kept) doomed.push_back(name);
  }
  closedir(directory);
  for (const std::string& name : doomed) unlink(name.c_str());
}

// The fuzzer's one work directory, made at start-up and entered for good;
// in memory (/dev/shm) unless TMPDIR says otherwise, since every case
// creates and deletes a dozen files.
inline void enterFreshWorkDirectory(const char* purpose) {
  const char* temp = std::getenv("TMPDIR");
  std::string base = temp && *temp ? temp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  static std::string path;
  path = base + "/msgsieve-fuzz-" + purpose + "-XXXXXX";
  if (!mkdtemp(path.data()) || chdir(path.c_str()) != 0) {
    std::perror("work directory");
    std::abort();
  }
  std::atexit([] {
    clearDirectory();
    if (chdir("/") == 0) rmdir(path.c_str());
  });
}

// Console output of one case, caught in a file: the console writer writes
// to handle 1 in-process.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    host::consoleFlush();
    std::fflush(stdout);
    saved_ = dup(1);
    int file = open(FileName, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (saved_ < 0 || file < 0 || dup2(file, 1) < 0) std::abort();
    close(file);
  }
  ~ConsoleCapture() { restore(); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Everything the console received; puts handle 1 back.
  std::string text() {
    restore();
    std::string captured = readWholeFile(FileName);
    unlink(FileName);
    return captured;
  }

 private:
  static constexpr const char* FileName = "fuzz-console.out";
  void restore() {
    if (saved_ < 0) return;
    host::consoleFlush();
    dup2(saved_, 1);
    close(saved_);
    saved_ = -1;
  }
  int saved_ = -1;
};

// Runs code that may end the run; gives the exit code it ended with, or -1
// when it returned.
inline int runEndingByThrow(const std::function<void()>& code) {
  host::setEndByThrow(true);
  int exitCode = -1;
  try {
    code();
  } catch (const host::ProcessEnd& end) {
    exitCode = end.code;
  }
  host::setEndByThrow(false);
  return exitCode;
}

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

inline std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != text.npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// ---- Character sets, as the models read them ---------------------------------

// The system's conversion, not the program's table.
inline std::string convert(const char* to, const char* from, std::string_view text, bool& whole) {
  iconv_t converter = iconv_open(to, from);
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  char* at = out.data();
  std::size_t inLeft = text.size(), outLeft = out.size();
  whole = converter != reinterpret_cast<iconv_t>(-1) &&
          iconv(converter, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  out.resize(out.size() - outLeft);
  return out;
}

inline std::string cp437InUtf8(std::string_view text) {
  bool whole;
  return convert("UTF-8", "CP437", text, whole);
}

// The characters of UTF-8 text; a byte of no well-formed sequence stands
// for itself, beyond every character.
inline std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t code = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool ok = n > 0 && i + n <= text.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      ok = (cb & 0xC0) == 0x80;
      code = code << 6 | (cb & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= least[n] && !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
    out.push_back(ok ? code : 0x110000 + b);
    i += ok ? n : 1;
  }
  return out;
}

inline bool wellFormed(std::string_view text) {
  for (char32_t c : characters(text))
    if (c >= 0x110000) return false;
  return true;
}

// A name as a UTF-8 message's marker line holds it: well-formed UTF-8
// kept (a character cut at the end dropped), else code page 437 converted.
inline std::string nameInUtf8(std::string_view name) {
  std::size_t whole = name.size();
  for (std::size_t back = 1; back <= 3 && back <= name.size(); ++back) {
    const auto b = static_cast<unsigned char>(name[name.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t needs = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (needs > back) whole = name.size() - back;
    break;
  }
  if (wellFormed(name.substr(0, whole))) return std::string(name.substr(0, whole));
  return cp437InUtf8(name);
}

}  // namespace fuzzing
