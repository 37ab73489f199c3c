/*
 * Starts an application either as a window or as a one-off shot, chosen from the command line.
 * run_or_exit collects arguments from argv or /proc/self/cmdline. run_and_exit appends the
 * configured extra arguments, parses them, applies environment entries and fonts, then runs the
 * shot or the window and exits the process with its code. run_window opens the display, lets the
 * application register actions, opens the document through the configured callback and hands it to
 * a DocumentHost before building the root widget and entering the event loop.
 */
#include "platform/zarn_ui/launch.h"

#include <fontconfig/fontconfig.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/zarn_ui/sdl_window.h"

namespace zarn_ui::launch {

namespace {

constexpr const char* kUsage = "usage: [--shot PATH [--layout NAME] [--size WxH] [--a11y PATH]]";

// Accepts both --flag=value and --flag value. In the second form it advances i past the value so
// the caller's loop skips it. A bare --flag= gives an empty value, which callers check where it
// matters.
bool take_value(std::span<const std::string> args, std::size_t& i, std::string_view flag,
                std::string& value, std::string& error) {
  const std::string& arg = args[i];
  if (arg.size() > flag.size() && arg.compare(0, flag.size(), flag) == 0 &&
      arg[flag.size()] == '=') {
    value = arg.substr(flag.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    error = std::string(flag) + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

// Matches the exact flag or the flag followed by '=', so --shotx is not taken for --shot.
bool is_flag(const std::string& arg, std::string_view flag) {
  return arg == flag || (arg.size() > flag.size() && arg.compare(0, flag.size(), flag) == 0 &&
                         arg[flag.size()] == '=');
}

// Arguments are NUL-terminated, so the NUL after the last one ends the loop without adding an
// empty entry. An empty argument in the middle still yields an empty string. An unreadable file
// gives an empty list.
std::vector<std::string> proc_cmdline_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!out.empty()) out.erase(out.begin());  // the program name
  return out;
}

void prepare_process(const LaunchConfig& config) {
  for (const auto& entry : config.environment) {
    auto eq = entry.find('=');
    // An entry with no '=' or a leading '=' has no variable name to set.
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "zarn_ui: ignoring malformed environment entry '%s'\n", entry.c_str());
      continue;
    }
    // FOO= sets FOO to the empty string; an existing value is overwritten.
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  for (const auto& font : config.font_files) {
    // Fonts are added to fontconfig's current configuration; one that fails is reported and the
    // launch goes on.
    if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(font.c_str()))) {
      std::fprintf(stderr, "zarn_ui: cannot load font %s\n", font.c_str());
    }
  }
}

[[noreturn]] void run_and_exit(LaunchConfig config, std::vector<std::string> args) {
  // Extra arguments follow the real ones, and parsing keeps the last occurrence of a repeated
  // flag, so configured values win over the command line.
  args.insert(args.end(), config.extra_args.begin(), config.extra_args.end());
  auto inv = parse_args(args);
  if (!inv) {
    std::fprintf(stderr, "zarn_ui: %s\n%s\n", inv.error().c_str(), kUsage);
    // Exit code 2 marks a usage error, a shot exits with run_shot's code, and a failed window
    // exits with 1.
    std::exit(2);
  }
  prepare_process(config);
  if (inv->mode == Mode::Shot) {
    int code = run_shot(config, inv->shot);
    std::fflush(stdout);
    std::exit(code);
  }
  auto ran = run_window(config);
  // The host and root widget are locals of run_window, so they are gone (and the host's final save
  // tried) before on_exit runs, whether or not the window ran cleanly.
  if (config.on_exit) config.on_exit();
  if (!ran) {
    std::fprintf(stderr, "zarn_ui: %s\n", ran.error().c_str());
    std::exit(1);
  }
  std::exit(0);
}

}  // namespace

void App::wake() {
  detail::push_wake_event();
}

void App::wake_to_poll() {
  detail::push_poll_event();
}

bool App::window_focused() {
  return detail::window_focused();
}

zarn::Result<ShotSize> parse_size(std::string_view text) {
  auto bad = [&] {
    return zarn::make_error("bad size '" + std::string(text) + "': expected WxH, e.g. 1280x800");
  };
  auto x = text.find_first_of("xX");
  // Example: "1280x800" splits at 4 into 1280 and 800; "x800" and "1280x" are refused here because
  // one side would be empty.
  if (x == std::string_view::npos || x == 0 || x + 1 >= text.size()) return bad();
  auto parse_side = [](std::string_view s, std::uint32_t& out) {
    // The digit loop rejects signs and spaces, and nine digits at most (999999999) always fit a
    // uint32, so only zero and sizes above kMax remain to check.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
  };
  ShotSize size;
  if (!parse_side(text.substr(0, x), size.width) || !parse_side(text.substr(x + 1), size.height)) {
    return bad();
  }
  constexpr std::uint32_t kMax = 16384;
  if (size.width == 0 || size.height == 0 || size.width > kMax || size.height > kMax) {
    return zarn::make_error("bad size '" + std::string(text) + "': each side must be 1.." +
                            std::to_string(kMax));
  }
  return size;
}

