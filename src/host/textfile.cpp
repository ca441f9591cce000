// Placeholder until the host layer lands.
#include "host/textfile.h"
#include "host/console.h"
namespace host {
TextFile::~TextFile() {}
bool TextFile::open(std::string_view, const char*) { abortRun("not built yet\r\n"); }
bool TextFile::close() { abortRun("not built yet\r\n"); }
char* TextFile::readLine(char*, int) { abortRun("not built yet\r\n"); }
bool TextFile::write(std::string_view) { abortRun("not built yet\r\n"); }
bool TextFile::printf(const char*, ...) { abortRun("not built yet\r\n"); }
bool TextFile::flush() { abortRun("not built yet\r\n"); }
int TextFile::readChar() { abortRun("not built yet\r\n"); }
}
