#pragma once

namespace vl {

// Event ids of the server's call sites, as written to Logs/Logs.txt.
inline constexpr int kEvtServiceStop = 4015;
inline constexpr int kEvtOpenTable = 5011;
// Report methods: a failed query, chart or save answers False with these.
inline constexpr int kEvtCountSortUser = 7100;
inline constexpr int kEvtCountSortGroup = 7110;
inline constexpr int kEvtCountSortPrinter = 7120;
inline constexpr int kEvtCountTaskDocType = 7130;
inline constexpr int kEvtCountTaskDocPage = 7140;
inline constexpr int kEvtCountTaskPaperSize = 7150;
inline constexpr int kEvtCountTaskColor = 7160;
inline constexpr int kEvtCountTimeHour = 7170;
inline constexpr int kEvtCountTimeDay = 7180;
inline constexpr int kEvtCountTimeWeek = 7190;
inline constexpr int kEvtCountTimeMonth = 7200;
inline constexpr int kEvtCountTimeQuarter = 7210;
inline constexpr int kEvtCountTimeYear = 7220;
inline constexpr int kEvtCountCrossTable = 7230;
inline constexpr int kEvtCountSumTable = 7240;
// The print log's totals: missing or failing (7250); found unlike the log and rebuilt (7251).
inline constexpr int kEvtLogSums = 7250;
inline constexpr int kEvtLogSumsRebuilt = 7251;
inline constexpr int kEvtAcceptPaused = 7801;      // out of descriptors: accepting paused
inline constexpr int kEvtFtpAcceptPaused = 7811;   // the same for FTP, control and data
inline constexpr int kEvtClientListAdd = 7804;     // recording a connection failed
inline constexpr int kEvtLoginRefused = 7805;      // a refused remote-method login
inline constexpr int kEvtBadMessage = 7806;        // a malformed message closed a connection
inline constexpr int kEvtClientListRemove = 7807;  // removing a closed connection failed
inline constexpr int kEvtLoginThrottled = 7808;    // one episode of throttled logins, summed up
inline constexpr int kEvtConsoleLogin = 7809;      // an administrator logged in through a console
inline constexpr int kEvtSaveNoPrinter = 8801;
inline constexpr int kEvtSavePrinter = 8802;
inline constexpr int kEvtSave = 8900;
inline constexpr int kEvtSaveGroup = 8901;
inline constexpr int kEvtSaveUser = 8902;
inline constexpr int kEvtFindPrinter = 8903;
inline constexpr int kEvtFindUser = 8904;
inline constexpr int kEvtFindGroup = 8906;
inline constexpr int kEvtPrinterName = 8907;
inline constexpr int kEvtSavePrinterGroup = 8911;
inline constexpr int kEvtJobCheck = 8921;
inline constexpr int kEvtSavePrintLog = 8923;
// The job lock's lease ran out before its holder saved; and the late Save refused.
inline constexpr int kEvtJobLease = 8925;
inline constexpr int kEvtFeeFailed = 8602;
inline constexpr int kEvtPaperMatch = 8640;
inline constexpr int kEvtFeeAreaPaper = 8650;
inline constexpr int kEvtFeeAdvPaper = 8651;
inline constexpr int kEvtFeeAdvItem = 8653;
inline constexpr int kEvtAdminSave = 8705;
inline constexpr int kEvtAdminChangePWD = 8706;
inline constexpr int kEvtFtpListen = 7810;  // the FTP port cannot be bound
inline constexpr int kEvtFtpLogin = 7820;   // a refused FTP login
inline constexpr int kEvtFtpFile = 7830;    // an upload could not be written or put in place
// Capture files no print-log row names, removed (with their count); or the sweep failed.
inline constexpr int kEvtCaptureSweep = 7835;
inline constexpr int kEvtPrinterCascade = 8310;
// Policy reading (68x0) and saving (68x1).
inline constexpr int kEvtOutPutUserList = 6810;
inline constexpr int kEvtSaveConfigPrinter = 6811;
inline constexpr int kEvtOutPutPrinterList = 6820;
inline constexpr int kEvtSaveConfigUser = 6821;
inline constexpr int kEvtOutPutMonitorCapture = 6830;
inline constexpr int kEvtSaveMonitorCapture = 6831;
inline constexpr int kEvtOutPutFileTypeList = 6850;
inline constexpr int kEvtSaveConfigFileType = 6851;
inline constexpr int kEvtOutPutConfigTime = 6860;
inline constexpr int kEvtSaveConfigTime = 6861;
inline constexpr int kEvtOutPutConfigQuota = 6870;
inline constexpr int kEvtSaveConfigQuota = 6871;
inline constexpr int kEvtOutPutConfigFee = 6880;
inline constexpr int kEvtSaveConfigFee = 6881;
// Printer filters.
inline constexpr int kEvtPrinterMonitorPort = 8804;
inline constexpr int kEvtPrinterFee = 8805;
inline constexpr int kEvtPrinterFeeItem = 8806;
// A page-mark, watermark or ink-saving Save refused (empty ConfigID).
inline constexpr int kEvtMarkSave = 8807;
inline constexpr int kEvtPrintLogQuery = 8910;
inline constexpr int kEvtDataModule = 8914;
inline constexpr int kEvtSharedSettings = 8950;
inline constexpr int kEvtLoadSettings = 9000;

// Account synchronisation: the only failure of TSyncTools that is logged.
inline constexpr int kEvtSyncTestTran = 30100;

}  // namespace vl
