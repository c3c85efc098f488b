// Draws a chart model on a cairo image surface with pango texts. The drawing
// is flat; sizes are device pixels and fonts are sized at 96 pixels per inch.
#include "server/chart/VLChartDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <unordered_map>

#include "server/chart/VLChartPango.h"

namespace vl {

namespace {

using Rect = TChartRect;

// Boxes that overlap or touch.
bool Meet(const Rect& a, const Rect& b) {
    // Touching counts as meeting because every comparison is inclusive: a box whose Right is 10
    // meets a box whose Left is 10. The mark placement uses this, so marks that only touch are
    // still pushed apart.
    return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// Shifts the whole box by (dx, dy) and keeps its size. PushClear uses it to slide a mark's box
// clear of the marks placed before it.
Rect Moved(const Rect& r, double dx, double dy) {
    return {r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

// Cairo takes colour channels as fractions from 0 to 1, not bytes.
struct Rgb {
    double R, G, B;
};

// Each byte channel is divided by 255, so 255 becomes 1.0 and 51 becomes 0.2.
Rgb ToRgb(TColor c) {
    return {ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0};
}

// Towards white (amount > 0) or black (amount < 0).
TColor Shade(TColor c, double amount) {
    // Each channel moves the share |amount| of the way to 255 or to 0. A red of 200 shaded by -0.5
    // becomes 100; a channel of 100 shaded by 0.6 becomes 100 + 155 × 0.6 = 193.
    auto mix = [&](unsigned v) {
        const double target = amount > 0 ? 255.0 : 0.0;
        return static_cast<unsigned>(std::lround(v + (target - v) * std::abs(amount)));
    };
    return RgbToColor(mix(ColorRed(c)), mix(ColorGreen(c)), mix(ColorBlue(c)));
}

// "#,##0.###": thousands grouped, at most three decimals.
std::string FormatValue(double v) {
    // The absolute value is printed with three decimals. The trailing zeros of the fraction are
    // then dropped, and commas are put into the whole part from the right.
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", std::abs(v));
    std::string s = text;
    auto dot = s.find('.');
    std::string frac = s.substr(dot + 1);
    while (!frac.empty() && frac.back() == '0') {
        frac.pop_back();
    }
    std::string whole = s.substr(0, dot);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before every digit whose distance from the end is a multiple of three. For
        // "1234567" (seven digits) that is before indices 1 and 4, giving "1,234,567".
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += whole[i];
    }
    // The minus sign is left off when the rounded text is zero. -0.0004 prints as "0.000", keeps
    // no fraction and comes out as "0", not "-0". -1234567.5 comes out as "-1,234,567.5".
    const bool negative = v < 0 && (grouped != "0" || !frac.empty());
    return (negative ? "-" : "") + grouped + (frac.empty() ? "" : "." + frac);
}

// The share is rounded to a whole percent with a space before the sign. A part of 30 in a total of
// 120 gives "25 %"; a total of zero gives "0 %" rather than dividing by zero.
std::string FormatPercent(double part, double total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", total != 0 ? part * 100.0 / total : 0.0);
    return text;
}

// How a text comes out: its size, and whether it had to be cut.
struct TextSize {
    // Pixel width and height of the laid-out text. Cut is true when the width was reduced to a
    // limit and the text is drawn with "…".
    double W = 0, H = 0;
    bool Cut = false;
};

// Wraps one cairo context and its pango context for a single render. It caches text sizes by font
// and text, and reports each drawn text's box to the caller's TChartDrawn when one was given.
class Painter {
  public:
    Painter(cairo_t* cr, PangoContext* context, TChartDrawn* drawn)
        : cr_(cr), context_(context), drawn_(drawn) {}

    void SetColor(TColor c) {
        const Rgb rgb = ToRgb(c);
        cairo_set_source_rgb(cr_, rgb.R, rgb.G, rgb.B);
    }

    // The text's layout; cut with "…" to maxWidth pixels when it is wider.
    GPtr<PangoLayout> Layout(const std::string& text, const TChartFont& font, double maxWidth = 0) {
        // A new layout is made on the shared pango context each time. Only the sizes are cached,
        // not the layouts.
        GPtr<PangoLayout> layout(pango_layout_new(context_));
        // The description is freed right after it is set, as the layout keeps its own copy.
        PangoFontDescription* desc = NewFontDescription(font);
        pango_layout_set_font_description(layout.get(), desc);
        pango_font_description_free(desc);
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        // Only the Underline and StrikeOut styles need text attributes. Bold and italic are
        // expected to come through NewFontDescription.
        if (font.Style == TFontStyle::Underline || font.Style == TFontStyle::StrikeOut) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, font.Style == TFontStyle::Underline
                                              ? pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)
                                              : pango_attr_strikethrough_new(TRUE));
            pango_layout_set_attributes(layout.get(), attrs);
            pango_attr_list_unref(attrs);
        }
        // Measure is called without a width here, so it reads or fills the uncut size and does not
        // call back into Layout with a limit. Ellipsizing is switched on only when the whole text
        // is wider than allowed.
        if (maxWidth > 0 && Measure(text, font).W > maxWidth) {
            pango_layout_set_width(
                layout.get(), static_cast<int>(std::max(1.0, std::floor(maxWidth))) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        }
        return layout;
    }

    // The size the text is drawn at, cut to maxWidth when that is given. A
    // layout is worked out over several passes: each text is measured once.
    TextSize Measure(const std::string& text, const TChartFont& font, double maxWidth = 0) {
        // An empty text measures 0 × 0 and is not cached, so callers can test W > 0 to see whether
        // anything will show.
        if (text.empty()) {
            return {};
        }
        // The key joins font name, size, style and text with a unit-separator character. A font of
        // the same name at another size or style is therefore measured separately.
        std::string key = font.Name;
        key += '\x1f' + std::to_string(font.Size) + '\x1f' +
               std::to_string(static_cast<int>(font.Style)) + '\x1f' + text;
        // The cached size is always the uncut one. The width limit is applied after the lookup, so
        // one entry serves every maxWidth.
        auto it = sizes_.find(key);
        if (it == sizes_.end()) {
            int w = 0, h = 0;
            pango_layout_get_pixel_size(Layout(text, font).get(), &w, &h);
            it = sizes_.emplace(std::move(key), TextSize{double(w), double(h), false}).first;
        }
        TextSize size = it->second;
        // A cut text is reported at the floored limit, matching the width Layout gave to pango.
        if (maxWidth > 0 && size.W > maxWidth) {
            size.W = std::floor(maxWidth);
            size.Cut = true;
        }
        return size;
    }

    // Draws the text with its top left corner at (x, y), cut to maxWidth;
    // notes its box unless the caller notes a box of its own.
    void Text(const std::string& text, const TChartFont& font, double x, double y,
              double maxWidth = 0, bool note = true) {
        if (text.empty()) {
            return;
        }
        // Layout applies the same cut as Measure, so the drawn text and its noted box agree.
        auto layout = Layout(text, font, maxWidth);
        SetColor(font.Color);
        // Positions are rounded to whole pixels so that texts render crisply and the noted boxes
        // have integer edges.
        x = std::round(x);
        y = std::round(y);
        cairo_move_to(cr_, x, y);
        pango_cairo_show_layout(cr_, layout.get());
        // Marks pass note = false and then note their whole framed box instead of the bare text.
        if (note) {
            const TextSize size = Measure(text, font, maxWidth);
            Note(text, {x, y, x + size.W, y + size.H}, size.Cut);
        }
    }

    // Draws the text turned a quarter anticlockwise, centred on (cx, cy), cut
    // to maxLength along its line.
    void TextUp(const std::string& text, const TChartFont& font, double cx, double cy,
                double maxLength = 0) {
        if (text.empty()) {
            return;
        }
        // Size is measured before rotating: W runs along the text's line, which ends up vertical,
        // and H becomes the horizontal thickness.
        auto layout = Layout(text, font, maxLength);
        const TextSize size = Measure(text, font, maxLength);
        // After the quarter turn the layout's origin is its bottom left corner. For a text 80 wide
        // and 14 high centred on (20, 200) that corner is at (13, 240).
        const double left = std::round(cx - size.H / 2.0), bottom = std::round(cy + size.W / 2.0);
        cairo_save(cr_);
        cairo_translate(cr_, left, bottom);
        // Turning by minus a quarter of a circle makes the text read from bottom to top.
        cairo_rotate(cr_, -std::numbers::pi / 2);
        // The layout has to be updated for the rotated matrix, or pango would place glyphs for the
        // unturned one.
        pango_cairo_update_layout(cr_, layout.get());
        SetColor(font.Color);
        cairo_move_to(cr_, 0, 0);
        pango_cairo_show_layout(cr_, layout.get());
        cairo_restore(cr_);
        // The layouts share the context: it is turned back for the texts after.
        pango_cairo_update_context(cr_, context_);
        // The noted box is upright: H pixels wide and W pixels tall, reaching upward from bottom.
        Note(text, {left, bottom - size.W, left + size.H, bottom}, size.Cut);
    }

    // Tells the caller that asked where a text went.
    void Note(const std::string& text, const Rect& box, bool cut) {
        // Nothing is recorded when the render was asked without a TChartDrawn.
        if (drawn_ != nullptr) {
            drawn_->Texts.push_back({text, cut, box});
        }
    }

    void FillRect(const Rect& r, TColor c) {
        SetColor(c);
        // Fills the exact box without any half-pixel shift, unlike StrokeRect.
        cairo_rectangle(cr_, r.Left, r.Top, r.Width(), r.Height());
        cairo_fill(cr_);
    }

    // A crisp outline: odd widths sit on pixel centres.
    void StrokeRect(const Rect& r, TColor c, double width) {
        // A stroke is centred on its path. For widths 1 or 3 the rectangle is moved in by half a
        // pixel so the line covers whole pixels; width 2 needs no shift. The box keeps its outer
        // edge.
        const double half = std::fmod(width, 2.0) == 1.0 ? 0.5 : 0.0;
        SetColor(c);
        cairo_set_line_width(cr_, width);
        cairo_rectangle(cr_, r.Left + half, r.Top + half, r.Width() - 2 * half,
                        r.Height() - 2 * half);
        cairo_stroke(cr_);
    }

    void Line(double x0, double y0, double x1, double y1, TColor c, double width) {
        // The half-pixel shift is applied only across the line, to x for a vertical line and to y
        // for a horizontal one. Sloping lines are drawn as given.
        const double half = std::fmod(width, 2.0) == 1.0 ? 0.5 : 0.0;
        SetColor(c);
        cairo_set_line_width(cr_, width);
        cairo_move_to(cr_, x0 + (x0 == x1 ? half : 0), y0 + (y0 == y1 ? half : 0));
        cairo_line_to(cr_, x1 + (x0 == x1 ? half : 0), y1 + (y0 == y1 ? half : 0));
        cairo_stroke(cr_);
    }

    cairo_t* Cr() const { return cr_; }

  private:
    cairo_t* cr_;
    PangoContext* context_;
    TChartDrawn* drawn_;
    // Text sizes keyed as in Measure. They live for one Painter, that is for one render.
    std::unordered_map<std::string, TextSize> sizes_;
};

void SetDash(cairo_t* cr, TPenStyle style, double width) {
    // Dash lengths scale with the pen width, never below one. A width of 2 gives a Dash of 8
    // pixels on and 4 off.
    const double w = std::max(1.0, width);
    const double dash[] = {4 * w, 2 * w};
    const double dot[] = {w, w};
    const double dashDot[] = {4 * w, 2 * w, w, 2 * w};
    const double dashDotDot[] = {4 * w, 2 * w, w, 2 * w, w, 2 * w};
    switch (style) {
        case TPenStyle::Dash:
            cairo_set_dash(cr, dash, 2, 0);
            break;
        case TPenStyle::Dot:
            cairo_set_dash(cr, dot, 2, 0);
            break;
        case TPenStyle::DashDot:
            cairo_set_dash(cr, dashDot, 4, 0);
            break;
        case TPenStyle::DashDotDot:
            cairo_set_dash(cr, dashDotDot, 6, 0);
            break;
        default:
            // Solid and every other style clear the dash pattern, so later strokes on this context
            // are continuous.
            cairo_set_dash(cr, nullptr, 0, 0);
    }
}

void PaintBackground(Painter& p, const TChartModel& m, const TChartImage* back) {
    cairo_t* cr = p.Cr();
    // The background covers the whole chart, including any border and the 4-pixel margin.
    const double w = m.Width, h = m.Height;
    if (m.GradientVisible) {
        const Rgb a = ToRgb(m.GradientStart), b = ToRgb(m.GradientEnd);
        cairo_pattern_t* pattern = nullptr;
        switch (m.GradientDirection) {
            case TGradientDirection::FromCenter:
                // The radial gradient grows from the centre to half the diagonal, so the end
                // colour is reached exactly at the corners.
                pattern = cairo_pattern_create_radial(w / 2, h / 2, 0, w / 2, h / 2,
                                                      std::hypot(w, h) / 2);
                break;
            case TGradientDirection::FromBottomLeft:
                pattern = cairo_pattern_create_linear(0, h, w, 0);
                break;
            case TGradientDirection::FromTopLeft:
                pattern = cairo_pattern_create_linear(0, 0, w, h);
                break;
            case TGradientDirection::LeftRight:
                pattern = cairo_pattern_create_linear(0, 0, w, 0);
                break;
            case TGradientDirection::RightLeft:
                pattern = cairo_pattern_create_linear(w, 0, 0, 0);
                break;
            case TGradientDirection::TopBottom:
                pattern = cairo_pattern_create_linear(0, 0, 0, h);
                break;
            default:
                // The remaining direction runs from the bottom edge to the top.
                pattern = cairo_pattern_create_linear(0, h, 0, 0);
        }
        cairo_pattern_add_color_stop_rgb(pattern, 0, a.R, a.G, a.B);
        cairo_pattern_add_color_stop_rgb(pattern, 1, b.R, b.G, b.B);
        cairo_set_source(cr, pattern);
        cairo_paint(cr);
        cairo_pattern_destroy(pattern);
    } else {
        p.FillRect({0, 0, w, h}, m.BgColor);
    }
    // A picture with no pixels is ignored. Otherwise it is stretched over the whole chart on top
    // of the gradient or plain colour.
    if (back != nullptr && back->Width > 0 && back->Height > 0) {
        auto* data = const_cast<unsigned char*>(back->Data.data());
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_RGB24, back->Width, back->Height, back->Stride);
        cairo_save(cr);
        // The scale factors differ on each axis, so the picture's aspect ratio is not kept. A 200
        // × 100 picture on a 600 × 400 chart is scaled by 3 and 4.
        cairo_scale(cr, w / back->Width, h / back->Height);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(surface);
    }
}

// The legend takes at most this share of the chart's height (at the bottom or
// top) or width (at the left or right); the plot keeps the rest.
constexpr double kLegendShare = 0.4;

// One legend entry: the colour of its symbol and its text.
struct LegendItem {
    TColor Color;
    std::string Text;
};

std::vector<LegendItem> LegendItems(const TChartModel& m) {
    std::vector<LegendItem> items;
    // With the Series style, or with Automatic and several series or a single series not coloured
    // by point, there is one entry per series. Otherwise there is one entry per point of the first
    // series.
    const bool bySeries =
        m.Legend.Style == TLegendStyle::Series ||
        (m.Legend.Style == TLegendStyle::Automatic &&
         (m.Series.size() > 1 || (!m.Series.empty() && !m.Series.front().ColorEachPoint)));
    if (bySeries) {
        for (std::size_t i = 0; i < m.Series.size(); ++i) {
            const auto& s = m.Series[i];
            items.push_back(
                {s.Color, s.Title.empty() ? "Series" + std::to_string(i + 1) : s.Title});
        }
        return items;
    }
    if (m.Series.empty()) {
        return items;
    }
    for (const auto& point : m.Series.front().Points) {
        // Null points get no entry. An unlabelled point shows its value formatted as on the chart.
        if (!point.Null) {
            items.push_back(
                {point.Color, point.Label.empty() ? FormatValue(point.Value) : point.Label});
        }
    }
    return items;
}

// Where the legend's items go inside its box, and how wide their texts may be.
struct LegendPlan {
    double BoxW = 0, BoxH = 0;
    double TextMax = 0;  // texts wider than this are cut
    std::vector<std::pair<double, double>> At;
};

// Whole texts as long as they fit the legend's share: flowing in rows at the
// bottom or top, one a row at the sides. More than fit go into columns and are
// cut to the column; the whole texts stay in the report's grid.
LegendPlan PlanLegend(Painter& p, const TChartModel& m, const std::vector<LegendItem>& items,
                      const Rect& area, double lineH) {
    // The plan is relative to the box's inner top left corner; DrawLegend adds the 5 and 3 pixel
    // padding.
    const auto& lg = m.Legend;
    const double symbol = std::max(2, lg.SymbolWidth);
    const double shadow = std::max(0, lg.ShadowSize);
    // Rows are two pixels further apart than a line of text.
    const double rowH = lineH + 2;
    const bool across = lg.Align == TLegendAlign::Bottom || lg.Align == TLegendAlign::Top;
    // Frame padding: 5 pixels each side, 3 above and below.
    const double roomW =
        (across ? area.Width() : std::min(area.Width(), m.Width * kLegendShare)) - shadow - 10;
    const double roomH =
        (across ? std::min(area.Height(), m.Height * kLegendShare) : area.Height()) - shadow - 6;
    LegendPlan plan;
    // Before any columns are needed, a text may use the whole room beside its symbol and 4-pixel
    // gap.
    plan.TextMax = std::max(1.0, roomW - symbol - 4);
    std::vector<double> widths;
    for (const auto& item : items) {
        widths.push_back(symbol + 4 + p.Measure(item.Text, lg.Font, plan.TextMax).W);
    }
    double x = 0, y = 0, rowW = 0;
    for (double w : widths) {
        // At the sides each item after the first starts a new row. Across, an item wraps when it
        // would pass roomW. With roomW 390 and items 100 wide, they start at 0, 110 and 220, and
        // the fourth wraps.
        if (x > 0 && (!across || x + w > roomW)) {
            y += rowH;
            x = 0;
        }
        plan.At.push_back({x, y});
        rowW = std::max(rowW, x + w);
        // Adding roomW at the sides makes x positive, which forces the next item onto a new row.
        x += across ? w + 10 : roomW;
    }
    plan.BoxW = rowW + 10;
    plan.BoxH = y + lineH + 6;
    // The flowed plan is kept when it fits the height. It is also kept for a single item, which
    // cannot be split.
    if (y + lineH <= roomH || items.size() < 2) {
        return plan;
    }
    // The last row needs only lineH, not rowH, hence the +2. With roomH 100 and rowH 16, floor(102
    // / 16) = 6 rows fit.
    const auto rowsFit = static_cast<std::size_t>(std::max(1.0, std::floor((roomH + 2) / rowH)));
    // With 20 items and 6 rows: 4 columns, 5 rows. With roomW 390 each column is (390 - 30) / 4 =
    // 90 wide, and a text with a 12-pixel symbol gets 74.
    const std::size_t columns = (items.size() + rowsFit - 1) / rowsFit;
    const std::size_t rows = (items.size() + columns - 1) / columns;
    const double columnW = (roomW - 10.0 * (columns - 1)) / columns;
    plan.TextMax = std::max(1.0, columnW - symbol - 4);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items fill the grid row by row, left to right.
        plan.At[i] = {(i % columns) * (columnW + 10), (i / columns) * rowH};
    }
    // In columns the box takes the whole room's width.
    plan.BoxW = roomW + 10;
    plan.BoxH = (rows - 1) * rowH + lineH + 6;
    return plan;
}

