/*
 * Each VL_REMOTE_<Class> macro takes a macro M and expands to one M(signature, name) per remote
 * method, in listed order. VL_DECLARE_CLIENT_PROXY expands such a list with VL_PROXY_METHOD,
 * turning each entry into a TRemoteMethod member that sends "<Class>.<name>" with its arguments by
 * position. The signature's return type is decoded from the call's result. After the call, each
 * non-const reference parameter receives the value the server sent back in vars. Reordering or
 * retyping a list's parameters therefore changes what every position means. VL_S and VL_REPORT_SIG
 * only shorten signatures.
 */
#pragma once

// The remote interface: every server class with its methods, parameter types
// and order. The server's dispatch and the typed client proxies are both made
// from these lists, so they cannot drift apart. A parameter declared as a
// non-const reference is a var parameter.

#include <string>

#include "common/SyncRows.h"

// Configuration CRC texts, polled by the agents.
#define VL_REMOTE_TConfigChange(M)       \
    M(std::string(), CRC32_Printers)     \
    M(std::string(), CRC32_PrinterGroup) \
    M(std::string(), CRC32_MonitorPort)  \
    M(std::string(), CRC32_PageMark)     \
    M(std::string(), CRC32_WaterMark)    \
    M(std::string(), CRC32_InkSave)

// Administrator accounts.
#define VL_REMOTE_TAdmins(M)                                                               \
    M(void(const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&),                                                            \
      GetFieldsValues)                                                                     \
    M(bool(), Save)                                                                        \
    M(std::string(const std::string&, const std::string&, const std::string&), ChangePWD)  \
    M(bool(), OutPutTable)

// The connected-clients list.
#define VL_REMOTE_TClientInfo(M) M(bool(), OutPutTable)

// Table providers. S is text, B Boolean.
#define VL_S const std::string&
// Each entry becomes a proxy member named after the method, so a name may appear only once per
// list. The same name in different lists is fine, since the command carries the class name, as
// TGroups.OutPutTable and TUsers.OutPutTable show.
#define VL_REMOTE_TGroups(M) M(bool(VL_S), OutPutTable)
// Both methods take one text argument and answer a Boolean. No parameter is a var, so nothing is
// written back to the caller.
#define VL_REMOTE_TUsers(M) M(bool(VL_S), OutPutTable) M(bool(VL_S), OutPutTableQuery)
// Five table methods of one shape, each taking one text. An entry added here becomes a new proxy
// member at its listed position.
#define VL_REMOTE_TPrinters(M)                                                     \
    M(bool(VL_S), OutPutTable)                                                     \
    M(bool(VL_S), OutPutTableQuery)                                                \
    M(bool(VL_S), OutPutTable_MonitorPort)                                         \
    M(bool(VL_S), OutPutTable_Fee)                                                 \
    M(bool(VL_S), OutPutTable_FeeItem)
// GetForWhoConfigID answers text, so the proxy decodes the call's result with
// TWireType<std::string>::From rather than as a Boolean.
#define VL_REMOTE_TPrinterGroup(M) \
    M(bool(VL_S), OutPutTable) M(std::string(VL_S, VL_S), GetForWhoConfigID)
// Save passes a text and a bool by value, so the call writes nothing back. TWaterMark and TInkSave
// repeat these two signatures under their own class names.
#define VL_REMOTE_TPageMark(M) M(bool(VL_S), OutPutTable) M(bool(VL_S, bool), Save)
// This list is identical to TPageMark's; the commands differ only in the class name the proxy puts
// in front.
#define VL_REMOTE_TWaterMark(M) M(bool(VL_S), OutPutTable) M(bool(VL_S, bool), Save)
#define VL_REMOTE_TInkSave(M) M(bool(VL_S), OutPutTable) M(bool(VL_S, bool), Save)
// OutPutTable takes no argument here, unlike the other table providers, so its proxy member is
// called with an empty argument list.
#define VL_REMOTE_TPaperTypes(M) M(bool(), OutPutTable)

// The print-log query.
#define VL_REMOTE_TPrintLogs(M) M(bool(VL_S, bool), OutPutTableQuery)

