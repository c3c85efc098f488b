// Runs the group and the user search of one import file in a process of its
// own, so a test can read the search's peak memory from the process's usage.
// Prints the counts of the users kept and of the events posted.

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "synctool/core/ClassDefine.h"
#include "synctool/core/Events.h"
#include "synctool/sources/ImportFile.h"

using namespace vl::sync;

namespace {

// Every event is kept, as the window's queue keeps them while it is busy.
class QueueSink : public IEventSink {
  public:
    void Post(TSyncEvent event) override {
        std::lock_guard lock(m_);
        const bool ends = event.Id == MSG_ERROR || event.Id == MSG_GROUP_SEARCH_FINISH ||
                          event.Id == MSG_USER_SEARCH_FINISH;
        events_.push_back(std::move(event));
        if (ends) {
            last_ = events_.back().Id;
            cv_.notify_all();
        }
    }
    // The id that ended the search.
    int Wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return last_ != 0; });
        return std::exchange(last_, 0);
    }
    size_t Count() {
        std::lock_guard lock(m_);
        return events_.size();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<TSyncEvent> events_;
    int last_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: import_peak_probe FILE.csv\n";
        return 2;
    }
    QueueSink sink;
    TGlobalVar gv({"VLSync"}, nullptr, nullptr, &sink);
    gv.SearchMode = SCH_USERFILE;
    gv.FileSource = std::make_shared<TImportFileSource>();
    if (!PrepareImportFile(gv, argv[1])) {
        std::cerr << "not an import file: " << argv[1] << "\n";
        return 2;
    }
    gv.IgnoreFirstLine = true;
    gv.FieldUserNameIndex = 0;
    gv.FieldFullNameIndex = 1;
    gv.FieldGroupIndex = 2;
    const auto run = [&](void (TGlobalVar::*start)(), int finish) {
        (gv.*start)();
        const int ended = sink.Wait();
        gv.ClearSearchThread();
        return ended == finish;
    };
    if (!run(&TGlobalVar::StartGroupSearch, MSG_GROUP_SEARCH_FINISH) ||
        !run(&TGlobalVar::StartUserSearch, MSG_USER_SEARCH_FINISH)) {
        std::cerr << "the search failed\n";
        return 1;
    }
    std::cout << "groups " << gv.AllGroup.GetCount() << " users " << gv.AllUser.GetCount() << " in "
              << gv.UserIn.GetCount() << " out " << gv.UserNotIn.GetCount() << " events "
              << sink.Count() << std::endl;
    return 0;
}