// Lays out and draws the legend; answers the area left for the plot.
Rect DrawLegend(Painter& p, const TChartModel& m, Rect area) {
    const auto items = LegendItems(m);
    if (!m.Legend.Visible || items.empty()) {
        return area;
    }
    const auto& lg = m.Legend;
    // Symbols are at least 2 pixels wide and always 8 high.
    const int symbol = std::max(2, lg.SymbolWidth);
    // Line height is the font's height, but at least 8 so the symbol fits.
    const double lineH = std::max(p.Measure("Ag", lg.Font).H, 8.0);
    const int shadow = std::max(0, lg.ShadowSize);
    const LegendPlan plan = PlanLegend(p, m, items, area, lineH);
    Rect box;
    switch (lg.Align) {
        case TLegendAlign::Bottom:
            // Across, the box is centred and rounded. Its shadow counts towards its width, and the
            // plot keeps a 4-pixel gap from it.
            box.Left = std::round(area.Left + (area.Width() - plan.BoxW - shadow) / 2);
            box.Top = area.Bottom - plan.BoxH - shadow;
            area.Bottom = box.Top - 4;
            break;
        case TLegendAlign::Top:
            box.Left = std::round(area.Left + (area.Width() - plan.BoxW - shadow) / 2);
            box.Top = area.Top;
            area.Top = box.Top + plan.BoxH + shadow + 4;
            break;
        case TLegendAlign::Left:
            box.Left = area.Left;
            box.Top = std::round(area.Top + (area.Height() - plan.BoxH - shadow) / 2);
            // At the sides the plot keeps a 6-pixel gap from the box and its shadow.
            area.Left = box.Left + plan.BoxW + shadow + 6;
            break;
        case TLegendAlign::Right:
            box.Left = area.Right - plan.BoxW - shadow;
            box.Top = std::round(area.Top + (area.Height() - plan.BoxH - shadow) / 2);
            area.Right = box.Left - 6;
            break;
    }
    box.Right = box.Left + plan.BoxW;
    box.Bottom = box.Top + plan.BoxH;
    if (shadow > 0) {
        // The shadow is the same box moved down and right by its size. It is painted first, so the
        // frame covers all of it but the offset edge.
        p.FillRect({box.Left + shadow, box.Top + shadow, box.Right + shadow, box.Bottom + shadow},
                   lg.ShadowColor);
    }
    // The legend's inside is always filled white, whatever the chart's background.
    p.FillRect(box, RgbToColor(0xFF, 0xFF, 0xFF));
    p.StrokeRect(box, lg.FrameColor, 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double x = box.Left + 5 + plan.At[i].first;
        const double y = box.Top + 3 + plan.At[i].second;
        // The 8-pixel symbol is centred on the text line: with lineH 14 it starts 3 pixels down.
        const double symTop = y + std::round((lineH - 8) / 2.0);
        Rect sym{x, symTop, x + symbol, symTop + 8};
        p.FillRect(sym, items[i].Color);
        // Each symbol is outlined in its colour darkened by half.
        p.StrokeRect(sym, Shade(items[i].Color, -0.5), 1);
        p.Text(items[i].Text, lg.Font, x + symbol + 4, y, plan.TextMax);
    }
    return area;
}

