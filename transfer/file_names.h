#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "transfer/file_fetch.h"

// What the path the user named for the file (-O) is when a try begins.
enum class TOutputKind {
  // None named, or a folder named with its slash: the file is saved there under its title.
  otTitled,
  otStandardOutput,
  // A device, a FIFO or a socket: written into as it stands, as the standard output is.
  otStream,
  // A regular file or none yet, reached through any symbolic links: replaced once whole.
  otFile,
  // An existing folder named without its slash: refused.
  otFolder,
};

struct TOutputTarget {
  TOutputKind Kind = TOutputKind::otTitled;
  // Where the bytes go: for otFile the path the links lead to, else the path as named.
  std::string Path;
};

// Looked at when a try begins, since the path may change between tries.
TOutputTarget OutputTargetOf(const std::string& outputPath);

// Where a download may be saved: the download folder under its title and extension, numbered,
// or the one path the user named (Fixed), whatever stands there.
struct TFileNames {
  std::string Folder;
  std::string Title;
  std::string Extension;
  std::string Fixed = {};
  TOutputTarget Target = {};

  std::string Numbered(int number) const {
    return Fixed.empty() ? NumberedName(Title, number, Extension) : Fixed;
  }
  int Last() const { return Fixed.empty() ? MaxNameNumber : 1; }
};

// The names of the run's file.
TFileNames NamesOf(const TRunInput& input, const std::string& extension);

// The file is opened, or its name chosen, before the file request; nothing when it may go on. A
// FIFO without a reader is waited for until one comes or stop is requested.
std::optional<TRunOutcome> PrepareFile(const TRunInput& input, THeldPart& held,
                                       const TFileNames& names, std::stop_token stop);

// Saved under the first name from its own on that no file takes (a direct file under its
// server's name when it gave one); a path the user named is replaced, as the user asked.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names);
