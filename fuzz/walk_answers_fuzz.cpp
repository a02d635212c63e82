// Fuzz target for the answers the walks' children send back (the site
// listing, the log sizes, the database directories): the lines their
// reading logged, then its record, as lib/core/apart.h encodes them. A
// child killed half-way sends a cut answer, so every length in it is
// untrusted. The first byte picks the part and the record type (its
// value mod 3); each part uses the rest:
//  0-2: raw bytes as an answer: no crash, no leak; when they decode, the
//       answer encoded again is no longer than they are, and decodes to
//       itself (the codec agrees with itself whatever came in);
//  3-5: an answer built from the input (lines and a record of any names
//       and figures), encoded: it decodes to the same bytes, and no cut
//       of it, at a length the input picks, nor it with bytes added,
//       decodes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/apart.h"

namespace quorvane::fuzz {
namespace {

using Lines = std::vector<std::string>;

[[noreturn]] void Fail(const char* why, std::string_view bytes) {
  std::fprintf(stderr, "walk answers: %s (%zu bytes)\n", why, bytes.size());
  std::abort();
}

template <class T>
void Raw(std::string_view bytes) {
  Lines lines;
  T record;
  if (!DecodeAnswer(bytes, lines, record)) return;
  const std::string again = EncodeAnswer(lines, record);
  if (again.size() > bytes.size()) Fail("encoded again, an answer grew", bytes);
  Lines lines2;
  T record2;
  if (!DecodeAnswer(again, lines2, record2) || EncodeAnswer(lines2, record2) != again) {
    Fail("an answer encoded again does not decode to itself", bytes);
  }
}

GitAutoCompleteDirectories Listing(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return {};
  std::vector<Folder> folders(in.ConsumeIntegralInRange<size_t>(0, 16));
  for (Folder& f : folders) {
    f.Path = in.ConsumeRandomLengthString(64);
    f.IsEmpty = in.ConsumeBool();
  }
  return {std::move(folders)};
}

LogsDirectories Logs(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return {};
  LogsDirectories logs;
  logs.emplace();
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 16); n > 0; --n) {
    std::shared_ptr<LogSizes> sizes;
    if (in.ConsumeBool()) {
      sizes = std::make_shared<LogSizes>(LogSizes{in.ConsumeIntegral<int64_t>(),
                                                  in.ConsumeIntegral<int64_t>(),
                                                  in.ConsumeIntegral<int64_t>()});
    }
    (*logs)[in.ConsumeRandomLengthString(64)] = std::move(sizes);
  }
  return logs;
}

DatabaseSizesOnDisk Directories(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return {};
  DatabaseSizesOnDisk dirs{SizeDirMap{}};
  for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 16); n > 0; --n) {
    (*dirs.Dirs)[in.ConsumeRandomLengthString(64)] = SizeDir{in.ConsumeIntegral<uint64_t>()};
  }
  return dirs;
}

template <class T>
void Built(FuzzedDataProvider& in, const T& record) {
  Lines lines(in.ConsumeIntegralInRange<size_t>(0, 4));
  for (std::string& line : lines) line = in.ConsumeRandomLengthString(64);
  const std::string bytes = EncodeAnswer(lines, record);
  Lines got_lines;
  T got;
  if (!DecodeAnswer(bytes, got_lines, got) || got_lines != lines ||
      EncodeAnswer(got_lines, got) != bytes) {
    Fail("a whole answer does not come back as it went", bytes);
  }
  const size_t cut = in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1);
  Lines cut_lines;
  T cut_record;
  if (DecodeAnswer(std::string_view(bytes).substr(0, cut), cut_lines, cut_record)) {
    Fail("a cut answer passes for a whole one", bytes);
  }
  Lines more_lines;
  T more;
  if (DecodeAnswer(bytes + in.ConsumeRandomLengthString(8) + '\0', more_lines, more)) {
    Fail("an answer with bytes added passes for a whole one", bytes);
  }
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvane;
  using namespace quorvane::fuzz;
  if (size == 0) return 0;
  const uint8_t part = data[0] % 6;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzedDataProvider in(data + 1, size - 1);
  switch (part) {
    case 0:
      Raw<GitAutoCompleteDirectories>(rest);
      break;
    case 1:
      Raw<LogsDirectories>(rest);
      break;
    case 2:
      Raw<DatabaseSizesOnDisk>(rest);
      break;
    case 3:
      Built(in, Listing(in));
      break;
    case 4:
      Built(in, Logs(in));
      break;
    default:
      Built(in, Directories(in));
      break;
  }
  return 0;
}