// ---- Series shapes ----

// Maps bar-space coordinates (across the bar, along its length) to the device.
struct BarSpace {
    // True for horizontal bars: "along" then runs on x and "across" on y.
    bool Horizontal;
    std::pair<double, double> operator()(double across, double along) const {
        return Horizontal ? std::pair{along, across} : std::pair{across, along};
    }
};

// Sets the source for a bar's fill. Solid and Clear use a plain colour; the hatched styles use a
// repeating 8 × 8 tile.
void SetBrush(cairo_t* cr, TBrushStyle brush, TColor color) {
    const Rgb c = ToRgb(color);
    if (brush == TBrushStyle::Solid || brush == TBrushStyle::Clear) {
        cairo_set_source_rgb(cr, c.R, c.G, c.B);
        return;
    }
    // The tile is transparent apart from its lines, so hatched bars show the background through.
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* t = cairo_create(tile);
    cairo_set_source_rgb(t, c.R, c.G, c.B);
    cairo_set_line_width(t, 1);
    auto line = [&](double x0, double y0, double x1, double y1) {
        cairo_move_to(t, x0, y0);
        cairo_line_to(t, x1, y1);
    };
    if (brush == TBrushStyle::Horizontal || brush == TBrushStyle::Cross) {
        // Lines at 3.5 fall on pixel centres, so the 1-pixel hatch is crisp.
        line(0, 3.5, 8, 3.5);
    }
    if (brush == TBrushStyle::Vertical || brush == TBrushStyle::Cross) {
        line(3.5, 0, 3.5, 8);
    }
    if (brush == TBrushStyle::FDiagonal || brush == TBrushStyle::DiagCross) {
        // The diagonals run corner to corner, so neighbouring tiles join into continuous lines.
        line(0, 8, 8, 0);
    }
    if (brush == TBrushStyle::BDiagonal || brush == TBrushStyle::DiagCross) {
        line(0, 0, 8, 8);
    }
    cairo_stroke(t);
    cairo_destroy(t);
    // The pattern and the source keep their own references to the tile and pattern, so both can be
    // released here.
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(tile);
}

