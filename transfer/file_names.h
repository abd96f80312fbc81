#pragma once

#include <optional>
#include <string>

#include "transfer/file_fetch.h"

// Where a download may be saved: the download folder under its title and extension, numbered,
// or the one path the user named (Fixed), whatever stands there.
struct TFileNames {
  std::string Folder;
  std::string Title;
  std::string Extension;
  std::string Fixed = {};

  std::string Numbered(int number) const {
    return Fixed.empty() ? NumberedName(Title, number, Extension) : Fixed;
  }
  int Last() const { return Fixed.empty() ? MaxNameNumber : 1; }
};

// The names of the run's file.
TFileNames NamesOf(const TRunInput& input, const std::string& extension);

// The file is opened, or its name chosen, before the file request; nothing when it may go on.
std::optional<TRunOutcome> PrepareFile(const TRunInput& input, THeldPart& held,
                                       const TFileNames& names);

// Saved under the first name from its own on that no file takes; a path the user named is
// replaced, as the user asked.
TRunOutcome CommitFile(THeldPart& held, const TFileNames& names);