// Policy configuration. The first two parameters are _ID and ForWho.
#define VL_REMOTE_TConfigPrinter(M)                         \
    M(bool(VL_S, VL_S, std::string&), OutPutUserList)       \
    M(bool(VL_S, VL_S, VL_S, VL_S, bool), SaveConfigPrinter)
// The std::string& third parameter is a var. The caller's string is overwritten with the server's
// value only after Call returns, so a thrown error leaves it untouched.
#define VL_REMOTE_TConfigUser(M)                            \
    M(bool(VL_S, VL_S, std::string&), OutPutPrinterList)    \
    M(bool(VL_S, VL_S, VL_S, VL_S, bool), SaveConfigUser)
// The read's nine var parameters (one text, three doubles, five texts) are each written back in
// position. SaveConfigFileType takes thirteen arguments by value: four texts, three doubles, five
// texts and a bool.
#define VL_REMOTE_TConfigFileType(M)                                                        \
    M(bool(VL_S, VL_S, std::string&, double&, double&, double&, std::string&, std::string&, \
           std::string&, std::string&, std::string&),                                       \
      OutPutFileTypeList)                                                                   \
    M(bool(VL_S, VL_S, VL_S, VL_S, double, double, double, VL_S, VL_S, VL_S, VL_S, VL_S,    \
           bool),                                                                           \
      SaveConfigFileType)
// Same shape as TConfigUser: the read fills one var text, and the save sends four texts and a
// bool.
#define VL_REMOTE_TConfigTime(M)                         \
    M(bool(VL_S, VL_S, std::string&), OutPutConfigTime)  \
    M(bool(VL_S, VL_S, VL_S, VL_S, bool), SaveConfigTime)
// The quota read fills a double and a text. The save sends the two leading texts, the amount as a
// double, one more text and a bool, all by value.
#define VL_REMOTE_TConfigQuota(M)                                  \
    M(bool(VL_S, VL_S, double&, std::string&), OutPutConfigQuota)  \
    M(bool(VL_S, VL_S, double, VL_S, bool), SaveConfigQuota)
// The fee read fills one text and two doubles. The save takes four texts, two doubles and a bool,
// all by value.
#define VL_REMOTE_TConfigFee(M)                                          \
    M(bool(VL_S, VL_S, std::string&, double&, double&), OutPutConfigFee) \
    M(bool(VL_S, VL_S, VL_S, VL_S, double, double, bool), SaveConfigFee)
// Here the methods are named OutPutConfig and SaveConfig, so the proxy commands are
// TConfigMonitorCapture.OutPutConfig and TConfigMonitorCapture.SaveConfig.
#define VL_REMOTE_TConfigMonitorCapture(M)                         \
    M(bool(VL_S, VL_S, std::string&, std::string&), OutPutConfig)  \
    M(bool(VL_S, VL_S, VL_S, VL_S, bool), SaveConfig)
// OutPutTable takes nothing and OutPutTableQuery takes one text; both answer a Boolean.
#define VL_REMOTE_TFileTypes(M) M(bool(), OutPutTable) M(bool(VL_S), OutPutTableQuery)
// A single method with no arguments; the proxy member still makes a full Call and decodes the
// Boolean result.
#define VL_REMOTE_TNotify(M) M(bool(), OutPutTable)
// The print-job road of the workstation agents.
#define VL_REMOTE_TJob(M)                                                                        \
    M(void(bool, const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, int, int, int, int, int, int, int,            \
           const std::string&, const std::string&, const std::string&, const std::string&,       \
           const std::string&, int, const std::string&),                                         \
      SetFields_PrintLogs)                                                                       \
    M(void(const std::string&, const std::string&, const std::string&, const std::string&,       \
           const std::string&, const std::string&),                                              \
      SetFields_Users)                                                                           \
    M(void(const std::string&, const std::string&, const std::string&), SetFields_Groups)        \
    M(void(const std::string&, const std::string&, const std::string&, int, const std::string&,  \
           const std::string&),                                                                  \
      SetFields_Printers)                                                                        \
    M(void(int, int, const std::string&), SetFields_PageCount_Copies_ImgFileName)                \
    M(bool(bool&, bool&), CheckPrintLimit)                                                       \
    M(bool(), Save)                                                                              \
    M(std::string(bool&), Notify)

