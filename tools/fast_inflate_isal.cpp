// Members inflated by ISA-L, with its CRC-32: three times as fast as zlib
// on packet text.
#include <isa-l.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "fast_inflate.h"

namespace zipwork {
namespace {

constexpr std::size_t PieceSize = 64 * 1024;
constexpr zip_uint64_t NeededFacts =
    ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Drops what was written, so that the caller finds the stream as it gave it.
FastInflate startOver(FILE* out) {
  bool emptied = std::fflush(out) == 0 && ftruncate(fileno(out), 0) == 0 && std::fseek(out, 0, SEEK_SET) == 0;
  return emptied ? FastInflate::NotDone : FastInflate::WriteFailed;
}

}  // namespace

FastInflate inflateFast(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, FILE* out) {
  if ((stat.valid & NeededFacts) != NeededFacts || stat.comp_method != ZIP_CM_DEFLATE ||
      stat.encryption_method != ZIP_EM_NONE)
    return FastInflate::NotDone;
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(zip, index, ZIP_FL_COMPRESSED));
  if (!member) return FastInflate::NotDone;
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate, with the CRC-32 of what comes out
  static std::array<unsigned char, PieceSize> input, output;
  zip_uint64_t readIn = 0, written = 0;
  while (state->block_state != ISAL_BLOCK_FINISH) {
    if (state->avail_in == 0) {
      zip_int64_t got = zip_fread(member.get(), input.data(), input.size());
      if (got <= 0) return startOver(out);  // a read error, or the data ends before the stream
      readIn += static_cast<zip_uint64_t>(got);
      state->next_in = input.data();
      state->avail_in = static_cast<std::uint32_t>(got);
    }
    std::uint32_t before = state->avail_in;
    state->next_out = output.data();
    state->avail_out = static_cast<std::uint32_t>(output.size());
    int result = isal_inflate(state.get());
    std::size_t produced = output.size() - state->avail_out;
    written += produced;
    if (result != ISAL_DECOMP_OK || written > stat.size || (produced == 0 && state->avail_in == before &&
                                                            state->block_state != ISAL_BLOCK_FINISH))
      return startOver(out);
    if (produced > 0 && std::fwrite(output.data(), 1, produced, out) != produced) return FastInflate::WriteFailed;
  }
  bool whole = state->avail_in == 0 && readIn == stat.comp_size && written == stat.size && state->crc == stat.crc;
  return whole ? FastInflate::Done : startOver(out);
}

}  // namespace zipwork
