#pragma once
// Menu item ids at the wx boundary. Commands keep their own numbers everywhere else
// (they are also the string ids of their texts); a wx menu item needs an id below
// 0x7fff, so menus are built with MenuIdOf(command) and their events read back with
// CommandOfMenuId(id). The moved ranges meet neither each other, nor a command that
// keeps its number, nor wx's reserved 4999-5999:
//   32768-32999 -> 16384-16615  menu and grid commands
//   57344-59999 -> 17344-19999  print, about, exit, status bar
//   40000-40999 -> 20000-20999  group entries
//   45000-46999 -> 25000-26999  the chart's note entries (edit 45000 + i, delete 46000 + i)
namespace menuid {

struct Range {
  int command;
  int menuId;
  int count;
};
inline constexpr Range kRanges[] = {
    {32768, 16384, 232},
    {57344, 17344, 2656},
    {40000, 20000, 1000},
    {45000, 25000, 2000},
};

}  // namespace menuid

constexpr int MenuIdOf(int command) {
  for (const menuid::Range& r : menuid::kRanges)
    if (command >= r.command && command < r.command + r.count) return command - r.command + r.menuId;
  return command;
}

constexpr int CommandOfMenuId(int id) {
  for (const menuid::Range& r : menuid::kRanges)
    if (id >= r.menuId && id < r.menuId + r.count) return id - r.menuId + r.command;
  return id;
}
