#pragma once
// Putting a verified program file in place of the installed one, so that a crash at any moment leaves
// either the old or the new program, never a mix.
#include <filesystem>
#include <stdexcept>

namespace shell {

class InstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gives `replacement`, a file in the program's own folder, the program's permissions, flushes it to disk,
// renames it over `program` and flushes the folder. Throws InstallError; on failure `program` is
// unchanged and `replacement` is left where it was, for its owner to remove.
void replace_program_file(const std::filesystem::path& program, const std::filesystem::path& replacement);

// The file of the running program (after an earlier replacement in this run, its path, not the old file's).
std::filesystem::path running_program_file();

}  // namespace shell