// One bar from base to tip (along) and a0..a1 across.
void DrawBar(cairo_t* cr, const TChartSeries& s, TColor color, BarSpace map, double a0, double a1,
             double base, double tip) {
    // The path is built in bar space and mapped to device coordinates, so one set of shapes serves
    // vertical and horizontal bars.
    auto moveTo = [&](double a, double l) {
        auto [x, y] = map(a, l);
        cairo_move_to(cr, x, y);
    };
    auto lineTo = [&](double a, double l) {
        auto [x, y] = map(a, l);
        cairo_line_to(cr, x, y);
    };
    // Across-centre of the bar, where pyramids, arrows and gradients put their point or axis.
    const double mid = (a0 + a1) / 2;
    cairo_new_path(cr);
    switch (s.BarShape) {
        case TBarShape::Pyramid:
            moveTo(a0, base);
            lineTo(a1, base);
            lineTo(mid, tip);
            cairo_close_path(cr);
            break;
        case TBarShape::InvPyramid:
            moveTo(a0, tip);
            lineTo(a1, tip);
            lineTo(mid, base);
            cairo_close_path(cr);
            break;
        // The ellipse fills the bar's box. A box with no width or height leaves the path empty,
        // and nothing is filled or stroked.
        case TBarShape::Ellipse: {
            auto [x0, y0] = map(a0, base);
            auto [x1, y1] = map(a1, tip);
            const double rx = std::abs(x1 - x0) / 2, ry = std::abs(y1 - y0) / 2;
            if (rx > 0 && ry > 0) {
                cairo_save(cr);
                cairo_translate(cr, (x0 + x1) / 2, (y0 + y1) / 2);
                cairo_scale(cr, rx, ry);
                cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
                cairo_restore(cr);
            }
            break;
        }
        case TBarShape::Arrow: {
            // The head is as long as 80% of the bar's width, or the whole bar when it is shorter.
            // For a bar 0..20 across from base 100 to tip 40: head 16, neck at 56, shaft 5..15.
            const double head = std::min(std::abs(tip - base), (a1 - a0) * 0.8);
            // The neck lies short of the tip towards the base, whichever way the bar grows.
            const double neck = tip + (base < tip ? -head : head);
            const double q = (a1 - a0) / 4;
            moveTo(a0 + q, base);
            lineTo(a1 - q, base);
            lineTo(a1 - q, neck);
            lineTo(a1, neck);
            lineTo(mid, tip);
            lineTo(a0, neck);
            lineTo(a0 + q, neck);
            cairo_close_path(cr);
            break;
        }
        // Rectangle, and also the Gradient and Cylinder shapes, which differ only in their fill.
        default:
            moveTo(a0, base);
            lineTo(a1, base);
            lineTo(a1, tip);
            lineTo(a0, tip);
            cairo_close_path(cr);
    }
    // A Clear bar keeps only its outline.
    if (s.BarBrush != TBrushStyle::Clear) {
        if (s.BarShape == TBarShape::Gradient || s.BarShape == TBarShape::Cylinder) {
            // Gradient bars fade from the colour at the base to a light tint at the
            // tip; cylinders are shaded across.
            auto [x0, y0] = s.BarShape == TBarShape::Gradient ? map(mid, base) : map(a0, base);
            // A gradient bar runs along its middle from base to tip. A cylinder runs across its
            // base from a0 to a1, light at 40% of its width and dark at both sides.
            auto [x1, y1] = s.BarShape == TBarShape::Gradient ? map(mid, tip) : map(a1, base);
            cairo_pattern_t* g = cairo_pattern_create_linear(x0, y0, x1, y1);
            const Rgb c = ToRgb(color);
            if (s.BarShape == TBarShape::Gradient) {
                const Rgb light = ToRgb(Shade(color, 0.6));
                cairo_pattern_add_color_stop_rgb(g, 0, c.R, c.G, c.B);
                cairo_pattern_add_color_stop_rgb(g, 1, light.R, light.G, light.B);
            } else {
                const Rgb dark = ToRgb(Shade(color, -0.35)), light = ToRgb(Shade(color, 0.4));
                cairo_pattern_add_color_stop_rgb(g, 0, dark.R, dark.G, dark.B);
                cairo_pattern_add_color_stop_rgb(g, 0.4, light.R, light.G, light.B);
                cairo_pattern_add_color_stop_rgb(g, 1, dark.R, dark.G, dark.B);
            }
            cairo_set_source(cr, g);
            cairo_pattern_destroy(g);
        } else {
            SetBrush(cr, s.BarBrush, color);
        }
        // The path is kept after the fill so the same outline can be stroked.
        cairo_fill_preserve(cr);
    }
    // Every bar's outline is its colour darkened by 45%.
    const Rgb edge = ToRgb(Shade(color, -0.45));
    cairo_set_source_rgb(cr, edge.R, edge.G, edge.B);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void DrawPointer(cairo_t* cr, const TChartSeries& s, TColor color, double x, double y) {
    // A hidden pointer draws nothing; a line or area series then shows only its lines.
    if (!s.PointerVisible) {
        return;
    }
    // Width and height are half extents of at least 1, plus half a pixel. A PointerWidth of 3
    // spans 7 pixels.
    const double w = std::max(1, s.PointerWidth) + 0.5;
    const double h = std::max(1, s.PointerHeight) + 0.5;
    cairo_new_path(cr);
    bool fill = true;
    switch (s.Pointer) {
        case TPointerStyle::Circle:
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, w, h);
            cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
            cairo_restore(cr);
            break;
        case TPointerStyle::Triangle:
            cairo_move_to(cr, x - w, y + h);
            cairo_line_to(cr, x + w, y + h);
            cairo_line_to(cr, x, y - h);
            cairo_close_path(cr);
            break;
        case TPointerStyle::DownTriangle:
            cairo_move_to(cr, x - w, y - h);
            cairo_line_to(cr, x + w, y - h);
            cairo_line_to(cr, x, y + h);
            cairo_close_path(cr);
            break;
        case TPointerStyle::Cross:
            cairo_move_to(cr, x - w, y);
            cairo_line_to(cr, x + w, y);
            cairo_move_to(cr, x, y - h);
            cairo_line_to(cr, x, y + h);
            // Crosses and stars are lines only, stroked in the point's own colour rather than the
            // darker edge.
            fill = false;
            break;
        case TPointerStyle::DiagCross:
            cairo_move_to(cr, x - w, y - h);
            cairo_line_to(cr, x + w, y + h);
            cairo_move_to(cr, x - w, y + h);
            cairo_line_to(cr, x + w, y - h);
            fill = false;
            break;
        case TPointerStyle::Star:
            // Four lines at 0, 45, 90 and 135 degrees through the centre give eight rays.
            for (int i = 0; i < 4; ++i) {
                const double a = i * std::numbers::pi / 4;
                cairo_move_to(cr, x - w * std::cos(a), y - h * std::sin(a));
                cairo_line_to(cr, x + w * std::cos(a), y + h * std::sin(a));
            }
            fill = false;
            break;
        case TPointerStyle::Diamond:
            cairo_move_to(cr, x, y - h);
            cairo_line_to(cr, x + w, y);
            cairo_line_to(cr, x, y + h);
            cairo_line_to(cr, x - w, y);
            cairo_close_path(cr);
            break;
        // SmallDot is a fixed 2 × 2 square, whatever the pointer size.
        case TPointerStyle::SmallDot:
            cairo_rectangle(cr, x - 1, y - 1, 2, 2);
            break;
        default:
            cairo_rectangle(cr, x - w, y - h, 2 * w, 2 * h);
    }
    const Rgb c = ToRgb(color);
    const Rgb edge = ToRgb(Shade(color, -0.5));
    cairo_set_line_width(cr, 1);
    if (fill) {
        cairo_set_source_rgb(cr, c.R, c.G, c.B);
        cairo_fill_preserve(cr);
        // Filled shapes are outlined in their colour darkened by half.
        cairo_set_source_rgb(cr, edge.R, edge.G, edge.B);
    } else {
        cairo_set_source_rgb(cr, c.R, c.G, c.B);
    }
    cairo_stroke(cr);
}

std::string MarkText(const TChartSeries& s, const TChartPoint& point, std::size_t index) {
    // The total is taken over the absolute values of non-null points. For points 30, -10 and 60 it
    // is 100, and the 30 mark reads "30 %".
    double total = 0;
    for (const auto& q : s.Points) {
        if (!q.Null) {
            total += std::abs(q.Value);
        }
    }
    const std::string value = FormatValue(point.Value);
    const std::string percent = FormatPercent(point.Value, total);
    switch (s.Marks.Style) {
        case TMarksStyle::Value:
            return value;
        case TMarksStyle::Label:
            return point.Label.empty() ? value : point.Label;
        case TMarksStyle::LabelPercent:
            // The label styles join with a space even when the label is empty.
            return point.Label + " " + percent;
        case TMarksStyle::LabelValue:
            return point.Label + " " + value;
        case TMarksStyle::Legend:
            return point.Label.empty() ? value : point.Label;
        case TMarksStyle::PercentTotal:
            return percent + " of " + FormatValue(total);
        case TMarksStyle::LabelPercentTotal:
            return point.Label + " " + percent + " of " + FormatValue(total);
        case TMarksStyle::XValue:
            // XValue shows the point's 0-based position in the series.
            return FormatValue(static_cast<double>(index));
        default:
            // The Percent style and any other style show the percentage alone.
            return percent;
    }
}

// A value mark's text is cut to this share of the chart's width.
constexpr double kMarkShare = 0.3;
// Pixels between marks pushed apart, and between neighbouring labels.
constexpr double kMarkGap = 2;
// Minimum horizontal room between bottom-axis labels; see PlacePlot.
constexpr double kLabelGap = 4;

// A mark where it will be drawn: the point it belongs to and its framed box.
struct PlacedMark {
    // Text cut to the share of the chart's width set by kMarkShare.
    std::string Text;
    // The point the mark belongs to; its arrow starts here.
    double AnchorX = 0, AnchorY = 0;
    Rect Box;
    // False when the mark has no text, does not fit the area, or meets an earlier mark. Hidden
    // marks are skipped by placement, overflow and drawing.
    bool Shown = true;
};

// A mark of the point at (ax, ay), its framed box not yet placed.
PlacedMark NewMark(Painter& p, const TChartModel& m, const TChartMarks& marks, std::string text,
                   double ax, double ay) {
    // On a 600-pixel chart a mark's text is cut to 180 pixels.
    const TextSize t = p.Measure(text, marks.Font, m.Width * kMarkShare);
    PlacedMark pm{std::move(text), ax, ay, {}, t.W > 0};
    // The frame adds 3 pixels each side and 1 above and below the text. The box starts at the
    // origin and is moved by the caller.
    pm.Box = {0, 0, t.W + 6, t.H + 2};
    return pm;
}

// Moves the box along (dx, dy), one of the four directions, until it meets
// none of the boxes placed before it.
void PushClear(Rect& box, const std::vector<PlacedMark>& placed, double dx, double dy) {
    // Each round moves the box just past the first shown box it meets. The number of rounds is
    // bounded by the number of placed marks plus one, so a box that still meets another after that
    // is left where it ended.
    for (std::size_t round = 0; round <= placed.size(); ++round) {
        const PlacedMark* hit = nullptr;
        for (const auto& other : placed) {
            if (other.Shown && Meet(box, other.Box)) {
                hit = &other;
                break;
            }
        }
        if (hit == nullptr) {
            return;
        }
        const Rect& o = hit->Box;
        // Only the signs of dx and dy matter. Pushing right from a box whose Right is 50 moves a
        // box with Left 45 by 7, to Left 52, leaving the 2-pixel gap.
        box = Moved(box,
                    dx > 0   ? o.Right + kMarkGap - box.Left
                    : dx < 0 ? o.Left - kMarkGap - box.Right
                             : 0,
                    dy > 0   ? o.Bottom + kMarkGap - box.Top
                    : dy < 0 ? o.Top - kMarkGap - box.Bottom
                             : 0);
    }
}

// How far the marks reach beyond the area, the most on any side.
double Overflow(const std::vector<PlacedMark>& marks, const Rect& area) {
    // Zero when every shown mark lies within the area. A mark whose Left is at -3 for an area
    // starting at 4 gives 7.
    double over = 0;
    for (const auto& pm : marks) {
        if (pm.Shown) {
            over = std::max({over, area.Left - pm.Box.Left, pm.Box.Right - area.Right,
                             area.Top - pm.Box.Top, pm.Box.Bottom - area.Bottom});
        }
    }
    return over;
}

