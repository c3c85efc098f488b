/*
 * Adapts the console's work progress to the client dataset's read watch, so reading a provider's
 * further packets counts the rows read and stops on cancel.
 */
#include "webconsole/toolkit/GridDataSet.h"

#include "webconsole/toolkit/LongWork.h"

namespace vl {

namespace {

class TProgressWatch : public TClientDataSet::TReadWatch {
  public:
    explicit TProgressWatch(TWorkProgress& progress) : progress_(progress) {}
    bool Stopped() override { return progress_.Cancelled(); }
    void Read(size_t rows) override { progress_.AddRows(rows); }

  private:
    TWorkProgress& progress_;
};

}  // namespace

TGridDataSet::TRest TGridDataSet::ReadRest(TRemoteConnection& connection, size_t have,
                                           size_t maxRows, TWorkProgress* progress) {
    // Without a progress the read runs unwatched; with one, the watch lives on the stack only for
    // this call.
    if (progress == nullptr) {
        return TClientDataSet::ReadRest(connection, have, maxRows, nullptr);
    }
    TProgressWatch watch(*progress);
    return TClientDataSet::ReadRest(connection, have, maxRows, &watch);
}

}  // namespace vl
