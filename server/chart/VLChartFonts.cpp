/*
 * Sets up one process-wide fontconfig configuration that carries a built-in font alias, and gives
 * each thread its own pango font map over it. The file also builds pango contexts and font
 * descriptions, and runs a text check for chart drawing. BuildFontConfig loads the system
 * configuration, parses the alias into it and turns off rescanning, and PrepareChartFonts stores
 * the result once in g_fontConfig. ChartFontMap creates the thread's map on first use and reads
 * the configuration under ChartLock. NewChartContext and CheckChartText both draw on that map.
 */
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <mutex>

#include "server/chart/VLChartClass.h"
#include "server/chart/VLChartDraw.h"
#include "server/chart/VLChartPango.h"

namespace vl {

// Parsed as fontconfig configuration text into the loaded configuration by BuildFontConfig.
extern const char* const kChartFontAlias;

namespace {

// Built once and never changed afterwards, so threads may share it.
FcConfig* g_fontConfig = nullptr;

FcConfig* BuildFontConfig() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        throw EChartError("fontconfig could not load its configuration");
    }
    const auto* alias = reinterpret_cast<const FcChar8*>(kChartFontAlias);
    // FcTrue asks fontconfig to report parse problems. On failure the loaded configuration is
    // destroyed before throwing, so nothing is left half built.
    if (!FcConfigParseAndLoadFromMemory(config, alias, FcTrue)) {
        FcConfigDestroy(config);
        throw EChartError("fontconfig refused the built-in font alias");
    }
    // A rescan from another thread would change the set under a running drawing.
    FcConfigSetRescanInterval(config, 0);
    return config;
}

struct ThreadFontMap {
    GPtr<PangoFontMap> map;
};

}  // namespace

void PrepareChartFonts() {
    // Has no lock of its own. ChartFontMap calls it while holding ChartLock, so a later caller
    // finds the pointer already set and reuses it.
    if (g_fontConfig == nullptr) {
        g_fontConfig = BuildFontConfig();
    }
}

PangoFontMap* ChartFontMap() {
    // thread_local gives each thread its own holder, and its GPtr releases that thread's map when
    // the thread ends.
    thread_local ThreadFontMap holder;
    if (!holder.map) {
        FcConfig* config;
        {
            // Only the first build and the read of the shared configuration happen under the lock.
            // Creating the per-thread map does not need it.
            std::lock_guard guard(ChartLock());
            PrepareChartFonts();
            config = g_fontConfig;
        }
        PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (map == nullptr) {
            throw EChartError("pango has no FreeType font map");
        }
        // Points the new map at the shared configuration rather than fontconfig's default, so the
        // built-in alias takes part in font matching.
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        // Stored only after every step succeeded. If the map could not be created, holder stays
        // empty and the next call tries again.
        holder.map.reset(map);
    }
    return holder.map.get();
}

GPtr<PangoContext> NewChartContext() {
    GPtr<PangoContext> context(pango_font_map_create_context(ChartFontMap()));
    pango_cairo_context_set_resolution(context.get(), 96.0);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(context.get(), options);
    cairo_font_options_destroy(options);
    return context;
}

PangoFontDescription* NewFontDescription(const TChartFont& font) {
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, font.Name.c_str());
    // Sizes of zero or below become 1 point. Pango sizes are in PANGO_SCALE units, so 9 points
    // becomes 9 * 1024.
    pango_font_description_set_size(desc, (font.Size > 0 ? font.Size : 1) * PANGO_SCALE);
    // Only Bold and Italic reach pango. Underline and StrikeOut give a regular description here.
    if (font.Style == TFontStyle::Bold) {
        pango_font_description_set_weight(desc, PANGO_WEIGHT_BOLD);
    } else if (font.Style == TFontStyle::Italic) {
        pango_font_description_set_style(desc, PANGO_STYLE_ITALIC);
    }
    return desc;
}

TChartTextCheck CheckChartText(std::string_view text, const TChartFont& font) {
    TChartTextCheck out;
    auto context = NewChartContext();
    PangoFontDescription* desc = NewFontDescription(font);
    GPtr<PangoLayout> layout(pango_layout_new(context.get()));
    pango_layout_set_font_description(layout.get(), desc);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    // Counts characters that the fonts chosen for the layout cannot show.
    out.UnknownGlyphs = pango_layout_get_unknown_glyphs_count(layout.get());
    // Loads the font the map chooses for the description, so Family reports what the name actually
    // resolved to.
    PangoFont* loaded = pango_font_map_load_font(ChartFontMap(), context.get(), desc);
    if (loaded != nullptr) {
        PangoFontDescription* got = pango_font_describe(loaded);
        out.Family = pango_font_description_get_family(got);
        pango_font_description_free(got);
        // pango_font_map_load_font hands back a reference, which is released here.
        g_object_unref(loaded);
    }
    pango_font_description_free(desc);
    return out;
}

}  // namespace vl
