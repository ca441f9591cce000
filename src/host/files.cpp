// Placeholder until the host layer lands.
#include "host/files.h"
#include "host/console.h"
namespace host {
std::string resolvePath(std::string_view p) { return std::string(p); }
FILE* openStream(std::string_view, const char*) { abortRun("not built yet\r\n"); }
int openForReading(std::string_view) { abortRun("not built yet\r\n"); }
int createFile(std::string_view, unsigned) { abortRun("not built yet\r\n"); }
long readHandle(int, void*, unsigned long) { abortRun("not built yet\r\n"); }
long writeHandle(int, const void*, unsigned long) { abortRun("not built yet\r\n"); }
int closeHandle(int) { abortRun("not built yet\r\n"); }
int duplicateHandle(int) { abortRun("not built yet\r\n"); }
int duplicateHandleOnto(int, int) { abortRun("not built yet\r\n"); }
int removeFile(std::string_view) { abortRun("not built yet\r\n"); }
int renameFile(std::string_view, std::string_view) { abortRun("not built yet\r\n"); }
int getAttributes(std::string_view, unsigned&) { abortRun("not built yet\r\n"); }
bool fileExists(std::string_view) { abortRun("not built yet\r\n"); }
int getHandleStamp(int, std::uint16_t&, std::uint16_t&) { abortRun("not built yet\r\n"); }
int setHandleStamp(int, std::uint16_t, std::uint16_t) { abortRun("not built yet\r\n"); }
int getStreamStamp(FILE*, std::uint16_t&, std::uint16_t&) { abortRun("not built yet\r\n"); }
long long streamFileSize(FILE*) { abortRun("not built yet\r\n"); }
std::vector<FoundFile> findFiles(std::string_view) { abortRun("not built yet\r\n"); }
bool wildcardMatch(std::string_view, std::string_view) { abortRun("not built yet\r\n"); }
}
