// Draws a chart model on a cairo image surface with pango texts. The drawing
// is flat; sizes are device pixels and fonts are sized at 96 pixels per inch.
#include "server/chart/VLChartDraw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

#include "server/chart/VLChartPango.h"

namespace vl {

namespace {

struct Rect {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    double Width() const { return Right - Left; }
    double Height() const { return Bottom - Top; }
};

struct Rgb {
    double R, G, B;
};

Rgb ToRgb(TColor c) {
    return {ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0};
}

// Towards white (amount > 0) or black (amount < 0).
TColor Shade(TColor c, double amount) {
    auto mix = [&](unsigned v) {
        const double target = amount > 0 ? 255.0 : 0.0;
        return static_cast<unsigned>(std::lround(v + (target - v) * std::abs(amount)));
    };
    return RgbToColor(mix(ColorRed(c)), mix(ColorGreen(c)), mix(ColorBlue(c)));
}

// "#,##0.###": thousands grouped, at most three decimals.
std::string FormatValue(double v) {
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
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += whole[i];
    }
    const bool negative = v < 0 && (grouped != "0" || !frac.empty());
    return (negative ? "-" : "") + grouped + (frac.empty() ? "" : "." + frac);
}

std::string FormatPercent(double part, double total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f %%", total != 0 ? part * 100.0 / total : 0.0);
    return text;
}

class Painter {
  public:
    Painter(cairo_t* cr, PangoContext* context) : cr_(cr), context_(context) {}

    void SetColor(TColor c) {
        const Rgb rgb = ToRgb(c);
        cairo_set_source_rgb(cr_, rgb.R, rgb.G, rgb.B);
    }

    GPtr<PangoLayout> Layout(const std::string& text, const TChartFont& font) {
        GPtr<PangoLayout> layout(pango_layout_new(context_));
        PangoFontDescription* desc = NewFontDescription(font);
        pango_layout_set_font_description(layout.get(), desc);
        pango_font_description_free(desc);
        pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
        if (font.Style == TFontStyle::Underline || font.Style == TFontStyle::StrikeOut) {
            PangoAttrList* attrs = pango_attr_list_new();
            pango_attr_list_insert(attrs, font.Style == TFontStyle::Underline
                                              ? pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)
                                              : pango_attr_strikethrough_new(TRUE));
            pango_layout_set_attributes(layout.get(), attrs);
            pango_attr_list_unref(attrs);
        }
        return layout;
    }

    static std::pair<int, int> Size(PangoLayout* layout) {
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        return {w, h};
    }

    std::pair<int, int> Measure(const std::string& text, const TChartFont& font) {
        if (text.empty()) {
            return {0, 0};
        }
        return Size(Layout(text, font).get());
    }

    // Draws the text with its top left corner at (x, y).
    void Text(const std::string& text, const TChartFont& font, double x, double y) {
        if (text.empty()) {
            return;
        }
        auto layout = Layout(text, font);
        SetColor(font.Color);
        cairo_move_to(cr_, std::round(x), std::round(y));
        pango_cairo_show_layout(cr_, layout.get());
    }

    // Draws the text turned a quarter anticlockwise, centred on (cx, cy).
    void TextUp(const std::string& text, const TChartFont& font, double cx, double cy) {
        if (text.empty()) {
            return;
        }
        auto layout = Layout(text, font);
        auto [w, h] = Size(layout.get());
        cairo_save(cr_);
        cairo_translate(cr_, std::round(cx - h / 2.0), std::round(cy + w / 2.0));
        cairo_rotate(cr_, -std::numbers::pi / 2);
        pango_cairo_update_layout(cr_, layout.get());
        SetColor(font.Color);
        cairo_move_to(cr_, 0, 0);
        pango_cairo_show_layout(cr_, layout.get());
        cairo_restore(cr_);
    }

    void FillRect(const Rect& r, TColor c) {
        SetColor(c);
        cairo_rectangle(cr_, r.Left, r.Top, r.Width(), r.Height());
        cairo_fill(cr_);
    }

    // A crisp outline: odd widths sit on pixel centres.
    void StrokeRect(const Rect& r, TColor c, double width) {
        const double half = std::fmod(width, 2.0) == 1.0 ? 0.5 : 0.0;
        SetColor(c);
        cairo_set_line_width(cr_, width);
        cairo_rectangle(cr_, r.Left + half, r.Top + half, r.Width() - 2 * half,
                        r.Height() - 2 * half);
        cairo_stroke(cr_);
    }

