#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "server/base/ConnDataClass.h"

namespace vl {

// VLServer --setup: creates every table, the two notification texts, the
// common paper types and the first administrator on an empty database of the
// configured kind. The
// administrator is VL_ADMIN_NAME (default "Admin"); the password comes from
// VL_ADMIN_PASSWORD, else from the first line of `in`. A database that already
// has the tables is left as it is. Answers the process exit code.
// The secrets a server must not run without, where the settings file leaves
// them empty: a random [Security] ClientPassword (without it any host may act
// as an agent or as the sync tool), [Ftp] Password (the agents' FTP login),
// [Ftp] ConsolePassword (the console's FTP login) and [Security] ConsoleKey
// (without it no console may name its browsers). Tells on out where each was
// written; throws when the file cannot be read or written (its owner and mode
// are kept). When it wrote into a file its group or others may read, says so
// on err and in the log.
void WriteMissingSecrets(const std::string& file, std::ostream& out, std::ostream& err);

// The paper types --setup adds to a new database, so that jobs get a paper
// size and area fees have an area: width and height in millimetres, no fees.
struct TSetupPaperType {
    const char* Name;
    int Width, Height;
};
const std::vector<TSetupPaperType>& SetupPaperTypes();

// paperTypes false leaves a new database without paper types (tests that
// bring their own; VL_SETUP_PAPER_TYPES=0 for the program).
int RunSetup(const TConnData& settings, const std::string& appPath, std::istream& in,
             std::ostream& out, std::ostream& err, bool paperTypes = true);

}  // namespace vl
