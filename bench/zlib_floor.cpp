// The floor of a whole run: one zlib inflate of the packet's MESSAGES.DAT and
// one zlib deflate of the new MESSAGES.DAT at the packing level, in memory.
// Only the two zlib calls are timed: the compressed member and the new file
// are read into memory first, and the outputs go to buffers of their final
// size, so nothing but the work no cleaner can avoid is counted.
//
//   zlib_floor PACKET NEW_MESSAGES_DAT [LEVEL]
// Prints "inflate SECONDS deflate SECONDS compressed BYTES inflated BYTES".
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The member's deflated bytes as they lie in the archive, and its size.
bool readCompressedMember(const char* packet, std::vector<unsigned char>& compressed, zip_uint64_t& size) {
  int error = 0;
  zip_t* archive = zip_open(packet, ZIP_RDONLY, &error);
  if (!archive) return false;
  zip_int64_t index = zip_name_locate(archive, "MESSAGES.DAT", ZIP_FL_NOCASE);
  zip_stat_t stat;
  bool ok = index >= 0 && zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
            stat.comp_method == ZIP_CM_DEFLATE;
  zip_file_t* member = ok ? zip_fopen_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED) : nullptr;
  if (member) {
    compressed.resize(stat.comp_size);
    ok = zip_fread(member, compressed.data(), compressed.size()) == static_cast<zip_int64_t>(compressed.size());
    zip_fclose(member);
    size = stat.size;
  }
  zip_close(archive);
  return ok && member;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zlib_floor PACKET NEW_MESSAGES_DAT [LEVEL]\n");
    return 2;
  }
  int level = argc > 3 ? std::atoi(argv[3]) : 6;

  std::vector<unsigned char> compressed;
  zip_uint64_t size = 0;
  if (!readCompressedMember(argv[1], compressed, size)) {
    std::fprintf(stderr, "zlib_floor: %s: no deflated MESSAGES.DAT\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> inflated(size);
  auto start = std::chrono::steady_clock::now();
  z_stream in{};
  if (inflateInit2(&in, -MAX_WBITS) != Z_OK) return 1;
  in.next_in = compressed.data();
  in.avail_in = static_cast<uInt>(compressed.size());
  in.next_out = inflated.data();
  in.avail_out = static_cast<uInt>(inflated.size());
  int inflateResult = inflate(&in, Z_FINISH);
  inflateEnd(&in);
  double inflateTime = seconds(start);
  if (inflateResult != Z_STREAM_END || in.total_out != size) {
    std::fprintf(stderr, "zlib_floor: %s: MESSAGES.DAT does not inflate\n", argv[1]);
    return 1;
  }

  std::vector<unsigned char> fresh;
  if (!readWhole(argv[2], fresh)) {
    std::perror(argv[2]);
    return 1;
  }
  start = std::chrono::steady_clock::now();
  z_stream out{};
  if (deflateInit2(&out, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
  std::vector<unsigned char> deflated(deflateBound(&out, fresh.size()));
  out.next_in = fresh.data();
  out.avail_in = static_cast<uInt>(fresh.size());
  out.next_out = deflated.data();
  out.avail_out = static_cast<uInt>(deflated.size());
  if (deflate(&out, Z_FINISH) != Z_STREAM_END) return 1;
  std::size_t compressedSize = out.total_out;
  deflateEnd(&out);
  double deflateTime = seconds(start);

  std::printf("inflate %.6f deflate %.6f compressed %zu inflated %zu\n", inflateTime, deflateTime, compressedSize,
              inflated.size());
  return 0;
}
