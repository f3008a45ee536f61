// archive/compaction.cpp: marking records deleted, and the compaction that Close runs when marks
// are pending. The live records are copied byte for byte, in chain order, into
// "<archive>.<random>.~lzma~" beside the archive, a file made afresh for this process alone under
// a name nobody can guess ahead; that file is flushed and renamed over the archive in one step
// while both stay locked, so the archive is always there whole, the old one or the new one, and
// no other opener slips in between. Every step after the archive's folder is opened works
// relative to that folder, and right before the rename the archive's name must still lead to the
// locked archive: a file that another program moved onto it is left in place, and so is the
// archive.
// An archive that holds records its chain does not reach is kept as it is: compaction would drop
// them with the bytes around them.
#include "archive/compaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/file_source.h"
#include "records/record_scan.h"

namespace orvex::archive {
namespace {

constexpr const char* kTemporarySuffix = ".~lzma~";
// "." and 16 digits of platform::unpredictableName.
constexpr std::size_t kRandomPart = 17;

// "<name>.<16 random hex digits>.~lzma~". When that name would pass the folder's limit on a file
// name, the archive's name in it is cut short, so the file still lies beside it.
std::string temporaryName(std::string name, std::size_t limit) {
  const std::size_t added = kRandomPart + std::strlen(kTemporarySuffix);
  if (name.size() + added > limit) name.resize(limit > added ? limit - added : 0);
  return platform::unpredictableName(name, kTemporarySuffix);
}

enum class Copy { Done, BadRecord, Failed };

// Copies every live record of the chain. BadRecord when one has sizes out of range or runs past
// the end of the file; Failed when an allocation, a read or a write failed.
Copy copyLiveRecords(ArchiveState& s, platform::File& target) {
  RecordWriter writer(target);
  for (bool found = findFirst(s); found; found = findNext(s)) {
    const records::EntryHeader& h = s.CurrentHeader;
    if (h.Flags & records::FlagDeleted) continue;
    const std::int64_t extent = h.extent();
    // Sizes come from the file: one that runs past its end is refused before any allocation.
    if (h.PayloadSize < 0 || extent > records::kMaxArchiveLength || s.CurrentOffset + extent > s.ArchiveFile->length())
      return Copy::BadRecord;
    // Sizes that disagree with the record's own layout: it runs into the record its link leads to
    // (a link past its end is a gap, which the copy closes), or its payload is shorter than the
    // 4-byte magic every payload starts with. Copied as they claim, the record would swallow part
    // of the next one or lose its own bytes, and the chain of the new file would end there.
    if ((h.NextOffset != 0 && extent > std::int64_t(h.NextOffset)) || h.PayloadSize < 4) return Copy::BadRecord;
    const std::size_t size = std::size_t(extent);
    std::uint8_t* record = writer.room(size);
    if (!record || s.ArchiveFile->readAt(s.CurrentOffset, record, size) != size) return Copy::Failed;
    // A link leads to the record that is written right behind this one.
    if (h.NextOffset != 0) storeLE32(record, static_cast<std::uint32_t>(extent));
    writer.commit(size);
  }
  return writer.flush() ? Copy::Done : Copy::Failed;
}

}  // namespace

std::optional<Temporary> createTemporaryBeside(const platform::Folder& folder, const std::string& name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tempName = temporaryName(name, folder.nameLimit());
    auto file = platform::File::createPrivate(folder, tempName);
    if (file) return Temporary{std::move(*file), std::move(tempName)};
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

bool deleteCurrent(ArchiveState& s) noexcept {
  if (!s.isOpen() || !s.CurrentValid || s.BaseOffset != 0 || s.Replacing || batchRunning(s)) return false;
  // The header as it is in the file now: an append since the cursor read it has set NextOffset,
  // and writing the cursor's copy back would cut the records behind it out of the chain. Any
  // other word that changed means the cursor no longer stands on the record it read.
  FileSource source(*s.ArchiveFile);
  const auto onFile = records::readHeader(source, s.CurrentOffset);
  if (!onFile) return false;
  records::EntryHeader expected = s.CurrentHeader;
  expected.NextOffset = onFile->NextOffset;
  std::uint8_t want[records::kHeaderSize], have[records::kHeaderSize];
  records::encodeHeader(expected, want);
  records::encodeHeader(*onFile, have);
  if (std::memcmp(want, have, sizeof want) != 0) return false;
  if (onFile->Flags & records::FlagDeleted) return false;
  // Only the flag word is written, and only a mark that reached the file counts: a read-only
  // archive keeps none.
  constexpr std::int64_t kFlagsOffset = 20;  // the Flags word's place in the header
  const std::uint32_t flags = onFile->Flags | records::FlagDeleted;
  std::uint8_t word[4];
  storeLE32(word, flags);
  if (!s.ArchiveFile->writeAt(s.CurrentOffset + kFlagsOffset, {{word, sizeof word}})) return false;
  s.CurrentHeader = *onFile;
  s.CurrentHeader.Flags = flags;
  ++s.PendingDeletions;
  return true;
}

CloseOutcome compactAndClose(ArchiveState& s) {
  platform::File& archive = *s.ArchiveFile;
  auto keep = [&](CloseOutcome why = CloseOutcome::Failed) {
    const int error = errno;
    archive.close();
    errno = error;
    return why;
  };
  // The name of the file that was opened: through a link, the link's target, so that the new
  // file takes the archive's place and the link still leads to it.
  const auto ownPath = archive.ownPath(s.ArchivePath);
  if (!ownPath) return keep();
  const std::size_t slash = ownPath->rfind('/');
  const std::string name = slash == std::string::npos ? *ownPath : ownPath->substr(slash + 1);
  const std::string folderPath = slash == std::string::npos ? std::string() : ownPath->substr(0, slash + 1);
  // Opened once; from here on each step works in this folder. It must hold the archive.
  auto folder = platform::Folder::open(folderPath);
  if (!folder || !archive.isNamed(*folder, name)) return keep();
  if (!findFirst(s)) return keep();
  // A read-only archive is never replaced.
  if (archive.attributes() & platform::kAttributeReadOnly) return keep(CloseOutcome::ReadOnly);
  FileSource source(archive);
  if (records::surveyChain(source, s.BaseOffset).lostRecords()) return keep(CloseOutcome::LostRecords);

  // A name that is taken already (by chance, or planted) is never used; another is drawn.
  auto made = createTemporaryBeside(*folder, name);
  if (!made) return keep();
  const std::string tempName = std::move(made->name);
  platform::File* temp = &made->file;
  const Copy copied = copyLiveRecords(s, *temp);
  bool replaced = copied == Copy::Done;
  if (replaced && platform::testHooks().beforeReplace) platform::testHooks().beforeReplace();
  // The archive's permission bits only once the file is complete: until then it is 0600.
  replaced = replaced && temp->setPermissions(archive.permissions()) && temp->sync();
  // Right before the rename: the archive's name still leads to the locked archive, and the
  // temporary name to the new file. A file moved onto either meanwhile is another program's,
  // and stays where it is; so does the archive, wherever it went.
  replaced = replaced && archive.isNamed(*folder, name) && temp->isNamed(*folder, tempName);
  // Both files stay open, and locked, until the new one has the archive's name: an opener that
  // comes in the meantime finds the lock, and one that locked the old file sees it replaced.
  replaced = replaced && folder->rename(tempName, name);
  if (replaced) folder->sync();  // the rename itself on disk
  else if (temp->isNamed(*folder, tempName)) folder->remove(tempName);
  const int error = errno;
  temp->close();
  archive.close();
  errno = error;
  if (copied == Copy::BadRecord) return CloseOutcome::DamagedRecord;
  return replaced ? CloseOutcome::Done : CloseOutcome::Failed;
}

}  // namespace orvex::archive
