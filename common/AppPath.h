#pragma once

#include <string>

namespace vl {

// The program folder with a trailing "/": the folder of the running executable,
// or the value of VL_HOME when that is set (tests and packages use it).
std::string GetAppPath();

// The folder of the running executable with a trailing "/", whatever VL_HOME says.
std::string GetProgramFolder();

// Joins a folder (with or without a trailing "/") and a name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace vl
