#include "server/host/Setup.h"

#include <soci/soci.h>

#include <cstdlib>
#include <exception>
#include <istream>
#include <ostream>

#include "common/Clock.h"
#include "common/TextRoutines.h"
#include "server/base/Constant.h"
#include "server/data/DBValues.h"
#include "server/data/Database.h"
#include "server/data/LogSums.h"
#include "server/data/Schema.h"
#include "server/host/LogSumsSetup.h"

namespace vl {

namespace {

const char* kNotifyEveryJob =
    "您的文档“[Document]”打印[ResultCode]，共[TotalPage]页，费用[TotalCost]元，余额[Balance]元。";
const char* kNotifyRefused = "您的文档“[Document]”被拒绝打印：[ResultDesc]";

bool HasSchema(soci::session& session) {
    try {
        session << "SELECT COUNT(*) FROM Admins WHERE 1=0";
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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

}  // namespace

int RunSetup(const TConnData& settings, const std::string& appPath, std::istream& in,
             std::ostream& out, std::ostream& err) {
    try {
        TDBTarget target =
            ResolveConnectString(DBKindOf(settings.DBType), settings.ConnectString, appPath);
        const TDBKind kind = target.Kind;
        TDatabase db(std::move(target), 1);
        auto session = db.Acquire();
        if (HasSchema(*session)) {
            out << (RepairLogSums(*session, kind, err)
                        ? "The database already has its tables; the print log's totals were "
                          "made again.\n"
                        : "The database already has its tables; nothing was changed.\n");
            return 0;
        }

        const char* nameEnv = std::getenv("VL_ADMIN_NAME");
        std::string adminName = nameEnv != nullptr && *nameEnv != '\0' ? nameEnv : "Admin";
        std::string password;
        if (const char* env = std::getenv("VL_ADMIN_PASSWORD"); env != nullptr) {
            password = env;
        } else {
            std::getline(in, password);
            if (!password.empty() && password.back() == '\r') {
                password.pop_back();
            }
        }
        if (password.empty()) {
            err << "VLServer --setup: no administrator password (set VL_ADMIN_PASSWORD or give "
                   "it on standard input)\n";
            return 1;
        }

        soci::transaction tx(*session);
        for (const std::string& statement : SchemaStatements(kind)) {
            *session << statement;
        }
        const TTableDef& notify = Table("Notify");
        InsertRow(*session, kind, notify,
                  {{"NotifyID", NewGuidString()}, {"InUse", "Y"}, {"NotifyText", kNotifyEveryJob}});
        InsertRow(*session, kind, notify,
                  {{"NotifyID", NewGuidString()}, {"InUse", "Y"}, {"NotifyText", kNotifyRefused}});
        InsertRow(*session, kind, Table("Admins"),
                  {{"AdminName", adminName},
                   {"AdminPWD", HashPassword(password, settings.PasswordSalt)},
                   {"RealName", adminName},
                   {"IsDisabled", "N"},
                   {"IsAdmin", "Y"},
                   {"LastLoginDttm", NowText()}});
        tx.commit();
        RebuildLogSums(*session, kind);  // the empty totals of the empty log
        out << "Created the tables on " << db.DatabaseName() << " and the administrator \""
            << adminName << "\".\n";
        return 0;
    } catch (const std::exception& e) {
        err << "VLServer --setup: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vl
