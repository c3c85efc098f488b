// Peak memory of reading a large import file: the whole-file read it replaced
// (file, decoded text and every record held at once) beside the one-pass
// reader, each in a child process of its own, on one generated CSV.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "synctool/sources/ImportFile.h"

namespace {

using namespace vl::sync;

class TNoSink : public IEventSink {
  public:
    void Post(TSyncEvent) override {}
};

// Writes about mb megabytes of rows: login, full name, one of 200 groups.
void Generate(const std::string& path, long mb, long& rows) {
    std::ofstream out(path, std::ios::binary);
    out << "Login,Full name,Group\n";
    const long bytes = mb * 1024 * 1024;
    rows = 0;
    for (long written = 0; written < bytes; ++rows) {
        // Appended piece by piece: GCC 12's -Wrestrict misfires on "u" + std::string.
        std::string row = "u";
        row.append(std::to_string(rows)).append(",Müller Zhang ").append(std::to_string(rows));
        row.append(",Abteilung ").append(std::to_string(rows % 200)).append("\n");
        out << row;
        written += static_cast<long>(row.size());
    }
}

// Runs work in a child; answers the child's peak resident size in MiB.
double PeakMiB(void (*work)(const std::string&, bool), const std::string& path, bool users) {
    pid_t pid = fork();
    if (pid == 0) {
        work(path, users);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the reader failed\n");
        std::exit(1);
    }
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// What the search did before: the file, its text and all its records at once.
void WholeFile(const std::string& path, bool users) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::vector<vl::TStringList> records = ParseCsv(DecodeImportText(bytes.str()));
    TNoSink sink;
    TGlobalVar gv({"bench"}, nullptr, nullptr, &sink);
    for (size_t i = 1; i < records.size(); ++i) {
        const vl::TStringList& r = records[i];
        if (users) {
            gv.AllUser.AddUser(
                std::make_shared<TUser>(r[0], r[1], "", r[2], GT_GROUP, true, TP_NEW));
        } else if (!gv.AllGroup.IsExists(r[2])) {
            gv.AllGroup.AddGroup(std::make_shared<TGroup>(0, r[2], "", GT_GROUP, true, TP_NEW));
        }
    }
}

// The source as the search runs it now.
void OnePass(const std::string& path, bool users) {
    TNoSink sink;
    TGlobalVar gv({"bench"}, nullptr, nullptr, &sink);
    PrepareImportFile(gv, path);
    gv.FileEncoding = "UTF-8";  // as the column dialog leaves it
    gv.IgnoreFirstLine = true;
    gv.FieldUserNameIndex = 0;
    gv.FieldFullNameIndex = 1;
    gv.FieldGroupIndex = 2;
    TImportFileSource source;
    if (!(users ? source.LoadUsers(gv) : source.LoadGroups(gv))) {
        _exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::puts(
            "Usage: import_file_bench [MB] [USERS_MB]\n"
            "Peak memory of the group search over an MB-megabyte CSV (224) and of the\n"
            "user search over a USERS_MB-megabyte one (22): whole-file read against\n"
            "the one-pass reader, each in a child process.");
        return 0;
    }
    long mb = argc > 1 ? std::atol(argv[1]) : 224;
    long usersMb = argc > 2 ? std::atol(argv[2]) : 22;
    auto dir =
        std::filesystem::temp_directory_path() / ("import-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("VL_HOME", dir.c_str(), 1);
    std::printf("| search | file | rows | whole file: peak MiB | one pass: peak MiB | ratio |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (bool users : {false, true}) {
        const std::string path = dir / "users.csv";
        long rows = 0;
        Generate(path, users ? usersMb : mb, rows);
        double before = PeakMiB(&WholeFile, path, users);
        double after = PeakMiB(&OnePass, path, users);
        std::printf("| %s | %ld MB | %ld | %.0f | %.0f | %.3f |\n", users ? "users" : "groups",
                    users ? usersMb : mb, rows, before, after, after / before);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
