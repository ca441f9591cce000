// Extraction of archive members into the current directory, by base name
// only, keeping their date and time: what pkunzip does.
#include "unzip_work.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "fast_inflate.h"
#include "host/files.h"
#include "host/names.h"

namespace fs = std::filesystem;

namespace zipwork {
namespace {

// A packet cannot make the program fill the disk.
constexpr zip_uint64_t MaxMemberSize = zip_uint64_t{1} << 31;

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};

// A fresh, hidden work file in the current directory; the extracted data
// goes there first so a failed extraction never harms an existing file.
std::unique_ptr<FILE, StreamCloser> createWorkFile(std::string& name) {
  return std::unique_ptr<FILE, StreamCloser>(createNumberedStream(std::string(host::PkunzipWorkStem), name));
}

// Copies the member's data into the stream, never more than it declares.
int copyMemberData(zip_t* zip, zip_uint64_t index, const zip_stat_t& stat, FILE* out, const std::string& name) {
  FastInflate fast = inflateFast(zip, index, stat, out);
  if (fast == FastInflate::Done) return ExitSuccess;
  if (fast == FastInflate::WriteFailed) return fail(ExitWriteError, name + ": write error");
  std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(zip, index, 0));
  if (!member) return fail(ExitBadMember, name + ": " + zip_strerror(zip));
  static std::array<char, 65536> buffer;
  zip_uint64_t total = 0;
  for (;;) {
    zip_int64_t count = zip_fread(member.get(), buffer.data(), buffer.size());
    if (count < 0) return fail(ExitBadMember, name + ": " + zip_file_strerror(member.get()));
    if (count == 0) break;
    total += static_cast<zip_uint64_t>(count);
    if (total > stat.size) return fail(ExitBadMember, name + ": more data than the archive declares");
    if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(count), out) != static_cast<std::size_t>(count))
      return fail(ExitWriteError, name + ": write error");
  }
  if (zip_fclose(member.release()) != 0) return fail(ExitBadMember, name + ": damaged member");
  return ExitSuccess;
}

void setStamp(const std::string& path, time_t stamp) {
  std::error_code ignored;
  auto when = std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(stamp));
  fs::last_write_time(path, when, ignored);
}

// Puts the work file in place of the target and of any file whose name
// differs from it only in case; the resolver learns of both names.
int placeWorkFile(const std::string& work, const std::string& target, const std::string& existing) {
  std::error_code error;
  fs::rename(work, target, error);
  if (error) return fail(ExitWriteError, target + ": " + error.message());
  host::noteCreated(target);
  if (existing != target && fs::remove(existing, error)) host::noteRemoved(existing);
  return ExitSuccess;
}

// A directory is never replaced by a file, nor removed, whatever the case
// of its name: it may hold anything.
int checkTarget(const std::string& target, const std::string& existing, bool overwrite) {
  std::error_code ignored;
  if (fs::is_directory(fs::symlink_status(existing, ignored)))
    return fail(ExitWriteError, target + ": " + existing + " is a directory");
  if (!fs::exists(existing)) return ExitSuccess;
  if (!overwrite) return fail(ExitFileExists, target + ": file exists (use -o to overwrite)");
  unsigned attributes = 0;
  if (host::getAttributes(existing, attributes) == 0 && (attributes & host::AttrReadOnly))
    return fail(ExitWriteError, target + ": file is read-only");
  return ExitSuccess;
}

int extractMember(zip_t* zip, zip_uint64_t index, const std::string& target, bool overwrite) {
  zip_stat_t stat;
  if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return fail(ExitBadMember, target + ": " + zip_strerror(zip));
  if (stat.size > MaxMemberSize) return fail(ExitBadMember, target + ": member larger than 2 GiB refused");
  std::string existing = host::resolvePath(target);
  if (int code = checkTarget(target, existing, overwrite)) return code;

  std::string work;
  auto out = createWorkFile(work);
  if (!out) return fail(ExitWriteError, target + ": cannot create a work file");
  int code = copyMemberData(zip, index, stat, out.get(), target);
  if (std::fclose(out.release()) != 0 && code == ExitSuccess) code = fail(ExitWriteError, target + ": write error");
  if (code == ExitSuccess && (stat.valid & ZIP_STAT_MTIME)) setStamp(work, stat.mtime);
  if (code == ExitSuccess) code = placeWorkFile(work, target, existing);
  std::error_code ignored;
  if (code != ExitSuccess) fs::remove(work, ignored);
  else std::printf("Inflating: %s\n", target.c_str());
  return code;
}

// Directory entries and names that would point at a directory are no files.
bool isFileName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

int extractMembers(zip_t* zip, const std::vector<std::string>& names, bool overwrite) {
  int result = ExitSuccess;
  std::vector<bool> used(names.size());
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    std::string_view base = stored ? host::baseName(stored) : std::string_view();
    if (!isFileName(base)) continue;
    if (!names.empty() && !matchAny(names, base, &used)) continue;
    int code = extractMember(zip, static_cast<zip_uint64_t>(i), std::string(base), overwrite);
    if (result == ExitSuccess) result = code;
  }
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (used[n]) continue;
    int code = fail(ExitNoMatch, names[n] + ": no such member");
    if (result == ExitSuccess) result = code;
  }
  return result;
}


}  // namespace zipwork
