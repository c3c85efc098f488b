/*
 * Runs the sweep of unnamed capture files, either on a worker thread owned by a TCaptureSweeper or
 * once from the command line. The thread waits under mutex_ until the data module reports no start
 * problem. It then sweeps, sleeps every_ on wake_ and repeats until the destructor sets stopping_
 * and notifies. Each sweep runs with the lock released and is handed a Stopping callback, so it
 * can check for a stop while it works.
 */
#include "server/host/CaptureSweeper.h"

#include <exception>
#include <ostream>
#include <string>

#include "common/EventLogs.h"
#include "server/base/Constant.h"
#include "server/base/EventIds.h"
#include "server/classes/CaptureSweep.h"
#include "server/data/DataModule.h"
#include "server/data/Database.h"

namespace vl {

namespace {
// How often a database that is not usable yet is looked at again.
constexpr std::chrono::seconds kWaitForDatabase{5};
}  // namespace

// thread_ is declared last, so it starts only after dm_, every_, mutex_, wake_ and stopping_ are
// initialised, and Run can use them at once.
TCaptureSweeper::TCaptureSweeper(TDM& dm, std::chrono::seconds every)
    : dm_(dm), every_(every), thread_([this] { Run(); }) {}

TCaptureSweeper::~TCaptureSweeper() {
    {
        std::lock_guard lock(mutex_);
        // Setting the flag under mutex_ means Run cannot test the predicate and then begin waiting
        // after this notify, which would miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    // join waits for a running sweep to return, so dm_ must outlive this object.
    thread_.join();
}

// The sweep calls this on the worker thread while Run holds no lock, so it takes mutex_ itself.
bool TCaptureSweeper::Stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TCaptureSweeper::Run() {
    std::unique_lock lock(mutex_);
    // Never before the database is open with its tables: without the log
    // every capture would look unnamed.
    while (!dm_.StartProblem().empty()) {
        // A predicate wait returns true only when stopping_ is set; a five-second timeout returns
        // false and the start problem is checked again.
        if (wake_.wait_for(lock, kWaitForDatabase, [this] { return stopping_; })) {
            return;
        }
    }
    do {
        // Releasing the lock lets the destructor set stopping_ and lets Stopping() read it without
        // deadlocking during the sweep.
        lock.unlock();
        try {
            SweepCaptures(dm_, {.Stopping = [this] { return Stopping(); }});
        } catch (const std::exception& e) {
            // A failed sweep is only logged; the loop still waits every_ and tries again.
            WriteErrorLog(kEvtCaptureSweep,
                          std::string("The sweep of unnamed capture files failed: ") + e.what());
        }
        // A stop requested during the sweep is seen by the predicate at once, so the loop ends
        // without waiting out every_.
        lock.lock();
    } while (!wake_.wait_for(lock, every_, [this] { return stopping_; }));
}

int RunSweepCaptures(const TConnData& settings, const std::string& appPath, std::ostream& out,
                     std::ostream& err) {
    const std::string root = ResolveContentPath(settings.PrintContentPath, appPath);
    if (root.empty()) {
        err << "VLServer --sweep-captures: [PrintContent] Path of " << appPath
            << "Config.ini is empty: there is no capture folder\n";
        return 1;
    }
    try {
        TDatabase db(
            ResolveConnectString(DBKindOf(settings.DBType), settings.ConnectString, appPath), 1);
        // AnyShare removes unnamed captures whatever share of the old ones they are, and no
        // Stopping callback is given.
        const TCaptureSweep swept = SweepCaptures(db, root, {.AnyShare = true, .Stopping = {}});
        // An empty log would make every capture look unnamed, so nothing is removed and the exit
        // code is 1.
        if (swept.LogEmpty) {
            err << "VLServer --sweep-captures: the print log of " << db.DatabaseName()
                << " has no rows: the " << swept.Old
                << " old captures are kept, since they may be another database's\n";
            return 1;
        }
        // The named count is Old minus Unnamed: 50 old captures with 8 unnamed report 42 kept.
        out << "Removed " << swept.Removed << " files that no print-log row names from " << root
            << " (of " << swept.Old << " captures last written over " << kCaptureSweepAge.count()
            << " hours ago, " << swept.Old - swept.Unnamed << " are named and kept).\n";
        return 0;
    } catch (const std::exception& e) {
        WriteErrorLog(kEvtCaptureSweep,
                      std::string("The sweep of unnamed capture files failed: ") + e.what());
        err << "VLServer --sweep-captures: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace vl
