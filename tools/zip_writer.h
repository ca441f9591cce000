// pkzip's own archive writer: a new archive written front to back into the
// work file, members copied from the old archive or deflated from files,
// each remembered by its central header alone until the directory and the
// end records close the archive. It writes what libzip writes for the same
// change, byte for byte.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "block_deflate.h"
#include "host/packet_mark.h"
#include "zip_directory.h"

namespace zipwork {

// A file to add, as it was examined before the archive was written.
struct FileToAdd {
  std::string path;         // host path
  std::string stored;       // the member's name
  std::uint64_t size = 0;   // to choose the threads by
  std::time_t modified = 0;
  std::uint32_t mode = 0;   // st_mode
};

// What went wrong, in libzip's terms (its error code and errno), for the
// one line pkzip reports.
struct WriteFailure {
  int code = 0;
  int system = 0;
};

class ZipWriter {
 public:
  // handle: the work file, empty, open for writing.
  explicit ZipWriter(int handle);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A member of the old archive, its data copied as it is, its local header
  // made anew as libzip makes it (readLocalHeader gave `local`).
  bool copyMember(ArchiveReader& reader, const CentralMember& member, const LocalHeader& local);

  // The files in their order, each deflated at the level (1 to 9, 0 stores
  // it), with the cleaned mark when mark is set, on the threads threadsFor
  // gives (deflateThreadsFor). While one deflates on workers, this thread would
  // only wait: it deflates the small files after it meanwhile (into
  // AheadSize bytes of memory, to the bytes they get in their turn), where
  // room (deflateRoom) holds two threads' memory beside the workers.
  bool addFiles(const std::vector<FileToAdd>& files, int level, bool mark,
                const std::function<int(const FileToAdd&)>& threadsFor, int room);
  static constexpr std::size_t AheadSize = 256 * 1024;
  // What the cleaned mark adds to a member's central header: its extra field.
  static constexpr std::size_t MarkFieldSize = 4 + host::CleanedMarkText.size();

  // The central directory and the end records, the archive comment last;
  // then everything is written out.
  bool finish(std::string_view comment);

  const WriteFailure& failure() const { return failure_; }

  // Room for the central headers of the whole archive, when it is known.
  void expectDirectory(std::size_t bytes) { directory_.reserve(bytes); }
  static constexpr std::size_t BufferSize = 256 * 1024;

 private:
  bool put(const void* bytes, std::size_t count);
  bool flush();
  bool patch(std::uint64_t at, const unsigned char* bytes, std::size_t count);
  bool fail(int code, int system);
  std::uint64_t position() const { return buffered_ + used_; }
  // A file deflated ahead of its turn: its data in ahead_, from offset on.
  struct Ahead {
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };

  bool addMember(const FileToAdd& file, int level, bool mark, int threads, const Ahead* ahead,
                 const std::function<bool()>& idle);
  bool deflateData(int file, int level, int threads, std::uint64_t& size, std::uint32_t& crc,
                   const std::function<bool()>& idle);
  bool storeData(int file, std::uint64_t& size, std::uint32_t& crc);
  std::unique_ptr<BlockDeflater> takeSpare(int level, DeflateInput input);
  bool deflateAhead(const FileToAdd& file, int level);
  void remember(const unsigned char* fixed, std::string_view name, std::string_view extra, std::string_view comment);

  int handle_;
  std::unique_ptr<unsigned char[]> buffer_;  // BufferSize bytes not yet written, from buffered_ on, not zeroed
  std::size_t used_ = 0;
  std::uint64_t buffered_ = 0;  // the file position of buffer_[0]
  // The deflater of one thread that the last file left, for the next file
  // of its level: an archive of thousands of index files would set up zlib
  // and 400 KiB of fresh memory for each.
  std::unique_ptr<BlockDeflater> spare_;
  int spareLevel_ = 0;
  std::unique_ptr<unsigned char[]> aheadBytes_;  // AheadSize bytes, made when first needed, not zeroed
  std::size_t aheadUsed_ = 0;
  std::vector<Ahead> ahead_;  // of the files from aheadFirst_ on
  std::size_t aheadFirst_ = 0;
  std::string directory_;       // the central headers so far
  std::uint64_t members_ = 0;
  WriteFailure failure_;
};

}  // namespace zipwork