// Account synchronisation: the sync tool reads groups and users and writes
// what it found in the directory. Failures come back as text in ErrorInfo.
// sApplyGroups and sApplyUsers take many rows of the per-row insert and update
// methods at once (common/SyncRows.h); the int is the number of rows applied.
#define VL_REMOTE_TSyncTools(M)                                                            \
    M(bool(std::string&), sSelectGroups_Table)                                             \
    M(int(std::string&), GetGroupCount)                                                    \
    M(bool(std::string&), sSyncUnfinished)                                                 \
    M(bool(bool, std::string&), sSetSyncUnfinished)                                        \
    M(bool(std::string&), sSelectUsers_Table)                                              \
    M(std::string(const std::string&, const std::string&, std::string&), GetGroupID)       \
    M(int(std::string&), GetConfigID)                                                      \
    M(bool(std::string&), sSelectDefaultGroup_Table)                                       \
    M(bool(const std::string&, const std::string&, std::string&), InsertSysLog)            \
    M(bool(const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, const std::string&, int, int, int,      \
           const std::string&, const std::string&, std::string&),                          \
      sInsertGroup_Table)                                                                  \
    M(bool(const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, std::string&),                          \
      sUpdateGroup_Table)                                                                  \
    M(bool(const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, const std::string&, int, int, int, int, \
           const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, const std::string&, const std::string&, \
           std::string&),                                                                  \
      sInsertUser_Table)                                                                   \
    M(bool(const std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&, const std::string&, const std::string&, \
           std::string&),                                                                  \
      sUpdateUser_Table)                                                                   \
    M(bool(const std::string&, const std::string&, std::string&), sSelectRightsInfo_Table) \
    M(bool(const std::string&, const std::string&, int, int, std::string&),                \
      sInsertRightsInfo_Table)                                                             \
    M(bool(const std::string&, const std::string&, int, int, std::string&),                \
      sUpdateRightsInfo_Table)                                                             \
    M(bool(std::string&), sSelectGroupID_Table)                                            \
    M(bool(), testTran)                                                                    \
    M(bool(const TSyncGroupRows&, int&, std::string&), sApplyGroups)                       \
    M(bool(const TSyncUserRows&, int&, std::string&), sApplyUsers)

// Reports: thirteen simple reports over the print log, the cross table and the
// sum table. Png (var) receives the chart image file name.
#define VL_REPORT_SIG bool(int, std::string&, const std::string&, const std::string&)
// The thirteen simple reports share VL_REPORT_SIG, so changing it changes them all at once. The
// cross table adds three texts and the sum table two after the same four leading parameters. In
// each report the second parameter, a std::string&, receives the server's value.
#define VL_REMOTE_TReports(M)                                                             \
    M(VL_REPORT_SIG, OutPutTable_CountSortUser)                                           \
    M(VL_REPORT_SIG, OutPutTable_CountSortGroup)                                          \
    M(VL_REPORT_SIG, OutPutTable_CountSortPrinter)                                        \
    M(VL_REPORT_SIG, OutPutTable_CountTaskDocType)                                        \
    M(VL_REPORT_SIG, OutPutTable_CountTaskDocPage)                                        \
    M(VL_REPORT_SIG, OutPutTable_CountTaskPaperSize)                                      \
    M(VL_REPORT_SIG, OutPutTable_CountTaskColor)                                          \
    M(VL_REPORT_SIG, OutPutTable_CountTimeHour)                                           \
    M(VL_REPORT_SIG, OutPutTable_CountTimeDay)                                            \
    M(VL_REPORT_SIG, OutPutTable_CountTimeWeek)                                           \
    M(VL_REPORT_SIG, OutPutTable_CountTimeMonth)                                          \
    M(VL_REPORT_SIG, OutPutTable_CountTimeQuarter)                                        \
    M(VL_REPORT_SIG, OutPutTable_CountTimeYear)                                           \
    M(bool(int, std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&, const std::string&),                                       \
      OutPutTable_CountCrossTable)                                                        \
    M(bool(int, std::string&, const std::string&, const std::string&, const std::string&, \
           const std::string&),                                                           \
      OutPutTable_CountUserPrinterSumTable)