// Hides the marks that still reach beyond the area or meet one before them.
void DropMarksThatDoNotFit(std::vector<PlacedMark>& marks, const Rect& area) {
    // Marks are checked in order, so a mark that meets an earlier shown one is hidden and the
    // earlier one stays.
    for (std::size_t i = 0; i < marks.size(); ++i) {
        auto& pm = marks[i];
        pm.Shown = pm.Shown && pm.Box.Left >= area.Left && pm.Box.Right <= area.Right &&
                   pm.Box.Top >= area.Top && pm.Box.Bottom <= area.Bottom;
        for (std::size_t j = 0; j < i && pm.Shown; ++j) {
            pm.Shown = !(marks[j].Shown && Meet(pm.Box, marks[j].Box));
        }
    }
}

// The arrow from the point to the nearest edge of the box, then the framed text.
void DrawPlacedMark(Painter& p, const TChartMarks& marks, const PlacedMark& pm) {
    if (!pm.Shown) {
        return;
    }
    const Rect& box = pm.Box;
    if (marks.ArrowLength > 0) {
        // Clamping the anchor into the box gives the point of the box nearest to it. An anchor
        // inside the box gives a zero-length arrow.
        const double ex = std::clamp(pm.AnchorX, box.Left, box.Right);
        const double ey = std::clamp(pm.AnchorY, box.Top, box.Bottom);
        p.Line(std::round(pm.AnchorX), std::round(pm.AnchorY), std::round(ex), std::round(ey),
               marks.FrameVisible ? marks.FrameColor : marks.Font.Color, 1);
    }
    // A transparent mark has neither fill nor frame, only its arrow and text.
    if (!marks.Transparent) {
        p.FillRect(box, marks.BackColor);
        if (marks.FrameVisible) {
            p.StrokeRect(box, marks.FrameColor, marks.FrameWidth);
        }
    }
    p.Text(pm.Text, marks.Font, box.Left + 3, box.Top + 1, box.Width() - 6, false);
    // The noted box is the whole frame, not the bare text.
    p.Note(pm.Text, box, p.Measure(pm.Text, marks.Font, box.Width() - 6).Cut);
}

// ---- Pie ----

// The plot (a pie's square, an axis chart's frame) keeps at least these
// shares of the chart's width and height, whatever labels and marks need.
constexpr double kMinPlotWidthShare = 0.5;
// On a 400-pixel-high chart the plot keeps at least 100 pixels of height.
constexpr double kMinPlotHeightShare = 0.25;

// Each slice's mark beyond its edge, pushed sideways (the way its slice
// faces; the room beside a pie is wider than above it) clear of the marks
// before it.
std::vector<PlacedMark> PlacePieMarks(Painter& p, const TChartModel& m, const TChartSeries& s,
                                      const std::vector<std::pair<std::size_t, double>>& slices,
                                      double cx, double cy, double radius) {
    std::vector<PlacedMark> marks;
    for (const auto& [index, mid] : slices) {
        // dx and dy point from the centre through the middle of the slice.
        const double dx = std::cos(mid), dy = std::sin(mid);
        PlacedMark pm = NewMark(p, m, s.Marks, MarkText(s, s.Points[index], index),
                                cx + dx * radius, cy + dy * radius);
        const double ex = pm.AnchorX + dx * s.Marks.ArrowLength;
        const double ey = pm.AnchorY + dy * s.Marks.ArrowLength;
        const double bw = pm.Box.Width(), bh = pm.Box.Height();
        // The box sits on the outer side of the arrow's end: to its right when the slice faces
        // right (dx = 1), to its left for dx = -1, centred for dx = 0. The same holds vertically
        // with dy.
        const double left = std::round(ex - bw / 2 + dx * bw / 2);
        const double top = std::round(ey - bh / 2 + dy * bh / 2);
        pm.Box = {left, top, left + bw, top + bh};
        // Pushes are only sideways, in the direction the slice faces.
        PushClear(pm.Box, marks, dx >= 0 ? 1 : -1, 0);
        marks.push_back(std::move(pm));
    }
    return marks;
}

void DrawPie(Painter& p, const TChartModel& m, const Rect& area, Rect& plot) {
    if (m.Series.empty()) {
        return;
    }
    const auto& s = m.Series.front();
    cairo_t* cr = p.Cr();
    double total = 0;
    for (const auto& q : s.Points) {
        // Only positive non-null values make slices; zero and negative points are left out of the
        // pie and its total.
        if (!q.Null && q.Value > 0) {
            total += q.Value;
        }
    }
    // Room for a mark line plus its frame and arrow is kept between the pie and the area's edge.
    const double markH = s.Marks.Visible ? p.Measure("Ag", s.Marks.Font).H + 4 : 0;
    const double reserve = s.Marks.Visible ? s.Marks.ArrowLength + markH + 2 : 4;
    // The least radius is half the plot's share of the height, and at least 4. On a chart 300 high
    // it is 37.5.
    const double least = std::max(4.0, m.Height * kMinPlotHeightShare / 2);
    // The pie fills the smaller side of the area less the marks' room, but not below its least
    // radius.
    double radius = std::max(least, std::min(area.Width(), area.Height()) / 2 - reserve);
    const double cx = std::round((area.Left + area.Right) / 2);
    const double cy = std::round((area.Top + area.Bottom) / 2);
    // With no positive value a grey outline of the pie is drawn and no slices or marks.
    if (total <= 0) {
        p.SetColor(RgbToColor(0x80, 0x80, 0x80));
        cairo_set_line_width(cr, 1);
        cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
        plot = {cx - radius, cy - radius, cx + radius, cy + radius};
        return;
    }
    std::vector<std::pair<std::size_t, double>> slices;  // point and mid angle
    // Slices start at the top and, with cairo's downward y axis, go clockwise.
    double angle = -std::numbers::pi / 2;
    for (std::size_t i = 0; i < s.Points.size(); ++i) {
        const auto& q = s.Points[i];
        if (!q.Null && q.Value > 0) {
            // A point of 25 in a total of 100 sweeps a quarter circle.
            const double sweep = q.Value / total * 2 * std::numbers::pi;
            slices.push_back({i, angle + sweep / 2});
            angle += sweep;
        }
    }
    // The pie gives way to marks that reach beyond the area, down to its least size.
    std::vector<PlacedMark> marks;
    // At most six passes. Each one shrinks the radius by the marks' rounded-up overflow, stopping
    // at the least radius: a radius of 120 with 13.4 pixels of overflow becomes 106.
    for (int pass = 0; s.Marks.Visible && pass < 6; ++pass) {
        marks = PlacePieMarks(p, m, s, slices, cx, cy, radius);
        const double over = Overflow(marks, area);
        if (over <= 0 || radius <= least) {
            break;
        }
        radius = std::max(least, radius - std::ceil(over));
    }
    // Marks still outside the area, or meeting earlier ones, are hidden after the last pass.
    DropMarksThatDoNotFit(marks, area);
    angle = -std::numbers::pi / 2;
    for (const auto& [index, mid] : slices) {
        const auto& q = s.Points[index];
        const double sweep = q.Value / total * 2 * std::numbers::pi;
        cairo_move_to(cr, cx, cy);
        cairo_arc(cr, cx, cy, radius, angle, angle + sweep);
        cairo_close_path(cr);
        p.SetColor(q.Color);
        cairo_fill_preserve(cr);
        // Each slice is outlined in its colour darkened by 45%.
        p.SetColor(Shade(q.Color, -0.45));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        angle += sweep;
    }
    // Marks are drawn after all slices so no slice covers them.
    for (const auto& pm : marks) {
        DrawPlacedMark(p, s.Marks, pm);
    }
    // The plot reported to the caller is the square around the pie.
    plot = {cx - radius, cy - radius, cx + radius, cy + radius};
}

// ---- Axes ----

struct Scale {
    // Min and Max are the ends of the value axis; Step is the distance between ticks.
    double Min = 0, Max = 1, Step = 1;
    bool operator==(const Scale&) const = default;
};

double NiceStep(double span, int wanted) {
    // The raw step is rounded up to 1, 2 or 5 times a power of ten. A span of 87 in 5 steps gives
    // a raw step of 17.4, power 10, so 20.
    const double raw = span / std::max(1, wanted);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= f * power) {
            return f * power;
        }
    }
    return 10 * power;
}

