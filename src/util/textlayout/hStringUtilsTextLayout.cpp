// hStringUtils::heightForStringDrawing on Pango's FreeType backend, so that
// no display or window system is needed.
#include <pango/pangoft2.h>

#include <cmath>
#include <limits>

#include "base/CObject.h"
#include "base/UnicodeText.h"
#include "util/hStringUtils.h"

namespace hv {

namespace {

// Points map one to one onto layout units at this resolution.
constexpr double kPointsPerInch = 72.0;

// A GObject reference, released when it goes.
template <typename T>
using GObjectReference = CObject<T, g_object_unref>;

}  // namespace

double hStringUtils::heightForStringDrawing(const std::optional<std::string>& text,
                                            const std::optional<std::string>& font, double width) {
  if (!text || !font || text->empty() || !std::isfinite(width) || width <= 0) return 0;
  // Pango warns about text that is not UTF-8 (or holds NUL) instead of
  // failing; such text measures 0.
  if (text->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      text->find('\0') != std::string::npos || !UnicodeText::isValidUTF8(*text))
    return 0;
  const double widthInUnits = width * PANGO_SCALE;
  if (widthInUnits > std::numeric_limits<int>::max()) return 0;

  const GObjectReference<PangoFontMap> fontMap(pango_ft2_font_map_new());
  if (!fontMap) return 0;
  pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(fontMap.get()), kPointsPerInch,
                                    kPointsPerInch);
  const GObjectReference<PangoContext> context(pango_font_map_create_context(fontMap.get()));
  if (!context) return 0;
  const GObjectReference<PangoLayout> layout(pango_layout_new(context.get()));
  if (!layout) return 0;

  const CObject<PangoFontDescription, pango_font_description_free> description(
      pango_font_description_from_string(font->c_str()));
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout.get(), static_cast<int>(widthInUnits));
  pango_layout_set_text(layout.get(), text->data(), static_cast<int>(text->size()));

  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

}  // namespace hv
