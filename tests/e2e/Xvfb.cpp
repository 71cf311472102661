#include "tests/e2e/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

using Clock = std::chrono::steady_clock;

Xvfb::Xvfb() {
  platform::Pipe pipe;
  if (platform::MakePipe(pipe) != 0) throw std::runtime_error("Xvfb: no pipe");
  platform::SpawnOptions spawn;
  spawn.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-ac"};
  spawn.fds = {{pipe.write.get(), 3}};
  spawn.nullStdin = true;
  spawn.nullStdout = true;
  if (platform::Spawn(spawn, process_) != 0) throw std::runtime_error("Xvfb: cannot start");
  pipe.write.Reset();
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    pollfd p{pipe.read.get(), POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    const ssize_t n = read(pipe.read.get(), buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    process_.Signal(SIGKILL);
    process_.WaitExit();
    throw std::runtime_error("Xvfb did not report a display");
  }
  display_ = ":" + number;
}

Xvfb::~Xvfb() {
  process_.Signal(SIGTERM);
  if (!process_.WaitExitFor(5000)) {
    process_.Signal(SIGKILL);
    process_.WaitExit();
  }
}

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& display,
                std::chrono::milliseconds timeout) {
  ToolRun run;
  platform::Pipe pipe;
  if (platform::MakePipe(pipe) != 0) return run;
  platform::SpawnOptions spawn;
  spawn.argv = argv;
  spawn.fds = {{pipe.write.get(), 1}};
  spawn.nullStdin = true;
  spawn.environment = {{"DISPLAY", display}};
  platform::ChildProcess child;
  if (platform::Spawn(spawn, child) != 0) return run;
  pipe.write.Reset();
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{pipe.read.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(pipe.read.get(), buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  auto code = child.WaitExitFor(1000);
  if (!code) {
    child.Signal(SIGKILL);
    code = child.WaitExit();
  }
  run.exitCode = code.value_or(-1);
  return run;
}

std::vector<std::string> FindWindows(const std::string& display, const std::string& name,
                                     std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  for (;;) {
    const ToolRun run = RunTool({"/usr/bin/xdotool", "search", "--name", name}, display);
    std::vector<std::string> ids;
    std::istringstream in(run.out);
    for (std::string id; in >> id;) ids.push_back(id);
    if (!ids.empty() || Clock::now() >= deadline) return ids;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool SendKeys(const std::string& display, const std::string& window, const std::string& keys) {
  return RunTool({"/usr/bin/xdotool", "windowfocus", "--sync", window, "key", "--clearmodifiers", keys},
                 display)
             .exitCode == 0;
}

namespace {

// Windows come and go while a test looks at them: a BadWindow is no reason to exit.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::vector<unsigned long> WindowsOfProcess(const std::string& display, int pid) {
  std::vector<unsigned long> out;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return out;
  const auto previous = XSetErrorHandler(IgnoreXError);
  const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(x, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && format == 32 && items == 1 && static_cast<int>(*reinterpret_cast<unsigned long*>(data)) == pid)
        out.push_back(children[i]);
      if (data) XFree(data);
    }
    if (children) XFree(children);
  }
  XSync(x, False);
  XSetErrorHandler(previous);
  XCloseDisplay(x);
  return out;
}

bool AskToClose(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
  XSync(x, False);
  XCloseDisplay(x);
  return sent;
}

bool SaveScreenshot(const std::string& display, const std::string& pngPath) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  const Window root = DefaultRootWindow(x);
  XWindowAttributes attributes{};
  XGetWindowAttributes(x, root, &attributes);
  XImage* image = XGetImage(x, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  bool ok = false;
  if (image) {
    std::FILE* file = std::fopen(pngPath.c_str(), "wb");
    png_structp png = file ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr) : nullptr;
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, file);
      png_set_IHDR(png, info, static_cast<png_uint_32>(image->width), static_cast<png_uint_32>(image->height), 8,
                   PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      std::vector<png_byte> row(static_cast<std::size_t>(image->width) * 3);
      for (int y = 0; y < image->height; ++y) {
        for (int i = 0; i < image->width; ++i) {
          const unsigned long pixel = XGetPixel(image, i, y);
          row[static_cast<std::size_t>(i) * 3] = static_cast<png_byte>((pixel & image->red_mask) >> 16);
          row[static_cast<std::size_t>(i) * 3 + 1] = static_cast<png_byte>((pixel & image->green_mask) >> 8);
          row[static_cast<std::size_t>(i) * 3 + 2] = static_cast<png_byte>(pixel & image->blue_mask);
        }
        png_write_row(png, row.data());
      }
      png_write_end(png, nullptr);
      ok = true;
    }
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) ok = std::fclose(file) == 0 && ok;
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return ok;
}

}  // namespace e2e
