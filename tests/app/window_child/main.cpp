// A real zarn-chat window for the window test: the application's own launch configuration on
// SDL's offscreen driver, with input pushed once the first frame is up. It prints "ready" after
// that frame and "commit <label>" for every commit the document host makes, then runs until it
// is killed. Modes: "start" (nothing more), "type TEXT" (types at the end of the composer),
// "send TEXT" (types, then clicks Send), "call" (joins a call, expands and collapses it, drags
// its card out of the window onto a desktop window of its own and back, and leaves, printing a
// line after each step).
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/chat_app.h"
#include "app/startup.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void push_text(const std::string& text) {
  SDL_Event ev{};
  ev.type = SDL_TEXTINPUT;
  std::snprintf(ev.text.text, sizeof ev.text.text, "%s", text.c_str());
  SDL_PushEvent(&ev);
}

void push_key(SDL_Keycode key) {
  for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.keysym.sym = key;
    SDL_PushEvent(&ev);
  }
}

void push_button(Uint32 type, zarn_ui::Point at, Uint32 window = 0) {
  SDL_Event ev{};
  ev.type = type;
  ev.button.windowID = window;
  ev.button.button = SDL_BUTTON_LEFT;
  ev.button.clicks = 1;
  ev.button.x = static_cast<Sint32>(at.x);
  ev.button.y = static_cast<Sint32>(at.y);
  SDL_PushEvent(&ev);
}

void push_click(zarn_ui::Point at) {
  push_button(SDL_MOUSEBUTTONDOWN, at);
  push_button(SDL_MOUSEBUTTONUP, at);
}

void push_motion(zarn_ui::Point at, Uint32 window = 0) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = window;
  ev.motion.x = static_cast<Sint32>(at.x);
  ev.motion.y = static_cast<Sint32>(at.y);
  SDL_PushEvent(&ev);
}

// The borderless, always-on-top window beside the main one, if there is one.
SDL_Window* floating_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    const Uint32 want = SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
    if (w != nullptr && (SDL_GetWindowFlags(w) & want) == want) return w;
  }
  return nullptr;
}

SDL_Window* main_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w != nullptr && (SDL_GetWindowFlags(w) & SDL_WINDOW_BORDERLESS) == 0) return w;
  }
  return nullptr;
}

const chat::views::HitRegion* region(const chat::app::ChatApp& app, chat::views::ControlKind kind) {
  for (const auto& r : app.regions()) {
    if (r.id.kind == kind) return &r;
  }
  return nullptr;
}

// Forwards everything to the application and, after each drawn frame, takes the next step of a
// script once the application is ready for it.
class Scripted : public zarn_ui::Widget {
 public:
  using Step = std::function<bool(chat::app::ChatApp&)>;  // true: done, go on to the next
  Scripted(std::unique_ptr<zarn_ui::Widget> inner, std::vector<Step> steps)
      : inner_(std::move(inner)),
        app_(dynamic_cast<chat::app::ChatApp*>(inner_.get())),
        steps_(std::move(steps)) {}

  chat::app::ChatApp* app() const { return app_; }

  void sync(zarn_ui::FrameCtx& c) override { inner_->sync(c); }
  zarn_ui::Size build_layout(const zarn_ui::Constraints& k, zarn_ui::FrameCtx& c) override {
    return inner_->build_layout(k, c);
  }
  void apply_layout(const zarn_ui::Rect& b, zarn_ui::FrameCtx& c) override {
    inner_->apply_layout(b, c);
  }
  void draw(zarn_ui::Painter& p, zarn_ui::FrameCtx& c) override { inner_->draw(p, c); }
  void draw_with_presence(zarn_ui::Painter& p, zarn_ui::FrameCtx& c,
                          const zarn_ui::PresenceCtx& presence) override {
    inner_->draw_with_presence(p, c, presence);
    if (app_ != nullptr && next_ < steps_.size() && steps_[next_](*app_)) ++next_;
  }
  void handle_event(const zarn_ui::Event& e, zarn_ui::EventCtx& c) override {
    inner_->handle_event(e, c);
  }
  std::vector<std::string> operation_types() const override { return inner_->operation_types(); }
  zarn_ui::Rect bounds() const override { return inner_->bounds(); }
  bool has_popup() const override { return inner_->has_popup(); }
  zarn_ui::AccessNode accessibility() const override { return inner_->accessibility(); }
  std::vector<zarn_ui::ResourceInfo> resources() const override { return inner_->resources(); }
  std::shared_ptr<zarn_ui::SearchProvider> search_provider() override {
    return inner_->search_provider();
  }
  std::optional<zarn_actions::EncodedAction> take_pending_dispatch() override {
    return inner_->take_pending_dispatch();
  }
  bool captures_pointer() const override { return inner_->captures_pointer(); }
  bool needs_animation_frame() const override {
    return true;  // keep frames coming so every step gets its turn
  }
  bool take_surface_changed() override { return inner_->take_surface_changed(); }
  std::optional<zarn_ui::FloatingSurfaceRequest> take_floating_surface_request() override {
    return inner_->take_floating_surface_request();
  }
  std::uint8_t floating_surface_opacity() const override {
    return inner_->floating_surface_opacity();
  }
  void draw_floating_surfaces(zarn_ui::Painter& p, zarn_ui::FrameCtx& c) override {
    inner_->draw_floating_surfaces(p, c);
  }
  std::vector<zarn_ui::FloatingSurfaceInfo> floating_surfaces() const override {
    return inner_->floating_surfaces();
  }
  std::optional<std::string> active_floating_surface_id() const override {
    return inner_->active_floating_surface_id();
  }
  void set_floating_host_rect(const zarn_ui::Rect& r) override {
    inner_->set_floating_host_rect(r);
  }
  void handle_surface_event(const zarn_ui::SurfaceEvent& e) override {
    inner_->handle_surface_event(e);
  }
  void handle_floating_surface_event(std::string_view id, const zarn_ui::Event& e,
                                     zarn_ui::EventCtx& c) override {
    inner_->handle_floating_surface_event(id, e, c);
  }