    void Line(double x0, double y0, double x1, double y1, TColor c, double width) {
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
};

void SetDash(cairo_t* cr, TPenStyle style, double width) {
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
            cairo_set_dash(cr, nullptr, 0, 0);
    }
}

void PaintBackground(Painter& p, const TChartModel& m, const TChartImage* back) {
    cairo_t* cr = p.Cr();
    const double w = m.Width, h = m.Height;
    if (m.GradientVisible) {
        const Rgb a = ToRgb(m.GradientStart), b = ToRgb(m.GradientEnd);
        cairo_pattern_t* pattern = nullptr;
        switch (m.GradientDirection) {
            case TGradientDirection::FromCenter:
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
    if (back != nullptr && back->Width > 0 && back->Height > 0) {
        auto* data = const_cast<unsigned char*>(back->Data.data());
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_RGB24, back->Width, back->Height, back->Stride);
        cairo_save(cr);
        cairo_scale(cr, w / back->Width, h / back->Height);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(surface);
    }
}

struct LegendItem {
    TColor Color;
    std::string Text;
};

std::vector<LegendItem> LegendItems(const TChartModel& m) {
    std::vector<LegendItem> items;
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
        if (!point.Null) {
            items.push_back(
                {point.Color, point.Label.empty() ? FormatValue(point.Value) : point.Label});
        }
    }
    return items;
}

// Lays out and draws the legend; answers the area left for the plot.
Rect DrawLegend(Painter& p, const TChartModel& m, Rect area) {
    const auto items = LegendItems(m);
    if (!m.Legend.Visible || items.empty()) {
        return area;
    }
    const auto& lg = m.Legend;
    const int symbol = std::max(2, lg.SymbolWidth);
    const int lineH = std::max(p.Measure("Ag", lg.Font).second, 8);
    const int shadow = std::max(0, lg.ShadowSize);
    std::vector<int> widths;
    for (const auto& item : items) {
        widths.push_back(symbol + 4 + p.Measure(item.Text, lg.Font).first);
    }
    const bool across = lg.Align == TLegendAlign::Bottom || lg.Align == TLegendAlign::Top;
    std::vector<std::pair<double, double>> at;  // item offsets inside the box
    double boxW = 0, boxH = 0;
    if (across) {
        const double maxRow = std::max(40.0, area.Width() - 8 - shadow);
        double x = 0, y = 0, rowW = 0;
        for (int w : widths) {
            if (x > 0 && x + w > maxRow) {
                y += lineH + 2;
                x = 0;
            }
            at.push_back({x, y});
            x += w + 10;
            rowW = std::max(rowW, x - 10);
        }
        boxW = rowW + 10;
        boxH = y + lineH + 6;
    } else {
        double y = 0;
        for (int w : widths) {
            at.push_back({0, y});
            y += lineH + 2;
            boxW = std::max(boxW, w + 10.0);
        }
        boxH = y + 4;
    }
    Rect box;
    switch (lg.Align) {
        case TLegendAlign::Bottom:
            box.Left = std::round(area.Left + (area.Width() - boxW - shadow) / 2);
            box.Top = area.Bottom - boxH - shadow;
            area.Bottom = box.Top - 4;
            break;
        case TLegendAlign::Top:
            box.Left = std::round(area.Left + (area.Width() - boxW - shadow) / 2);
            box.Top = area.Top;
            area.Top = box.Top + boxH + shadow + 4;
            break;
        case TLegendAlign::Left:
            box.Left = area.Left;
            box.Top = std::round(area.Top + (area.Height() - boxH - shadow) / 2);
            area.Left = box.Left + boxW + shadow + 6;
            break;
        case TLegendAlign::Right:
            box.Left = area.Right - boxW - shadow;
            box.Top = std::round(area.Top + (area.Height() - boxH - shadow) / 2);
            area.Right = box.Left - 6;
            break;
    }
    box.Right = box.Left + boxW;
    box.Bottom = box.Top + boxH;
    if (shadow > 0) {
        p.FillRect({box.Left + shadow, box.Top + shadow, box.Right + shadow, box.Bottom + shadow},
                   lg.ShadowColor);
    }
    p.FillRect(box, RgbToColor(0xFF, 0xFF, 0xFF));
    p.StrokeRect(box, lg.FrameColor, 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double x = box.Left + 5 + at[i].first;
        const double y = box.Top + 3 + at[i].second;
        const double symTop = y + std::round((lineH - 8) / 2.0);
        Rect sym{x, symTop, x + symbol, symTop + 8};
        p.FillRect(sym, items[i].Color);
        p.StrokeRect(sym, Shade(items[i].Color, -0.5), 1);
        p.Text(items[i].Text, lg.Font, x + symbol + 4, y);
    }
    return area;
}

