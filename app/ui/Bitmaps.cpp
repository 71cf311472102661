/*
 * Loads PNG artwork from the resources folder, scales it for the stored screen DPI and cuts strips
 * into icons. Both loaders go through CGdiPlusBitmap, so a file that is absent or unreadable ends
 * as false or as a size left out of the bundle.
 */
#include "app/ui/Bitmaps.h"

#include <wx/icon.h>
#include <wx/log.h>

#include <atomic>

#include "app/FrameRules.h"
#include "platform/Paths.h"

namespace {

std::atomic<int> g_dpi{96};

wxString Native(const std::filesystem::path& p) { return wxString::FromUTF8(p.string()); }

}  // namespace

// Zero or a negative value falls back to 96.
void SetScreenDpi(int dpi) { g_dpi = dpi > 0 ? dpi : 96; }
int ScreenDpi() { return g_dpi; }

std::filesystem::path BitmapPath(const std::string& name) {
  return platform::ResourceDir() / "bitmaps" / (name + ".png");
}

bool CGdiPlusBitmap::LoadFromResource(const std::string& name) {
  Release();
  const std::filesystem::path path = BitmapPath(name);
  std::error_code ec;
  // With the error code this call does not throw; a path that cannot be examined counts as
  // missing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  wxLogNull quiet;
  wxImage image;
  if (!image.LoadFile(Native(path), wxBITMAP_TYPE_PNG) || !image.IsOk()) return false;
  image_ = image;
  return true;
}

bool LoadBitmapForDpi(wxBitmap& out, int id) {
  CGdiPlusBitmap png;
  if (!png.LoadFromResource(std::to_string(id))) return false;
  wxImage image = png.image();
  const PixelSize size = ScaleForDpi({image.GetWidth(), image.GetHeight()}, ScreenDpi());
  // Skipped when the size stays the same, which keeps the pixels exact; at 192 DPI a 16 by 16
  // picture becomes 32 by 32.
  if (size.width != image.GetWidth() || size.height != image.GetHeight())
    image.Rescale(size.width, size.height, wxIMAGE_QUALITY_HIGH);
  out = wxBitmap(image);
  return out.IsOk();
}

wxIconBundle LoadProgramIcons() {
  wxIconBundle bundle;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    CGdiPlusBitmap png;
    if (!png.LoadFromResource(std::to_string(bitmap::kProgram) + "-" + std::to_string(size))) continue;
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(png.image()));
    if (icon.IsOk()) bundle.AddIcon(icon);
  }
  return bundle;
}

std::vector<wxBitmap> CutStrip(const wxBitmap& strip, int width) {
  std::vector<wxBitmap> icons;
  // A width of zero would keep the loop below from ever advancing.
  if (!strip.IsOk() || width <= 0) return icons;
  // Only whole icons are cut: a strip 45 pixels wide at width 10 gives four, and the last 5 pixels
  // are dropped.
  for (int x = 0; x + width <= strip.GetWidth(); x += width)
    icons.push_back(strip.GetSubBitmap(wxRect(x, 0, width, strip.GetHeight())));
  return icons;
}

int StateStripForDpi(int dpi) {
  if (dpi > 191) return bitmap::kStates20;
  if (dpi > 143) return bitmap::kStates15;
  return bitmap::kStates10;
}