 private:
  std::unique_ptr<zarn_ui::Widget> inner_;
  chat::app::ChatApp* app_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
};

std::string rect_text(const zarn_ui::Rect& r) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f,%.0f,%.0f", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

// Join, expand, collapse, drag out, drag back, leave; each step waits for the last to show.
std::vector<Scripted::Step> call_script() {
  using chat::views::ControlKind;
  using PState = zarn_ui::floating_surface::PlacementState;
  std::vector<Scripted::Step> steps;
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* start = region(app, ControlKind::StartCall);
    if (start == nullptr) return false;
    push_click(start->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* expand = region(app, ControlKind::CallExpand);
    if (!app.calls().state().in_call || expand == nullptr) return false;
    say("joined " + app.calls().state().channel + " card " +
        rect_text(app.call_overlay().card_rect()));
    push_click(expand->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (!app.calls().state().expanded || region(app, ControlKind::CallAudioOnly) == nullptr) {
      return false;
    }
    say("expanded");
    push_key(SDLK_ESCAPE);
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    const auto* handle = region(app, ControlKind::CallDragHandle);
    if (app.calls().state().expanded || handle == nullptr) return false;
    say("collapsed");
    const zarn_ui::Point grab = handle->rect.center();
    push_button(SDL_MOUSEBUTTONDOWN, grab);
    push_motion({grab.x + 40, grab.y});
    push_motion({1500, 200});  // past the window's right edge
    push_button(SDL_MOUSEBUTTONUP, {1500, 200});
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    SDL_Window* floating = floating_window();
    SDL_Window* main = main_window();
    if (app.call_overlay().placement().state() != PState::Detached ||
        !app.call_overlay().shown_by_surface() || floating == nullptr || main == nullptr) {
      return false;
    }
    int fx = 0, fy = 0, fw = 0, fh = 0, mx = 0, my = 0;
    SDL_GetWindowPosition(floating, &fx, &fy);
    SDL_GetWindowSize(floating, &fw, &fh);
    SDL_GetWindowPosition(main, &mx, &my);
    const zarn_ui::Rect card = app.call_overlay().card_rect();
    say("detached card " + rect_text(card) + " window " +
        rect_text(zarn_ui::Rect::from_xywh(fx - mx, fy - my, fw, fh)) + " drawn-in-main " +
        (region(app, ControlKind::CallLeave) ? "yes" : "no"));
    // Grab the card by its title band in its own window and drop it over the main window.
    const Uint32 id = SDL_GetWindowID(floating);
    const zarn_ui::Point grab{card.width() / 2, 20};
    push_button(SDL_MOUSEBUTTONDOWN, grab, id);
    push_motion({grab.x - 300, grab.y + 10}, id);
    const zarn_ui::Point drop{600.0 - (fx - mx), 400.0 - (fy - my)};
    push_motion(drop, id);
    push_button(SDL_MOUSEBUTTONUP, drop, id);
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (!app.call_overlay().placement().is_attached() || floating_window() != nullptr ||
        region(app, ControlKind::CallLeave) == nullptr) {
      return false;
    }
    say("reattached card " + rect_text(app.call_overlay().card_rect()));
    push_click(region(app, ControlKind::CallLeave)->rect.center());
    return true;
  });
  steps.push_back([](chat::app::ChatApp& app) {
    if (app.calls().state().in_call) return false;
    say("left");
    return true;
  });
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  const std::string text = argc > 2 ? argv[2] : "";

  auto config = chat::app::make_launch_config();
  chat::app::ChatApp* app = nullptr;
  auto factory = config.app_factory;
  config.app_factory = [&]() -> std::unique_ptr<zarn_ui::Widget> {
    auto widget = factory();
    app = dynamic_cast<chat::app::ChatApp*>(widget.get());
    if (mode == "call") return std::make_unique<Scripted>(std::move(widget), call_script());
    return widget;
  };
  auto ready = config.host_ready;
  config.host_ready = [ready](zarn_ui::DocumentHost& host) {
    if (ready) ready(host);
    host.add_commit_listener([](const zarn_ui::Commit& c) { say("commit " + c.label); });
  };
  config.on_started = [&](zarn_ui::launch::App&) {
    say("ready");
    if (mode == "type" || mode == "send") {
      push_key(SDLK_END);  // after a draft left from an earlier run
      push_text(text);
    }
    if (mode == "send" && app != nullptr) {
      for (const auto& r : app->regions()) {
        if (r.id.kind == chat::views::ControlKind::Send) push_click(r.rect.center());
      }
    }
  };
  auto ran = zarn_ui::launch::run_window(config);
  if (!ran) std::fprintf(stderr, "window_child: %s\n", ran.error().c_str());
  return ran ? 0 : 1;
}