// ---- Series shapes ----

// Maps bar-space coordinates (across the bar, along its length) to the device.
struct BarSpace {
    bool Horizontal;
    std::pair<double, double> operator()(double across, double along) const {
        return Horizontal ? std::pair{along, across} : std::pair{across, along};
    }
};

void SetBrush(cairo_t* cr, TBrushStyle brush, TColor color) {
    const Rgb c = ToRgb(color);
    if (brush == TBrushStyle::Solid || brush == TBrushStyle::Clear) {
        cairo_set_source_rgb(cr, c.R, c.G, c.B);
        return;
    }
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* t = cairo_create(tile);
    cairo_set_source_rgb(t, c.R, c.G, c.B);
    cairo_set_line_width(t, 1);
    auto line = [&](double x0, double y0, double x1, double y1) {
        cairo_move_to(t, x0, y0);
        cairo_line_to(t, x1, y1);
    };
    if (brush == TBrushStyle::Horizontal || brush == TBrushStyle::Cross) {
        line(0, 3.5, 8, 3.5);
    }
    if (brush == TBrushStyle::Vertical || brush == TBrushStyle::Cross) {
        line(3.5, 0, 3.5, 8);
    }
    if (brush == TBrushStyle::FDiagonal || brush == TBrushStyle::DiagCross) {
        line(0, 8, 8, 0);
    }
    if (brush == TBrushStyle::BDiagonal || brush == TBrushStyle::DiagCross) {
        line(0, 0, 8, 8);
    }
    cairo_stroke(t);
    cairo_destroy(t);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tile);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(tile);
}

// One bar from base to tip (along) and a0..a1 across.
void DrawBar(cairo_t* cr, const TChartSeries& s, TColor color, BarSpace map, double a0, double a1,
             double base, double tip) {
    auto moveTo = [&](double a, double l) {
        auto [x, y] = map(a, l);
        cairo_move_to(cr, x, y);
    };
    auto lineTo = [&](double a, double l) {
        auto [x, y] = map(a, l);
        cairo_line_to(cr, x, y);
    };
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
            const double head = std::min(std::abs(tip - base), (a1 - a0) * 0.8);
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
        default:
            moveTo(a0, base);
            lineTo(a1, base);
            lineTo(a1, tip);
            lineTo(a0, tip);
            cairo_close_path(cr);
    }
    if (s.BarBrush != TBrushStyle::Clear) {
        if (s.BarShape == TBarShape::Gradient || s.BarShape == TBarShape::Cylinder) {
            // Gradient bars fade from the colour at the base to a light tint at the
            // tip; cylinders are shaded across.
            auto [x0, y0] = s.BarShape == TBarShape::Gradient ? map(mid, base) : map(a0, base);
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
        cairo_fill_preserve(cr);
    }
    const Rgb edge = ToRgb(Shade(color, -0.45));
    cairo_set_source_rgb(cr, edge.R, edge.G, edge.B);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void DrawPointer(cairo_t* cr, const TChartSeries& s, TColor color, double x, double y) {
    if (!s.PointerVisible) {
        return;
    }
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
        cairo_set_source_rgb(cr, edge.R, edge.G, edge.B);
    } else {
        cairo_set_source_rgb(cr, c.R, c.G, c.B);
    }
    cairo_stroke(cr);
}

std::string MarkText(const TChartSeries& s, const TChartPoint& point, std::size_t index) {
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
            return FormatValue(static_cast<double>(index));
        default:
            return percent;
    }
}

