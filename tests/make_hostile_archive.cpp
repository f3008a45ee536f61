// make_hostile_archive: writes an archive whose stored names try to leave the extraction folder,
// beside two safe entries and one record marked deleted, for the orvex extract checks.
// Usage: make_hostile_archive ARCHIVE ABSOLUTE_NAME
//   ABSOLUTE_NAME is the absolute path stored as one entry's name; the caller picks one inside
//   its own scratch folder, so that a tool that wrongly follows it is caught without harm.
#include <cstdio>
#include <string>

#include "orvex.h"

namespace {

std::u16string widen(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

bool add(const std::u16string& name, const std::string& content) {
  const int32_t r = Orvex_DLL_Archive_CompressMem(content.data(), int32_t(content.size()), name.c_str(), u"");
  if (r == 1 || r == 2) return true;
  std::fprintf(stderr, "make_hostile_archive: adding an entry failed with %d\n", r);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: make_hostile_archive ARCHIVE ABSOLUTE_NAME\n", stderr);
    return 2;
  }
  if (Orvex_DLL_Archive_Create(widen(argv[1]).c_str()) == 0) {
    std::fprintf(stderr, "make_hostile_archive: cannot create %s\n", argv[1]);
    return 1;
  }
  // The record order is the listing order: the deleted one comes first.
  const bool ok = add(u"gone.txt", "deleted entry\n") && add(u"good.txt", "a safe entry\n") &&
                  add(u"../evil", "climbs out with ..\n") && add(widen(argv[2]), "an absolute name\n") &&
                  add(u"a\\..\\b", "climbs with backslashes\n") && add(u"", "has no name\n") &&
                  add(u"link/escape.txt", "goes through a link\n") && add(u"sub\\inner.txt", "a nested entry\n");
  if (!ok) return 1;
  // The mark stays in the file only without Close, which would compact the record away; the
  // library writes the file out when it is unloaded at exit.
  if (Orvex_DLL_Archive_FindFirst() != 1 || Orvex_DLL_Archive_DeleteRecord() != 1) {
    std::fputs("make_hostile_archive: cannot mark the first record deleted\n", stderr);
    return 1;
  }
  return 0;
}
