/*
 * Prepares a server's database and its settings file for a first run, or brings an existing
 * database up to date. WriteMissingSecrets reads the INI file twice, once parsed to test keys and
 * once as raw text to edit. It fills each empty secret with a random value, then swaps the new
 * text in through ReplaceFile and warns when the file is readable by others. RunSetup first probes
 * for the Admins table. If the table exists, it runs the upgrade steps on a connection without a
 * statement time-out and reports them. If it does not, it creates the schema and the seed rows in
 * one transaction, then rebuilds the empty log totals.
 */
#include "server/host/Setup.h"

#include <fcntl.h>
#include <soci/soci.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/AppPath.h"
#include "common/Clock.h"
#include "common/EventLogs.h"
#include "common/FileRoutines.h"
#include "common/IniFiles.h"
#include "common/RandomToken.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/base/EventIds.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/data/LogSums.h"
#include "server/data/Schema.h"
#include "server/host/LogSumsSetup.h"

namespace vl {

namespace {

// The two texts that RunSetup inserts as in-use Notify rows on a new database.
const char* kNotifyEveryJob =
    "您的文档“[Document]”打印[ResultCode]，共[TotalPage]页，费用[TotalCost]元，余额[Balance]元。";
const char* kNotifyRefused = "您的文档“[Document]”被拒绝打印：[ResultDesc]";

// The WHERE 1=0 probe returns no rows yet still fails when Admins is absent. Any exception,
// including a lost connection, counts as "no schema", so the CREATE statements that follow then
// report the real failure.
bool HasSchema(soci::session& session) {
    try {
        session << "SELECT COUNT(*) FROM Admins WHERE 1=0";
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Columns and placeholders are appended in the same order from values, e.g. {A, B} gives "INSERT
// INTO T (A, B) VALUES (x, y)", where each placeholder is what binder.Add returns. Each value is
// checked against its column's definition before anything is executed.
void InsertRow(soci::session& session, TDBKind kind, const TTableDef& table,
               const TFieldValues& values) {
    TBinder binder(kind);
    std::string columns, placeholders;
    for (const auto& [name, value] : values) {
        CheckFits(table, *table.Field(name), value);
        columns += (columns.empty() ? "" : ", ") + name;
        placeholders += (placeholders.empty() ? "" : ", ") + binder.Add(*table.Field(name), value);
    }
    Execute(session,
            "INSERT INTO " + table.Name + " (" + columns + ") VALUES (" + placeholders + ")",
            binder);
}

// Replaces the file by text through a temporary file beside it, keeping the
// file's owner and mode (it holds secrets).
void ReplaceFile(const std::string& file, const std::string& text) {
    // stat comes first, so a missing file throws before any temporary file exists; the owner and
    // mode to copy also come from here.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        throw std::runtime_error(file + ": " + std::strerror(errno));
    }
    // A fresh GUID beside the file keeps the rename within one filesystem. O_EXCL refuses to reuse
    // an existing name, and mode 0600 keeps the secrets private until fchmod sets the final mode.
    const std::string temp = file + ".setup-" + NewGuidString();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + temp + ": " + std::strerror(errno));
    }
    // The result is ignored because only root may hand a file to another owner; otherwise the new
    // file stays owned by the running user.
    [[maybe_unused]] int owned = ::fchown(fd, st.st_uid, st.st_gid);  // root only; else ours
    // Each step runs only after the one before it succeeded. The copied mode keeps all permission
    // bits, setuid and sticky included.
    const bool written =
        ::fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    // rename replaces the file in one step, so readers see either the old text or the new text. On
    // any failure the temporary file is unlinked and the original stays untouched.
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        // A failed write reports its saved error; a failed rename reports the rename's errno.
        const int why = written ? errno : error;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(why));
    }
}

// Secrets in a file its group or others may read are theirs as well: the
// operator is told, on err and in the log, as the file keeps its mode.
void WarnIfReadable(const std::string& file, std::ostream& err) {
    struct stat st {};
    // No warning is given when the file cannot be stat'ed or has neither the group-read bit nor
    // the other-read bit.
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        return;
    }
    char mode[8];
    // Four octal digits, e.g. "0644" for a file that group and others may read.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string text = file + " holds secrets now, yet its group or others may read it " +
                             "(mode " + mode + "): make it its owner's alone with chmod 600 " +
                             file;
    err << "VLServer --setup: " << text << "\n";
    TLogsWriter("Logs.txt", GetAppPath()).WriteWarnning(kEvtLoadSettings, text);
}

}  // namespace

void WriteMissingSecrets(const std::string& file, std::ostream& out, std::ostream& err) {
    // The values tested below come from this parse of the file as it was at the start; edits go
    // only into text, so they never affect these tests.
    const TIniFile ini(file);
    if (!ini.Error().empty()) {
        throw std::runtime_error("cannot read " + ini.Error());
    }
    struct {
        const char* Section;
        const char* Key;
        const char* Who;
    } secrets[] = {{"Security", "ClientPassword", "the agents' and the sync tool's"},
                   {"Ftp", "Password", "the agents' and the sync tool's"},
                   {"Ftp", "ConsolePassword", "the web console's [Ftp] Password in its"}};
    // The raw text is read separately so that SetIniValue changes only the keys it sets and leaves
    // the rest of the file as it was.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    std::string told;
    // Example: ClientPassword set and both FTP passwords empty gives two GUIDs written and two
    // lines in told.
    for (const auto& s : secrets) {
        if (!ini.ReadString(s.Section, s.Key, "").empty()) {
            continue;
        }
        text = SetIniValue(text, s.Section, s.Key, NewGuidString());
        told += std::string("Wrote a random [") + s.Section + "] " + s.Key + " into " + file +
                "; copy it into " + s.Who + " Config.ini.\n";
    }
    // Without the key no console can name its browsers: every login through
    // it would be throttled as the console's own.
    if (ini.ReadString("Security", "ConsoleKey", "").empty()) {
        // ConsoleKey takes a RandomToken value rather than a GUID string.
        text = SetIniValue(text, "Security", "ConsoleKey", RandomToken());
        told += "Wrote a random [Security] ConsoleKey into " + file +
                "; copy it into the web console's Config.ini.\n";
    }
    // A file that already has every secret is never rewritten, and no readability warning is given
    // for it.
    if (!told.empty()) {
        ReplaceFile(file, text);
        out << told;
        WarnIfReadable(file, err);
    }
}

