// The floor of a whole run: one zlib inflate of the packet's MESSAGES.DAT and
// one zlib deflate of the new MESSAGES.DAT at the packing level, in memory.
//
//   zlib_floor PACKET NEW_MESSAGES_DAT [LEVEL]
// Prints the seconds each took and the compressed size.
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool readWhole(const char* path, std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zlib_floor PACKET NEW_MESSAGES_DAT [LEVEL]\n");
    return 2;
  }
  int level = argc > 3 ? std::atoi(argv[3]) : 6;

  auto start = std::chrono::steady_clock::now();
  int error = 0;
  zip_t* archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) return 1;
  zip_file_t* member = zip_fopen(archive, "MESSAGES.DAT", ZIP_FL_NOCASE);
  if (!member) return 1;
  std::vector<unsigned char> inflated;
  unsigned char buffer[1 << 16];
  zip_int64_t n;
  while ((n = zip_fread(member, buffer, sizeof buffer)) > 0) inflated.insert(inflated.end(), buffer, buffer + n);
  zip_fclose(member);
  zip_close(archive);
  double inflateTime = seconds(start);

  std::vector<unsigned char> fresh;
  if (!readWhole(argv[2], fresh)) return 1;
  start = std::chrono::steady_clock::now();
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
  std::vector<unsigned char> out(deflateBound(&stream, fresh.size()));
  stream.next_in = fresh.data();
  stream.avail_in = static_cast<uInt>(fresh.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) return 1;
  std::size_t compressed = stream.total_out;
  deflateEnd(&stream);
  double deflateTime = seconds(start);

  std::printf("inflate %.6f deflate %.6f compressed %zu inflated %zu\n", inflateTime, deflateTime, compressed,
              inflated.size());
  return 0;
}