zarn::Result<Invocation> parse_args(std::span<const std::string> args) {
  Invocation inv;
  // Checked only after the loop, so "--size 10x10 --shot out.png" is accepted in either order.
  bool saw_extra = false;
  std::string error;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (is_flag(arg, "--shot")) {
      if (!take_value(args, i, "--shot", value, error)) return zarn::make_error(error);
      if (value.empty()) return zarn::make_error("--shot needs a non-empty path");
      inv.mode = Mode::Shot;
      inv.shot.output = value;
    } else if (is_flag(arg, "--layout")) {
      if (!take_value(args, i, "--layout", value, error)) return zarn::make_error(error);
      inv.shot.layout = value;
      saw_extra = true;
    } else if (is_flag(arg, "--size")) {
      if (!take_value(args, i, "--size", value, error)) return zarn::make_error(error);
      auto size = parse_size(value);
      if (!size) return zarn::make_error(size.error());
      inv.shot.size = *size;
      saw_extra = true;
    } else if (is_flag(arg, "--a11y")) {
      if (!take_value(args, i, "--a11y", value, error)) return zarn::make_error(error);
      if (value.empty()) return zarn::make_error("--a11y needs a non-empty path");
      inv.shot.a11y = value;
      saw_extra = true;
    } else {
      // Any other argument, a bare positional included, fails the whole parse.
      return zarn::make_error("unknown argument '" + arg + "'");
    }
  }
  if (saw_extra && inv.mode != Mode::Shot) {
    return zarn::make_error("--layout, --size and --a11y only apply with --shot");
  }
  return inv;
}

int run_shot(const LaunchConfig& config, const ShotRequest& request) {
  if (!config.shot) {
    std::fprintf(stderr, "zarn_ui: this application renders no shots\n");
    return 2;
  }
  if (request.layout) {
    bool known = false;
    // An unknown layout is only warned about; the shot still runs with that name.
    for (const auto& name : config.shot_layouts) known = known || name == *request.layout;
    if (!known) {
      std::fprintf(stderr, "zarn_ui: layout '%s' is not one of the %zu known layouts\n",
                   request.layout->c_str(), config.shot_layouts.size());
    }
  }
  // A file left from an earlier run must not pass for this run's output.
  std::optional<std::filesystem::file_time_type> a11y_before;
  // A file that does not exist yet leaves a11y_before empty.
  if (request.a11y) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(*request.a11y, ec);
    if (!ec) a11y_before = t;
  }
  auto done = config.shot(request);
  if (!done) {
    std::fprintf(stderr, "zarn_ui: shot failed: %s\n", done.error().c_str());
    return 1;
  }
  std::error_code ec;
  // When a11y_before is empty the time comparison is never equal, so only existence counts. When
  // the file existed before, an unchanged modification time means the shot did not rewrite it.
  if (request.a11y && (!std::filesystem::exists(*request.a11y, ec) ||
                       std::filesystem::last_write_time(*request.a11y, ec) == a11y_before)) {
    std::fprintf(stderr, "zarn_ui: the shot wrote no accessibility JSON to %s\n",
                 request.a11y->c_str());
    return 1;
  }
  return 0;
}

zarn::Result<void> run_window(LaunchConfig& config) {
  if (!config.app_factory) return zarn::make_error("launch configuration has no app factory");
  if (!config.open_document) {
    return zarn::make_error("launch configuration has no document-opening callback");
  }
  // The display comes first: without one nothing else is worth opening (or locking).
  auto video = detail::SdlVideo::init();
  if (!video) return zarn::make_error(video.error());

  App app;
  // Actions are registered before the host is built from app.action_registry(), so the registry
  // the host decodes with includes them.
  if (config.register_actions) config.register_actions(app);

  persist::OpenContext open_ctx{config.app_id};
  persist::OpenOptions open_opts;
  auto doc = config.open_document(open_ctx, open_opts);
  if (!doc) return zarn::make_error("cannot open the document: " + doc.error());
  // A successful open that returns a null handle is refused, because the host dereferences its
  // handle on every access.
  if (!doc.value()) return zarn::make_error("cannot open the document: no handle returned");

  // Declared before root, so it is destroyed after the widget and saves anything unsaved when
  // run_window returns.
  DocumentHost host(std::move(doc).value(), app.action_registry());
  if (config.host_ready) config.host_ready(host);

  std::unique_ptr<Widget> root = config.app_factory();
  if (!root) return zarn::make_error("the app factory built no widget");

  return detail::run_loop(config, app, host, *root, video.value());
}

Theme shot_theme(const ShotRequest&) {
  Theme theme = Theme::dark();
  // Every shot uses the dark theme with reduced motion, whatever the request holds.
  theme.reduced_motion = true;
  return theme;
}

// Examples: an override of "2" gives 2 and "0.5" is clamped to 1. An override like "2x" is ignored
// and falls back to the DPI, where 144 gives 1.5 and 48 gives 0.5, clamped to 1. With neither, the
// scale is 1.
double text_scale_for(std::optional<double> display_dpi, const char* env_override) {
  if (env_override != nullptr && *env_override != '\0') {
    char* end = nullptr;
    double v = std::strtod(env_override, &end);
    if (end != env_override && *end == '\0' && std::isfinite(v) && v > 0) {
      return std::clamp(v, 1.0, 8.0);
    }
  }
  if (display_dpi && std::isfinite(*display_dpi) && *display_dpi > 0) {
    return std::clamp(*display_dpi / 96.0, 1.0, 8.0);
  }
  return 1.0;
}

void run_or_exit(LaunchConfig config) {
  run_and_exit(std::move(config), proc_cmdline_args());
}

void run_or_exit(LaunchConfig config, int argc, char** argv) {
  std::vector<std::string> args;
  // argv[0] is the program name and is skipped, matching what proc_cmdline_args drops.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  run_and_exit(std::move(config), std::move(args));
}

}  // namespace zarn_ui::launch
