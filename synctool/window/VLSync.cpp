// VLSync: the directory sync wizard. Reads the groups and users of the
// domain and saves the chosen ones to the print-accounting server.

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/AppPath.h"
#include "common/IniFiles.h"
#include "synctool/core/ClassDefine.h"
#include "synctool/core/Language.h"
#include "synctool/sources/ImportFile.h"
#include "synctool/sources/LocalSource.h"
#include "synctool/window/MainForm.h"
#include "synctool/window/SyncDirectory.h"

namespace {

const char kHelp[] =
    "Usage: VLSync [/lang CODE] [/siteid ID]\n"
    "\n"
    "The directory sync wizard: reads the user groups and users of the domain\n"
    "and saves the chosen ones to the print-accounting server.\n"
    "\n"
    "  /lang CODE   language file to use (CHS, CHT, ENG, ...; 1-16 letters,\n"
    "               digits, '-' or '_'); default: from LC_ALL, LC_MESSAGES or LANG\n"
    "  /siteid ID   stored only\n"
    "  --help       this text\n"
    "\n"
    "Settings: Config.ini in the program folder (or in $VL_HOME):\n"
    "  [Language] LanguageFolder, DefaultLanguage: the language files are\n"
    "             <program folder>/../<LanguageFolder>/<CODE>.ini\n"
    "  [Directory] the domain to read; [Security] ClientPassword; [WizardInfo]\n"
    "             ExceptGroups. The server is found through VL.ini or discovery.\n"
    "Under Wayland the window runs on XWayland (Qt's xcb platform), where it\n"
    "can place itself and its error pop-up.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    }
    // Wayland lets no window place itself; XWayland does.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr &&
        std::getenv("DISPLAY") != nullptr) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont("Tahoma", 8));

    using namespace vl::sync;
    vl::TIniFile config(vl::JoinPath(vl::GetAppPath(), "Config.ini"));
    TLanguage lang = LoadLanguage(vl::GetAppPath(), LanguageCode(args));
    QString title = QString::fromStdString(lang.Text("AppTitle"));
    auto box = [&](const std::string& text) {
        QMessageBox b(QMessageBox::Critical, title, QString::fromStdString(text), QMessageBox::Ok);
        b.setTextFormat(Qt::PlainText);
        b.exec();
    };
    std::shared_ptr<IDirectory> directory;
    try {
        directory = MakeDirectory(config);
    } catch (const std::exception& e) {
        box(e.what());  // a [Directory] setting that cannot work
        return 1;
    }
    TWindowSink sink;
    int result = 1;
    {
        TGlobalVar gv(args, FindServer(config), directory, &sink);
        gv.LocalSource = std::make_shared<TLocalSource>();
        gv.FileSource = std::make_shared<TImportFileSource>();
        TfrmMain window(gv, lang);
        sink.SetWindow(&window);
        window.ApplyLanguage();
        TInitWizardResult init = InitWizard(gv);
        for (const std::string& text : init.Boxes) {
            box(text);
        }
        if (init.Ok) {
            window.ApplyInit(init);
            window.Centre();
            window.show();
            result = QApplication::exec();
        }
        // The worker is stopped and joined before the state it works on goes.
        gv.ClearSearchThread();
        sink.SetWindow(nullptr);
    }
    return result;
}
