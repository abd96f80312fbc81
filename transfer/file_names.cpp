#include "transfer/file_names.h"

#include <sys/stat.h>

#include <cerrno>

#include "transfer/fetch_outcome.h"

namespace {

using enum TOutcomeKind;

// The number of the name a run downloads to, or why it cannot start.
struct TNameChoice {
  int Number = 0;
  std::optional<TRunOutcome> Failure;
};

// This link's own kept ".part" under any of the title's names, opened; nothing when none.
std::optional<TNameChoice> OwnKeptName(TPartFile& file, const TFileNames& names,
                                       const std::string& key) {
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    TPartIdentity kept;
    if (!TPartFile::Exists(folder, name) || !TPartFile::KeptIdentity(folder, name, kept) ||
        kept.Key != key) {
      continue;
    }
    const int error = file.Open(folder, name);
    // Set aside like another link's part: it has a name someone else chose too.
    if (error == EMLINK) continue;
    if (error != 0) return TNameChoice{0, OpenFailure(error)};
    // Its identity may have changed between the look and the lock.
    if (!file.Identity().Known() || file.Identity().Key == key) return TNameChoice{number, {}};
    file.Release();
  }
  return std::nullopt;
}

// This link's own kept ".part" is continued (opened); only when there is none the first name
// whose ".part" no other download holds or keeps, and no other name shares, is taken. A name whose
// final file exists may be taken: the commit goes on to a free one.
TNameChoice ChooseName(TPartFile& file, const TFileNames& names, const std::string& key) {
  if (auto own = OwnKeptName(file, names, key)) return *own;
  const std::string& folder = names.Folder;
  for (int number = 1; number <= names.Last(); ++number) {
    const std::string name = names.Numbered(number);
    if (!TPartFile::Exists(folder, name)) return {number, {}};
    TPartIdentity kept;
    if (TPartFile::KeptIdentity(folder, name, kept)) continue;
    // Bytes that nothing identifies belong to no download: the name is free, unless a writer
    // holds it.
    const int error = file.Open(folder, name);
    if (error == EWOULDBLOCK || error == EMLINK) continue;
    if (error != 0) return {0, OpenFailure(error)};
    if (!file.Identity().Known()) return {number, {}};
    file.Release();
  }
  return {0, TRunOutcome{okCannotCreate, EEXIST}};
}

}  // namespace

// The names of the run's file.
TFileNames NamesOf(const TRunInput& input, const std::string& extension) {
  TFileNames names{input.DownloadFolder, FileTitle(input.LinkText, input.LinkKey, extension),
                   extension};
  if (!input.OutputPath.empty() && input.OutputPath != "-") {
    const std::size_t slash = input.OutputPath.rfind('/');
    names.Folder = slash == std::string::npos ? "." : input.OutputPath.substr(0, slash);
    if (slash == 0) names.Folder = "/";
    names.Fixed = input.OutputPath.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  return names;
}

// Saved under the first name from its own on that no file takes; a path the user named is
// replaced, as the user asked.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names) {
  const bool named = !names.Fixed.empty() || held.File.IsStream();
  const int error = named
                        ? held.File.CommitReplacing()
                        : held.File.Commit([&names](int number) { return names.Numbered(number); },
                                           held.NameNumber, names.Last());
  if (error != 0) return {okCannotWrite, error};
  TRunOutcome success{okSuccess};
  if (!named && held.File.Name() != names.Numbered(1)) {
    success.SavedAs = held.File.Name();
  }
  return success;
}

// The file is opened, or its name chosen, before the file request; nothing when it may go on.
std::optional<TRunOutcome> PrepareFile(const TRunInput& input, THeldPart& held,
                                       const TFileNames& names) {
  if (held.File.IsOpen()) return std::nullopt;
  if (input.OutputPath == "-") {
    held.File.OpenStream(STDOUT_FILENO);
    return std::nullopt;
  }
  struct stat st {};
  if (input.Settings.NoClobber &&
      ::stat((names.Folder + "/" + names.Numbered(1)).c_str(), &st) == 0) {
    return TRunOutcome{okAlreadyThere, 0, names.Numbered(1)};
  }
  const TNameChoice choice = ChooseName(held.File, names, input.LinkKey);
  if (choice.Failure) return choice.Failure;
  held.NameNumber = choice.Number;
  return std::nullopt;
}