// The mark box for an anchor point: the arrow leaves the point in direction
// (dx, dy) and the box sits beyond its end.
void DrawMark(Painter& p, const TChartMarks& marks, const std::string& text, double x, double y,
              double dx, double dy) {
    auto [tw, th] = p.Measure(text, marks.Font);
    if (tw == 0) {
        return;
    }
    const double ex = x + dx * marks.ArrowLength, ey = y + dy * marks.ArrowLength;
    if (marks.ArrowLength > 0) {
        p.Line(std::round(x), std::round(y), std::round(ex), std::round(ey),
               marks.FrameVisible ? marks.FrameColor : marks.Font.Color, 1);
    }
    const double bw = tw + 6, bh = th + 2;
    double left = ex - bw / 2, top = ey - bh / 2;
    left += dx * bw / 2;
    top += dy * bh / 2;
    Rect box{std::round(left), std::round(top), std::round(left) + bw, std::round(top) + bh};
    if (!marks.Transparent) {
        p.FillRect(box, marks.BackColor);
        if (marks.FrameVisible) {
            p.StrokeRect(box, marks.FrameColor, marks.FrameWidth);
        }
    }
    p.Text(text, marks.Font, box.Left + 3, box.Top + 1);
}

// ---- Pie ----

void DrawPie(Painter& p, const TChartModel& m, const Rect& area) {
    if (m.Series.empty()) {
        return;
    }
    const auto& s = m.Series.front();
    cairo_t* cr = p.Cr();
    double total = 0;
    for (const auto& q : s.Points) {
        if (!q.Null && q.Value > 0) {
            total += q.Value;
        }
    }
    const int markH = s.Marks.Visible ? p.Measure("Ag", s.Marks.Font).second + 4 : 0;
    const double reserve = s.Marks.Visible ? s.Marks.ArrowLength + markH + 2 : 4;
    const double radius = std::max(4.0, std::min(area.Width(), area.Height()) / 2 - reserve);
    const double cx = std::round((area.Left + area.Right) / 2);
    const double cy = std::round((area.Top + area.Bottom) / 2);
    if (total <= 0) {
        p.SetColor(RgbToColor(0x80, 0x80, 0x80));
        cairo_set_line_width(cr, 1);
        cairo_arc(cr, cx, cy, radius, 0, 2 * std::numbers::pi);
        cairo_stroke(cr);
        return;
    }
    double angle = -std::numbers::pi / 2;
    struct Placed {
        std::size_t Index;
        double Mid;
    };
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < s.Points.size(); ++i) {
        const auto& q = s.Points[i];
        if (q.Null || q.Value <= 0) {
            continue;
        }
        const double sweep = q.Value / total * 2 * std::numbers::pi;
        cairo_move_to(cr, cx, cy);
        cairo_arc(cr, cx, cy, radius, angle, angle + sweep);
        cairo_close_path(cr);
        p.SetColor(q.Color);
        cairo_fill_preserve(cr);
        p.SetColor(Shade(q.Color, -0.45));
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        placed.push_back({i, angle + sweep / 2});
        angle += sweep;
    }
    if (s.Marks.Visible) {
        for (const auto& pl : placed) {
            const double dx = std::cos(pl.Mid), dy = std::sin(pl.Mid);
            DrawMark(p, s.Marks, MarkText(s, s.Points[pl.Index], pl.Index), cx + dx * radius,
                     cy + dy * radius, dx, dy);
        }
    }
}

// ---- Axes ----

struct Scale {
    double Min = 0, Max = 1, Step = 1;
};

double NiceStep(double span, int wanted) {
    const double raw = span / std::max(1, wanted);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0}) {
        if (raw <= f * power) {
            return f * power;
        }
    }
    return 10 * power;
}

