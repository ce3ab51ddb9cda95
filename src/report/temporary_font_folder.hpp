#pragma once
// The report's fonts lie in a temporary folder of the run when the user's cache folder cannot be
// written (private_fonts.cpp); the end of the process removes it.

namespace qm::report {

// Removes the temporary font folder, if this run needed one. For the end of the process, which runs no
// exit handlers; no report may start after it.
void remove_temporary_font_folder();

}  // namespace qm::report