// The list is built once on first call, and the returned reference stays valid for the rest of the
// program.
const std::vector<TSetupPaperType>& SetupPaperTypes() {
    // B4 and B5 as the print dialogs name them (JIS); the ISO sizes are
    // within the match's tolerance of B5, not of B4.
    static const std::vector<TSetupPaperType> papers = {
        {"A3", 297, 420}, {"A4", 210, 297},     {"A5", 148, 210},   {"B4", 257, 364},
        {"B5", 182, 257}, {"Letter", 216, 279}, {"Legal", 216, 356}};
    return papers;
}

int RunSetup(const TConnData& settings, const std::string& appPath, std::istream& in,
             std::ostream& out, std::ostream& err, bool paperTypes) {
    try {
        TDBTarget target =
            ResolveConnectString(DBKindOf(settings.DBType), settings.ConnectString, appPath);
        const TDBKind kind = target.Kind;
        TDatabase db(std::move(target), 1);
        auto session = db.Acquire();
        // An existing database is only upgraded: no administrator is made, no password is read and
        // no seed rows are added.
        if (HasSchema(*session)) {
            // Changes of a large database take minutes: on a connection
            // without the statement time-out.
            auto unbounded = db.ConnectUnbounded();
            const TColumnChanges changed = MigrateColumns(
                *unbounded, kind, [&](const std::string& line) { err << line << std::endl; });
            const bool remade = RepairLogSums(*unbounded, kind, err);
            std::vector<std::string> done;
            if (changed.NameColumns > 0) {
                done.push_back(std::to_string(changed.NameColumns) +
                               " name columns now compare as on every database kind");
            }
            if (changed.TotalColumns > 0) {
                done.push_back(std::to_string(changed.TotalColumns) +
                               " total columns now hold 64-bit numbers");
            }
            if (remade) {
                done.push_back("the print log's totals were made again");
            }
            // Example: NameColumns 3, TotalColumns 0 and remade false print "The database already
            // has its tables; 3 name columns now compare as on every database kind."
            out << "The database already has its tables; "
                << (done.empty() ? std::string("nothing was changed") : JoinStrings(done, "; "))
                << ".\n";
            return 0;
        }

        const char* nameEnv = std::getenv("VL_ADMIN_NAME");
        // An empty VL_ADMIN_NAME counts as unset and gives "Admin".
        std::string adminName = nameEnv != nullptr && *nameEnv != '\0' ? nameEnv : "Admin";
        std::string password;
        // A VL_ADMIN_PASSWORD that is set but empty is still used, so standard input is not read
        // and the empty check below fails with exit 1.
        if (const char* env = std::getenv("VL_ADMIN_PASSWORD"); env != nullptr) {
            password = env;
        } else {
            std::getline(in, password);
            // A trailing CR from a line ending in CRLF is dropped, so the same typed password
            // gives the same hash.
            if (!password.empty() && password.back() == '\r') {
                password.pop_back();
            }
        }
        if (password.empty()) {
            err << "VLServer --setup: no administrator password (set VL_ADMIN_PASSWORD or give "
                   "it on standard input)\n";
            return 1;
        }

        // The schema and all seed rows commit together. An exception before commit leaves the soci
        // transaction to roll back when it is destroyed.
        soci::transaction tx(*session);
        for (const std::string& statement : SchemaStatements(kind)) {
            *session << statement;
        }
        const TTableDef& notify = Table("Notify");
        InsertRow(*session, kind, notify,
                  {{"NotifyID", NewGuidString()}, {"InUse", "Y"}, {"NotifyText", kNotifyEveryJob}});
        InsertRow(*session, kind, notify,
                  {{"NotifyID", NewGuidString()}, {"InUse", "Y"}, {"NotifyText", kNotifyRefused}});
        // The console writes a paper type's name as its code too.
        for (const TSetupPaperType& p :
             paperTypes ? SetupPaperTypes() : std::vector<TSetupPaperType>{}) {
            InsertRow(*session, kind, Table("PaperTypes"),
                      {{"PaperTypeID", NewGuidString()},
                       {"PaperTypeName", p.Name},
                       {"PaperTypeCode", p.Name},
                       {"PaperWidth", p.Width},
                       {"PaperHeight", p.Height},
                       {"GrayFee", 0.0},
                       {"ColorFee", 0.0}});
        }
        InsertRow(*session, kind, Table("Admins"),
                  {{"AdminName", adminName},
                   {"AdminPWD", HashPassword(password, settings.PasswordSalt)},
                   {"RealName", adminName},
                   {"IsDisabled", "N"},
                   {"IsAdmin", "Y"},
                   {"LastLoginDttm", NowText()}});
        tx.commit();
        // This runs after the commit, outside the transaction, on the same session.
        RebuildLogSums(*session, kind);  // the empty totals of the empty log
        out << "Created the tables on " << db.DatabaseName() << ", "
            << (paperTypes ? SetupPaperTypes().size() : 0)
            << " paper types and the administrator \"" << adminName << "\".\n";
        return 0;
    } catch (const std::exception& e) {
        err << "VLServer --setup: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vl
