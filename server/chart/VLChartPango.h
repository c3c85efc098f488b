#pragma once

// Private to the chart unit: the pango pieces the drawing shares.
#include <pango/pangocairo.h>

#include <memory>

namespace vl {

struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// This thread's font map on the shared font configuration. Pango font maps
// must not be shared between threads, so each drawing thread has its own,
// freed when the thread ends. PrepareChartFonts must have run.
PangoFontMap* ChartFontMap();

// A context for one drawing at 96 pixels per inch, as the console shows it.
GPtr<PangoContext> NewChartContext();

// The pango description of a chart font (size in points).
PangoFontDescription* NewFontDescription(const struct TChartFont& font);

}  // namespace vl
