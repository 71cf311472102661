#pragma once
// The texts of the About box: the product line, the diagnostics line shown with Shift
// held ("Programs: a / b / c; <running time>") and the running time of the program.
// Numbers are written without the C locale.
#include <chrono>
#include <functional>
#include <string>

class QDatabase;

inline constexpr char kProductName[] = "Zembo Stats";
inline constexpr char kProductVersion[] = "1.1.5.6";
// The maker's notice line and web address (constants; the link opens only these).
inline constexpr char kMakerNotice[] = "Copyright (C) Zembo Stats developers";
inline constexpr char kMakerUrl[] = "https://zembostats.example.org/";
// The user guide that Help opens, in the resource folder (built from docs/user-guide.md).
inline constexpr char kUserGuideFile[] = "user-guide.html";

// "Zembo Stats 1.1.5.6".
std::string AboutProductLine();

// "MM:S.ss": whole minutes with two digits at least, then the seconds with two
// decimals. The total is rounded to hundredths before it is split, so 119.996 s is
// "02:0.00", never "01:60.00".
std::string FormatStopwatchSeconds(double seconds);

// The program's running time: started when the application object is made.
class CStopwatch {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit CStopwatch(Now now = {});
  void Start();
  // Adds the time since the last start (when running), restarts, and formats the total.
  std::string Format();
  double totalSeconds() const { return total_; }

 private:
  Now now_;
  double total_ = 0;
  std::chrono::steady_clock::time_point start_{};
  bool running_ = false;
};

// The diagnostics line: GetDatabaseCountsText + "; " + the stopwatch text.
std::string AboutDiagnosticsLine(QDatabase& db, const std::string& stopwatch);
// "StatsRows: " + the number of statistics rows.
std::string StatsRowsText(QDatabase& db);