Scale ValueScale(const TChartAxis& axis, const TChartSeries* s, double pixels) {
    const int wanted = std::clamp(static_cast<int>(pixels / 40), 2, 10);
    if (!axis.Automatic && axis.Maximum > axis.Minimum) {
        return {axis.Minimum, axis.Maximum, NiceStep(axis.Maximum - axis.Minimum, wanted)};
    }
    double lo = 0, hi = 0;
    if (s != nullptr) {
        for (const auto& q : s->Points) {
            if (!q.Null) {
                lo = std::min(lo, q.Value);
                hi = std::max(hi, q.Value);
            }
        }
    }
    if (hi - lo < 1e-9) {
        hi = lo + 1;
    }
    const double step = NiceStep(hi - lo, wanted);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

bool LabelsShown(const TChartModel& m, const TChartAxis& a) {
    return m.AxisVisible && a.LabelsOnAxis && a.LabelStyle != TAxisLabelStyle::None;
}

// Where an axis chart's parts go: its value scale, categories and plot.
struct AxisLayout {
    const TChartSeries* S = nullptr;
    bool Horizontal = false;  // horizontal bars: the left axis carries the categories
    std::size_t N = 0;
    std::vector<std::string> CatTexts;
    Scale Values;
    std::vector<double> Ticks;
    int BottomLabelH = 0, LeftCaptionW = 0;
    Rect Plot;
    double Slot = 0;  // the length along the category axis per point

    double ValueToPixel(double v) const {
        const double t = (v - Values.Min) / (Values.Max - Values.Min);
        return Horizontal ? Plot.Left + t * Plot.Width() : Plot.Bottom - t * Plot.Height();
    }
    double CatCentre(std::size_t i) const {
        return Horizontal ? Plot.Top + Slot * (i + 0.5) : Plot.Left + Slot * (i + 0.5);
    }
};

// The categories' texts and the value scale and its ticks.
void LayOutScales(const TChartModel& m, const Rect& area, AxisLayout& l) {
    const TChartSeries* s = l.S;
    // The bottom axis carries the categories, except for horizontal bars.
    const TChartAxis& catAxis = l.Horizontal ? m.LeftAxis : m.BottomAxis;
    const TChartAxis& valAxis = l.Horizontal ? m.BottomAxis : m.LeftAxis;
    // Category texts: the points' labels, or their marks for kind 2.
    l.CatTexts.assign(l.N, "");
    if (s != nullptr && LabelsShown(m, catAxis)) {
        for (std::size_t i = 0; i < l.N; ++i) {
            l.CatTexts[i] = catAxis.LabelStyle == TAxisLabelStyle::Mark
                                ? (s->Points[i].Null ? "" : MarkText(*s, s->Points[i], i))
                                : s->Points[i].Label;
        }
    }
    const double valPixelsGuess = l.Horizontal ? area.Width() : area.Height();
    l.Values = ValueScale(valAxis, s, valPixelsGuess);
    const Scale& scale = l.Values;
    for (double v = scale.Min; v <= scale.Max + scale.Step * 1e-6; v += scale.Step) {
        l.Ticks.push_back(std::abs(v) < scale.Step * 1e-9 ? 0.0 : v);
    }
}

// The plot inside the area, with room for captions, labels, walls and marks;
// false when too small to draw in.
bool LayOutPlot(Painter& p, const TChartModel& m, const Rect& area, AxisLayout& l) {
    const TChartSeries* s = l.S;
    const auto& bottom = m.BottomAxis;
    const auto& left = m.LeftAxis;
    const int bottomCaptionH = m.AxisVisible ? p.Measure(bottom.Title, bottom.TitleFont).second : 0;
    l.LeftCaptionW = m.AxisVisible ? p.Measure(left.Title, left.TitleFont).second : 0;
    auto maxLabel = [&](const TChartAxis& a, bool isCat, bool wantWidth) {
        int best = 0;
        if (!LabelsShown(m, a)) {
            return 0;
        }
        if (isCat) {
            for (const auto& t : l.CatTexts) {
                auto [w, h] = p.Measure(t, a.LabelFont);
                best = std::max(best, wantWidth ? w : h);
            }
        } else {
            for (double v : l.Ticks) {
                auto [w, h] = p.Measure(FormatValue(v), a.LabelFont);
                best = std::max(best, wantWidth ? w : h);
            }
        }
        return best;
    };
    l.BottomLabelH = maxLabel(bottom, !l.Horizontal, false);
    const int leftLabelW = maxLabel(left, l.Horizontal, true);

    Rect plot = area;
    plot.Left +=
        (l.LeftCaptionW > 0 ? l.LeftCaptionW + 4 : 0) + (leftLabelW > 0 ? leftLabelW + 6 : 0);
    plot.Bottom -= (bottomCaptionH > 0 ? bottomCaptionH + 2 : 0) +
                   (l.BottomLabelH > 0 ? l.BottomLabelH + 5 : 0);
    plot.Left += std::max(0, m.LeftWall.Size);
    plot.Bottom -= std::max(0, m.BottomWall.Size);
    // Marks above the highest point (beside the longest bar) stay inside the picture.
    if (s != nullptr && s->Marks.Visible) {
        const int markH = p.Measure("Ag", s->Marks.Font).second + 2;
        if (l.Horizontal) {
            int widest = 0;
            for (std::size_t i = 0; i < l.N; ++i) {
                widest =
                    std::max(widest, p.Measure(MarkText(*s, s->Points[i], i), s->Marks.Font).first);
            }
            plot.Right -= widest + 6 + s->Marks.ArrowLength;
        } else {
            plot.Top += markH + s->Marks.ArrowLength;
        }
    } else {
        plot.Top += 4;
        plot.Right -= 4;
    }
    l.Plot = {std::round(plot.Left), std::round(plot.Top), std::round(plot.Right),
              std::round(plot.Bottom)};
    if (l.Plot.Width() < 4 || l.Plot.Height() < 4) {
        return false;
    }
    const double catLen = l.Horizontal ? l.Plot.Height() : l.Plot.Width();
    l.Slot = catLen / std::max<std::size_t>(l.N, 1);
    return true;
}

// Walls: bands along the bottom and left of the plot.
void DrawWalls(Painter& p, const TChartModel& m, const Rect& plot) {
    auto wall = [&](const TChartWall& w, const Rect& r) {
        if (w.Size <= 0) {
            return;
        }
        if (!w.Clear) {
            p.FillRect(r, w.Color);
        }
        p.StrokeRect(r, w.Dark3D ? Shade(w.Color, -0.4) : w.Color, 1);
    };
    wall(m.BottomWall, {plot.Left, plot.Bottom, plot.Right, plot.Bottom + m.BottomWall.Size + 1});
    wall(m.LeftWall, {plot.Left - m.LeftWall.Size - 1, plot.Top, plot.Left, plot.Bottom});
}

void DrawGrids(Painter& p, const TChartModel& m, const AxisLayout& l) {
    const Rect& plot = l.Plot;
    auto grid = [&](const TChartAxis& a, bool isCat) {
        if (!a.GridVisible) {
            return;
        }
        const bool vertical = (&a == &m.BottomAxis);  // bottom axis grid lines stand up
        std::vector<double> at;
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
    if (m.ClipPoints) {
        cairo_rectangle(cr, plot.Left, plot.Top, plot.Width(), plot.Height());
        cairo_clip(cr);
    }
    const double base = l.ValueToPixel(std::clamp(0.0, l.Values.Min, l.Values.Max));
    auto pointAt = [&](std::size_t i) {
        const double c = l.CatCentre(i), v = l.ValueToPixel(s->Points[i].Value);
        return horizontal ? std::pair{v, c} : std::pair{c, v};
    };
    switch (s->Kind) {
        case TSeriesKind::Bar:
        case TSeriesKind::HorizBar: {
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
            for (std::size_t i = 1; i < n; ++i) {
                if (s->Points[i - 1].Null || s->Points[i].Null) {
                    continue;
                }
                auto [x0, y0] = pointAt(i - 1);
                auto [x1, y1] = pointAt(i);
                p.SetColor(s->Points[i].Color);
                if (s->Kind == TSeriesKind::Area) {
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
            [[fallthrough]];
        case TSeriesKind::Point:
            for (std::size_t i = 0; i < n; ++i) {
                if (!s->Points[i].Null) {
                    auto [x, y] = pointAt(i);
                    DrawPointer(cr, *s, s->Points[i].Color, x, y);
                }
            }
            break;
        case TSeriesKind::Pie:
            break;
    }
    cairo_restore(cr);
    if (!s->Marks.Visible) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto& q = s->Points[i];
        if (q.Null) {
            continue;
        }
        auto [x, y] = pointAt(i);
        const bool down = q.Value < 0;
        if (horizontal) {
            DrawMark(p, s->Marks, MarkText(*s, q, i), x, y, down ? -1 : 1, 0);
        } else {
            DrawMark(p, s->Marks, MarkText(*s, q, i), x, y, 0, down ? 1 : -1);
        }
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
    // Labels: categories centred on their slots, values on their ticks.
    const double labelTop = plot.Bottom + std::max(0, m.BottomWall.Size) + 4;
    const double labelRight = plot.Left - std::max(0, m.LeftWall.Size) - 5;
    if (LabelsShown(m, bottom)) {
        if (!l.Horizontal) {
            for (std::size_t i = 0; i < l.N; ++i) {
                auto [w, h] = p.Measure(l.CatTexts[i], bottom.LabelFont);
                p.Text(l.CatTexts[i], bottom.LabelFont, l.CatCentre(i) - w / 2.0, labelTop);
            }
        } else {
            for (double v : l.Ticks) {
                const std::string t = FormatValue(v);
                auto [w, h] = p.Measure(t, bottom.LabelFont);
                p.Text(t, bottom.LabelFont, l.ValueToPixel(v) - w / 2.0, labelTop);
            }
        }
    }
    if (LabelsShown(m, left)) {
        if (l.Horizontal) {
            for (std::size_t i = 0; i < l.N; ++i) {
                auto [w, h] = p.Measure(l.CatTexts[i], left.LabelFont);
                p.Text(l.CatTexts[i], left.LabelFont, labelRight - w, l.CatCentre(i) - h / 2.0);
            }
        } else {
            for (double v : l.Ticks) {
                const std::string t = FormatValue(v);
                auto [w, h] = p.Measure(t, left.LabelFont);
                p.Text(t, left.LabelFont, labelRight - w, l.ValueToPixel(v) - h / 2.0);
            }
        }
    }
    // Captions.
    if (!bottom.Title.empty()) {
        auto [w, h] = p.Measure(bottom.Title, bottom.TitleFont);
        const double top = labelTop + (l.BottomLabelH > 0 ? l.BottomLabelH + 1 : 0);
        p.Text(bottom.Title, bottom.TitleFont, (plot.Left + plot.Right - w) / 2.0, top);
    }
    if (!left.Title.empty()) {
        p.TextUp(left.Title, left.TitleFont, area.Left + l.LeftCaptionW / 2.0,
                 (plot.Top + plot.Bottom) / 2.0);
    }
}

void DrawAxisChart(Painter& p, const TChartModel& m, Rect area) {
    AxisLayout l;
    l.S = m.Series.empty() ? nullptr : &m.Series.front();
    l.Horizontal = l.S != nullptr && l.S->Kind == TSeriesKind::HorizBar;
    l.N = l.S != nullptr ? l.S->Points.size() : 0;
    LayOutScales(m, area, l);
    if (!LayOutPlot(p, m, area, l)) {
        return;
    }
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

// Draws a title or foot at the top or bottom of the area; answers its height.
int DrawHeading(Painter& p, const TChartText& t, const Rect& area, bool atTop) {
    if (!t.Visible || t.Text.empty()) {
        return 0;
    }
    auto [w, h] = p.Measure(t.Text, t.Font);
    double x = area.Left + (area.Width() - w) / 2;
    if (t.Align == TChartAlign::Left) {
        x = area.Left;
    } else if (t.Align == TChartAlign::Right) {
        x = area.Right - w;
    }
    p.Text(t.Text, t.Font, x, atTop ? area.Top : area.Bottom - h);
    return h + 3;
}

struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

}  // namespace

TChartImage RenderChart(const TChartModel& m, const TChartImage* backImage) {
    TChartImage image;
    image.Width = m.Width;
    image.Height = m.Height;
    image.Stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, m.Width);
    image.Data.assign(static_cast<std::size_t>(image.Stride) * m.Height, 0);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        image.Data.data(), CAIRO_FORMAT_RGB24, m.Width, m.Height, image.Stride);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw EChartError("cairo cannot make a drawing surface");
    }
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface));
    cairo_surface_destroy(surface);  // the context keeps it
    auto context = NewChartContext();
    pango_cairo_update_context(cr.get(), context.get());
    Painter p(cr.get(), context.get());

    PaintBackground(p, m, backImage);
    Rect area{4, 4, m.Width - 4.0, m.Height - 4.0};
    if (m.BorderVisible && m.BorderStyle != TPenStyle::Clear) {
        cairo_save(cr.get());
        SetDash(cr.get(), m.BorderStyle, m.BorderWidth);
        p.StrokeRect({0, 0, static_cast<double>(m.Width), static_cast<double>(m.Height)},
                     m.BorderColor, m.BorderWidth);
        cairo_restore(cr.get());
        area = {area.Left + m.BorderWidth, area.Top + m.BorderWidth, area.Right - m.BorderWidth,
                area.Bottom - m.BorderWidth};
    }
    area.Top += DrawHeading(p, m.Title, area, true);
    area.Bottom -= DrawHeading(p, m.Foot, area, false);
    area = DrawLegend(p, m, area);
    if (!m.Series.empty() && m.Series.front().Kind == TSeriesKind::Pie) {
        DrawPie(p, m, area);
    } else {
        DrawAxisChart(p, m, area);
    }
    cr.reset();
    return image;
}

}  // namespace vl