// The value scale with about `wanted` steps.
Scale ValueScale(const TChartAxis& axis, const TChartSeries* s, int wanted) {
    // A manual range is used only when its maximum exceeds its minimum; otherwise the scale comes
    // from the data.
    if (!axis.Automatic && axis.Maximum > axis.Minimum) {
        return {axis.Minimum, axis.Maximum, NiceStep(axis.Maximum - axis.Minimum, wanted)};
    }
    // The range starts at zero, so the scale always includes it. Values 13..87 give 0..87, which
    // with a step of 20 becomes 0..100; a value of -33 puts the minimum at -40.
    double lo = 0, hi = 0;
    if (s != nullptr) {
        for (const auto& q : s->Points) {
            if (!q.Null) {
                lo = std::min(lo, q.Value);
                hi = std::max(hi, q.Value);
            }
        }
    }
    // Flat or empty data still gets a range one unit wide.
    if (hi - lo < 1e-9) {
        hi = lo + 1;
    }
    const double step = NiceStep(hi - lo, wanted);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

std::vector<double> Ticks(const Scale& scale) {
    std::vector<double> ticks;
    // The small tolerance lets the last tick through when repeated additions land just past Max.
    for (double v = scale.Min; v <= scale.Max + scale.Step * 1e-6; v += scale.Step) {
        // Values within a billionth of a step of zero are written as exact zero, so that sum
        // errors do not print as tiny numbers.
        ticks.push_back(std::abs(v) < scale.Step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

bool LabelsShown(const TChartModel& m, const TChartAxis& a) {
    // Labels show only when axes are visible, the axis puts labels on it, and its style is not
    // None.
    return m.AxisVisible && a.LabelsOnAxis && a.LabelStyle != TAxisLabelStyle::None;
}

// Where an axis chart's parts go: its value scale, categories, plot and marks.
struct AxisLayout {
    // The first series, the only one drawn on an axis chart; null when there is none.
    const TChartSeries* S = nullptr;
    bool Horizontal = false;  // horizontal bars: the left axis carries the categories
    std::size_t N = 0;
    std::vector<std::string> CatTexts;
    Scale Values;
    std::vector<double> Ticks;
    Rect Plot;
    // With a plot 400 wide and 8 points, Slot is 50.
    double Slot = 0;  // the length along the category axis per point
    // Every CatStep-th category is labelled, cut to CatWidth (the left column
    // of horizontal bars, or each label's share of the bottom axis).
    std::size_t CatStep = 1;
    double CatWidth = 0;
    // Line heights of the category and value labels; zero when those labels are not shown.
    double CatLineH = 0, ValLineH = 0;
    // Space for the axis captions. The left one is the text's height because the caption is turned
    // up.
    double LeftCaptionW = 0, BottomCaptionH = 0;
    // The marks as last placed.
    std::vector<PlacedMark> Marks;

    double ValueToPixel(double v) const {
        // The value's fraction of the scale along the plot. With scale 0..100 and a plot from 100
        // to 300 vertically, 25 maps to 250.
        const double t = (v - Values.Min) / (Values.Max - Values.Min);
        return Horizontal ? Plot.Left + t * Plot.Width() : Plot.Bottom - t * Plot.Height();
    }
    double CatCentre(std::size_t i) const {
        // Points sit in the middle of their slots: with Slot 50 and the plot at 60, point 2 is at
        // 185.
        return Horizontal ? Plot.Top + Slot * (i + 0.5) : Plot.Left + Slot * (i + 0.5);
    }
    std::pair<double, double> PointAt(std::size_t i) const {
        const double c = CatCentre(i), v = ValueToPixel(S->Points[i].Value);
        return Horizontal ? std::pair{v, c} : std::pair{c, v};
    }
};

// The scale of about `wanted` steps, or of fewer as far as its labels need
// to stay apart along an axis of len pixels.
Scale FitScale(Painter& p, const TChartAxis& axis, const AxisLayout& l, int wanted, double len,
               bool shown) {
    // Steps are reduced one at a time until the labels have room. The loop ends at one step at
    // most.
    for (;; --wanted) {
        const Scale scale = ValueScale(axis, l.S, wanted);
        if (!shown || wanted <= 1) {
            return scale;
        }
        // Vertical value labels stack, so each step needs a line of height plus 2. Horizontal ones
        // sit side by side, so a step needs the widest tick label plus 6.
        double need = l.ValLineH + 2;
        if (l.Horizontal) {
            need = 0;
            for (double v : Ticks(scale)) {
                need = std::max(need, p.Measure(FormatValue(v), axis.LabelFont).W + 6);
            }
        }
        // Pixels per step against the need: a 200-pixel axis for 0..100 in steps of 10 gives 20
        // pixels, enough for a 16-pixel need.
        if (len * scale.Step / (scale.Max - scale.Min) >= need) {
            return scale;
        }
    }
}

// Each point's mark beyond its end, pushed further out (up, or right for
// horizontal bars) clear of the marks before it; kept across the plot.
void PlaceAxisMarks(Painter& p, const TChartModel& m, const Rect& area, AxisLayout& l) {
    l.Marks.clear();
    const TChartSeries& s = *l.S;
    const Rect& plot = l.Plot;
    const double arrow = s.Marks.ArrowLength;
    for (std::size_t i = 0; i < l.N; ++i) {
        const auto& q = s.Points[i];
        if (q.Null) {
            continue;
        }
        auto [x, y] = l.PointAt(i);
        PlacedMark pm = NewMark(p, m, s.Marks, MarkText(s, q, i), x, y);
        const double w = pm.Box.Width(), h = pm.Box.Height();
        // Marks of negative values go below or left of their point, away from the base.
        const double out = q.Value < 0 ? -1 : 1;  // away from the base
        if (l.Horizontal) {
            const double left = out > 0 ? x + arrow : x - arrow - w;
            // The box is centred on the bar and kept within the area's top and the plot's bottom.
            const double top = std::max(area.Top, std::min(std::round(y - h / 2), plot.Bottom - h));
            pm.Box = {std::round(left), top, std::round(left) + w, top + h};
            PushClear(pm.Box, l.Marks, out, 0);
        } else {
            const double top = out > 0 ? y - arrow - h : y + arrow;
            // Centred on the point, but kept right of the plot's left edge and within the area's
            // right edge.
            const double left =
                std::max(plot.Left, std::min(std::round(x - w / 2), area.Right - w));
            pm.Box = {left, std::round(top), left + w, std::round(top) + h};
            // A mark below a negative point that would drop under the plot is lifted to end at its
            // bottom.
            if (pm.Box.Bottom > plot.Bottom) {
                pm.Box = Moved(pm.Box, 0, plot.Bottom - pm.Box.Bottom);
            }
            // Clashing marks go further out: up for positive values, down for negative ones.
            PushClear(pm.Box, l.Marks, 0, -out);
        }
        l.Marks.push_back(std::move(pm));
    }
}

// The plot inside the area, with room for captions, labels and walls, and
// the extra room asked for above it and to its right (for marks); the
// labels' steps and widths for it.
void PlacePlot(Painter& p, const TChartModel& m, const Rect& area, AxisLayout& l, double extraTop,
               double extraRight, double widestCat, double leastCat) {
    const TChartAxis& valAxis = l.Horizontal ? m.BottomAxis : m.LeftAxis;
    const double wallL = std::max(0, m.LeftWall.Size), wallB = std::max(0, m.BottomWall.Size);
    // The value labels' widest text sets the column left of a vertical chart. The last (largest)
    // tick sets how far the right end label hangs beside horizontal bars.
    double valW = 0, lastValW = 0;
    if (l.ValLineH > 0) {
        for (double v : l.Ticks) {
            lastValW = p.Measure(FormatValue(v), valAxis.LabelFont).W;
            valW = std::max(valW, lastValW);
        }
    }
    Rect plot = area;
    plot.Left += (l.LeftCaptionW > 0 ? l.LeftCaptionW + 4 : 0) + wallL;
    // Bottom space is taken from the caption, the wall and the label band with a 5-pixel gap.
    plot.Bottom -= (l.BottomCaptionH > 0 ? l.BottomCaptionH + 2 : 0) + wallB;
    const double bottomLabelH = l.Horizontal ? l.ValLineH : l.CatLineH;
    plot.Bottom -= bottomLabelH > 0 ? bottomLabelH + 5 : 0;
    // The labels at the plot's ends hang half out of it: the top category's
    // and the last value's beside horizontal bars, else the top value's.
    const bool marks = l.S != nullptr && l.S->Marks.Visible && l.N > 0;
    const double topHang = std::ceil((l.Horizontal ? l.CatLineH : l.ValLineH) / 2) + 1;
    // Without marks at least 4 pixels are kept at the top. extraTop and extraRight are the room
    // marks asked for in LayOutAxisChart.
    plot.Top += std::max(marks ? 0.0 : 4.0, topHang) + extraTop;
    plot.Right -= std::max(4.0, l.Horizontal ? std::ceil(lastValW / 2) + 1 : 0) + extraRight;
    if (l.Horizontal) {
        // The category column is as wide as its widest text, short of taking
        // the plot's share of the chart.
        const double room = plot.Width() - 6 - m.Width * kMinPlotWidthShare;
        l.CatWidth = widestCat > 0 ? std::min(widestCat, std::max(leastCat, room)) : 0;
        plot.Left += l.CatWidth > 0 ? l.CatWidth + 6 : 0;
    } else {
        plot.Left += valW > 0 ? valW + 6 : 0;
    }
    // Edges are rounded so lines and bars fall on whole pixels.
    l.Plot = {std::round(plot.Left), std::round(plot.Top), std::round(plot.Right),
              std::round(plot.Bottom)};
    // With no points the slot is the whole length.
    l.Slot = (l.Horizontal ? l.Plot.Height() : l.Plot.Width()) / std::max<std::size_t>(l.N, 1);
    // Labels too crowded to show are thinned: every CatStep-th is drawn.
    l.CatStep = 1;
    if (widestCat > 0 && l.Slot > 0) {
        if (l.Horizontal) {
            // Horizontal labels stack: every step is taken until the labelled rows are a line and
            // 2 pixels apart.
            while (l.CatStep * l.Slot < l.CatLineH + kMarkGap && l.CatStep < l.N) {
                ++l.CatStep;
            }
        } else if (widestCat > l.Slot - kLabelGap) {
            // Vertical thinning starts only when the widest label does not fit its slot. With a
            // slot of 12 and a least label of 22, steps 1 and 2 give 8 and 20, so every third
            // label is drawn.
            while (l.CatStep * l.Slot - kLabelGap < leastCat && l.CatStep < l.N) {
                ++l.CatStep;
            }
        }
    }
    if (!l.Horizontal) {
        // Each shown label may use its step's slots less the gap: 3 × 12 - 4 = 32 pixels in that
        // example.
        l.CatWidth = l.CatStep * l.Slot - kLabelGap;
    }
}

// The plot, the value scale and the marks depend on each other: they are
// worked out again until they agree; false when the plot is too small.
bool LayOutAxisChart(Painter& p, const TChartModel& m, const Rect& area, AxisLayout& l) {
    const TChartSeries* s = l.S;
    const TChartAxis& catAxis = l.Horizontal ? m.LeftAxis : m.BottomAxis;
    const TChartAxis& valAxis = l.Horizontal ? m.BottomAxis : m.LeftAxis;
    // Category texts: the points' labels, or their marks for kind 2.
    l.CatTexts.assign(l.N, "");
    double widestCat = 0;
    if (s != nullptr && LabelsShown(m, catAxis)) {
        for (std::size_t i = 0; i < l.N; ++i) {
            l.CatTexts[i] = catAxis.LabelStyle == TAxisLabelStyle::Mark
                                ? (s->Points[i].Null ? "" : MarkText(*s, s->Points[i], i))
                                : s->Points[i].Label;
            widestCat = std::max(widestCat, p.Measure(l.CatTexts[i], catAxis.LabelFont).W);
        }
    }
    // The least a cut label shows: about two letters and "…".
    const double leastCat = widestCat > 0 ? p.Measure("Mm…", catAxis.LabelFont).W : 0;
    l.CatLineH = widestCat > 0 ? p.Measure("Ag", catAxis.LabelFont).H : 0;
    const bool valShown = LabelsShown(m, valAxis);
    l.ValLineH = valShown ? p.Measure("Ag", valAxis.LabelFont).H : 0;
    if (m.AxisVisible) {
        // Captions are measured only when axes show. An empty title measures zero and takes no
        // space.
        l.BottomCaptionH = p.Measure(m.BottomAxis.Title, m.BottomAxis.TitleFont).H;
        l.LeftCaptionW = p.Measure(m.LeftAxis.Title, m.LeftAxis.TitleFont).H;
    }
    const bool marks = s != nullptr && s->Marks.Visible && l.N > 0;
    const double leastLen =
        l.Horizontal ? m.Width * kMinPlotWidthShare : m.Height * kMinPlotHeightShare;
    // About one value step per 40 pixels of the area; the plot is a little shorter.
    const int wanted =
        std::clamp(static_cast<int>((l.Horizontal ? area.Width() : area.Height()) / 40), 2, 10);
    double extraTop = 0, extraRight = 0;
    l.Values = ValueScale(valAxis, s, wanted);
    l.Ticks = Ticks(l.Values);
    // At most eight passes. A scale change starts the next pass at once, because new tick labels
    // can change the plot's width and so the fit.
    for (int pass = 0; pass < 8; ++pass) {
        PlacePlot(p, m, area, l, extraTop, extraRight, widestCat, leastCat);
        if (l.Plot.Width() < 4 || l.Plot.Height() < 4) {
            return false;
        }
        const Scale fitted = FitScale(p, valAxis, l, wanted,
                                      l.Horizontal ? l.Plot.Width() : l.Plot.Height(), valShown);
        // A stable scale is kept, and marks are looked at only when it is.
        if (!(fitted == l.Values)) {
            l.Values = fitted;
            l.Ticks = Ticks(l.Values);
            continue;  // the value labels' widths may have changed
        }
        if (!marks) {
            break;
        }
        // The plot gives way to marks that reach out of the area, down to its share.
        PlaceAxisMarks(p, m, area, l);
        const double over = Overflow(l.Marks, area);
        // Beside horizontal bars the names' column gives way first.
        const double spare = (l.Horizontal ? l.Plot.Width() : l.Plot.Height()) - leastLen +
                             (l.Horizontal ? std::max(0.0, l.CatWidth - leastCat) : 0);
        // Only whole pixels are given, and no more than is spare. Less than one pixel ends the
        // passes.
        const double give = std::min(std::ceil(over), std::floor(spare));
        if (give < 1) {
            break;
        }
        (l.Horizontal ? extraRight : extraTop) += give;
    }
    // The plot for the last scale taken, and its marks.
    PlacePlot(p, m, area, l, extraTop, extraRight, widestCat, leastCat);
    if (l.Plot.Width() < 4 || l.Plot.Height() < 4) {
        return false;
    }
    if (marks) {
        PlaceAxisMarks(p, m, area, l);
        // Marks still outside the area are hidden only after the final placement.
        DropMarksThatDoNotFit(l.Marks, area);
    }
    return true;
}

// Walls: bands along the bottom and left of the plot.
void DrawWalls(Painter& p, const TChartModel& m, const Rect& plot) {
    auto wall = [&](const TChartWall& w, const Rect& r) {
        if (w.Size <= 0) {
            return;
        }
        // A clear wall shows only its outline, which is darkened by 40% for Dark3D.
        if (!w.Clear) {
            p.FillRect(r, w.Color);
        }
        p.StrokeRect(r, w.Dark3D ? Shade(w.Color, -0.4) : w.Color, 1);
    };
    // The bottom wall hangs under the plot, Size + 1 pixels deep; the left wall stands left of it.
    wall(m.BottomWall, {plot.Left, plot.Bottom, plot.Right, plot.Bottom + m.BottomWall.Size + 1});
    wall(m.LeftWall, {plot.Left - m.LeftWall.Size - 1, plot.Top, plot.Left, plot.Bottom});
}

void DrawGrids(Painter& p, const TChartModel& m, const AxisLayout& l) {
    const Rect& plot = l.Plot;
    auto grid = [&](const TChartAxis& a, bool isCat) {
        if (!a.GridVisible) {
            return;
        }
        // Axes are told apart by identity: the bottom axis's grid lines run up and down.
        const bool vertical = (&a == &m.BottomAxis);  // bottom axis grid lines stand up
        std::vector<double> at;
        // A category grid has a line through each point's slot centre; a value grid has one per
        // tick.
        if (isCat) {
            for (std::size_t i = 0; i < l.N; ++i) {
                at.push_back(std::round(l.CatCentre(i)));
            }
        } else {
            for (double v : l.Ticks) {
                at.push_back(std::round(l.ValueToPixel(v)));
            }
        }
        for (double q : at) {
            if (vertical) {
                p.Line(q, plot.Top, q, plot.Bottom, a.GridColor, a.GridWidth);
            } else {
                p.Line(plot.Left, q, plot.Right, q, a.GridColor, a.GridWidth);
            }
        }
    };
    // The bottom axis carries the categories except for horizontal bars.
    grid(m.BottomAxis, !l.Horizontal);
    grid(m.LeftAxis, l.Horizontal);
}

// The series' bars, lines, areas or points, then its marks.
void DrawAxisSeries(Painter& p, const TChartModel& m, const AxisLayout& l) {
    const TChartSeries* s = l.S;
    const std::size_t n = l.N;
    const bool horizontal = l.Horizontal;
    const Rect& plot = l.Plot;
    cairo_t* cr = p.Cr();
    cairo_save(cr);
    // Clipping is lifted by cairo_restore below, so the marks drawn after it may stand outside the
    // plot.
    if (m.ClipPoints) {
        cairo_rectangle(cr, plot.Left, plot.Top, plot.Width(), plot.Height());
        cairo_clip(cr);
    }
    // Bars and areas grow from zero, or from the scale's nearer end when zero lies outside it.
    // With a manual scale 20..100 they grow from the plot's bottom edge.
    const double base = l.ValueToPixel(std::clamp(0.0, l.Values.Min, l.Values.Max));
    switch (s->Kind) {
        case TSeriesKind::Bar:
        case TSeriesKind::HorizBar: {
            // Bars take 70% of their slot and at least 2 pixels: a 40-pixel slot gives a bar 28
            // wide.
            const double half = std::max(1.0, std::round(l.Slot * 0.35));
            for (std::size_t i = 0; i < n; ++i) {
                const auto& q = s->Points[i];
                if (q.Null) {
                    continue;
                }
                const double c = std::round(l.CatCentre(i));
                DrawBar(cr, *s, q.Color, BarSpace{horizontal}, c - half, c + half, std::round(base),
                        std::round(l.ValueToPixel(q.Value)));
            }
            break;
        }
        case TSeriesKind::Area:
        case TSeriesKind::Line:
            // Each segment joins a point to the one before it, coloured by the later point. Any
            // null point breaks the line on both sides.
            for (std::size_t i = 1; i < n; ++i) {
                if (s->Points[i - 1].Null || s->Points[i].Null) {
                    continue;
                }
                auto [x0, y0] = l.PointAt(i - 1);
                auto [x1, y1] = l.PointAt(i);
                p.SetColor(s->Points[i].Color);
                if (s->Kind == TSeriesKind::Area) {
                    // An area segment is the trapezoid under it down to the base, edged by a
                    // darker line along its top.
                    cairo_move_to(cr, x0, base);
                    cairo_line_to(cr, x0, y0);
                    cairo_line_to(cr, x1, y1);
                    cairo_line_to(cr, x1, base);
                    cairo_close_path(cr);
                    cairo_fill(cr);
                    p.SetColor(Shade(s->Points[i].Color, -0.45));
                    cairo_set_line_width(cr, 1);
                } else {
                    cairo_set_line_width(cr, 2);
                }
                cairo_move_to(cr, x0, y0);
                cairo_line_to(cr, x1, y1);
                cairo_stroke(cr);
            }
            // Line and area series also get their pointers.
            [[fallthrough]];
        case TSeriesKind::Point:
            for (std::size_t i = 0; i < n; ++i) {
                if (!s->Points[i].Null) {
                    auto [x, y] = l.PointAt(i);
                    DrawPointer(cr, *s, s->Points[i].Color, x, y);
                }
            }
            break;
        case TSeriesKind::Pie:
            break;
    }
    cairo_restore(cr);
    // Marks are drawn last, over the series.
    for (const auto& pm : l.Marks) {
        DrawPlacedMark(p, s->Marks, pm);
    }
}

// The category labels: centred on their slots, every CatStep-th, cut to the
// room they have; a label at an end is cut to keep within the picture (and
// clear of the value labels beside the plot).
void DrawCategoryLabels(Painter& p, const TChartModel& m, const AxisLayout& l, const Rect& area) {
    const Rect& plot = l.Plot;
    const double wallL = std::max(0, m.LeftWall.Size), wallB = std::max(0, m.BottomWall.Size);
    if (l.Horizontal) {
        const auto& font = m.LeftAxis.LabelFont;
        // Left of the plot the labels end at its wall with a 5-pixel gap, right-aligned.
        const double right = plot.Left - wallL - 5;
        for (std::size_t i = 0; i < l.N; i += l.CatStep) {
            const TextSize t = p.Measure(l.CatTexts[i], font, l.CatWidth);
            const double top = std::round(l.CatCentre(i) - t.H / 2.0);
            // The value labels start below the plot; a label that would reach them is left out.
            if (top >= area.Top && top + t.H < plot.Bottom + wallB + 4) {
                p.Text(l.CatTexts[i], font, right - t.W, top, l.CatWidth);
            }
        }
        return;
    }
    const auto& font = m.BottomAxis.LabelFont;
    const double top = plot.Bottom + wallB + 4;
    // Labels are kept right of the left wall with a 3-pixel margin.
    const double leftmost = plot.Left - wallL - 3;
    for (std::size_t i = 0; i < l.N; i += l.CatStep) {
        const double c = l.CatCentre(i);
        const double room =
            std::floor(std::min({l.CatWidth, 2 * (c - leftmost), 2 * (area.Right - c)}));
        const TextSize t = p.Measure(l.CatTexts[i], font, room);
        p.Text(l.CatTexts[i], font, c - t.W / 2.0, top, room);
    }
}

// Axis lines, their labels and their captions.
void DrawAxes(Painter& p, const TChartModel& m, const AxisLayout& l, const Rect& area) {
    const auto& bottom = m.BottomAxis;
    const auto& left = m.LeftAxis;
    const Rect& plot = l.Plot;
    if (bottom.Visible) {
        p.Line(plot.Left, plot.Bottom, plot.Right, plot.Bottom, bottom.Color, bottom.Width);
    }
    if (left.Visible) {
        p.Line(plot.Left, plot.Top, plot.Left, plot.Bottom, left.Color, left.Width);
    }
    // Labels start 4 pixels under the bottom wall and end 5 pixels left of the left wall.
    const double labelTop = plot.Bottom + std::max(0, m.BottomWall.Size) + 4;
    const double labelRight = plot.Left - std::max(0, m.LeftWall.Size) - 5;
    if (l.CatLineH > 0) {
        DrawCategoryLabels(p, m, l, area);
    }
    if (l.ValLineH > 0) {
        const auto& font = l.Horizontal ? bottom.LabelFont : left.LabelFont;
        for (double v : l.Ticks) {
            const std::string t = FormatValue(v);
            const TextSize size = p.Measure(t, font);
            if (l.Horizontal) {
                // Horizontal bars put value labels under the plot, centred on their ticks;
                // otherwise they go left of it, centred on their tick's height.
                p.Text(t, font, l.ValueToPixel(v) - size.W / 2.0, labelTop);
            } else {
                p.Text(t, font, labelRight - size.W, l.ValueToPixel(v) - size.H / 2.0);
            }
        }
    }
    // Captions: under the labels, and turned up at the left; each within its room.
    if (!bottom.Title.empty()) {
        // The bottom caption is cut to the area's width, centred on the plot, and clamped to stay
        // within the area.
        const TextSize t = p.Measure(bottom.Title, bottom.TitleFont, area.Width());
        const double bandH = l.Horizontal ? l.ValLineH : l.CatLineH;
        const double top = labelTop + (bandH > 0 ? bandH + 1 : 0);
        const double x =
            std::clamp((plot.Left + plot.Right - t.W) / 2.0, area.Left, area.Right - t.W);
        p.Text(bottom.Title, bottom.TitleFont, x, top, area.Width());
    }
    // The left caption's column reaches from the area's top to the bottom
    // caption; the caption stays centred on the plot.
    if (!left.Title.empty()) {
        const double bandH = l.Horizontal ? l.ValLineH : l.CatLineH;
        const double lowest = labelTop + bandH;
        const double mid = (plot.Top + plot.Bottom) / 2.0;
        p.TextUp(left.Title, left.TitleFont, area.Left + l.LeftCaptionW / 2.0, mid,
                 2 * std::min(mid - area.Top, lowest - mid));
    }
}

// Lays out the first series on axes and draws it, writing the plot's box to plot when layout
// succeeds.
void DrawAxisChart(Painter& p, const TChartModel& m, Rect area, Rect& plot) {
    AxisLayout l;
    l.S = m.Series.empty() ? nullptr : &m.Series.front();
    l.Horizontal = l.S != nullptr && l.S->Kind == TSeriesKind::HorizBar;
    l.N = l.S != nullptr ? l.S->Points.size() : 0;
    // When the plot would be under 4 pixels either way nothing is drawn and plot is left as it
    // came.
    if (!LayOutAxisChart(p, m, area, l)) {
        return;
    }
    plot = l.Plot;
    // Walls, grids, frame, series and axes are drawn in that order, each over the one before.
    DrawWalls(p, m, l.Plot);
    if (m.AxisVisible) {
        DrawGrids(p, m, l);
    }
    // The back wall frames the plot.
    p.StrokeRect(l.Plot, m.BackWallColor, std::max(1, m.BackWallSize));
    if (l.S != nullptr && l.N > 0) {
        DrawAxisSeries(p, m, l);
    }
    if (m.AxisVisible) {
        DrawAxes(p, m, l, area);
    }
}

// Draws a title or foot at the top or bottom of the area, cut to its width;
// answers its height.
int DrawHeading(Painter& p, const TChartText& t, const Rect& area, bool atTop) {
    // A hidden or empty heading draws nothing and takes no room.
    if (!t.Visible || t.Text.empty()) {
        return 0;
    }
    const TextSize size = p.Measure(t.Text, t.Font, area.Width());
    double x = area.Left + (area.Width() - size.W) / 2;
    if (t.Align == TChartAlign::Left) {
        x = area.Left;
    } else if (t.Align == TChartAlign::Right) {
        x = area.Right - size.W;
    }
    p.Text(t.Text, t.Font, x, atTop ? area.Top : area.Bottom - size.H, area.Width());
    // The heading's height plus a 3-pixel gap is taken off the area.
    return static_cast<int>(size.H) + 3;
}

struct CairoDestroy {
    // Lets unique_ptr release the cairo context.
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

// Draws the model at its set size into a new RGB24 buffer and answers the picture. The back image,
// when given, is stretched under everything. When drawn is given it receives each text's box and
// the plot's box.
TChartImage RenderChart(const TChartModel& m, const TChartImage* backImage, TChartDrawn* drawn) {
    TChartImage image;
    image.Width = m.Width;
    image.Height = m.Height;
    // Cairo's own stride is used, so each row may be longer than four bytes a pixel times the
    // width.
    image.Stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, m.Width);
    image.Data.assign(static_cast<std::size_t>(image.Stride) * m.Height, 0);
    // The surface draws straight into image.Data, so the returned image holds the drawing.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        image.Data.data(), CAIRO_FORMAT_RGB24, m.Width, m.Height, image.Stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw EChartError("cairo cannot make a drawing surface");
    }
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface));
    // The context keeps its own reference to the surface, so releasing it here leaves the surface
    // alive until the context goes.
    cairo_surface_destroy(surface);  // the context keeps it
    auto context = NewChartContext();
    pango_cairo_update_context(cr.get(), context.get());
    Painter p(cr.get(), context.get(), drawn);

    PaintBackground(p, m, backImage);
    // A 4-pixel margin is kept inside the picture; a border takes its width more on each side.
    Rect area{4, 4, m.Width - 4.0, m.Height - 4.0};
    if (m.BorderVisible && m.BorderStyle != TPenStyle::Clear) {
        cairo_save(cr.get());
        // The dash is set inside save and restore, so later strokes are solid again.
        SetDash(cr.get(), m.BorderStyle, m.BorderWidth);
        p.StrokeRect({0, 0, static_cast<double>(m.Width), static_cast<double>(m.Height)},
                     m.BorderColor, m.BorderWidth);
        cairo_restore(cr.get());
        area = {area.Left + m.BorderWidth, area.Top + m.BorderWidth, area.Right - m.BorderWidth,
                area.Bottom - m.BorderWidth};
    }
    // Space is taken in order: the title at the top, the foot at the bottom, then the legend. The
    // plot gets what remains.
    area.Top += DrawHeading(p, m.Title, area, true);
    area.Bottom -= DrawHeading(p, m.Foot, area, false);
    area = DrawLegend(p, m, area);
    Rect plot;
    // A pie is drawn when the first series is a pie, whatever kinds the other series have.
    if (!m.Series.empty() && m.Series.front().Kind == TSeriesKind::Pie) {
        DrawPie(p, m, area, plot);
    } else {
        DrawAxisChart(p, m, area, plot);
    }
    if (drawn != nullptr) {
        drawn->Plot = plot;
    }
    // The context is released before the image is returned.
    cr.reset();
    return image;
}

}  // namespace vl
