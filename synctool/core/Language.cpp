/*
 * Finds, decodes and reads one language file into a TLanguage, then maps its texts to controls of
 * the wizard window and the column dialog. LoadLanguage tries each home from LanguageHomes, with
 * the requested code before the configured default. The first readable file wins, and every key of
 * LanguageKeys is read from its [Sync] section. UTF-16 files pass through DecodeLanguageFile
 * first. ApplyLanguage and FieldSelectTexts only read a loaded TLanguage, where a missing key
 * gives an empty text.
 */
#include "synctool/core/Language.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/AppPath.h"
#include "common/IniFiles.h"
#include "common/TextRoutines.h"

namespace vl::sync {

// Built once on the first call. Only these keys are read from a file, so a key not listed here
// gives an empty text even when the file has it.
const std::vector<std::string_view>& LanguageKeys() {
    static const std::vector<std::string_view> keys{
        "AppTitle", "PopuTitle", "OK", "Cancel", "Exit", "Pre", "Skip", "Next", "Finish", "Add",
        "AddAll", "Remove", "RemoveAll", "Reset", "AuthTitle", "SelGroups", "SelWorkGroups",
        "SelUsers", "SelComputers", "AuthDesc", "AuthByWhich", "ByUser", "ByComputer",
        "UniteByWhich", "UniteByDomain", "UniteDataBase", "FromWhere", "UserinDomain",
        "UserInLocal", "DomainController", "FromDomain", "FromComputer", "FromGroup", "FromFile",
        "FromFileDesc", "ChooseImportFile", "ChooseFileFilter", "ChooseFile", "WrongFile",
        "CaptionFieldSelect", "IgnoreFirstLine", "NotIgnoreFirstLine", "IgnoreFirstLineDesc",
        "FieldChooseDesc", "CaptionName", "CaptionFullName", "CaptionGroup", "CaptionWorkGroup",
        "LeftGroup", "RightGroup", "LeftUser", "RightUser", "LeftComputer", "RightComputer",
        "LeftWorkGroup", "RightWorkGroup", "LoadingDataBase", "LoadingConfig", "LoadingDomainInfo",
        "LoadingGroupPrepare", "LoadingWorkGroupPrepare", "LoadingUserPrepare",
        "LoadingComputerPrepare", "LoadingGroup", "LoadingWorkGroup", "LoadingUser",
        "LoadingComputer", "Uniting", "MovingDefaultGroup", "LoadingGroupComplete",
        "LoadingWorkGroupComplete", "LoadingUserComplete", "LoadingComputerComplete", "HaveNoItem",
        "FileTypeNotMatch", "SavingGroup", "SavingWorkGroup", "SavingUser", "SavingComputer",
        "SavingRightInfo", "SyncTitle", "SyncDesc", "SyncSuccess", "AddNew", "Group", "Success",
        // Texts added since the first 86.
        "SkippedNoGroup", "SearchFailed", "ServerNotFound", "DomainNotFound", "ServerUnreachable",
        "ClientPasswordRefused", "FtpLoginRefused", "DirectoryUnreachable", "DirectoryLogonRefused",
        "DirectoryPasswordUnsafe", "DirectoryPasswordUnreadable", "Connecting", "CaptionEncoding"};
    return keys;
}

// An unknown key returns a static empty string, so the reference stays valid after the call.
const std::string& TLanguage::Text(std::string_view key) const {
    static const std::string none;
    auto it = texts_.find(std::string(key));
    return it == texts_.end() ? none : it->second;
}

// Works on a copy: "A%CRLF%B" comes back as "A\nB", a bare line feed, while the stored text keeps
// its marker.
std::string TLanguage::Lines(std::string_view key) const {
    std::string text = Text(key);
    ReplaceAllText(text, "%CRLF%", "\n");
    return text;
}

void TLanguage::SetText(std::string_view key, std::string text) {
    texts_[std::string(key)] = std::move(text);
}

// With fewer than two bytes, or no UTF-16 byte order mark (FF FE little-endian, FE FF big-endian),
// the bytes come back unchanged. Otherwise the 16-bit units from byte 2 on are read in the mark's
// order and written as UTF-8; an odd last byte is dropped.
std::string DecodeLanguageFile(std::string bytes) {
    if (bytes.size() < 2) {
        return bytes;
    }
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF)) {
        return bytes;
    }
    auto unit = [&](size_t i) -> char32_t {
        auto lo = static_cast<unsigned char>(bytes[i + (little ? 0 : 1)]);
        auto hi = static_cast<unsigned char>(bytes[i + (little ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t c = unit(i);
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and i skips the low unit. If the next unit is not low,
        // only the high one becomes U+FFFD, and the next unit is read on the following pass.
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        AppendUtf8(out, c);
    }
    return out;
}

// The program's folder always comes first; VL_HOME is added only when it is set to a non-empty
// value.
std::vector<std::string> LanguageHomes() {
    std::vector<std::string> homes{GetProgramFolder()};
    const char* home = std::getenv("VL_HOME");
    if (home != nullptr && *home != '\0') {
        homes.emplace_back(home);
    }
    return homes;
}

namespace {

bool Readable(const std::string& file) {
    std::error_code ec;
    return std::filesystem::is_regular_file(file, ec) && std::ifstream(file, std::ios::binary);
}

}  // namespace

// Homes are tried in order, and within each home code comes before fallback. So a fallback file
// beside the program beats a code file in VL_HOME. An empty code or fallback is never opened.
TLanguage LoadLanguage(const std::string& configPath, const std::string& code,
                       const std::vector<std::string>& homes) {
    TIniFile config(JoinPath(configPath, "Config.ini"));
    const std::string folder = config.ReadString("Language", "LanguageFolder", "");
    const std::string fallback = config.ReadString("Language", "DefaultLanguage", "");
    TLanguage lang;
    lang.Code = code;
    std::string looked;
    for (const std::string& home : homes) {
        const std::filesystem::path dir =
            (std::filesystem::absolute(std::filesystem::path(home) / folder)).lexically_normal();
        for (const std::string& c : {code, fallback}) {
            const std::string file = (dir / (c + ".ini")).string();
            // FileName keeps the first candidate, the first home's code file, until a readable
            // file replaces it.
            if (lang.FileName.empty()) {
                lang.FileName = file;  // named even when nothing is found
            }
            if (!c.empty() && Readable(file)) {
                lang.FileName = file;
                std::ifstream in(file, std::ios::binary);
                std::string bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
                TIniFile texts = TIniFile::FromText(DecodeLanguageFile(std::move(bytes)));
                for (std::string_view key : LanguageKeys()) {
                    // ReadString's empty default stores an empty text for each key the file lacks,
                    // so every listed key is set.
                    lang.SetText(key, texts.ReadString("Sync", key, ""));
                }
                return lang;
            }
        }
        std::error_code ec;
        // Each home without a file adds its folder, marked " (no such file)" when the folder
        // exists and " (missing)" when it does not, joined by "; ".
        looked += (looked.empty() ? "" : "; ") + dir.string() +
                  (std::filesystem::is_directory(dir, ec) ? " (no such file)" : " (missing)");
    }
    // Names one file when there is no distinct fallback, e.g. "fr.ini", and both otherwise, e.g.
    // "fr.ini or en.ini".
    const std::string wanted = fallback.empty() || fallback == code
                                   ? code + ".ini"
                                   : code + ".ini or " + fallback + ".ini";
    lang.Problem =
        "no readable language file (" + wanted + ") in the language folder \"" + folder +
        "\" beside the program or in $VL_HOME: " + (looked.empty() ? "none looked in" : looked);
    return lang;
}

std::map<std::string, std::string> ApplyLanguage(const TLanguage& lang) {
    auto t = [&](std::string_view key) { return lang.Text(key); };
    std::map<std::string, std::string> m;
    // The title puts a fixed prefix ahead of AppTitle; the step name starts at the authorisation
    // step and the buttons at Next and Exit.
    m["Application.Title"] = "Vellumark-" + t("AppTitle");
    m["lbTitle"] = "Vellumark-" + t("AppTitle");
    m["lbAppName"] = t("AppTitle");
    m["lbStepName"] = t("AuthTitle");
    m["btnPre"] = t("Pre");
    m["btnNextFinish"] = t("Next");
    m["btnExitSkip"] = t("Exit");

    m["lbStartDesc"] = lang.Lines("AuthDesc");
    m["rgAuthBy"] = t("AuthByWhich");
    m["rbUser"] = t("ByUser");
    m["rbComputer"] = t("ByComputer");
    m["rgUniteBy"] = t("UniteByWhich");
    m["rbbyDomain"] = t("UniteByDomain");
    m["rbbyDatabase"] = t("UniteDataBase");
    m["lbDomainController"] = t("DomainController");
    m["gbUserFrom"] = t("FromWhere");
    m["rbFromDomain"] = t("FromDomain");
    m["rbFromLocal"] = t("FromComputer");
    m["rbFromFile"] = t("FromFile");
    m["lbSelFileDesc"] = lang.Lines("FromFileDesc");
    m["odOpenFile.Title"] = t("ChooseImportFile");
    m["odOpenFile.Filter"] = t("ChooseFileFilter");

    struct Page {
        const char* name;
        const char* left;
        const char* right;
        std::vector<const char*> columns;
    };
    const Page pages[] = {
        {"Group", "LeftGroup", "RightGroup", {"CaptionName"}},
        {"WorkGroup", "LeftWorkGroup", "RightWorkGroup", {"CaptionName"}},
        {"User", "LeftUser", "RightUser", {"CaptionName", "CaptionFullName", "CaptionGroup"}},
        {"Computer", "LeftComputer", "RightComputer", {"CaptionName", "CaptionWorkGroup"}},
    };
    // Control names are built from each page name. For User, lbUserNotIn and lbUserIn take
    // LeftUser and RightUser, and column 2 of both lvUserNotIn and lvUserIn takes CaptionGroup,
    // with columns counted from 0.
    for (const Page& p : pages) {
        std::string n = p.name;
        m["lb" + n + "NotIn"] = t(p.left);
        m["lb" + n + "In"] = t(p.right);
        for (size_t c = 0; c < p.columns.size(); ++c) {
            m["lv" + n + "NotIn.Column" + std::to_string(c)] = t(p.columns[c]);
            m["lv" + n + "In.Column" + std::to_string(c)] = t(p.columns[c]);
        }
        m["lb" + n + "SearchStatus"] = "";
        m["btn" + n + "LeftToRight"] = t("Add");
        m["btn" + n + "AllToRight"] = t("AddAll");
        m["btn" + n + "RightToLeft"] = t("Remove");
        m["btn" + n + "AllToleft"] = t("RemoveAll");
        m["btn" + n + "Reset"] = t("Reset");
    }
    m["lbSyncDesc"] = lang.Lines("SyncDesc");
    m["lbPopuTitle"] = t("PopuTitle");
    return m;
}

// rgSelect.0 and rgSelect.1 are the radio items by index; the field captions get a trailing colon.
std::map<std::string, std::string> FieldSelectTexts(const TLanguage& lang) {
    auto t = [&](std::string_view key) { return lang.Text(key); };
    return {
        {"Caption", t("CaptionFieldSelect")},
        {"lbFieldDesc", lang.Lines("IgnoreFirstLineDesc")},
        {"lbSelectDesc", lang.Lines("FieldChooseDesc")},
        {"rgSelect.0", t("NotIgnoreFirstLine")},
        {"rgSelect.1", t("IgnoreFirstLine")},
        {"lbName", t("CaptionName") + ":"},
        {"lbFullName", t("CaptionFullName") + ":"},
        {"lbGroup", t("CaptionGroup") + ":"},
        {"lbEncoding", t("CaptionEncoding") + ":"},
        {"btnOK", t("OK")},
        {"btnCancel", t("Cancel")},
    };
}

}  // namespace vl::sync
