// VLSync: the directory sync wizard. Reads the groups and users of the
// domain and saves the chosen ones to the print-accounting server.

#include <xcb/xcb.h>
#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <QMessageBox>
#include <QProgressDialog>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/AppPath.h"
#include "common/EventLogs.h"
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
    "Settings: Config.ini in $VL_HOME when that is set, else beside the program:\n"
    "  [Language]   LanguageFolder, DefaultLanguage: the language files are\n"
    "               <LanguageFolder>/<CODE>.ini, looked for beside the program\n"
    "               (<program folder>/<LanguageFolder>) first, then in\n"
    "               $VL_HOME/<LanguageFolder>; when neither holds the file of\n"
    "               CODE or of DefaultLanguage the wizard says so and exits 1\n"
    "  [Directory]  URI, Bind (GSSAPI or Simple), BindDN, PasswordFile,\n"
    "               CACertFile: the domain to read\n"
    "  [Security]   ClientUserName, ClientPassword: the server's client login\n"
    "  [Ftp]        Password: the server's FTP login\n"
    "  [WizardInfo] ExceptGroups: groups not preselected, separated by \";\"\n"
    "The server is found through VL.ini ([Server] IP, AppServerPort,\n"
    "FtpServerPort; in /etc/vellumark/ or $VL_INI_DIR) or discovery.\n"
    "Under Wayland the window runs on XWayland (Qt's xcb platform), where it\n"
    "can place itself and its error pop-up.\n"
    "Exit codes: 1 without a display, without a language file or when the\n"
    "start-up checks fail, 2 for a parameter other than these.\n";

// The first parameter that is not ours (a switch with its value), or empty.
std::string UnknownParameter(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        std::string folded = vl::sync::FoldName(args[i]);
        if (folded == "/lang" || folded == "/siteid") {
            ++i;  // its value, whatever it is; as the last parameter it is ignored
        } else if (args[i] != "--help" && args[i] != "-h") {
            return args[i];
        }
    }
    return {};
}

// Why Qt would find no display, or empty. Without one its platform plugin
// aborts the program, so the wizard says so itself first.
std::string NoDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0' &&
        !std::string_view(platform).starts_with("xcb")) {
        return {};  // another platform (offscreen, wayland, ...) checks for itself
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        if (platform == nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr) {
            return {};
        }
        return "no display: DISPLAY is not set (the wizard needs an X11 or Wayland desktop)";
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    return failed ? std::string("cannot open the display ") + display : std::string();
}

// Whether the program ends before Qt starts: with the help, or for a
// parameter that is not ours (the exit code is stored in `code`).
bool EndsAtParameters(const std::vector<std::string>& args, int& code) {
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(kHelp, stdout);
            code = 0;
            return true;
        }
    }
    if (std::string unknown = UnknownParameter(args); !unknown.empty()) {
        std::fprintf(stderr, "VLSync: unknown parameter %s (see VLSync --help)\n", unknown.c_str());
        code = 2;
        return true;
    }
    return false;
}

// Without a language every caption would be empty: said in English, on
// stderr and in a box, instead of an empty window.
void SayNoLanguage(const vl::sync::TLanguage& lang) {
    std::fprintf(stderr, "VLSync: %s\n", lang.Problem.c_str());
    QMessageBox b(QMessageBox::Critical, "Vellumark Sync",
                  QString::fromStdString("The wizard cannot start: " + lang.Problem + "."),
                  QMessageBox::Ok);
    b.setObjectName("dlgNoLanguage");
    b.setTextFormat(Qt::PlainText);
    b.exec();
}

void ErrorBox(const QString& title, const std::string& text) {
    QMessageBox b(QMessageBox::Critical, title, QString::fromStdString(text), QMessageBox::Ok);
    b.setTextFormat(Qt::PlainText);
    b.exec();
}

// The wizard's state and its first answers, or no state and the boxes that
// say why. Finding the server and asking the directory take up to a
// connect's time-out each: they run beside a progress box instead of keeping
// the window away without a word.
struct TStarted {
    std::unique_ptr<vl::sync::TGlobalVar> State;
    vl::sync::TInitWizardResult Init;
};

TStarted StartBesideProgress(const std::vector<std::string>& args, const vl::TIniFile& config,
                             const std::shared_ptr<vl::sync::IDirectory>& directory,
                             vl::sync::TWindowSink& sink, const vl::sync::TLanguage& lang,
                             const QString& title) {
    using namespace vl::sync;
    TStarted started;
    QProgressDialog progress(QString::fromStdString(lang.Text("Connecting")), QString(), 0, 0);
    progress.setWindowTitle("Vellumark-" + title);
    progress.setObjectName("dlgConnecting");
    progress.setMinimumDuration(0);
    progress.show();
    QEventLoop waiting;
    std::thread start([&] {
        try {
            started.State =
                std::make_unique<TGlobalVar>(args, FindServer(config), directory, &sink);
            started.Init = InitWizard(*started.State, &lang);
        } catch (const std::exception& e) {
            started.Init.Ok = false;
            started.Init.Boxes.push_back(e.what());
        }
        QMetaObject::invokeMethod(&waiting, "quit", Qt::QueuedConnection);
    });
    waiting.exec();
    start.join();
    return started;
}

// Shows the window on the started state until it is closed; answers the
// exit code.
int RunWindow(vl::sync::TGlobalVar& gv, const vl::sync::TInitWizardResult& init,
              const vl::sync::TLanguage& lang, vl::sync::TWindowSink& sink, const QString& title) {
    using namespace vl::sync;
    int result = 1;
    gv.LocalSource = std::make_shared<TLocalSource>();
    gv.FileSource = std::make_shared<TImportFileSource>();
    TfrmMain window(gv, lang);
    sink.SetWindow(&window);
    window.ApplyLanguage();
    for (const std::string& text : init.Boxes) {
        ErrorBox(title, text);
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
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    if (int code = 0; EndsAtParameters(args, code)) {
        return code;
    }
    vl::SetLogRepeatWindow(vl::kLogRepeatWindow);
    // Wayland lets no window place itself; XWayland does.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr &&
        std::getenv("DISPLAY") != nullptr) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    if (std::string why = NoDisplay(); !why.empty()) {
        std::fprintf(stderr, "VLSync: %s\n", why.c_str());
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setFont(QFont("Tahoma", 8));

    using namespace vl::sync;
    vl::TIniFile config(vl::JoinPath(vl::GetAppPath(), "Config.ini"));
    TLanguage lang = LoadLanguage(vl::GetAppPath(), LanguageCode(args), LanguageHomes());
    if (!lang.Problem.empty()) {
        SayNoLanguage(lang);
        return 1;
    }
    QString title = QString::fromStdString(lang.Text("AppTitle"));
    std::shared_ptr<IDirectory> directory;
    try {
        directory = MakeDirectory(config);
    } catch (const std::exception& e) {
        ErrorBox(title, e.what());  // a [Directory] setting that cannot work
        return 1;
    }
    TWindowSink sink;
    TStarted started = StartBesideProgress(args, config, directory, sink, lang, title);
    if (started.State == nullptr) {
        for (const std::string& text : started.Init.Boxes) {
            ErrorBox(title, text);
        }
        return 1;
    }
    return RunWindow(*started.State, started.Init, lang, sink, title);
}
