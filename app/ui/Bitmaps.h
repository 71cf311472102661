#pragma once
// The program's own artwork: PNG files with alpha in the resources folder's "bitmaps"
// folder, named by resource id ("207.png"); the program icon also comes in several
// sizes ("128-16.png" ... "128-256.png"). Loading never shows a box (the loads run
// under wxLogNull): a missing or damaged file gives false and holds nothing. Call
// wxInitAllImageHandlers once before the first load.
#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/image.h>

#include <filesystem>
#include <string>
#include <vector>

// Resource ids of the bitmaps.
namespace bitmap {
inline constexpr int kProgram = 128;        // program and tray icon
inline constexpr int kBottomTabs = 207;     // 4 icons of the bottom tabs
inline constexpr int kMobileOn = 211;
inline constexpr int kMobileOff = 216;
inline constexpr int kMobileSyncFailed = 213;  // the last synchronisation failed
inline constexpr int kMobileSynced = 214;      // the last synchronisation succeeded
inline constexpr int kExporter = 242;       // idle
inline constexpr int kExporterState2 = 246;
inline constexpr int kExporterState1 = 248;
inline constexpr int kStates10 = 186;       // 14 state icons, 10 px
inline constexpr int kStates15 = 250;       // 15 px
inline constexpr int kStates20 = 251;       // 20 px
}  // namespace bitmap

// The screen's DPI for the loads below, read once at start (tests inject their own).
void SetScreenDpi(int dpi);
int ScreenDpi();

// <resources>/bitmaps/<name>.png
std::filesystem::path BitmapPath(const std::string& name);

// A PNG of the resources as an image (the stand-in of a PNG resource).
class CGdiPlusBitmap {
 public:
  // Releases what it held, then loads "<name>.png"; false (holding nothing) on failure.
  bool LoadFromResource(const std::string& name);
  void Release() { image_ = wxImage(); }
  bool IsOk() const { return image_.IsOk(); }
  const wxImage& image() const { return image_; }

 private:
  wxImage image_;
};

// Bitmap `id` scaled for ScreenDpi(): twice from 192 DPI, 1.5 times from 144.
bool LoadBitmapForDpi(wxBitmap& out, int id);
// The program icon in every size there is (an empty bundle when none loads).
wxIconBundle LoadProgramIcons();
// A strip cut into icons of `width` pixels, left to right, each as high as the strip.
std::vector<wxBitmap> CutStrip(const wxBitmap& strip, int width);
// The state icon strip for a DPI: 251 above 191, 250 above 143, else 186.
int StateStripForDpi(int dpi);
